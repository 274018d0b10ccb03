/*
 * Turns a file set and a numeric file code into a path; only the existence check at the end asks
 * the file system. vktInitFileSet fills the set from the caller's strings, and the set's part
 * kind, selector and directory choices, together with the bits of the code, then steer one naming
 * routine that the public functions share. They differ in how they tell a failure: vktMakeFileName
 * returns -1 alone, while vktIndexFileName also records the reason in the status.
 */
#include "engine/storage/file_names.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/base/path.h"
#include "engine/base/status.h"
#include "engine/base/sys_io.h"

namespace {

// The two-letter suffixes, indexed by n, or by n + 3 in the second set.
constexpr const char* kSuffixes[8] = {"EY", "OS", "SB", "ND", "LF", "SC", "NC", "LC"};
// Keeps the extension of a level file at two digits.
constexpr int kLevelExtensionMax = 99;

// Copies text of len characters into a field of size bytes; false when it
// does not fit.
bool CopyField(char* field, size_t size, const char* text, size_t len) {
  // The longest text accepted is one character shorter than the field, leaving room for the
  // terminator. The text itself need not be terminated, as with a directory that ends at a tab.
  if (len >= size) return false;
  std::memcpy(field, text, len);
  field[len] = '\0';
  return true;
}

// snprintf into out that refuses a result that does not fit.
template <typename... Args>
int Format(char* out, size_t cap, const char* format, Args... args) {
  int n = std::snprintf(out, cap, format, args...);
  // snprintf returns the length the full text would have had, so a result of cap or more means the
  // name was cut. Emptying the buffer keeps a cut name from being used as a path.
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    if (cap > 0) out[0] = '\0';
    return -1;
  }
  return n;
}

}  // namespace

// vktClearFileSet wipes from selector to the end and only the first byte of each name, so another
// field placed before selector would be missed; this check stops such a layout from compiling.
static_assert(offsetof(FileSet, second_dir) == kVktDirSize &&
                  offsetof(FileSet, index_name) == 2 * kVktDirSize &&
                  offsetof(FileSet, selector) == 3 * kVktDirSize,
              "the names of a file set lie before its other fields");

void vktClearFileSet(FileSet* fs) {
  std::memset(&fs->selector, 0, sizeof *fs - offsetof(FileSet, selector));
  fs->first_dir[0] = '\0';
  fs->second_dir[0] = '\0';
  fs->index_name[0] = '\0';
}

// Overwrites the set without closing streams or freeing buffers it points to, so those must be
// released beforehand. The directory choices end up zero, so names use the first directory until a
// choice is set to 'Y'.
int vktInitFileSet(FileSet* fs, const char* idxname, const char* dirtext, char part, char selector,
                   const char letters[4], const char* subname, ApiStatus* st) {
  *fs = FileSet{};
  if (dirtext == nullptr) dirtext = "";
  // Only the first tab splits the text; a later one stays part of the second directory.
  const char* tab = std::strchr(dirtext, '\t');
  size_t first_len = tab != nullptr ? static_cast<size_t>(tab - dirtext) : std::strlen(dirtext);
  if (!CopyField(fs->first_dir, sizeof fs->first_dir, dirtext, first_len)) {
    vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrFirstDirLength);
    return -1;
  }
  if (tab != nullptr &&
      !CopyField(fs->second_dir, sizeof fs->second_dir, tab + 1, std::strlen(tab + 1))) {
    vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrSecondDirLength);
    return -1;
  }
  if (idxname == nullptr) idxname = "";
  if (subname == nullptr) subname = "";
  if (!CopyField(fs->index_name, sizeof fs->index_name, idxname, std::strlen(idxname)) ||
      !CopyField(fs->subname, sizeof fs->subname, subname, std::strlen(subname))) {
    vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrSetNameLength);
    return -1;
  }
  fs->part_kind = part == 0 ? kVktPartMain : kVktPartSupp;
  fs->selector = static_cast<uint8_t>(selector);
  if (letters != nullptr) std::memcpy(fs->letters, letters, 4);
  return 0;
}

namespace {

// Differs from the -1 of Format so that vktIndexFileName can report an unknown code and an
// overlong name separately.
constexpr int kNoSuchFile = -2;

// The naming rule. Returns the length, -1 when the name does not fit, or
// kNoSuchFile when code names no file.
int MakeName(char* out, size_t cap, const FileSet* fs, FileCode code) {
  if (cap > 0) out[0] = '\0';
  // The deleted-document list code has number 0, so it follows the directory choice of the key
  // file.
  const int n = code & kVktFileNumberMask;
  const PartKind kind = fs->part_kind;
  const bool second_set = (code & kVktFileSecondSuffix) != 0;

  // 1. The directory; the root contributes the empty string.
  char choice = fs->dir_choice[n == 0 ? 0 : 1];
  const char* dir = fs->second_dir[0] != '\0' && choice == 'Y' ? fs->second_dir : fs->first_dir;
  dir = vktPathDirPrefix(dir);
  const char* idx = fs->index_name;

  // 2. The generation: its bits OR-ed into the code; "#" for 1 and 3.
  if (kind == kVktPartNewMain || kind == kVktPartNewSupp) code |= kVktFileNewGen;
  if (kind == kVktPartOldMain || kind == kVktPartOldSupp) code |= kVktFileOldGen;
  char gen[kVktSubNameSize];
  std::memcpy(gen, fs->subname, sizeof gen);
  gen[sizeof gen - 1] = '\0';
  static constexpr char kPrefix[4] = {0, '#', '%', '#'};
  // Bits 6 and 7 become an index from 0 to 3: 0x40 gives 1 and '#', 0x80 gives 2 and '%'. The mark
  // replaces the first letter, turning Full into #ull; an empty sub-name stays empty.
  char prefix = kPrefix[(code >> 6) & 3];
  if (prefix != 0 && gen[0] != '\0') gen[0] = prefix;

  // 3. The letter, 4. the part word.
  char c = fs->letters[(fs->selector & 1) * 2 + (n == 0 ? 0 : 1)];
  const bool even = (kind & 1) == 0;
  const char* part_word = even ? "main" : "supp";
  const char* del_file = even ? "Main.DEL" : "Supp.DEL";
  const char sep = kVktSep;

  // 6. The first matching row (5., the suffix, where a row needs it).
  if (n == kVktFileStopWords) {
    return Format(out, cap, "%s%c%s%c%s%s", dir, sep, idx, sep, "vkt.", "STP");
  }
  // The list rows must come before the part rows, which would take number 0 for the key file. With
  // sub-name Full, code 0x48 of a main part ends in #ulldel and Main.DEL.
  if ((code & kVktFileDelList) && (code & kVktFileDirectory)) {
    return Format(out, cap, "%s%c%s%c%s%s", dir, sep, idx, sep, gen, "del");
  }
  if (code & kVktFileDelList) {
    return Format(out, cap, "%s%c%s%c%s%s%c%s", dir, sep, idx, sep, gen, "del", sep, del_file);
  }
  if (kind == kVktPartWork) return Format(out, cap, "%s%c%s.%c%c%c", dir, sep, idx, c, c, c);
  if (kind >= kVktPartLevel0) {
    // Kind 10 is level 3, which with letter P gives the extension .P03.
    long level = kind - kVktPartLevel0;
    if (level > kLevelExtensionMax) level = kLevelExtensionMax;
    return Format(out, cap, "%s%c%s.%c%02ld", dir, sep, idx, c, level);
  }
  if (n >= 2 && !second_set && (code & kVktFileDirectory)) {
    return Format(out, cap, "%s%c%s", dir, sep, idx);
  }
  // These files lie directly in the index directory, so neither generation nor part word enters
  // their names.
  if (n >= 2 && !second_set) {
    return Format(out, cap, "%s%c%s%c%s%c%s", dir, sep, idx, sep, "vkt.", c, kSuffixes[n]);
  }
  if (code & kVktFileDirectory) {
    return Format(out, cap, "%s%c%s%c%s%s", dir, sep, idx, sep, gen, part_word);
  }
  // In the second set file 0 takes entry 3, ND, and file 4 takes entry 7, the last; 5 and 6 would
  // run past the table.
  int s = second_set ? n + 3 : n;
  if (s >= 8) return kNoSuchFile;  // the second set has files 0 to 4 only
  return Format(out, cap, "%s%c%s%c%s%s%c%s%c%s", dir, sep, idx, sep, gen, part_word, sep, "vkt.",
                c, kSuffixes[s]);
}

}  // namespace

int vktMakeFileName(char* out, size_t cap, const FileSet* fs, FileCode code) {
  int n = MakeName(out, cap, fs, code);
  return n < 0 ? -1 : n;
}

int vktIndexFileName(char out[kVktFileNameSize], const FileSet* fs, FileCode code, ApiStatus* st) {
  int n = MakeName(out, kVktFileNameSize, fs, code);
  if (n == kNoSuchFile) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrFileCode);
  } else if (n < 0) {
    // The index name is reported because the file name itself has been emptied.
    vktSetFileStatus(st, VKT_RC_NAME_LENGTH, kVktErrFileNameLength, fs->index_name, nullptr, 0);
  }
  return n < 0 ? -1 : n;
}

namespace {

int FileAccess(FileSet* fs, FileCode code, ApiStatus* st) {
  char name[kVktFileNameSize];
  if (vktIndexFileName(name, fs, code, st) < 0) return -1;
  return vktFileAccess(name, 0);
}

}  // namespace

int vktIndexFileExists(FileSet* fs, short code, ApiStatus* st) {
  // In block format files 2, 3 and 4 are tested in place of file 1. The first nonzero result is
  // returned, so 0 means all three passed.
  if (code == kVktFilePosting && (fs->flags & kVktSetBlockFormat)) {
    int rc = FileAccess(fs, 2, st);
    if (rc != 0) return rc;
    rc = FileAccess(fs, 3, st);
    if (rc != 0) return rc;
    return FileAccess(fs, 4, st);
  }
  return FileAccess(fs, code, st);
}
