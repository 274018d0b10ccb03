// Thesaurus subcommands: the message of a status, holding a dictionary lock
// from the shell, the dictionary files in readable form, and building,
// deleting, describing and verifying a dictionary.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dev/vktdrv/command.h"
#include "engine/base/status.h"
#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/dict_files.h"
#include "engine/thesaurus/dict_format.h"
#include "engine/thesaurus/dict_lock.h"

namespace vktdrv {
namespace {

// The message text is fetched only for a nonzero retcode; success prints just the status line.
void PrintCnet(const CnetStatus& st) {
  std::printf("status %lu/%lu\n", static_cast<unsigned long>(st.retcode),
              static_cast<unsigned long>(st.errcode));
  if (st.retcode == 0) return;
  char text[VKT_MESSAGE_BUFSIZE];
  vktCNETgetMessage(6, &st, text);
  std::printf("%s\n", text);
}

// Builds a status by hand from the arguments and prints its message, so a message can be seen
// without provoking the error.
int CmdCnetMsg(const Args& a) {
  long kind, rc, ec;
  if (a.size() < 3 || !ParseInt(a[0], &kind) || !ParseInt(a[1], &rc) || !ParseInt(a[2], &ec)) {
    return Usage("cnet-msg");
  }
  CnetStatus st{};
  st.retcode = static_cast<uint32_t>(rc);
  st.errcode = static_cast<uint32_t>(ec);
  // Options come in pairs, hence the step of 2. With 5 arguments, a[3] is the option and a[4] its
  // value; with 4, the value is lacking and usage is printed.
  for (size_t i = 3; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return Usage("cnet-msg");
    long v = 0;
    if (a[i] == "-1") {
      vktShortenName(st.errfname1, a[i + 1].c_str());
    } else if (a[i] == "-2") {
      // A value for -l that is not a number fails this test and ends in the usage branch.
      vktShortenName(st.errfname2, a[i + 1].c_str());
    } else if (a[i] == "-l" && ParseInt(a[i + 1], &v)) {
      st.line = static_cast<uint32_t>(v);
    } else {
      return Usage("cnet-msg");
    }
  }
  char text[VKT_MESSAGE_BUFSIZE];
  vktCNETgetMessage(static_cast<CodePageKind>(kind), &st, text);
  std::printf("%s\n", text);
  return 0;
}
VKTDRV_COMMAND("cnet-msg", "KIND RETCODE ERRCODE [-1 NAME1] [-2 NAME2] [-l LINE]", CmdCnetMsg);

// Takes the lock, says "locked KIND" on standard error, holds it, releases
// it with a status and prints the outcome.
int CmdCnetLock(const Args& a) {
  // The -1 means no -o was given. It differs from -o 0, which passes an options record whose flags
  // are zero.
  long kind, seconds, flags = -1;
  if (a.size() < 4 || !ParseInt(a[2], &kind) || !ParseInt(a[3], &seconds) || seconds < 0) {
    return Usage("cnet-lock");
  }
  // Just two shapes are accepted: four arguments, or six with -o in fifth place.
  if (a.size() == 6 && a[4] == "-o") {
    if (!ParseInt(a[5], &flags)) return Usage("cnet-lock");
  } else if (a.size() != 4) {
    return Usage("cnet-lock");
  }
  CnetOptions opts{};
  // With flags at -1 the cast gives 65535, but that value is not used because op is then null.
  opts.flags = static_cast<uint16_t>(flags);
  const CnetOptions* op = flags < 0 ? nullptr : &opts;
  const char* name = a[0].c_str();
  const char* dir = a[1].c_str();
  CnetStatus st{};
  CnetLockState ls;
  // A failed lock still goes through the unlock with the same lock state. It gets a null status
  // there, so st keeps the lock's own error for PrintCnet.
  if (!vktCnetLock(static_cast<int>(kind), op, name, dir, &ls, &st)) {
    vktCnetUnlock(static_cast<int>(kind), op, name, dir, &ls, nullptr);
    PrintCnet(st);
    return 1;
  }
  std::fprintf(stderr, "locked %ld\n", kind);
  // Flushed before the hold starts, so a script waiting for this line can act while the lock is
  // held.
  std::fflush(stderr);
  if (seconds > 0) sleep(static_cast<unsigned>(seconds));
  // From here the outcome is that of the release: st is passed in, and its retcode decides the
  // exit status.
  vktCnetUnlock(static_cast<int>(kind), op, name, dir, &ls, &st);
  PrintCnet(st);
  return st.retcode == 0 ? 0 : 1;
}
VKTDRV_COMMAND("cnet-lock", "NAME DIR KIND SECONDS [-o FLAGS]  (holds lock KIND, then releases it)",
               CmdCnetLock);

// Prints the raw class and code together with the kind and n that vktCnetRelationKind derives from
// them.
void PrintCode(const char* field, uint8_t cls, uint8_t code) {
  CnetRelationKind k = vktCnetRelationKind(cls, code);
  std::printf("%s %u %u (kind %u n %u)\n", field, cls, code, k.kind, k.n);
}

// Works by length and in hex, so the output does not depend on the dictionary's code page or on a
// terminating zero: bytes 0x41 0x0a print as 410a.
void PrintText(const unsigned char* text, uint32_t len) {
  std::printf("  text ");
  for (uint32_t i = 0; i < len; ++i) std::printf("%02x", text[i]);
  std::printf("\n");
}

// Walks the header, then every word, then every group. The first read error stops the walk and
// sets rc to 1; what was already printed stays.
int CmdCnetFiles(const Args& a) {
  if (a.size() != 2) return Usage("cnet-files");
  const char* name = a[0].c_str();
  CnetStatus st{};
  CnetDirs dirs;
  CnetFileSet fs;
  CnetHeader h{};
  int rc = 1;
  // Order matters: the name check fills dirs, the paths are made from dirs, and the header is read
  // from the opened set. The first failure skips the rest and leaves its reason in st, with rc
  // still 1.
  if (vktCnetCheckNames(name, a[1].c_str(), 0, &dirs, &st) &&
      vktCnetSetPaths(&fs, dirs, name, 0, 0, &st) && vktCnetSetOpen(&fs, "rb", &st) &&
      vktCnetReadHeader(&fs, &h, &st)) {
    std::printf("header\n  magic %.4s\n  version %u\n  word_count %u\n  group_count %u\n"
                "  deleted_words %u\n  deleted_groups %u\n  max_word_groups %u\n"
                "  max_word_relations %u\n  max_group_members %u\n  max_group_relations %u\n"
                "  codepage %u\n",
                h.magic, h.version, h.word_count, h.group_count, h.deleted_words,
                h.deleted_groups, h.max_word_groups, h.max_word_relations, h.max_group_members,
                h.max_group_relations, h.codepage);
    rc = 0;
    for (uint32_t w = 0; w < h.word_count && rc == 0; ++w) {
      unsigned char text[kCnetMaxWord];
      CnetWordView v;
      // A negative result is an error, with the reason in st. A result of 1 ends the entry after
      // its record fields; otherwise the text, groups and relations follow.
      int r = vktCnetReadWord(&fs, w, text, &v, &st);
      if (r < 0) {
        rc = 1;
        break;
      }
      std::printf("word %u\n  offset %u\n  length %u\n  relation_count %u\n  group_count %u\n"
                  "  flags 0x%02x\n",
                  w, v.rec.offset, v.rec.length, v.rec.relation_count, v.rec.group_count,
                  v.rec.flags);
      if (r == 1) continue;
      PrintText(text, v.rec.length);
      for (uint32_t i = 0; i < v.rec.group_count; ++i) std::printf("  group %u\n", v.groups[i]);
      for (uint32_t i = 0; i < v.rec.relation_count; ++i) {
        const CnetRelation& rel = v.relations[i];
        std::printf("  relation word %u strength %u ", rel.word, rel.strength);
        PrintCode("code", rel.rel_class, rel.rel_code);
      }
    }
    // Groups are read only when every word was read without error, since rc is still 0 only then.
    for (uint32_t n = 0; n < h.group_count && rc == 0; ++n) {
      CnetGroupView v;
      int r = vktCnetReadGroup(&fs, n, &v, &st);
      if (r < 0) {
        rc = 1;
        break;
      }
      // The format ends in two spaces so that the head line printed by PrintCode is indented like
      // the other fields.
      std::printf("group %u\n  offset %u\n  length %u\n  member_count %u\n  relation_count %u\n"
                  "  flags 0x%02x\n  ",
                  n, v.rec.offset, v.rec.length, v.rec.member_count, v.rec.relation_count,
                  v.rec.flags);
      PrintCode("head", v.rec.head_class, v.rec.head_code);
      if (r == 1) continue;
      // Members and relations share one entries array. With 3 members and 2 relations, entries 0
      // to 4 are printed in one run.
      uint32_t count = v.rec.member_count + v.rec.relation_count;
      for (uint32_t i = 0; i < count; ++i) {
        const CnetGroupEntry& e = v.entries[i];
        std::printf("  entry word %u strength %u ", e.word, e.strength);
        PrintCode("code", e.rel_class, e.rel_code);
      }
    }
  }
  // Reached on every path, also when a check or the opening failed. The null status keeps an
  // earlier error in st for the line below.
  vktCnetSetClose(&fs, nullptr);
  if (rc != 0) PrintCnet(st);
  return rc;
}
VKTDRV_COMMAND("cnet-files", "NAME DIR  (a dictionary's header, words and groups)", CmdCnetFiles);

// The options of a build: null unless -r or -q is given; -r replaces, -q
// turns progress and warnings off.
bool BuildOptions(const Args& a, size_t from, CnetOptions* opts, const CnetOptions** use) {
  // Repeating an option is harmless, as each one only sets its flag; any other word refuses the
  // command.
  bool replace = false, quiet = false;
  for (size_t i = from; i < a.size(); ++i) {
    if (a[i] == "-r") {
      replace = true;
    } else if (a[i] == "-q") {
      quiet = true;
    } else {
      return false;
    }
  }
  *opts = CnetOptions{};
  // With -r alone the flags are replace, progress and warnings; with -q alone they are 0; with
  // both, just replace. With neither, progress and warnings are set here, but the caller gets a
  // null pointer.
  opts->flags = static_cast<uint16_t>((replace ? CNET_OPT_REPLACE : 0) |
                                      (quiet ? 0 : CNET_OPT_PROGRESS | CNET_OPT_WARNINGS));
  *use = replace || quiet ? opts : nullptr;
  return true;
}

// Common ending of the commands below: prints the status and turns its retcode into exit status 0
// or 1.
int Outcome(const CnetStatus& st) {
  PrintCnet(st);
  return st.retcode == 0 ? 0 : 1;
}

int CmdCnetRegist(const Args& a) {
  long kind;
  CnetOptions opts;
  const CnetOptions* op = nullptr;
  // The size test comes first so that a[3] exists, and the options are read from a[4] on.
  if (a.size() < 4 || !ParseInt(a[3], &kind) || kind < 0 || kind > 255 ||
      !BuildOptions(a, 4, &opts, &op)) {
    return Usage("cnet-regist");
  }
  // A copy, because def.path takes a pointer to writable characters while the arguments are const.
  // It must outlive the vktCNETregist call.
  std::string path = a[2];
  CnetDefFile def{};
  def.kind = 2;
  def.path = &path[0];
  CnetCodePage cp{};
  cp.kind = static_cast<CodePageKind>(kind);
  CnetStatus st{};
  vktCNETregist(a[0].c_str(), a[1].c_str(), &def, &cp, op, 0, &st);
  return Outcome(st);
}
VKTDRV_COMMAND("cnet-regist", "NAME DIR DEFFILE KIND [-r] [-q]  (builds a dictionary; -r replace, "
               "-q no output)", CmdCnetRegist);

// Deletes at once, without asking; extra arguments are refused rather than ignored.
int CmdCnetClear(const Args& a) {
  if (a.size() != 2) return Usage("cnet-clear");
  CnetStatus st{};
  vktCNETclear(a[0].c_str(), a[1].c_str(), &st);
  return Outcome(st);
}
VKTDRV_COMMAND("cnet-clear", "NAME DIR  (deletes a dictionary and its word index)", CmdCnetClear);

int CmdCnetInfo(const Args& a) {
  if (a.size() != 2) return Usage("cnet-info");
  CnetStatus st{};
  CnetInfo info{};
  int words = vktCNETgetInfo(a[0].c_str(), a[1].c_str(), nullptr, &info, 0, &st);
  // The returned number is printed even on failure, while the fields of info are printed only when
  // retcode is 0.
  std::printf("result %d\n", words);
  if (st.retcode == 0) {
    std::printf("magic %.4s\nversion %u\nwords %u\ngroups %u\ncodepage %u\n", info.magic,
                info.version, info.words, info.groups, info.codepage);
  }
  return Outcome(st);
}
VKTDRV_COMMAND("cnet-info", "NAME DIR  (a dictionary's live word and group counts)", CmdCnetInfo);

int CmdCnetVerify(const Args& a) {
  CnetOptions opts;
  const CnetOptions* op = nullptr;
  // BuildOptions fills opts even when it leaves op null, so the flag test applies only to a
  // non-null op. With -q alone the flags are 0 and pass; options with the lowest flag bit set are
  // refused.
  if (a.size() < 2 || !BuildOptions(a, 2, &opts, &op) || (op != nullptr && (opts.flags & 1))) {
    return Usage("cnet-verify");
  }
  CnetStatus st{};
  vktCNETverify(a[0].c_str(), a[1].c_str(), op, nullptr, 0, &st);
  return Outcome(st);
}
VKTDRV_COMMAND("cnet-verify", "NAME DIR [-q]  (cross-checks a dictionary and its word index)",
               CmdCnetVerify);

}  // namespace
}  // namespace vktdrv
