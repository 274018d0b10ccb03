#include "common/icu_convert.h"

#include <unicode/putil.h>
#include <unicode/ubrk.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/msg/message_names.h"
#include "common/path.h"
#include "common/qtsfpmsg.h"

namespace {

constexpr const char* kUtf8Name = "utf8";
constexpr const char* kUtf8Shown = "UTF-8";
constexpr const char* kThaiIteratorShown = "ThaiBreakIterator";
constexpr const char* kThaiLocale = "th";
constexpr const char* kHomeVariable = "KQ5QV_INSTOWNERHOMEDIR";
constexpr const char* kDataFolder = "data";

constexpr UChar kBlank = 0x0020;
constexpr UChar kLastAscii = 0x007F;
constexpr UChar kLineSeparator = 0x2028;

// Zeroed room for `count` items of `size` bytes, or null (7101 printed).
void* obtain(int64_t count, size_t size) {
  void* p = count >= 0 && count < INT32_MAX / 4 ? std::calloc(static_cast<size_t>(count) + 1, size)
                                                : nullptr;
  if (p == nullptr) printMsg(kMsgNoMemory, kMsgNewlineAfter, nullptr);
  return p;
}

int fail(int number, const char* token1, const char* token2, int32_t code1, int result) {
  printMsgWith(number, kMsgNewlineBoth, token1, token2, code1);
  return result;
}

// The UTF-8 converter; its failure is reported with 7453.
int openUtf8(UConverter** utf8) {
  UErrorCode status = U_ZERO_ERROR;
  *utf8 = ucnv_open(kUtf8Name, &status);
  int result = icuResult(status);
  if (result == kIcuOk && *utf8 != nullptr) return kIcuOk;
  if (*utf8 != nullptr) ucnv_close(*utf8);
  *utf8 = nullptr;
  if (result == kIcuOk) result = U_MISSING_RESOURCE_ERROR;
  return fail(kMsgOpenFailed, kUtf8Shown, icuErrorName(result), 0, result);
}

// UCS-2 characters [from, to) to UTF-8 into [*out, end) with flush; 0 or 8
// (7455 printed).
int fromUcs2(UConverter* utf8, const UChar* from, const UChar* to, char** out, char* end) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(utf8, out, end, &from, to, nullptr, true, &status);
  if (icuResult(status) != kIcuFullTarget) return kIcuOk;
  return fail(kMsgUtf8Overflow, kUtf8Shown, icuErrorName(kIcuFullTarget), 0, kIcuFullTarget);
}

}  // namespace

void freeUcs2(Ucs2Text* ucs2) {
  if (ucs2 == nullptr) return;
  std::free(ucs2->text);
  ucs2->text = nullptr;
  ucs2->length = 0;
}

int icuResult(UErrorCode status) {
  switch (status) {
    case U_ZERO_ERROR:
    case U_AMBIGUOUS_ALIAS_WARNING:
    case U_USING_DEFAULT_WARNING:
      return kIcuOk;
    case U_BUFFER_OVERFLOW_ERROR:
      return kIcuFullTarget;
    default:
      return static_cast<int>(status);
  }
}

const char* icuErrorName(int result) {
  if (result == kIcuFullTarget) return "U_INDEX_OUTOFBOUNDS_ERROR";
  return u_errorName(static_cast<UErrorCode>(result));
}

void setIcuDataDir() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* home = std::getenv(kHomeVariable);
    if (home == nullptr || *home == '\0') return;
    std::string folder = std::string(kDataFolder) + kPathSepStr;
    char dir[PATH_MAX];
    if (joinPath(dir, sizeof(dir), home, folder.c_str())) u_setDataDirectory(dir);
  });
}

int openCcsidConverter(int32_t ccsid, UConverter** converter) {
  setIcuDataDir();
  UErrorCode status = U_ZERO_ERROR;
  *converter = ucnv_openCCSID(ccsid, UCNV_IBM, &status);
  int result = icuResult(status);
  if (result == kIcuOk && *converter != nullptr) return kIcuOk;
  if (*converter != nullptr) ucnv_close(*converter);
  *converter = nullptr;
  return result == kIcuOk ? static_cast<int>(U_MISSING_RESOURCE_ERROR) : result;
}

int toUcs2(UConverter* db, const char* text, int32_t length, Ucs2Text* ucs2) {
  if (db == nullptr || ucs2 == nullptr || length < 0 || (text == nullptr && length > 0))
    return kIcuIllegalArgument;
  freeUcs2(ucs2);
  int8_t min = ucnv_getMinCharSize(db);
  int64_t chars = length / (min > 0 ? min : 1);
  auto* buffer = static_cast<UChar*>(obtain(chars, sizeof(UChar)));
  if (buffer == nullptr) return kIcuNoMemory;
  ucs2->text = buffer;
  ucs2->length = static_cast<int32_t>(chars * 2);
  UErrorCode status = U_ZERO_ERROR;
  UChar* target = buffer;
  const char* source = text;
  ucnv_resetToUnicode(db);
  ucnv_toUnicode(db, &target, buffer + chars, &source, text + length, nullptr, true, &status);
  if (icuResult(status) != kIcuFullTarget) return kIcuOk;
  freeUcs2(ucs2);
  return fail(kMsgUcs2Overflow, icuErrorName(kIcuFullTarget), nullptr, 0, kIcuFullTarget);
}

int thaiWordBreak(Ucs2Text* ucs2) {
  if (ucs2 == nullptr || ucs2->length < 0 || (ucs2->text == nullptr && ucs2->length > 0))
    return kIcuIllegalArgument;
  int32_t n = ucs2->length / 2;
  // Boundaries lie at 0 .. n.
  auto* bounds = static_cast<int32_t*>(obtain(n + 1, sizeof(int32_t)));
  if (bounds == nullptr) return kIcuNoMemory;
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* words = ubrk_open(UBRK_WORD, kThaiLocale, ucs2->text, n, &status);
  int result = icuResult(status);
  if (result != kIcuOk || words == nullptr) {
    if (words != nullptr) ubrk_close(words);
    std::free(bounds);
    if (result == kIcuOk) result = U_MISSING_RESOURCE_ERROR;
    return fail(kMsgOpenFailed, kThaiIteratorShown, icuErrorName(result), 0, result);
  }
  int32_t count = 0;
  for (int32_t b = ubrk_first(words); b != UBRK_DONE && count <= n; b = ubrk_next(words)) {
    bounds[count++] = b;
  }
  ubrk_close(words);
  auto* spaced = static_cast<UChar*>(obtain(static_cast<int64_t>(n) + count, sizeof(UChar)));
  if (spaced == nullptr) {
    std::free(bounds);
    return kIcuNoMemory;
  }
  const UChar* text = ucs2->text;
  int32_t out = 0;
  int32_t next = 0;  // the next boundary not yet passed
  for (int32_t i = 0; i <= n; ++i) {
    bool boundary = false;
    while (next < count && bounds[next] <= i) boundary = bounds[next++] == i || boundary;
    if (boundary && i > 0 && text[i - 1] > kLastAscii && text[i - 1] != kLineSeparator) {
      spaced[out++] = kBlank;
    }
    if (i < n) spaced[out++] = text[i];
  }
  std::free(bounds);
  std::free(ucs2->text);
  ucs2->text = spaced;
  ucs2->length = out * 2;
  return kIcuOk;
}

int toIndexText(UConverter* db, const char* text, int32_t length, char** output,
                int32_t* output_length) {
  if (output == nullptr || output_length == nullptr) return kIcuIllegalArgument;
  *output = nullptr;
  *output_length = 0;
  Ucs2Text ucs2;
  int result = toUcs2(db, text, length, &ucs2);
  if (result != kIcuOk) return result;
  UConverter* utf8 = nullptr;
  result = openUtf8(&utf8);
  if (result == kIcuOk) {
    UErrorCode status = U_ZERO_ERROR;
    if (ucnv_getCCSID(db, &status) == kThaiCcsid) result = thaiWordBreak(&ucs2);
  }
  char* out = nullptr;
  char* end = nullptr;
  if (result == kIcuOk) {
    int64_t size = static_cast<int64_t>(ucs2.length / 2) * ucnv_getMaxCharSize(utf8);
    out = static_cast<char*>(obtain(size, 1));
    if (out == nullptr) result = kIcuNoMemory;
    end = out + size;
  }
  char* produced = out;
  if (result == kIcuOk) {
    result = fromUcs2(utf8, ucs2.text, ucs2.text + ucs2.length / 2, &produced, end);
  }
  if (utf8 != nullptr) ucnv_close(utf8);
  freeUcs2(&ucs2);
  if (result != kIcuOk) {
    std::free(out);
    return result;
  }
  *output = out;
  *output_length = static_cast<int32_t>(produced - out);
  return kIcuOk;
}

int convertTagToUtf8(const TagEntry* tag, TagEntry* converted, int32_t ccsid) {
  if (tag == nullptr || converted == nullptr || tag->length < 0 || tag->length > kTagTextSize)
    return kIcuIllegalArgument;
  UConverter* db = nullptr;
  int result = openCcsidConverter(ccsid, &db);
  if (result != kIcuOk)
    return fail(kMsgNoCcsidConverter, icuErrorName(result), nullptr, ccsid, result);
  UChar ucs2[kTagUtf8Max];
  UChar* produced = ucs2;
  const char* source = tag->text;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(db, &produced, ucs2 + kTagUtf8Max, &source, tag->text + tag->length, nullptr, true,
                 &status);
  ucnv_close(db);
  if (icuResult(status) == kIcuFullTarget) {
    return fail(kMsgUcs2Overflow, icuErrorName(kIcuFullTarget), nullptr, 0, kIcuFullTarget);
  }
  UConverter* utf8 = nullptr;
  result = openUtf8(&utf8);
  if (result != kIcuOk) return result;
  std::memset(converted->text, 0, sizeof(converted->text));
  char* out = converted->text;
  result = fromUcs2(utf8, ucs2, produced, &out, converted->text + kTagUtf8Max);
  ucnv_close(utf8);
  if (result != kIcuOk) return result;
  // The UTF-8 byte count: a tag is compared over its whole converted text.
  converted->length = static_cast<int32_t>(out - converted->text);
  return kIcuOk;
}

int convertTermToUtf8(const char* term, char* output, int32_t ccsid) {
  if (term == nullptr || output == nullptr) return kIcuIllegalArgument;
  size_t length = std::strlen(term);
  if (length > static_cast<size_t>(INT32_MAX)) return kIcuIllegalArgument;
  UConverter* db = nullptr;
  int result = openCcsidConverter(ccsid, &db);
  if (result != kIcuOk)
    return fail(kMsgNoCcsidConverter, icuErrorName(result), nullptr, ccsid, result);
  Ucs2Text ucs2;
  result = toUcs2(db, term, static_cast<int32_t>(length), &ucs2);
  ucnv_close(db);
  if (result != kIcuOk) return result;
  UConverter* utf8 = nullptr;
  result = openUtf8(&utf8);
  if (result == kIcuOk) {
    char* out = output;
    result = fromUcs2(utf8, ucs2.text, ucs2.text + ucs2.length / 2, &out, output + kTermUtf8Max);
    ucnv_close(utf8);
  }
  freeUcs2(&ucs2);
  return result;
}
