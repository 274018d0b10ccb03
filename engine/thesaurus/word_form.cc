#include "engine/thesaurus/word_form.h"

#include <climits>
#include <cstring>

#include "engine/base/status.h"
#include "engine/search/word_form.h"
#include "engine/text/ebcdic_converters.h"
#include "engine/text/sbcs_converters.h"
#include "engine/thesaurus/def_reader.h"

namespace {
// The normalisation type of item values.
constexpr char kItemType = 2;
// A length that does not fit the exports' int.
constexpr int kErrTooLong = 1124;
// Units of the EBCDIC kinds are two bytes; their single-byte tables start
// at code 0x40.
constexpr size_t kUnit = 2;
constexpr unsigned kTableFirst = 0x40;

// The letters and digits whose EBCDIC codes all EBCDIC pages share.
constexpr char kInvariant[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int Cap(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

bool EngineText(CodePageKind kind, const unsigned char* key, size_t length, unsigned char* out,
                size_t cap, size_t* out_len, ApiStatus* engine) {
  int n = 0;
  if (VKTunnormalizeWord(static_cast<char>(kind), key, static_cast<int>(length), out, Cap(cap), &n,
                         kItemType, engine) < 0) {
    return false;
  }
  *out_len = static_cast<size_t>(n);
  return true;
}

const uint8_t (*EbcdicTable(CodePageKind kind))[2] {
  const uint8_t(*t)[2] = vktEbcdicSbcsTable(kind);
  return t != nullptr ? t : vktEbcdicMixedTable(kind);
}

// The invariant letter or digit whose unit in table is unit, else 0.
unsigned char OwnCode(const uint8_t (*table)[2], const unsigned char* unit) {
  for (const char* c = kInvariant; *c != '\0'; ++c) {
    unsigned char code = vktCnetEbcdicCode(*c);
    const uint8_t* u = table[code - kTableFirst];
    if (u[0] == unit[0] && u[1] == unit[1]) return code;
  }
  return 0;
}

// An EBCDIC kind's text: its own letters and digits written here, the runs
// of other units through the engine. A run ends before a single-byte unit,
// where the engine closes a double-byte stretch in any case, so the runs
// give the bytes the whole key would give.
bool EbcdicText(CodePageKind kind, const uint8_t (*table)[2], const unsigned char* key,
                size_t length, unsigned char* out, size_t cap, size_t* out_len, ApiStatus* engine) {
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    unsigned char code = OwnCode(table, key + i);
    if (code != 0) {
      if (n >= cap) {
        vktSetStatus(engine, VKT_RC_NORMALIZE, kVktErrUnnormalize);
        return false;
      }
      out[n++] = code;
      i += kUnit;
      continue;
    }
    size_t j = i + kUnit;
    while (j < length && OwnCode(table, key + j) == 0) j += kUnit;
    size_t got = 0;
    if (!EngineText(kind, key + i, j - i, out + n, cap - n, &got, engine)) return false;
    n += got;
    i = j;
  }
  *out_len = n;
  return true;
}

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
  const uint8_t(*table)[2] = vktCnetEbcdicKind(kind) ? EbcdicTable(kind) : nullptr;
  if (table != nullptr && length % kUnit == 0) {
    return EbcdicText(kind, table, key, length, out, cap, out_len, engine);
  }
  return EngineText(kind, key, length, out, cap, out_len, engine);
}

unsigned char vktCnetEbcdicCode(char c) {
  if (c >= 'A' && c <= 'I') return static_cast<unsigned char>(0xC1 + (c - 'A'));
  if (c >= 'J' && c <= 'R') return static_cast<unsigned char>(0xD1 + (c - 'J'));
  if (c >= 'S' && c <= 'Z') return static_cast<unsigned char>(0xE2 + (c - 'S'));
  if (c >= 'a' && c <= 'i') return static_cast<unsigned char>(0x81 + (c - 'a'));
  if (c >= 'j' && c <= 'r') return static_cast<unsigned char>(0x91 + (c - 'j'));
  if (c >= 's' && c <= 'z') return static_cast<unsigned char>(0xA2 + (c - 's'));
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(0xF0 + (c - '0'));
  return 0;
}
