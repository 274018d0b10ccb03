// The two word finders of ExactMix beyond the exact lookup: the scan of the
// X-index for the words that match a pattern with mask characters, and the
// stem expansion of candidate words.
//
// The scan cuts the pattern's runs of plain units into n-gram items of the
// X-index's key length, each with a distance window from the item before
// it; an X-document (a word) matches when every item occurs in it with a
// chain of positions inside those windows.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/search/match/matchers.h"
#include "engine/search/match/word_matchers.h"
#include "engine/search/plan.h"
#include "engine/search/result_set.h"
#include "engine/base/status.h"

namespace {

constexpr int32_t kMaskRunMax = 768;  // units mask character 1 may stand for
constexpr int kEntryBatch = 256;

struct Item {
  uint8_t key[kVktKeyHeadBytes];  // in X-index units
  int32_t units;
  bool begins_with_start;
  bool end_marker;  // the item is the word's end unit
  int32_t lo, hi;   // window from the previous item (first item: absolute)
  CursorSet set;
  std::vector<int32_t> positions;
};

bool UnitIs(const uint8_t* u, const uint8_t* mask, int v) {
  bool any = false;
  for (int i = 0; i < v; ++i) any = any || mask[i] != 0;
  return any && std::memcmp(u, mask, static_cast<size_t>(v)) == 0;
}

// Adds every X-index key that begins with the item's bytes as a member. 0
// or -1.
int PrefixMembers(Item* it, IndexPart* x, int w, ApiStatus* st) {
  const int bytes = it->units * w;
  KeyEntry found;
  int at = 0;
  if (vktLookupKey(it->key, x, &found, &at, st) != 0) return -1;
  if (at < 0) return 0;
  const int total = x->header.df_entries;
  KeyEntry batch[kEntryBatch];
  while (at < total) {
    const int n = std::min(total - at, kEntryBatch);
    if (vktReadKeyEntries(&x->fs, batch, at, static_cast<unsigned>(n), st) != 0) return -1;
    vktNop();  // "  AfterRead"
    for (int i = 0; i < n; ++i) {
      const int cmp = std::memcmp(batch[i].key, it->key, static_cast<size_t>(bytes));
      if (cmp < 0) continue;
      if (cmp > 0) return 0;
      if (vktCursorSetAddMember(&it->set, batch[i], it->units, kVktSetShareMax, kVktErrMaskedBatch, st) != 0) {
        return -1;
      }
    }
    at += n;
  }
  return 0;
}

// The members of an item; false when it has none (no word can match).
int ItemMembers(Item* it, IndexPart* x, int w, ApiStatus* st) {
  const int kn = x->header.ngram_length;
  if (it->end_marker) {
    if (vktCursorSetAddMember(&it->set, x->header.markers[0], 1, kVktSetShareMax, kVktErrMaskedSet, st) != 0) {
      return -1;
    }
  } else if (it->units < kn) {
    if (PrefixMembers(it, x, w, st) != 0) return -1;
  } else {
    KeyEntry e;
    int at = 0;
    if (vktLookupKey(it->key, x, &e, &at, st) != 0) return -1;
    if (std::memcmp(e.key, it->key, kVktKeyHeadBytes) == 0 &&
        vktCursorSetAddMember(&it->set, e, it->units, kVktSetShareMax, kVktErrMaskedSet, st) != 0) {
      return -1;
    }
  }
  if (it->set.all_count == 0) return 0;
  if (vktCursorSetFinish(&it->set, x, kVktErrMaskedSet, st) != 0) return -1;
  return it->set.kept > 0 ? 1 : 0;
}

// Collects the item's positions in the current X-document from `from` on.
int CollectPositions(Item* it, int32_t from, int32_t cap, IndexPart* x, ApiStatus* st) {
  it->positions.clear();
  if (vktCursorSetFirstPos(&it->set, from, x, st) != 0) return -1;
  while (it->set.pos_end != 'Y' && static_cast<int32_t>(it->positions.size()) < cap) {
    it->positions.push_back(it->set.pos);
    if (vktCursorSetNextPos(&it->set, it->set.pos + 1, x, st) != 0) return -1;
  }
  return 0;
}

// The chain search: a position for every item, each inside its window
// from the previous choice (the first inside its absolute window), found
// depth first with the earliest choices first.
bool Chain(std::vector<Item>& items) {
  const size_t m = items.size();
  std::vector<size_t> pick(m, 0);
  size_t i = 0;
  while (true) {
    const std::vector<int32_t>& pos = items[i].positions;
    const int32_t lo = i == 0 ? items[0].lo : items[i - 1].positions[pick[i - 1]] + items[i].lo;
    const int32_t hi = i == 0 ? items[0].hi : items[i - 1].positions[pick[i - 1]] + items[i].hi;
    size_t k = pick[i];
    while (k < pos.size() && pos[k] < lo) ++k;
    if (k < pos.size() && pos[k] <= hi) {
      pick[i] = k;
      if (++i == m) return true;
      pick[i] = 0;
      continue;
    }
    // No acceptable position: the previous item moves on.
    if (i == 0) return false;
    --i;
    ++pick[i];
  }
}

void CloseItems(std::vector<Item>& items, ApiStatus* st) {
  for (Item& it : items) vktCloseCursorSet(&it.set, st);
}

}  // namespace

int vktMaskedWordScan(int pattern_bytes, const uint8_t* pattern, IndexPart* xpart,
                      const uint8_t* mask1, const uint8_t* mask2, ResultSet* out,
                      const PlanWord* w, ApiStatus* st) {
  const int v = w->unit_width > 0 ? w->unit_width : xpart->header.unit_width;
  const int xw = xpart->header.unit_width;
  const int kn = xpart->header.ngram_length;
  const int32_t n = v > 0 ? pattern_bytes / v : 0;
  if (n < 2 || xw <= 0 || kn <= 0 || xpart->header.df_keys <= 0) return 0;
  // The pattern in X-index units, with each unit's mask kind (0 plain).
  std::vector<uint8_t> units;
  std::vector<int8_t> mask;
  try {
    units.resize(static_cast<size_t>(n) * xw);
    mask.resize(static_cast<size_t>(n));
  } catch (...) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrMaskedScan);
    return -1;
  }
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* u = pattern + i * v;
    mask[i] = UnitIs(u, mask1, v) ? 1 : (UnitIs(u, mask2, v) ? 2 : 0);
    if (mask[i] != 0 || v == xw) {
      std::memcpy(&units[i * xw], u, static_cast<size_t>(xw));
    } else {
      vktCompressUnit(u, &units[i * xw]);
    }
  }
  // Anchors: a mask right after the start unit frees the word's start; a
  // trailing mask 1 after a plain unit frees its end.
  const int32_t begin = mask[1] != 0 ? 1 : 0;
  int32_t end = n;
  if (begin == 0 && n >= 3 && mask[n - 2] == 1 && mask[n - 3] == 0) end = n - 1;

  std::vector<Item> items;
  int rc = 0;
  try {
    int32_t i = begin;
    int32_t prev_units = 0;
    while (i < end) {
      int32_t c = 0;
      bool only_one = true;
      while (i < end && mask[i] != 0) {
        if (mask[i] == 2) {
          ++c;
        } else {
          only_one = false;
        }
        ++i;
      }
      if (i >= end) break;
      const int32_t g = only_one ? c : kMaskRunMax;
      const int32_t run = i;
      while (i < end && mask[i] == 0) ++i;
      const int32_t run_len = i - run;
      int32_t last_start = -1;
      for (int32_t k = 0; k < run_len; k += kn) {
        int32_t s = run + k;
        int32_t len = kn;
        if (k + kn > run_len) {
          s = run_len >= kn ? run + run_len - kn : run;
          len = std::min(kn, run_len);
        }
        Item it{};
        std::memcpy(it.key, &units[s * xw], static_cast<size_t>(len * xw));
        it.units = len;
        it.begins_with_start = s == 0;
        it.end_marker = s == n - 1 && end == n;
        if (items.empty()) {
          it.lo = c + (it.begins_with_start ? 1 : 2);
          it.hi = g + (it.begins_with_start ? 1 : 2);
        } else if (last_start < 0) {
          it.lo = prev_units + c;
          it.hi = prev_units + g;
        } else {
          it.lo = it.hi = s - last_start;
        }
        last_start = s;
        prev_units = len;
        items.push_back(std::move(it));
      }
    }
  } catch (...) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrMaskedPieces);
    return -1;
  }
  if (items.empty()) return 0;
  for (Item& it : items) {
    const int r = ItemMembers(&it, xpart, xw, st);
    if (r <= 0) {
      CloseItems(items, st);
      return r < 0 ? -1 : 0;
    }
  }
  const int32_t cap = kMaskRunMax / xw + 4;
  int32_t target = 0;
  while (rc == 0) {
    // All item sets on one X-document.
    int32_t doc = target;
    bool done = false;
    for (;;) {
      int32_t lo = INT32_MAX, hi = -1;
      for (Item& it : items) {
        if (it.set.docs_end != 'Y' && it.set.doc < doc &&
            vktCursorSetSkipDoc(&it.set, doc, xpart, st) != 0) {
          rc = -1;
          break;
        }
        if (it.set.docs_end == 'Y') {
          done = true;
          break;
        }
        lo = std::min(lo, it.set.doc);
        hi = std::max(hi, it.set.doc);
      }
      if (rc != 0 || done) break;
      doc = hi;
      if (lo == hi) break;
    }
    if (rc != 0 || done) break;
    target = doc + 1;
    bool present = true;
    for (size_t k = 0; k < items.size() && present; ++k) {
      try {
        if (CollectPositions(&items[k], items[0].lo, cap, xpart, st) != 0) {
          rc = -1;
          break;
        }
      } catch (...) {
        vktSetStatus(st, VKT_RC_MEMORY, kVktErrMaskedWords);
        rc = -1;
        break;
      }
      present = !items[k].positions.empty();
    }
    if (rc != 0) break;
    if (!present || items[0].positions.front() > items[0].hi) continue;
    if (!Chain(items)) continue;
    Occurrence o{};
    o.doc = doc;
    if (vktResultSetAppend(&o, 1, out, st) != 0) rc = -1;
  }
  CloseItems(items, st);
  return rc;
}

int vktExpandCandidates(CursorSet* set, const ResultSet* candidates, IndexPart* part,
                        int fixed_width, const PlanWord* w, const uint8_t* piece,
                        int piece_bytes, ApiStatus* st) {
  const int v = w->unit_width > 0 ? w->unit_width : part->header.unit_width;
  const int fw = fixed_width > 0 ? fixed_width : kVktFixedUnitWidth;
  StemWord* sw = static_cast<StemWord*>(std::calloc(1, sizeof(StemWord)));
  std::vector<KeyEntry> entries;
  try {
    entries.resize(kVktMaxKeyEntries);
  } catch (...) {
    std::free(sw);
    sw = nullptr;
  }
  if (sw == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrStemExpansion);
    return -1;
  }
  sw->units = piece;
  sw->byte_length = piece_bytes;
  int stem_len = 0;
  w->stem_fn(sw, v, &stem_len, nullptr, 0, 0, st);
  const int letter_form = fw != part->header.unit_width ? 1 : 0;
  uint8_t key[kVktMaxPieceBytes + kVktKeyTailBytes];
  int rc = vktStatusFailed(st) ? -1 : 0;
  for (int32_t i = 0; rc == 0 && i < candidates->held; ++i) {
    const int got =
        vktReadKeyEntry(&part->fs, entries.data(), candidates->hits[i].doc + part->header.df_entries, st);
    if (got < 0) {
      rc = -1;
      break;
    }
    const int len = vktKeyBytes(entries.data(), got, fw, key, static_cast<int>(sizeof key));
    if (len < 0 || len > kVktMaxPieceBytes) {
      vktSetStatus(st, VKT_RC_INTEGRITY, kVktErrWordKeyTooLong);
      rc = -1;
      break;
    }
    int ignored = 0;
    const int accept = w->stem_fn(sw, fw, &ignored, key, len, letter_form, st);
    if (vktStatusFailed(st)) {
      rc = -1;
      break;
    }
    if (accept == 1 &&
        vktCursorSetAddMember(set, entries[0], len / fw, 8192, kVktErrStemExpansion, st) != 0) {
      rc = -1;
    }
  }
  std::free(sw);
  if (rc == 0 && vktCursorSetFinish(set, part, kVktErrStemMembers, st) != 0) rc = -1;
  if (rc != 0) vktCloseHitCursorSet(set, st);
  return rc;
}
