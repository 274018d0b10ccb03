// Key information: how many documents hold a word, estimated from the
// dictionary alone (see key_iterator.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/base/status.h"
#include "engine/search/key_iterator.h"
#include "engine/search/match/match_util.h"
#include "engine/storage/core/index_object.h"

namespace {

// The total of one piece over one part: the document counts of the part's
// keys that begin with piece (piece_len bytes), stopping at cap.
int CountNgramPiece(IndexPart* part, const uint8_t key[kVktKeyHeadBytes], int piece_len,
                    int32_t cap, int32_t* total, ApiStatus* st) {
  KeyEntry e{};
  int pos = 0;
  if (vktLookupKey(key, part, &e, &pos, st) != 0) return -1;
  const int32_t last = part->header.df_entries;
  for (int32_t n = pos; n >= 0 && n < last && *total < cap; ++n) {
    if (n != pos && vktReadKeyEntries(&part->fs, &e, n, 1, st) != 0) return -1;
    if (std::memcmp(e.key, key, static_cast<size_t>(piece_len)) != 0) break;
    *total = static_cast<int32_t>(std::min<int64_t>(cap, int64_t{*total} + e.doc_count));
  }
  return 0;
}

// The same for a word piece: the X-index entries that begin with it name
// word keys of the part (posting document + the part's 'D'+'F' entry
// count); each posting position adds that word key's document count.
int CountWordPiece(IndexPart* part, IndexPart* x, const uint8_t key[kVktKeyHeadBytes],
                   int piece_len, int32_t cap, int32_t* total, ApiStatus* st) {
  if (x->fs.streams[0] == nullptr || x->fs.index_object == nullptr) return 0;
  KeyEntry e{};
  int pos = 0;
  if (vktLookupKey(key, x, &e, &pos, st) != 0) return -1;
  const int32_t last = x->header.df_entries;
  std::unique_ptr<KeyEntry[]> word(new (std::nothrow) KeyEntry[kVktMaxKeyEntries]);
  if (word == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrIteratorMemory);
    return -1;
  }
  for (int32_t n = pos; n >= 0 && n < last && *total < cap; ++n) {
    if (n != pos && vktReadKeyEntries(&x->fs, &e, n, 1, st) != 0) return -1;
    if (std::memcmp(e.key, key, static_cast<size_t>(piece_len)) != 0) break;
    PostingCursor c{};
    if (vktPostingCursorOpen(&c, &e, 0, st) != 0) return -1;
    int rc = 0;
    while (rc == 0 && *total < cap) {
      if (vktPostingNextDoc(&x->fs, &c, c.current_doc + 1, st) != 0) rc = -1;
      if (rc != 0 || c.doc_end == 'Y') break;
      if (vktReadKeyEntry(&part->fs, word.get(), c.current_doc + part->header.df_entries, st) < 0) {
        rc = -1;
        break;
      }
      for (int32_t p = 0; *total < cap;) {
        if (vktPostingNextPos(&x->fs, &c, p, st) != 0) {
          rc = -1;
          break;
        }
        if (c.pos_end == 'Y') break;
        *total = static_cast<int32_t>(std::min<int64_t>(cap, int64_t{*total} + word[0].doc_count));
        p = c.current_pos + 1;
      }
    }
    VktScratchStatus scratch;
    vktPostingCursorFreeBuffer(&c);
    vktPostingCursorClose(&c, scratch.get());
    if (rc != 0) return -1;
  }
  return 0;
}

}  // namespace

int vktKeyInfoLookup(SearchHandle* handle, const uint8_t* key, int key_length,
                     VktUnitBreakFn break_fn, int w, int number_of_documents[2], ApiStatus* st) {
  SearchPartArea& area = handle->parts.full;
  IndexPart* parts[2] = {&area.parts[kVktSearchMain],
                         handle->parts.supp_present ? &area.parts[kVktSearchSupp] : nullptr};
  IndexPart* xs[2] = {&area.parts[kVktSearchMainX], &area.parts[kVktSearchSuppX]};
  for (int i = 0; i < 2; ++i) {
    number_of_documents[i] = parts[i] != nullptr ? parts[i]->header.doc_count : 0;
  }
  if (w < 1) return 0;
  int pieces = 0;
  const uint8_t* p = key;
  const uint8_t* end = key + (key_length - key_length % w);
  while (p < end) {
    const uint8_t *ws = p, *we = p, *next = end;
    const int is_word = break_fn(p, end, w, &ws, &we, &next);
    if (next <= p) next = end;
    // The n-gram length of the pieces: the part's, or for words that of its
    // X-index (0 meaning 3).
    const IndexHeader& mh = parts[0]->header;
    const int step_units =
        std::max(1, is_word ? (mh.x_ngram_length == 0 ? 3 : int{mh.x_ngram_length})
                            : int{mh.ngram_length});
    // The token's pieces: a window of up to one n-gram sliding one unit.
    for (const uint8_t* at = ws; at < we; at += w) {
      const int token_units = static_cast<int>(we - at) / w;
      ++pieces;
      for (int i = 0; i < 2; ++i) {
        if (parts[i] == nullptr) continue;
        IndexPart* target = is_word ? xs[i] : parts[i];
        const int units = std::min(token_units, step_units);
        const int width = target->header.unit_width > 0 ? target->header.unit_width : w;
        uint8_t piece[kVktKeyHeadBytes];
        vktBuildKey(at, units, w, width, piece);
        const int piece_len = std::min(units * width, kVktKeyHeadBytes);
        int32_t total = 0;
        const int32_t cap = number_of_documents[i];
        const int rc = is_word ? CountWordPiece(parts[i], target, piece, piece_len, cap, &total, st)
                               : CountNgramPiece(target, piece, piece_len, cap, &total, st);
        if (rc != 0) return -1;
        number_of_documents[i] = std::min(number_of_documents[i], total);
      }
      if (token_units <= step_units) break;
    }
    p = next;
  }
  return pieces;
}
