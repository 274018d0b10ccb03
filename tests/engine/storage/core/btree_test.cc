/*
 * Checks a B-tree of posting lists, documents with their positions, against the same data in an
 * in-memory map. A fixture owns a record store for roots and two block allocators for branches and
 * leaves, all on files in a temporary directory. Its insertions, removals and full reads each open
 * an accessor on a root descriptor and close it again. Closing yields the descriptor for the next
 * call, since the root can move or change its kind. The tests compare contents, record bytes, node
 * structure and error codes.
 */
#include "engine/storage/core/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/exception.h"
#include "tests/support/engine_file.h"
#include "tests/support/postings_model.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::EncodePostings;
using vkttest::Hex;
using vkttest::ParsePostings;
using vkttest::Postings;
using vkttest::PostingsText;
using vkttest::TempDir;

// The files of one block-format part: record store and two allocators.
struct Tree {
  // Declared first and so destroyed last: the store and the allocators are gone before the
  // directory object is.
  TempDir dir;
  uint32_t branch_size, leaf_size;
  std::unique_ptr<CVktRecordStore> store;
  std::unique_ptr<CVktBlockAllocator> branches, leaves;

  // Creates the six files through temporaries, then opens them through the members. The block
  // sizes are kept because a later Open has to pass the ones the files were created with.
  explicit Tree(uint32_t branch = 4096, uint32_t leaf = 4096)
      : branch_size(branch), leaf_size(leaf) {
    CVktRecordStore().Create(P("rec").c_str(), P("map").c_str(), 32768);
    CVktBlockAllocator().Create(P("br").c_str(), P("brf").c_str(), branch, true);
    CVktBlockAllocator().Create(P("lf").c_str(), P("lff").c_str(), leaf, true);
    Open();
  }
  std::string P(const char* n) const { return dir.Path(n); }
  // Replaces the three objects with new ones, so nothing the old ones kept in memory can answer a
  // later read.
  void Open() {
    store = std::make_unique<CVktRecordStore>();
    store->Open(P("rec").c_str(), 32768, P("map").c_str(), P("map").c_str());
    branches = std::make_unique<CVktBlockAllocator>();
    branches->Open(P("br").c_str(), branch_size, P("brf").c_str(), P("brf").c_str());
    leaves = std::make_unique<CVktBlockAllocator>();
    leaves->Open(P("lf").c_str(), leaf_size, P("lff").c_str(), P("lff").c_str());
  }
  void Close() {
    store->Close();
    branches->Close();
    leaves->Close();
  }
  void Reopen() {
    Close();
    Open();
  }
  // The store and the allocators each have a transaction of their own. A tree spreads over all
  // three, so they begin, commit and roll back together; otherwise a root could refer to blocks in
  // another state.
  void Begin() {
    store->Begin();
    branches->Begin();
    leaves->Begin();
  }
  void Commit() {
    store->Commit();
    branches->Commit();
    leaves->Commit();
  }
  void Rollback() {
    store->Rollback();
    branches->Rollback();
    leaves->Rollback();
  }
  // The accessor borrows the raw pointers, so it must not be used after Open has replaced the
  // objects.
  std::unique_ptr<CVktBTreeAccessor> Accessor() {
    return std::make_unique<CVktBTreeAccessor>(branches.get(), leaves.get(), store.get());
  }
  // Inserts postings in runs of about `run_docs` documents.
  S_Root Insert(S_Root desc, const Postings& p, size_t run_docs = 200) {
    // After a change the caller goes on with the returned descriptor; the old one is of use again
    // only after a rollback.
    auto a = Accessor();
    a->Open(desc);
    auto it = p.begin();
    while (it != p.end()) {
      Postings chunk;
      int32_t base = -1;
      for (size_t k = 0; k < run_docs && it != p.end(); ++k, ++it) chunk.insert(*it);
      // Every run starts counting from -1, so its first gap is its first document plus one,
      // whatever run came before; base_doc tells the accessor the same base.
      std::vector<unsigned char> bytes = EncodePostings(chunk, base);
      VktPostingRun run;
      run.base_doc = base;
      run.length = static_cast<uint32_t>(bytes.size());
      run.bytes = bytes.data();
      a->InsertRun(run);
    }
    S_Root out;
    a->Close(&out);
    return out;
  }
  S_Root Delete(S_Root desc, const std::vector<uint32_t>& docs) {
    auto a = Accessor();
    a->Open(desc);
    a->DeleteDocs(docs.data(), static_cast<uint32_t>(docs.size()));
    S_Root out;
    a->Close(&out);
    return out;
  }
  Postings Read(const S_Root& desc) {
    auto a = Accessor();
    a->Open(desc);
    Postings p;
    int32_t doc;
    int32_t target = 0;
    // NextDoc finds the first document at or after the target and returns 0, so a target one past
    // the last find visits each document once.
    while (a->NextDoc(target, &doc) == 0) {
      std::vector<int32_t>& pos = p[doc];
      int32_t v, ord;
      while (a->NextPos(0, &v, &ord) == 0) {
        EXPECT_EQ(ord, static_cast<int32_t>(pos.size()) + 1) << "document " << doc;
        pos.push_back(v);
      }
      target = doc + 1;
    }
    S_Root out;
    a->Close(&out);
    return p;
  }
};

S_Root Empty() {
  S_Root d;
  d.kind = kVktStoreTreeLeafRoot;
  return d;
}

TEST(BTree, AnEmptyTreeStaysEmpty) {
  Tree t;
  auto a = t.Accessor();
  a->Open(Empty());
  S_Root out;
  a->Close(&out);
  EXPECT_EQ(out.offset_low, -1);
  EXPECT_EQ(out.length, 0u);
  EXPECT_EQ(out.last_doc, -1);
  EXPECT_TRUE(t.Read(out).empty());
}

TEST(BTree, ASmallTreeIsALeafRootRecord) {
  Tree t;
  S_Root d = t.Insert(Empty(), ParsePostings("3:1,5; 7:2"));
  EXPECT_EQ(d.kind, kVktStoreTreeLeafRoot);
  EXPECT_EQ(d.doc_count, 2u);
  EXPECT_EQ(d.last_doc, 7);
  // The record is a 24-byte header, 256 bytes of pinpoints and then the posting data, here 5
  // bytes.
  ASSERT_EQ(d.length, 5u + 280);
  std::vector<unsigned char> rec(d.length);
  t.store->ReadRecord(d, rec.data());
  // nodekind 2, no pinpoints, no continuation, first 3, last 7, poslen 5.
  EXPECT_EQ(std::vector<unsigned char>(rec.begin(), rec.begin() + 24),
            Hex("02 00 00 00 00 000000 00000003 00000007 00000005 00000000"));
  EXPECT_EQ(std::vector<unsigned char>(rec.begin() + 24, rec.begin() + 280),
            std::vector<unsigned char>(256, 0));
  // The head 42 holds the gap 4 from -1 to document 3 and the length of 2 position bytes; c1 is
  // position 1 and c4 the step of 4 to position 5. The head 41 is the gap from 3 to 7 with one
  // position byte, c2.
  EXPECT_EQ(std::vector<unsigned char>(rec.begin() + 280, rec.end()), Hex("42 c1 c4 41 c2"));
  EXPECT_EQ(PostingsText(t.Read(d)), "3:1,5; 7:2");
}

// The pinpoints of a leaf of 100 entries (k = 3: entries 1, 4, 7, ..., 94)
// against the leaf written by hand from the layout table, and the reader
// over that hand-written leaf.
TEST(BTree, ALeafOfManyEntriesCarriesItsPinpoints) {
  const std::vector<unsigned char> want =
      vkttest::ReadHexFixture(std::string(VKT_FIXTURES) + "/btree/leaf_100.hex");
  // 100 entries of two bytes, a head and one position, behind the 280 bytes of header and
  // pinpoints.
  ASSERT_EQ(want.size(), 480u);
  Tree t;
  Postings p;
  for (int32_t i = 0; i < 100; ++i) p[3 + 2 * i] = {1};
  S_Root d = t.Insert(Empty(), p);
  EXPECT_EQ(d.kind, kVktStoreTreeLeafRoot);
  ASSERT_EQ(d.length, want.size());
  std::vector<unsigned char> rec(d.length);
  t.store->ReadRecord(d, rec.data());
  auto part = [](const std::vector<unsigned char>& v, size_t from, size_t to) {
    return vkttest::ToHex(std::vector<unsigned char>(v.begin() + from, v.begin() + to));
  };
  EXPECT_EQ(part(rec, 0, 24), part(want, 0, 24)) << "header";
  EXPECT_EQ(part(rec, 24, 280), part(want, 24, 280)) << "pinpoints";
  EXPECT_EQ(part(rec, 280, 480), part(want, 280, 480)) << "posting data";

  // Stores the hand-written bytes as a record of their own, which tests the reader apart from the
  // writer. InsertRecord fills in where the record lies.
  S_Root f = Empty();
  f.length = static_cast<uint32_t>(want.size());
  f.doc_count = 100;
  f.last_doc = 201;
  t.store->InsertRecord(&f, want.data());
  EXPECT_EQ(t.Read(f), p);
  // Entry 94, the last with a pinpoint, is document 191, so 188 to 190 lie just before it. A new
  // accessor for each target keeps an earlier jump from helping a later one.
  for (int32_t target : {0, 4, 10, 100, 101, 188, 189, 190, 201}) {
    auto a = t.Accessor();
    a->Open(f);
    int32_t doc;
    ASSERT_EQ(a->NextDoc(target, &doc), 0) << target;
    // Only odd documents exist, so an even target lands on the next odd one: 188 | 1 is 189.
    // Targets below 3 find the first document.
    EXPECT_EQ(doc, target < 3 ? 3 : target | 1) << target;
    S_Root out;
    a->Close(&out);
  }
}

TEST(BTree, ADocumentLongerThanALeafSpansLeaves) {
  Tree t(4096, 4096);
  Postings p;
  p[5] = {1, 2};
  std::vector<int32_t>& big = p[9];
  // The 6000 positions take one byte each, more than a block of 4096 bytes can hold.
  for (int i = 0; i < 6000; ++i) big.push_back(1 + i * 3);
  p[12] = {7};
  S_Root d = t.Insert(Empty(), p);
  EXPECT_EQ(d.kind, kVktStoreTreeBranchRoot);
  EXPECT_EQ(d.doc_count, 3u);
  EXPECT_EQ(t.Read(d), p);
  // Targets inside the long document.
  auto a = t.Accessor();
  a->Open(d);
  int32_t doc, pos, ord;
  ASSERT_EQ(a->NextDoc(6, &doc), 0);
  EXPECT_EQ(doc, 9);
  // Positions are 1 + 3i; the first at or above 8000 has i = 2667, which is 8002, and its ordinal
  // is 2668.
  ASSERT_EQ(a->NextPos(8000, &pos, &ord), 0);
  EXPECT_EQ(pos, 8002);
  EXPECT_EQ(ord, 2668);
  // Part of document 9 is still unread here, and NextDoc has to pass over the rest of it.
  ASSERT_EQ(a->NextDoc(10, &doc), 0);
  EXPECT_EQ(doc, 12);
  S_Root out;
  a->Close(&out);
  // The leaves carry the continuation flags.
  auto b = t.Accessor();
  b->Open(d);
  CVktBranch* root = static_cast<CVktBranch*>(b->root());
  ASSERT_GE(root->entries.size(), 2u);
  Leaf* first = static_cast<Leaf*>(root->Child(0));
  Leaf* second = static_cast<Leaf*>(root->Child(1));
  EXPECT_TRUE(first->flg_continue);
  EXPECT_TRUE(second->flg_continued);
  EXPECT_EQ(second->first_doc, 9);
  EXPECT_GT(second->cont_positions, 0u);
  // Both leaves hold postings of document 9, so the document alone cannot tell them apart and the
  // key also carries a position.
  EXPECT_EQ(root->entries[1].key.doc, 9u);
  EXPECT_GT(root->entries[1].key.pos, 0);
  b->Close(&out);
}

TEST(BTree, TwentyThousandRandomDocumentsThenRemovals) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  Tree t(4096, 8192);
  Postings model = vkttest::RandomPostings(&rng, 20000, 1, 8, 3);
  S_Root d = t.Insert(Empty(), model, 500);
  EXPECT_EQ(d.doc_count, 20000u);
  EXPECT_EQ(d.last_doc, model.rbegin()->first);
  // No transaction was begun, so this shows that closing alone brings the changes to the files.
  t.Reopen();
  ASSERT_EQ(t.Read(d), model);
  {
    auto a = t.Accessor();
    a->Open(d);
    testing::internal::CaptureStdout();
    EXPECT_EQ(a->CountDocs(), 20000u);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(" blk="), std::string::npos);
    S_Root out;
    a->Close(&out);
  }
  std::vector<uint32_t> every_second;
  int k = 0;
  for (auto it = model.begin(); it != model.end(); ++k) {
    if (k % 2 == 0) {
      every_second.push_back(static_cast<uint32_t>(it->first));
      it = model.erase(it);
    } else {
      ++it;
    }
  }
  d = t.Delete(d, every_second);
  EXPECT_EQ(d.doc_count, model.size());
  t.Reopen();
  ASSERT_EQ(t.Read(d), model);
  std::vector<uint32_t> rest;
  for (const auto& [doc, pos] : model) rest.push_back(static_cast<uint32_t>(doc));
  d = t.Delete(d, rest);
  EXPECT_EQ(d.doc_count, 0u);
  EXPECT_EQ(d.offset_low, -1);
  EXPECT_EQ(d.length, 0u);
  EXPECT_EQ(d.last_doc, -1);
  EXPECT_TRUE(t.Read(d).empty());
  // Every block went back to the free lists.
  t.Reopen();
  const CVktUIntSetFile& lf = t.leaves->free_list();
  // Equal counts mean that no leaf block handed out so far is still in use.
  EXPECT_EQ(lf.count(), lf.high_water());
}

// Random documents inserted in random batches (later batches between
// earlier ones), random removals, reopenings, compared with the model.
TEST(BTree, MatchesTheModelUnderRandomInsertsAndRemovals) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  for (uint32_t leaf : {4096u, 16384u}) {
    SCOPED_TRACE(leaf);
    Tree t(4096, leaf);
    Postings model;
    S_Root d = Empty();
    for (int round = 0; round < 40; ++round) {
      // A batch of new documents, none already present.
      Postings batch = vkttest::RandomPostings(&rng, 1 + rng() % 400, 1 + rng() % 5000,
                                               rng() % 4 == 0 ? 300 : 6, 1 + rng() % 40);
      for (auto it = batch.begin(); it != batch.end();) {
        // A document already in the tree would be refused with an error, so such ones leave the
        // batch first.
        if (model.count(it->first)) {
          it = batch.erase(it);
        } else {
          ++it;
        }
      }
      d = t.Insert(d, batch, 1 + rng() % 300);
      for (const auto& e : batch) model.insert(e);
      ASSERT_EQ(d.doc_count, model.size()) << "round " << round;
      if (rng() % 3 == 0) {
        std::vector<uint32_t> gone;
        for (auto it = model.begin(); it != model.end();) {
          if (rng() % 4 == 0) {
            gone.push_back(static_cast<uint32_t>(it->first));
            it = model.erase(it);
          } else {
            ++it;
          }
        }
        // An unknown id has to be passed over without an error and without changing doc_count; it
        // stands last to keep the ids ascending.
        gone.push_back(999999);  // not in the tree
        d = t.Delete(d, gone);
        ASSERT_EQ(d.doc_count, model.size()) << "round " << round;
      }
      if (rng() % 4 == 0) t.Reopen();
      ASSERT_EQ(t.Read(d), model) << "round " << round;
    }
  }
}

TEST(BTree, ARolledBackInsertLeavesTheCommittedTree) {
  Tree t(4096, 4096);
  std::mt19937 rng(7);
  Postings model = vkttest::RandomPostings(&rng, 3000, 1, 5, 4);
  S_Root d = t.Insert(Empty(), model);
  t.Reopen();
  t.Begin();
  Postings more = vkttest::RandomPostings(&rng, 2000, 20000, 5, 2);
  S_Root changed = t.Insert(d, more);
  Postings both = model;
  for (const auto& e : more) both.insert(e);
  EXPECT_EQ(t.Read(changed), both);
  t.Rollback();
  // The old descriptor is read twice: now through the same objects, whose memory must be rolled
  // back too, and then from the reopened files.
  EXPECT_EQ(t.Read(d), model);
  t.Reopen();
  EXPECT_EQ(t.Read(d), model);
}

TEST(BTree, SplitsBranchesAtTheirSplitSize) {
  Tree t(4096, 4096);
  // Two documents of 1800 position bytes fill a leaf: 280 leaves.
  Postings p;
  // The 1800 positions take one byte each: two documents and the 280 leading bytes make about
  // 3880, and a third does not fit into 4096.
  for (int i = 0; i < 560; ++i) {
    std::vector<int32_t>& pos = p[1 + i * 2];
    for (int j = 0; j < 1800; ++j) pos.push_back(1 + j);
  }
  S_Root d;
  try {
    d = t.Insert(Empty(), p, 50);
  } catch (const CVktException& e) {
    FAIL() << e.retcode() << "/" << e.errcode();
  }
  ASSERT_EQ(d.kind, kVktStoreTreeBranchRoot);
  auto a = t.Accessor();
  a->Open(d);
  CVktBranch* root = static_cast<CVktBranch*>(a->root());
  EXPECT_EQ(root->layer, kVktLayerBranches);
  EXPECT_EQ(root->split_size(), 255u);
  CVktBranch* left = static_cast<CVktBranch*>(root->Child(0));
  // 280 leaves exceed the 255 entries a branch may have, so a second level appears. Documents
  // arrive in ascending order, so the left branch gets nothing after its split and keeps 128
  // entries.
  EXPECT_EQ(left->entries.size(), 128u);
  S_Root out;
  a->Close(&out);
  EXPECT_EQ(t.Read(d), p);
}

// A split leaving a small new leaf beside a small right neighbour: the new
// leaf's postings go into the neighbour instead of a leaf of their own.
TEST(BTree, ASmallNewLeafJoinsItsRightNeighbour) {
  Tree t(4096, 4096);
  Postings p;
  // 500 odd documents of 11 bytes each, a head and ten positions, are 5500 bytes and so take two
  // leaves.
  for (int32_t doc = 1; doc < 1000; doc += 2) {
    std::vector<int32_t>& pos = p[doc];
    for (int j = 1; j <= 10; ++j) pos.push_back(j);
  }
  S_Root d = t.Insert(Empty(), p);
  auto a = t.Accessor();
  a->Open(d);
  CVktBranch* root = static_cast<CVktBranch*>(a->root());
  ASSERT_EQ(root->entries.size(), 2u);
  Leaf* left = static_cast<Leaf*>(root->Child(0));
  // The free even number between the two leaves: had the left one ended at 691, this would be 692
  // and the right one would begin at 693.
  int32_t between = left->last_doc + 1;
  uint32_t right_first = root->entries[1].key.doc;
  ASSERT_EQ(static_cast<uint32_t>(between) + 1, right_first);
  S_Root out;
  a->Close(&out);
  Postings one;
  one[between] = {4, 8};
  d = t.Insert(d, one);
  p[between] = {4, 8};
  auto b = t.Accessor();
  b->Open(d);
  root = static_cast<CVktBranch*>(b->root());
  EXPECT_EQ(root->entries.size(), 2u);
  // The key of the right leaf has moved down to the new document, which shows that the right leaf
  // took it and not the left.
  EXPECT_EQ(root->entries[1].key.doc, static_cast<uint32_t>(between));
  b->Close(&out);
  EXPECT_EQ(t.Read(d), p);
  EXPECT_EQ(d.doc_count, p.size());
}

// A tree with two levels of branches loses most of its documents: leaves
// merge, branches even out or merge, and the root gives way to its single
// child; the model holds throughout.
TEST(BTree, RemovalRebalancesDeepTrees) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  Tree t(4096, 4096);
  Postings model = vkttest::RandomPostings(&rng, 250000, 1, 10, 2);
  S_Root d = t.Insert(Empty(), model, 2000);
  {
    auto a = t.Accessor();
    a->Open(d);
    ASSERT_EQ(static_cast<CVktBranch*>(a->root())->layer, kVktLayerBranches);
    S_Root out;
    a->Close(&out);
  }
  for (int pass = 0; pass < 4; ++pass) {
    std::vector<uint32_t> gone;
    // Whole stretches and scattered documents.
    uint32_t from = static_cast<uint32_t>(rng() % 400000), to = from + 80000;
    for (auto it = model.begin(); it != model.end();) {
      uint32_t doc = static_cast<uint32_t>(it->first);
      if ((doc >= from && doc < to) || rng() % 3 == 0) {
        gone.push_back(doc);
        it = model.erase(it);
      } else {
        ++it;
      }
    }
    d = t.Delete(d, gone);
    ASSERT_EQ(d.doc_count, model.size()) << "pass " << pass;
    t.Reopen();
    ASSERT_EQ(t.Read(d), model) << "pass " << pass;
  }
  std::vector<uint32_t> rest;
  for (const auto& [doc, pos] : model) rest.push_back(static_cast<uint32_t>(doc));
  d = t.Delete(d, rest);
  EXPECT_EQ(d.offset_low, -1);
  EXPECT_EQ(d.doc_count, 0u);
}

TEST(BTree, ADamagedLeafGivesTheErrorTextAndStatus) {
  Tree t(4096, 4096);
  std::mt19937 rng(3);
  Postings p = vkttest::RandomPostings(&rng, 4000, 1, 5, 3);
  S_Root d = t.Insert(Empty(), p);
  t.Close();
  // Damage the leaf in block 0: its nodekind.
  std::vector<unsigned char> leaves = vkttest::ReadLogical(t.P("lf"));
  ASSERT_GT(leaves.size(), 4096u);
  leaves[0] = 7;
  vkttest::WriteLogical(t.P("lf"), leaves);
  t.Open();
  auto a = t.Accessor();
  testing::internal::CaptureStdout();
  ApiStatus st = vkttest::ExpectCoreError(
      [&] {
        a->Open(d);
        int32_t doc;
        a->NextDoc(0, &doc);
      },
      VKT_RC_UNEXPECTED, kVktErrLeafRead);
  std::string text = testing::internal::GetCapturedStdout();
  // The pinpoint count and poslen come from the leaf's own bytes, at offset 1 and at 16 to 19,
  // since the random postings decide them.
  EXPECT_EQ(text,
            "\n ==================================BTREE error!! Leaf::InternalizeNode::"
            "\n L::Read leaf     blockID=     0"
            "\n nodekind=7\n pos_block.numPinpoints=" +
                std::to_string(leaves[1]) + "\n flg_continued=0\n flg_continue=0" +
                "\n pos_block.poslen=" + std::to_string(vkt::LoadBE32(leaves.data() + 16)));
  char msg[VKT_MESSAGE_BUFSIZE];
  VKTgetMessage(6, &st, msg);
  EXPECT_EQ(std::string(msg), "Unexpected error. errcode = 6366");
}

TEST(BTree, ADamagedBranchGivesTheErrorTextAndStatus) {
  Tree t(4096, 4096);
  S_Root d = t.Insert(Empty(), ParsePostings("1:1"));
  // A branch root record claiming 300 children.
  std::vector<unsigned char> rec(16 + 16 * 2, 0);
  rec[0] = 1;
  rec[1] = 2;
  vkt::StoreBE32(rec.data() + 2, 300);
  RecordRef r;
  r.length = static_cast<uint32_t>(rec.size());
  t.store->InsertRecord(&r, rec.data());
  S_Root bad = r;
  bad.kind = kVktStoreTreeBranchRoot;
  auto a = t.Accessor();
  testing::internal::CaptureStdout();
  vkttest::ExpectCoreError([&] { a->Open(bad); }, VKT_RC_UNEXPECTED, kVktErrBranchRead);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n BTREE error!! CVktBranch::InternalizeNode:: \n    nodekind=1"
            "\n    nodekind_childlayer=2\n    nchilds=300");
  (void)d;
}

// The valid run would be 42 c1 c4 41 c2; each row breaks the agreement between announced and
// present bytes in another way and has its own error code.
TEST(BTree, ARunMustCoverItsLength) {
  struct Row {
    const char* bytes;
    int errcode;
  } rows[] = {
      // Entry 1 announces one byte of positions; the run ends before it.
      {"42 c1 c4 41", kVktErrRunCut},
      // Entry 0 has two bytes of positions, c1 and the first byte of the
      // two-byte code 81 2c.
      {"42 c1 81 2c", kVktErrRunCode},
      // The run ends inside the head of entry 1 (a 0 nibble announces more).
      {"42 c1 c4 00", kVktErrRunLength},
  };
  for (const Row& r : rows) {
    Tree t;
    auto a = t.Accessor();
    a->Open(Empty());
    std::vector<unsigned char> bytes = Hex(r.bytes);
    VktPostingRun run;
    run.length = static_cast<uint32_t>(bytes.size());
    run.bytes = bytes.data();
    SCOPED_TRACE(r.bytes);
    vkttest::ExpectCoreError([&] { a->InsertRun(run); }, VKT_RC_UNEXPECTED, r.errcode);
  }
}

// A second insertion of document 9 is an error, not a union of positions 2 and 5; callers have to
// keep such documents out.
TEST(BTree, TheSameDocumentTwiceIsRefused) {
  Tree t;
  S_Root d = t.Insert(Empty(), ParsePostings("3:1; 9:2"));
  vkttest::ExpectCoreError([&] { t.Insert(d, ParsePostings("9:5")); }, VKT_RC_UNEXPECTED,
                           kVktErrLeafSameDoc);
}

TEST(BTree, InsertAndCloseUnderInjectedFaults) {
  Tree t(4096, 4096);
  std::mt19937 rng(11);
  Postings base = vkttest::RandomPostings(&rng, 1500, 1, 4, 3);
  S_Root d = t.Insert(Empty(), base);
  t.Close();
  std::vector<std::string> names = {"rec", "map", "br", "brf", "lf", "lff"};
  std::vector<std::vector<unsigned char>> saved;
  // Kept as bytes, so that each run of the sweep starts from the same files whatever the one
  // before did to them.
  for (const auto& n : names) saved.push_back(vkttest::ReadLogical(t.P(n.c_str())));
  Postings more = vkttest::RandomPostings(&rng, 1500, 10000, 4, 3);
  int runs = vkttest::SweepFaults(
      [&] {
        for (size_t i = 0; i < names.size(); ++i)
          vkttest::WriteLogical(t.P(names[i].c_str()), saved[i]);
        t.Open();
        t.Begin();
        t.Insert(d, more);
        t.Commit();
        t.Close();
      },
      [&](const ApiStatus& st) {
        if (st.retcode == 0) return;
        // The committed tree still reads back.
        t.store.reset();
        t.branches.reset();
        t.leaves.reset();
        // The saved bytes are written back only now, with the failed run's objects gone, so
        // nothing those held can reach the files afterwards.
        for (size_t i = 0; i < names.size(); ++i)
          vkttest::WriteLogical(t.P(names[i].c_str()), saved[i]);
        t.Open();
        EXPECT_EQ(t.Read(d), base);
        t.Close();
      });
  EXPECT_GT(runs, 10);
}

}  // namespace
