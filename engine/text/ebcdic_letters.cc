/*
 * Converts between ASCII letters or digits and their EBCDIC codes. The forward direction is plain
 * arithmetic on the character. The way back from a unit is a search: vktEbcdicOwnCode turns each
 * candidate character into its code and compares the kind's table entry for that code with the
 * unit, so the table itself decides the match.
 */
#include "engine/text/ebcdic_letters.h"

#include "engine/text/blank_trim.h"
#include "engine/text/ebcdic_converters.h"
#include "engine/text/sbcs_converters.h"

namespace {

// The single-byte tables of the EBCDIC kinds start at code 0x40.
constexpr unsigned kTableFirst = 0x40;
constexpr char kInvariant[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

uint8_t vktEbcdicInvariantCode(char c) {
  if (c >= 'A' && c <= 'I') return static_cast<uint8_t>(0xC1 + (c - 'A'));
  // The alphabet has gaps in EBCDIC, so each run needs its own base: 'K' gives 0xD1 + 1 = 0xD2.
  if (c >= 'J' && c <= 'R') return static_cast<uint8_t>(0xD1 + (c - 'J'));
  if (c >= 'S' && c <= 'Z') return static_cast<uint8_t>(0xE2 + (c - 'S'));
  if (c >= 'a' && c <= 'i') return static_cast<uint8_t>(0x81 + (c - 'a'));
  if (c >= 'j' && c <= 'r') return static_cast<uint8_t>(0x91 + (c - 'j'));
  if (c >= 's' && c <= 'z') return static_cast<uint8_t>(0xA2 + (c - 's'));
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(0xF0 + (c - '0'));
  return 0;
}

uint8_t vktEbcdicOwnCode(CodePageKind kind, const uint8_t* unit) {
  if (!vktIsEbcdicKind(kind)) return 0;
  const uint8_t(*table)[2] = vktEbcdicSbcsTable(kind);
  if (table == nullptr) table = vktEbcdicMixedTable(kind);
  if (table == nullptr) return 0;
  for (const char* c = kInvariant; *c != '\0'; ++c) {
    const uint8_t code = vktEbcdicInvariantCode(*c);
    // Every candidate code is at least 0x81, so the index cannot go negative; 'A' (0xC1) reads
    // entry 0x81.
    const uint8_t* u = table[code - kTableFirst];
    if (u[0] == unit[0] && u[1] == unit[1]) return code;
  }
  return 0;
}
