#include "engine/thesaurus/word_form.h"

#include <climits>

#include "engine/base/status.h"
#include "engine/text/code_page.h"
#include "engine/text/text_units.h"

namespace {
// The engine's status for a conversion that did not fit.
constexpr int kErrKeyForm = 1124;
constexpr int kErrTextForm = 1632;
constexpr unsigned char kShiftIn = 0x0F;
}  // namespace

bool vktCnetKeyForm(CodePageKind kind, const unsigned char* word, size_t length,
                    unsigned char* out, size_t cap, size_t* out_len, ApiStatus* engine) {
  int n = 0;
  int c = cap > INT_MAX ? INT_MAX : static_cast<int>(cap);
  if (length > INT_MAX || vktWordToKey(vktMakeCodePageInfo(kind), word, static_cast<int>(length),
                                       out, c, &n, kNormItemKey, engine) != 0) {
    if (engine->retcode == 0) vktSetStatus(engine, VKT_RC_NORMALIZE, kErrKeyForm);
    return false;
  }
  *out_len = static_cast<size_t>(n);
  return true;
}

bool vktCnetTextForm(CodePageKind kind, const unsigned char* key, size_t length,
                     unsigned char* out, size_t cap, size_t* out_len, ApiStatus* engine) {
  int n = 0;
  uint8_t shift = 0;
  int c = cap > INT_MAX ? INT_MAX : static_cast<int>(cap);
  CodePageInfo cp = vktMakeCodePageInfo(kind);
  if (vktFromInternal(cp, key, key + length, kNormAlternative, out, c, &n, &shift) != kConvOk) {
    vktSetStatus(engine, VKT_RC_NORMALIZE, kErrTextForm);
    return false;
  }
  // An EBCDIC text left in its double-byte stretch gets its shift-in.
  if (shift == 1) {
    if (n >= c) {
      vktSetStatus(engine, VKT_RC_NORMALIZE, kErrTextForm);
      return false;
    }
    out[n++] = kShiftIn;
  }
  *out_len = static_cast<size_t>(n);
  return true;
}
