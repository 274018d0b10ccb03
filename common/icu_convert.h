// Code-page conversion through ICU: text of the database code page to
// UTF-8 by way of UCS-2, word separators for Thai text, tag names and
// search terms.
//
// The engine reads a database code page that has no CodePageKind of its own
// as UTF-8 (kind 34); the administration program converts the indexed text
// and the tags, the search procedures convert every search term.
//
// Results are those of the ICU release the programs were first written
// for: 0 for success, 7 when memory ran out, 8 when a target buffer was
// full (this ICU reports 15 there), else the ICU error code. icuResult is
// the one place that maps this ICU's codes to those; icuErrorName names a
// result as that release named it. Warnings that release did not report (an
// ambiguous alias of a CCSID, the default rules for the locale "th") count
// as success. Of ucnv_toUnicode and ucnv_fromUnicode only a full target
// counts: characters that cannot be converted take ICU's substitution.
//
// Thread safety: no state is kept between calls apart from the ICU data
// directory, set once per process. The UCS-2 text of a conversion belongs
// to its caller (Ucs2Text); a converter is used by one thread at a time.
//
// Messages (layout 3 unless noted): 7101 memory (layout 2); 7452 the UCS-2
// buffer overflowed (token 1 the error name); 7453 a converter or the Thai
// break iterator could not be opened (token 1 "UTF-8" or
// "ThaiBreakIterator", token 2 the error name); 7454 no converter for a
// CCSID (token 1 the error name, code 1 the CCSID); 7455 the UTF-8 output
// overflowed (token 1 "UTF-8", token 2 the error name).
#ifndef KQ5_COMMON_ICU_CONVERT_H_
#define KQ5_COMMON_ICU_CONVERT_H_

#include <unicode/ucnv.h>
#include <unicode/utypes.h>

#include <cstdint>

// Results in the old release's numbering.
inline constexpr int kIcuOk = 0;
inline constexpr int kIcuIllegalArgument = 1;  // U_ILLEGAL_ARGUMENT_ERROR
inline constexpr int kIcuNoMemory = 7;         // U_MEMORY_ALLOCATION_ERROR
inline constexpr int kIcuFullTarget = 8;       // U_INDEX_OUTOFBOUNDS_ERROR there

// The CCSID of the Thai page, whose text gets word separators.
inline constexpr int32_t kThaiCcsid = 874;

// Bytes convertTermToUtf8 writes at most.
inline constexpr int32_t kTermUtf8Max = 1000;

// Room of a tag's text (30 characters and the NUL, one spare byte); a
// converted tag holds at most kTagUtf8Max bytes of UTF-8.
inline constexpr int32_t kTagTextSize = 32;
inline constexpr int32_t kTagUtf8Max = 31;

// One tag: its text, NUL-terminated, and its length in bytes (0: empty).
// The converted form has the same layout, with at most 31 bytes of UTF-8.
struct TagEntry {
  char text[kTagTextSize];
  int32_t length;
};
static_assert(sizeof(TagEntry) == 36, "a tag entry is 36 bytes");

// The UCS-2 form of a text: `length` is in bytes.
struct Ucs2Text {
  UChar* text = nullptr;
  int32_t length = 0;
};
void freeUcs2(Ucs2Text* ucs2);

// This ICU's status as a result of the old release (see above).
int icuResult(UErrorCode status);
// The name of a result: "U_INDEX_OUTOFBOUNDS_ERROR" for 8, else ICU's name.
const char* icuErrorName(int result);

// Points ICU at KQ5QV_INSTOWNERHOMEDIR + "/data/", once per process; when
// the variable is not set ICU keeps its own data (built into the library).
void setIcuDataDir();

// Opens the converter of a CCSID (IBM platform names) after
// setIcuDataDir; *converter is null unless the result is 0.
int openCcsidConverter(int32_t ccsid, UConverter** converter);

// Closes a converter openCcsidConverter gave (none: nothing).
void closeConverter(UConverter* converter);

// text (length bytes of the converter's page) to UCS-2 in *ucs2, replacing
// what it held. The buffer has length / minimum character size characters
// and *ucs2's length stays that size: where the page has multi-byte
// characters, the characters beyond those produced are U+0000 and are
// converted by the next step as well. Result 0, 7 or 8 (7452 printed).
int toUcs2(UConverter* db, const char* text, int32_t length, Ucs2Text* ucs2);

// Inserts a blank after every Thai word the break iterator finds: at each
// boundary but the first whose preceding character is above U+007F and is
// not U+2028, the end of the text included. Result 0, 7 or the error of
// opening the iterator (7453 printed).
int thaiWordBreak(Ucs2Text* ucs2);

// text of the converter's page to UTF-8, with Thai word separators when the
// converter's CCSID is 874. On 0, *output is a new NUL-terminated buffer
// (free it with std::free) of *output_length bytes; else the result.
int toIndexText(UConverter* db, const char* text, int32_t length, char** output,
                int32_t* output_length);

// A tag of code page `ccsid` to UTF-8: converted's text is zero-filled and
// receives at most 31 bytes; its length is the UTF-8 byte count.
int convertTagToUtf8(const TagEntry* tag, TagEntry* converted, int32_t ccsid);

// A NUL-terminated search term of code page `ccsid` to UTF-8: at most
// kTermUtf8Max bytes into output, no terminator written.
int convertTermToUtf8(const char* term, char* output, int32_t ccsid);

#endif  // KQ5_COMMON_ICU_CONVERT_H_
