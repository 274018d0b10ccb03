/*
 * Converts an item's text straight into the caller's buffer, between two mark units bearing the
 * item number.
 */
#include "engine/index/item_text.h"

#include <cstring>

#include "engine/text/text_units.h"
#include "engine/base/status.h"

int vktNormalizeItemText(int item_number, const char* text, int length, CodePageInfo cp,
                         unsigned char* out, int capacity, int* outlen, ApiStatus* gsp) {
  std::memset(out, 0, static_cast<size_t>(capacity));
  *outlen = 0;
  int w = vktUnitWidth(cp);
  // Without room for both marks the capacity passed to the conversion would be negative.
  if (capacity < 2 * w) {
    vktSetStatus(gsp, VKT_RC_NORMALIZE, kVktErrItemTextRoom);
    return -1;
  }
  uint8_t mark = static_cast<uint8_t>(item_number);
  vktPutMarkUnit10(w, out, mark);
  int len = 0;
  if (vktWordToKey(cp, reinterpret_cast<const uint8_t*>(text), length, out + w, capacity - 2 * w,
                   &len, kNormItemKey, gsp) != 0) {
    return -1;
  }
  // With w 2 and len 10 this mark starts at byte 12 and *outlen becomes 14.
  vktPutMarkUnit11(w, out + w + len, mark);
  *outlen = w + len + w;
  return 0;
}
