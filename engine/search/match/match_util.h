// Small pieces shared by the matchers: building a key from word units and
// closing a piece cursor.
#ifndef VKT_ENGINE_SEARCH_MATCH_MATCH_UTIL_H_
#define VKT_ENGINE_SEARCH_MATCH_MATCH_UTIL_H_

#include <cstdint>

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

#endif  // VKT_ENGINE_SEARCH_MATCH_MATCH_UTIL_H_
