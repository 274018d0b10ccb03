// Part-file subcommands: index file names, the header, key entries, key
// directory and posting lists of a part printed field by field, the dump of
// a part of an index (either format), and the GapCode and NibbleNumber
// codes.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "dev/vktdrv/engine_part.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/file_names.h"
#include "engine/storage/part_dump.h"
#include "engine/storage/part_format.h"
#include "engine/base/stream.h"

namespace vktdrv {
namespace {

// ---- codes -------------------------------------------------------------------

bool ParseHex(const Args& a, size_t from, std::vector<unsigned char>* out) {
  // The digits of all arguments are joined before they are paired, so bytes may be written apart
  // or together: "0a:ff", "0a ff" and "0aff" all give 0a ff. A byte may even be split between two
  // arguments.
  std::string digits;
  for (size_t i = from; i < a.size(); ++i) {
    for (char c : a[i]) {
      if (c == ' ' || c == ':') continue;
      // The cast is needed because isxdigit is undefined for negative values, which a plain char
      // can hold.
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      digits.push_back(c);
    }
  }
  // No digits at all is an error here, so a caller that gets true has at least one byte.
  if (digits.empty() || digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Only hex digits reach this point, so stoul has nothing to reject. "0a" gives 10.
    out->push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// The separator is printed in front of each byte but the first. With n = 0 only the line end comes
// out.
void PrintHex(const unsigned char* p, int n) {
  for (int i = 0; i < n; ++i) std::printf(i == 0 ? "%02x" : " %02x", p[i]);
  std::printf("\n");
}

bool ParseUnsigned32(const std::string& s, uint32_t* out) {
  long v;
  // The range is checked before the value is narrowed: where long has 64 bits, 4294967295 passes
  // and 4294967296 is refused instead of wrapping to 0.
  if (!ParseInt(s, &v) || v < 0 || v > 0xFFFFFFFFL) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

int CmdNibble(const Args& a) {
  uint32_t x, y;
  if (a.size() != 2 || !ParseUnsigned32(a[0], &x) || !ParseUnsigned32(a[1], &y)) {
    return Usage("nibble");
  }
  unsigned char out[kVktNibblePairMax];
  int n = vktEncodeNibblePair(x, y, out);
  // Zero bytes means that the pair does not fit the code. The arguments were well formed, so the
  // limits are printed and the exit status is 1, not a usage error.
  if (n == 0) {
    std::fprintf(stderr, "vktdrv: the pair takes A up to %lu and B up to %lu\n",
                 static_cast<unsigned long>(kVktNibbleAMax),
                 static_cast<unsigned long>(kVktNibbleBMax));
    return 1;
  }
  PrintHex(out, n);
  return 0;
}
VKTDRV_COMMAND("nibble", "A B  (the NibbleNumber pair as hex bytes)", CmdNibble);

// Decodes the codes in the hex arguments one after the other: decode(p,
// avail) prints one and returns its bytes, or 0 when it runs past the end.
template <typename Decode>
int DecodeAll(const Args& a, const char* command, const char* what, Decode decode) {
  std::vector<unsigned char> bytes;
  if (!ParseHex(a, 0, &bytes)) return Usage(command);
  // The loop has no step of its own and moves on by what decode returned. A result of 0 must
  // therefore leave the loop, or it would stay at the same byte.
  for (size_t at = 0; at < bytes.size();) {
    int n = decode(bytes.data() + at, bytes.size() - at);
    // The offset printed is where the unfinished code begins. With five bytes and a first code of
    // 2 bytes, a cut second code is reported at byte 2, after the first one has been printed.
    if (n == 0) {
      std::printf("incomplete %s at byte %lu\n", what, static_cast<unsigned long>(at));
      return 1;
    }
    at += n;
  }
  return 0;
}

int CmdNibbleDecode(const Args& a) {
  return DecodeAll(a, "nibble-decode", "pair", [](const unsigned char* p, size_t avail) {
    uint32_t x, y;
    int n = vktDecodeNibblePair(p, avail, &x, &y);
    // The numbers are printed only for a complete pair. The count is returned either way, as
    // DecodeAll uses it both to advance and to notice the end.
    if (n > 0) {
      std::printf("a=%lu b=%lu bytes=%d\n", static_cast<unsigned long>(x),
                  static_cast<unsigned long>(y), n);
    }
    return n;
  });
}
VKTDRV_COMMAND("nibble-decode", "HEX...  (NibbleNumber pairs, one after the other)",
               CmdNibbleDecode);

int CmdGap(const Args& a) {
  if (a.empty()) return Usage("gap");
  // Each number is printed before the next one is parsed, so a bad argument produces the usage
  // text after the codes of the numbers in front of it.
  for (const std::string& s : a) {
    uint32_t v;
    if (!ParseUnsigned32(s, &v)) return Usage("gap");
    unsigned char out[kVktGapCodeMax];
    PrintHex(out, vktEncodeGapCode(v, out));
  }
  return 0;
}
VKTDRV_COMMAND("gap", "N...  (the GapCode of each number as hex bytes)", CmdGap);

int CmdGapDecode(const Args& a) {
  return DecodeAll(a, "gap-decode", "code", [](const unsigned char* p, size_t avail) {
    uint32_t v;
    int n = vktDecodeGapCode(p, avail, &v);
    if (n > 0) std::printf("value=%lu bytes=%d\n", static_cast<unsigned long>(v), n);
    return n;
  });
}
VKTDRV_COMMAND("gap-decode", "HEX...  (GapCodes, one after the other)", CmdGapDecode);

// ---- file names --------------------------------------------------------------

int CmdFileName(const Args& a) {
  // Five positional arguments are followed by option pairs. They fill a FileSet in the way an
  // index would, and the name built from it is printed without any file being opened here.
  if (a.size() < 5) return Usage("file-name");
  long kind, code, selector = 0;
  if (!ParseInt(a[3], &kind) || !ParseInt(a[4], &code)) return Usage("file-name");
  // The default letters follow SUBNAME: "Item" takes the first set, any other name the second. A
  // later -l replaces them.
  std::string letters = a[2] == "Item" ? "MRNS" : "KPLQ";
  std::string second, choice;
  for (size_t i = 5; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return Usage("file-name");
    if (a[i] == "-s") {
      if (!ParseInt(a[i + 1], &selector)) return Usage("file-name");
    } else if (a[i] == "-l" && a[i + 1].size() == 4) {
      // The length is part of the condition, so a value that does not have four characters falls
      // through to the usage branch. The same holds for -c with its two characters.
      letters = a[i + 1];
    } else if (a[i] == "-2") {
      second = a[i + 1];
    } else if (a[i] == "-c" && a[i + 1].size() == 2) {
      choice = a[i + 1];
    } else {
      return Usage("file-name");
    }
  }
  // vktInitFileSet takes the directories as one text, with a tab between the first and the second:
  // "/a" and "/b" are passed as "/a", tab, "/b".
  std::string dirtext = second.empty() ? a[0] : a[0] + "\t" + second;
  FileSet fs;
  ApiStatus st{};
  if (vktInitFileSet(&fs, a[1].c_str(), dirtext.c_str(), 0, static_cast<char>(selector),
                     letters.c_str(), a[2].c_str(), &st) != 0) {
    PrintStatus(st);
    return 1;
  }
  // Assigned after vktInitFileSet, so that PARTKIND from the command line is what vktIndexFileName
  // works with.
  fs.part_kind = static_cast<PartKind>(kind);
  // Exactly two characters are copied and no terminator. The option parsing has already refused
  // any other length.
  if (!choice.empty()) std::memcpy(fs.dir_choice, choice.data(), 2);
  char name[kVktFileNameSize];
  if (vktIndexFileName(name, &fs, static_cast<FileCode>(code), &st) < 0) {
    PrintStatus(st);
    return 1;
  }
  std::printf("%s\n", name);
  return 0;
}
VKTDRV_COMMAND("file-name",
               "DIR INDEX SUBNAME PARTKIND FILECODE [-s SELECTOR] [-l LETTERS] [-2 DIR2] "
               "[-c YN]",
               CmdFileName);

// ---- part files --------------------------------------------------------------

// A key or posting file opened for reading at a base offset.
class PartFile {
 public:
  // The object owns its stream. Closing it here covers the many early returns of the commands.
  ~PartFile() {
    if (s_ != nullptr) vktStreamClose(s_);
  }
  bool Open(const std::string& path) {
    // Stored before the open, because Fail prints it when the open does not succeed.
    path_ = path;
    s_ = vktStreamOpen(path.c_str(), "rb");
    if (s_ == nullptr) return Fail("open");
    size_ = vktStreamSize(s_);
    // The size is kept because Read checks its bounds against it. Fail returns false, so a
    // negative size prints a message and makes the whole expression false.
    return size_ >= 0 || Fail("size");
  }
  // Reads n bytes at pos into out; false (and a message) when the file ends
  // before them or the read fails. The bound is checked before the buffer
  // grows: a damaged length never asks for more memory than the file holds.
  bool Read(int64_t pos, size_t n, std::vector<unsigned char>* out) {
    out->clear();
    // An empty read succeeds at any position without touching the stream, so an empty posting list
    // needs no special case in the callers.
    if (n == 0) return true;
    // The position is known to lie within 0 and size_ before the subtraction, so the difference
    // cannot be negative, and no sum of pos and n can overflow. In a file of 100 bytes, 10 bytes
    // at 90 pass and 11 are refused.
    if (pos < 0 || pos > size_ || static_cast<uint64_t>(size_ - pos) < n) {
      std::fprintf(stderr, "vktdrv: %s: %lu bytes at %ld lie beyond the end (%ld)\n", path_.c_str(),
                   static_cast<unsigned long>(n), static_cast<long>(pos), static_cast<long>(size_));
      return false;
    }
    out->resize(n);
    if (vktStreamSeek(s_, pos, SEEK_SET) != 0) return Fail("seek");
    // A short read counts as a failure, so on success out holds exactly n bytes.
    if (vktStreamRead(out->data(), 1, n, s_) != n) return Fail("read");
    return true;
  }
  int64_t size() const { return size_; }
  const char* name() const { return path_.c_str(); }

 private:
  bool Fail(const char* what) {
    // Once there is a stream its own error code counts. Before that, after a failed open, errno is
    // the source. A code that is not positive is shown as EIO.
    int err = s_ != nullptr ? vktStreamError(s_) : errno;
    std::fprintf(stderr, "vktdrv: %s %s: %s\n", what, path_.c_str(),
                 std::strerror(err > 0 ? err : EIO));
    return false;
  }
  // Null until Open succeeds, which both the destructor and Fail rely on.
  EngineStream* s_ = nullptr;
  std::string path_;
  int64_t size_ = 0;
};

bool ReadHeader(PartFile* f, int64_t base, IndexHeader* h) {
  std::vector<unsigned char> buf;
  if (!f->Read(base, kVktIndexHeaderSize, &buf)) return false;
  vktDecodeIndexHeader(buf.data(), buf.size(), h);
  // A wrong tag is only remarked on and the result is still true, so the fields of such a file can
  // be looked at all the same.
  if (!vktIndexHeaderTagValid(*h)) std::printf("! the tag is not %s\n", "V4_0");
  return true;
}

// Parses KEYFILE [BASE] starting at a[i].
bool OpenKeyFile(const Args& a, size_t i, PartFile* f, int64_t* base, IndexHeader* h) {
  long b = 0;
  // The size test comes first, since BASE is optional and a[i + 1] may not exist. Without it the
  // part starts at byte 0.
  if (a.size() > i + 1 && (!ParseInt(a[i + 1], &b) || b < 0)) {
    std::fprintf(stderr, "vktdrv: BASE must be a byte offset, not %s\n", a[i + 1].c_str());
    return false;
  }
  *base = b;
  // The header is read only if the file could be opened. Both steps print their own message, so
  // callers just return 1.
  return f->Open(a[i]) && ReadHeader(f, *base, h);
}

int CmdPartHeader(const Args& a) {
  if (a.empty() || a.size() > 2) return Usage("part-header");
  PartFile f;
  int64_t base;
  IndexHeader h;
  if (!OpenKeyFile(a, 0, &f, &base, &h)) return 1;
  std::fputs(vktFormatIndexHeader(h).c_str(), stdout);
  return 0;
}
VKTDRV_COMMAND("part-header", "KEYFILE [BASE]  (the IndexHeader field by field)", CmdPartHeader);

// Walks the key area: calls fn(entry number, entries of one key, count).
template <typename Fn>
int WalkKeys(PartFile* f, int64_t base, const IndexHeader& h, Fn fn) {
  ApiStatus st{};
  // The extent is compared with the bytes that follow base, not with the whole file, and before
  // the entry counts of the header are used to read anything.
  if (!vktCheckPartExtent(h, f->size() - base, f->name(), &st)) {
    PrintStatus(st);
    return 1;
  }
  // The cast makes the addition run in 64 bits, so the sum of the two counts cannot overflow a
  // 32-bit int.
  const int64_t total = static_cast<int64_t>(h.df_entries) + h.v_entries;
  const int64_t chunk = 4096;  // entries read at once; a key takes at most 255
  std::vector<unsigned char> buf;
  int64_t buf_first = 0, buf_count = 0;  // the entries held in buf
  std::vector<KeyEntry> key(kVktMaxKeyEntries);
  for (int64_t n = 0; n < total;) {
    int64_t have = buf_first + buf_count - n;  // entries held from n on
    // Refilling while fewer entries are held than the longest key can take keeps a key from being
    // cut at the end of the buffer. With 10000 entries and a limit of 255, the first read holds 0
    // to 4095. At n = 3900 only 196 are left, so the next read starts again at 3900. At the end of
    // the key area the rest is used as it is.
    if (have < kVktMaxKeyEntries && buf_first + buf_count < total) {
      int64_t want = std::min(total - n, chunk);
      if (!f->Read(base + vktKeyEntryOffset(n), static_cast<size_t>(want) * kVktKeyEntrySize,
                   &buf)) {
        return 1;
      }
      // The window now begins at n, so entries already held but not yet decoded are read a second
      // time instead of being moved.
      buf_first = n;
      buf_count = want;
      have = want;
    }
    const unsigned char* p = buf.data() + (n - buf_first) * kVktKeyEntrySize;
    size_t avail = static_cast<size_t>(have) * kVktKeyEntrySize;
    // The result is the number of entries that the key occupies, and the walk goes on by that
    // many. A 0 has to stop it, as the start of the next key is then unknown.
    int used = vktDecodeKey(p, avail, key.data(), kVktMaxKeyEntries, f->name(), &st);
    if (used == 0) {
      std::printf("entry %ld: damaged\n", static_cast<long>(n));
      PrintStatus(st);
      return 1;
    }
    // A callback ends the walk by returning false. Nothing is printed here in that case, so it has
    // to report its own failure.
    if (!fn(n, key.data(), used)) return 1;
    n += used;
  }
  return 0;
}

int CmdPartKeys(const Args& a) {
  if (a.empty() || a.size() > 2) return Usage("part-keys");
  PartFile f;
  int64_t base;
  IndexHeader h;
  if (!OpenKeyFile(a, 0, &f, &base, &h)) return 1;
  return WalkKeys(&f, base, h, [&](int64_t n, const KeyEntry* e, int count) {
    for (int i = 0; i < count; ++i) {
      // The callback receives the number of the key's first entry, so n + i numbers the entries
      // throughout the part: a key of 3 entries at 7 prints as 7, 8 and 9.
      std::printf("entry %ld: %s\n", static_cast<long>(n + i), vktFormatKeyEntry(e[i]).c_str());
    }
    uint8_t bytes[kVktMaxKeyLength];
    int len = vktKeyBytes(e, count, h.unit_width, bytes, sizeof bytes);
    // A key that cannot be put together gets a note and the walk goes on, because its entries have
    // been decoded and printed already.
    if (len < 0) {
      std::printf("  key: cannot be assembled\n");
    } else if (count > 1) {
      // Printed for keys that span several entries, where the whole key cannot be seen in one
      // entry line.
      std::printf("  key_bytes=%s key_length=%d\n", vktHexBytes(bytes, len).c_str(), len);
    }
    return true;
  });
}
VKTDRV_COMMAND("part-keys", "KEYFILE [BASE]  (every KeyEntry field by field)", CmdPartKeys);

int CmdPartDir(const Args& a) {
  if (a.empty() || a.size() > 2) return Usage("part-dir");
  PartFile f;
  int64_t base;
  IndexHeader h;
  if (!OpenKeyFile(a, 0, &f, &base, &h)) return 1;
  ApiStatus st{};
  // The check that WalkKeys makes is needed here as well, since the directory is read without
  // walking the keys. It precedes the first use of dir_rows as a size.
  if (!vktCheckPartExtent(h, f.size() - base, f.name(), &st)) {
    PrintStatus(st);
    return 1;
  }
  std::vector<unsigned char> buf;
  if (!f.Read(base + vktKeyDirectoryOffset(h),
              static_cast<size_t>(h.dir_rows) * kVktKeyDirEntrySize, &buf)) {
    return 1;
  }
  // Allocated after the read has succeeded, so the number of rows is already bounded by the bytes
  // that the file really holds.
  std::vector<KeyDirEntry> rows(static_cast<size_t>(h.dir_rows));
  if (!vktDecodeKeyDirectory(buf.data(), buf.size(), h.dir_rows, rows.data(), h.dir_rows, f.name(),
                             &st)) {
    PrintStatus(st);
    return 1;
  }
  std::printf("dir_rows=%d\n", h.dir_rows);
  for (int i = 0; i < h.dir_rows; ++i) {
    std::printf("row %d: %s\n", i, vktFormatKeyDirEntry(rows[i]).c_str());
  }
  return 0;
}
VKTDRV_COMMAND("part-dir", "KEYFILE [BASE]  (the key directory row by row)", CmdPartDir);

// Prints the posting list of head e from the posting file.
bool PrintPostings(PartFile* post, const KeyEntry& e) {
  // Only lists stored sequentially can be decoded from the posting file. For the other kinds a
  // note is printed and the result is true, so the walk goes on to the next key.
  if (e.storage_kind != kVktStoreSequential) {
    std::printf("  (storage kind %d: %s)\n", e.storage_kind,
                e.storage_kind == kVktStoreLeftOut ? "no postings" : "block format");
    return true;
  }
  std::vector<unsigned char> list;
  // Read prints its own message, so false is passed on without a status.
  if (!post->Read(vktEntryPostingOffset(e), static_cast<size_t>(vktEntryPostingLength(e)), &list)) {
    return false;
  }
  PostingListReader r;
  vktPostingListBegin(&r, list.data(), list.size());
  ApiStatus st{};
  int rc;
  int32_t docs = 0;
  // Both loops share rc: above 0 there is a document or position, 0 is the regular end, below 0
  // the list is damaged and st says how.
  while ((rc = vktPostingListNextDoc(&r, post->name(), &st)) > 0) {
    ++docs;
    // The head of the line is printed before the positions are decoded, so a damaged list still
    // shows how far it could be read.
    std::printf("  doc=%d gap=%lu bytes=%lu positions=", r.doc,
                static_cast<unsigned long>(r.doc_gap), static_cast<unsigned long>(r.pos_bytes));
    int32_t pos;
    const char* sep = "";
    while ((rc = vktPostingListNextPos(&r, &pos, post->name(), &st)) > 0) {
      std::printf("%s%d", sep, pos);
      sep = ",";
    }
    std::printf("\n");
    // Must leave at once: another turn of the outer loop would overwrite rc and the failure would
    // be lost.
    if (rc < 0) break;
  }
  if (rc < 0) {
    PrintStatus(st);
    return false;
  }
  // Disagreement between the list and its key entry is reported as a remark. The result stays
  // true, so one bad count does not stop the dump of the other keys.
  if (docs != e.doc_count)
    std::printf("  ! %d documents in the list, doc_count %d\n", docs, e.doc_count);
  // With no document read there is no last one to compare. Otherwise this relies on r.doc still
  // holding the last document once the list has reported its end.
  if (docs > 0 && r.doc != e.last_doc) {
    std::printf("  ! last document in the list %d, last_doc %d\n", r.doc, e.last_doc);
  }
  return true;
}

// Prints the marker entries and the keys of the part in keys (header h at
// base), each entry followed by its postings through print(entry).
template <typename Print>
int PrintPartPostings(PartFile* keys, int64_t base, const IndexHeader& h, Print print) {
  for (int k = 0; k < kVktMarkerCount; ++k) {
    const KeyEntry& m = h.markers[k];
    // A sequential marker without postings has nothing to show. One with another storage kind is
    // printed even at length 0, because the kind itself is worth seeing.
    if (vktEntryPostingLength(m) == 0 && m.storage_kind == kVktStoreSequential) continue;
    std::printf("markers[%d]: %s\n", k, vktFormatKeyEntry(m).c_str());
    if (!print(m)) return 1;
  }
  return WalkKeys(keys, base, h, [&](int64_t n, const KeyEntry* e, int count) {
    uint8_t bytes[kVktMaxKeyLength];
    int len = vktKeyBytes(e, count, h.unit_width, bytes, sizeof bytes);
    // The offset, length and document counts come from the first entry of the key, while all its
    // entries are needed to assemble the bytes. A key that cannot be assembled prints as "?".
    std::printf("entry %ld: kind=%c key_bytes=%s offset=%ld length=%ld last_doc=%d doc_count=%d\n",
                static_cast<long>(n), e[0].kind, len < 0 ? "?" : vktHexBytes(bytes, len).c_str(),
                static_cast<long>(vktEntryPostingOffset(e[0])),
                static_cast<long>(vktEntryPostingLength(e[0])), e[0].last_doc, e[0].doc_count);
    return print(e[0]);
  });
}

int CmdPartPostings(const Args& a) {
  if (a.size() < 2 || a.size() > 3) return Usage("part-postings");
  PartFile keys, post;
  // BASE applies to the key file alone: the offsets of the entries are used in the posting file as
  // they stand.
  long b = 0;
  if (a.size() == 3 && (!ParseInt(a[2], &b) || b < 0)) return Usage("part-postings");
  IndexHeader h;
  // Evaluated from left to right, so both files are open before the header is read and the first
  // failure ends the chain with its own message.
  if (!keys.Open(a[0]) || !post.Open(a[1]) || !ReadHeader(&keys, b, &h)) return 1;
  return PrintPartPostings(&keys, b, h, [&](const KeyEntry& e) { return PrintPostings(&post, e); });
}
VKTDRV_COMMAND("part-postings", "KEYFILE POSTINGFILE [BASE]  (every posting list of the part)",
               CmdPartPostings);

// ---- a part of an index ------------------------------------------------------

// The header, then every posting list: a sequential part's lists read from
// its posting file code by code, a block-format part's through the engine's
// index object (records and B-trees in the block files).
int CmdDump(const Args& a) {
  // The optional arguments go by position, so "x" can be given only together with the sub-index
  // and the part. Any other fifth argument is a usage error.
  if (a.size() < 2 || a.size() > 5) return Usage("dump");
  std::string sub = a.size() > 2 ? a[2] : "Full";
  std::string part = a.size() > 3 ? a[3] : "main";
  bool x = a.size() > 4 && a[4] == "x";
  if ((sub != "Full" && sub != "Item") || (part != "main" && part != "supp") ||
      (a.size() > 4 && !x)) {
    return Usage("dump");
  }
  auto fs = std::make_unique<FileSet>();
  ApiStatus st{};
  const char* letters = sub == "Full" ? "KPLQ" : "MRNS";
  if (vktInitFileSet(fs.get(), a[1].c_str(), a[0].c_str(), part == "main" ? 0 : 1, x ? 1 : 0,
                     letters, sub.c_str(), &st) != 0) {
    PrintStatus(st);
    return 1;
  }
  char key[kVktFileNameSize], post[kVktFileNameSize], records[kVktFileNameSize];
  // All three names are built up front, before the header tells whether the posting file or the
  // records file goes with the keys.
  if (vktMakeFileName(key, sizeof key, fs.get(), kVktFileKey) < 0 ||
      vktMakeFileName(post, sizeof post, fs.get(), kVktFilePosting) < 0 ||
      vktMakeFileName(records, sizeof records, fs.get(), kVktFileRecords) < 0) {
    std::fprintf(stderr, "vktdrv: the file names do not fit\n");
    return 1;
  }
  std::printf("# %s\n", key);
  PartFile keys;
  IndexHeader h;
  if (!keys.Open(key) || !ReadHeader(&keys, 0, &h)) return 1;
  std::fputs(vktFormatIndexHeader(h).c_str(), stdout);
  // The header decides which reader the lists need. Without the flag they are in one posting file,
  // and both ways share PrintPartPostings, differing in the callback that prints a single list.
  if ((h.block_flags & kVktBlockFormatFlag) == 0) {
    PartFile postings;
    std::printf("# %s\n", post);
    if (!postings.Open(post)) return 1;
    return PrintPartPostings(&keys, 0, h,
                             [&](const KeyEntry& e) { return PrintPostings(&postings, e); });
  }
  // Opened only for the block format. The callback below holds it by reference, so it has to live
  // until PrintPartPostings returns.
  EnginePart engine;
  if (!engine.Open(*fs, &st)) {
    PrintStatus(st);
    return 1;
  }
  std::printf("# %s (block format)\n", records);
  return PrintPartPostings(&keys, 0, h, [&](const KeyEntry& e) {
    // Entries without postings are handled before the engine is asked, and the dump continues with
    // the next key.
    if (e.storage_kind == kVktStoreLeftOut) {
      std::printf("  (storage kind %d: no postings)\n", e.storage_kind);
      return true;
    }
    // On failure st describes this entry. It is printed here because WalkKeys stops silently when
    // a callback returns false.
    if (PrintCursorPostings(&engine, e, &st)) return true;
    PrintStatus(st);
    return false;
  });
}
VKTDRV_COMMAND("dump", "DIR NAME [Full|Item] [main|supp] [x]  (header, keys and postings of a part)",
               CmdDump);

}  // namespace
}  // namespace vktdrv
