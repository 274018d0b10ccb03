// Small pieces shared by the matchers: building a key from word units and
// closing a piece cursor.
#ifndef VKT_ENGINE_SEARCH_MATCH_MATCH_UTIL_H_
#define VKT_ENGINE_SEARCH_MATCH_MATCH_UTIL_H_

#include <cstdint>

#include "engine/search/term_cursor.h"
#include "engine/storage/core/posting_stream.h"
#include "engine/storage/part_reader.h"
#include "vkt4base.h"

// Writes n units of word_width bytes from units into key (six bytes,
// cleared first), as units of part_width bytes: 3-byte units become 2-byte
// key units when the part is narrower.
void vktBuildKey(const uint8_t* units, int n, int word_width, int part_width,
                 uint8_t key[kVktKeyHeadBytes]);

// Closes a piece cursor: its buffer is freed and its reader released; a
// failure reaches st only when st holds no earlier failure.
void vktClosePieceCursor(PostingCursor* pc, ApiStatus* st);

// The target of a next-hit call: a negative document asks to resume where
// the cursor left off (document 0 when it has not started). Answers false
// when the cursor's current hit already lies beyond an explicit target
// document, so the call has nothing to do.
// Inline: every step of a matcher asks it.
inline bool vktTakeTarget(const TermCursor* c, int32_t* d, int32_t* p) {
  if (*d < 0) {
    *d = c->m_resume_doc < 0 ? 0 : c->m_resume_doc;
    *p = c->m_resume_pos;
    return true;
  }
  return *d >= c->next.doc;
}

// The posting stream a cursor reads when its steps may be taken on the
// stream directly: a posting stream (not a B-tree reader) without a
// deleted-document filter; null otherwise.
inline CVktPostingStream* vktPlainStream(const PostingCursor& pc) {
  if (pc.reader == nullptr) return nullptr;
  CVktPostingStream* ps = pc.reader->AsPostingStream();
  return ps != nullptr && !ps->Buffer()->filter_active() ? ps : nullptr;
}

// The GapCode at codes (two bytes readable) when it is of one byte (0xC0
// and up: a gap below 64) or two (0x80 to 0xBF), both forms decoded and one
// chosen by a mask (the first codes of a list's entries mix the two at
// random): its value, *bytes its length; *bytes 0 for the other forms.
inline uint32_t vktShortGapCode(const unsigned char* codes, uint32_t* bytes) {
  const uint32_t c0 = codes[0], c1 = codes[1];
  const uint32_t one = (c0 >> 6) & (c0 >> 7);  // 1 for the one-byte form
  const uint32_t keep_one = 0u - one;
  const uint32_t low6 = c0 & 0x3Fu;
  *bytes = (2u - one) & (0u - (c0 >> 7));
  return (low6 & keep_one) | (((low6 << 8) | c1) & ~keep_one);
}

#endif  // VKT_ENGINE_SEARCH_MATCH_MATCH_UTIL_H_
