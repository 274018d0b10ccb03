// Reading a dictionary back: its header figures (vktCNETgetInfo) and a
// cross-check of every record of its four files against the header and
// against each other, followed by the engine's verification of the word
// item index (vktCNETverify). Both hold lock kind 4 for their run.
#include <cstring>
#include <new>

#include "engine/thesaurus/cnet_buffer.h"
#include "engine/thesaurus/cnet_console.h"
#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/dict_files.h"
#include "engine/thesaurus/dict_format.h"
#include "engine/thesaurus/dict_lock.h"

// vktCNETgetInfo clears and fills the caller's struct by its compiled size, so another size here
// would write past the struct of callers built against 88 bytes.
static_assert(sizeof(CnetInfo) == 88, "CnetInfo is 88 bytes");

namespace {

// Errcodes of the checks in this file.
constexpr uint32_t kErrVerifyNames = 200;
constexpr uint32_t kErrVerifyReserved = 201;
constexpr uint32_t kErrVerifyAbsent = 253;
constexpr uint32_t kErrWordBits = 254;
constexpr uint32_t kErrGroupBits = 255;
constexpr uint32_t kErrDeletedGroups = 256;
constexpr uint32_t kErrDeletedWords = 259;
constexpr uint32_t kErrGroupMembers = 260;
constexpr uint32_t kErrGroupRelations = 261;
constexpr uint32_t kErrGroupHead = 262;
constexpr uint32_t kErrEntryWord = 263;
constexpr uint32_t kErrEntryStrength = 264;
constexpr uint32_t kErrEntryCode = 265;
constexpr uint32_t kErrWordGroups = 266;
constexpr uint32_t kErrWordRelations = 267;
constexpr uint32_t kErrWordGroup = 268;
constexpr uint32_t kErrRelationWord = 269;
constexpr uint32_t kErrRelationCode = 270;
constexpr uint32_t kErrRelationStrength = 271;
constexpr uint32_t kErrInfoNames = 273;
constexpr uint32_t kErrInfoReserved = 274;
constexpr uint32_t kErrInfoAbsent = 275;
constexpr uint32_t kErrEntryCounts = 278;
// Paths of the set that do not fit.
constexpr uint32_t kErrVerifyPaths = 279;
// Besides paths that do not fit, this errcode stands for a file set that cannot be allocated, and
// vktCNETgetInfo hands it to its guard. kErrVerifyPaths plays the same part for vktCNETverify.
constexpr uint32_t kErrInfoPaths = 280;

constexpr uint8_t kMaxStrength = 100;

// One bit per record.
class BitSet {
 public:
  // The extra byte covers a count that is not a multiple of 8 and keeps the buffer non-empty for a
  // count of 0: 12 records take 2 bytes, 16 take 3. When the allocation fails, count_ stays as it
  // was, 0 in a new set, and Test then answers false.
  bool Init(uint32_t count) {
    size_t bytes = count / 8 + 1;
    if (!buf_.Resize(bytes)) return false;
    std::memset(buf_.data(), 0, bytes);
    count_ = count;
    return true;
  }
  // There is no range check, so i must be below the count given to Init; the callers pass loop
  // indexes bounded by the same header count. Record 10 is bit 2 of byte 1.
  void Set(uint32_t i) { buf_.data()[i / 8] |= static_cast<unsigned char>(1u << (i % 8)); }
  // Record numbers read from the files are tested here, so one beyond the count must answer false
  // instead of reading past the buffer. The checks thereby treat it like a reference to a deleted
  // record.
  bool Test(uint32_t i) const { return i < count_ && (buf_.data()[i / 8] & (1u << (i % 8))) != 0; }

 private:
  CnetBuffer buf_;
  uint32_t count_ = 0;
};

// A strength of 0 is as invalid as one of 101.
bool Strength(uint8_t s) { return s >= 1 && s <= kMaxStrength; }

// The state of one verification. Marking must finish before checking: groups refer to words and
// words refer to groups, so both bit sets have to be complete before either kind of reference can
// be judged.
struct Verify {
  CnetFileSet* fs;
  CnetHeader h;
  const CnetOptions* opts;
  CnetStatus* st;
  BitSet words, groups;
  long done = 0;
  long total = 0;

  // The word record file is named whichever check failed, so the errcode is what tells the checks
  // apart. The constant false lets a check return the call directly.
  bool Fail(uint32_t errcode) {
    vktCnetSetFile(st, CNET_RC_INTEGRITY, errcode, fs->files[kCnetWordRecords].path);
    return false;
  }
  // The report goes out before the weight is added, so it shows the work finished before the
  // current record. Reaching the total is left to Run.
  void Step(long weight) {
    vktCnetPercent(opts, done, total);
    done += weight;
  }

  // Passes 1 and 2: the live records, and the deleted counts of the header.
  bool MarkGroups() {
    uint32_t deleted = 0;
    for (uint32_t n = 0; n < h.group_count; ++n) {
      Step(1);
      // Without a view only the record's state matters: negative is a failed read, 1 a deleted
      // record, anything else counts as live.
      int r = vktCnetReadGroup(fs, n, nullptr, st);
      if (r < 0) return false;
      if (r == 1) {
        ++deleted;
      } else {
        groups.Set(n);
      }
    }
    // Fail runs only on a mismatch: with 3 deleted records found and 2 in the header, the pass
    // ends with errcode 256.
    return deleted == h.deleted_groups || Fail(kErrDeletedGroups);
  }
  bool MarkWords() {
    uint32_t deleted = 0;
    for (uint32_t w = 0; w < h.word_count; ++w) {
      Step(2);
      int r = vktCnetReadWord(fs, w, nullptr, nullptr, st);
      if (r < 0) return false;
      if (r == 1) {
        ++deleted;
      } else {
        words.Set(w);
      }
    }
    // Weight 2 here and 3 in CheckWords make up the 5 per word in Run's total.
    return deleted == h.deleted_words || Fail(kErrDeletedWords);
  }

  // Pass 3: every live group with its entries.
  bool CheckGroups() {
    for (uint32_t n = 0; n < h.group_count; ++n) {
      // Deleted groups are skipped before Step, so their share of the total is not counted as
      // done.
      if (!groups.Test(n)) continue;
      Step(3);
      CnetGroupView v;
      // Any non-zero result ends the pass here, also 1, because the first pass found this record
      // live.
      if (vktCnetReadGroup(fs, n, &v, st) != 0) return false;
      const CnetGroupRecord& g = v.rec;
      if (g.member_count > h.max_group_members) return Fail(kErrGroupMembers);
      if (g.relation_count > h.max_group_relations) return Fail(kErrGroupRelations);
      if (!vktCnetCodeValid(g.head_class, g.head_code)) return Fail(kErrGroupHead);
      // The sum is formed in 64 bits so that two large counts cannot wrap to a small one and leave
      // entries unchecked.
      uint64_t count = uint64_t{g.member_count} + g.relation_count;
      uint64_t members = 0;
      for (uint64_t i = 0; i < count; ++i) {
        const CnetGroupEntry& e = v.entries[i];
        if (!words.Test(e.word)) return Fail(kErrEntryWord);
        if (!Strength(e.strength)) return Fail(kErrEntryStrength);
        if (!vktCnetCodeValid(e.rel_class, e.rel_code)) return Fail(kErrEntryCode);
        if (e.rel_class == kCnetClassMember) ++members;
      }
      // Members and relations share one entry array and differ only by class. With 3 members and 2
      // relations in the record, exactly 3 of the 5 entries must have the member class; their
      // order does not matter.
      if (members != g.member_count) return Fail(kErrEntryCounts);
    }
    return true;
  }

  // Pass 4: every live word with its groups and relations.
  bool CheckWords() {
    for (uint32_t w = 0; w < h.word_count; ++w) {
      if (!words.Test(w)) continue;
      Step(3);
      unsigned char text[kCnetMaxWord];
      CnetWordView v;
      if (vktCnetReadWord(fs, w, text, &v, st) != 0) return false;
      // The counts are held against the header's maxima before the loops use them as bounds.
      if (v.rec.group_count > h.max_word_groups) return Fail(kErrWordGroups);
      if (v.rec.relation_count > h.max_word_relations) return Fail(kErrWordRelations);
      for (uint32_t i = 0; i < v.rec.group_count; ++i) {
        if (!groups.Test(v.groups[i])) return Fail(kErrWordGroup);
      }
      for (uint32_t i = 0; i < v.rec.relation_count; ++i) {
        const CnetRelation& r = v.relations[i];
        if (!words.Test(r.word)) return Fail(kErrRelationWord);
        if (!vktCnetCodeValid(r.rel_class, r.rel_code)) return Fail(kErrRelationCode);
        if (!Strength(r.strength)) return Fail(kErrRelationStrength);
      }
    }
    return true;
  }

  // Needs fs open, h read, and opts and st set. The bit sets are sized from the header counts, the
  // same bounds the passes loop to.
  bool Run() {
    if (!words.Init(h.word_count)) {
      vktCnetSet(st, CNET_RC_MEMORY, kErrWordBits);
      return false;
    }
    if (!groups.Init(h.group_count)) {
      vktCnetSet(st, CNET_RC_MEMORY, kErrGroupBits);
      return false;
    }
    // Each group weighs 1 + 3 and each word 2 + 3 over the passes. For 10 groups, 2 of them
    // deleted, and 100 live words the total is 540, while the steps add up to 534.
    total = 4L * h.group_count + 5L * h.word_count;
    if (!(MarkGroups() && MarkWords() && CheckGroups() && CheckWords())) return false;
    // Brings the display to the full total, which the steps miss when deleted records were
    // skipped.
    vktCnetPercent(opts, total, total);
    vktCnetPercentEnd(opts, total);
    return true;
  }
};

// Opens set 0 under lock kind 4 and reads its header; the caller closes
// and releases.
bool OpenLive(const char* name, const char* dir, const CnetDirs& dirs, const CnetOptions* opts,
              uint32_t path_errcode, CnetLockState* ls, CnetFileSet* fs, CnetHeader* h,
              CnetStatus* st) {
  // The lock comes first so that the files are opened and the header read under it. The chain
  // stops at the first failure and undoes nothing, so callers run CloseLive after a failure too.
  return vktCnetLock(kCnetLockRead, opts, name, dir, ls, st) &&
         vktCnetSetPaths(fs, dirs, name, 0, path_errcode, st) && vktCnetSetOpen(fs, "rb", st) &&
         vktCnetReadHeader(fs, h, st);
}

// Closes the set and releases the lock; after a failure into a scratch
// status, so the first error stays.
void CloseLive(const char* name, const char* dir, const CnetOptions* opts, CnetLockState* ls,
               CnetFileSet* fs, CnetStatus* st) {
  CnetStatus scratch{};
  CnetStatus* into = vktCnetFailed(st) ? &scratch : st;
  vktCnetSetClose(fs, into);
  // The status is tested again because closing the set may itself have failed; that error must
  // then survive the unlocking.
  vktCnetUnlock(kCnetLockRead, opts, name, dir, ls, vktCnetFailed(st) ? &scratch : st);
}

}  // namespace

namespace {

// Returns the number of live words, or 0 on failure. An empty dictionary also gives 0, so only the
// status tells the two apart.
int vktCNETgetInfoUnguarded(const char* name, const char* directory, void* reserved,
                                         CnetInfo* info, int reserved2, CnetStatus* status) {
  vktCnetClear(status);
  if (info != nullptr) std::memset(info, 0, sizeof *info);
  CnetStatus scratch{};
  CnetStatus* st = status != nullptr ? status : &scratch;
  CnetDirs dirs;
  if (!vktCnetCheckNames(name, directory, kErrInfoNames, &dirs, st)) return 0;
  if (reserved != nullptr || reserved2 != 0) {
    vktCnetSet(st, CNET_RC_RESERVED, kErrInfoReserved);
    return 0;
  }
  // The probe's own status is dropped: any answer but 1 is reported as a missing dictionary.
  CnetStatus probe{};
  if (vktCnetExists(dirs, name, &probe) != 1) {
    vktCnetSet(st, CNET_RC_NO_DICTIONARY, kErrInfoAbsent);
    return 0;
  }
  CnetFileSet* fs = new (std::nothrow) CnetFileSet;
  if (fs == nullptr) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrInfoPaths);
    return 0;
  }
  CnetLockState ls;
  CnetHeader h{};
  int words = 0;
  if (OpenLive(name, directory, dirs, nullptr, kErrInfoPaths, &ls, fs, &h, st)) {
    if (info != nullptr) {
      std::memcpy(info->magic, h.magic, sizeof info->magic);
      info->version = h.version;
      // The header counts include deleted records: 120 groups with 20 deleted are reported as 100.
      info->groups = h.group_count - h.deleted_groups;
      info->words = h.word_count - h.deleted_words;
      info->codepage = h.codepage;
    }
    words = static_cast<int>(h.word_count - h.deleted_words);
  }
  CloseLive(name, directory, nullptr, &ls, fs, st);
  delete fs;
  // Closing or unlocking can fail after info was filled, so the result is judged only now and info
  // is cleared again.
  if (vktCnetFailed(st)) {
    if (info != nullptr) std::memset(info, 0, sizeof *info);
    return 0;
  }
  return words;
}

}  // namespace

extern "C" VKT_EXPORT int vktCNETgetInfo(const char* name, const char* directory, void* reserved,
                                         CnetInfo* info, int reserved2, CnetStatus* status) {
  CnetStatus scratch{};
  int result = 0;
  // result stays 0 unless the inner call returns normally.
  vktCnetGuard(status != nullptr ? status : &scratch, kErrInfoPaths,
               [&] { result = vktCNETgetInfoUnguarded(name, directory, reserved, info, reserved2, status); });
  return result;
}

namespace {

void vktCNETverifyUnguarded(const char* name, const char* directory,
                                         const CnetOptions* options, void* reserved, int reserved2,
                                         CnetStatus* status) {
  vktCnetClear(status);
  CnetStatus scratch{};
  CnetStatus* st = status != nullptr ? status : &scratch;
  CnetDirs dirs;
  if (!vktCnetCheckNames(name, directory, kErrVerifyNames, &dirs, st)) return;
  if (reserved2 != 0 || !vktCnetCheckOptions(options, kErrVerifyReserved, st) ||
      reserved != nullptr) {
    vktCnetSet(st, CNET_RC_RESERVED, kErrVerifyReserved);
    return;
  }
  vktCnetStampLine(options, nullptr, "Verify start...\n");
  CnetStatus probe{};
  if (vktCnetExists(dirs, name, &probe) != 1) {
    vktCnetSet(st, CNET_RC_NO_DICTIONARY, kErrVerifyAbsent);
    return;
  }
  Verify* v = new (std::nothrow) Verify;
  CnetFileSet* fs = new (std::nothrow) CnetFileSet;
  // Either allocation may have failed alone; deleting a null pointer does nothing, so both are
  // deleted without a test.
  if (v == nullptr || fs == nullptr) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrVerifyPaths);
    delete v;
    delete fs;
    return;
  }
  CnetLockState ls;
  v->fs = fs;
  v->opts = options;
  v->st = st;
  v->h = CnetHeader{};
  bool ok = OpenLive(name, directory, dirs, options, kErrVerifyPaths, &ls, fs, &v->h, st) &&
            v->Run();
  // The record files are closed before the engine works on the index, while the lock stays held
  // until CloseLive. A failed close keeps the index check from running.
  if (ok) {
    vktCnetSetClose(fs, st);
    ok = !vktCnetFailed(st);
  }
  if (ok) {
    ApiStatus engine{};
    // The engine shows its own progress only when the options ask for progress.
    char display = vktCnetProgress(options) ? 0 : VKT_VERIFY_SILENT;
    VKTverifyIndex(name, dirs.a, nullptr, display, nullptr, &engine);
    vktCnetSetEngine(st, &engine);
    if (!vktCnetFailed(st)) vktCnetStampLine(options, nullptr, "Verify end\n");
  }
  // Reached after success and failure alike. When the set was already closed above, what remains
  // is to release the lock.
  CloseLive(name, directory, options, &ls, fs, st);
  delete fs;
  delete v;
}

}  // namespace

extern "C" VKT_EXPORT void vktCNETverify(const char* name, const char* directory,
                                         const CnetOptions* options, void* reserved, int reserved2,
                                         CnetStatus* status) {
  CnetStatus scratch{};
  vktCnetGuard(status != nullptr ? status : &scratch, kErrVerifyPaths,
               [&] { vktCNETverifyUnguarded(name, directory, options, reserved, reserved2, status); });
}
