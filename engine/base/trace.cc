/*
 * Writes the readable text trace and the binary call records, and holds the process-wide switches
 * that turn them on. An exported call's record passes through OpenRecord, which checks the switch
 * and the nesting level, then vktBinTraceOpen, which writes the header, and then a BinWriter that
 * streams the fields and closes the file when it goes out of scope. The block helpers write a
 * structure's address first and its contents only if the address is not null, so a reader can tell
 * which follows. The switches keep their last value until vktProbeTraceSwitches or
 * vktSetTraceSwitches changes them.
 */
#include "engine/base/trace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>

#include "os/byte_order.h"
#include "engine/base/sys_io.h"
#include "engine/base/util.h"

namespace {

std::atomic<char> g_text_switch{'N'};
std::atomic<char> g_bin_switch{'N'};
// One counter serves the whole process, not one per thread. Being a signed char, it holds nesting
// depths up to 127.
std::atomic<signed char> g_nest{0};

constexpr const char* kPrefix = "                 ";  // 17 spaces
constexpr int kFileChunk = 8192;

// Streams the fields of one binary record; after the first failed write it
// writes nothing more and the record stays unfinished (no end marker).
class BinWriter {
 public:
  // Takes over the stream, which the destructor closes. A null stream is allowed and turns the
  // field writers into no-ops.
  explicit BinWriter(EngineStream* s) : s_(s) {}
  ~BinWriter() {
    if (s_ == nullptr) return;
    // The end marker is the reader's proof that the record is complete, so it is left out after a
    // failed write; the stream is closed either way.
    if (ok_) {
      static const unsigned char kEnd[2] = {0xEE, 0xEE};
      Bytes(kEnd, 2);
    }
    vktBinTraceClose(s_);
  }
  BinWriter(const BinWriter&) = delete;
  BinWriter& operator=(const BinWriter&) = delete;

  bool active() const { return s_ != nullptr && ok_; }

  void Bytes(const void* p, size_t n) {
    // An empty field returns here and leaves ok_ as it was, so it cannot be mistaken for a failed
    // write.
    if (!active() || n == 0) return;
    if (vktStreamWrite(p, n, 1, s_) != 1) ok_ = false;
  }
  void Zeros(size_t n) {
    static const unsigned char kZero[64] = {0};
    while (n > 0) {
      // Works in blocks of at most 64 bytes: 150 zeros go out as 64, 64 and 22.
      size_t k = n < sizeof kZero ? n : sizeof kZero;
      Bytes(kZero, k);
      n -= k;
    }
  }
  void U8(unsigned v) {
    unsigned char b = static_cast<unsigned char>(v);
    Bytes(&b, 1);
  }
  void BE16(unsigned v) {
    unsigned char b[2];
    vkt::StoreBE16(b, static_cast<uint16_t>(v));
    Bytes(b, 2);
  }
  // Keeps the low 32 bits of v, so -1 is stored as FF FF FF FF and callers can pass 64-bit sizes
  // and offsets without a cast.
  void BE32(int64_t v) {
    unsigned char b[4];
    vkt::StoreBE32(b, static_cast<uint32_t>(v));
    Bytes(b, 4);
  }
  void Host32(uint32_t v) {
    unsigned char b[4];
    vkt::StoreHost32(b, v);
    Bytes(b, 4);
  }
  void Ptr(const void* p) {
    unsigned char b[4];
    vkt::StorePointer32(b, p);
    Bytes(b, 4);
  }
  // The lens of strings, then the strings with their NULs. A null string
  // has length 0 and contributes no bytes.
  void Strings(std::initializer_list<const char*> strs) {
    // For {"ab", nullptr} this writes 00 03 00 00, then 'a', 'b' and the NUL. The same StrLen
    // serves both loops, so lengths and bytes agree.
    for (const char* s : strs) BE16(StrLen(s));
    for (const char* s : strs) Bytes(s, StrLen(s));
  }
  // int size of a file, then its contents in pieces of at most 8 KB; a file
  // that cannot be opened is recorded with size 0.
  void File(const char* path) {
    if (!active()) return;
    EngineStream* in = path != nullptr ? vktStreamOpenEx(path, "rb", 0) : nullptr;
    int64_t size = in != nullptr ? vktStreamSize(in) : 0;
    // A size that is negative or does not fit the 4-byte field is recorded as 0, and no contents
    // follow.
    if (size < 0 || size > INT32_MAX) size = 0;
    BE32(size);
    unsigned char chunk[kFileChunk];
    int64_t left = size;
    while (left > 0 && active()) {
      size_t want = left < kFileChunk ? static_cast<size_t>(left) : kFileChunk;
      size_t got = vktStreamRead(chunk, 1, want, in);
      // If the file yields less than its measured size, the gap is filled with zeros. The contents
      // then match the size already written, and the fields after them stay where a reader expects
      // them.
      if (got < want) std::memset(chunk + got, 0, want - got);
      Bytes(chunk, want);
      left -= static_cast<int64_t>(want);
    }
    vktStreamClose(in);
  }
  void Status(const ApiStatus* st) {
    // A null status adds no bytes; the pointer that Tail writes just before it tells the reader
    // so.
    if (st == nullptr) return;
    BE32(st->retcode);
    BE32(st->errcode);
    U8(st->retrieve_status);
    U8(st->processed_index);
    Bytes(st->rsv1, sizeof st->rsv1);
    Bytes(st->errfname1, sizeof st->errfname1);
    Bytes(st->errfname2, sizeof st->errfname2);
    BE32(st->system_errno);
    BE32(st->detail);
    Bytes(st->rsv2, sizeof st->rsv2);
  }
  void Tail(const ApiStatus* gsp) {
    Ptr(gsp);
    Status(gsp);
  }

 private:
  static size_t StrLen(const char* s) {
    if (s == nullptr) return 0;
    size_t n = std::strlen(s) + 1;
    // The length must fit its 2-byte field. A longer string is cut to 65535 bytes and then has no
    // NUL in the record.
    return n > 0xFFFF ? 0xFFFF : n;
  }
  EngineStream* s_;
  bool ok_ = true;
};

// Opens a record of the given kind; inactive when nothing must be written.
EngineStream* OpenRecord() {
  // The switch and the nesting level are tested before the file system is touched, so a call that
  // is not traced costs two atomic loads.
  if (!vktBinTraceOn() || vktTraceNestLevel() > 0) return nullptr;
  return vktBinTraceOpen("ab");
}

void IndexParmBlock(BinWriter& w, const IndexParm* p) {
  w.Ptr(p);
  if (p == nullptr) return;
  w.U8(p->index_type);
  w.U8(p->codepage);
  w.U8(p->index_purpose);
  w.U8(p->disable);
  w.BE32(p->vvglength);
  w.U8(p->word_rule);
  w.U8(p->x_ngram_length);
  w.BE16(static_cast<uint16_t>(p->block_threshold));
  w.BE16(static_cast<uint16_t>(p->block_size));
  w.U8(p->rsv_unread);
  w.U8(p->stop_word_list_num);
  w.Ptr(p->paStopWordList);
  w.Bytes(p->reserved, sizeof p->reserved);
  // 255 keeps the stored stop-word table and names no list files.
  if (p->paStopWordList == nullptr || p->stop_word_list_num == 255) return;
  for (int i = 0; i < p->stop_word_list_num; ++i) {
    const char* name = p->paStopWordList[i].pszStopWordList;
    // The length counts the NUL, so an 8-character name gives 9. A null name gives length 0, and
    // File then records size 0 for it, which keeps the same two parts in each entry.
    w.BE32(name != nullptr ? static_cast<int64_t>(std::strlen(name)) + 1 : 0);
    if (name != nullptr) w.Bytes(name, std::strlen(name) + 1);
    w.File(name);
  }
}

void SysParmBlock(BinWriter& w, const SysParm* p) {
  w.Ptr(p);
  if (p != nullptr) {
    w.BE32(p->poolsize);
    w.BE32(p->poolsizedelta);
    w.BE32(p->filemax);
    w.U8(static_cast<unsigned char>(p->displaylog));
    w.U8(static_cast<unsigned char>(p->nocancel));
    w.U8(static_cast<unsigned char>(p->rsv_unread));
    w.Bytes(p->reserved, sizeof p->reserved);
  }
  // The system parameter file is recorded even when p is null.
  w.File(kVktSysParmFile);
}

void DocInfoBlock(BinWriter& w, const DocInfo* d) {
  w.Ptr(d);
  if (d == nullptr) return;
  w.BE16(d->usDocType);
  w.Bytes(d->reserved, sizeof d->reserved);
}

// Offset of a pointer into the document from the document's start.
int64_t DocOffset(const char* p, const char* doc) {
  // The subtraction is done on integers because the pointers may be null or lie outside the
  // document, where pointer arithmetic is undefined.
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(doc));
}

void BoundaryBlock(BinWriter& w, const BoundaryInfo* b, const char* doc) {
  w.Ptr(b);
  if (b == nullptr) return;
  // The count is recorded as the caller gave it, but a negative one is treated as 0 for the loop.
  int count = b->delimiter_count > 0 ? b->delimiter_count : 0;
  w.BE32(b->delimiter_count);
  w.U8(b->hangul_marks);
  for (int i = 0; i < count && w.active(); ++i) {
    // A missing array contributes zeros, so each delimiter still takes 6 bytes and the recorded
    // count stays usable.
    w.BE16(b->delimiter_NO != nullptr ? static_cast<uint16_t>(b->delimiter_NO[i]) : 0);
    w.BE32(b->boundary_ptr != nullptr ? DocOffset(b->boundary_ptr[i], doc) : 0);
  }
  // Unlike the delimiter count, the field count is recorded as 0 when the table is missing, and no
  // entries follow.
  int fields = b->fld_count > 0 && b->fld_boundary != nullptr ? b->fld_count : 0;
  w.BE32(fields);
  for (int i = 0; i < fields && w.active(); ++i) {
    const FieldBoundary& f = b->fld_boundary[i];
    w.BE16(static_cast<uint16_t>(f.fld_number));
    w.BE32(DocOffset(f.fld_start_ptr, doc));
    w.BE32(DocOffset(f.fld_end_ptr, doc));
  }
}

void ItemBlocks(BinWriter& w, const ItemValue* items, int n) {
  w.Ptr(items);
  if (items == nullptr) return;
  // Testing active() stops the walk after a failed write, since nothing more would reach the file.
  // A negative n writes no items.
  for (int i = 0; i < n && w.active(); ++i) {
    const ItemValue& v = items[i];
    w.BE16(static_cast<uint16_t>(v.item_number));
    w.U8(static_cast<unsigned char>(v.item_type));
    w.Bytes(v.reserved1, sizeof v.reserved1);
    w.Ptr(v.char_ptr);
    w.BE16(static_cast<uint16_t>(v.char_len));
    w.Bytes(v.reserved2, sizeof v.reserved2);
    unsigned char d[8];
    vkt::StoreBEDouble(d, v.num_value);
    w.Bytes(d, 8);
    w.Bytes(v.reserved3, sizeof v.reserved3);
    // The text follows its own item's fixed part, not the whole array. It is left out when the
    // pointer is null, although char_len was already recorded.
    if (v.char_len > 0 && v.char_ptr != nullptr) w.Bytes(v.char_ptr, v.char_len);
  }
}

void DocNumbers(BinWriter& w, int numdoc, const int* docnos) {
  w.BE32(numdoc);
  // With a null array the count is still written but no numbers follow it.
  if (docnos == nullptr) return;
  for (int i = 0; i < numdoc && w.active(); ++i) w.BE32(docnos[i]);
}

void DumpLines(FILE* out, const unsigned char* p, int size) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int off = 0; off < size; off += 16) {
    char line[80];
    std::memset(line, ' ', 78);
    line[78] = '\n';
    line[79] = '\0';
    // The offset is formatted in a buffer of its own so that snprintf's NUL never lands inside the
    // line.
    char offs[9];
    std::snprintf(offs, sizeof offs, "%08X", static_cast<unsigned>(off));
    std::memcpy(line + 14, offs, 8);
    line[22] = ':';
    // A short last row keeps the blanks set by memset, so the character column stays aligned.
    int n = size - off < 16 ? size - off : 16;
    for (int i = 0; i < n; ++i) {
      unsigned char b = p[off + i];
      // Each group of four bytes takes 8 hex digits and a space. Byte 5 is in group 1 at place 1,
      // so it goes to column 25 + 9 + 2 = 36, and its character goes to column 66.
      int col = 25 + (i / 4) * 9 + (i % 4) * 2;
      line[col] = kHex[b >> 4];
      line[col + 1] = kHex[b & 15];
      line[61 + i] = (b < 0x20 || b > 0x7F) ? '.' : static_cast<char>(b);
    }
    std::fputs(line, out);
  }
}

}  // namespace

char vktTraceEnabled() { return vktFileAccess(kVktTextTraceFile, 0) == 0 ? 'Y' : 'N'; }
char vktBinTraceEnabled() { return vktFileAccess(kVktBinTraceFile, 0) == 0 ? 'Y' : 'N'; }

void vktSetTraceSwitches(char text, char binary) {
  g_text_switch.store(text, std::memory_order_relaxed);
  g_bin_switch.store(binary, std::memory_order_relaxed);
}

namespace {

// The stamp of the current directory taken before the last marker tests
// that found no entry of either name (untrusted: none). Any stamp kept here
// is sound whichever thread kept it: a marker made after the stamp was
// taken changes the directory's times.
std::mutex g_probe_mutex;
VktDirStamp g_probe_stamp{};

// No directory entry of that name: a dangling link, which the access test
// does not see, could get its target without the directory changing.
bool NoEntry(const char* name) {
  struct stat st;
  // Only ENOENT proves that the entry is absent. Any other failure counts as possibly present, so
  // no stamp is kept on the strength of it.
  return vktSys().fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

}  // namespace

void vktProbeTraceSwitches() {
  struct stat dir;
  // The directory must be examined before the marker tests. A marker made between the two then
  // differs from the kept stamp and is found by the next probe; with the order reversed it could
  // be missed.
  const bool have_dir = vktSys().stat(".", &dir) == 0;
  if (have_dir) {
    std::lock_guard<std::mutex> lock(g_probe_mutex);
    // With an unchanged, trusted stamp the earlier negative result still holds, so both switches
    // go off without looking for the markers.
    if (g_probe_stamp.trusted && vktDirStampShows(g_probe_stamp, dir)) {
      vktSetTraceSwitches('N', 'N');
      return;
    }
  }
  const char text = vktTraceEnabled();
  const char binary = vktBinTraceEnabled();
  vktSetTraceSwitches(text, binary);
  VktDirStamp stamp{};
  // A stamp is worth keeping only if neither marker was found and neither name has an entry.
  // Otherwise the untrusted default replaces the old stamp, and the next probe runs the marker
  // tests again.
  if (have_dir && text == 'N' && binary == 'N' && NoEntry(kVktTextTraceFile) &&
      NoEntry(kVktBinTraceFile)) {
    vktTakeDirStamp(dir, &stamp);
  }
  // The lock covers the shared stamp alone and is not held during the file tests, so threads may
  // probe at the same time.
  std::lock_guard<std::mutex> lock(g_probe_mutex);
  g_probe_stamp = stamp;
}
bool vktTextTraceOn() { return g_text_switch.load(std::memory_order_relaxed) == 'Y'; }
bool vktBinTraceOn() { return g_bin_switch.load(std::memory_order_relaxed) == 'Y'; }

// Each enter needs a matching leave, or binary records stay suppressed for the rest of the
// process. VktTraceNest pairs them by scope.
void vktTraceNestEnter() { g_nest.fetch_add(1, std::memory_order_relaxed); }
void vktTraceNestLeave() { g_nest.fetch_sub(1, std::memory_order_relaxed); }
int vktTraceNestLevel() { return g_nest.load(std::memory_order_relaxed); }

void vktTrace(FILE* stream, const char* title, const char* name, const void* addr, int size) {
  // With a null stream nothing is traced, but standard output is still flushed.
  if (stream != nullptr) {
    if (title != nullptr) {
      char tt[64];
      vktTimeText(nullptr, tt, sizeof tt);
      // The format has no newline because the text from vktTimeText already ends in one.
      std::fprintf(stream, "%s=== %s === %s", kPrefix, title, tt);
    }
    if (name != nullptr && name[0] != '\0') {
      // Only the low 32 bits of the address are shown, which fits the 8-digit field on 64-bit
      // systems too.
      unsigned long at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addr));
      const unsigned char* p = static_cast<const unsigned char*>(addr);
      // Values of 1, 2 or 4 bytes are shown as signed decimals in host byte order as well as in
      // the dump; a single byte FF prints as -1. Other sizes get the name and address line, then
      // the dump.
      if (size == 1 || size == 2 || size == 4) {
        std::fprintf(stream, "%s %s (%08lx) = ", kPrefix, name, at);
        if (size == 1) {
          std::fprintf(stream, "%6d\n", p != nullptr ? static_cast<signed char>(p[0]) : 0);
        } else if (size == 2) {
          int16_t v = 0;
          // The value is copied out because addr need not be aligned for its type.
          if (p != nullptr) std::memcpy(&v, p, 2);
          std::fprintf(stream, "%6d\n", v);
        } else {
          int32_t v = 0;
          if (p != nullptr) std::memcpy(&v, p, 4);
          std::fprintf(stream, "%10ld\n", static_cast<long>(v));
        }
      } else {
        std::fprintf(stream, "%s %s (%08lx)\n", kPrefix, name, at);
      }
      if (p != nullptr && size > 0) DumpLines(stream, p, size);
    }
  }
  std::fflush(stdout);
}

EngineStream* vktBinTraceOpen(const char* mode) {
  // Append mode would create a missing file, so existence is tested first. Deleting the marker
  // therefore stops new records even while the switch is still 'Y'.
  if (vktFileAccess(kVktBinTraceFile, 0) != 0) return nullptr;
  EngineStream* s = vktStreamOpenEx(kVktBinTraceFile, mode, 0);
  if (s == nullptr) return nullptr;
  // The 13 bytes are 4 for the format, 1 flag byte, 4 for the time and 4 zeros. They go out in one
  // write, and if it fails the stream is closed and the caller gets null.
  unsigned char head[13];
  vkt::StoreBE32(head, 2);
  head[4] = 1;
  vkt::StoreBE32(head + 5, static_cast<uint32_t>(std::time(nullptr)));
  vkt::StoreBE32(head + 9, 0);
  if (vktStreamWrite(head, sizeof head, 1, s) != 1) {
    vktStreamClose(s);
    return nullptr;
  }
  return s;
}

void vktBinTraceClose(EngineStream* s) { vktStreamClose(s); }

void vktBinTraceCreateIndexInit(CreateWork* const* cwpp, const char* idxname, const char* outdir,
                                const char* wrkdir, char operation, char batchonline,
                                const IndexParm* hcparmp, const SysParm* sysp,
                                const int* currmaxdoc, const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  // Leaving here when tracing is off means the arguments are not looked at. Otherwise the fields
  // below go out in file order, and w's destructor ends the record on return.
  if (!w.active()) return;
  w.BE16(kVktBtCreateIndexInit);
  w.Ptr(cwpp != nullptr ? *cwpp : nullptr);
  w.Strings({idxname, outdir, wrkdir});
  w.U8(static_cast<unsigned char>(operation));
  w.U8(static_cast<unsigned char>(batchonline));
  IndexParmBlock(w, hcparmp);
  SysParmBlock(w, sysp);
  w.BE32(currmaxdoc != nullptr ? *currmaxdoc : 0);
  w.Tail(gsp);
}

void vktBinTraceCreateIndexOneDocExt(const void* voidcwp, const char* docmp, int doclen, int docno,
                                     const int* startpos, const BoundaryInfo* beip,
                                     const DocInfo* docinfo, const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  w.BE16(kVktBtCreateIndexOneDocExt);
  w.Ptr(voidcwp);
  // The record puts the document number before the length, the reverse of the parameter order.
  w.BE32(docno);
  w.BE32(doclen);
  if (doclen > 0) {
    if (docmp != nullptr) {
      w.Bytes(docmp, static_cast<size_t>(doclen));
    } else {
      // A null text with a positive length is written as that many zeros, so the bytes present
      // always match doclen.
      w.Zeros(static_cast<size_t>(doclen));
    }
  }
  w.BE32(startpos != nullptr ? *startpos : 0);
  // Boundary pointers are recorded as offsets from docmp, so they can be matched to the text
  // stored above.
  BoundaryBlock(w, beip, docmp);
  DocInfoBlock(w, docinfo);
  w.Tail(gsp);
}

void vktBinTraceCreateItemIndexOneDocExt(const void* voidcwp, int docno, int item_num,
                                         const ItemValue* item, const DocInfo* docinfo,
                                         const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  w.BE16(kVktBtCreateItemIndexOneDocExt);
  w.Ptr(voidcwp);
  w.BE32(docno);
  w.BE32(item_num);
  ItemBlocks(w, item, item_num);
  DocInfoBlock(w, docinfo);
  w.Tail(gsp);
}

void vktBinTraceCreateIndexLast(const void* pvoidcwh, const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  w.BE16(kVktBtCreateIndexLast);
  w.Ptr(pvoidcwh);
  w.Tail(gsp);
}

void vktBinTraceFinish(VktBinTraceKind kind, const void* handle, char go_or_cancel,
                       const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  // The kind comes from the caller because several calls share this layout.
  w.BE16(kind);
  w.Ptr(handle);
  w.U8(static_cast<unsigned char>(go_or_cancel));
  w.Tail(gsp);
}

void vktBinTraceDeleteDocs(const void* handle, int numdoc, const int* docnos, int reserved,
                           const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  w.BE16(kVktBtDeleteDocs);
  w.Ptr(handle);
  DocNumbers(w, numdoc, docnos);
  // This field is in host byte order, unlike the other integers of the record.
  w.Host32(static_cast<uint32_t>(reserved));
  w.Tail(gsp);
}

void vktBinTraceMergeIndex(const void* voidmwpp, const char* idxname, const char* idxdir,
                           const char* wrkdir, const SysParm* sysp, const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  w.BE16(kVktBtMergeIndex);
  w.Ptr(voidmwpp);
  w.Strings({idxname, idxdir, wrkdir});
  SysParmBlock(w, sysp);
  w.Tail(gsp);
}

void vktBinTraceDeleteDoc(const void* cwp, const char* idxname, const char* idxdir,
                          const char* wrkdir, int numdoc, const int* docnos, const SysParm* sysp,
                          const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  w.BE16(kVktBtDeleteDoc);
  w.Ptr(cwp);
  w.Strings({idxname, idxdir, wrkdir});
  DocNumbers(w, numdoc, docnos);
  SysParmBlock(w, sysp);
  w.Tail(gsp);
}

void vktBinTraceVerifyIndex(const char* idxname, const char* idxdir, const char* outfn,
                            char displaylog, const void* docip, const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  w.BE16(kVktBtVerifyIndex);
  w.Strings({idxname, idxdir, outfn});
  w.U8(static_cast<unsigned char>(displaylog));
  // Only the address of docip is recorded, not what it points to.
  w.Ptr(docip);
  w.Tail(gsp);
}

void vktBinTraceMoveIndex(char function, const char* idxname, const char* idxdir,
                          const char* targetname, const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  w.BE16(kVktBtMoveIndex);
  w.U8(static_cast<unsigned char>(function));
  w.Strings({idxname, idxdir, targetname});
  w.Tail(gsp);
}

void vktBinTraceDeleteIndex(char function, const char* idxname, const char* idxdir,
                            const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  w.BE16(kVktBtDeleteIndex);
  w.U8(static_cast<unsigned char>(function));
  w.Strings({idxname, idxdir});
  w.Tail(gsp);
}

void vktBinTraceStatus(const void* handle, const int* output, const ApiStatus* gsp) {
  BinWriter w(OpenRecord());
  if (!w.active()) return;
  // An exit record has no kind: the handle follows the header directly. A null output adds no
  // bytes, so a reader needs the call's entry record to know whether an integer is present.
  w.Ptr(handle);
  if (output != nullptr) w.BE32(*output);
  w.Tail(gsp);
}
