/*
 * Turns the records of an index part into their on-disk bytes and back, and walks posting lists
 * held in memory. Each record has a field-by-field encoder and decoder with matching offsets, so a
 * change to one side must be made on the other. The header functions use the key entry functions
 * for the marker table, and the offset functions build on one another from the header size up to
 * the end of the directory. The checking decoders report damage through ApiStatus and a return
 * value. A PostingListReader carries all the state of a walk: begin it, step to a document, then
 * read that document's positions.
 */
#include "engine/storage/part_format.h"

#include <cstring>

#include "engine/base/status.h"
#include "engine/base/version.h"

using vkt::LoadBE16;
using vkt::LoadBE32;
using vkt::LoadHost32;
using vkt::StoreBE16;
using vkt::StoreBE32;
using vkt::StoreHost32;

// ---- KeyEntry --------------------------------------------------------------

void vktEncodeKeyEntry(const KeyEntry& e, unsigned char out[kVktKeyEntrySize]) {
  // The buffer is not cleared first, so both branches must fill all 28 bytes: a continuation as 6
  // + 22, a head as 24 + 4.
  out[0] = e.kind;
  out[1] = e.entry_count;
  if (e.kind == kVktKeyContinuation) {
    out[2] = e.sequence;
    // Written explicitly so that no stale byte of the caller's buffer reaches the image; the
    // decoder skips this byte.
    out[3] = 0;
    StoreBE16(out + 4, e.key_length);
    std::memcpy(out + 6, e.tail, kVktKeyTailBytes);
    return;
  }
  std::memcpy(out + 2, e.key, kVktKeyHeadBytes);
  out[8] = e.storage_kind;
  out[9] = e.length_high;
  StoreBE16(out + 10, e.offset_high);
  StoreBE32(out + 12, e.offset_low);
  StoreBE32(out + 16, e.posting_length);
  StoreBE32(out + 20, static_cast<uint32_t>(e.last_doc));
  StoreBE32(out + 24, static_cast<uint32_t>(e.doc_count));
}

// The entry is reset first, so the fields that its kind does not use come out as zero whatever the
// caller's record held before.
void vktDecodeKeyEntry(const unsigned char in[kVktKeyEntrySize], KeyEntry* e) {
  *e = KeyEntry{};
  e->kind = in[0];
  e->entry_count = in[1];
  if (e->kind == kVktKeyContinuation) {
    e->sequence = in[2];
    e->key_length = LoadBE16(in + 4);
    std::memcpy(e->tail, in + 6, kVktKeyTailBytes);
    return;
  }
  std::memcpy(e->key, in + 2, kVktKeyHeadBytes);
  e->storage_kind = in[8];
  e->length_high = in[9];
  e->offset_high = LoadBE16(in + 10);
  e->offset_low = LoadBE32(in + 12);
  e->posting_length = LoadBE32(in + 16);
  e->last_doc = static_cast<int32_t>(LoadBE32(in + 20));
  e->doc_count = static_cast<int32_t>(LoadBE32(in + 24));
}

int vktKeyEntryCount(const KeyEntry& head) {
  // A 'V' head whose count is 0 or 1 still occupies its own entry, so the result is never below 1
  // and callers can step by it.
  if (head.kind == kVktKeyVariable && head.entry_count > 1) return head.entry_count;
  return 1;
}

namespace {

// Key bytes that entries 0..n-1 of a key can hold.
int KeyCapacityOf(int n) { return kVktKeyHeadBytes + (n - 1) * kVktKeyTailBytes; }

// True when the continuations out[1..c-1] belong to a head of count c.
bool ContinuationsMatch(const KeyEntry* out, int c) {
  for (int i = 1; i < c; ++i) {
    const KeyEntry& e = out[i];
    // The count is repeated in every continuation and the sequence must equal the index: for c =
    // 3, entries 1 and 2 carry count 3 and sequences 1 and 2. An entry of a neighbouring key or
    // one out of order fails here.
    if (e.kind != kVktKeyContinuation || e.entry_count != c || e.sequence != i) return false;
  }
  // Reads out[1], so c must be at least 2. The bound for c = 3 is 6 + 2 * 22 = 50 key bytes;
  // vktKeyBytes applies the same one before it copies.
  return out[1].key_length <= KeyCapacityOf(c);
}

}  // namespace

int vktDecodeKey(const unsigned char* p, size_t avail, KeyEntry* out, int capacity,
                 const char* name, ApiStatus* st) {
  // A whole entry must be present before byte 0 can be looked at, since the kind and the count
  // come from the decoded head.
  if (avail < kVktKeyEntrySize) {
    vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrKeyTruncated, name, nullptr, 0);
    return 0;
  }
  if (capacity < 1) {
    vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrKeyCapacity, name, nullptr, 0);
    return 0;
  }
  vktDecodeKeyEntry(p, &out[0]);
  // A 'C' here means that p points into the middle of a key rather than at its head.
  if (out[0].kind == kVktKeyContinuation) {
    vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrKeyContinuation, name, nullptr, 0);
    return 0;
  }
  int c = vktKeyEntryCount(out[0]);
  if (c == 1) return 1;
  // Tested before the data length, so a key that breaks both limits is reported as a capacity
  // error. It also bounds the writes of the loop below.
  if (c > capacity) {
    vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrKeyCapacity, name, nullptr, 0);
    return 0;
  }
  // Counts whole entries by division: 83 bytes hold 2 entries, so a key with c = 3 is reported as
  // truncated.
  if (avail / kVktKeyEntrySize < static_cast<size_t>(c)) {
    vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrKeyTruncated, name, nullptr, 0);
    return 0;
  }
  for (int i = 1; i < c; ++i) vktDecodeKeyEntry(p + i * kVktKeyEntrySize, &out[i]);
  // The check runs on the decoded entries, so when it fails out has already been overwritten; only
  // the return value tells whether its contents count.
  if (!ContinuationsMatch(out, c)) {
    vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrKeyContinuation, name, nullptr, 0);
    return 0;
  }
  return c;
}

int vktBuildKeyEntries(uint8_t kind, const uint8_t* key, int key_length, KeyEntry* out,
                       int capacity) {
  // The upper limit is 6 + 254 * 22 = 5594 bytes, which needs exactly 255 entries. This keeps the
  // one-byte casts of the count and the sequence below from losing bits.
  if (key_length < 0 || key_length > kVktMaxKeyLength || capacity < 1) return 0;
  if (kind != kVktKeyVariable && key_length > kVktKeyHeadBytes) return 0;
  // Rounds up to whole continuations: 6 bytes need none, 7 to 28 bytes need one, and 29 bytes need
  // (23 + 21) / 22 = 2.
  int extra = key_length > kVktKeyHeadBytes
                  ? (key_length - kVktKeyHeadBytes + kVktKeyTailBytes - 1) / kVktKeyTailBytes
                  : 0;
  int count = 1 + extra;
  // Decided before the first write, so a key that does not fit leaves out untouched.
  if (count > capacity) return 0;
  KeyEntry& head = out[0];
  head = KeyEntry{};
  head.kind = kind;
  head.entry_count = kind == kVktKeyVariable ? static_cast<uint8_t>(count) : 0;
  head.last_doc = -1;
  // The padding comes from resetting the head above; only the real key bytes are copied over the
  // zeros.
  std::memcpy(head.key, key, key_length < kVktKeyHeadBytes ? key_length : kVktKeyHeadBytes);
  for (int i = 1; i < count; ++i) {
    KeyEntry& c = out[i];
    c = KeyEntry{};
    c.kind = kVktKeyContinuation;
    c.entry_count = static_cast<uint8_t>(count);
    c.sequence = static_cast<uint8_t>(i);
    // The total length stands once per key, in the first continuation, where ContinuationsMatch
    // and vktKeyBytes look for it.
    c.key_length = i == 1 ? static_cast<uint16_t>(key_length) : 0;
    // The capacity of the entries before i is also the offset of the first key byte that belongs
    // in entry i: 6 for entry 1, 28 for entry 2.
    int from = KeyCapacityOf(i);
    // The last continuation may be partly filled: of a 30-byte key, entry 2 takes 2 bytes and the
    // rest of its tail stays zero.
    int n = key_length - from < kVktKeyTailBytes ? key_length - from : kVktKeyTailBytes;
    std::memcpy(c.tail, key + from, n);
  }
  return count;
}

int vktKeyBytes(const KeyEntry* entries, int n, int unit_width, uint8_t* out, int cap) {
  if (n < 1) return -1;
  int c = vktKeyEntryCount(entries[0]);
  int length;
  // A one-entry key stores no length, so it is inferred from the zero padding. Trailing zero units
  // of the key itself look the same as padding and are dropped; an all-zero key has length 0.
  if (c == 1) {
    int w = unit_width < 1 ? 1 : unit_width;
    length = 0;
    // Steps back in whole units, so a zero byte inside the last used unit is kept. With width 2,
    // the bytes 03 1f bf 00 00 00 give length 4: the unit at 4 is zero, the one at 2 is not.
    for (int end = (kVktKeyHeadBytes / w) * w; end > 0; end -= w) {
      bool zero = true;
      for (int i = end - w; i < end; ++i) zero = zero && entries[0].key[i] == 0;
      if (!zero) {
        length = end;
        break;
      }
    }
  } else {
    // The caller must pass all entries of the key; with fewer, the copy loop would read past the
    // array.
    if (n < c || c < 2) return -1;
    length = entries[1].key_length;
    if (length > KeyCapacityOf(c)) return -1;
  }
  // Nothing has been written to out up to here, so a buffer that is too small stays unchanged.
  if (length > cap) return -1;
  int head = length < kVktKeyHeadBytes ? length : kVktKeyHeadBytes;
  std::memcpy(out, entries[0].key, head);
  // Every entry but the last gives all its bytes. A length of 30 copies 6 from the head, 22 from
  // entry 1 and 2 from entry 2.
  for (int i = 1, done = head; done < length; ++i) {
    int take = length - done < kVktKeyTailBytes ? length - done : kVktKeyTailBytes;
    std::memcpy(out + done, entries[i].tail, take);
    done += take;
  }
  return length;
}

void vktMakeNumberKey(int n, uint8_t key[kVktKeyHeadBytes]) {
  std::memset(key, 0, kVktKeyHeadBytes);
  // The high byte goes first and the 0x0E bytes are constant, so unsigned byte order equals
  // numeric order. Number 300 becomes 01 0e 2c 0e 00 00.
  key[0] = static_cast<uint8_t>(n >> 8);
  key[1] = 0x0E;
  key[2] = static_cast<uint8_t>(n);
  key[3] = 0x0E;
}

// Takes the two number bytes and skips the 0x0E between them without testing it: 01 0e 2c gives 1
// * 256 + 44 = 300.
int vktNumberKeyValue(const uint8_t* key) { return key[0] * 256 + key[2]; }

void vktMakeMarkerKey(int k, uint8_t key[kVktKeyHeadBytes]) {
  std::memset(key, 0, kVktKeyHeadBytes);
  key[0] = static_cast<uint8_t>(k);
}

int vktEncodeItemKey(const double* value, int item_number, int unit_width, unsigned char* out) {
  int n = vktPutLengthPrefix(out, item_number, unit_width);
  if (n < 0) return -1;
  uint64_t bits;
  // Copies the bit pattern instead of reading it through a cast pointer, which the aliasing rules
  // of C++ forbid. Zero keeps its sign: -0.0 is encoded as 7f ff ... ff, directly below 0.0 with
  // 80 00 ... 00.
  std::memcpy(&bits, value, sizeof bits);
  // Order-preserving: positive values above negative ones, and unsigned
  // byte order equal to numeric order.
  bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  unsigned char v[8];
  vkt::StoreBE64(v, bits);
  int len = 8;
  while (len > 0 && v[len - 1] == 0) --len;
  std::memcpy(out + n, v, len);
  n += len;
  // Needed when prefix and trimmed value add up to an odd length. Item 200 with value 1.0 is 80 1f
  // c8 bf f0, five bytes, and gets one zero byte. The longest case, 3 + 8 + 1, is kVktItemKeyMax.
  if (n % unit_width != 0) out[n++] = 0;
  return n;
}

int vktDecodeItemKey(const uint8_t* key, int key_length, int16_t* item_number, double* value) {
  int at;
  // The top bit of the first byte selects the prefix form: set for the three-byte one, clear for
  // item numbers below 128. A key too short for its form is refused before either output is
  // written.
  if (key_length >= 1 && (key[0] & 0x80) != 0) {
    if (key_length < 3) return -1;
    *item_number = static_cast<int16_t>(((key[0] & 0x7F) << 8) + key[2]);
    at = 3;
  } else {
    if (key_length < 2) return -1;
    *item_number = key[0];
    at = 2;
  }
  // The zeros put back the trailing bytes that the encoder dropped.
  unsigned char v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // The limit of 8 also leaves out a padding byte that follows a full-length value.
  int len = key_length - at < 8 ? key_length - at : 8;
  std::memcpy(v, key + at, len);
  uint64_t bits = vkt::LoadBE64(v);
  // Reverses the encoder's mapping, where a set top bit now marks a positive value: bf f0 becomes
  // 3f f0, which is 1.0, and 40 0f ff ... ff is inverted to bf f0 00 ... 00, which is -1.0.
  bits = (bits >> 63) != 0 ? bits & ~(uint64_t{1} << 63) : ~bits;
  std::memcpy(value, &bits, sizeof bits);
  return 0;
}

// ---- IndexHeader -----------------------------------------------------------

void vktEncodeIndexHeader(const IndexHeader& h, unsigned char out[kVktIndexHeaderSize]) {
  // Fills all 1296 bytes and changes no value. Signed fields go through unsigned casts that keep
  // their two's complement bits, so -1 is stored as ff ff ff ff and the decoder gets -1 back.
  std::memcpy(out + 0, h.tag, 4);
  StoreBE16(out + 4, static_cast<uint16_t>(h.ngram_length));
  StoreBE16(out + 6, static_cast<uint16_t>(h.unit_width));
  out[8] = h.codepage;
  out[9] = h.index_purpose;
  out[10] = h.disable;
  out[11] = h.word_rule;
  // header_word is the one host-order field: it is copied unchanged from the
  // creation parameters and read back the same way.
  StoreHost32(out + 12, h.header_word);
  out[16] = h.mark_class1;
  out[17] = h.mark_class2;
  out[18] = h.hangul_class;
  out[19] = h.x_class;
  std::memcpy(out + 20, h.reserved20, sizeof h.reserved20);
  StoreBE16(out + 30, static_cast<uint16_t>(h.x_ngram_length));
  StoreBE32(out + 32, static_cast<uint32_t>(h.highest_key_doc));
  StoreBE32(out + 36, static_cast<uint32_t>(h.highest_doc));
  StoreBE32(out + 40, static_cast<uint32_t>(h.partition_counter));
  StoreBE32(out + 44, static_cast<uint32_t>(h.partition_length));
  StoreBE32(out + 48, static_cast<uint32_t>(h.df_keys));
  StoreBE32(out + 52, static_cast<uint32_t>(h.df_entries));
  StoreBE32(out + 56, static_cast<uint32_t>(h.v_keys));
  StoreBE32(out + 60, static_cast<uint32_t>(h.v_entries));
  StoreBE32(out + 64, static_cast<uint32_t>(h.dir_rows));
  StoreBE32(out + 68, static_cast<uint32_t>(h.size_mb));
  StoreBE32(out + 72, static_cast<uint32_t>(h.doc_count));
  StoreBE32(out + 76, static_cast<uint32_t>(h.v_keys_outside_x));
  StoreBE32(out + 80, static_cast<uint32_t>(h.d_keys));
  StoreBE32(out + 84, static_cast<uint32_t>(h.reserved84));
  StoreBE32(out + 88, h.time);
  StoreBE16(out + 92, static_cast<uint16_t>(h.fixed_unit_width));
  StoreBE16(out + 94, static_cast<uint16_t>(h.record_block_size));
  StoreBE16(out + 96, static_cast<uint16_t>(h.first_block_size));
  StoreBE16(out + 98, static_cast<uint16_t>(h.block_size));
  StoreBE16(out + 100, static_cast<uint16_t>(h.block_threshold));
  out[102] = h.block_flags;
  out[103] = h.stop_word_flag;
  std::memcpy(out + 104, h.reserved104, sizeof h.reserved104);
  // The table ends exactly at the end of the header: entry 40 starts at 148 + 40 * 28 = 1268 and
  // takes the last 28 bytes.
  for (int k = 0; k < kVktMarkerCount; ++k) {
    vktEncodeKeyEntry(h.markers[k], out + kVktMarkerTableOffset + k * kVktKeyEntrySize);
  }
}

namespace {

// The fields of a key entry's image: those of a continuation or of a head.
bool SameKeyEntryImage(const KeyEntry& a, const KeyEntry& b) {
  // The kind decides which fields count, so differences in fields that the image does not hold are
  // ignored. Comparing the structs as raw memory would see those and the padding bytes too.
  if (a.kind != b.kind || a.entry_count != b.entry_count) return false;
  if (a.kind == kVktKeyContinuation) {
    return a.sequence == b.sequence && a.key_length == b.key_length &&
           std::memcmp(a.tail, b.tail, kVktKeyTailBytes) == 0;
  }
  return std::memcmp(a.key, b.key, kVktKeyHeadBytes) == 0 && a.storage_kind == b.storage_kind &&
         a.length_high == b.length_high && a.offset_high == b.offset_high &&
         a.offset_low == b.offset_low && a.posting_length == b.posting_length &&
         a.last_doc == b.last_doc && a.doc_count == b.doc_count;
}

}  // namespace

bool vktSameIndexHeader(const IndexHeader& a, const IndexHeader& b) {
  // A field added to the header must be added here as well. The time and fixed_unit_width count
  // like the rest, so a header that a reader has set to width 2 differs from the same header as
  // stored with 0.
  if (std::memcmp(a.tag, b.tag, 4) != 0 || a.ngram_length != b.ngram_length ||
      a.unit_width != b.unit_width || a.codepage != b.codepage ||
      a.index_purpose != b.index_purpose || a.disable != b.disable || a.word_rule != b.word_rule ||
      a.header_word != b.header_word || a.mark_class1 != b.mark_class1 ||
      a.mark_class2 != b.mark_class2 || a.hangul_class != b.hangul_class ||
      a.x_class != b.x_class || std::memcmp(a.reserved20, b.reserved20, sizeof a.reserved20) != 0 ||
      a.x_ngram_length != b.x_ngram_length || a.highest_key_doc != b.highest_key_doc ||
      a.highest_doc != b.highest_doc || a.partition_counter != b.partition_counter ||
      a.partition_length != b.partition_length || a.df_keys != b.df_keys ||
      a.df_entries != b.df_entries || a.v_keys != b.v_keys || a.v_entries != b.v_entries ||
      a.dir_rows != b.dir_rows || a.size_mb != b.size_mb || a.doc_count != b.doc_count ||
      a.v_keys_outside_x != b.v_keys_outside_x || a.d_keys != b.d_keys ||
      a.reserved84 != b.reserved84 || a.time != b.time ||
      a.fixed_unit_width != b.fixed_unit_width || a.record_block_size != b.record_block_size ||
      a.first_block_size != b.first_block_size || a.block_size != b.block_size ||
      a.block_threshold != b.block_threshold || a.block_flags != b.block_flags ||
      a.stop_word_flag != b.stop_word_flag ||
      std::memcmp(a.reserved104, b.reserved104, sizeof a.reserved104) != 0) {
    return false;
  }
  for (int k = 0; k < kVktMarkerCount; ++k) {
    if (!SameKeyEntryImage(a.markers[k], b.markers[k])) return false;
  }
  return true;
}

void vktEncodeIndexHeaderForWrite(const IndexHeader& h, bool x_index, uint32_t now,
                                  unsigned char out[kVktIndexHeaderSize]) {
  // All adjustments are made on a copy, so the caller's header keeps its in-memory values, such as
  // its fixed_unit_width and time.
  IndexHeader w = h;
  std::memcpy(w.tag, kVktVersionTag, 4);
  if (w.partition_length <= 0) {
    w.partition_counter = 0;
    w.highest_doc = w.highest_key_doc;
  }
  w.time = now;
  w.fixed_unit_width = 0;
  if (x_index) w.doc_count = 0;
  for (int k = 0; k < kVktMarkerCount; ++k) {
    KeyEntry& m = w.markers[k];
    vktMakeMarkerKey(k, m.key);
    // Both conditions are needed: a marker with another storage kind, such as 16 for left out,
    // keeps its last_doc and offset even when its length is 0.
    if (m.posting_length == 0 && m.storage_kind == 0) {
      m.last_doc = -1;
      m.offset_low = 0;
    }
  }
  vktEncodeIndexHeader(w, out);
}

bool vktDecodeIndexHeader(const unsigned char* p, size_t avail, IndexHeader* h) {
  // Refused before the first store, so *h is unchanged when the result is false.
  if (avail < kVktIndexHeaderSize) return false;
  std::memcpy(h->tag, p + 0, 4);
  h->ngram_length = static_cast<int16_t>(LoadBE16(p + 4));
  h->unit_width = static_cast<int16_t>(LoadBE16(p + 6));
  h->codepage = p[8];
  h->index_purpose = p[9];
  h->disable = p[10];
  h->word_rule = p[11];
  h->header_word = LoadHost32(p + 12);  // host order: see the encoder
  h->mark_class1 = p[16];
  h->mark_class2 = p[17];
  h->hangul_class = p[18];
  h->x_class = p[19];
  std::memcpy(h->reserved20, p + 20, sizeof h->reserved20);
  h->x_ngram_length = static_cast<int16_t>(LoadBE16(p + 30));
  h->highest_key_doc = static_cast<int32_t>(LoadBE32(p + 32));
  h->highest_doc = static_cast<int32_t>(LoadBE32(p + 36));
  h->partition_counter = static_cast<int32_t>(LoadBE32(p + 40));
  h->partition_length = static_cast<int32_t>(LoadBE32(p + 44));
  h->df_keys = static_cast<int32_t>(LoadBE32(p + 48));
  h->df_entries = static_cast<int32_t>(LoadBE32(p + 52));
  h->v_keys = static_cast<int32_t>(LoadBE32(p + 56));
  h->v_entries = static_cast<int32_t>(LoadBE32(p + 60));
  h->dir_rows = static_cast<int32_t>(LoadBE32(p + 64));
  h->size_mb = static_cast<int32_t>(LoadBE32(p + 68));
  h->doc_count = static_cast<int32_t>(LoadBE32(p + 72));
  h->v_keys_outside_x = static_cast<int32_t>(LoadBE32(p + 76));
  h->d_keys = static_cast<int32_t>(LoadBE32(p + 80));
  h->reserved84 = static_cast<int32_t>(LoadBE32(p + 84));
  h->time = LoadBE32(p + 88);
  h->fixed_unit_width = static_cast<int16_t>(LoadBE16(p + 92));
  h->record_block_size = static_cast<int16_t>(LoadBE16(p + 94));
  h->first_block_size = static_cast<int16_t>(LoadBE16(p + 96));
  h->block_size = static_cast<int16_t>(LoadBE16(p + 98));
  h->block_threshold = static_cast<int16_t>(LoadBE16(p + 100));
  h->block_flags = p[102];
  h->stop_word_flag = p[103];
  std::memcpy(h->reserved104, p + 104, sizeof h->reserved104);
  for (int k = 0; k < kVktMarkerCount; ++k) {
    vktDecodeKeyEntry(p + kVktMarkerTableOffset + k * kVktKeyEntrySize, &h->markers[k]);
  }
  return true;
}

bool vktIndexHeaderTagValid(const IndexHeader& h) {
  // The tag has no terminating zero, so exactly four bytes are compared.
  return std::memcmp(h.tag, kVktVersionTag, 4) == 0;
}

// Three units of two bytes give 6, which just fills the key bytes of a head entry.
int vktHeaderKeyLength(const IndexHeader& h) { return h.ngram_length * h.unit_width; }

int64_t vktKeyEntryOffset(int64_t n) {
  // Computed in 64 bits, because an entry number within int32_t range times 28 can exceed 32 bits.
  // Entry 0 is at 1296, entry 2 at 1352.
  return static_cast<int64_t>(kVktIndexHeaderSize) + static_cast<int64_t>(kVktKeyEntrySize) * n;
}

int64_t vktKeyDirectoryOffset(const IndexHeader& h) {
  // One operand is widened before the addition, as the sum of two int32_t counts can overflow.
  return vktKeyEntryOffset(static_cast<int64_t>(h.df_entries) + h.v_entries);
}

int64_t vktKeyFileEnd(const IndexHeader& h) {
  // With 10 'D' and 'F' entries, 5 'V' entries and 3 rows, the directory starts at 1296 + 15 * 28
  // = 1716 and ends at 1716 + 48 = 1764.
  return vktKeyDirectoryOffset(h) + static_cast<int64_t>(kVktKeyDirEntrySize) * h.dir_rows;
}

bool vktCheckPartExtent(const IndexHeader& h, int64_t file_size, const char* name, ApiStatus* st) {
  // The negative counts are ruled out before the end is computed, since a negative one could
  // cancel out a count that is too large. Data beyond the directory is allowed, so the end may lie
  // below file_size.
  bool ok = h.df_keys >= 0 && h.df_entries >= 0 && h.v_keys >= 0 && h.v_entries >= 0 &&
            h.dir_rows >= 0 && h.d_keys >= 0 && h.d_keys <= h.df_entries &&
            h.v_keys <= h.v_entries && vktKeyFileEnd(h) <= file_size;
  if (!ok) vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrPartExtent, name, nullptr, 0);
  return ok;
}

// ---- KeyDirEntry -----------------------------------------------------------

void vktEncodeKeyDirEntry(const KeyDirEntry& d, unsigned char out[kVktKeyDirEntrySize]) {
  // The unit is a run of key bytes, not a number, so it is copied without any byte swapping.
  std::memcpy(out, d.unit, 4);
  StoreBE32(out + 4, static_cast<uint32_t>(d.first_entry));
  StoreBE32(out + 8, d.posting_total);
  StoreBE32(out + 12, static_cast<uint32_t>(d.rank));
}

void vktDecodeKeyDirEntry(const unsigned char in[kVktKeyDirEntrySize], KeyDirEntry* d) {
  std::memcpy(d->unit, in, 4);
  d->first_entry = static_cast<int32_t>(LoadBE32(in + 4));
  d->posting_total = LoadBE32(in + 8);
  d->rank = static_cast<int32_t>(LoadBE32(in + 12));
}

bool vktDecodeKeyDirectory(const unsigned char* p, size_t avail, int rows, KeyDirEntry* out,
                           int capacity, const char* name, ApiStatus* st) {
  // All limits are tested before the first row is decoded, so a refusal leaves out untouched. The
  // division counts whole rows: 40 bytes hold 2. Zero rows succeed.
  if (rows < 0 || rows > capacity || avail / kVktKeyDirEntrySize < static_cast<size_t>(rows)) {
    vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrPartExtent, name, nullptr, 0);
    return false;
  }
  for (int i = 0; i < rows; ++i) vktDecodeKeyDirEntry(p + i * kVktKeyDirEntrySize, &out[i]);
  return true;
}

void vktKeyDirUnit(const uint8_t* key, int unit_width, uint8_t unit[4]) {
  std::memset(unit, 0, 4);
  // Clamped to the four bytes of the row. With width 2, the numbered keys 256 to 511 all begin 01
  // 0e and so share the unit 01 0e 00 00.
  int w = unit_width < 0 ? 0 : (unit_width > 4 ? 4 : unit_width);
  std::memcpy(unit, key, w);
}

// ---- NibbleNumber ----------------------------------------------------------

namespace {

// The nibbles of v in its shortest form: 2d - 1 for d = 1 to 4 digits (d - 1
// zero nibbles before them), eight digits behind their zero nibbles, and 0
// as zero nibbles alone.
int PairNibbles(uint32_t v, int eight_digits, int zero) {
  // Must come first, because __builtin_clz is undefined for 0.
  if (v == 0) return zero;
  if (v > 65535u) return eight_digits;
  // (35 - clz) >> 2 is the number of hex digits: 300 has clz 23, so 12 >> 2 = 3 digits and 5
  // nibbles. Every result of this function is odd, which makes the two parts of a pair add up to
  // whole bytes.
  return 2 * ((35 - __builtin_clz(v)) >> 2) - 1;
}

}  // namespace

int vktEncodeNibblePairWide(uint32_t a, uint32_t b, unsigned char* out) {
  if (a > kVktNibbleAMax || b > kVktNibbleBMax) return 0;
  const int na = PairNibbles(a, 13, 9);  // A ends in a high nibble
  const int nb = PairNibbles(b, 11, 7);  // B starts in the low nibble after it
  // A and a zero nibble in the first (na + 1) / 2 bytes; then, from the last
  // of them, A's last digit and B in (nb + 1) / 2 bytes. Neither part takes
  // more than 14 nibbles.
  unsigned char t[16] = {};
  // A and the empty nibble after it are na + 1 nibbles, moved to the top of the 64-bit word so
  // that they start at byte 0.
  vkt::StoreBE64(t, (static_cast<uint64_t>(a) << 4) << (60 - 4 * na));
  // This store begins at the byte holding A's last digit and overwrites it, so the digit is put in
  // again ahead of B. It must follow the first store, which would otherwise wipe out B.
  vkt::StoreBE64(t + (na - 1) / 2, ((static_cast<uint64_t>(a & 0xFu) << (4 * nb)) | b)
                                       << (60 - 4 * nb));
  std::memcpy(out, t, kVktNibblePairMax);
  // For (0, 1), na is 9 and nb is 1, which gives the five bytes 00 00 00 00 01.
  return (na + nb) / 2;
}

// ---- PostingList -----------------------------------------------------------

namespace {

// Returns the -1 that both step functions hand on, so that setting the status and returning are
// one statement.
int PostingDamaged(const char* name, ApiStatus* st) {
  vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrPostingList, name, nullptr, 0);
  return -1;
}

}  // namespace

void vktPostingListBegin(PostingListReader* r, const unsigned char* data, size_t length) {
  // The reader keeps pointers into data and copies nothing, so the buffer must outlive the walk.
  r->next = data;
  r->end = data + length;
  r->pos_next = data;
  r->pos_end = data;
  // Starting at -1 lets document 0 be stored with gap 1, so a gap of 0 is never valid. The empty
  // position range above makes a position read before the first document return 0.
  r->doc = -1;
  r->doc_gap = 0;
  r->pos_bytes = 0;
  r->pos = 0;
}

int vktPostingListNextDoc(PostingListReader* r, const char* name, ApiStatus* st) {
  if (r->next == r->end) return 0;
  uint32_t gap, len;
  int used = vktDecodeNibblePair(r->next, static_cast<size_t>(r->end - r->next), &gap, &len);
  if (used == 0) return PostingDamaged(name, st);
  const unsigned char* positions = r->next + used;
  // Added in 64 bits so that a large gap shows up as a number beyond the limit instead of wrapping
  // round. In a list starting with byte 53, the gap is 5 and the length 3: document 4 with three
  // position bytes.
  int64_t doc = static_cast<int64_t>(r->doc) + gap;
  // The length is compared with the bytes left before any pointer is formed from it, so next can
  // reach end but not pass it; the end test above relies on that.
  if (gap == 0 || doc > INT32_MAX || len > static_cast<size_t>(r->end - positions)) {
    return PostingDamaged(name, st);
  }
  // The reader changes only after all checks have passed. After a failure it still stands on the
  // previous document, and another call fails the same way.
  r->doc = static_cast<int32_t>(doc);
  r->doc_gap = gap;
  r->pos_bytes = len;
  r->pos_next = positions;
  r->pos_end = positions + len;
  // Points past the positions whether or not they get read, which is how unread ones are skipped.
  r->next = r->pos_end;
  r->pos = 0;
  return 1;
}

int vktPostingListNextPos(PostingListReader* r, int32_t* pos, const char* name, ApiStatus* st) {
  if (r->pos_next == r->pos_end) return 0;
  uint32_t gap;
  // Bounded by the end of this document's positions, not of the list, so a damaged code cannot
  // take bytes from the next entry.
  int used = vktDecodeGapCode(r->pos_next, static_cast<size_t>(r->pos_end - r->pos_next), &gap);
  if (used == 0) return PostingDamaged(name, st);
  // A gap of 0 is accepted here, unlike between documents, since a first position of 0 needs it.
  // The bytes c5 c3 give the positions 5 and 8.
  int64_t p = static_cast<int64_t>(r->pos) + gap;
  if (p > INT32_MAX) return PostingDamaged(name, st);
  r->pos_next += used;
  r->pos = static_cast<int32_t>(p);
  *pos = r->pos;
  return 1;
}
