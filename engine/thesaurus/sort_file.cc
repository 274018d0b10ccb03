/*
 * Gathers word occurrences in memory, merges them into one sorted run on disk whenever the next no
 * longer fits, and hands them back in text order or in arrival order. The calls go
 * vktCnetSortInit, start 'W', the adds, then start 'S' with vktCnetSortNext or start 'R' with
 * vktCnetSortNextArrival, and last close and remove. Each add goes to memory and to the log, so
 * arrival order does not depend on sorting. Sorted reading merges the run with what is still in
 * memory, without a last flush. Flushing and sorted reading share the cursor and the run's current
 * entry.
 */
#include "engine/thesaurus/sort_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "os/byte_order.h"
#include "engine/base/sys_io.h"
#include "engine/thesaurus/cnet_status.h"

namespace {

constexpr uint32_t kErrBuffers = 300;
constexpr uint32_t kErrOffset = 301;
constexpr uint32_t kErrStack = 302;
constexpr uint32_t kErrStackGrow = 303;
constexpr uint32_t kErrOpenPair = 308;
constexpr uint32_t kErrMode = 309;
constexpr uint32_t kErrClose = 351;
constexpr uint32_t kErrEntryWrite = 352;
constexpr uint32_t kErrTextWrite = 353;
constexpr uint32_t kErrEntryRead = 354;
constexpr uint32_t kErrTextRead = 355;
constexpr uint32_t kErrRemove = 356;

constexpr size_t kStackStep = 512;

enum { kEntries = 0, kTexts = 1 };

// Fetch the pointer anew after the entry buffer was resized, since the array may have moved.
CnetSortEntry* Entries(CnetSortFile* sf) { return reinterpret_cast<CnetSortEntry*>(sf->entries.data()); }

// a before b in the sort order.
bool Before(const CnetSortEntry& a, const unsigned char* at, const CnetSortEntry& b,
            const unsigned char* bt) {
  // "car" comes before "carpet": the first 3 bytes are equal and the shorter text wins. Two
  // entries "car" fall back to their occurrence numbers, which are unique, so no two different
  // entries compare equal.
  uint32_t n = a.length < b.length ? a.length : b.length;
  int c = n == 0 ? 0 : std::memcmp(at, bt, n);
  if (c != 0) return c < 0;
  if (a.length != b.length) return a.length < b.length;
  return a.occurrence < b.occurrence;
}

// Starts both files at position 0, which the offset rule of WritePair and ReadPair relies on. If
// the second file fails to open, the first stays open until the pair is closed.
bool OpenPair(CnetSortPair* p, const char* mode, CnetStatus* st) {
  for (int i = 0; i < 2; ++i) {
    // A work file written is made anew: nothing planted at its name is
    // written through.
    const bool writes = std::strcmp(mode, "rb") != 0;
    p->stream[i] = writes ? vktStreamOpenFresh(p->path[i]) : vktStreamOpenEx(p->path[i], mode, 0);
    p->pos[i] = 0;
    if (p->stream[i] == nullptr) {
      vktCnetSetFile(st, CNET_RC_OPEN, kErrOpenPair, p->path[i]);
      return false;
    }
  }
  p->ended = false;
  return true;
}

// Closed streams are set to null and skipped, so closing a pair again does no harm. A failure on
// the entry file does not keep the text file from being closed; with a null status failures go
// unreported.
void ClosePair(CnetSortPair* p, CnetStatus* st) {
  for (int i = 0; i < 2; ++i) {
    if (p->stream[i] == nullptr) continue;
    if (vktStreamClose(p->stream[i]) != 0 && st != nullptr) {
      vktCnetSetFile(st, CNET_RC_CLOSE, kErrClose, p->path[i]);
    }
    p->stream[i] = nullptr;
  }
}

// Appends an entry and its text to a writing pair; the entry's offset
// becomes the text file's length before the text.
bool WritePair(CnetSortPair* p, CnetSortEntry e, const unsigned char* text, CnetStatus* st) {
  // The entry is a copy, so the caller's entry keeps its offset into the memory buffer while the
  // file gets its own.
  e.offset = static_cast<uint32_t>(p->pos[kTexts]);
  unsigned char raw[kCnetSortEntrySize];
  vktCnetEncodeSortEntry(e, raw);
  if (vktStreamWrite(raw, 1, sizeof raw, p->stream[kEntries]) != sizeof raw) {
    vktCnetSetFile(st, CNET_RC_WRITE, kErrEntryWrite, p->path[kEntries]);
    return false;
  }
  p->pos[kEntries] += kCnetSortEntrySize;
  if (e.length != 0 && vktStreamWrite(text, 1, e.length, p->stream[kTexts]) != e.length) {
    vktCnetSetFile(st, CNET_RC_WRITE, kErrTextWrite, p->path[kTexts]);
    return false;
  }
  p->pos[kTexts] += e.length;
  p->has_data = true;
  return true;
}

// Reads the pair's next entry and text into p->current; marks the pair
// ended at the end of its entry file.
bool ReadPair(CnetSortPair* p, CnetStatus* st) {
  if (p->ended) return true;
  unsigned char raw[kCnetSortEntrySize];
  size_t n = vktStreamRead(raw, 1, sizeof raw, p->stream[kEntries]);
  if (n != sizeof raw) {
    // Only an end exactly between two entries is a regular end. A rest of 1 to 15 bytes is a cut
    // entry and fails as a read error.
    if (vktStreamError(p->stream[kEntries]) != 0 || n != 0) {
      vktCnetSetFile(st, CNET_RC_READ, kErrEntryRead, p->path[kEntries]);
      return false;
    }
    p->ended = true;
    return true;
  }
  p->pos[kEntries] += kCnetSortEntrySize;
  vktCnetDecodeSortEntry(raw, &p->current);
  // Texts lie back to back, so each offset must equal the text bytes read so far: lengths 3 and 5
  // give offsets 0 and 3, and the next entry must have 8. Anything else means the two files do not
  // belong together.
  if (p->current.offset != p->pos[kTexts]) {
    vktCnetSetFile(st, CNET_RC_UNEXPECTED, kErrOffset, p->path[kEntries]);
    return false;
  }
  uint32_t len = p->current.length;
  // An empty text still gets a buffer of one byte.
  if (!p->text.Resize(len == 0 ? 1 : len)) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrTextRead);
    return false;
  }
  if (len != 0 && vktStreamRead(p->text.data(), 1, len, p->stream[kTexts]) != len) {
    vktCnetSetFile(st, CNET_RC_READ, kErrTextRead, p->path[kTexts]);
    return false;
  }
  p->pos[kTexts] += len;
  return true;
}

// Opens the run for reading and reads its first entry; a run that never
// received data counts as ended.
bool OpenRun(CnetSortFile* sf, CnetStatus* st) {
  // Marking the run ended first makes a merge without run data take everything from memory;
  // OpenPair clears the mark when there is data.
  sf->run.ended = true;
  if (!sf->run.has_data) return true;
  return OpenPair(&sf->run, "rb", st) && ReadPair(&sf->run, st);
}

bool SortMemory(CnetSortFile* sf, CnetStatus* st) {
  // The flag spares a second sort when nothing was added since the last one; vktCnetSortAdd clears
  // it.
  if (!sf->sorted && !vktCnetSortEntries(Entries(sf), sf->count, sf->texts.data(), st)) return false;
  sf->sorted = true;
  return true;
}

// Which source gives the next entry: true for memory.
bool MemoryFirst(CnetSortFile* sf) {
  // The cursor is tested first because the comparison indexes the array with it. False also comes
  // back when both sources are empty, so callers ask Exhausted before.
  if (sf->cursor >= sf->count) return false;
  if (sf->run.ended) return true;
  const CnetSortEntry& m = Entries(sf)[sf->cursor];
  return Before(m, sf->texts.data() + m.offset, sf->run.current, sf->run.text.data());
}

bool Exhausted(CnetSortFile* sf) { return sf->cursor >= sf->count && sf->run.ended; }

void Fill(CnetSortItem* item, const CnetSortEntry& e) {
  item->occurrence = e.occurrence;
  item->length = e.length;
  item->strength = e.strength;
  item->code[0] = e.code[0];
  item->code[1] = e.code[1];
}

bool CopyText(unsigned char* out, size_t cap, const unsigned char* text, uint32_t len,
              CnetStatus* st) {
  // A text too long for the caller is refused whole, not cut. The item is already filled by then,
  // so its length tells the size needed.
  if (len > cap) {
    vktCnetSet(st, CNET_RC_PARAM, kErrTextRead);
    return false;
  }
  if (len != 0) std::memcpy(out, text, len);
  return true;
}

// Grows the entry array or the text buffer by doubling up to limit.
bool GrowEntries(CnetSortFile* sf) {
  // Four doublings lead from 4096 to 65536 entries. After a failed resize the capacity stays as it
  // was and vktCnetSortAdd falls back to a flush.
  if (sf->entry_cap >= kCnetSortMaxEntries) return false;
  uint32_t want = sf->entry_cap * 2;
  if (!sf->entries.Resize(size_t{want} * kCnetSortEntrySize)) return false;
  sf->entry_cap = want;
  return true;
}

// Relies on the non-zero size set by start 'W', as doubling 0 would get nowhere. A need of 200000
// bytes goes from 65536 over 131072 to 262144. Growth reached before a failure is kept.
bool GrowTexts(CnetSortFile* sf, size_t need) {
  while (sf->texts.size() < need) {
    if (sf->texts.size() >= kCnetSortMaxText) return false;
    if (!sf->texts.Resize(sf->texts.size() * 2)) return false;
  }
  return true;
}

bool Fits(CnetSortFile* sf, uint32_t length) {
  return sf->count < sf->entry_cap && sf->text_used + length <= sf->texts.size();
}

}  // namespace

// Host byte order ties the work files to the machine that writes them; they are read back only by
// the decoder below.
void vktCnetEncodeSortEntry(const CnetSortEntry& e, unsigned char* out) {
  vkt::StoreHost32(out, static_cast<uint32_t>(e.occurrence));
  vkt::StoreHost32(out + 4, e.offset);
  vkt::StoreHost32(out + 8, e.length);
  out[12] = e.strength;
  out[13] = 0;
  out[14] = e.code[0];
  out[15] = e.code[1];
}

void vktCnetDecodeSortEntry(const unsigned char* in, CnetSortEntry* e) {
  e->occurrence = static_cast<int32_t>(vkt::LoadHost32(in));
  e->offset = vkt::LoadHost32(in + 4);
  e->length = vkt::LoadHost32(in + 8);
  e->strength = in[12];
  e->zero = 0;
  e->code[0] = in[14];
  e->code[1] = in[15];
}

// Stops at the first path that does not fit, leaving the later ones unset, so a false result rules
// out starting.
bool vktCnetSortInit(CnetSortFile* sf, const char* dir, const char* name) {
  CnetSortPair* pairs[3] = {&sf->run, &sf->merge, &sf->log};
  const char* const ext[3][2] = {{"$00", "$01"}, {"$10", "$11"}, {"$20", "$21"}};
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < 2; ++i) {
      if (!vktCnetPathIn(pairs[p]->path[i], kCnetPathSize, dir, name, ext[p][i])) return false;
    }
  }
  return true;
}

bool vktCnetSortStart(CnetSortFile* sf, char mode, CnetStatus* st) {
  switch (mode) {
    case 'W':
      if (!sf->entries.Resize(size_t{kCnetSortFirstEntries} * kCnetSortEntrySize) ||
          !sf->texts.Resize(kCnetSortFirstText)) {
        vktCnetSet(st, CNET_RC_MEMORY, kErrBuffers);
        return false;
      }
      // The run's has_data is left alone here: it is false in a new object and cleared by
      // vktCnetSortRemove.
      sf->entry_cap = static_cast<uint32_t>(sf->entries.size() / kCnetSortEntrySize);
      sf->count = 0;
      sf->text_used = 0;
      sf->sorted = false;
      return OpenPair(&sf->log, "wb", st);
    case 'S':
      if (!SortMemory(sf, st)) return false;
      sf->cursor = 0;
      return OpenRun(sf, st);
    case 'R':
      // The log must be closed before it is read, so that its buffered output reaches the file.
      // The test looks at the whole status, so an error already in st stops here too.
      ClosePair(&sf->log, st);
      if (vktCnetFailed(st)) return false;
      if (!OpenPair(&sf->log, "rb", st)) return false;
      return ReadPair(&sf->log, st);
    default:
      vktCnetSet(st, CNET_RC_UNEXPECTED, kErrMode);
      return false;
  }
}

bool vktCnetSortAdd(CnetSortFile* sf, int32_t occurrence, const unsigned char* text,
                    uint32_t length, uint8_t strength, const uint8_t code[2], CnetStatus* st) {
  // The results of growing are ignored on purpose, because Fits decides: when growth hits its
  // limit or memory runs out, the entries go to disk instead.
  if (sf->count >= sf->entry_cap) GrowEntries(sf);
  if (sf->text_used + length > sf->texts.size()) GrowTexts(sf, sf->text_used + length);
  if (!Fits(sf, length)) {
    // After the flush, count and text_used are 0, so only a text longer than the whole buffer can
    // still fail to fit.
    if (!vktCnetSortFlush(sf, st)) return false;
    // A single text beyond the text buffer's limit gets a buffer of its own size.
    if (length > sf->texts.size() && !sf->texts.Resize(length)) {
      vktCnetSet(st, CNET_RC_MEMORY, kErrBuffers);
      return false;
    }
  }
  CnetSortEntry e{occurrence, static_cast<uint32_t>(sf->text_used), length, strength, 0,
                  {code[0], code[1]}};
  Entries(sf)[sf->count++] = e;
  if (length != 0) std::memcpy(sf->texts.data() + sf->text_used, text, length);
  sf->text_used += length;
  sf->sorted = false;
  // The log gets its own offset for the text from WritePair. Readers take an item of length 0 for
  // the end, so texts should not be empty.
  return WritePair(&sf->log, e, text, st);
}

// Merges two sorted sources in one pass, so there is a single run however often memory fills.
// Memory is given up only after the merged pair was written and closed without error.
bool vktCnetSortFlush(CnetSortFile* sf, CnetStatus* st) {
  if (!SortMemory(sf, st)) return false;
  sf->cursor = 0;
  if (!OpenRun(sf, st)) return false;
  if (!OpenPair(&sf->merge, "wb", st)) return false;
  while (!Exhausted(sf)) {
    if (MemoryFirst(sf)) {
      const CnetSortEntry& m = Entries(sf)[sf->cursor++];
      if (!WritePair(&sf->merge, m, sf->texts.data() + m.offset, st)) return false;
    } else {
      if (!WritePair(&sf->merge, sf->run.current, sf->run.text.data(), st)) return false;
      // Reading replaces the run's current entry and text, so it must come after they were written
      // out.
      if (!ReadPair(&sf->run, st)) return false;
    }
  }
  ClosePair(&sf->run, st);
  ClosePair(&sf->merge, st);
  // A failed close can mean lost output, so it is checked before the merged files take the run's
  // place.
  if (vktCnetFailed(st)) return false;
  std::swap(sf->run.stream, sf->merge.stream);
  // Exchanging the paths makes the merged files the run without renaming: after the first flush
  // the run lies in N.$10 and N.$11, after the second in N.$00 and N.$01 again. The next flush
  // writes the old run's files anew.
  std::swap(sf->run.path, sf->merge.path);
  std::swap(sf->run.has_data, sf->merge.has_data);
  sf->merge.has_data = false;
  sf->run.ended = true;
  sf->count = 0;
  sf->text_used = 0;
  sf->cursor = 0;
  sf->sorted = false;
  ++sf->flushes;
  return true;
}

bool vktCnetSortNext(CnetSortFile* sf, CnetSortItem* item, unsigned char* text, size_t cap,
                     CnetStatus* st) {
  *item = CnetSortItem{};
  // The item was cleared above, so the caller sees length 0 with a true result as the end.
  if (Exhausted(sf)) return true;
  if (MemoryFirst(sf)) {
    const CnetSortEntry& m = Entries(sf)[sf->cursor++];
    Fill(item, m);
    return CopyText(text, cap, sf->texts.data() + m.offset, m.length, st);
  }
  Fill(item, sf->run.current);
  if (!CopyText(text, cap, sf->run.text.data(), sf->run.current.length, st)) return false;
  // The run is read one entry ahead. A false result can therefore concern the following entry
  // although this item was already filled.
  return ReadPair(&sf->run, st);
}

bool vktCnetSortNextArrival(CnetSortFile* sf, CnetSortItem* item, unsigned char* text,
                            size_t cap, CnetStatus* st) {
  *item = CnetSortItem{};
  if (sf->log.ended) return true;
  Fill(item, sf->log.current);
  if (!CopyText(text, cap, sf->log.text.data(), sf->log.current.length, st)) return false;
  return ReadPair(&sf->log, st);
}

void vktCnetSortClose(CnetSortFile* sf, CnetStatus* st) {
  ClosePair(&sf->run, st);
  ClosePair(&sf->merge, st);
  ClosePair(&sf->log, st);
}

void vktCnetSortRemove(CnetSortFile* sf, CnetStatus* st) {
  CnetSortPair* pairs[3] = {&sf->run, &sf->merge, &sf->log};
  for (CnetSortPair* p : pairs) {
    for (const char* path : p->path) {
      // Without a flush the run and merge files were never made, so a missing file is no error.
      // All six names are covered even after flushes exchanged them, and a failed removal does not
      // stop the others.
      if (!vktCnetFileExists(path)) continue;
      if (vktSys().unlink(path) != 0) vktCnetSetFile(st, CNET_RC_DELETE, kErrRemove, path);
    }
    p->has_data = false;
    p->text.Free();
  }
  sf->entries.Free();
  sf->texts.Free();
  sf->entry_cap = sf->count = 0;
  sf->text_used = 0;
}

bool vktCnetSortEntries(CnetSortEntry* e, uint32_t n, const unsigned char* texts,
                        CnetStatus* st) {
  if (n < 2) return true;
  struct Range {
    int32_t lo, hi;
  };
  CnetBuffer stack;
  if (!stack.Resize(kStackStep)) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrStack);
    return false;
  }
  // A range takes 8 bytes, so the first 512 bytes hold 64 ranges.
  size_t cap = stack.size() / sizeof(Range);
  size_t top = 0;
  auto push = [&](int32_t lo, int32_t hi) {
    if (top == cap) {
      if (!stack.Resize(stack.size() + kStackStep)) return false;
      cap = stack.size() / sizeof(Range);
    }
    reinterpret_cast<Range*>(stack.data())[top++] = Range{lo, hi};
    return true;
  };
  auto less = [&](const CnetSortEntry& a, const CnetSortEntry& b) {
    return Before(a, texts + a.offset, b, texts + b.offset);
  };
  push(0, static_cast<int32_t>(n) - 1);
  while (top > 0) {
    Range r = reinterpret_cast<Range*>(stack.data())[--top];
    while (r.lo < r.hi) {
      // The pivot is copied because the swaps may move the entry it came from.
      CnetSortEntry pivot = e[r.lo + (r.hi - r.lo) / 2];
      int32_t i = r.lo, j = r.hi;
      // Both scans stop at an entry equal to the pivot, which keeps them inside the range. For c,
      // b, a the pivot is b: the ends are swapped, b is swapped with itself, and i = 2 and j = 0
      // leave two sides of one entry each.
      while (i <= j) {
        while (less(e[i], pivot)) ++i;
        while (less(pivot, e[j])) --j;
        if (i <= j) std::swap(e[i++], e[j--]);
      }
      // The smaller side is sorted next; the larger waits on the stack, so
      // the stack stays within log2(n) ranges.
      if (j - r.lo < r.hi - i) {
        // Sides of fewer than two entries are not pushed, as they are already in order.
        if (i < r.hi && !push(i, r.hi)) {
          vktCnetSet(st, CNET_RC_MEMORY, kErrStackGrow);
          return false;
        }
        r.hi = j;
      } else {
        if (r.lo < j && !push(r.lo, j)) {
          vktCnetSet(st, CNET_RC_MEMORY, kErrStackGrow);
          return false;
        }
        r.lo = i;
      }
    }
  }
  return true;
}
