/*
 * Turns finished posting bytes and key entries into the files of a section. Posting bytes collect
 * in a fixed stage that goes out in large writes, while key entries go one by one to the key
 * stream and raise counters in the caller's header. Those counters are later the only measure of
 * how long the key file must be, so entries and counters have to move together. Once a section is
 * complete, its fixed keys are read back, grouped by their leading unit, ranked by posting volume
 * and appended as directory rows; the header goes out last, so it names the rows only when all of
 * them were written.
 */
#include "engine/index/section_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/index/index_errors.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"

namespace {

// Both sizes are in bytes and are divided by kVktKeyDirEntrySize where they are used: the room
// reserved for rows at first, and the step by which it grows.
constexpr int kDirStart = 32768;
constexpr int kDirGrow = 16384;
// Fixed entries the key directory's build reads at a time.
constexpr int32_t kDirReadEntries = 2048;

// A set that shares another's files has its key stream there, so the shared set is asked first.
// The result can be null.
EngineStream* KeyStream(FileSet* fs) {
  return fs->shared_set != nullptr ? fs->shared_set->streams[0] : fs->streams[0];
}

// Leaves an empty string when no name can be made, so that the error paths can still pass name on
// as a terminated string.
void KeyFileName(const FileSet* fs, char* name) {
  const FileSet* f = fs->shared_set != nullptr ? fs->shared_set : fs;
  if (vktMakeFileName(name, kVktFileNameSize, f, kVktFileKey) < 0) name[0] = '\0';
}

void KeyFileStatus(FileSet* fs, int retcode, int errcode, ApiStatus* gsp) {
  char name[kVktFileNameSize];
  KeyFileName(fs, name);
  EngineStream* s = KeyStream(fs);
  vktSetFileStatus(gsp, retcode, errcode, name, nullptr, s != nullptr ? vktStreamError(s) : 0);
}

// Writes the image of e to the key stream: encoded in its buffer when it
// has the room, else through vktStreamWrite.
bool PutKeyEntry(EngineStream* s, const KeyEntry& e) {
  unsigned char* room = vktStreamWriteRoom(s, kVktKeyEntrySize);
  if (room != nullptr) {
    vktEncodeKeyEntry(e, room);
    // The bytes encoded into the stream's own buffer count as written only with this commit.
    vktStreamWriteCommit(s, kVktKeyEntrySize);
    return true;
  }
  unsigned char bytes[kVktKeyEntrySize];
  vktEncodeKeyEntry(e, bytes);
  return s != nullptr && vktStreamWrite(bytes, kVktKeyEntrySize, 1, s) == 1;
}

}  // namespace

// ---- posting writers ----

int vktPostGrow(VktPostingBuffer* b, ApiStatus* gsp) {
  // The size goes up by one fixed step a call, not by doubling. The start, end and write pointers
  // are passed by address so that they can be reset together.
  int rc = vktGrowBuffer(b->buf.size + kVktPostingBufferSize, &b->buf, &b->end, &b->cur,
                         VKT_RC_WORK_DATA, kVktErrWorkTooLarge, gsp);
  return rc != 0 ? -1 : 0;
}

// A failed allocation is no error here: buf_ stays null, PutEntry then refuses each entry and
// PutSlow writes directly.
VktPostingOut::VktPostingOut(FileSet* fs, int64_t start)
    : fs_(fs), written_(start), buf_(static_cast<unsigned char*>(std::malloc(kStageSize))) {}

// Staged bytes are freed, not written, so the owner must call Flush after the last entry or lose
// them.
VktPostingOut::~VktPostingOut() { std::free(buf_); }

// Takes the bytes that do not fit the free part of the stage, filling it to the brim before each
// flush. With 65000 bytes staged and n = 1000, 536 are copied, the full 65536 are written, and the
// other 464 start the next stage.
int VktPostingOut::PutSlow(const void* p, int n, ApiStatus* gsp) {
  const unsigned char* src = static_cast<const unsigned char*>(p);
  while (n > 0) {
    if (buf_ == nullptr || used_ == kStageSize) {
      if (buf_ == nullptr) {
        // No staging memory: write straight through.
        vktIndexWrite(src, n, fs_, gsp, 0);
        if (vktStatusFailed(gsp)) return -1;
        written_ += n;
        return 0;
      }
      if (Flush(gsp) != 0) return -1;
    }
    int k = kStageSize - used_ < n ? kStageSize - used_ : n;
    std::memcpy(buf_ + used_, src, static_cast<size_t>(k));
    used_ += k;
    src += k;
    n -= k;
  }
  return 0;
}

// Moves the staged count from used_ to written_, so pos() gives the same value before and after.
// An empty stage causes no write.
int VktPostingOut::Flush(ApiStatus* gsp) {
  if (used_ == 0) return 0;
  vktIndexWrite(buf_, used_, fs_, gsp, 0);
  written_ += used_;
  used_ = 0;
  return vktStatusFailed(gsp) ? -1 : 0;
}

int vktPostWriteThrough(VktPostingOut* out, const char* codes, int len, int docgap,
                        ApiStatus* gsp) {
  unsigned char pair[kVktNibblePairMax];
  int n = vktEncodeNibblePair(static_cast<uint32_t>(docgap), static_cast<uint32_t>(len), pair);
  // A length of 0 means that the gap or the byte count is outside what the pair can encode;
  // nothing has been staged for this document yet.
  if (n == 0) {
    vktSetStatus(gsp, VKT_RC_WORK_DATA, kVktErrWorkTooLarge);
    return -1;
  }
  if (out->Put(pair, n, gsp) != 0) return -1;
  return out->Put(codes, len, gsp);
}

int vktPostWrite(VktPostingOut* out, VktPostingBuffer* b, int docgap, ApiStatus* gsp) {
  int len = static_cast<int>(b->cur - b->buf.start);
  if (len <= 0) return 0;
  // PutEntry refuses both for lack of room and for a pair out of range, and sets no status for
  // either. Since it leaves nothing behind, the general path can start the entry anew and report
  // the second case. The buffer is not reset here.
  if (out->PutEntry(static_cast<uint32_t>(docgap), reinterpret_cast<unsigned char*>(b->buf.start),
                    len)) {
    return 0;
  }
  return vktPostWriteThrough(out, b->buf.start, len, docgap, gsp);
}

// ---- key entries ----

int vktBuildLongKeyEntry(KeyEntry* out, const VktPattern* head) {
  // The code of a 'V' head is its record count, continuations included; a value of 0 or less is
  // taken as a head alone.
  int count = head->code > 0 ? head->code : 1;
  std::memset(&out[0], 0, sizeof out[0]);
  out[0].kind = kVktKeyVariable;
  out[0].entry_count = static_cast<uint8_t>(count);
  std::memcpy(out[0].key, head->key, 6);
  // The key's length is the head's 6 bytes plus the used-byte count in byte 1 of each
  // continuation: counts of 22 and 5 give 33.
  int total = 6;
  for (int i = 1; i < count; ++i) total += vktPatternBytes(head + i)[1];
  for (int i = 1; i < count; ++i) {
    const unsigned char* c = vktPatternBytes(head + i);
    KeyEntry& e = out[i];
    std::memset(&e, 0, sizeof e);
    e.kind = kVktKeyContinuation;
    e.entry_count = static_cast<uint8_t>(count);
    e.sequence = static_cast<uint8_t>(i);
    // Only the first continuation stores the total; later ones hold 0, and a key of one entry has
    // no length stored at all.
    e.key_length = static_cast<uint16_t>(i == 1 ? total : 0);
    std::memcpy(e.tail, c + 2, kVktContBytes);
  }
  return count;
}

int vktWriteKeyEntry(FileSet* fs, IndexHeader* hdr, const KeyEntry* e, int code,
                     VktClassIsFn class_is, ApiStatus* gsp) {
  // Markers live in the header only: they touch neither the key file nor a counter, and so do not
  // enter the size check.
  if (code < kVktMarkerCount) {
    hdr->markers[code] = e[0];
    return 0;
  }
  const KeyEntry& head = e[0];
  if (head.kind == kVktKeyNumbered || head.kind == kVktKeyFixed) {
    // The counters go up before the bytes are written. After a return of -1 they may no longer
    // match the key file, so the caller must not go on with this section.
    ++hdr->df_keys;
    ++hdr->df_entries;
    if (head.kind == kVktKeyNumbered) ++hdr->d_keys;
  } else if (head.kind == kVktKeyVariable) {
    ++hdr->v_keys;
    ++hdr->v_entries;
    if (hdr->x_class != 0 && class_is != nullptr &&
        class_is('X', head.key, hdr->x_class, hdr->fixed_unit_width) != 0) {
      ++hdr->v_keys_outside_x;
    }
  } else {
    vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrKeyEntryKind);
    return -1;
  }
  EngineStream* s = KeyStream(fs);
  if (!PutKeyEntry(s, head)) {
    KeyFileStatus(fs, VKT_RC_WRITE, kVktErrKeyEntryWrite, gsp);
    return -1;
  }
  int count = head.kind == kVktKeyVariable ? head.entry_count : 1;
  for (int i = 1; i < count; ++i) {
    if (e[i].kind != kVktKeyContinuation) {
      vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrKeyContinuationKind);
      return -1;
    }
    if (!PutKeyEntry(s, e[i])) {
      KeyFileStatus(fs, VKT_RC_WRITE, kVktErrKeyContinuationWrite, gsp);
      return -1;
    }
  }
  // The head was counted above, so only the continuations are added: a key of three entries brings
  // v_entries up by 1 and then by 2.
  if (count > 1) hdr->v_entries += count - 1;
  if (head.kind != kVktKeyNumbered && head.storage_kind != kVktStoreLeftOut &&
      head.last_doc > hdr->highest_key_doc) {
    hdr->highest_key_doc = head.last_doc;
  }
  return 0;
}

int vktSectionSizeMb(FileSet* fs, IndexHeader* hdr, ApiStatus* gsp) {
  // With phase_bytes set the size is rounded up past the whole megabytes, so 1 byte gives 1 and
  // exactly 5 MB gives 6; the object's own size is rounded down instead.
  if (fs->phase_bytes != 0) {
    hdr->size_mb = static_cast<int32_t>((fs->phase_bytes >> 20) + 1);
  } else {
    hdr->size_mb = static_cast<int32_t>(vktIndexObjectSize(fs->index_object, gsp) >> 20);
  }
  EngineStream* s = KeyStream(fs);
  if (s == nullptr || vktStreamSeek(s, 0, SEEK_END) != 0) {
    KeyFileStatus(fs, VKT_RC_SEEK, kVktErrKeyFileEnd, gsp);
    return -1;
  }
  // The length the counters imply: with base offset 0, no directory rows, reserved84 at 0, two
  // fixed entries and one variable entry it is 16 * 81 + 28 * 3 = 1380. The cast makes the entry
  // sum 64-bit, so it cannot overflow.
  int64_t want = fs->base_offset + 16LL * (hdr->dir_rows + 81) +
                 28LL * (static_cast<int64_t>(hdr->df_entries) + hdr->v_entries) +
                 12LL * hdr->reserved84;
  if (vktStreamTell(s) != want) {
    char name[kVktFileNameSize];
    KeyFileName(fs, name);
    vktSetFileStatus(gsp, VKT_RC_INTEGRITY, kVktErrKeyFileOffset, name, nullptr, 0);
    return -1;
  }
  return 0;
}

// ---- key directory ----

namespace {

// What the sort moves about in place of the rows, which must stay in key order; index leads back
// to the row that gets the rank.
struct DirGroup {
  uint32_t sum;
  int32_t index;
};

// Ranks the groups by ascending posting total: an iterative quicksort over
// an explicit stack (middle element as pivot).
int RankGroups(std::vector<KeyDirEntry>& rows, ApiStatus* gsp) {
  int n = static_cast<int>(rows.size());
  std::vector<DirGroup> g;
  std::vector<int> stack;
  try {
    g.resize(static_cast<size_t>(n));
    stack.reserve(1024);
  } catch (const std::bad_alloc&) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrKeyGroupStack);
    return -1;
  }
  // Totals 50, 10, 30 end as ranks 2, 0, 1. Groups of equal total get distinct ranks in no
  // promised order.
  for (int i = 0; i < n; ++i) g[static_cast<size_t>(i)] = {rows[static_cast<size_t>(i)].posting_total, i};
  try {
    if (n > 1) {
      stack.push_back(0);
      stack.push_back(n - 1);
    }
    while (!stack.empty()) {
      int hi = stack.back();
      stack.pop_back();
      int lo = stack.back();
      stack.pop_back();
      // The pivot is a value taken from the range itself, which is why the two scans below need no
      // bounds check: each stops at the latest at an element equal to it or at one already
      // swapped.
      uint32_t pivot = g[static_cast<size_t>((lo + hi) / 2)].sum;
      int i = lo, j = hi;
      while (i <= j) {
        while (g[static_cast<size_t>(i)].sum < pivot) ++i;
        while (g[static_cast<size_t>(j)].sum > pivot) --j;
        if (i <= j) {
          std::swap(g[static_cast<size_t>(i)], g[static_cast<size_t>(j)]);
          ++i;
          --j;
        }
      }
      if (lo < j) {
        stack.push_back(lo);
        stack.push_back(j);
      }
      if (i < hi) {
        stack.push_back(i);
        stack.push_back(hi);
      }
    }
  } catch (const std::bad_alloc&) {
    vktSetStatus(gsp, VKT_RC_MEMORY, 0);
    return -1;
  }
  for (int r = 0; r < n; ++r) rows[static_cast<size_t>(g[static_cast<size_t>(r)].index)].rank = r;
  return 0;
}

// Expects the stream to hold the header and the entries but no rows yet. Rows are gathered and
// ranked in memory first, so a failure up to the size check leaves the file as it was.
int BuildDirectory(FileSet* fs, IndexHeader* h, ApiStatus* gsp) {
  EngineStream* s = KeyStream(fs);
  if (vktStreamSeek(s, fs->base_offset + static_cast<int64_t>(kVktIndexHeaderSize), SEEK_SET) != 0) {
    KeyFileStatus(fs, VKT_RC_SEEK, kVktErrKeyDirSeek, gsp);
    return -1;
  }
  std::vector<KeyDirEntry> rows;
  try {
    rows.reserve(kDirStart / kVktKeyDirEntrySize);
  } catch (const std::bad_alloc&) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrKeyDirRows);
    return -1;
  }
  int w = h->unit_width;
  // Entry n of the fixed keys into its row.
  auto add = [&](const KeyEntry& e, int32_t n) {
    uint8_t unit[4];
    vktKeyDirUnit(e.key, w, unit);
    // Only the last row is compared, which relies on entries of one unit lying next to each other.
    // Units AB, AB, CD give two rows, with first_entry 0 and 2.
    if (rows.empty() || std::memcmp(rows.back().unit, unit, 4) != 0) {
      if (rows.size() == rows.capacity()) {
        try {
          // Room is made here so that push_back below never has to allocate and running out of
          // memory is reported under its own code.
          rows.reserve(rows.capacity() + kDirGrow / kVktKeyDirEntrySize);
        } catch (const std::bad_alloc&) {
          vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrKeyDirGrowth);
          return false;
        }
      }
      KeyDirEntry d{};
      std::memcpy(d.unit, unit, 4);
      d.first_entry = n;
      rows.push_back(d);
    }
    rows.back().posting_total += e.posting_length;
    return true;
  };
  // The entries are read kDirReadEntries at a time and decoded where they
  // lie, each a key of one entry; from an entry that is not (a damaged
  // part) on, one key at a time, as vktReadKeyEntry reads them.
  std::vector<unsigned char> raw;
  try {
    raw.resize(static_cast<size_t>(kDirReadEntries) * kVktKeyEntrySize);
  } catch (const std::bad_alloc&) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrKeyDirRows);
    return -1;
  }
  // n is the number of entries already in rows. 5000 entries are read as 2048, 2048 and 904.
  int32_t n = 0;
  while (n < h->df_entries) {
    const int32_t take = h->df_entries - n < kDirReadEntries ? h->df_entries - n : kDirReadEntries;
    if (!vktKeyFileRead(fs, raw.data(), static_cast<size_t>(take) * kVktKeyEntrySize, VKT_RC_EOF,
                        kVktErrEntryEnd, kVktErrEntryRead, gsp)) {
      return -1;
    }
    int32_t i = 0;
    for (; i < take; ++i) {
      KeyEntry e;
      vktDecodeKeyEntry(raw.data() + static_cast<size_t>(i) * kVktKeyEntrySize, &e);
      if (vktKeyEntryCount(e) != 1) break;
      if (!add(e, n + i)) return -1;
    }
    n += i;
    if (i == take) continue;
    // The block read has already gone past entry n, so the stream is set back to it. The loop
    // below then runs to the last entry, which ends the outer loop too.
    if (!vktKeyFileSeek(fs, vktKeyEntryOffset(n), kVktErrEntryPosition, gsp)) return -1;
    for (; n < h->df_entries; ++n) {
      KeyEntry e;
      if (vktReadKeyEntry(fs, &e, -1, gsp) < 0 || !add(e, n)) return -1;
    }
  }
  if (RankGroups(rows, gsp) != 0) return -1;
  if (vktStreamSeek(s, 0, SEEK_END) != 0) {
    KeyFileStatus(fs, VKT_RC_SEEK, kVktErrKeyDirEnd, gsp);
    return -1;
  }
  // Checked before the first row is written, since the rows must begin right behind the last
  // entry; the sum therefore has no term for them.
  int64_t want = fs->base_offset + static_cast<int64_t>(kVktIndexHeaderSize) +
                 28LL * (static_cast<int64_t>(h->df_entries) + h->v_entries);
  if (vktStreamTell(s) != want) {
    char name[kVktFileNameSize];
    KeyFileName(fs, name);
    vktSetFileStatus(gsp, VKT_RC_INTEGRITY, kVktErrKeyDirOffset, name, nullptr, 0);
    return -1;
  }
  for (const KeyDirEntry& d : rows) {
    unsigned char b[kVktKeyDirEntrySize];
    vktEncodeKeyDirEntry(d, b);
    if (vktStreamWrite(b, sizeof b, 1, s) != 1) {
      KeyFileStatus(fs, VKT_RC_WRITE, kVktErrKeyDirWrite, gsp);
      return -1;
    }
  }
  h->dir_rows = static_cast<int32_t>(rows.size());
  return 0;
}

}  // namespace

// A part whose directory exists already only gets its header rewritten. When the build fails the
// header is not written, so the stored one still shows no rows.
int vktFinishSection(FileSet* fs, ApiStatus* gsp) {
  if (vktOpenIndexFile(fs, "rb+", gsp) != 0) return -1;
  IndexHeader h;
  int rc = vktReadIndexHeader(fs, &h, nullptr, gsp) < 0 ? -1 : 0;
  if (rc == 0 && h.df_keys > 0 && h.unit_width <= 3 && h.dir_rows == 0) {
    rc = BuildDirectory(fs, &h, gsp);
  }
  if (rc == 0) rc = vktWriteIndexHeader(fs, &h, gsp);
  VktScratchStatus s;
  // After a failure the close reports into a scratch status, so the first error stays in gsp;
  // after success a failing close makes the whole call fail.
  vktCloseIndexFile(fs, rc == 0 ? gsp : s.get());
  return rc != 0 || vktStatusFailed(gsp) ? -1 : 0;
}
