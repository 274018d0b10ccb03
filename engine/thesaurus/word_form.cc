/*
 * Turns words into the normalised form used as keys and keys back into text, through the engine's
 * normaliser with the same item type both ways. Lengths beyond int are refused with a status, and
 * *out_len is set only on success.
 */
#include "engine/thesaurus/word_form.h"

#include <climits>
#include <cstring>

#include "engine/base/status.h"
#include "engine/search/word_form.h"
#include "engine/text/blank_trim.h"

namespace {
// The normalisation type of item values.
constexpr char kItemType = 2;
// A length that does not fit the exports' int.
constexpr int kErrTooLong = 1124;

// A larger capacity is understated, never wrapped to a negative int: 3 GB is passed as INT_MAX,
// and the buffer really has that much room.
int Cap(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

}  // namespace

bool vktCnetKeyForm(CodePageKind kind, const unsigned char* word, size_t length,
                    unsigned char* out, size_t cap, size_t* out_len, ApiStatus* engine) {
  if (length > INT_MAX) {
    vktSetStatus(engine, VKT_RC_NORMALIZE, kErrTooLong);
    return false;
  }
  int n = 0;
  if (VKTnormalizeWord(static_cast<char>(kind), word, static_cast<int>(length), out, Cap(cap), &n,
                       kItemType, engine) != 0) {
    return false;
  }
  *out_len = static_cast<size_t>(n);
  return true;
}

bool vktCnetTextForm(CodePageKind kind, const unsigned char* key, size_t length,
                     unsigned char* out, size_t cap, size_t* out_len, ApiStatus* engine) {
  if (length > INT_MAX) {
    vktSetStatus(engine, VKT_RC_NORMALIZE, kErrTooLong);
    return false;
  }
  int n = 0;
  // Both unnormalising calls fail only on a negative result, unlike vktCnetKeyForm, where any
  // non-zero result fails.
  if (vktIsEbcdicKind(kind)) {
    // Letters and digits in the dictionary's own codes.
    if (vktUnitsToOwnText(vktMakeCodePageInfo(static_cast<uint8_t>(kind)), key, static_cast<int>(length),
                          kNormAlternative, out, Cap(cap), &n, kVktErrUnnormalize, engine) < 0) {
      return false;
    }
  } else if (VKTunnormalizeWord(static_cast<char>(kind), key, static_cast<int>(length), out, Cap(cap), &n,
                                kItemType, engine) < 0) {
    return false;
  }
  *out_len = static_cast<size_t>(n);
  return true;
}
