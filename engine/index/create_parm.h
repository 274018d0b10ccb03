// CreateParm: the creation parameters that VKTcreateIndexInit derives from
// the caller's IndexParm for each sub-index, passed by value to the
// per-sub-index worker. VKT_createIndexInfo rebuilds the same record from a
// session's header image, and the update probe reads it.
#ifndef VKT_ENGINE_INDEX_CREATE_PARM_H_
#define VKT_ENGINE_INDEX_CREATE_PARM_H_

#include <cstdint>

#include "engine/text/case_fold.h"
#include "engine/storage/part_format.h"
#include "vkt4base.h"

// The errcodes of this concept, by name.
inline constexpr int kVktErrCodePageKind = 1002;
inline constexpr int kVktErrDisableBits = 1003;
inline constexpr int kVktErrIndexPurpose = 1004;
inline constexpr int kVktErrWordRule = 1507;

// Stores / tests a class value in a unit (layout letter, unit, value, width).
typedef void (*VktSetClassFn)(char layout, uint8_t* unit, uint8_t value, int width);
typedef int (*VktClassIsFn)(char layout, const uint8_t* unit, uint8_t value, int width);

struct CreateParm {
  int16_t ngram_length;      // from index_type (default 2)
  int16_t x_ngram_length;    // default 3
  int16_t unit_width;        // of the code page
  int16_t fixed_unit_width;  // 2
  uint8_t mark_class1;       // 17
  uint8_t mark_class2;       // 18
  uint8_t hangul_class;      // 8
  uint8_t x_class;           // 0
  uint8_t codepage;
  uint8_t index_purpose;     // 1 Full or 2 Item per sub-index
  uint8_t disable;
  uint8_t word_rule;         // 0 for Item
  int32_t header_word;       // 0
  int32_t partition_length;  // 0
  VktFoldFn fold_fn;         // null when the text is folded while indexed
  VktSetClassFn set_class_fn;
  VktClassIsFn class_is_fn;
  int16_t block_threshold;   // -1 default
  int16_t first_block_size;  // -1
  int16_t block_size;        // -1 default
  uint8_t stop_word_flag;    // 0xFF with stop-word lists
  uint8_t pool_share;        // 1 alone; 2 Full and 4 Item when both are built
};

inline constexpr uint8_t kVktMarkClass1 = 17;
inline constexpr uint8_t kVktMarkClass2 = 18;
inline constexpr uint8_t kVktHangulClass = 8;

inline constexpr uint8_t kVktPurposeFull = 1;
inline constexpr uint8_t kVktPurposeItem = 2;

inline constexpr uint8_t kVktDisableFold = 0x01;
inline constexpr uint8_t kVktDisableSentence = 0x02;

// The record without an IndexParm: bigrams, X trigrams, kind 1, Full, no
// folding of the text, word rule 0, default block parameters.
CreateParm vktDefaultCreateParm();

// Builds the record from hcparmp (not null) over the defaults; returns 0, or
// -1 with 2/1004 (index_purpose), 108/1002 (codepage), 2/1003 (disable bits
// 2-7) or 2/1507 (word_rule).
int vktBuildCreateParm(const IndexParm* hcparmp, CreateParm* out, ApiStatus* gsp);

// Copies the creation fields a part header keeps (n-gram lengths, unit
// width, class bytes, code page, purpose, disable, word rule, header word,
// partition length) into out; the other fields of out stay as they are.
void vktCopyHeaderParms(const IndexHeader& h, CreateParm* out);

#endif  // VKT_ENGINE_INDEX_CREATE_PARM_H_
