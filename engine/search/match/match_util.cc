#include "engine/search/match/match_util.h"

#include <cstring>

#include "engine/search/match/matchers.h"
#include "engine/base/status.h"

void vktBuildKey(const uint8_t* units, int n, int word_width, int part_width,
                 uint8_t key[kVktKeyHeadBytes]) {
  std::memset(key, 0, kVktKeyHeadBytes);
  for (int i = 0; i < n && (i + 1) * part_width <= kVktKeyHeadBytes; ++i) {
    const uint8_t* u = units + i * word_width;
    if (word_width == 3 && part_width == 2) {
      vktCompressUnit(u, key + i * 2);
    } else {
      std::memcpy(key + i * part_width, u, static_cast<size_t>(part_width));
    }
  }
}

void vktClosePieceCursor(PostingCursor* pc, ApiStatus* st) {
  VktScratchStatus scratch;
  vktPostingCursorFreeBuffer(pc);
  vktPostingCursorClose(pc, scratch.get());
  if (!vktStatusFailed(st) && vktStatusFailed(scratch.get())) *st = scratch.st;
}

