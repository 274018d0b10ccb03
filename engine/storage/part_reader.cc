#include "engine/storage/part_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/storage/core/index_object.h"
#include "engine/storage/file_set_ops.h"
#include "engine/base/read_cache.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "os/byte_order.h"

static_assert(kVktCursorDocEnd == kVktEndDoc, "a cursor ends where its reader ends");

namespace {

// The set whose file 0 carries fs's header and keys.
FileSet* KeySet(FileSet* fs) { return fs->shared_set != nullptr ? fs->shared_set : fs; }

// The offset of entry n from the base offset, or -1 (current position) for
// n < 0.
int64_t EntryOffset(int64_t n) { return n < 0 ? -1 : vktKeyEntryOffset(n); }

// Reads the continuations of the 'V' head in raw[0..28) into out; raw has
// room for the whole key.
int ReadContinuations(FileSet* fs, unsigned char* raw, KeyEntry* out, int errcode,
                      ApiStatus* st) {
  int c = vktKeyEntryCount(out[0]);
  if (c == 1) return 1;
  if (!vktKeyFileRead(fs, raw + kVktKeyEntrySize, (c - 1) * kVktKeyEntrySize, VKT_RC_READ,
                      errcode, errcode, st)) {
    return -1;
  }
  // The file's name only for a failure (a merge reads many such keys).
  VktScratchStatus first;
  int n = vktDecodeKey(raw, c * kVktKeyEntrySize, out, kVktMaxKeyEntries, nullptr, first.get());
  if (n == c) return c;
  char name[kVktFileNameSize];
  if (vktMakeFileName(name, sizeof name, KeySet(fs), kVktFileKey) < 0) name[0] = '\0';
  return vktDecodeKey(raw, c * kVktKeyEntrySize, out, kVktMaxKeyEntries, name, st) == c ? c : -1;
}

}  // namespace

void vktKeyFileFail(FileSet* fs, int retcode, int errcode, ApiStatus* st) {
  FileSet* ks = KeySet(fs);
  char name[kVktFileNameSize];
  if (vktMakeFileName(name, sizeof name, ks, kVktFileKey) < 0) name[0] = '\0';
  EngineStream* s = ks->streams[0];
  vktSetFileStatus(st, retcode, errcode, name, nullptr, s != nullptr ? vktStreamError(s) : 0);
}

bool vktKeyFileSeek(FileSet* fs, int64_t offset, int errcode, ApiStatus* st) {
  EngineStream* s = KeySet(fs)->streams[0];
  if (s != nullptr && offset < 0) return true;
  if (s == nullptr || vktStreamSeek(s, fs->base_offset + offset, SEEK_SET) != 0) {
    vktKeyFileFail(fs, VKT_RC_SEEK, errcode, st);
    return false;
  }
  return true;
}

namespace {

// One key entry at offset (from the base offset) copied out of the key
// file's read cache in place, the stream left where its seek and read
// leave it; false (nothing done) when the cache does not hold the entry
// whole or the stream cannot lend (the caller seeks and reads). A read of
// one entry by its number would otherwise fill the stream's buffer, a
// copy of a whole buffer for 28 bytes.
bool LendKeyEntry(FileSet* fs, int64_t offset, unsigned char* out) {
  EngineStream* s = KeySet(fs)->streams[0];
  if (s == nullptr) return false;
  size_t got = 0;
  VktReadPin* pin = nullptr;
  const unsigned char* p =
      vktStreamLendCached(s, fs->base_offset + offset, kVktKeyEntrySize, kVktKeyEntrySize, &got, &pin);
  if (p == nullptr) return false;
  std::memcpy(out, p, kVktKeyEntrySize);
  vktReadCacheUnpin(pin);
  return true;
}

}  // namespace

bool vktKeyFileRead(FileSet* fs, void* out, size_t n, int eof_rc, int eof_errcode, int errcode,
                    ApiStatus* st) {
  EngineStream* s = KeySet(fs)->streams[0];
  if (s != nullptr && vktStreamRead(out, 1, n, s) == n) return true;
  if (s != nullptr && vktStreamEof(s) && vktStreamError(s) == 0) {
    vktKeyFileFail(fs, eof_rc, eof_errcode, st);
  } else {
    vktKeyFileFail(fs, VKT_RC_READ, errcode, st);
  }
  return false;
}

// ---- Readers -----------------------------------------------------------------

int vktReadIndexHeader(FileSet* fs, IndexHeader* out, KeyDirEntry** dir, ApiStatus* st) {
  if (dir != nullptr) *dir = nullptr;
  if (!vktKeyFileSeek(fs, 0, kVktErrHeaderPosition, st)) return -1;
  unsigned char raw[kVktIndexHeaderSize];
  if (!vktKeyFileRead(fs, raw, sizeof raw, VKT_RC_READ, kVktErrHeaderRead, kVktErrHeaderRead, st)) {
    return -1;
  }
  vktDecodeIndexHeader(raw, sizeof raw, out);
  out->fixed_unit_width = kVktFixedUnitWidth;
  EngineStream* s = KeySet(fs)->streams[0];
  int64_t size = vktStreamSize(s);
  char name[kVktFileNameSize];
  if (vktMakeFileName(name, sizeof name, KeySet(fs), kVktFileKey) < 0) name[0] = '\0';
  if (size < 0) {
    vktSetFileStatus(st, VKT_RC_SEEK, kVktErrHeaderPosition, name, nullptr, vktStreamError(s));
    return -1;
  }
  if (!vktCheckPartExtent(*out, size - fs->base_offset, name, st)) return -1;
  if (dir == nullptr || out->dir_rows == 0) return 0;
  return vktReadKeyDirectory(fs, out, dir, st);
}

int vktReadKeyDirectory(FileSet* fs, const IndexHeader* h, KeyDirEntry** dir, ApiStatus* st) {
  *dir = nullptr;
  if (h->dir_rows <= 0) return 0;
  const size_t rows = static_cast<size_t>(h->dir_rows);
  KeyDirEntry* out = static_cast<KeyDirEntry*>(std::malloc(rows * sizeof(KeyDirEntry)));
  unsigned char* raw = static_cast<unsigned char*>(std::malloc(rows * kVktKeyDirEntrySize));
  if (out == nullptr || raw == nullptr) {
    std::free(out);
    std::free(raw);
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrDirMemory);
    return -1;
  }
  bool ok = vktKeyFileSeek(fs, vktKeyDirectoryOffset(*h), kVktErrDirPosition, st) &&
            vktKeyFileRead(fs, raw, rows * kVktKeyDirEntrySize, VKT_RC_READ, kVktErrDirRead,
                      kVktErrDirRead, st);
  if (ok) {
    for (size_t i = 0; i < rows; ++i) vktDecodeKeyDirEntry(raw + i * kVktKeyDirEntrySize, &out[i]);
  }
  std::free(raw);
  if (!ok) {
    std::free(out);
    return -1;
  }
  *dir = out;
  return h->dir_rows;
}

int vktReadKeyEntry(FileSet* fs, KeyEntry* out, int n, ApiStatus* st) {
  if (!vktKeyFileSeek(fs, EntryOffset(n), kVktErrEntryPosition, st)) return -1;
  unsigned char raw[kVktMaxKeyEntries * kVktKeyEntrySize];
  if (!vktKeyFileRead(fs, raw, kVktKeyEntrySize, VKT_RC_EOF, kVktErrEntryEnd, kVktErrEntryRead, st)) {
    return -1;
  }
  vktDecodeKeyEntry(raw, &out[0]);
  return ReadContinuations(fs, raw, out, kVktErrEntryContinuation, st);
}

int vktReadKey(FileSet* fs, KeyEntry* head, short unit_width, short* key_length, int n,
               ApiStatus* st) {
  if (n < 0) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrKeyNumber);
    return -1;
  }
  const int64_t at = vktKeyEntryOffset(n);
  unsigned char raw[2 * kVktKeyEntrySize];
  const bool lent = LendKeyEntry(fs, at, raw);
  if (!lent && (!vktKeyFileSeek(fs, at, kVktErrKeyPosition, st) ||
       !vktKeyFileRead(fs, raw, kVktKeyEntrySize, VKT_RC_EOF, kVktErrKeyEnd, kVktErrKeyRead, st))) {
    return -1;
  }
  KeyEntry e[2];
  vktDecodeKeyEntry(raw, &e[0]);
  *head = e[0];
  const int c = vktKeyEntryCount(e[0]);
  int entries = 1;
  if (c >= 2) {
    // The stream stands behind the head entry; read, its buffer holds the
    // next one.
    if (!(lent && LendKeyEntry(fs, at + kVktKeyEntrySize, raw + kVktKeyEntrySize)) &&
        !vktKeyFileRead(fs, raw + kVktKeyEntrySize, kVktKeyEntrySize, VKT_RC_EOF, kVktErrKeyEnd,
                        kVktErrKeyRead, st)) {
      return -1;
    }
    vktDecodeKeyEntry(raw + kVktKeyEntrySize, &e[1]);
    if (e[1].kind != kVktKeyContinuation || e[1].sequence != 1) {
      char name[kVktFileNameSize];
      if (vktMakeFileName(name, sizeof name, KeySet(fs), kVktFileKey) < 0) name[0] = '\0';
      vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrKeyContinuation, name, nullptr, 0);
      return -1;
    }
    entries = 2;
  }
  if (entries == 1) {
    // The bytes up to and including the last non-zero unit.
    const int w = unit_width > 0 ? unit_width : 1;
    int len = kVktKeyHeadBytes - kVktKeyHeadBytes % w;
    while (len > 0) {
      bool zero = true;
      for (int i = len - w; i < len; ++i) zero = zero && head->key[i] == 0;
      if (!zero) break;
      len -= w;
    }
    *key_length = static_cast<short>(len);
  } else {
    *key_length = static_cast<short>(e[1].key_length);
  }
  return 0;
}

int vktReadKeyEntries(FileSet* fs, KeyEntry* out, int first, unsigned n, ApiStatus* st) {
  if (!vktKeyFileSeek(fs, EntryOffset(first), kVktErrEntriesPosition, st)) return -1;
  unsigned char raw[64 * kVktKeyEntrySize];
  for (unsigned done = 0; done < n;) {
    const unsigned take = n - done < 64 ? n - done : 64;
    if (!vktKeyFileRead(fs, raw, take * kVktKeyEntrySize, VKT_RC_EOF, kVktErrEntriesEnd,
                   kVktErrEntriesRead, st)) {
      return -1;
    }
    for (unsigned i = 0; i < take; ++i) vktDecodeKeyEntry(raw + i * kVktKeyEntrySize, &out[done + i]);
    done += take;
  }
  return 0;
}

// ---- Comparison --------------------------------------------------------------

int vktCompareKeys(const KeyEntry* a, const KeyEntry* b) {
  int d = std::memcmp(a->key, b->key, kVktKeyHeadBytes);
  if (d != 0) return d;
  const int na = vktKeyEntryCount(a[0]);
  const int nb = vktKeyEntryCount(b[0]);
  const int both = na < nb ? na : nb;
  for (int i = 1; i < both; ++i) {
    d = std::memcmp(a[i].tail, b[i].tail, kVktKeyTailBytes);
    if (d != 0) return d;
  }
  return na - nb;
}

// ---- Lookup ------------------------------------------------------------------
namespace {
// memcmp's order of the n bytes (at most a key head's six) of a and b, by
// the sign of the answer; keys mostly differ in their first bytes, which a
// call of memcmp reaches only after its own set-up.
inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}
}  // namespace

int vktSearchKeyDirectory(const uint8_t* key, const IndexPart* p, int* row) {
  const int w = p->header.unit_width < 1 ? 1 : (p->header.unit_width > 4 ? 4 : p->header.unit_width);
  int lo = 0;
  int hi = p->key_dir != nullptr ? p->header.dir_rows - 1 : -1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int d = CompareKeyBytes(p->key_dir[mid].unit, key, w);
    if (d == 0) {
      *row = mid;
      return 0;
    }
    if (d < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  *row = lo;
  return -1;
}

namespace {

// The lookup's answer for a part without 'D' and 'F' keys.
void EmptyAnswer(KeyEntry* out, int* pos) {
  *out = KeyEntry{};
  std::memset(out->key, 0xFF, kVktKeyHeadBytes);
  *pos = -1;
}

// Binary search of the raw entries [0, n) in memory for the first k key
// bytes: true with the key's place, or false with the place where it would
// stand.
// The k key bytes (at most a head's six) are compared as one big-endian
// number, whose order is memcmp's; an entry's eight bytes from its key lie
// within its 28.
bool SearchRaw(const unsigned char* raw, int n, const uint8_t* key, int k, int* place) {
  static_assert(kVktKeyHeadBytes <= 8 && 2 + 8 <= kVktKeyEntrySize, "a key head read as one number");
  const int shift = 64 - 8 * k;
  uint64_t want = 0;
  for (int i = 0; i < k; ++i) want = want << 8 | key[i];
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const uint64_t have = vkt::LoadBE64(raw + mid * kVktKeyEntrySize + 2) >> shift;
    if (have == want) {
      *place = mid;
      return true;
    }
    if (have < want) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  *place = lo;
  return false;
}

// Reads the single 'D' or 'F' entry n raw (28 bytes), with the errcodes of
// one entry.
bool ReadOneRaw(FileSet* fs, int n, unsigned char raw[kVktKeyEntrySize], ApiStatus* st) {
  return vktKeyFileSeek(fs, vktKeyEntryOffset(n), kVktErrEntryPosition, st) &&
         vktKeyFileRead(fs, raw, kVktKeyEntrySize, VKT_RC_EOF, kVktErrEntryEnd, kVktErrEntryRead, st);
}

// Reads entries [lo, lo + n) raw into buf, with the errcodes of a run.
bool ReadRunRaw(FileSet* fs, int lo, int n, unsigned char* buf, ApiStatus* st) {
  return vktKeyFileSeek(fs, vktKeyEntryOffset(lo), kVktErrEntriesPosition, st) &&
         vktKeyFileRead(fs, buf, static_cast<size_t>(n) * kVktKeyEntrySize, VKT_RC_EOF,
                   kVktErrEntriesEnd, kVktErrEntriesRead, st);
}

// Ranges up to this many entries are read into a buffer on the stack.
constexpr int kStackEntries = 128;

}  // namespace

struct KeyRunCache {
  struct Slot {
    int lo = -1;
    int n = 0;
    unsigned long used = 0;  // the tick of its last use
    std::vector<unsigned char> bytes;
  };
  Slot slots[kVktRunCacheSlots];
  unsigned long tick = 0;
};

KeyRunCache* vktNewKeyRunCache() { return new (std::nothrow) KeyRunCache; }

void vktFreeKeyRunCache(KeyRunCache** cache) {
  delete *cache;
  *cache = nullptr;
}

namespace {

// The raw entries lo .. lo + n - 1 of p: from its run cache, or read into
// the slot used longest ago. Null with the status set.
const unsigned char* CachedRun(IndexPart* p, int lo, int n, ApiStatus* st) {
  KeyRunCache& c = *p->run_cache;
  KeyRunCache::Slot* victim = &c.slots[0];
  for (KeyRunCache::Slot& s : c.slots) {
    if (s.lo == lo && s.n == n) {
      s.used = ++c.tick;
      return s.bytes.data();
    }
    if (s.used < victim->used) victim = &s;
  }
  victim->lo = -1;
  try {
    victim->bytes.resize(static_cast<size_t>(n) * kVktKeyEntrySize);
  } catch (const std::bad_alloc&) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrLookupMemory);
    return nullptr;
  }
  if (!ReadRunRaw(&p->fs, lo, n, victim->bytes.data(), st)) return nullptr;
  victim->lo = lo;
  victim->n = n;
  victim->used = ++c.tick;
  return victim->bytes.data();
}

// The search of [lo, hi] (non-empty): single probes while the range is
// larger than one read, then one read searched in memory. Sets *pos; *have
// tells whether *out holds the entry at *pos. False with the status set.
bool SearchRange(IndexPart* p, const uint8_t* key, int k, int lo, int hi, KeyEntry* out, int* pos,
                 bool* have, ApiStatus* st) {
  *have = false;
  while (hi - lo + 1 > kVktLookupReadMax) {
    const int mid = lo + (hi - lo) / 2;
    unsigned char raw[kVktKeyEntrySize];
    if (!ReadOneRaw(&p->fs, mid, raw, st)) return false;
    const int d = CompareKeyBytes(raw + 2, key, k);
    if (d == 0) {
      *pos = mid;
      vktDecodeKeyEntry(raw, out);
      *have = true;
      return true;
    }
    if (d > 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  const int n = hi - lo + 1;
  if (p->run_cache != nullptr) {
    const unsigned char* run = CachedRun(p, lo, n, st);
    if (run == nullptr) return false;
    int place;
    SearchRaw(run, n, key, k, &place);
    *pos = lo + place;
    if (place < n) {
      vktDecodeKeyEntry(run + place * kVktKeyEntrySize, out);
      *have = true;
    }
    return true;
  }
  unsigned char stack_buf[kStackEntries * kVktKeyEntrySize];
  unsigned char* buf = stack_buf;
  if (n > kStackEntries) {
    buf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n) * kVktKeyEntrySize));
    if (buf == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrLookupMemory);
      return false;
    }
  }
  const bool ok = ReadRunRaw(&p->fs, lo, n, buf, st);
  if (ok) {
    int place;
    SearchRaw(buf, n, key, k, &place);
    *pos = lo + place;
    if (place < n) {
      vktDecodeKeyEntry(buf + place * kVktKeyEntrySize, out);
      *have = true;
    }
  }
  if (buf != stack_buf) std::free(buf);
  return ok;
}

}  // namespace

int vktSearchKeyEntries(int mode, const uint8_t* key, IndexPart* p, KeyEntry* out, int* pos,
                        ApiStatus* st) {
  const IndexHeader& h = p->header;
  if (h.df_keys <= 0 || h.df_entries <= 0) {
    EmptyAnswer(out, pos);
    return 0;
  }
  const int df = h.df_entries;
  const int d_keys = h.d_keys < 0 ? 0 : (h.d_keys > df ? df : h.d_keys);
  // Bytes compared: the part's key length; a numbered key is told apart by
  // its four significant bytes also where the key length is shorter.
  int k = p->key_length;
  if (mode == kVktLookupNumbered && k < 4) k = 4;
  if (k < 1) k = 1;
  if (k > kVktKeyHeadBytes) k = kVktKeyHeadBytes;

  int lo, hi;
  bool search = true;
  if (mode == kVktLookupNumbered) {
    lo = 0;
    hi = d_keys - 1;
  } else if (p->key_dir != nullptr && h.dir_rows > 0) {
    int row;
    if (vktSearchKeyDirectory(key, p, &row) == 0) {
      lo = p->key_dir[row].first_entry;
      hi = row + 1 < h.dir_rows ? p->key_dir[row + 1].first_entry : df - 1;
    } else {
      // The first unit has no row: the first entry of the row where it would
      // stand, or of the last row.
      if (row >= h.dir_rows) row = h.dir_rows - 1;
      lo = hi = p->key_dir[row].first_entry;
      search = false;
    }
  } else {
    lo = d_keys;
    hi = df - 1;
  }
  // A directory pointing outside the key area is kept inside it.
  if (lo < 0) lo = 0;
  if (lo > df) lo = df;
  if (hi > df - 1) hi = df - 1;
  *pos = lo;
  bool have = false;
  if (search && lo <= hi && !SearchRange(p, key, k, lo, hi, out, pos, &have, st)) return -1;
  if (!have) {
    if (*pos < df) {
      unsigned char raw[kVktKeyEntrySize];
      if (!ReadOneRaw(&p->fs, *pos, raw, st)) return -1;
      vktDecodeKeyEntry(raw, out);
    } else {
      *out = KeyEntry{};
    }
  }
  // A key without postings never compares equal.
  if (out->posting_length == 0) std::memset(out->key, 0, kVktKeyHeadBytes);
  return 0;
}

int vktLookupKey(const unsigned char* key, IndexPart* p, KeyEntry* out, int* pos, ApiStatus* st) {
  return vktSearchKeyEntries(kVktLookupOrdinary, key, p, out, pos, st);
}

int vktLookupNumberKey(int n, uint8_t key[kVktKeyHeadBytes], IndexPart* p, KeyEntry* out,
                       int* pos, ApiStatus* st) {
  vktMakeNumberKey(n, key);
  return vktSearchKeyEntries(kVktLookupNumbered, key, p, out, pos, st);
}

// ---- Posting cursor and item window ----------------------------------------------

int vktPostingCursorOpen(PostingCursor* c, const KeyEntry* e, int base, ApiStatus* st) {
  if (c->reader != nullptr) {
    CVktReader* held = c->reader;
    c->reader = nullptr;
    if (vktPostingRelease(held, c->reader_pool, st) == 0) return -1;
  }
  std::memcpy(c->key_prefix, e->key, kVktKeyHeadBytes);
  c->kind = e->kind;
  c->current_doc = kVktCursorDocStart;
  c->current_pos = 0;
  c->doc_end = 'N';
  c->pos_end = 'Y';
  c->position_base = base;
  c->entry = *e;
  c->pos_ordinal = 0;
  c->aux_count = 0;
  c->aux_counters[0] = c->aux_counters[1] = 0;
  return 0;
}

int vktPostingCursorClose(PostingCursor* c, ApiStatus* st) {
  if (c->reader == nullptr) return 0;
  CVktReader* held = c->reader;
  c->reader = nullptr;
  return vktPostingRelease(held, c->reader_pool, st) == 0 ? -1 : 0;
}

void vktPostingCursorFreeBuffer(PostingCursor* c) {
  std::free(c->aux_buffer);
  c->aux_buffer = nullptr;
  c->aux_count = 0;
  c->aux_counters[0] = c->aux_counters[1] = 0;
}

int vktOpenItemBoundary(IndexPart*, PostingCursor* c, FileSet* copy, ItemWindow* w, ApiStatus*) {
  *c = PostingCursor{};
  vktClearFileSet(copy);
  *w = ItemWindow{};
  w->doc = -1;
  w->start = 0;
  w->end = kVktWindowEndMax;
  w->item = -1;
  return 0;
}

void vktCloseItemBoundary(PostingCursor* c, FileSet* copy) {
  VktStatusSink cursor_st;
  VktScratchStatus files_st;
  vktPostingCursorClose(c, cursor_st.get());
  vktCloseIndexFiles(copy, files_st.get());
}

int vktLocateItemWindow(IndexPart*, PostingCursor*, FileSet*, const int32_t hit[2], ItemWindow* w,
                        ApiStatus*) {
  if (hit[0] != w->doc) {
    w->doc = hit[0];
    w->item = hit[0];
  }
  w->offset = hit[1];
  return 0;
}
