// Hit positions in the document text: the byte range of each occurrence,
// found by counting positions through the text with the character and word
// rules of indexing.
//
// Positions count characters: the first counted character of the text has
// the number startpos + 1. The text is taken line by line (lines end at
// LF); the blanks at the start of the text and at the start and end of
// every line are not counted, nor are empty lines. The raw-text scanner of
// the word rule (given by the hit kind byte of the occurrences) reports how
// many positions each span of a line takes; a span that holds the start or
// the end of a pending hit is walked character by character, every
// character but a shift byte counting one position. Byte offsets refer to
// the text as given.
#ifndef VKT_ENGINE_SEARCH_HIT_INFO_H_
#define VKT_ENGINE_SEARCH_HIT_INFO_H_

#include <cstdint>

#include "vkt4base.h"

inline constexpr int kVktErrHitArgs = 1119;
inline constexpr int kVktErrHitStartPos = 1120;
inline constexpr int kVktErrHitCodepage = 1121;
inline constexpr int kVktErrHitOrder = 1122;
inline constexpr int kVktErrHitKind = 1511;
inline constexpr int32_t kVktHitStartPosMax = 1073741822;

// The checks of VKTgetHitinfo (34/1120 startpos, 108/1121 code page,
// 110/1122 order, 22/1511 hit kind byte), then every HitInfo set to
// {-1, -1} and vktFindHits with the flags 0xE0. 0 or -1 (hitinfo then
// untouched).
int vktCheckHitArgs(const char* docmp, int doclen, int occnum, const Occurrence* occs,
                    int* startpos, HitInfo* hitinfo, char codepage, ApiStatus* st);

// The scan: fills hitinfo (set to {-1, -1} by the caller), applies the
// fix-ups (a start without an end ends at doclen, an end without a start
// starts at 0) and leaves the last position counted plus one in *startpos.
void vktFindHits(const char* docmp, int doclen, char codepage, uint8_t flags, int word_rule,
                 int* startpos, int occnum, const Occurrence* occs, HitInfo* hitinfo);

#endif  // VKT_ENGINE_SEARCH_HIT_INFO_H_
