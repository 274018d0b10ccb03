// The key and position iterators (see key_iterator.h).
#include "engine/search/key_iterator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/base/status.h"
#include "engine/search/word_form.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/text/text_units.h"

namespace {

// Checked by vktKeyIterItem before it tries to decode a number.
constexpr uint8_t kItemNumericClass = 0x1F;  // second byte of a numeric item key

// Bytes one unit of key text can take as code-page text (a 3-byte unit may
// become four bytes with its shift bytes); the room for a whole key.
constexpr int kTextPerUnitByte = 3;
// Four 3-byte units, 12 bytes, get 12 * 3 + 16 = 52 bytes.
int TextRoom(int key_length) { return key_length * kTextPerUnitByte + 16; }

// entry_count is 0 both before the first vktKeyIterNext and after a failed read, so the functions
// that test it treat both as no key.
bool HasCurrentKey(const KeyIterator* it) { return it->entry_count > 0; }

}  // namespace

// ---- Key text ------------------------------------------------------------------

int vktExpandUnits(const uint8_t* key, int length, uint8_t* out, int capacity) {
  int o = 0;
  for (int i = 0; i + 2 <= length; i += 2) {
    const uint8_t x = key[i];
    const uint8_t y = key[i + 1];
    // The capacity test is strict: a unit is written only if at least one byte stays free behind
    // it, so capacity 6 takes one unit, not two.
    if (x == 0 || o + 3 >= capacity) break;
    // The second byte packs two fields, the middle output byte in its low six bits and the class
    // in its top two. 0x41 0x85 splits into 0x05 and 2, and with 0x80 put back it becomes 0x41
    // 0x85 0x02.
    uint8_t b1 = static_cast<uint8_t>(y & 0x3F);
    uint8_t b2 = static_cast<uint8_t>(y >> 6);
    // After lead bytes 0x20 and 0x21 the middle byte stays below 0x80, and blanks and digits get
    // their class from their value. The blank test must come before the 0x40 case, which would
    // turn 0x20 into 0x60.
    if (x != 0x20 && x != 0x21) {
      b1 = static_cast<uint8_t>(b1 | 0x80);
    } else if (b1 == 0x20) {
      b2 = kUnitBlank;
    } else if (b1 >= '0' && b1 <= '9') {
      b2 = kUnitDigit;
    } else if (b2 != 0 && b1 < 0x21) {
      // Six bits cannot hold 0x40, so it is restored here: 0x20 0x41 splits into 0x01 and 1 and
      // comes out as 0x20 0x41 0x01.
      b1 = static_cast<uint8_t>(b1 | 0x40);
    }
    if (b2 == 0 && x != 0xBA && x != 0xBB) b2 = kUnitSymbol;
    out[o] = x;
    out[o + 1] = b1;
    out[o + 2] = b2;
    o += 3;
  }
  return o;
}

int vktKeyToText(const uint8_t* key, int length, CodePageKind kind, int b, uint8_t* out,
                 int capacity, int* out_len, ApiStatus* st) {
  *out_len = 0;
  const CodePageInfo cp = vktMakeCodePageInfo(kind);
  if (vktUnitWidth(cp) == b) {
    return vktUnitsToText(cp, key, length, 0, out, capacity, out_len, kVktErrUnnormalize, st) < 0
               ? -1
               : 0;
  }
  if (kind != kCpUtf8 || b != 2) {
    vktSetStatus(st, VKT_RC_CODEPAGE, kVktErrKeyTextWidth);
    return -1;
  }
  // The extra byte satisfies the strict capacity test of vktExpandUnits: 4 key bytes give 4 * 3 /
  // 2 + 1 = 7, just enough for two units. Without it the last unit would be lost.
  const int room = length * 3 / b + 1;
  uint8_t* wide = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(room)));
  if (wide == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrKeyTextMemory);
    return -1;
  }
  const int n = vktExpandUnits(key, length, wide, room);
  const int rc = vktUnitsToText(cp, wide, n, 0, out, capacity, out_len, kVktErrUnnormalize, st);
  std::free(wide);
  return rc < 0 ? -1 : 0;
}

// ---- Key iterator --------------------------------------------------------------

int vktKeyIterOpen(const char* idxname, const char* idxdir, char which, KeyIterator** out,
                   ApiStatus* st) {
  *out = nullptr;
  // Zeroed memory leaves handle null and entry_count 0, so vktKeyIterClose can also take an
  // iterator whose opening failed halfway.
  KeyIterator* it = static_cast<KeyIterator*>(std::calloc(1, sizeof(KeyIterator)));
  if (it == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrIteratorMemory);
    return -1;
  }
  const bool item = which == 2;
  PartInfo info{};
  int rc = item ? vktOpenSearchHandle(&it->handle, idxname, idxdir, nullptr, kVktItemLetters,
                                      nullptr, kVktItemSubName, nullptr, nullptr, &info,
                                      kVktOpenItem, st)
                : vktOpenSearchHandle(&it->handle, idxname, idxdir, kVktFullLetters, nullptr,
                                      kVktFullSubName, nullptr, nullptr, &info, nullptr,
                                      kVktOpenFull, st);
  // A successful open is not taken as proof that the wanted sub-index is there; the part chosen
  // below is used only after this test.
  if (rc == 0 && !(item ? vktItemOpened(it->handle) : vktFullOpened(it->handle))) {
    vktSetStatus(st, VKT_RC_NO_INDEX, 0);
    rc = -1;
  }
  if (rc != 0) {
    // Passing no status keeps errors of the clean-up away from the one already in st.
    vktKeyIterClose(it, nullptr);
    return -1;
  }
  SearchPartArea* area = item ? &it->handle->parts.item : &it->handle->parts.full;
  it->part = &area->parts[kVktSearchMain];
  it->kind = it->part->header.codepage;
  it->cp = vktMakeCodePageInfo(it->kind);
  it->index_kind = item ? 2 : 1;
  it->break_fn = vktUnitBreakerFor(it->part->header.word_rule);
  it->unit_width = vktUnitWidth(it->cp);
  it->current_key = -1;
  // With d_keys 5 the first key read is entry 5.
  it->next_key = it->part->header.d_keys;
  *out = it;
  return 0;
}

void vktKeyIterClose(KeyIterator* it, ApiStatus* st) {
  if (it == nullptr) return;
  // Stands in when the caller passes no status, so that target can be used below without a null
  // test.
  VktScratchStatus scratch;
  ApiStatus* target = st != nullptr ? st : scratch.get();
  if (it->handle != nullptr) {
    // Closing and freeing each report into their own status, so the handle is freed even after a
    // failed close. target keeps the first failure, including one it held on entry.
    VktScratchStatus close_status;
    vktCloseSearchHandle(&it->handle, close_status.get());
    if (!vktStatusFailed(target) && vktStatusFailed(close_status.get())) *target = close_status.st;
    VktScratchStatus free_status;
    vktFreeSearchHandle(&it->handle, free_status.get());
    if (!vktStatusFailed(target) && vktStatusFailed(free_status.get())) *target = free_status.st;
  }
  std::free(it);
}

bool vktKeyIterHasMore(const KeyIterator* it) {
  const IndexHeader& h = it->part->header;
  // The end is exclusive: with 100 and 50 entries the last one read is 149.
  return it->next_key < h.df_entries + h.v_entries;
}

int vktKeyIterNext(KeyIterator* it, ApiStatus* st) {
  // At the end the call succeeds and the last key stays current, so a caller needs
  // vktKeyIterHasMore to tell the end from a step.
  if (!vktKeyIterHasMore(it)) return 0;
  const int n = vktReadKeyEntry(&it->part->fs, it->entries, it->next_key, st);
  if (n < 0) {
    // next_key is left alone, so another call tries the same entry again.
    it->entry_count = 0;
    return -1;
  }
  it->current_key = it->next_key;
  it->entry_count = n;
  const KeyEntry& head = it->entries[0];
  // Jumps over the continuation entries of a variable key: a head at 40 with entry_count 3 leads
  // to 43. The fallback of 1 keeps the walk moving when the head gives no positive count.
  it->next_key += head.kind == kVktKeyVariable && head.entry_count > 0 ? head.entry_count : 1;
  return 0;
}

int vktKeyIterSeek(KeyIterator* it, const char* word, int length, ApiStatus* st) {
  if (length < 0) length = 0;
  // The extra byte keeps the size above zero for an empty word; malloc may answer a zero size with
  // null, which would look like a lack of memory.
  const int room = it->unit_width * length + 1;
  uint8_t* key = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(room)));
  if (key == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrIteratorMemory);
    return -1;
  }
  int key_len = 0;
  int rc = vktWordToKey(it->cp, reinterpret_cast<const uint8_t*>(word), length, key, room,
                        &key_len, kNormFullKey, st);
  if (rc == 0) {
    const uint8_t* p = key;
    const uint8_t* end = key + key_len;
    while (p < end) {
      const uint8_t *ws, *we, *next = end;
      it->break_fn(p, end, it->unit_width, &ws, &we, &next);
      // A break function that makes no progress ends the loop instead of repeating it forever.
      if (next <= p) break;
      p = next;
    }
  }
  std::free(key);
  return rc;
}

int vktKeyIterKeyWidth(const KeyIterator* it) {
  const IndexHeader& h = it->part->header;
  // The entry number alone decides. Before the first key current_key is -1, which gives the n-gram
  // width.
  return it->current_key < h.df_entries ? h.unit_width : h.fixed_unit_width;
}

int vktKeyIterKeyBytes(const KeyIterator* it, uint8_t* out, int capacity) {
  if (!HasCurrentKey(it)) return 0;
  const KeyEntry* e = it->entries;
  uint8_t raw[kVktIterKeyMax];
  int len;
  if (it->entry_count >= 2) {
    // The length comes from the first continuation entry and is capped at what the entries read
    // can hold, so the loop below never copies past them.
    len = std::min<int>(e[1].key_length, kVktKeyHeadBytes + (it->entry_count - 1) * kVktKeyTailBytes);
    std::memcpy(raw, e[0].key, kVktKeyHeadBytes);
    int at = kVktKeyHeadBytes;
    for (int i = 1; i < it->entry_count && at < len; ++i) {
      const int chunk = std::min(kVktKeyTailBytes, len - at);
      std::memcpy(raw + at, e[i].tail, static_cast<size_t>(chunk));
      at += chunk;
    }
  } else {
    // A one-entry key ends with its last unit that is not all zero.
    const int w = std::max(1, vktKeyIterKeyWidth(it));
    std::memcpy(raw, e[0].key, kVktKeyHeadBytes);
    len = 0;
    // A non-zero byte moves the end to the close of its unit, so zero units in the middle stay and
    // trailing ones go. With w 2, the bytes 20 41 00 00 20 42 followed by zeros give length 6.
    for (int at = 0; at + w <= kVktKeyHeadBytes; at += w) {
      for (int b = 0; b < w; ++b) {
        if (raw[at + b] != 0) len = at + w;
      }
    }
  }
  if (out != nullptr && capacity > 0) {
    std::memcpy(out, raw, static_cast<size_t>(std::min(len, capacity)));
  }
  return len;
}

int vktKeyIterKeyText(const KeyIterator* it, uint8_t* out, int capacity, int* length, int errcode,
                      ApiStatus* st) {
  *length = 0;
  uint8_t raw[kVktIterKeyMax];
  const int raw_len = vktKeyIterKeyBytes(it, raw, kVktIterKeyMax);
  if (raw_len == 0) return 0;
  const int room = TextRoom(raw_len);
  // The text is built in its own buffer so that its full length is known before out is touched.
  std::unique_ptr<uint8_t[]> text(new (std::nothrow) uint8_t[static_cast<size_t>(room)]);
  if (text == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrKeyTextMemory);
    return -1;
  }
  int text_len = 0;
  if (vktKeyToText(raw, raw_len, it->kind, vktKeyIterKeyWidth(it), text.get(), room, &text_len,
                   st) != 0) {
    return -1;
  }
  *length = text_len;
  if (text_len > capacity) {
    vktSetStatus(st, VKT_RC_PARAM, errcode);
    return -1;
  }
  std::memcpy(out, text.get(), static_cast<size_t>(text_len));
  // A text of exactly capacity bytes succeeds without a closing zero, so callers must go by
  // *length.
  if (text_len < capacity) out[text_len] = 0;
  return 0;
}

int32_t vktKeyIterDocCount(const KeyIterator* it) {
  // Taken from the key entry as stored, without a look at the deleted windows that
  // vktKeyIterHitCount leaves out.
  return HasCurrentKey(it) ? it->entries[0].doc_count : 0;
}

int32_t vktKeyIterHitCount(KeyIterator* it, ApiStatus* st) {
  if (!HasCurrentKey(it)) return 0;
  PosIterator* pos = nullptr;
  if (vktPosIterOpen(it, &pos, st) != 0) return -1;
  int32_t hits = 0;
  // vktPosIterHasMore also returns 1 on the call that meets an error, so the status is tested too;
  // otherwise the failed step would count as a hit.
  while (vktPosIterHasMore(pos, st) == 1 && !vktStatusFailed(st)) {
    vktPosIterNext(pos, st);
    ++hits;
  }
  const bool failed = vktStatusFailed(st);
  vktPosIterClose(pos, st);
  return failed || vktStatusFailed(st) ? -1 : hits;
}

int vktKeyIterItem(const KeyIterator* it, char* item_type, int16_t* item_number, uint8_t* out,
                   unsigned capacity, unsigned* length, uint8_t num_value[8], int errcode,
                   ApiStatus* st) {
  std::memset(out, 0, capacity);
  *length = 0;
  *item_type = 'C';
  *item_number = 0;
  std::memset(num_value, 0, 8);
  std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[kVktIterKeyMax]);
  if (raw == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrItemCopyMemory);
    return -1;
  }
  const int raw_len = vktKeyIterKeyBytes(it, raw.get(), kVktIterKeyMax);
  if (raw_len >= 2 && raw[1] == kItemNumericClass) {
    double value = 0;
    int16_t number = 0;
    // A key with the numeric class byte that does not decode falls through and is read as text.
    if (vktDecodeItemKey(raw.get(), raw_len, &number, &value) == 0) {
      *item_type = 'N';
      *item_number = number;
      std::memcpy(num_value, &value, 8);
      return 0;
    }
  }
  // A text item: the units between its start marker (or the key's start)
  // and its end marker (or the key's end).
  const int w = std::max(1, vktKeyIterKeyWidth(it));
  // An incomplete unit at the end is cut off. For 12 bytes with w 2, a start marker at 0 and an
  // end marker at 10 give first 2 and last 10, so 8 bytes are converted.
  int first = 0, last = raw_len - raw_len % w;
  for (int at = 0; at + w <= raw_len; at += w) {
    // The last byte of a unit is its class; in a marker unit the first byte is the item number. If
    // both markers are present, the number of the end marker stands.
    const uint8_t cls = raw[at + w - 1];
    if (cls == kUnitMark10) {
      *item_number = raw[at];
      first = at + w;
    } else if (cls == kUnitMark11) {
      *item_number = raw[at];
      last = at;
      break;
    }
  }
  // An empty text is a success with length 0, and the item number found in the markers is kept.
  if (last <= first) return 0;
  const int room = TextRoom(last - first);
  std::unique_ptr<uint8_t[]> text(new (std::nothrow) uint8_t[static_cast<size_t>(room)]);
  if (text == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrItemCopyMemory);
    return -1;
  }
  int text_len = 0;
  if (vktKeyToText(raw.get() + first, last - first, it->kind, w, text.get(), room, &text_len, st) !=
      0) {
    return -1;
  }
  *length = static_cast<unsigned>(text_len);
  // out still holds only the zeros set at the start, never a cut text.
  if (static_cast<unsigned>(text_len) > capacity) {
    vktSetStatus(st, VKT_RC_PARAM, errcode);
    return -1;
  }
  std::memcpy(out, text.get(), static_cast<size_t>(text_len));
  return 0;
}

// ---- Position iterator ---------------------------------------------------------

namespace {

bool WindowDeleted(const PosIterator* it, int32_t window) {
  // A negative number means no window and is never deleted. The search needs the list in ascending
  // order.
  if (window < 0 || it->deleted_count == 0) return false;
  return std::binary_search(it->deleted, it->deleted + it->deleted_count,
                            static_cast<uint32_t>(window));
}

// Moves to the next position outside deleted windows (pending set), or to
// the end of the documents. 0 or -1.
int PosStep(PosIterator* it, ApiStatus* st) {
  it->pending = false;
  IndexPart* part = it->keys->part;
  FileSet* fs = &part->fs;
  PostingCursor* c = &it->cursor;
  for (;;) {
    if (c->doc_end == 'Y') return 0;
    if (c->current_doc >= 0 && c->pos_end != 'Y') {
      // A new document is entered at its position base; after that the search starts one past the
      // current position, so no hit comes twice.
      const int32_t target = it->fresh_doc ? c->position_base : c->current_pos + 1;
      if (vktPostingNextPos(fs, c, target, st) != 0) return -1;
      it->fresh_doc = false;
      if (c->pos_end != 'Y') {
        // The window lookup takes positions counted from the document's base: base 100 and
        // position 107 give 7.
        const int32_t hit[2] = {c->current_doc, c->current_pos - c->position_base};
        if (vktLocateItemWindow(part, &it->boundary, &it->boundary_set, hit, &it->window, st) != 0) {
          return -1;
        }
        if (WindowDeleted(it, it->window.item)) continue;
        it->pending = true;
        return 0;
      }
    }
    // Reached before any document is current or when its positions have run out; the top of the
    // loop then tests for the end.
    if (vktPostingNextDoc(fs, c, c->current_doc + 1, st) != 0) return -1;
    it->fresh_doc = true;
  }
}

// A failed step leaves the iterator exhausted.
int PosStepOrFail(PosIterator* it, ApiStatus* st) {
  if (PosStep(it, st) == 0) return 0;
  it->failed = true;
  it->pending = false;
  return -1;
}

}  // namespace

int vktPosIterOpen(KeyIterator* keys, PosIterator** out, ApiStatus* st) {
  *out = nullptr;
  PosIterator* it = static_cast<PosIterator*>(std::calloc(1, sizeof(PosIterator)));
  if (it == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrIteratorMemory);
    return -1;
  }
  it->keys = keys;
  IndexPart* part = keys->part;
  // Zero from calloc would read as window 0, so -1 marks that none is located yet.
  it->window.item = -1;
  if (vktOpenItemBoundary(part, &it->boundary, &it->boundary_set, &it->window, st) != 0) {
    std::free(it);
    return -1;
  }
  it->deleted = vktDelListData(part->fs.del_list, st);
  it->deleted_count = vktDelListCount(part->fs.del_list, st);
  if (!HasCurrentKey(keys)) {
    // No current key: an iterator with nothing to walk.
    it->cursor.doc_end = 'Y';
    *out = it;
    return 0;
  }
  if (vktPostingCursorOpen(&it->cursor, &keys->entries[0], -1, st) != 0 ||
      vktPostingNextDoc(&part->fs, &it->cursor, 0, st) != 0) {
    // The boundary is open by now, so a plain free would leak it.
    vktPosIterClose(it, nullptr);
    return -1;
  }
  // Makes the first step start at the position base instead of after current_pos.
  it->fresh_doc = true;
  *out = it;
  return 0;
}

void vktPosIterClose(PosIterator* it, ApiStatus* st) {
  if (it == nullptr) return;
  VktScratchStatus scratch;
  vktPostingCursorFreeBuffer(&it->cursor);
  vktPostingCursorClose(&it->cursor, scratch.get());
  vktCloseItemBoundary(&it->boundary, &it->boundary_set);
  // A failure while closing is reported only if st does not already hold an earlier one.
  if (st != nullptr && !vktStatusFailed(st) && vktStatusFailed(scratch.get())) *st = scratch.st;
  std::free(it);
}

int vktPosIterHasMore(PosIterator* it, ApiStatus* st) {
  if (it->failed) return 0;
  // Fetching ahead already moves window, so the number and position of a hit must be read after
  // vktPosIterNext and before the next call of this function.
  if (!it->pending && PosStepOrFail(it, st) != 0) return 1;
  return it->cursor.doc_end != 'Y' ? 1 : 0;
}

void vktPosIterNext(PosIterator* it, ApiStatus* st) {
  if (it->failed) return;
  // Without a preceding vktPosIterHasMore the position is fetched here, so both ways of calling
  // walk the same hits.
  if (!it->pending && PosStepOrFail(it, st) != 0) return;
  it->pending = false;
}

int32_t vktPosIterDocNumber(const PosIterator* it) { return it->window.item; }
int32_t vktPosIterDocPosition(const PosIterator* it) { return it->window.offset; }
