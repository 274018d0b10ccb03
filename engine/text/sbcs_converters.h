// The single-byte kinds: 5 (a PC page laid out as 850, letters without
// case), the ASCII-based pages 6, 7, 8 and 16-24, and the EBCDIC
// single-byte pages 15 and 25-33. Units are 2 bytes, one per source byte.
//
// Letters take class 1 (upper case, or no case) or 2 (lower case) and the
// two letters of a case pair share one first byte; ASCII and EBCDIC digits
// take {0x30-0x39, 6}; unassigned codes (and 850's line-drawing codes) take
// class 5; every other character class 4.
#ifndef VKT_ENGINE_TEXT_SBCS_CONVERTERS_H_
#define VKT_ENGINE_TEXT_SBCS_CONVERTERS_H_

#include "engine/text/code_page.h"

// One range of an ASCII-based kind's range list: for a code c in [first,
// last], norm[c - first] is the unit's first byte (0: c itself) and
// cls[c - first] its class byte. A list is ascending and ends with an entry
// whose norm is NULL.
struct SbcsRange {
  const uint8_t* norm;
  const uint8_t* cls;
  uint8_t first;
  uint8_t last;
};

// The range list of an ASCII-based kind (6, 7, 8, 16-24), else NULL.
const SbcsRange* vktSbcsRanges(CodePageKind kind);
// The 192-unit table (codes 0x40-0xFF) of an EBCDIC single-byte kind (15,
// 25-33), else NULL.
const uint8_t (*vktEbcdicSbcsTable(CodePageKind kind))[2];

// The converter and class scanner over a range list or EBCDIC table; the
// slot functions below bind them to their kinds.
int vktSbcsToUnits(const SbcsRange* ranges, const uint8_t* src, const uint8_t* end,
                   uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map);
char vktSbcsCharClass(const SbcsRange* ranges, const uint8_t* p, const uint8_t** next,
                      uint8_t ctrl_blank);
int vktEbcdicSbcsToUnits(const uint8_t (*table)[2], const uint8_t* src, const uint8_t* end,
                         uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map);
char vktEbcdicSbcsCharClass(const uint8_t (*table)[2], const uint8_t* p, const uint8_t** next,
                            uint8_t ctrl_blank);

// Kind 5.
int vktPcToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                 uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                 uint8_t* shift_state);
char vktPcCharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                    ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
// One byte a unit: the first byte when it is at least 0x20, else the second.
int vktPcFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                   int capacity, int* out_len, uint8_t* shift_state);
int vktPcUnitValue(const uint8_t* unit);

// Slot functions of each kind (the signatures of VktToUnitsFn and
// VktCharClassFn).
#define VKT_SBCS_SLOT_DECLS(k)                                                                 \
  int vktSbcsToUnits##k(const uint8_t* src, const uint8_t* end, ContinuationText* cont,       \
                        uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,     \
                        uint8_t* shift_state);                                                \
  char vktSbcsCharClass##k(const uint8_t* p, const uint8_t** next, const uint8_t* end,        \
                           ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
VKT_SBCS_SLOT_DECLS(6)
VKT_SBCS_SLOT_DECLS(7)
VKT_SBCS_SLOT_DECLS(8)
VKT_SBCS_SLOT_DECLS(16)
VKT_SBCS_SLOT_DECLS(17)
VKT_SBCS_SLOT_DECLS(18)
VKT_SBCS_SLOT_DECLS(19)
VKT_SBCS_SLOT_DECLS(20)
VKT_SBCS_SLOT_DECLS(21)
VKT_SBCS_SLOT_DECLS(22)
VKT_SBCS_SLOT_DECLS(23)
VKT_SBCS_SLOT_DECLS(24)
VKT_SBCS_SLOT_DECLS(15)
VKT_SBCS_SLOT_DECLS(25)
VKT_SBCS_SLOT_DECLS(26)
VKT_SBCS_SLOT_DECLS(27)
VKT_SBCS_SLOT_DECLS(28)
VKT_SBCS_SLOT_DECLS(29)
VKT_SBCS_SLOT_DECLS(30)
VKT_SBCS_SLOT_DECLS(31)
VKT_SBCS_SLOT_DECLS(32)
VKT_SBCS_SLOT_DECLS(33)
#undef VKT_SBCS_SLOT_DECLS

#endif  // VKT_ENGINE_TEXT_SBCS_CONVERTERS_H_
