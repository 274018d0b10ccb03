/*
 * Refuses a search record whose reserved bytes are not all zero. The exported functions differ in
 * which fields they look at and which errcode they report; the scanning and the status setting are
 * shared by Zero and Check. Nested records are tested before the fields of the record that holds
 * them, and the status is written only when a check fails.
 */
#include "engine/search/condition_checks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/base/status.h"

namespace {

// Every byte looked at, without a branch per byte: eight bytes a load, the
// rest one at a time, the loops unrolled for the field's fixed length (the
// fields are zero in every call that goes well, so an early stop saves
// nothing).
template <size_t N>
bool Zero(const uint8_t (&bytes)[N]) {
  // All bytes are OR-ed together, so one set bit anywhere leaves the sum non-zero. A field of 12
  // bytes takes one 8-byte load and four single bytes.
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= N; i += 8) {
    uint64_t word;
    // The copy lets a word be read from a field of any alignment.
    std::memcpy(&word, bytes + i, 8);
    any |= word;
  }
  for (; i < N; ++i) any |= bytes[i];
  return any == 0;
}

// For reserved fields that are a single byte, not an array.
bool Zero(uint8_t byte) { return byte == 0; }

// Takes any mix of arrays and single bytes. The fold stops at the first non-zero field, and the
// whole record has one errcode.
template <class... Fields>
int Check(ApiStatus* st, int errcode, const Fields&... fields) {
  if ((Zero(fields) && ...)) return 0;
  vktSetStatus(st, VKT_RC_RESERVED, errcode);
  return -1;
}

bool OperatorClear(const SearchOperator& op) { return Zero(op.reserved1) && Zero(op.reserved2); }

bool SimpleOptionClear(const SimpleOption& o) {
  return OperatorClear(o.Operator) && Zero(o.reserved1) && Zero(o.reserved2);
}

}  // namespace

int vktCheckRsvSearchCond(const SearchCond* cond, ApiStatus* st) {
  if (cond == nullptr) return 0;
  // Calls the predicate directly, so a bad embedded option is reported as 1700, not 1701.
  if (!SimpleOptionClear(cond->simple_option)) {
    vktSetStatus(st, VKT_RC_RESERVED, kVktErrRsvSearchCond);
    return -1;
  }
  return Check(st, kVktErrRsvSearchCond, cond->reserved1, cond->reserved2, cond->reserved3,
               cond->reserved4, cond->reserved5);
}

int vktCheckRsvSimpleOption(const SimpleOption* option, ApiStatus* st) {
  if (option == nullptr || SimpleOptionClear(*option)) return 0;
  vktSetStatus(st, VKT_RC_RESERVED, kVktErrRsvSimpleOption);
  return -1;
}

int vktCheckRsvRankExt(const RankCallback* callback, ApiStatus* st) {
  if (callback == nullptr) return 0;
  return Check(st, kVktErrRsvRankExt, callback->reserved);
}

int vktCheckRsvRankInfo(const RankInfo* rinfp, ApiStatus* st) {
  if (rinfp == nullptr) return 0;
  // The callback's failure keeps its own errcode, 1752.
  if (vktCheckRsvRankExt(rinfp->rank_callback, st) != 0) return -1;
  return Check(st, kVktErrRsvRankInfo, rinfp->reserved1, rinfp->reserved2);
}

int vktCheckRsvResultSpec(const ResultSpec* resp, ApiStatus* st) {
  if (resp == nullptr) return 0;
  return Check(st, kVktErrRsvResultSpec, resp->reserved1, resp->reserved2, resp->reserved3,
               resp->reserved4);
}

int vktCheckRsvStructWord(const StructWord* word, ApiStatus* st) {
  if (word == nullptr) return 0;
  return Check(st, kVktErrRsvStructWord, word->reserved1, word->reserved2, word->reserved3,
               word->reserved4);
}

int vktCheckRsvItemCond(const ItemCond* item, ApiStatus* st) {
  if (item == nullptr) return 0;
  return Check(st, kVktErrRsvItemCond, item->reserved1, item->reserved2, item->reserved3,
               item->reserved4);
}

int vktCheckRsvMixCondEntry(const MixCondEntry* entry, ApiStatus* st) {
  if (entry == nullptr) return 0;
  return Check(st, kVktErrRsvMixCondEntry, entry->reserved1, entry->reserved2);
}

int vktCheckRsvKeyInfo(const KeyInfo* info, ApiStatus* st) {
  if (info == nullptr) return 0;
  return Check(st, kVktErrRsvKeyInfo, info->reserved);
}

int vktCheckRsvCondExt(const SkippingCallback* callback, ApiStatus* st) {
  if (callback == nullptr) return 0;
  return Check(st, kVktErrRsvCondExt, callback->reserved);
}
