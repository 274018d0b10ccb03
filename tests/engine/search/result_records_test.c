/* Compiled as C: the result records of the public header keep their field
 * order and the byte layout of the 16-byte Occurrence and 20-byte RankDoc. */
#include <stddef.h>
#include <stdio.h>

#include "tests/support/c_check.h"
#include "vkt4base.h"


int main(void) {
  CHECK(sizeof(Occurrence) == 16);
  CHECK(offsetof(Occurrence, pos) == 4);
  CHECK(offsetof(Occurrence, len) == 8);
  CHECK(offsetof(Occurrence, weight) == 10);
  CHECK(offsetof(Occurrence, word_rule) == 11);
  CHECK(offsetof(Occurrence, term) == 12);
  CHECK(offsetof(Occurrence, extra) == 14);

  CHECK(sizeof(RankDoc) == 20);
  CHECK(offsetof(RankDoc, raw_class) == 4);
  CHECK(offsetof(RankDoc, score) == 8);
  CHECK(offsetof(RankDoc, occ_offset) == 12);
  CHECK(offsetof(RankDoc, occ_count) == 16);

  /* HitInfo: the 8-byte byte range of a hit. */
  CHECK(sizeof(HitInfo) == 8);
  CHECK(offsetof(HitInfo, end) == 4);

  /* ResultSpec: the 32-bit layout up to the first pointer, then the fields
   * in their order with native pointers. */
  CHECK(offsetof(ResultSpec, res_dataform) == 1);
  CHECK(offsetof(ResultSpec, reserved1) == 2 && sizeof(((ResultSpec *)0)->reserved1) == 13);
  CHECK(offsetof(ResultSpec, result_flags) == 15);
  CHECK(offsetof(ResultSpec, result_docnum) == 16);
  CHECK(offsetof(ResultSpec, result_occnum) == 20);
  CHECK(offsetof(ResultSpec, reserved2) == 24 && sizeof(((ResultSpec *)0)->reserved2) == 20);
  CHECK(offsetof(ResultSpec, res_fname) == 44 && sizeof(((ResultSpec *)0)->res_fname) == 2048);
  CHECK(offsetof(ResultSpec, reserved3) == 2092 && sizeof(((ResultSpec *)0)->reserved3) == 8);
  CHECK(offsetof(ResultSpec, result_handle) >= 2100);
  CHECK(offsetof(ResultSpec, res_handle_memory) > offsetof(ResultSpec, result_handle));
  CHECK(offsetof(ResultSpec, count_array_size) > offsetof(ResultSpec, res_handle_memory));
  CHECK(offsetof(ResultSpec, count_array_used) > offsetof(ResultSpec, count_array_size));
  CHECK(offsetof(ResultSpec, count_array) > offsetof(ResultSpec, count_array_used));
  CHECK(offsetof(ResultSpec, reserved4) > offsetof(ResultSpec, count_array));
  CHECK(sizeof(((ResultSpec *)0)->reserved4) == 52);

  if (failures == 0) printf("result records: ok\n");
  return failures == 0 ? 0 : 1;
}
