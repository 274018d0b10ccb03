// File-set subcommands: copy, move, compare and test the files of a part,
// and look keys up in its dictionary.
//
// A part is named by DIR INDEX SUBNAME PARTKIND (as for file-name), with
// "-s SELECTOR" for the X-index letter pair.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "dev/vktdrv/engine_part.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/file_names.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_dump.h"
#include "engine/storage/part_reader.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"

namespace vktdrv {
namespace {

// Parses "DIR INDEX SUBNAME PARTKIND" at a[i] into fs; the selector comes
// from a "-s N" anywhere in a (removed from it).
bool ParseSet(Args* a, size_t i, FileSet* fs) {
  long selector = 0;
  // A -s in last place has no value and is not taken; it stays in the list as an ordinary word.
  for (size_t k = 0; k + 1 < a->size(); ++k) {
    if ((*a)[k] == "-s") {
      if (!ParseInt((*a)[k + 1], &selector) || (selector != 0 && selector != 1)) return false;
      // Both words are removed so that the fixed positions used below and in ParseTarget hold
      // wherever -s stood. The callers therefore pass a copy of their arguments. Only the first -s
      // is taken.
      a->erase(a->begin() + static_cast<long>(k), a->begin() + static_cast<long>(k) + 2);
      break;
    }
  }
  long kind;
  if (a->size() < i + 4 || !ParseInt((*a)[i + 3], &kind) || kind < 0) return false;
  const std::string& sub = (*a)[i + 2];
  ApiStatus st{};
  // The subname Item selects its own set of file letters, and every other subname gets the common
  // set.
  if (vktInitFileSet(fs, (*a)[i + 1].c_str(), (*a)[i].c_str(), 0, static_cast<char>(selector),
                     sub == "Item" ? "MRNS" : "KPLQ", sub.c_str(), &st) != 0) {
    PrintStatus(st);
    return false;
  }
  // vktInitFileSet is not given the part kind, so it is stored once the set has been filled in.
  fs->part_kind = static_cast<PartKind>(kind);
  return true;
}

// The target of a copy or move: TODIR [TONAME [TOKIND]] after the source's
// four words; the rest as the source's.
bool ParseTarget(const Args& a, const FileSet& from, FileSet* to) {
  // The count includes the source's four words and assumes that ParseSet has already removed -s.
  // In d1 IX Body 0 d2 IY 3 the target directory is d2, the name IY and the kind 3.
  if (a.size() < 5 || a.size() > 7) return false;
  *to = from;
  ApiStatus st{};
  const std::string name = a.size() > 5 ? a[5] : std::string(from.index_name);
  if (vktInitFileSet(to, name.c_str(), a[4].c_str(), 0, static_cast<char>(from.selector),
                     from.letters, from.subname, &st) != 0) {
    PrintStatus(st);
    return false;
  }
  long kind = from.part_kind;
  if (a.size() > 6 && (!ParseInt(a[6], &kind) || kind < 0)) return false;
  to->part_kind = static_cast<PartKind>(kind);
  return true;
}

// Makes the index directory and, for parts kept in one, the part directory.
void MakePartDirs(const FileSet& fs) {
  char name[kVktFileNameSize];
  // The results of mkdir are ignored, since the directory often exists already; a directory that
  // is really missing shows up when the files are written.
  if (vktMakeFileName(name, sizeof name, &fs, kVktFileDirectory | 2) >= 0) mkdir(name, 0777);
  if (fs.part_kind < kVktPartWork &&
      vktMakeFileName(name, sizeof name, &fs, kVktFileDirectory) >= 0) {
    mkdir(name, 0777);
  }
}

int CmdCopy(const Args& args) {
  Args a = args;
  FileSet from, to;
  // ParseSet must come first: it fills from, which ParseTarget reads, and shortens a. The
  // short-circuit also keeps ParseTarget from running on an unfilled set.
  if (!ParseSet(&a, 0, &from) || !ParseTarget(a, from, &to)) return Usage("fileset-copy");
  MakePartDirs(to);
  ApiStatus st{};
  vktCopyIndexFiles(&from, &to, &st);
  PrintStatus(st);
  return st.retcode == 0 ? 0 : 1;
}
VKTDRV_COMMAND("fileset-copy",
               "DIR INDEX SUBNAME PARTKIND TODIR [TONAME [TOKIND]] [-s SELECTOR]  (copies a part)",
               CmdCopy);

int CmdMove(const Args& args) {
  Args a = args;
  FileSet from, to;
  if (!ParseSet(&a, 0, &from) || !ParseTarget(a, from, &to)) return Usage("fileset-move");
  char name[kVktFileNameSize];
  // Unlike the copy, the move prepares only the index directory and leaves the part directory
  // alone.
  if (vktMakeFileName(name, sizeof name, &to, kVktFileDirectory | 2) >= 0) mkdir(name, 0777);
  ApiStatus st{};
  vktMoveIndexFiles(&from, &to, &st);
  PrintStatus(st);
  return st.retcode == 0 ? 0 : 1;
}
VKTDRV_COMMAND("fileset-move",
               "DIR INDEX SUBNAME PARTKIND TODIR [TONAME [TOKIND]] [-s SELECTOR]  (moves a part)",
               CmdMove);

int CmdCheck(const Args& args) {
  Args a = args;
  FileSet fs;
  if (!ParseSet(&a, 0, &fs) || a.size() != 4) return Usage("fileset-check");
  fs.flags = kVktSetHeaderUnread;
  IndexHeader h;
  ApiStatus st{};
  // Only the low byte of the result is the answer letter, so the rest is masked off before it is
  // printed and compared. The call also works on fs.flags, from which the block format is then
  // read.
  int rc = vktCheckIndexFiles(&fs, &h, &st) & 0xFF;
  std::printf("files=%c block_format=%d\n", rc, (fs.flags & kVktSetBlockFormat) != 0);
  PrintStatus(st);
  return rc == 'E' && st.retcode == 0 ? 0 : 1;
}
VKTDRV_COMMAND("fileset-check",
               "DIR INDEX SUBNAME PARTKIND [-s SELECTOR]  (E: the part's files exist; N: not)",
               CmdCheck);

// The logical contents of a plain file or piece directory.
bool ReadAll(const char* path, std::vector<unsigned char>* out) {
  EngineStream* s = vktStreamOpen(path, "rb");
  if (s == nullptr) return false;
  unsigned char buf[8192];
  size_t n;
  while ((n = vktStreamRead(buf, 1, sizeof buf, s)) > 0) out->insert(out->end(), buf, buf + n);
  // The error state has to be asked for before the close, which ends the stream. On failure out
  // may already hold part of the contents, so callers must look at the result first.
  bool ok = vktStreamError(s) == 0;
  return vktStreamClose(s) == 0 && ok;
}

int CmdCompare(const Args& args) {
  Args a = args;
  FileSet x, y;
  if (!ParseSet(&a, 0, &x) || !ParseTarget(a, x, &y)) return Usage("fileset-compare");
  IndexHeader hx, hy;
  ApiStatus st{};
  // Both parts must exist and have readable headers before anything is compared; the first that
  // fails is named by its key file and ends the command.
  for (FileSet* fs : {&x, &y}) {
    fs->flags = kVktSetHeaderUnread;
    if ((vktCheckIndexFiles(fs, fs == &x ? &hx : &hy, &st) & 0xFF) != 'E' || st.retcode != 0) {
      char name[kVktFileNameSize];
      vktMakeFileName(name, sizeof name, fs, kVktFileKey);
      std::printf("missing or unreadable part: %s\n", name);
      PrintStatus(st);
      return 1;
    }
  }
  // A difference in the headers is printed but does not stop the comparison of the files. It stays
  // in st and makes the exit code 1 at the end.
  vktCompareIndexHeaders(&hx, &hy, &st);
  std::printf("headers: ");
  PrintStatus(st);
  int differ = 0;
  for (FileCode code : {kVktFileKey, kVktFilePosting}) {
    char nx[kVktFileNameSize], ny[kVktFileNameSize];
    vktMakeFileName(nx, sizeof nx, &x, code);
    vktMakeFileName(ny, sizeof ny, &y, code);
    std::vector<unsigned char> dx, dy;
    bool rx = ReadAll(nx, &dx), ry = ReadAll(ny, &dy);
    // The size test keeps the blanking below off files shorter than a header, which are compared
    // as they are.
    if (code == kVktFileKey && rx && ry && dx.size() >= kVktIndexHeaderSize &&
        dy.size() >= kVktIndexHeaderSize) {
      // The time of writing may differ between equal parts.
      std::memset(dx.data() + 88, 0, 4);
      std::memset(dy.data() + 88, 0, 4);
    }
    // A file that cannot be read counts as different, even when both sides fail.
    const bool same = rx && ry && dx == dy;
    std::printf("%s: %s\n", code == kVktFileKey ? "key file" : "posting file",
                same ? "equal" : "different");
    differ += same ? 0 : 1;
  }
  return st.retcode == 0 && differ == 0 ? 0 : 1;
}
VKTDRV_COMMAND("fileset-compare",
               "DIR INDEX SUBNAME PARTKIND DIR2 [INDEX2 [PARTKIND2]] [-s SELECTOR]  (compares "
               "headers and files of two parts)",
               CmdCompare);

// Spaces and colons between digits are skipped, so 0A:1f gives the bytes 0A and 1F, followed by
// zeros up to kVktKeyHeadBytes. Bytes are appended, so out must be empty on entry.
bool ParseHexKey(const std::string& s, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : s) {
    if (c == ' ' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  // Refuses an empty key, half a byte, and more bytes than the key head holds; without the last
  // test the resize below would cut the key silently.
  if (digits.empty() || digits.size() % 2 != 0 || digits.size() > 2 * kVktKeyHeadBytes) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  out->resize(kVktKeyHeadBytes, 0);
  return true;
}

int CmdLookup(const Args& args) {
  Args a = args;
  bool numbered = false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k] == "-n") {
      numbered = true;
      // The flag is removed before ParseSet and the count of five, which both expect only
      // positional words and -s.
      a.erase(a.begin() + static_cast<long>(k));
      break;
    }
  }
  FileSet fs;
  if (!ParseSet(&a, 0, &fs) || a.size() != 5) return Usage("part-lookup");
  std::vector<uint8_t> key;
  long number = 0;
  if (numbered ? (!ParseInt(a[4], &number) || number < 0 || number > kVktNumberKeyMax)
               : !ParseHexKey(a[4], &key)) {
    return Usage("part-lookup");
  }
  EnginePart part;
  ApiStatus st{};
  if (!part.Open(fs, &st)) {
    PrintStatus(st);
    return 1;
  }
  KeyEntry out;
  int pos;
  int rc;
  if (numbered) {
    // For a number the buffer starts as zeros and vktLookupNumberKey is given it to build the key
    // in; the comparison below relies on that key.
    key.resize(kVktKeyHeadBytes);
    rc = vktLookupNumberKey(static_cast<int>(number), key.data(), part.get(), &out, &pos, &st);
  } else {
    rc = vktLookupKey(key.data(), part.get(), &out, &pos, &st);
  }
  if (rc != 0) {
    PrintStatus(st);
    return 1;
  }
  int k = part.get()->key_length;
  // Number keys are compared over at least four bytes, so a part with key_length 2 still uses 4
  // here.
  if (numbered && k < 4) k = 4;
  // The lookup may stop at the entry after the key's place, so a valid pos alone does not mean a
  // hit; the key bytes decide.
  const bool found = pos >= 0 && std::memcmp(out.key, key.data(), k) == 0;
  std::printf("pos=%d found=%s\n", pos, found ? "yes" : "no");
  std::printf("entry: %s\n", vktFormatKeyEntry(out).c_str());
  // A key that is not there is a normal answer, so the exit code is 0.
  if (!found) return 0;
  if (!PrintCursorPostings(&part, out, &st)) {
    PrintStatus(st);
    return 1;
  }
  return 0;
}
VKTDRV_COMMAND("part-lookup",
               "DIR INDEX SUBNAME PARTKIND HEXKEY|NUMBER [-n] [-s SELECTOR]  (looks a key up: its "
               "entry number, or the entry after its place; the postings of a key found)",
               CmdLookup);

}  // namespace

// Also cleans up after an Open that failed halfway. The key directory is released with free, so it
// must come from malloc or its relatives. The closing status is local because a destructor has
// nobody to report it to.
EnginePart::~EnginePart() {
  ApiStatus st{};
  vktCloseIndexFiles(&part_.fs, &st);
  std::free(part_.key_dir);
}

bool EnginePart::Open(const FileSet& fs, ApiStatus* st) {
  // Works on its own copy of the file set, so the caller's flags stay as they were.
  part_.fs = fs;
  part_.fs.flags = kVktSetHeaderUnread;
  if (vktOpenIndexFiles(&part_.fs, "rb", st) == nullptr) return false;
  IndexHeader h;
  // The two calls signal failure differently: a negative result from the read, any nonzero result
  // from the copy. The copy runs only on a header that was read.
  return vktReadIndexHeader(&part_.fs, &h, &part_.key_dir, st) >= 0 &&
         vktCopyIndexHeader(&part_, &h, st) == 0;
}

bool PrintCursorPostings(EnginePart* part, const KeyEntry& e, ApiStatus* st) {
  PostingCursor c{};
  FileSet* fs = &part->get()->fs;
  if (vktPostingCursorOpen(&c, &e, 0, st) != 0) return false;
  // Each search starts one past the document just printed, so after document 7 the next target is
  // 8. The loop ends on an error or when doc_end becomes Y.
  for (int32_t target = 0;; target = c.current_doc + 1) {
    if (vktPostingNextDoc(fs, &c, target, st) != 0 || c.doc_end == 'Y') break;
    std::printf("  doc=%d positions=", c.current_doc);
    const char* sep = "";
    // Positions are walked the same way, starting again from 0 for each document. The separator is
    // empty before the first one, giving lists such as 3,8,15.
    for (int32_t pt = 0;; pt = c.current_pos + 1) {
      if (vktPostingNextPos(fs, &c, pt, st) != 0 || c.pos_end == 'Y') break;
      std::printf("%s%d", sep, c.current_pos);
      sep = ",";
    }
    std::printf("\n");
  }
  vktPostingCursorClose(&c, st);
  vktPostingCursorFreeBuffer(&c);
  // The loops leave by the same break for an error and for the end of the postings, so only the
  // status tells the two apart.
  return st->retcode == 0;
}

}  // namespace vktdrv
