// The per-kind dispatch tables (slot = kind - 1).
#include "engine/text/code_page.h"
#include "engine/text/dbcs_converters.h"
#include "engine/text/ebcdic_converters.h"
#include "engine/text/sbcs_converters.h"
#include "engine/text/utf8_converter.h"

// Pastes the kind number onto a prefix, so the same list fills both the converter and the
// class-scanner rows. The numbers must stay in ascending order, because position alone ties an
// entry to its kind.
#define VKT_SBCS_KINDS(prefix)                                                                 \
  prefix##6, prefix##7, prefix##8
// Starts at 16: kind 15 is written out by name before this list, as its back-conversion is the
// EBCDIC one while 16-24 use the ASCII-based one.
#define VKT_WIN_KINDS(prefix)                                                                  \
  prefix##16, prefix##17, prefix##18, prefix##19, prefix##20, prefix##21, prefix##22,          \
      prefix##23, prefix##24
// Nine names, for slots 24-32.
#define VKT_EBCDIC_KINDS(prefix)                                                               \
  prefix##25, prefix##26, prefix##27, prefix##28, prefix##29, prefix##30, prefix##31,          \
      prefix##32, prefix##33

// Kind k is read at index k - 1, so UTF-8, kind 34, sits at index 33. An entry left out moves the
// later kinds down by one and leaves a null pointer in the last slot, which the compiler accepts
// without an error.
const VktToUnitsFn vktToInternalTable[kCpKindCount] = {
    vktSjisToUnits, vktBig5ToUnits, vktEucKrToUnits, vktGbToUnits1381,          // 1-4
    vktPcToUnits, VKT_SBCS_KINDS(vktSbcsToUnits),                                 // 5-8
    vktGbToUnitsGbk,                                                            // 9
    vktEbcdicKanaToUnits, vktEbcdicLatinKanaToUnits, vktEbcdicMixedToUnits12,   // 10-12
    vktEbcdicKoreanToUnits, vktEbcdicMixedToUnits14,                            // 13-14
    vktSbcsToUnits15, VKT_WIN_KINDS(vktSbcsToUnits),                              // 15-24
    VKT_EBCDIC_KINDS(vktSbcsToUnits),                                           // 25-33
    vktUtf8ToUnits, vktEucJpToUnits, vktEucTwToUnits,                           // 34-36
};
// Differs from the table above in kinds 3, 13 and 34. For kinds 3 and 13 the alternative keeps the
// blanks between Hangul syllables and leaves the PositionMap unfilled, so a caller that needs
// source positions must use the first table.
const VktToUnitsFn vktToInternalAltTable[kCpKindCount] = {
    vktSjisToUnits, vktBig5ToUnits, vktEucKrToUnitsAlt, vktGbToUnits1381,
    vktPcToUnits, VKT_SBCS_KINDS(vktSbcsToUnits),
    vktGbToUnitsGbk,
    vktEbcdicKanaToUnits, vktEbcdicLatinKanaToUnits, vktEbcdicMixedToUnits12,
    vktEbcdicKoreanToUnitsAlt, vktEbcdicMixedToUnits14,
    vktSbcsToUnits15, VKT_WIN_KINDS(vktSbcsToUnits),
    VKT_EBCDIC_KINDS(vktSbcsToUnits),
    vktUtf8ToUnitsAlt, vktEucJpToUnits, vktEucTwToUnits,
};

// Short names keep the rows readable as columns; they are undefined after the table so that they
// cannot replace identifiers further down.
#define D vktDbcsFromUnits
#define E vktEbcdicFromUnits
// Kind 15 belongs to the EBCDIC group here although it stands beside the ASCII-based kinds 16-24.
// Kinds 3 and 13 need their own functions because a joined syllable has to be given back its
// blank.
const VktFromUnitsFn vktFromInternalTable[kCpKindCount] = {
    D, D, vktEucKrFromUnits, D,                           // 1-4
    vktPcFromUnits, D, D, D,                              // 5-8
    D,                                                    // 9
    E, E, E, vktEbcdicKoreanFromUnits, E,                 // 10-14
    E, D, D, D, D, D, D, D, D, D,                         // 15-24
    E, E, E, E, E, E, E, E, E,                            // 25-33
    vktUtf8FromUnits, vktEucJpFromUnits, vktEucTwFromUnits,  // 34-36
};
#undef D
#undef E

// Must stay in step with vktToInternalTable: scanner and converter of a kind have to agree on
// shift states and character lengths.
const VktCharClassFn vktCharClassTable[kCpKindCount] = {
    vktSjisCharClass, vktBig5CharClass, vktEucKrCharClass, vktGbCharClass1381,
    vktPcCharClass, VKT_SBCS_KINDS(vktSbcsCharClass),
    vktGbCharClassGbk,
    vktEbcdicKanaCharClass, vktEbcdicLatinKanaCharClass, vktEbcdicMixedCharClass12,
    vktEbcdicKoreanCharClass, vktEbcdicMixedCharClass14,
    vktSbcsCharClass15, VKT_WIN_KINDS(vktSbcsCharClass),
    VKT_EBCDIC_KINDS(vktSbcsCharClass),
    vktUtf8CharClass, vktEucJpCharClass, vktEucTwCharClass,
};

// A real function fills the slots of kinds without a sentence-end test, so this table holds no
// null pointers.
#define N vktNoSentenceEnd
#define M vktEbcdicMixedIsSentenceEnd
// Kind 35 shares the GB test because its full stop is the same pair, 0xA1 0xA3. The Korean kinds 3
// and 13 have no test of their own.
const VktSentenceEndFn vktSentenceEndTable[kCpKindCount] = {
    vktSjisIsSentenceEnd, vktBig5IsSentenceEnd, N, vktGbIsSentenceEnd,  // 1-4
    N, N, N, N,                                                         // 5-8
    vktGbIsSentenceEnd,                                                 // 9
    M, M, M, N, M,                                                      // 10-14
    N, N, N, N, N, N, N, N, N, N,                                       // 15-24
    N, N, N, N, N, N, N, N, N,                                          // 25-33
    vktUtf8IsSentenceEnd, vktGbIsSentenceEnd, vktEucTwIsSentenceEnd,    // 34-36
};
#undef N
#undef M

// For these kinds the unit's first byte serves as the value, with no table search.
#define B0 vktUnitByte0
// Kind 34 takes the second byte where the single-byte kinds take the first.
const VktUnitValueFn vktUnitValueTable[kCpKindCount] = {
    vktSjisUnitValue, vktBig5UnitValue, vktEucKrUnitValue, vktGbUnitValue,          // 1-4
    vktPcUnitValue, B0, B0, B0,                                                     // 5-8
    vktGbUnitValue,                                                                 // 9
    vktEbcdicKanaUnitValue, vktEbcdicLatinKanaUnitValue, vktEbcdicMixedUnitValue12,  // 10-12
    vktEbcdicKoreanUnitValue, vktEbcdicMixedUnitValue14,                            // 13-14
    B0, B0, B0, B0, B0, B0, B0, B0, B0, B0,                                         // 15-24
    B0, B0, B0, B0, B0, B0, B0, B0, B0,                                             // 25-33
    vktUnitByte1, vktEucJpUnitValue, vktEucTwUnitValue,                             // 34-36
};
#undef B0

// The Hangul kinds 3, 13 and 34 only.
const VktHangulRunFn vktHangulRunTable[kCpKindCount] = {
    nullptr, nullptr, vktEucKrHangulRun, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, vktEbcdicKoreanHangulRun, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, vktUtf8HangulRun, nullptr, nullptr,
};
// Filled in the same three slots as vktHangulRunTable. The other slots are null, so a caller must
// test the entry before calling it.
const VktHangulVariantFn vktHangulVariantTable[kCpKindCount] = {
    nullptr, nullptr, vktEucKrHangulVariants, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, vktEbcdicKoreanHangulVariants, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    vktUtf8HangulVariants, nullptr, nullptr,
};

// Answers null for a kind without Hangul joining; the caller has to test for that before calling
// the result.
VktSkipToBlankFn vktSkipStepFor(CodePageKind kind) {
  switch (kind) {
    case kCpEucKr:
      return vktEucKrSkipToBlank;
    case kCpEbcdicKorean:
      return vktEbcdicKoreanSkipToBlank;
    case kCpUtf8:
      return vktUtf8SkipToBlank;
    default:
      return nullptr;
  }
}
