/*
 * Checks posting lists kept in index parts: sequential parts, where lists are appended to one
 * file, and block-format parts, where a list is a record or a B-tree. A fixture prepares a file
 * set, creates and opens its files and appends coded lists as merge input. The usual path is a
 * list added to a source, a merge into a target, conversion of the resulting descriptor to a key
 * entry, and a read of that entry through a cursor, compared with a map. Closing a block-format
 * part commits it, so tests close and reopen to tell committed from pending state.
 */
#include "engine/storage/core/index_object.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/read_cache.h"
#include "engine/storage/del_list.h"
#include "engine/base/status.h"
#include "tests/support/engine_file.h"
#include "tests/support/fault_sys.h"
#include "tests/support/postings_model.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::EncodePostings;
using vkttest::ParsePostings;
using vkttest::Postings;
using vkttest::PostingsText;
using vkttest::TempDir;

// Adding kVktNewGenCodes to the code asks for the file of the new generation, even when the set
// itself is of the current one.
std::string Name(const FileSet& fs, FileCode code) {
  char out[kVktFileNameSize];
  EXPECT_GE(vktMakeFileName(out, sizeof out, &fs, code), 0);
  return out;
}

// One part of the text sub-index of index IDX in dir, new generation.
struct Part {
  FileSet fs;
  ApiStatus st{};
  // Only fills in the file set; Create and Open must follow in this order. Block format takes 32
  // KB for the records and 4 KB for each of the two kinds of tree blocks.
  Part(const std::string& dir, const char* idx, bool block, PartKind kind = kVktPartNewMain) {
    EXPECT_EQ(vktInitFileSet(&fs, idx, dir.c_str(), 0, 0, "KPLQ", "Full", &st), 0);
    fs.part_kind = kind;
    if (block) {
      fs.flags |= kVktSetBlockFormat;
      fs.block_kb[0] = 32;
      fs.block_kb[1] = 4;
      fs.block_kb[2] = 4;
    }
  }
  void Create() {
    // The directory comes first because some of the block-format files are created in it. A
    // sequential part gets no file here: opening it with wb+ creates it, while a block-format part
    // is opened with rb+ since its files exist.
    ASSERT_EQ(vktEnsureIndexDir(&fs, &st), 0) << st.retcode << "/" << st.errcode;
    if (fs.flags & kVktSetBlockFormat) {
      vktCreateTreeFiles(&fs, &st);
      ASSERT_EQ(st.retcode, 0);
    }
  }
  void Open(const char* mode) {
    fs.index_object = vktOpenIndexObject(&fs, mode, &st);
    ASSERT_NE(fs.index_object, nullptr) << st.retcode << "/" << st.errcode << " " << st.errfname1;
  }
  void Close() {
    vktCloseIndexObject(fs.index_object, &st);
    fs.index_object = nullptr;
    EXPECT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
  }
  // Appends a raw list to a sequential part's postings file.
  KeyEntry AddList(const Postings& p) {
    std::vector<unsigned char> bytes = EncodePostings(p);
    // An offset of -1 means the end of the file. Tell then gives the list's offset, so the seek
    // has to come before it and the write after it.
    vktIndexSeek(&fs, -1, &st, 0);
    KeyEntry e{};
    e.kind = 'F';
    e.storage_kind = kVktStoreSequential;
    vktSetEntryPostingOffset(&e, vktIndexTell(&fs, &st, 0));
    vktSetEntryPostingLength(&e, static_cast<int64_t>(bytes.size()));
    e.doc_count = static_cast<int32_t>(p.size());
    e.last_doc = p.empty() ? -1 : p.rbegin()->first;
    if (!bytes.empty())
      vktIndexWrite(bytes.data(), static_cast<int32_t>(bytes.size()), &fs, &st, 0);
    EXPECT_EQ(st.retcode, 0);
    return e;
  }
};

// Reads a key's postings through a cursor.
Postings ReadCursor(FileSet* fs, const KeyEntry& e, ApiStatus* st, int32_t base = 0) {
  PostingCursor c{};
  // The state of a cursor that has not started: no document yet and neither end reached. The first
  // move opens a reader from the entry.
  c.current_doc = -1;
  c.doc_end = 'N';
  c.pos_end = 'N';
  c.position_base = base;
  c.entry = e;
  Postings p;
  int32_t target = -1;
  for (;;) {
    // The loops look at the end flags and not at st, so a failing read ends them only by setting
    // the flags, as the damaged list further down requires.
    vktPostingNextDoc(fs, &c, target, st);
    if (c.doc_end == 'Y') break;
    std::vector<int32_t>& pos = p[c.current_doc];
    // Positions come out with the base added, and the floor is given in the same terms: with a
    // base of 100, position 9 is reported as 109. Subtracting the base gives the stored position.
    int32_t pt = base;
    for (;;) {
      vktPostingNextPos(fs, &c, pt, st);
      if (c.pos_end == 'Y') break;
      pos.push_back(c.current_pos - base);
      pt = c.current_pos + 1;
    }
    target = c.current_doc + 1;
  }
  EXPECT_EQ(c.reader, nullptr);
  return p;
}

// present tells whether the part holds the key at all. Without it the entry means nothing, and
// callers pass a zeroed one.
MergeRecord Record(Part* p, const KeyEntry& e, bool present = true) {
  return MergeRecord{&p->fs, e, present ? 'Y' : 'N'};
}

// Merges list se of src into target, over its entry `existing` when given.
KeyEntry MergeOne(Part* target, const KeyEntry* existing, Part* src, const KeyEntry& se,
                  PostingDesc* desc = nullptr) {
  // A merge of one source list. With existing, the target's own list takes part as well and the
  // result replaces it; without it, the key is new to the target.
  MergeRecord s[] = {Record(src, se)};
  MergeRecord t =
      existing != nullptr ? Record(target, *existing) : Record(target, KeyEntry{}, false);
  PostingDesc d;
  int64_t counter = 0;
  vktMergeIndexReaders(&t, s, &d, 1, &counter, &target->st);
  EXPECT_EQ(target->st.retcode, 0) << target->st.errcode;
  if (desc != nullptr) *desc = d;
  KeyEntry out{};
  vktDescToEntry(d, &out);
  return out;
}

// A part created and opened in mode.
std::unique_ptr<Part> MadePart(const TempDir& d, const char* idx, bool block, const char* mode) {
  auto p = std::make_unique<Part>(d.path(), idx, block);
  p->Create();
  p->Open(mode);
  return p;
}

TEST(IndexObject, BlockFilesAreCreatedWhereTheNamesSay) {
  TempDir d;
  Part p(d.path(), "IDX", true);
  p.Create();
  // The three data files lie in the index directory itself, while the space map and the two free
  // lists lie in a directory per generation: #ullmain for the new one, Fullmain for the current
  // one.
  for (const char* f : {"vkt.PSB", "vkt.PND", "vkt.PLF"}) {
    EXPECT_TRUE(vkttest::Exists(d.path() + "/IDX/" + f)) << f;
  }
  for (const char* f : {"vkt.PSC", "vkt.PNC", "vkt.PLC"}) {
    EXPECT_TRUE(vkttest::Exists(d.path() + "/IDX/#ullmain/" + f)) << f;
  }
  EXPECT_EQ(Name(p.fs, kVktFileRecords), d.path() + "/IDX/vkt.PSB");
  EXPECT_EQ(Name(p.fs, kVktFileSpaceMap | kVktNewGenCodes), d.path() + "/IDX/#ullmain/vkt.PSC");
  Part current(d.path(), "IDX", true, kVktPartMain);
  EXPECT_EQ(Name(current.fs, kVktFileSpaceMap), d.path() + "/IDX/Fullmain/vkt.PSC");
  EXPECT_EQ(Name(current.fs, kVktFileBranchFree), d.path() + "/IDX/Fullmain/vkt.PNC");
  EXPECT_EQ(Name(current.fs, kVktFileLeafFree | kVktNewGenCodes),
            d.path() + "/IDX/#ullmain/vkt.PLC");
  EXPECT_NE(p.fs.flags & kVktSetCreatingBlocks, 0);
  // The space map and free lists are empty files of their layouts.
  EXPECT_EQ(vkttest::ReadLogical(d.path() + "/IDX/#ullmain/vkt.PSC").size(), 128u);
  EXPECT_EQ(vkttest::ReadLogical(d.path() + "/IDX/#ullmain/vkt.PNC").size(), 124u);
  vktRemoveTreeFiles(&p.fs, &p.st);
  EXPECT_EQ(p.st.retcode, 0);
  EXPECT_FALSE(vkttest::Exists(d.path() + "/IDX/vkt.PSB"));
}

TEST(IndexObject, EnsureIndexDirRefusesAnExistingPartDirectory) {
  TempDir d;
  Part p(d.path(), "IDX", false);
  ASSERT_EQ(vktEnsureIndexDir(&p.fs, &p.st), 0);
  // The index directory exists by now as well, yet the error names the part directory: only that
  // one has to be new.
  EXPECT_EQ(vktEnsureIndexDir(&p.fs, &p.st), -1);
  EXPECT_EQ(p.st.retcode, VKT_RC_MKDIR);
  EXPECT_EQ(p.st.errcode, kVktErrIndexPartDir);
  EXPECT_EQ(std::string(p.st.errfname1), d.path() + "/IDX/#ullmain");
  EXPECT_EQ(p.st.system_errno, EEXIST);
}

TEST(IndexObject, ClosingNothingLeavesTheStatusAlone) {
  ApiStatus st{};
  // A marker that shows whether the call writes to the status: an error left by an earlier call
  // must survive the closing of nothing.
  st.retcode = 42;
  vktCloseIndexObject(nullptr, &st);
  EXPECT_EQ(st.retcode, 42);
  EXPECT_EQ(vktIndexObjectSize(nullptr, &st), 0);
}

TEST(IndexObject, SeekingToTheKeptPositionDoesNotSeekAgain) {
  TempDir d;
  Part p(d.path(), "IDX", false);
  p.Create();
  p.Open("wb+");
  std::vector<unsigned char> bytes(10000, 7);
  ASSERT_EQ(vktIndexWrite(bytes.data(), 10000, &p.fs, &p.st, 0), 0);
  // The set remembers where the file stands, also after a write. A seek to that same place can
  // then be answered without a system call.
  EXPECT_EQ(p.fs.kept_pos[1], 10000);
  ASSERT_EQ(vktIndexSeek(&p.fs, 100, &p.st, 0), 0);
  EXPECT_EQ(vktIndexTell(&p.fs, &p.st, 0), 100);
  int seeks;
  {
    // With a number of 0 the injector fails nothing and only counts the seeks.
    vkttest::FaultInjector count(0, 0, vkttest::kFaultSeek);
    vktIndexSeek(&p.fs, 100, &p.st, 0);
    seeks = count.count();
  }
  EXPECT_EQ(seeks, 0);
  vktIndexSeek(&p.fs, -1, &p.st, 0);
  EXPECT_EQ(p.fs.kept_pos[1], 10000);
  EXPECT_EQ(vktIndexObjectSize(p.fs.index_object, &p.st), 10000);
  p.Close();
}

TEST(IndexObject, SequentialMergeWithDeletedDocuments) {
  TempDir d;
  Part a(d.path(), "A", false), b(d.path(), "B", false), out(d.path(), "OUT", false);
  for (Part* p : {&a, &b, &out}) {
    p->Create();
    p->Open("wb+");
  }
  // Document 7 is in both sources, so its positions have to be united: 1,3 and 8 become 1,3,8.
  KeyEntry ea = a.AddList(ParsePostings("7:1,3"));
  KeyEntry eb = b.AddList(ParsePostings("7:8; 9:2"));
  MergeRecord src[] = {Record(&a, ea), Record(&b, eb)};
  MergeRecord target = Record(&out, KeyEntry{}, false);
  PostingDesc desc;
  int64_t counter = 0;
  vktMergeIndexReaders(&target, src, &desc, 2, &counter, &out.st);
  ASSERT_EQ(out.st.retcode, 0) << out.st.errcode;
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(desc.doc_count, 2u);
  EXPECT_EQ(desc.last_doc, 9);
  KeyEntry merged{};
  vktDescToEntry(desc, &merged);
  EXPECT_EQ(PostingsText(ReadCursor(&out.fs, merged, &out.st)), "7:1,3,8; 9:2");

  // With 7 deleted in both sources.
  a.fs.del_list = vktOpenDelList(nullptr, 1, &a.st);
  b.fs.del_list = vktOpenDelList(nullptr, 1, &b.st);
  uint32_t seven = 7;
  a.fs.del_list->Add(&seven, 1);
  b.fs.del_list->Add(&seven, 1);
  // The target record still says that the key is absent, so this merge does not take in the list
  // written above but makes a new one.
  vktMergeIndexReaders(&target, src, &desc, 2, &counter, &out.st);
  ASSERT_EQ(out.st.retcode, 0);
  EXPECT_EQ(desc.doc_count, 1u);
  vktDescToEntry(desc, &merged);
  EXPECT_EQ(PostingsText(ReadCursor(&out.fs, merged, &out.st)), "9:2");
  // The test owns the deletion lists here: they are freed before the parts are closed, and the
  // pointers are cleared so that closing cannot reach them.
  delete a.fs.del_list;
  delete b.fs.del_list;
  a.fs.del_list = b.fs.del_list = nullptr;
  for (Part* p : {&a, &b, &out}) p->Close();
}

// Lists that follow each other are copied whole (each first gap counted
// anew), others merged document by document: either way the merged list
// is the model's union, byte for byte as the model codes it.
TEST(IndexObject, SequentialMergesOfFollowingAndOverlappingLists) {
  Postings longer;
  for (int32_t doc = 0; doc < 3000; ++doc) longer[doc] = {doc % 7 + 1, 40};
  const std::string long_text = PostingsText(longer);
  // Five lists of some 7 KB that follow each other: longer together than a
  // copy without readers takes.
  std::vector<std::string> parts_of_many;
  Postings many;
  for (int32_t part = 0; part < 5; ++part) {
    Postings one;
    for (int32_t doc = part * 2000; doc < part * 2000 + 2000; ++doc) one[doc] = {doc % 5 + 1, 9};
    parts_of_many.push_back(PostingsText(one));
    many.insert(one.begin(), one.end());
  }
  struct Case {
    const char* name;
    std::vector<std::string> lists;  // "-": a source not holding the key
    std::string merged;
  };
  const Case cases[] = {
      {"one list", {"3:1,2; 9:4"}, "3:1,2; 9:4"},
      {"following", {"0:1; 3:2", "5:1,4", "9:3"}, "0:1; 3:2; 5:1,4; 9:3"},
      {"a wide gap", {"1:1", "70000:5; 70001:1"}, "1:1; 70000:5; 70001:1"},
      {"a source without the key", {"1:1", "-", "4:2"}, "1:1; 4:2"},
      {"a shared document", {"1:1; 5:2", "5:7; 8:1"}, "1:1; 5:2,7; 8:1"},
      {"interleaved", {"2:1; 9:1", "4:1"}, "2:1; 4:1; 9:1"},
      {"a later list first", {"6:1", "2:3"}, "2:3; 6:1"},
      {"a long list", {long_text, "3000:2"}, long_text + "; 3000:2"},
      {"long lists together", parts_of_many, PostingsText(many)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    // The parts are held by pointer because the merge records keep the address of each file set,
    // which must not move as the vector grows.
    std::vector<std::unique_ptr<Part>> parts;
    std::vector<MergeRecord> src;
    for (size_t i = 0; i < c.lists.size(); ++i) {
      parts.push_back(MadePart(d, ("S" + std::to_string(i)).c_str(), false, "wb+"));
      Part* p = parts.back().get();
      if (c.lists[i] == "-") {
        src.push_back(Record(p, KeyEntry{}, false));
      } else {
        p->AddList(ParsePostings("9:9"));  // the list lies behind another
        src.push_back(Record(p, p->AddList(ParsePostings(c.lists[i]))));
      }
    }
    auto out = MadePart(d, "OUT", false, "wb+");
    out->AddList(ParsePostings("1:1"));
    MergeRecord target = Record(out.get(), KeyEntry{}, false);
    PostingDesc desc;
    int64_t counter = 0;
    vktMergeIndexReaders(&target, src.data(), &desc, static_cast<int>(src.size()), &counter,
                         &out->st);
    ASSERT_EQ(out->st.retcode, 0) << out->st.errcode;
    const Postings want = ParsePostings(c.merged);
    EXPECT_EQ(desc.doc_count, want.size());
    EXPECT_EQ(desc.last_doc, want.rbegin()->first);
    // A copied list needs its first gap counted anew. On its own, 5:1,4 begins with the gap 6 from
    // -1; behind 0:1; 3:2 it must begin with the gap 2 from 3. Coding the whole union afresh shows
    // what the bytes have to be.
    const std::vector<unsigned char> bytes = EncodePostings(want);
    ASSERT_EQ(desc.list_length(), static_cast<int64_t>(bytes.size()));
    std::vector<unsigned char> got(bytes.size());
    // Reads the raw bytes instead of using a cursor, so that a different coding of the same
    // postings is noticed as well.
    ASSERT_EQ(vktIndexSeek(&out->fs, desc.file_offset(), &out->st, 0), 0);
    ASSERT_EQ(vktIndexRead(got.data(), static_cast<int32_t>(got.size()), &out->fs, &out->st, 0), 0);
    EXPECT_EQ(got, bytes);
    for (auto& p : parts) p->Close();
    out->Close();
  }
}

TEST(IndexObject, AKeyLeftOutInOneSourceIsNotMerged) {
  TempDir d;
  Part a(d.path(), "A", false), b(d.path(), "B", false), out(d.path(), "OUT", false);
  for (Part* p : {&a, &b, &out}) {
    p->Create();
    p->Open("wb+");
  }
  KeyEntry ea = a.AddList(ParsePostings("1:1; 2:2"));
  // One left-out source is enough to leave the key out of the result, though the other source has
  // a list for it. An entry of this kind has no postings to merge.
  KeyEntry eb{};
  eb.storage_kind = kVktStoreLeftOut;
  eb.last_doc = -1;
  MergeRecord src[] = {Record(&a, ea), Record(&b, eb)};
  MergeRecord target = Record(&out, KeyEntry{}, false);
  PostingDesc desc;
  int64_t counter = 0;
  int64_t before = vktIndexObjectSize(out.fs.index_object, &out.st);
  vktMergeIndexReaders(&target, src, &desc, 2, &counter, &out.st);
  EXPECT_EQ(out.st.retcode, 0);
  EXPECT_EQ(desc.kind, kVktStoreLeftOut);
  EXPECT_EQ(desc.length, 0u);
  EXPECT_EQ(desc.offset_low, -1);
  EXPECT_EQ(vktIndexObjectSize(out.fs.index_object, &out.st), before);
  for (Part* p : {&a, &b, &out}) p->Close();
}

TEST(IndexObject, CursorsEndAtOnceForKeysLeftOutAndStartAtMinusOne) {
  TempDir d;
  Part a(d.path(), "A", false);
  a.Create();
  a.Open("wb+");
  KeyEntry e = a.AddList(ParsePostings("4:2,9; 8:1"));
  PostingCursor c{};
  c.current_doc = -1;
  c.doc_end = c.pos_end = 'N';
  c.current_pos = 77;
  c.entry = e;
  // Offset and length still describe a readable list, so it is the kind alone that makes the
  // cursor end.
  c.entry.storage_kind = kVktStoreLeftOut;
  vktPostingNextDoc(&a.fs, &c, -1, &a.st);
  EXPECT_EQ(c.doc_end, 'Y');
  EXPECT_EQ(c.current_doc, kVktEndDoc);
  EXPECT_EQ(c.reader, nullptr);
  EXPECT_EQ(c.current_pos, 77);  // position fields untouched
  EXPECT_EQ(c.pos_end, 'N');

  // The pool is the set's when its object opens.
  a.Close();
  VktPointerStack pool;
  a.fs.reader_pool = &pool;
  a.Open("rb+");
  PostingCursor k{};
  k.current_doc = -1;
  k.doc_end = k.pos_end = 'N';
  k.position_base = 100;
  k.entry = e;
  vktPostingNextDoc(&a.fs, &k, -1, &a.st);
  EXPECT_EQ(k.current_doc, 4);
  // The floor 105 is position 5 plus the base of 100. Position 2 lies below it, so the next is 9,
  // reported as 109, and its ordinal is 2 because skipped positions count too.
  vktPostingNextPos(&a.fs, &k, 105, &a.st);
  EXPECT_EQ(k.current_pos, 109);
  EXPECT_EQ(k.pos_ordinal, 2);
  // A released sequential reader goes back to the pool and is used again.
  EXPECT_EQ(vktPostingRelease(k.reader, k.reader_pool, &a.st), 1);
  EXPECT_EQ(pool.count, 1);
  EXPECT_EQ(PostingsText(ReadCursor(&a.fs, e, &a.st)), "4:2,9; 8:1");
  // The read took the pooled reader and put it back, since a second one would have raised the
  // count to 2.
  EXPECT_EQ(pool.count, 1);
  vktFreeReaderPool(&pool);
  a.fs.reader_pool = nullptr;
  a.Close();
}

// The steps a search makes through a cursor: NextDoc to each target (the
// document found, and at every other step its positions from a floor), for
// a table of target plans over long lists. A kept part's readers jump by the lists' skip
// tables (built once, reused by later openings); every step gives what the
// model gives. A damaged list gets no table and fails as without one.
struct Step {
  int32_t doc;
  std::vector<int32_t> positions;
  bool operator==(const Step& o) const { return doc == o.doc && positions == o.positions; }
};

std::vector<Step> CursorSteps(FileSet* fs, const KeyEntry& e, const std::vector<int32_t>& targets,
                              ApiStatus* st) {
  PostingCursor c{};
  c.current_doc = -1;
  c.doc_end = c.pos_end = 'N';
  c.entry = e;
  std::vector<Step> out;
  for (size_t i = 0; i < targets.size(); ++i) {
    // A cursor moves forward only, so targets at or before the current document are left out.
    // ModelSteps leaves out the same ones by the same test, and both use the index in the plan,
    // not the number of steps made, to choose where positions are read.
    if (c.doc_end == 'Y' || targets[i] <= c.current_doc) continue;
    vktPostingNextDoc(fs, &c, targets[i], st);
    Step s{c.doc_end == 'Y' ? kVktEndDoc : c.current_doc, {}};
    // Every other step reads positions (from a floor), the others leave
    // the entry unread.
    for (int32_t pt = static_cast<int32_t>(i % 3); i % 2 == 0 && c.doc_end != 'Y';) {
      vktPostingNextPos(fs, &c, pt, st);
      if (c.pos_end == 'Y') break;
      s.positions.push_back(c.current_pos);
      pt = c.current_pos + 1;
    }
    out.push_back(s);
  }
  // A plan may stop before the end of the list; the reader is then still held and has to be given
  // back.
  if (c.reader != nullptr) vktPostingCursorClose(&c, st);
  return out;
}

std::vector<Step> ModelSteps(const Postings& p, const std::vector<int32_t>& targets) {
  std::vector<Step> out;
  int32_t cur = -1;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (cur == kVktEndDoc || targets[i] <= cur) continue;
    auto it = p.lower_bound(targets[i]);
    cur = it == p.end() ? kVktEndDoc : it->first;
    Step s{cur, {}};
    if (i % 2 == 0 && it != p.end()) {
      for (int32_t pos : it->second) {
        // The cursor's floor as a filter: plan entries 0, 2 and 4 keep positions from 0, 2 and 1
        // upward.
        if (pos >= static_cast<int32_t>(i % 3)) s.positions.push_back(pos);
      }
    }
    out.push_back(s);
  }
  return out;
}

TEST(IndexObject, AKeptPartsSkipTablesGiveTheModelsSteps) {
  TempDir d;
  std::unique_ptr<Part> part = MadePart(d, "A", false, "wb+");
  Part& a = *part;
  std::mt19937 rng(11);
  // Long lists: one of short entries, one whose entries are long enough
  // (hundreds of positions now and then) to end many buffers inside an
  // entry, with gaps needing longer heads; and a short one.
  Postings dense = vkttest::RandomPostings(&rng, 9000, 0, 4, 3);
  Postings wide = vkttest::RandomPostings(&rng, 1500, 7, 8, 40000);
  for (auto& [doc, pos] : wide) {
    if (doc % 11 == 0) {
      // Adds 400 positions with steps of 1 to 5, so such an entry takes at least 400 bytes while
      // its neighbours stay short.
      for (int k = 1; k <= 400; ++k) pos.push_back(pos.empty() ? k : pos.back() + k % 5 + 1);
    }
  }
  Postings few = vkttest::RandomPostings(&rng, kVktSkipListMin - 1, 3, 4, 9);
  const KeyEntry e_dense = a.AddList(dense), e_wide = a.AddList(wide), e_few = a.AddList(few);
  // A list whose last entry runs past its end.
  Postings broken = vkttest::RandomPostings(&rng, 2000, 0, 6, 4);
  // The last entry has 8 position bytes, but the length given below ends the list after 7 of them.
  // The entries before it stay whole.
  broken.rbegin()->second = {1, 2, 3, 4, 5, 6, 7, 8};
  KeyEntry e_broken = a.AddList(broken);
  vktSetEntryPostingLength(&e_broken, vktEntryPostingLength(e_broken) - 1);
  a.Close();
  VktPointerStack pool{};
  a.fs.reader_pool = &pool;
  VktReadCache* cache = vktNewReadCache(kVktReadCacheDefault);
  ASSERT_NE(cache, nullptr);
  a.fs.flags |= kVktSetKeepReads;
  a.fs.read_cache = cache;
  a.Open("rb");
  auto* seq = dynamic_cast<CVktIndexSeq*>(a.fs.index_object);
  ASSERT_NE(seq, nullptr);

  // Target plans from a list's documents: around every skip point (the
  // document before it, the one after that, the marked entry's, the one
  // after it), far jumps with short steps between, plain steps, the last
  // document and beyond it.
  auto plans = [&rng](const Postings& p) {
    std::vector<int32_t> docs;
    for (const auto& kv : p) docs.push_back(kv.first);
    std::vector<std::vector<int32_t>> out;
    for (int32_t shift : {-1, 0, 1}) {
      std::vector<int32_t> t;
      for (size_t k = kVktSkipStride; k < docs.size(); k += kVktSkipStride) {
        // Both neighbours of each mark get a shift of -1, 0 or 1, so targets fall just before, on
        // and just after the entry where a jump may land.
        t.push_back(docs[k - 1] + shift);
        t.push_back(docs[k] + shift);
      }
      out.push_back(t);
    }
    std::vector<int32_t> jumps, steps;
    // About a quarter of the moves are 1 to 3 entries, the others up to 700, which mixes short
    // steps with long jumps.
    for (size_t k = 0; k < docs.size(); k += 1 + rng() % (rng() % 4 == 0 ? 3 : 700)) {
      jumps.push_back(docs[k] + static_cast<int32_t>(rng() % 3));
    }
    out.push_back(jumps);
    for (int32_t t = 0; t <= docs.back() + 1 && steps.size() < 3000; t += 1 + rng() % 4) {
      steps.push_back(t);
    }
    out.push_back(steps);
    out.push_back({docs[docs.size() / 2], docs.back()});
    out.push_back({docs.back() + 1});
    out.push_back({kVktEndDoc - 1});
    return out;
  };
  // Each plan twice: the second opening of a list finds its table.
  for (int round = 0; round < 2; ++round) {
    vktIndexKeepSkipTables(&a.fs);
    for (const auto* l : {&e_dense, &e_wide}) {
      const Postings& model = l == &e_dense ? dense : wide;
      for (const std::vector<int32_t>& plan : plans(model)) {
        EXPECT_EQ(CursorSteps(&a.fs, *l, plan, &a.st), ModelSteps(model, plan))
            << "round " << round << ", list of " << model.size() << ", plan of " << plan.size();
        ASSERT_EQ(a.st.retcode, 0) << a.st.errcode;
      }
    }
  }
  // The tables need at least one point per stride of the lists' 10500 entries. Staying below twice
  // that shows that the second round reused them instead of building them again.
  const size_t bytes = seq->skip_table_bytes();
  EXPECT_GE(bytes, (dense.size() + wide.size()) / kVktSkipStride * sizeof(VktSkipPoint));
  EXPECT_LT(bytes, 2 * (dense.size() + wide.size()) / kVktSkipStride * sizeof(VktSkipPoint));
  // A short list gets no table.
  const std::vector<int32_t> few_jumps = plans(few)[3];
  EXPECT_EQ(CursorSteps(&a.fs, e_few, few_jumps, &a.st), ModelSteps(few, few_jumps));
  EXPECT_EQ(seq->skip_table_bytes(), bytes);
  // The damaged list gets an empty table, walked once; its reader meets
  // the damage as one without a table does (below).
  ApiStatus damaged_kept{}, damaged_plain{};
  for (int round = 0; round < 2; ++round) ReadCursor(&a.fs, e_broken, &damaged_kept);
  EXPECT_EQ(seq->skip_table_bytes(), bytes + sizeof(VktSkipTable));

  // A reader that drops deleted documents (a merge input's) steps as one
  // without a table.
  std::vector<uint32_t> deleted;
  for (const auto& kv : dense) {
    if (kv.first % 4 == 1) deleted.push_back(static_cast<uint32_t>(kv.first));
  }
  std::unique_ptr<CVktReader> with(seq->OpenReader(e_dense));
  // The second reader sits directly on the same file and has no table, so the two have to agree at
  // every step while they take turns on one file.
  auto without = std::make_unique<CVktFileStream>();
  without->Attach(seq->file());
  without->SetLazyEnds(true);
  without->Open(vktDescFromEntry(e_dense));
  for (CVktReader* r : {with.get(), static_cast<CVktReader*>(without.get())}) {
    r->SetDeleted(deleted.data(), static_cast<uint32_t>(deleted.size()));
  }
  for (int32_t t = 0, doc = 0, other = 0;;) {
    const int rc = with->NextDoc(t, &doc);
    ASSERT_EQ(without->NextDoc(t, &other), rc) << "target " << t;
    ASSERT_EQ(doc, other) << "target " << t;
    if (doc == kVktEndDoc) break;
    // The next target lies 1 to 500 beyond the document found, so both readers go forward over
    // changing distances until both reach the end.
    t = std::max(t, doc) + 1 + static_cast<int32_t>(rng() % 500);
  }
  PostingDesc ignored;
  with->Close(&ignored);
  with.reset();

  // A part opened anew has no tables, and one not kept builds none.
  a.Close();
  a.Open("rb");
  seq = dynamic_cast<CVktIndexSeq*>(a.fs.index_object);
  const std::vector<int32_t> dense_jumps = plans(dense)[3];
  EXPECT_EQ(CursorSteps(&a.fs, e_dense, dense_jumps, &a.st), ModelSteps(dense, dense_jumps));
  EXPECT_EQ(seq->skip_table_bytes(), 0u);
  ReadCursor(&a.fs, e_broken, &damaged_plain);
  // Without this the two comparisons would also hold if neither read had noticed the damage.
  EXPECT_NE(damaged_plain.retcode, 0);
  EXPECT_EQ(damaged_kept.retcode, damaged_plain.retcode);
  EXPECT_EQ(damaged_kept.errcode, damaged_plain.errcode);
  vktFreeReaderPool(&pool);
  a.fs.reader_pool = nullptr;
  a.Close();
  vktFreeReadCache(cache);
}

// A list of exactly n bytes (n >= 2): consecutive documents with up to 15
// one-byte positions.
Postings ListOfSize(size_t n, int32_t first = 1) {
  Postings p;
  int32_t doc = first;
  while (n > 0) {
    // An entry takes at least 2 bytes, a head and one position, so a remainder of 1 must not
    // arise. With 17 bytes left, 15 are taken and then 2; with 18, 16 and then 2; up to 16 bytes
    // go into one entry.
    size_t take = n >= 18 ? 16 : (n > 16 ? n - 2 : n);
    std::vector<int32_t>& pos = p[doc++];
    for (size_t i = 1; i < take; ++i) pos.push_back(static_cast<int32_t>(i));
    n -= take;
  }
  return p;
}

TEST(IndexObject, TheKindFollowsTheTotalSizeAtTheThreshold) {
  TempDir d;
  Part src(d.path(), "SRC", false);
  src.Create();
  src.Open("wb+");
  Part t(d.path(), "T", true);
  t.Create();
  t.Open("rb+");
  CVktIndexTree* tree = static_cast<CVktIndexTree*>(t.fs.index_object);
  uint32_t th = tree->threshold();
  // 0.968 x 4096 is 3964.9, cut to 3964. A list of 3964 bytes is thus still one record, and one of
  // 3965 goes to a tree.
  ASSERT_EQ(th, static_cast<uint32_t>(0.968 * 4096));
  struct Row {
    size_t size;
    uint8_t kind;
  } rows[] = {{2047, kVktStoreShortRecord},
              {2048, kVktStoreSkipRecord},
              {th - 1, kVktStoreSkipRecord},
              {th, kVktStoreSkipRecord},
              {th + 1, kVktStoreTreeBranchRoot}};  // two leaves of 4 KB
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    Postings p = ListOfSize(r.size);
    ASSERT_EQ(EncodePostings(p).size(), r.size);
    KeyEntry e = src.AddList(p);
    MergeRecord s[] = {Record(&src, e)};
    MergeRecord target = Record(&t, KeyEntry{}, false);
    PostingDesc desc;
    int64_t counter = 0;
    vktMergeIndexReaders(&target, s, &desc, 1, &counter, &t.st);
    ASSERT_EQ(t.st.retcode, 0) << t.st.errcode;
    // 3965 bytes and the 280 leading bytes of a leaf exceed 4096, so the smallest tree made here
    // already has two leaves and a branch root.
    EXPECT_EQ(desc.kind, r.kind);
    KeyEntry out{};
    vktDescToEntry(desc, &out);
    EXPECT_EQ(ReadCursor(&t.fs, out, &t.st), p);
  }
  // An existing kind-2 list that must change goes to the tree, even exactly
  // at the threshold.
  Postings small = ListOfSize(2100);
  KeyEntry e1 = src.AddList(small);
  MergeRecord s1[] = {Record(&src, e1)};
  MergeRecord none = Record(&t, KeyEntry{}, false);
  PostingDesc desc;
  int64_t counter = 0;
  vktMergeIndexReaders(&none, s1, &desc, 1, &counter, &t.st);
  ASSERT_EQ(desc.kind, kVktStoreSkipRecord);
  KeyEntry existing{};
  vktDescToEntry(desc, &existing);
  Postings rest = ListOfSize(th - 2100, 5000);
  KeyEntry e2 = src.AddList(rest);
  MergeRecord s2[] = {Record(&src, e2)};
  MergeRecord target = Record(&t, existing, true);
  vktMergeIndexReaders(&target, s2, &desc, 1, &counter, &t.st);
  ASSERT_EQ(t.st.retcode, 0) << t.st.errcode;
  EXPECT_TRUE(desc.kind == kVktStoreTreeLeafRoot || desc.kind == kVktStoreTreeBranchRoot);
  Postings both = small;
  for (const auto& x : rest) both.insert(x);
  KeyEntry out{};
  vktDescToEntry(desc, &out);
  EXPECT_EQ(ReadCursor(&t.fs, out, &t.st), both);
  t.Close();
  src.Close();
}

// Many keys merged again and again from sequential sources into a
// block-format part (growing from records to trees), with deletions, read
// back through cursors, after commits and reopenings, against the model.
TEST(IndexObject, BlockFormatPartMatchesTheModel) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  TempDir d;
  Part src(d.path(), "SRC", false);
  src.Create();
  src.Open("wb+");
  Part t(d.path(), "T", true);
  t.Create();
  t.Open("rb+");
  const int kKeys = 12;
  std::vector<Postings> model(kKeys);
  std::vector<KeyEntry> entries(kKeys);
  std::vector<bool> present(kKeys, false);
  int32_t next_doc = 1;
  for (int round = 0; round < 12; ++round) {
    // Each round has its own range of 20000 document numbers, so a new document never meets one
    // already in a list.
    int32_t first = next_doc;
    next_doc += 20000;
    std::vector<uint32_t> deleted;
    for (int k = 0; k < kKeys; ++k) {
      for (const auto& [doc, pos] : model[k]) {
        if (rng() % 20 == 0) deleted.push_back(static_cast<uint32_t>(doc));
      }
    }
    std::sort(deleted.begin(), deleted.end());
    // A document can be drawn for several keys; the deletion list gets each number once and in
    // ascending order.
    deleted.erase(std::unique(deleted.begin(), deleted.end()), deleted.end());
    delete t.fs.del_list;
    t.fs.del_list = nullptr;
    if (!deleted.empty()) {
      t.fs.del_list = vktOpenDelList(nullptr, 1, &t.st);
      t.fs.del_list->Add(deleted.data(), static_cast<uint32_t>(deleted.size()));
    }
    for (int k = 0; k < kKeys; ++k) {
      // Keys 0 to 3 grow by fewer than 8 documents a round, 4 to 7 by fewer than 120 and 8 to 11
      // by fewer than 6000, so that small records and trees occur side by side.
      int n = static_cast<int>(rng() % (k < 4 ? 8 : k < 8 ? 120 : 6000));
      // The last argument shrinks as n grows, 10000 for n = 1 and 4 for n = 5999, so that batches
      // of any size spread over the round's range. What runs past the range is cut off below.
      Postings add = vkttest::RandomPostings(&rng, n, first + static_cast<int32_t>(rng() % 5), 4,
                                             static_cast<int32_t>(19999 / (n + 1)) + 1);
      for (auto it = add.begin(); it != add.end();) {
        it = it->first >= first + 19999 ? add.erase(it) : std::next(it);
      }
      KeyEntry se = src.AddList(add);
      MergeRecord s[] = {Record(&src, se)};
      MergeRecord target = Record(&t, entries[k], present[k]);
      PostingDesc desc;
      int64_t counter = 0;
      // An empty batch is passed as no source at all; the merge then only takes the deleted
      // documents out of the present list.
      vktMergeIndexReaders(&target, s, &desc, add.empty() ? 0 : 1, &counter, &t.st);
      ASSERT_EQ(t.st.retcode, 0) << t.st.errcode << " round " << round << " key " << k;
      // The deletion list belongs to the whole part, so a document drawn for one key goes from
      // every key's list.
      for (uint32_t doc : deleted) model[k].erase(static_cast<int32_t>(doc));
      for (const auto& x : add) model[k].insert(x);
      vktDescToEntry(desc, &entries[k]);
      present[k] = true;
      ASSERT_EQ(static_cast<size_t>(entries[k].doc_count), model[k].size()) << "key " << k;
    }
    if (round % 3 == 2) {
      // The merges above have already taken the deleted documents out of all lists, so the
      // deletion list is no longer needed when the part is opened anew.
      delete t.fs.del_list;
      t.fs.del_list = nullptr;
      t.Close();  // commits
      t.Open("rb+");
    }
    for (int k = 0; k < kKeys; ++k) {
      ASSERT_EQ(ReadCursor(&t.fs, entries[k], &t.st), model[k])
          << "round " << round << " key " << k;
    }
  }
  delete t.fs.del_list;
  t.fs.del_list = nullptr;
  t.Close();
  // Read-only opening of the committed part.
  t.Open("rb");
  for (int k = 0; k < kKeys; ++k) EXPECT_EQ(ReadCursor(&t.fs, entries[k], &t.st), model[k]);
  EXPECT_EQ(entries[kKeys - 1].storage_kind == kVktStoreTreeLeafRoot ||
                entries[kKeys - 1].storage_kind == kVktStoreTreeBranchRoot,
            true);
  t.Close();
  src.Close();
}

TEST(IndexObject, ARolledBackBlockPartKeepsItsCommittedLists) {
  TempDir d;
  auto srcp = MadePart(d, "SRC", false, "wb+");
  auto tp = MadePart(d, "T", true, "rb+");
  Part& src = *srcp;
  Part& t = *tp;
  std::mt19937 rng(5);
  Postings p = vkttest::RandomPostings(&rng, 2000, 1, 4, 3);
  KeyEntry committed = MergeOne(&t, nullptr, &src, src.AddList(p));
  {
    Postings got = ReadCursor(&t.fs, committed, &t.st);
    for (const auto& [doc, pos] : p) {
      if (!got.count(doc) || got[doc] != pos) {
        ADD_FAILURE() << "doc " << doc << " want " << PostingsText(Postings{{doc, pos}}) << " got "
                      << (got.count(doc) ? PostingsText(Postings{{doc, got[doc]}}) : "none")
                      << " sizes " << got.size() << " " << p.size() << " kind "
                      << int(committed.storage_kind);
        break;
      }
    }
  }
  t.Close();
  t.Open("rb+");
  EXPECT_EQ(ReadCursor(&t.fs, committed, &t.st), p) << "after reopening";
  Postings more = vkttest::RandomPostings(&rng, 2000, 100000, 4, 3);
  // The entry of this merge is dropped: after the rollback only the committed one still fits the
  // files.
  MergeOne(&t, &committed, &src, src.AddList(more));
  t.fs.index_object->Rollback();
  // Read through the same object first, whose memory has to be rolled back too, then once more
  // after closing, which must not commit the undone merge.
  EXPECT_EQ(ReadCursor(&t.fs, committed, &t.st), p) << "before closing";
  t.Close();
  t.Open("rb");
  EXPECT_EQ(ReadCursor(&t.fs, committed, &t.st), p);
  t.Close();
  src.Close();
}

// A block-format part as a merge source: its B-tree lists are read into a
// sequential target (with deleted documents left out).
TEST(IndexObject, ABlockFormatSourceMergesIntoASequentialPart) {
  TempDir d;
  auto srcp = MadePart(d, "SRC", false, "wb+");
  auto tp = MadePart(d, "T", true, "rb+");
  auto outp = MadePart(d, "OUT", false, "wb+");
  Part& src = *srcp;
  Part& t = *tp;
  Part& out = *outp;
  std::mt19937 rng(9);
  Postings p = vkttest::RandomPostings(&rng, 5000, 1, 5, 3);
  PostingDesc desc;
  KeyEntry tree_entry = MergeOne(&t, nullptr, &src, src.AddList(p), &desc);
  ASSERT_EQ(desc.kind, kVktStoreTreeBranchRoot);
  t.Close();
  t.Open("rb");
  std::vector<uint32_t> gone;
  for (const auto& [doc, pos] : p) {
    if (doc % 7 == 0) gone.push_back(static_cast<uint32_t>(doc));
  }
  t.fs.del_list = vktOpenDelList(nullptr, 1, &t.st);
  t.fs.del_list->Add(gone.data(), static_cast<uint32_t>(gone.size()));
  // The part that was a target becomes the source here. Its deletion list applies to the reading,
  // so the tree itself stays as it is and the copy lacks every document divisible by 7.
  KeyEntry merged = MergeOne(&out, nullptr, &t, tree_entry, &desc);
  for (uint32_t g : gone) p.erase(static_cast<int32_t>(g));
  EXPECT_EQ(desc.doc_count, p.size());
  EXPECT_EQ(ReadCursor(&out.fs, merged, &out.st), p);
  delete t.fs.del_list;
  t.fs.del_list = nullptr;
  for (Part* x : {&t, &out, &src}) x->Close();
}

// Merging into a block-format part and closing it, with system call N
// failing: every run ends with a status, and the committed lists still read.
TEST(IndexObject, BlockFormatMergeUnderInjectedFaults) {
  TempDir d;
  auto srcp = MadePart(d, "SRC", false, "wb+");
  auto tp = MadePart(d, "T", true, "rb+");
  Part& src = *srcp;
  Part& t = *tp;
  std::mt19937 rng(21);
  Postings first = vkttest::RandomPostings(&rng, 3000, 1, 4, 3);
  Postings more = vkttest::RandomPostings(&rng, 3000, 20000, 4, 3);
  KeyEntry e1 = src.AddList(first), e2 = src.AddList(more);
  KeyEntry committed = MergeOne(&t, nullptr, &src, e1);
  // Closing commits the first list; the bytes saved next are therefore a complete committed state.
  t.Close();
  std::vector<std::string> files;
  for (FileCode c :
       {kVktFileRecords, kVktFileBranches, kVktFileLeaves, kVktFileSpaceMap | kVktNewGenCodes,
        kVktFileBranchFree | kVktNewGenCodes, kVktFileLeafFree | kVktNewGenCodes}) {
    files.push_back(Name(t.fs, c));
  }
  std::vector<std::vector<unsigned char>> saved;
  for (const auto& f : files) saved.push_back(vkttest::ReadLogical(f));
  auto restore = [&] {
    for (size_t i = 0; i < files.size(); ++i) vkttest::WriteLogical(files[i], saved[i]);
  };
  src.Close();
  int runs = vkttest::SweepFaults(
      [&] {
        restore();
        ApiStatus st{};
        // Objects a failed run left open go first.
        VktScratchStatus scratch;
        // These closings go to a scratch status, so that an error of the earlier run does not
        // count against this one.
        vktCloseIndexObject(t.fs.index_object, scratch.get());
        vktCloseIndexObject(src.fs.index_object, scratch.get());
        t.fs.index_object = src.fs.index_object = nullptr;
        // The source opens anew: a failed read leaves its stream failed.
        src.fs.index_object = vktOpenIndexObject(&src.fs, "rb", &st);
        // The sweep learns of a failure from an exception, so a status with an error is turned
        // into one.
        if (src.fs.index_object == nullptr)
          throw CVktException(st.retcode, st.errcode, st.errfname1);
        t.fs.index_object = vktOpenIndexObject(&t.fs, "rb+", &st);
        if (t.fs.index_object == nullptr) throw CVktException(st.retcode, st.errcode, st.errfname1);
        MergeRecord s2[] = {Record(&src, e2)};
        MergeRecord target = Record(&t, committed, true);
        PostingDesc out;
        int64_t n = 0;
        vktMergeIndexReaders(&target, s2, &out, 1, &n, &st);
        // Closing is the commit and belongs to the swept calls. Both parts are closed even after a
        // failed merge, and only then is the status judged.
        vktCloseIndexObject(t.fs.index_object, &st);
        t.fs.index_object = nullptr;
        vktCloseIndexObject(src.fs.index_object, &st);
        src.fs.index_object = nullptr;
        if (st.retcode != 0) throw CVktException(st.retcode, st.errcode, st.errfname1);
      },
      [&](const ApiStatus& st) {
        // A run without an error has nothing to recover from, so the committed list is read back
        // only after failed ones.
        if (st.retcode == 0) return;
        restore();
        ApiStatus rs{};
        t.fs.index_object = vktOpenIndexObject(&t.fs, "rb", &rs);
        ASSERT_NE(t.fs.index_object, nullptr);
        EXPECT_EQ(ReadCursor(&t.fs, committed, &rs), first);
        vktCloseIndexObject(t.fs.index_object, &rs);
        t.fs.index_object = nullptr;
      },
      vkttest::kFaultAll & ~vkttest::kFaultMkdir);
  EXPECT_GT(runs, 10);
  VktScratchStatus scratch;
  // Releases what the last run may have left open; after a run without an error both pointers are
  // null, and closing null does nothing.
  vktCloseIndexObject(t.fs.index_object, scratch.get());
  vktCloseIndexObject(src.fs.index_object, scratch.get());
}

}  // namespace
