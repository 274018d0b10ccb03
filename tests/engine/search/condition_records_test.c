/* Compiled as C: the condition records of the public header keep their
 * field order and native layout on this platform (64-bit Linux: pointers
 * are 8 bytes), and the search exports can be called from C. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "tests/support/c_check.h"
#include "vkt4base.h"


/* The type and field go in unparenthesised because offsetof needs the bare names; that also lets a
   nested name such as entry.word through. */
#define AT(type, field, off) CHECK(offsetof(type, field) == (off))

/* For each record the total size is checked beside the offsets, since a change in the tail, after
   the last listed field, would move no offset. Moving, widening or inserting a field shifts the
   ones behind it and fails here. */
static void check_layouts(void) {
  /* A size of 36 is no multiple of 8, so this record can hold no pointer or other member with
     8-byte alignment. */
  CHECK(sizeof(SearchOperator) == 36);
  AT(SearchOperator, reserved1, 1);
  AT(SearchOperator, op_dlmno, 2);
  AT(SearchOperator, op_discon, 4);
  AT(SearchOperator, reserved2, 8);

  CHECK(sizeof(SimpleOption) == 96);
  AT(SimpleOption, casesens, 36);
  AT(SimpleOption, reserved1, 37);
  AT(SimpleOption, precision, 38);
  AT(SimpleOption, rangenum, 40);
  /* range is a pointer and has to start on a multiple of 8, which is why it sits at 48. */
  AT(SimpleOption, range, 48);
  AT(SimpleOption, range_dlmno, 56);
  AT(SimpleOption, start_option, 58);
  AT(SimpleOption, stemming, 59);
  AT(SimpleOption, mask, 60);
  AT(SimpleOption, fld_number, 62);
  AT(SimpleOption, collect_flag, 64);
  AT(SimpleOption, reserved2, 68);

  CHECK(sizeof(StructWord) == 72);
  AT(StructWord, start_option, 1);
  AT(StructWord, casesens, 2);
  AT(StructWord, stemming, 3);
  /* wordp cannot follow stemming at offset 3 directly: the pointer's alignment moves it up to 8. */
  AT(StructWord, wordp, 8);
  AT(StructWord, wordlen, 16);
  AT(StructWord, precision, 18);
  AT(StructWord, rangenum, 20);
  AT(StructWord, range, 24);
  AT(StructWord, range_dlmno, 32);
  AT(StructWord, fld_number, 34);
  AT(StructWord, reserved1, 36);
  AT(StructWord, mask, 44);
  AT(StructWord, reserved2, 46);
  AT(StructWord, weight, 48);
  AT(StructWord, reserved3, 50);
  AT(StructWord, hit_count, 52);
  AT(StructWord, collect_flag, 56);
  AT(StructWord, reserved4, 60);

  CHECK(sizeof(ItemCond) == 120);
  AT(ItemCond, item_type, 2);
  AT(ItemCond, reserved1, 3);
  AT(ItemCond, char_ptr, 16);
  AT(ItemCond, char_len, 24);
  AT(ItemCond, char_mask, 26);
  AT(ItemCond, char_precision, 28);
  AT(ItemCond, char_casesens, 30);
  AT(ItemCond, reserved2, 31);
  AT(ItemCond, num_min_value, 48);
  AT(ItemCond, num_max_value, 56);
  AT(ItemCond, num_min_equal, 64);
  AT(ItemCond, num_max_equal, 65);
  AT(ItemCond, reserved3, 66);
  AT(ItemCond, backref_ptr, 88);
  AT(ItemCond, backref_len, 96);
  AT(ItemCond, reserved4, 98);
  AT(ItemCond, set_num, 108);
  AT(ItemCond, set_values, 112);

  CHECK(sizeof(MixCondEntry) == 152);
  AT(MixCondEntry, reserved1, 1);
  AT(MixCondEntry, entry, 8);
  /* word and item share offset 8, so an entry holds one or the other. The space is that of the
     larger: 8 + 120 bytes of ItemCond gives 128, where reserved2 starts, while StructWord needs
     only 72. */
  AT(MixCondEntry, entry.word, 8);
  AT(MixCondEntry, entry.item, 8);
  AT(MixCondEntry, reserved2, 128);

  CHECK(sizeof(RankCallback) == 40);
  AT(RankCallback, user_data, 8);
  AT(RankCallback, flags, 16);
  AT(RankCallback, reserved, 17);

  CHECK(sizeof(RankInfo) == 48);
  AT(RankInfo, rankdoc, 8);
  AT(RankInfo, weight_option, 16);
  AT(RankInfo, howto_operate, 17);
  AT(RankInfo, reserved1, 18);
  AT(RankInfo, rank_callback, 24);
  AT(RankInfo, reserved2, 32);

  CHECK(sizeof(SkipWindow) == 32);
  AT(SkipWindow, window_count, 4);
  AT(SkipWindow, next_doc, 8);
  AT(SkipWindow, accept, 12);

  CHECK(sizeof(SkippingCallback) == 48);
  AT(SkippingCallback, flags, 8);
  AT(SkippingCallback, unchecked, 9);
  AT(SkippingCallback, user_data, 16);
  AT(SkippingCallback, reserved, 24);

  CHECK(sizeof(SearchCond) == 304);
  AT(SearchCond, discon_count, 8);
  AT(SearchCond, count_hint, 12);
  AT(SearchCond, skip_callback, 16);
  AT(SearchCond, codepage, 24);
  AT(SearchCond, type, 25);
  AT(SearchCond, reserved1, 26);
  AT(SearchCond, simple_query, 40);
  /* The option record is embedded, not pointed to: 48 + 96 = 144, the offset of reserved2. Growing
     SimpleOption would therefore shift every later field of SearchCond. */
  AT(SearchCond, simple_option, 48);
  AT(SearchCond, reserved2, 144);
  AT(SearchCond, query, 152);
  AT(SearchCond, reserved3, 160);
  AT(SearchCond, struct_num, 168);
  AT(SearchCond, struct_word, 176);
  AT(SearchCond, struct_order, 184);
  AT(SearchCond, frqfn, 192);
  AT(SearchCond, reserved4, 200);
  AT(SearchCond, item_num, 208);
  AT(SearchCond, item, 216);
  AT(SearchCond, item_order, 224);
  AT(SearchCond, spare, 232);
  AT(SearchCond, mix_num, 236);
  AT(SearchCond, mix, 240);
  AT(SearchCond, mix_order, 248);
  /* 256 + 48 bytes make up the full 304, so reserved5[47], which call_exports sets, is the last
     byte of the whole condition. */
  AT(SearchCond, reserved5, 256);

  CHECK(sizeof(KeyInfo) == 40);
  AT(KeyInfo, lNumKeyRec, 8);
  AT(KeyInfo, ucCodepage, 12);
  AT(KeyInfo, reserved, 13);
}

/* A few calls of the search exports from C. */
static void call_exports(void) {
  SearchCond cond;
  ResultSpec resp;
  ApiStatus st;
  SearchHandle *handle = NULL;
  int docs = -1, occs = -1;

  /* Zeroing comes before any field is set because a nonzero reserved byte is enough for a refusal
     with 128/1700. */
  memset(&cond, 0, sizeof cond);
  memset(&resp, 0, sizeof resp);
  cond.codepage = 8;
  cond.type = VKT_COND_QUERY;
  cond.query = "a * b";
  resp.res_type = VKT_RESULT_MEMORY;
  resp.res_dataform = VKT_DATAFORM_OCCURRENCES;

  /* The junk fill proves that the call writes the status itself: processed_index reads 0 below
     only if it was stored. */
  memset(&st, 0x11, sizeof st);
  /* A null handle is allowed, as the third search also passes one; what is refused here is the
     missing result specification. */
  VKTsearchIndex(NULL, "ix", ".", NULL, cond, NULL, NULL, NULL, NULL, &st);
  CHECK(st.retcode == 2 && st.errcode == 1600 && st.processed_index == 0);

  /* Only the code page changes to an unaccepted value. This refusal sets processed_index to 0x80,
     unlike the one before, and must leave the caller's handle null. */
  cond.codepage = 37;
  VKTsearchIndex(&handle, "ix", ".", NULL, cond, NULL, NULL, NULL, &resp, &st);
  CHECK(st.retcode == 108 && st.errcode == 1603 && st.processed_index == 0x80);
  CHECK(handle == NULL);

  /* The valid code page is put back so that the reserved byte is the one thing wrong with the
     condition. */
  cond.codepage = 8;
  cond.reserved5[47] = 1;
  VKTsearchIndex(NULL, "ix", ".", NULL, cond, NULL, &st, NULL, &resp, &st);
  CHECK(st.retcode == 128 && st.errcode == 1700);

  /* No search above opened a handle, so this releases a null one, which has to succeed and leave
     it null. */
  VKTsearchIndex_Release(&handle, &st);
  CHECK(st.retcode == 0 && handle == NULL);

  /* A value the call is not expected to return shows that 35 was written by it and not left from
     before. */
  st.retcode = 99;
  VKTsearchQuery("a", "ix", ".", NULL, "out", 8, NULL, 0, &docs, &occs, &st);
  CHECK(st.retcode == 35 && st.errcode == 1610);
}

int main(void) {
  check_layouts();
  call_exports();
  if (failures == 0) printf("condition records: ok\n");
  /* The exit status carries the result to whatever runs the program: 1 as soon as one check has
     failed. */
  return failures == 0 ? 0 : 1;
}
