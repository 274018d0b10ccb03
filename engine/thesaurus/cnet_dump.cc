// vktCNETdump: a dictionary, or the groups in which one word stands,
// written back as a definition file that the build reads again.
//
// One block per group: the head line, a line per relation word, a line per
// member, each in the dictionary's syntax and keyword spelling, indented by
// two blanks (of the kind's character set) and ended by CR LF, which both
// readers take as one line end. Words and numbers are written in the
// dictionary's character set as well, so that the build reads the dump
// back into the same dictionary.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/stream.h"
#include "engine/base/sys_io.h"
#include "engine/text/blank_trim.h"
#include "engine/thesaurus/cnet_console.h"
#include "engine/thesaurus/cnet_lookup.h"
#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/def_reader.h"
#include "engine/thesaurus/dict_format.h"
#include "engine/thesaurus/word_form.h"

namespace {

constexpr uint32_t kErrDumpNames = 214;
constexpr uint32_t kErrOutputNull = 215;
constexpr uint32_t kErrWordSpec = 216;
constexpr uint32_t kErrReserved = 217;
constexpr uint32_t kErrKind1 = 218;
constexpr uint32_t kErrNoPath = 219;
constexpr uint32_t kErrKind = 220;
constexpr uint32_t kErrFormat = 221;
constexpr uint32_t kErrNoWord = 222;
// Not only for the group list: it also reports a file set that cannot be allocated and is the
// errcode handed to both guards.
constexpr uint32_t kErrGroupList = 223;
constexpr uint32_t kErrNoGroup = 224;
constexpr uint32_t kErrDeletedMember = 226;
constexpr uint32_t kErrAbsent = 272;
constexpr uint32_t kErrExists = 279;
constexpr uint32_t kErrPathLong = 280;
constexpr uint32_t kErrKeyLong = 281;
constexpr uint32_t kErrTextRoom = 311;
// Reported for a failed close and for a failed sync of the part file.
constexpr uint32_t kErrClose = 401;
// Reported when the part file cannot be opened and when it cannot be renamed over the output.
constexpr uint32_t kErrOpen = 450;
constexpr uint32_t kErrWrite = 452;

constexpr size_t kKeyRoom = 192;
constexpr uint16_t kPrecision = 100;
constexpr uint8_t kFullStrength = 100;

// Used on the reserved fields of the caller's structures, which must be all zero.
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// What the writing steps share; it owns none of its pointers, so the file set and the stream must
// outlive it. The small methods append to a line held by the caller, Write sends that line out,
// and Group puts them together for one block. A bool result of false means the dump must stop.
struct Dump {
  CnetFileSet* fs;
  CodePageKind kind;
  const unsigned char* syntax;
  unsigned char blank;
  EngineStream* out;
  const char* path;
  CnetStatus* st;

  void Keyword(std::string* line, int k) {
    unsigned char buf[16];
    size_t n = vktCnetSpellKeyword(kind, k, buf);
    line->append(reinterpret_cast<const char*>(buf), n);
  }
  void Indent(std::string* line) { line->append(2, static_cast<char>(blank)); }
  // n in the kind's digits.
  void Digits(std::string* line, unsigned n) {
    unsigned char digits[24];
    size_t len = vktCnetSpellNumber(kind, n, digits);
    line->append(reinterpret_cast<const char*>(digits), len);
  }
  // The brackets come from the syntax table of the dictionary's character set, like the digits
  // between them, so they are bytes of that set and not C character constants.
  void Number(std::string* line, unsigned n) {
    line->push_back(static_cast<char>(syntax[kCnetNumberOpen]));
    Digits(line, n);
    line->push_back(static_cast<char>(syntax[kCnetNumberClose]));
  }
  // Appends the line end to the caller's string itself, so the caller must clear the line before
  // using it again. An empty line writes nothing and counts as success. An error names the output
  // path, not the part file that is really being written.
  bool Write(std::string* line) {
    if (line->empty()) return true;
    line->append("\r\n");
    if (vktStreamWrite(line->data(), 1, line->size(), out) != line->size()) {
      vktCnetSetFile(st, CNET_RC_WRITE, kErrWrite, path);
      return false;
    }
    return true;
  }

  // The text of word w: 541/226 when it is marked deleted.
  bool WordText(uint32_t w, std::string* text) {
    unsigned char key[kCnetMaxWord];
    CnetWordView v;
    int r = vktCnetReadWord(fs, w, key, &v, st);
    if (r < 0) return false;
    // A group that still lists a deleted word is an integrity error here, whereas WordDump merely
    // passes over a deleted hit.
    if (r == 1) {
      vktCnetSetFile(st, CNET_RC_INTEGRITY, kErrDeletedMember, fs->files[kCnetWordRecords].path);
      return false;
    }
    unsigned char buf[kCnetMaxWord];
    size_t n = 0;
    ApiStatus engine{};
    if (!vktCnetTextForm(kind, key, v.rec.length, buf, sizeof buf, &n, &engine)) {
      // The normalising retcode is turned into this module's own unexpected error with errcode
      // 311; other engine errors are handed on as they are.
      if (engine.retcode == VKT_RC_NORMALIZE) {
        vktCnetSet(st, CNET_RC_UNEXPECTED, kErrTextRoom);
      } else {
        vktCnetSetEngine(st, &engine);
      }
      return false;
    }
    text->assign(reinterpret_cast<const char*>(buf), n);
    return true;
  }

  // Full strength is left out. A strength of 70 adds two blanks, the separator and the digits 70.
  void Strength(std::string* line, uint8_t s) {
    if (s == kFullStrength) return;
    Indent(line);
    line->push_back(static_cast<char>(syntax[kCnetStrengthSep]));
    Digits(line, s);
  }

  bool Group(uint32_t n) {
    CnetGroupView v;
    int r = vktCnetReadGroup(fs, n, &v, st);
    if (r < 0) return false;
    // A group for which the read gives 1 is passed over without a line and without an error, so a
    // dump goes on after it.
    if (r == 1) return true;
    CnetGroupRecord g = v.rec;
    // Copied, as is the record above, because WordText reads further records through the same file
    // set while the loop below is still running. Members and relations lie in one array, so its
    // length is the sum of both counts.
    std::vector<CnetGroupEntry> entries(v.entries, v.entries + g.member_count + g.relation_count);
    std::string line;
    Keyword(&line, kCnetKwWords);
    // A head of another class, or with a code that fits none of the cases, is written as the bare
    // words keyword. Numbered codes lie above kCnetCodeNumbered: that value plus 3 is written as
    // number 3.
    if (g.head_class == kCnetClassRelated) {
      if (g.head_code == kCnetCodeSynonym) {
        Keyword(&line, kCnetKwSynonym);
      } else if (g.head_code == kCnetCodeRelated) {
        Keyword(&line, kCnetKwRelated);
      } else if (g.head_code > kCnetCodeNumbered) {
        Keyword(&line, kCnetKwRelated);
        Number(&line, g.head_code - kCnetCodeNumbered);
      }
    }
    if (!Write(&line)) return false;
    // Relation lines first, then the members, each in stored order.
    for (int pass = 0; pass < 2; ++pass) {
      for (const CnetGroupEntry& e : entries) {
        bool member = e.rel_class == kCnetClassMember;
        // Pass 0 lets only relation entries through, pass 1 only members.
        if (member != (pass == 1)) continue;
        std::string text;
        if (!WordText(e.word, &text)) return false;
        line.clear();
        Indent(&line);
        if (!member) {
          bool numbered = e.rel_code > kCnetCodeNumbered;
          // Stays -1 for a class without a keyword; such an entry is written with its indents and
          // word alone.
          int k = -1;
          if (e.rel_class == kCnetClassRelated) {
            k = e.rel_code == kCnetCodeSynonym ? kCnetKwSynonymOf : kCnetKwRelatedTo;
          } else if (e.rel_class == kCnetClassLower) {
            k = kCnetKwLowerThan;
          } else if (e.rel_class == kCnetClassHigher) {
            k = kCnetKwHigherThan;
          }
          if (k >= 0) {
            Keyword(&line, k);
            // The number follows the keyword directly; the second indent then parts it from the
            // word. A full relation line is indent, keyword, number, indent, word, strength.
            if (numbered) Number(&line, e.rel_code - kCnetCodeNumbered);
          }
          Indent(&line);
        }
        line.append(text);
        Strength(&line, e.strength);
        if (!Write(&line)) return false;
      }
    }
    return true;
  }
};

// Writes the groups in ascending number and stops at the first failure, leaving the percentage
// line unfinished. A dictionary without groups gives an empty output and counts as success, with
// no percentage shown.
bool FullDump(Dump* d, const CnetHeader& h, const CnetOptions* opts) {
  long total = h.group_count;
  for (uint32_t n = 0; n < h.group_count; ++n) {
    if (!d->Group(n)) return false;
    vktCnetPercent(opts, n + 1, total);
  }
  vktCnetPercent(opts, total, total);
  vktCnetPercentEnd(opts, total);
  return true;
}

// Finds the words that match, gathers the numbers of their groups and writes each group once.
// Having no match and having matches without any group are both "not found", told apart by their
// errcodes.
bool WordDump(Dump* d, const char* name, const CnetDirs& dirs, const CnetHeader& h,
              const CnetWordSpec& word) {
  CnetStatus* st = d->st;
  unsigned char key[kKeyRoom];
  size_t key_len = 0;
  ApiStatus engine{};
  // Only the length of this key is used, to refuse a word longer than a dictionary word can be;
  // the lookup below starts again from the caller's text.
  if (!vktCnetKeyForm(h.codepage, reinterpret_cast<const unsigned char*>(word.text),
                      word.length, key, sizeof key, &key_len, &engine)) {
    vktCnetSetEngine(st, &engine);
    return false;
  }
  if (key_len > kCnetMaxWord) {
    vktCnetSet(st, CNET_RC_PARAM, kErrKeyLong);
    return false;
  }
  std::vector<CnetHit> hits;
  if (!vktCnetIndexLookup(nullptr, name, dirs, h.codepage,
                          reinterpret_cast<const unsigned char*>(word.text), word.length,
                          static_cast<int16_t>(word.precision), word.mask, &hits, st)) {
    return false;
  }
  if (hits.empty()) {
    vktCnetSet(st, CNET_RC_NOT_FOUND, kErrNoWord);
    return false;
  }
  CnetArray<uint32_t> groups;
  for (const CnetHit& hit : hits) {
    CnetWordView v;
    int r = vktCnetReadWord(d->fs, hit.word, nullptr, &v, st);
    if (r < 0) return false;
    // A deleted word adds no groups. If every hit is deleted, the list stays empty and the dump
    // ends with errcode 224.
    if (r == 1) continue;
    for (uint32_t i = 0; i < v.rec.group_count; ++i) {
      // The list grows by 128 numbers at a time and reports a failed growth by its result instead
      // of throwing.
      if (!groups.Push(v.groups[i], 128)) {
        vktCnetSet(st, CNET_RC_MEMORY, kErrGroupList);
        return false;
      }
    }
  }
  if (groups.size() == 0) {
    vktCnetSet(st, CNET_RC_NOT_FOUND, kErrNoGroup);
    return false;
  }
  uint32_t* b = groups.data();
  uint32_t* e = b + groups.size();
  // Two hits may stand in the same group. Sorting first brings equal numbers together, which
  // std::unique needs: 7, 2, 7 becomes 2, 7. The groups then come out in the same order as in a
  // full dump.
  std::sort(b, e);
  e = std::unique(b, e);
  for (uint32_t* p = b; p != e; ++p) {
    if (!d->Group(*p)) return false;
  }
  return true;
}

}  // namespace

namespace {

// Checks the arguments first, then the dictionary and the output's existence, and only then opens
// anything, so a refused call leaves the disk as it was. From the open on, control always runs
// down to the clean-up at the end, whatever the guarded part did.
void vktCNETdumpUnguarded(const char* name, const char* directory,
                                       const CnetWordSpec* word, const CnetDefFile* output,
                                       const CnetOptions* options, int reserved,
                                       CnetStatus* status) {
  vktCnetClear(status);
  CnetStatus scratch{};
  // Everything below writes to st without a null check, so a caller who passes no status gets a
  // local one.
  CnetStatus* st = status != nullptr ? status : &scratch;
  CnetDirs dirs;
  if (!vktCnetCheckNames(name, directory, kErrDumpNames, &dirs, st)) return;
  if (output == nullptr) return vktCnetSet(st, CNET_RC_PARAM, kErrOutputNull);
  if (word != nullptr && (word->length > 64 || word->precision != kPrecision)) {
    return vktCnetSet(st, CNET_RC_PARAM, kErrWordSpec);
  }
  // Kind 1 is refused with an errcode of its own; only kind 2, an output given by its path, goes
  // on.
  if (output->kind == 1) return vktCnetSet(st, CNET_RC_PARAM, kErrKind1);
  if (output->kind != 2) return vktCnetSet(st, CNET_RC_PARAM, kErrKind);
  if (output->path == nullptr || output->path[0] == '\0') {
    return vktCnetSet(st, CNET_RC_PARAM, kErrNoPath);
  }
  if (output->format != 0) return vktCnetSet(st, CNET_RC_PARAM, kErrFormat);
  if (std::strlen(output->path) >= kCnetNameLimit) {
    return vktCnetSet(st, CNET_RC_PARAM, kErrPathLong);
  }
  // The word is optional, so its reserved field is looked at only when there is one. The options
  // are checked last, after all the plain fields have passed.
  if (reserved != 0 || !AllZero(output->reserved1, sizeof output->reserved1) ||
      !AllZero(output->reserved2, sizeof output->reserved2) ||
      !AllZero(output->reserved3, sizeof output->reserved3) ||
      (word != nullptr && !AllZero(word->reserved, sizeof word->reserved)) ||
      !vktCnetCheckOptions(options, kErrReserved, st)) {
    return vktCnetSet(st, CNET_RC_RESERVED, kErrReserved);
  }
  // A status of its own keeps whatever the existence test reports out of the caller's; every
  // result but 1 is reported as a missing dictionary.
  CnetStatus probe{};
  if (vktCnetExists(dirs, name, &probe) != 1) {
    return vktCnetSet(st, CNET_RC_NO_DICTIONARY, kErrAbsent);
  }
  if (!vktCnetReplace(options) && vktCnetFileExists(output->path)) {
    return vktCnetSetFile(st, CNET_RC_OUTPUT_EXISTS, kErrExists, output->path);
  }
  vktCnetStampLine(options, nullptr, "Dump start...\n");
  // The nothrow form turns lack of memory into a null pointer, which is reported as a retcode.
  std::unique_ptr<CnetFileSet> fs(new (std::nothrow) CnetFileSet);
  if (fs == nullptr) return vktCnetSet(st, CNET_RC_MEMORY, kErrGroupList);
  // The text goes to PATH.part, renamed over PATH only when the dump is
  // whole, so a failed dump never leaves an emptied or half-written output.
  std::string part = std::string(output->path) + ".part";
  if (part.size() >= kCnetNameLimit + 8) part.clear();
  // These three are declared outside the guarded function because the clean-up after it needs them
  // even when it was left early.
  CnetLockState ls;
  CnetHeader h{};
  EngineStream* out = nullptr;
  // What the dump holds (the lock, the files, the output) is let go below
  // whatever happens in between.
  vktCnetGuard(st, kErrGroupList, [&] {
    if (!vktCnetOpenLive(name, directory, dirs, options, kErrDumpNames, &ls, fs.get(), &h, st)) {
      return;
    }
    // Binary: the line ends are written out as CR LF for every kind. The
    // part file is made anew, never written through what is at its name.
    out = part.empty() ? nullptr : vktStreamOpenFresh(part.c_str());
    if (out == nullptr) {
      // Lack of memory is told apart by errno, which must be read before another call changes it.
      // The message names the path the caller gave.
      vktCnetSetFile(st, errno == ENOMEM ? CNET_RC_MEMORY : CNET_RC_OPEN, kErrOpen, output->path);
      return;
    }
    bool ebcdic = vktIsEbcdicKind(h.codepage);
    Dump d{fs.get(), h.codepage, vktCnetSyntax(h.codepage),
           static_cast<unsigned char>(ebcdic ? 0x40 : 0x20), out, output->path, st};
    // A null word, a length of 0 or a text that begins with a zero byte all ask for the whole
    // dictionary.
    bool ok = word != nullptr && word->length > 0 && word->text[0] != 0
                  ? WordDump(&d, name, dirs, h, *word)
                  : FullDump(&d, h, options);
    if (ok) vktCnetStampLine(options, nullptr, "Dump end\n");
  });
  if (out != nullptr) {
    // Closed even after a failed dump, so the stream is not leaked. The result counts, since
    // buffered text may fail to reach the file only now. Each following step runs only while the
    // status shows no failure.
    if (vktStreamClose(out) != 0) vktCnetSetFile(st, CNET_RC_CLOSE, kErrClose, output->path);
    // The text is on disk before it takes the output's name, so a power
    // loss leaves the old output or the whole new one.
    if (!vktCnetFailed(st) && vktSyncPath(part.c_str(), false) != 0) {
      vktCnetSetFile(st, CNET_RC_CLOSE, kErrClose, output->path);
    }
    // Replaces an existing output, as the caller asked.
    if (!vktCnetFailed(st) && vktSys().replace(part.c_str(), output->path) != 0) {
      vktCnetSetFile(st, CNET_RC_OPEN, kErrOpen, output->path);
    }
    // After a failure the part file is removed; an output that was there before has not been
    // touched.
    if (vktCnetFailed(st)) vktSys().unlink(part.c_str());
  }
  // Reached whether or not the open succeeded, and only after the output has been dealt with, so
  // the dictionary is held until the dump has its final name.
  vktCnetCloseLive(name, directory, options, &ls, fs.get(), st);
}

}  // namespace

// The outer guard covers what can throw outside the inner one, such as building the part file's
// name, so that no exception crosses the C interface. It needs a status to write to even when the
// caller gave none.
extern "C" VKT_EXPORT void vktCNETdump(const char* name, const char* directory,
                                       const CnetWordSpec* word, const CnetDefFile* output,
                                       const CnetOptions* options, int reserved,
                                       CnetStatus* status) {
  CnetStatus scratch{};
  vktCnetGuard(status != nullptr ? status : &scratch, kErrGroupList,
               [&] { vktCNETdumpUnguarded(name, directory, word, output, options, reserved, status); });
}
