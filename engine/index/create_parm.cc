/*
 * Turns the caller's index options into the checked parameter record that an index build works
 * from. The build starts from a full set of defaults and overlays the options one by one,
 * reporting the first one it refuses through the status. A separate step goes the other way and
 * copies stored header fields back into such a record.
 */
#include "engine/index/create_parm.h"

#include "engine/text/code_page.h"
#include "engine/base/status.h"

namespace {

// The code page and both widths are set together, so a record never pairs one code page with the
// widths of another.
void SetWidths(CreateParm* p, uint8_t kind) {
  CodePageInfo cp = vktMakeCodePageInfo(kind);
  p->codepage = kind;
  p->unit_width = static_cast<int16_t>(vktUnitWidth(cp));
  p->fixed_unit_width = static_cast<int16_t>(vktFixedUnitWidth(cp));
}

}  // namespace

CreateParm vktDefaultCreateParm() {
  CreateParm p{};
  p.ngram_length = 2;
  p.x_ngram_length = 3;
  p.mark_class1 = kVktMarkClass1;
  p.mark_class2 = kVktMarkClass2;
  p.hangul_class = kVktHangulClass;
  p.x_class = 0;
  SetWidths(&p, kCpShiftJis);
  p.index_purpose = kVktPurposeFull;
  p.fold_fn = vktFoldFunctionFor(kCpShiftJis);
  p.set_class_fn = vktSetClassByte;
  p.class_is_fn = vktClassByteIs;
  p.block_threshold = -1;
  p.first_block_size = -1;
  p.block_size = -1;
  p.pool_share = 1;
  return p;
}

int vktBuildCreateParm(const IndexParm* hp, CreateParm* out, ApiStatus* gsp) {
  // All changes go to a local copy, so out keeps its old contents whenever a check fails.
  CreateParm p = vktDefaultCreateParm();
  if (hp->index_purpose < 1 || hp->index_purpose > 3) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrIndexPurpose);
    return -1;
  }
  p.index_purpose = hp->index_purpose;
  // An n-gram length outside 1 to 3 is no error: the default stays, so index_type 0 gives length
  // 2.
  if (hp->index_type >= 1 && hp->index_type <= 3) p.ngram_length = hp->index_type;
  if (hp->x_ngram_length >= 1 && hp->x_ngram_length <= 3) p.x_ngram_length = hp->x_ngram_length;
  if (hp->codepage < 1 || hp->codepage > kCpKindCount) {
    vktSetStatus(gsp, VKT_RC_CODEPAGE, kVktErrCodePageKind);
    return -1;
  }
  SetWidths(&p, hp->codepage);
  if ((hp->disable & ~(kVktDisableFold | kVktDisableSentence)) != 0) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrDisableBits);
    return -1;
  }
  p.disable = hp->disable;
  if (hp->word_rule > 1) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrWordRule);
    return -1;
  }
  p.word_rule = hp->word_rule;
  // A -1 passes through unchanged here and is resolved when the session fills its header.
  p.block_threshold = hp->block_threshold;
  p.block_size = hp->block_size;
  p.stop_word_flag = hp->stop_word_list_num != 0 ? 0xFF : 0;
  p.fold_fn = (hp->disable & kVktDisableFold) != 0 ? nullptr : vktFoldFunctionFor(hp->codepage);
  *out = p;
  return 0;
}

void vktCopyHeaderParms(const IndexHeader& h, CreateParm* out) {
  out->ngram_length = h.ngram_length;
  out->x_ngram_length = h.x_ngram_length;
  out->unit_width = h.unit_width;
  out->mark_class1 = h.mark_class1;
  out->mark_class2 = h.mark_class2;
  out->hangul_class = h.hangul_class;
  out->x_class = h.x_class;
  out->codepage = h.codepage;
  out->index_purpose = h.index_purpose;
  out->disable = h.disable;
  out->word_rule = h.word_rule;
  out->header_word = static_cast<int32_t>(h.header_word);
  out->partition_length = h.partition_length;
}
