/*
 * Writes synthetic index parts into a temporary directory, opens them through one search handle
 * and checks what opening, closing, reopening and cursor stepping leave behind. ModelPart turns a
 * vector of document lists into a part whose key i is Key(i), so lookups and cursor steps can be
 * compared with the vector they came from. A test writes the files, opens them with Handle::Open,
 * inspects the SearchParts fields and then closes, or leaves the release to the Handle destructor.
 * The cached key directory belongs to the handle and outlives a close, so the reuse test keeps one
 * handle throughout.
 */
#include "engine/search/search_parts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"
#include "engine/base/status.h"
#include "tests/support/engine_file.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"


namespace {

using vkttest::FileName;
using vkttest::MakeFileSet;
using vkttest::SynthDoc;
using vkttest::SynthKey;
using vkttest::SynthPart;
using vkttest::TempDir;

// The bytes sort in the order of i: the second byte steps up every 50 keys, and inside such a
// group the last two bytes hold i in big-endian order. Key 300 is {0x30, 6, 1, 0x2C}. The second
// byte holds i / 50 only while i stays below 12800.
std::vector<uint8_t> Key(int i) {
  return {0x30, static_cast<uint8_t>(i / 50), static_cast<uint8_t>(i >> 8),
          static_cast<uint8_t>(i & 0xFF)};
}

// n fixed keys with documents from `model`, optionally 'V' keys.
SynthPart ModelPart(const std::vector<std::vector<SynthDoc>>& model, int v_keys = 0) {
  SynthPart part = vkttest::NgramPart();
  for (size_t i = 0; i < model.size(); ++i) {
    part.keys.push_back({kVktKeyFixed, Key(static_cast<int>(i)), model[i]});
  }
  // A variable key is one byte repeated ten times, starting at 0x41, so it sorts after the fixed
  // keys, which start with 0x30. Key i gets a single posting: document i, position 1.
  for (int i = 0; i < v_keys; ++i) {
    std::vector<uint8_t> k(10, static_cast<uint8_t>(0x41 + i));
    part.keys.push_back({kVktKeyVariable, k, {{i, {1}}}});
  }
  return part;
}

// Random documents and positions of one key.
std::vector<SynthDoc> RandomDocs(std::mt19937* rng, int max_docs) {
  std::vector<SynthDoc> docs;
  int32_t doc = static_cast<int32_t>((*rng)() % 5);
  // At least one document is made, so a test may read the first document of a model entry without
  // checking for an empty list.
  int n = 1 + static_cast<int>((*rng)() % max_docs);
  for (int d = 0; d < n; ++d) {
    SynthDoc sd{doc, {}};
    int32_t pos = 0;
    // Zero to five positions; a document with none is a valid case that the cursor test has to
    // step over.
    int np = static_cast<int>((*rng)() % 6);
    for (int p = 0; p < np; ++p) {
      // Adding 1 keeps positions strictly ascending. About one gap in four is drawn from 1 to
      // 70000 and the others from 1 to 30, so short and long gaps mix in one list.
      pos += 1 + static_cast<int32_t>((*rng)() % ((*rng)() % 4 == 0 ? 70000 : 30));
      sd.positions.push_back(pos);
    }
    docs.push_back(sd);
    // Document numbers also rise strictly, usually by 1 to 3 and about once in eight by up to
    // 5000. The lower_bound check in the cursor test depends on this order.
    doc += 1 + static_cast<int32_t>((*rng)() % ((*rng)() % 8 == 0 ? 5000 : 3));
  }
  return docs;
}

// A search handle's part fields, zero-filled as the search allocates them.
struct Handle {
  SearchParts* h = static_cast<SearchParts*>(std::calloc(1, sizeof(SearchParts)));
  ~Handle() {
    // What the fields refer to has to be released before the block that holds the fields. This
    // runs after failed openings too.
    vktFreeSearchParts(h);
    std::free(h);
  }
  int Open(const std::string& dir, ApiStatus* st, const char* name = "IDX") {
    int rc = vktOpenSearchParts(h, name, dir.c_str(), "KPLQ", "Full", &h->full, st);
    // The flag is set only when the opening succeeded, and it is or-ed in so that other bits of
    // the field survive.
    if (rc == 0) h->opened |= kVktSearchFullOpened;
    return rc;
  }
};

// ---- Search parts -----------------------------------------------------------------

TEST(SearchParts, MainPresentSupplementaryAbsent) {
  TempDir t;
  vkttest::WriteSynthPart(MakeFileSet(t.path(), "IDX", "Full"),
                          vkttest::BuildSynthPart(ModelPart({{{1, {2}}}, {{3, {4}}}})));
  Handle hd;
  ApiStatus st{};
  ASSERT_EQ(hd.Open(t.path(), &st), 0) << st.retcode << "/" << st.errcode << " " << st.errfname1;
  EXPECT_EQ(hd.h->main_present, 1);
  EXPECT_EQ(hd.h->supp_present, 0);
  // The part lies inside the handle's own memory, so this reference can still be read after
  // vktCloseSearchParts; only the Handle destructor ends its life.
  IndexPart& main = hd.h->full.parts[kVktSearchMain];
  EXPECT_EQ(main.header.df_keys, 2);
  EXPECT_EQ(main.key_length, 4);
  EXPECT_NE(main.key_dir, nullptr);
  EXPECT_NE(main.fs.index_object, nullptr);
  EXPECT_EQ(main.fs.reader_pool, &hd.h->reader_pool);
  EXPECT_EQ(hd.h->full.parts[kVktSearchMainX].fs.index_object, nullptr);  // no words
  EXPECT_EQ(hd.h->full.parts[kVktSearchSupp].fs.index_object, nullptr);
  vktCloseSearchParts(hd.h);
  EXPECT_EQ(main.fs.index_object, nullptr);
  EXPECT_EQ(main.fs.streams[0], nullptr);

  // Without the main part: "Index does not exist."
  vkttest::RemoveTree(t.Path("IDX/Fullmain"));
  // A fresh status shows that the zero errcode and the empty file name checked below come from
  // this call. An absent main part is reported by return code alone, without naming a file.
  st = ApiStatus{};
  EXPECT_EQ(hd.Open(t.path(), &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_NO_INDEX);
  EXPECT_EQ(st.errcode, 0);
  EXPECT_EQ(st.errfname1[0], '\0');
  // The first opening set this to 1, so the failed one has to clear it.
  EXPECT_EQ(hd.h->main_present, 0);
  char text[1100];
  VKTgetMessage(34, &st, text);
  EXPECT_STREQ(text, "Index does not exist.");
}

TEST(SearchParts, BothPartsWithXIndexAndDeletedLists) {
  TempDir t;
  // Both parts get three variable keys and a second file set, selector 1, marked as an X index
  // with three keys. All slots of the area should therefore be filled after opening.
  for (PartKind kind : {kVktPartMain, kVktPartSupp}) {
    vkttest::WriteSynthPart(MakeFileSet(t.path(), "IDX", "Full", kind),
                            vkttest::BuildSynthPart(ModelPart({{{1, {2}}}}, 3)));
    FileSet x = MakeFileSet(t.path(), "IDX", "Full", kind, 1);
    SynthPart xp = ModelPart({{{0, {1}}}, {{1, {1}}}, {{2, {2}}}});
    xp.x_index = true;
    vkttest::WriteSynthPart(x, vkttest::BuildSynthPart(xp));
  }
  ASSERT_EQ(mkdir(t.Path("IDX/Fulldel").c_str(), 0777), 0);
  // The image is 4 + 28 + 4 = 36 bytes. Only the supplementary part gets a list, so the main
  // part's del_list must stay null while this one reports a count of 1.
  vkttest::WriteLogical(t.Path("IDX/Fulldel/Supp.DEL"),
                        vkttest::Hex("00000001" + std::string(56, '0') + "00000001"));
  Handle hd;
  ApiStatus st{};
  ASSERT_EQ(hd.Open(t.path(), &st), 0) << st.retcode << "/" << st.errcode << " " << st.errfname1;
  EXPECT_EQ(hd.h->main_present, 1);
  EXPECT_EQ(hd.h->supp_present, 1);
  SearchPartArea& a = hd.h->full;
  for (int slot = 0; slot < kVktSearchAreaParts; ++slot) {
    EXPECT_NE(a.parts[slot].fs.index_object, nullptr) << slot;
  }
  EXPECT_EQ(a.parts[kVktSearchSuppX].header.df_keys, 3);
  EXPECT_EQ(a.parts[kVktSearchSuppX].fs.selector, 1);
  EXPECT_EQ(a.parts[kVktSearchMain].fs.del_list, nullptr);
  ASSERT_NE(a.parts[kVktSearchSupp].fs.del_list, nullptr);
  EXPECT_EQ(vktDelListCount(a.parts[kVktSearchSupp].fs.del_list, &st), 1u);
}

TEST(SearchParts, MissingXIndexIsAFailureAndLeavesNothingOpen) {
  TempDir t;
  // Two variable keys are written but no X index files, so the opening needs a file that is not
  // there and the status names it.
  vkttest::WriteSynthPart(MakeFileSet(t.path(), "IDX", "Full"),
                          vkttest::BuildSynthPart(ModelPart({{{1, {2}}}}, 2)));
  Handle hd;
  ApiStatus st{};
  EXPECT_EQ(hd.Open(t.path(), &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_OPEN);
  EXPECT_EQ(st.errcode, kVktErrOpenKeyFile);
  EXPECT_EQ(std::string(st.errfname1), t.Path("IDX/Fullmain/vkt.LEY"));
  // The main part's own files were intact, yet nothing of it may stay behind once its X index
  // fails. The cleared cached_valid also keeps a later opening from reusing a directory from this
  // attempt.
  for (const IndexPart& p : hd.h->full.parts) {
    EXPECT_EQ(p.fs.index_object, nullptr);
    EXPECT_EQ(p.fs.streams[0], nullptr);
    EXPECT_EQ(p.key_dir, nullptr);
  }
  EXPECT_EQ(hd.h->full.cached_valid, 0);
}

TEST(SearchParts, DamagedSupplementaryPartFails) {
  TempDir t;
  vkttest::WriteSynthPart(MakeFileSet(t.path(), "IDX", "Full"),
                          vkttest::BuildSynthPart(ModelPart({{{1, {2}}}})));
  FileSet supp = MakeFileSet(t.path(), "IDX", "Full", kVktPartSupp);
  vkttest::SynthImage img = vkttest::BuildSynthPart(ModelPart({{{1, {2}}}}));
  // With the key file set to 700 bytes the header read fails. The main part is intact, so this
  // checks that a failure in the supplementary part releases the main part as well.
  img.key_file.resize(700);
  vkttest::WriteSynthPart(supp, img);
  Handle hd;
  ApiStatus st{};
  EXPECT_EQ(hd.Open(t.path(), &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_READ);
  EXPECT_EQ(st.errcode, kVktErrHeaderRead);
  EXPECT_EQ(std::string(st.errfname1), FileName(supp, 0));
  EXPECT_EQ(hd.h->full.parts[kVktSearchMain].fs.index_object, nullptr);
}

// The key directory of an unchanged part is taken from the previous
// opening; a changed header makes it read again.
TEST(SearchParts, DirectoryReuse) {
  TempDir t;
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full");
  std::vector<std::vector<SynthDoc>> model(120, {{1, {1}}});
  SynthPart part = ModelPart(model);
  // The time is the header value changed further down to make the same keys count as a different
  // part.
  part.time = 100;
  vkttest::SynthImage img = vkttest::BuildSynthPart(part);
  vkttest::WriteSynthPart(fs, img);
  Handle hd;
  ApiStatus st{};
  ASSERT_EQ(hd.Open(t.path(), &st), 0);
  // The rows are copied out because the later comparison needs the original bytes, whatever
  // happens to the handle's directory in between.
  std::vector<KeyDirEntry> first(hd.h->full.parts[0].key_dir,
                                 hd.h->full.parts[0].key_dir + img.header.dir_rows);
  vktCloseSearchParts(hd.h);

  // Damage the directory on disk, header unchanged: the cached rows serve.
  vkttest::SynthImage damaged = img;
  const size_t dir = vktKeyDirectoryOffset(img.header);
  // Sixteen bytes are one directory row, the same row size the comparison below uses. A directory
  // read from disk would now start with 0x77, which tells a fresh read from a cached one.
  std::memset(&damaged.key_file[dir], 0x77, 16);
  vkttest::WriteSynthPart(fs, damaged);
  ASSERT_EQ(hd.Open(t.path(), &st), 0);
  EXPECT_EQ(std::memcmp(hd.h->full.parts[0].key_dir, first.data(), first.size() * 16), 0);
  // The part points into the handle's cache and holds no copy of its own, so the rows must not be
  // freed through key_dir as well.
  EXPECT_EQ(hd.h->full.parts[0].key_dir, hd.h->full.cached_dir[0]);
  vktCloseSearchParts(hd.h);

  // Another index name: no reuse.
  ASSERT_EQ(mkdir(t.Path("other").c_str(), 0777), 0);
  FileSet other = MakeFileSet(t.Path("other"), "IDX", "Full");
  // This is the same image with the same header, only under another directory. Seeing 0x77 proves
  // that a matching header alone is not enough for reuse.
  vkttest::WriteSynthPart(other, damaged);
  ASSERT_EQ(hd.Open(t.Path("other"), &st), 0);
  EXPECT_EQ(hd.h->full.parts[0].key_dir[0].unit[0], 0x77);
  vktCloseSearchParts(hd.h);

  // Back to the first index after its header changed (another time): read
  // again, so the damage shows.
  part.time = 200;
  // Rebuilding gives an undamaged image, so the row is overwritten again. The offset computed
  // earlier still fits because only the time differs.
  damaged = vkttest::BuildSynthPart(part);
  std::memset(&damaged.key_file[dir], 0x77, 16);
  vkttest::WriteSynthPart(fs, damaged);
  ASSERT_EQ(hd.Open(t.path(), &st), 0);
  ASSERT_EQ(hd.Open(t.path(), &st), 0);  // reopened without a close: the cache is kept consistent
  EXPECT_EQ(hd.h->full.parts[0].key_dir[0].unit[0], 0x77);
  EXPECT_EQ(st.retcode, 0);
}

// ---- Posting cursors over the model -------------------------------------------------

// Every key of a random part is looked up and its cursor stepped through
// every document and position; a second pass steps to random targets.
TEST(PostingCursorModel, EveryDocumentAndPosition) {
  std::mt19937 rng(vkttest::TestSeed());
  TempDir t;
  std::vector<std::vector<SynthDoc>> model;
  // Every tenth key may have up to 3000 documents and the others up to 40, so long and short
  // posting lists sit side by side.
  for (int i = 0; i < 300; ++i) model.push_back(RandomDocs(&rng, i % 10 == 0 ? 3000 : 40));
  vkttest::WriteSynthPart(MakeFileSet(t.path(), "IDX", "Full"),
                          vkttest::BuildSynthPart(ModelPart(model)));
  Handle hd;
  ApiStatus st{};
  ASSERT_EQ(hd.Open(t.path(), &st), 0);
  IndexPart* part = &hd.h->full.parts[kVktSearchMain];
  // One cursor serves all keys in turn, so each opening must also clear what the previous key left
  // in it.
  PostingCursor c{};
  for (size_t i = 0; i < model.size(); ++i) {
    std::vector<uint8_t> key = Key(static_cast<int>(i));
    // The lookup gets a six-byte buffer: the four key bytes followed by two zeros. Only the first
    // four are compared with key_prefix below.
    key.resize(6, 0);
    KeyEntry e;
    int pos;
    ASSERT_EQ(vktLookupKey(key.data(), part, &e, &pos, &st), 0);
    ASSERT_EQ(pos, static_cast<int>(i));
    // The base is 0, 10 or 20 and is added to every position the cursor reports. Key 4 has base
    // 10, so a stored position 7 comes back as 17 and the next target is 18.
    const int32_t base = static_cast<int32_t>(i % 3) * 10;
    ASSERT_EQ(vktPostingCursorOpen(&c, &e, base, &st), 0);
    // After opening, the cursor stands before the first document: current_doc is -1, so the first
    // step asks for document 0 or above, and pos_end is 'Y' because no document has been chosen
    // yet.
    EXPECT_EQ(c.current_doc, -1);
    EXPECT_EQ(c.doc_end, 'N');
    EXPECT_EQ(c.pos_end, 'Y');
    EXPECT_EQ(std::memcmp(c.key_prefix, key.data(), 4), 0);
    size_t d = 0;
    for (;; ++d) {
      ASSERT_EQ(vktPostingNextDoc(&part->fs, &c, c.current_doc + 1, &st), 0);
      if (c.doc_end == 'Y') break;
      ASSERT_LT(d, model[i].size());
      ASSERT_EQ(c.current_doc, model[i][d].doc) << "key " << i;
      size_t p = 0;
      for (int32_t target = base;; ++p) {
        ASSERT_EQ(vktPostingNextPos(&part->fs, &c, target, &st), 0);
        if (c.pos_end == 'Y') break;
        ASSERT_LT(p, model[i][d].positions.size());
        ASSERT_EQ(c.current_pos, model[i][d].positions[p] + base);
        target = c.current_pos + 1;
      }
      // Checking the count as well as the values catches a cursor that ends too early, and covers
      // documents without positions, where p stays 0.
      ASSERT_EQ(p, model[i][d].positions.size()) << "key " << i << " doc " << c.current_doc;
    }
    ASSERT_EQ(d, model[i].size());
    EXPECT_EQ(c.current_doc, kVktCursorDocEnd);
    EXPECT_EQ(c.reader, nullptr);  // back in the pool
  }
  EXPECT_GT(hd.h->reader_pool.count, 0);

  // Targets beyond the current document: the first document at or above
  // each.
  for (size_t i = 0; i < model.size(); i += 7) {
    std::vector<uint8_t> key = Key(static_cast<int>(i));
    key.resize(6, 0);
    KeyEntry e;
    int pos;
    ASSERT_EQ(vktLookupKey(key.data(), part, &e, &pos, &st), 0);
    ASSERT_EQ(vktPostingCursorOpen(&c, &e, 0, &st), 0);
    int32_t target = -1;
    for (;;) {
      // The first target lies between 0 and 199, and each later one is 1 to 200 above the document
      // just found. Targets therefore only rise and the loop ends. With documents 4, 9 and 300,
      // target 5 must give 9.
      target += 1 + static_cast<int32_t>(rng() % 200);
      ASSERT_EQ(vktPostingNextDoc(&part->fs, &c, target, &st), 0);
      auto it = std::lower_bound(model[i].begin(), model[i].end(), target,
                                 [](const SynthDoc& a, int32_t v) { return a.doc < v; });
      if (it == model[i].end()) {
        EXPECT_EQ(c.doc_end, 'Y');
        break;
      }
      ASSERT_EQ(c.current_doc, it->doc);
      target = c.current_doc;
    }
  }
  // A cursor reopened while it holds a reader releases it first.
  std::vector<uint8_t> key = Key(10);
  key.resize(6, 0);
  KeyEntry e;
  int pos;
  ASSERT_EQ(vktLookupKey(key.data(), part, &e, &pos, &st), 0);
  ASSERT_EQ(vktPostingCursorOpen(&c, &e, 0, &st), 0);
  ASSERT_EQ(vktPostingNextDoc(&part->fs, &c, 0, &st), 0);
  ASSERT_NE(c.reader, nullptr);
  ASSERT_EQ(vktPostingCursorOpen(&c, &e, 0, &st), 0);
  EXPECT_EQ(c.reader, nullptr);
  ASSERT_EQ(vktPostingNextDoc(&part->fs, &c, 0, &st), 0);
  EXPECT_EQ(c.current_doc, model[10][0].doc);
  EXPECT_EQ(vktPostingCursorClose(&c, &st), 0);
  EXPECT_EQ(c.reader, nullptr);
  // Closing a cursor that holds no reader succeeds and does nothing harmful to the status.
  EXPECT_EQ(vktPostingCursorClose(&c, &st), 0);
  EXPECT_EQ(st.retcode, 0);
}

TEST(PostingCursorModel, KeyWithoutPostingsEndsAtOnce) {
  TempDir t;
  SynthPart part = vkttest::NgramPart();
  // A stop word key has an entry but no documents, so there is nothing for a cursor to step to.
  SynthKey stop{kVktKeyFixed, {0, 0x41, 0, 0x42}, {}};
  stop.stop_word = true;
  part.keys.push_back(stop);
  vkttest::WriteSynthPart(MakeFileSet(t.path(), "IDX", "Full"), vkttest::BuildSynthPart(part));
  Handle hd;
  ApiStatus st{};
  ASSERT_EQ(hd.Open(t.path(), &st), 0);
  IndexPart* p = &hd.h->full.parts[0];
  KeyEntry e[kVktMaxKeyEntries];
  ASSERT_EQ(vktReadKeyEntry(&p->fs, e, 0, &st), 1);
  PostingCursor c{};
  ASSERT_EQ(vktPostingCursorOpen(&c, &e[0], 0, &st), 0);
  // The opening itself succeeds; the end shows only at the first step, as 'Y' together with the
  // end value in current_doc.
  ASSERT_EQ(vktPostingNextDoc(&p->fs, &c, 0, &st), 0);
  EXPECT_EQ(c.doc_end, 'Y');
  EXPECT_EQ(c.current_doc, kVktCursorDocEnd);
}

}  // namespace
