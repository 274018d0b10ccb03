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
  vktPostingCursorFreeBuffer(pc);
  if (vktStatusFailed(st)) {
    // The earlier failure stands; the closing's own is dropped.
    VktStatusSink sink;
    vktPostingCursorClose(pc, sink.get());
    return;
  }
  // A failure of the closing reaches st as the record it would make in a
  // cleared one: a record without failure holds nothing but the bits of
  // retrieve_status and processed_index besides its zeros, and the closing
  // fills a failed record whole (a bridged exception's record) or sets its
  // retcode and errcode only, so that clearing those two bits leaves
  // exactly that record (without a scratch record cleared each time).
  vktPostingCursorClose(pc, st);
  if (vktStatusFailed(st)) {
    st->retrieve_status = 0;
    st->processed_index = 0;
  }
}

