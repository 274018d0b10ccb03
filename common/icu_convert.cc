/*
 * Converts database text to UTF-8 in two steps, from its page to UCS-2 and from there to UTF-8,
 * through ICU functions looked up at run time. toIndexText takes a converter the caller has
 * opened, adds Thai word blanks between the steps and returns an allocated buffer; the tag and
 * term functions open and close their own converter and write into the caller's fixed room. ICU is
 * reached through the table Icu() returns, whose loaded flag has to be true before an entry is
 * called. A failed step hands its result number up, and its callers release what they hold and
 * return it unchanged.
 */
#include "common/icu_convert.h"

#include <dlfcn.h>
#include <unicode/putil.h>
#include <unicode/ubrk.h>
#include <unicode/uvernum.h>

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

// ICU's common library, opened on the first conversion rather than at
// start-up: relocating it costs a command that converts nothing (most of
// them on a UTF-8 database) about as much as the rest of its start-up.
// Its entry points carry the release in their names (ucnv_open is
// ucnv_open_72), as the headers this file is compiled with spell them.
#define KQ5_ICU_TEXT(x) #x
// The second macro level lets x expand before it becomes text: with release 72, ucnv_open first
// turns into ucnv_open_72 and then into the string dlsym needs. KQ5_ICU_TEXT alone would give the
// name without the release.
#define KQ5_ICU_NAME(x) KQ5_ICU_TEXT(x)
constexpr const char* kIcuLibrary = "libicuuc.so." KQ5_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);

// Naming a function inside decltype takes its signature from ICU's headers without making the
// program link against the library.
struct IcuEntries {
  bool loaded = false;
  decltype(&::u_errorName) errorName = nullptr;
  decltype(&::u_setDataDirectory) setDataDirectory = nullptr;
  decltype(&::ubrk_open) breakOpen = nullptr;
  decltype(&::ubrk_first) breakFirst = nullptr;
  decltype(&::ubrk_next) breakNext = nullptr;
  decltype(&::ubrk_close) breakClose = nullptr;
  decltype(&::ucnv_open) open = nullptr;
  decltype(&::ucnv_openCCSID) openCcsid = nullptr;
  decltype(&::ucnv_close) close = nullptr;
  decltype(&::ucnv_getCCSID) getCcsid = nullptr;
  decltype(&::ucnv_getMinCharSize) minCharSize = nullptr;
  decltype(&::ucnv_getMaxCharSize) maxCharSize = nullptr;
  decltype(&::ucnv_resetToUnicode) resetToUnicode = nullptr;
  decltype(&::ucnv_toUnicode) toUnicode = nullptr;
  decltype(&::ucnv_fromUnicode) fromUnicode = nullptr;
};

template <typename Entry>
bool Resolve(void* library, const char* name, Entry* entry) {
  *entry = reinterpret_cast<Entry>(::dlsym(library, name));
  return *entry != nullptr;
}

// The entry points, resolved once per process; `loaded` is false when the
// library or one of them is missing (every conversion then fails).
const IcuEntries& Icu() {
  // The first caller loads the library while concurrent callers wait; a failed load is remembered
  // and not tried again. The library stays open, since the pointers are used for the rest of the
  // process.
  static const IcuEntries entries = [] {
    IcuEntries e;
    void* library = ::dlopen(kIcuLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return e;
    // The chain stops at the first name not found and leaves the later entries null, so test
    // loaded rather than a single pointer.
    e.loaded = Resolve(library, KQ5_ICU_NAME(u_errorName), &e.errorName) &&
               Resolve(library, KQ5_ICU_NAME(u_setDataDirectory), &e.setDataDirectory) &&
               Resolve(library, KQ5_ICU_NAME(ubrk_open), &e.breakOpen) &&
               Resolve(library, KQ5_ICU_NAME(ubrk_first), &e.breakFirst) &&
               Resolve(library, KQ5_ICU_NAME(ubrk_next), &e.breakNext) &&
               Resolve(library, KQ5_ICU_NAME(ubrk_close), &e.breakClose) &&
               Resolve(library, KQ5_ICU_NAME(ucnv_open), &e.open) &&
               Resolve(library, KQ5_ICU_NAME(ucnv_openCCSID), &e.openCcsid) &&
               Resolve(library, KQ5_ICU_NAME(ucnv_close), &e.close) &&
               Resolve(library, KQ5_ICU_NAME(ucnv_getCCSID), &e.getCcsid) &&
               Resolve(library, KQ5_ICU_NAME(ucnv_getMinCharSize), &e.minCharSize) &&
               Resolve(library, KQ5_ICU_NAME(ucnv_getMaxCharSize), &e.maxCharSize) &&
               Resolve(library, KQ5_ICU_NAME(ucnv_resetToUnicode), &e.resetToUnicode) &&
               Resolve(library, KQ5_ICU_NAME(ucnv_toUnicode), &e.toUnicode) &&
               Resolve(library, KQ5_ICU_NAME(ucnv_fromUnicode), &e.fromUnicode);
    return e;
  }();
  return entries;
}

constexpr UChar kBlank = 0x0020;
constexpr UChar kLastAscii = 0x007F;
constexpr UChar kLineSeparator = 0x2028;

// Zeroed room for `count` items of `size` bytes, or null (7101 printed).
void* obtain(int64_t count, size_t size) {
  // The limit keeps the byte length of UCS-2 text within int32_t: 536870910 characters are
  // 1073741820 bytes. The extra item stays zero and so ends the text; it also makes a count of 0 a
  // real allocation, so that null means failure.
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
  *utf8 = Icu().loaded ? Icu().open(kUtf8Name, &status) : nullptr;
  if (!Icu().loaded) status = U_FILE_ACCESS_ERROR;
  int result = icuResult(status);
  if (result == kIcuOk && *utf8 != nullptr) return kIcuOk;
  if (*utf8 != nullptr) Icu().close(*utf8);
  *utf8 = nullptr;
  // A null converter without an error code gets one here, so that result 0 comes with a usable
  // converter.
  if (result == kIcuOk) result = U_MISSING_RESOURCE_ERROR;
  return fail(kMsgOpenFailed, kUtf8Shown, icuErrorName(result), 0, result);
}

// UCS-2 characters [from, to) to UTF-8 into [*out, end) with flush; 0 or 8
// (7455 printed).
int fromUcs2(UConverter* utf8, const UChar* from, const UChar* to, char** out, char* end) {
  UErrorCode status = U_ZERO_ERROR;
  // from is this function's own copy, but *out moves on for the caller, who works out the bytes
  // written from it. The flush argument (true) says that no input follows, so ICU does not hold
  // back an incomplete character at the end.
  Icu().fromUnicode(utf8, out, end, &from, to, nullptr, true, &status);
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
    // Other warnings pass through as negative codes, so the opening functions, which compare with
    // kIcuOk, treat them as failures.
    default:
      return static_cast<int>(status);
  }
}

const char* icuErrorName(int result) {
  if (result == kIcuFullTarget) return "U_INDEX_OUTOFBOUNDS_ERROR";
  if (!Icu().loaded) return "U_FILE_ACCESS_ERROR";
  return Icu().errorName(static_cast<UErrorCode>(result));
}

void setIcuDataDir() {
  static std::once_flag once;
  // The environment is read on the first call alone, so changing the variable later has no effect.
  // If joinPath returns false, ICU keeps the data directory it had.
  std::call_once(once, [] {
    const char* home = std::getenv(kHomeVariable);
    if (home == nullptr || *home == '\0' || !Icu().loaded) return;
    std::string folder = std::string(kDataFolder) + kPathSepStr;
    char dir[PATH_MAX];
    if (joinPath(dir, sizeof(dir), home, folder.c_str())) Icu().setDataDirectory(dir);
  });
}

int openCcsidConverter(int32_t ccsid, UConverter** converter) {
  // ICU expects its data directory to be set before it loads data, so this comes ahead of the
  // open.
  setIcuDataDir();
  *converter = nullptr;
  if (!Icu().loaded) return static_cast<int>(U_FILE_ACCESS_ERROR);
  UErrorCode status = U_ZERO_ERROR;
  *converter = Icu().openCcsid(ccsid, UCNV_IBM, &status);
  int result = icuResult(status);
  if (result == kIcuOk && *converter != nullptr) return kIcuOk;
  if (*converter != nullptr) Icu().close(*converter);
  *converter = nullptr;
  return result == kIcuOk ? static_cast<int>(U_MISSING_RESOURCE_ERROR) : result;
}

void closeConverter(UConverter* converter) {
  if (converter != nullptr && Icu().loaded) Icu().close(converter);
}

int toUcs2(UConverter* db, const char* text, int32_t length, Ucs2Text* ucs2) {
  if (db == nullptr || ucs2 == nullptr || length < 0 || (text == nullptr && length > 0) ||
      !Icu().loaded)
    return kIcuIllegalArgument;
  freeUcs2(ucs2);
  int8_t min = Icu().minCharSize(db);
  // The smallest character size gives the largest possible character count: 10 bytes make room for
  // 10 characters if the minimum is 1, and for 5 if it is 2.
  int64_t chars = length / (min > 0 ? min : 1);
  auto* buffer = static_cast<UChar*>(obtain(chars, sizeof(UChar)));
  if (buffer == nullptr) return kIcuNoMemory;
  ucs2->text = buffer;
  ucs2->length = static_cast<int32_t>(chars * 2);
  UErrorCode status = U_ZERO_ERROR;
  UChar* target = buffer;
  const char* source = text;
  // A call that stopped at a full target can leave pending characters in the converter, which
  // would otherwise turn up at the start of this text.
  Icu().resetToUnicode(db);
  Icu().toUnicode(db, &target, buffer + chars, &source, text + length, nullptr, true, &status);
  if (icuResult(status) != kIcuFullTarget) return kIcuOk;
  freeUcs2(ucs2);
  return fail(kMsgUcs2Overflow, icuErrorName(kIcuFullTarget), nullptr, 0, kIcuFullTarget);
}

// Builds the spaced text in a new buffer and replaces the old one only at the end, so after a
// failure the caller still owns the unchanged text.
int thaiWordBreak(Ucs2Text* ucs2) {
  if (ucs2 == nullptr || ucs2->length < 0 || (ucs2->text == nullptr && ucs2->length > 0))
    return kIcuIllegalArgument;
  int32_t n = ucs2->length / 2;
  // Boundaries lie at 0 .. n.
  auto* bounds = static_cast<int32_t*>(obtain(n + 1, sizeof(int32_t)));
  if (bounds == nullptr) return kIcuNoMemory;
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* words = nullptr;
  if (Icu().loaded) {
    words = Icu().breakOpen(UBRK_WORD, kThaiLocale, ucs2->text, n, &status);
  } else {
    status = U_FILE_ACCESS_ERROR;
  }
  int result = icuResult(status);
  if (result != kIcuOk || words == nullptr) {
    if (words != nullptr) Icu().breakClose(words);
    std::free(bounds);
    if (result == kIcuOk) result = U_MISSING_RESOURCE_ERROR;
    return fail(kMsgOpenFailed, kThaiIteratorShown, icuErrorName(result), 0, result);
  }
  int32_t count = 0;
  for (int32_t b = Icu().breakFirst(words); b != UBRK_DONE && count <= n;
       b = Icu().breakNext(words)) {
    bounds[count++] = b;
  }
  Icu().breakClose(words);
  // A boundary adds at most one blank, so n + count characters are enough for any text.
  auto* spaced = static_cast<UChar*>(obtain(static_cast<int64_t>(n) + count, sizeof(UChar)));
  if (spaced == nullptr) {
    std::free(bounds);
    return kIcuNoMemory;
  }
  const UChar* text = ucs2->text;
  int32_t out = 0;
  int32_t next = 0;  // the next boundary not yet passed
  // Runs one step past the last character so that the boundary at n can add its blank. Five Thai
  // letters with boundaries 0, 2 and 5 get blanks after the second and fifth letters: 7
  // characters, length 14.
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
  // toUcs2 leaves nothing to free when it fails; from here on, failures run through to the shared
  // release of utf8 and ucs2 below.
  if (result != kIcuOk) return result;
  UConverter* utf8 = nullptr;
  result = openUtf8(&utf8);
  if (result == kIcuOk) {
    UErrorCode status = U_ZERO_ERROR;
    // The blanks must go in before the output size is worked out, because they lengthen ucs2.
    if (Icu().getCcsid(db, &status) == kThaiCcsid) result = thaiWordBreak(&ucs2);
  }
  char* out = nullptr;
  char* end = nullptr;
  if (result == kIcuOk) {
    // ICU gives the maximum per UTF-16 unit, 3 bytes for UTF-8, so 7 characters get 21 bytes. The
    // zero byte obtain adds beyond them is the terminator, even when the room is used up.
    int64_t size = static_cast<int64_t>(ucs2.length / 2) * Icu().maxCharSize(utf8);
    out = static_cast<char*>(obtain(size, 1));
    if (out == nullptr) result = kIcuNoMemory;
    end = out + size;
  }
  char* produced = out;
  if (result == kIcuOk) {
    result = fromUcs2(utf8, ucs2.text, ucs2.text + ucs2.length / 2, &produced, end);
  }
  if (utf8 != nullptr) Icu().close(utf8);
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
  // openCcsidConverter prints nothing itself, so its caller reports the CCSID here.
  if (result != kIcuOk)
    return fail(kMsgNoCcsidConverter, icuErrorName(result), nullptr, ccsid, result);
  UChar ucs2[kTagUtf8Max];
  UChar* produced = ucs2;
  const char* source = tag->text;
  UErrorCode status = U_ZERO_ERROR;
  Icu().toUnicode(db, &produced, ucs2 + kTagUtf8Max, &source, tag->text + tag->length, nullptr,
                  true, &status);
  Icu().close(db);
  if (icuResult(status) == kIcuFullTarget) {
    return fail(kMsgUcs2Overflow, icuErrorName(kIcuFullTarget), nullptr, 0, kIcuFullTarget);
  }
  UConverter* utf8 = nullptr;
  result = openUtf8(&utf8);
  if (result != kIcuOk) return result;
  // The tag has been read completely by now, so converted may be the same entry as tag. Zeroing 32
  // bytes and writing at most 31 keeps a NUL at the end.
  std::memset(converted->text, 0, sizeof(converted->text));
  char* out = converted->text;
  // Ten Thai letters take 30 bytes and fit; eleven need 33 and give result 8, with the text partly
  // written and the length not set.
  result = fromUcs2(utf8, ucs2, produced, &out, converted->text + kTagUtf8Max);
  Icu().close(utf8);
  if (result != kIcuOk) return result;
  // The UTF-8 byte count: a tag is compared over its whole converted text.
  converted->length = static_cast<int32_t>(out - converted->text);
  return kIcuOk;
}

// Hands back neither a length nor a terminator, so the caller has to provide kTermUtf8Max bytes,
// zeroed beforehand, to find the end. Unlike toIndexText it adds no Thai blanks. A term of 333
// Thai letters takes 999 bytes and fits; 334 need 1002 and give result 8.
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
  Icu().close(db);
  if (result != kIcuOk) return result;
  UConverter* utf8 = nullptr;
  result = openUtf8(&utf8);
  if (result == kIcuOk) {
    char* out = output;
    result = fromUcs2(utf8, ucs2.text, ucs2.text + ucs2.length / 2, &out, output + kTermUtf8Max);
    Icu().close(utf8);
  }
  freeUcs2(&ucs2);
  return result;
}
