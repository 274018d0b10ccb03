// Character-code subcommands: text of a code-page kind into internal units
// and units back into text.
//
//   vktdrv units KIND [-c] [-a]   bytes on stdin -> units in hex on stdout
//   vktdrv back KIND [-f]         units in hex on stdin -> bytes on stdout
//
// -c turns control characters into blanks (the control-blank flag), -a uses
// the alternative converter (no Hangul joining), -f sets the back-conversion
// flag (the units came from the alternative converter).
#include <cstdio>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "engine/text/code_page.h"

namespace vktdrv {
namespace {

std::vector<uint8_t> ReadStdin() {
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.insert(data.end(), buf, buf + n);
  return data;
}

bool ParseKind(const std::string& s, CodePageInfo* cp) {
  long kind;
  if (!ParseInt(s, &kind) || kind < 1 || kind > kCpKindCount) {
    std::fprintf(stderr, "vktdrv: kind %s is not a code-page kind; the kinds are 1..%d\n", s.c_str(), kCpKindCount);
    return false;
  }
  *cp = vktMakeCodePageInfo(static_cast<CodePageKind>(kind));
  return true;
}

int CmdUnits(const Args& a) {
  if (a.empty()) return Usage("units");
  CodePageInfo cp;
  if (!ParseKind(a[0], &cp)) return 2;
  uint8_t ctrl_blank = 0;
  bool alt = false;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "-c") {
      ctrl_blank = 1;
    } else if (a[i] == "-a") {
      alt = true;
    } else {
      return Usage("units");
    }
  }
  std::vector<uint8_t> text = ReadStdin();
  std::vector<uint8_t> units(text.size() * vktUnitWidth(cp) + 16);
  int len = static_cast<int>(units.size());
  uint8_t shift = 0;
  const uint8_t* s = text.data();
  int rc = (alt ? vktToInternalAlt : vktToInternal)(cp, s, s + text.size(), nullptr, ctrl_blank,
                                                    units.data(), &len, nullptr, &shift);
  for (int i = 0; i < len; ++i) std::printf(i == 0 ? "%02x" : " %02x", units[i]);
  std::printf("\n");
  if (rc != kConvOk) {
    std::fprintf(stderr, "vktdrv: conversion result %d\n", rc);
    return 1;
  }
  return 0;
}
VKTDRV_COMMAND("units", "KIND [-c] [-a]   (bytes on stdin -> units in hex)", CmdUnits);

int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int CmdBack(const Args& a) {
  if (a.empty()) return Usage("back");
  CodePageInfo cp;
  if (!ParseKind(a[0], &cp)) return 2;
  uint8_t flag = 0;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] != "-f") return Usage("back");
    flag = 1;
  }
  std::vector<uint8_t> hex = ReadStdin();
  std::vector<uint8_t> units;
  int hi = -1;
  for (uint8_t c : hex) {
    int v = HexDigit(c);
    if (v < 0) {
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
      std::fprintf(stderr, "vktdrv: not a hex digit: %c\n", c);
      return 2;
    }
    if (hi < 0) {
      hi = v;
    } else {
      units.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  if (hi >= 0 || units.size() % vktUnitWidth(cp) != 0) {
    std::fprintf(stderr, "vktdrv: the units are not whole (%d bytes each)\n", vktUnitWidth(cp));
    return 2;
  }
  // Each unit gives at most 4 bytes (a shift byte and a three-byte form).
  std::vector<uint8_t> out(units.size() * 2 + 8);
  int len = 0;
  uint8_t shift = 0;
  int rc = vktFromInternal(cp, units.data(), units.data() + units.size(), flag, out.data(),
                           static_cast<int>(out.size()) - 1, &len, &shift);
  if (shift == 1) out[len++] = 0x0F;  // close a double-byte stretch
  std::fwrite(out.data(), 1, static_cast<size_t>(len), stdout);
  if (rc != kConvOk) {
    std::fprintf(stderr, "vktdrv: back-conversion result %d\n", rc);
    return 1;
  }
  return 0;
}
VKTDRV_COMMAND("back", "KIND [-f]   (units in hex on stdin -> bytes)", CmdBack);

}  // namespace
}  // namespace vktdrv
