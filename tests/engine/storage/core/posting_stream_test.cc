#include "engine/storage/core/posting_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/exception.h"
#include "engine/base/read_cache.h"
#include "tests/support/engine_file.h"
#include "tests/support/fault_sys.h"
#include "tests/support/postings_model.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::DecodePostings;
using vkttest::EncodePostings;
using vkttest::Hex;
using vkttest::ParsePostings;
using vkttest::Postings;
using vkttest::PostingsText;
using vkttest::TempDir;

// A postings file holding lists one after another, and a file to write to.
struct Lists {
  TempDir dir;
  CVktFile in;
  CVktFile out;
  Lists() {
    in.Open(dir.Path("in").c_str(), "wb+");
    out.Open(dir.Path("out").c_str(), "wb+");
  }
  PostingDesc AddBytes(const std::vector<unsigned char>& bytes, uint32_t docs, int32_t last) {
    in.Seek(0, 2);
    PostingDesc d;
    d.set_file_offset(in.Tell());
    d.set_list_length(static_cast<int64_t>(bytes.size()));
    d.doc_count = docs;
    d.last_doc = last;
    if (!bytes.empty()) in.Write(bytes.data(), bytes.size());
    return d;
  }
  PostingDesc Add(const Postings& p) {
    return AddBytes(EncodePostings(p), static_cast<uint32_t>(p.size()),
                    p.empty() ? -1 : p.rbegin()->first);
  }
  std::unique_ptr<CVktFileStream> Reader(const PostingDesc& d) {
    auto r = std::make_unique<CVktFileStream>();
    r->Attach(&in);
    r->Open(d);
    return r;
  }
  std::vector<unsigned char> Written(const PostingDesc& d) {
    std::vector<unsigned char> bytes(static_cast<size_t>(d.list_length()));
    out.Seek(d.file_offset(), 0);
    if (!bytes.empty()) out.Read(bytes.data(), bytes.size());
    return bytes;
  }
};

// Merges readers into a new list of the output file.
PostingDesc MergeInto(Lists* l, std::vector<std::unique_ptr<CVktFileStream>>* readers) {
  CVktFileStreamExt writer;
  writer.Attach(&l->out);
  writer.StartList();
  std::vector<CVktPostingStream*> in;
  for (auto& r : *readers) in.push_back(r.get());
  writer.Merge(in.data(), static_cast<int>(in.size()));
  PostingDesc d;
  writer.Close(&d);
  return d;
}

// Reads a whole list through a stream's NextDoc and NextPos.
Postings ReadAll(CVktReader* r) {
  Postings p;
  int32_t doc;
  while (r->NextDoc(0, &doc) == 0) {
    std::vector<int32_t>& pos = p[doc];
    int32_t v, ord;
    while (r->NextPos(0, &v, &ord) == 0) {
      EXPECT_EQ(ord, static_cast<int32_t>(pos.size()) + 1);
      pos.push_back(v);
    }
    if (r->NextDoc(doc + 1, &doc) != 0) break;
    // NextDoc does not consume what it returns: ask again from there.
    std::vector<int32_t>& pos2 = p[doc];
    while (r->NextPos(0, &v, &ord) == 0) pos2.push_back(v);
  }
  return p;
}

TEST(PostingStream, WritingThreeAndSevenGivesTheEntryBytes) {
  Lists l;
  std::vector<std::unique_ptr<CVktFileStream>> rs;
  rs.push_back(l.Reader(l.AddBytes(Hex("42 c1 c4"), 1, 3)));  // 3:1,5
  rs.push_back(l.Reader(l.AddBytes(Hex("41 c2"), 1, 7)));     // 7:2 after 3
  // The second list alone would start from -1: (gap 8, 1 byte).
  rs.back() = l.Reader(l.AddBytes(Hex("81 c2"), 1, 7));
  PostingDesc d = MergeInto(&l, &rs);
  EXPECT_EQ(l.Written(d), Hex("42 c1 c4 41 c2"));
  EXPECT_EQ(d.doc_count, 2u);
  EXPECT_EQ(d.last_doc, 7);
  EXPECT_EQ(d.kind, kVktStoreSequential);
  EXPECT_EQ(d.list_length(), 5);
  EXPECT_EQ(PostingsText(DecodePostings(l.Written(d))), "3:1,5; 7:2");
}

TEST(PostingStream, MergingASharedDocumentAndDroppingADeletedOne) {
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted);
    Lists l;
    std::vector<std::unique_ptr<CVktFileStream>> rs;
    rs.push_back(l.Reader(l.AddBytes(Hex("82 c1 c2"), 1, 7)));     // 7:1,3
    rs.push_back(l.Reader(l.AddBytes(Hex("81 c8 21 c2"), 2, 9)));  // 7:8; 9:2
    static const uint32_t seven[] = {7};
    if (deleted) {
      for (auto& r : rs) r->SetDeleted(seven, 1);
    }
    PostingDesc d = MergeInto(&l, &rs);
    if (!deleted) {
      EXPECT_EQ(l.Written(d), Hex("83 c1 c2 c5 21 c2"));
      EXPECT_EQ(PostingsText(DecodePostings(l.Written(d))), "7:1,3,8; 9:2");
      EXPECT_EQ(d.doc_count, 2u);
    } else {
      EXPECT_EQ(l.Written(d), Hex("a1 c2"));
      EXPECT_EQ(d.doc_count, 1u);
    }
    EXPECT_EQ(d.last_doc, 9);
  }
}

TEST(PostingStream, PositionsOutOfOrderBetweenInputsAreRefused) {
  Lists l;
  std::vector<std::unique_ptr<CVktFileStream>> rs;
  rs.push_back(l.Reader(l.Add(ParsePostings("7:5,9"))));
  rs.push_back(l.Reader(l.Add(ParsePostings("7:3"))));
  vkttest::ExpectCoreError([&] { MergeInto(&l, &rs); }, VKT_RC_UNEXPECTED, kVktErrPositionOrder);
}

TEST(PostingStream, OneDocumentWithoutPositions) {
  Lists l;
  auto r = l.Reader(l.Add(ParsePostings("12:")));
  int32_t doc, pos, ord;
  ASSERT_EQ(r->NextDoc(0, &doc), 0);
  EXPECT_EQ(doc, 12);
  EXPECT_NE(r->NextPos(0, &pos, &ord), 0);
  EXPECT_EQ(pos, kVktEndPos);
  EXPECT_NE(r->NextDoc(13, &doc), 0);
  EXPECT_EQ(doc, kVktEndDoc);
}

TEST(PostingStream, AFilterHoldingEveryDocument) {
  Lists l;
  Postings p = ParsePostings("2:1; 4:1,2; 9:3");
  static const uint32_t all[] = {2, 4, 9};
  auto r = l.Reader(l.Add(p));
  r->SetDeleted(all, 3);
  int32_t doc;
  EXPECT_NE(r->NextDoc(0, &doc), 0);
  std::vector<std::unique_ptr<CVktFileStream>> rs;
  rs.push_back(l.Reader(l.Add(p)));
  rs.back()->SetDeleted(all, 3);
  PostingDesc d = MergeInto(&l, &rs);
  EXPECT_EQ(d.doc_count, 0u);
  EXPECT_EQ(d.list_length(), 0);
  EXPECT_EQ(d.last_doc, -1);
}

TEST(PostingStream, ADamagedListGivesAStatus) {
  Lists l;
  // The second entry claims 9 bytes of positions; the list ends after 2.
  auto r = l.Reader(l.AddBytes(Hex("21 c1 19 c2 c3"), 2, 3));
  int32_t doc;
  ASSERT_EQ(r->NextDoc(0, &doc), 0);
  vkttest::ExpectCoreError([&] { r->NextDoc(doc + 1, &doc); }, VKT_RC_UNEXPECTED,
                           kVktErrPositionData);
}

TEST(PostingStream, AListReaching2To40BytesIsRefused) {
  struct Huge : CVktFileStream {
    void Pretend(int64_t n) { written_ = n; }
  };
  Lists l;
  Huge w;
  w.Attach(&l.out);
  w.StartList();
  w.Pretend(kVktListMax - 3);
  CVktNumBuf b;
  b.AppendRaw(Hex("21 c1 c2").data(), 3);
  ApiStatus st =
      vkttest::ExpectCoreError([&] { w.FlushBuffer(&b); }, VKT_RC_KEY_LIMIT, kVktErrListTooLong);
  (void)st;
  char text[VKT_MESSAGE_BUFSIZE];
  ApiStatus s{};
  s.retcode = VKT_RC_KEY_LIMIT;
  s.errcode = kVktErrListTooLong;
  VKTgetMessage(6, &s, text);
  EXPECT_EQ(std::string(text), "Some of the key patterns exceed the limit. errcode = 3267");
}

struct Store {
  TempDir dir;
  CVktRecordStore s;
  Store() {
    std::string r = dir.Path("rec"), m = dir.Path("map");
    CVktRecordStore().Create(r.c_str(), m.c_str(), 32768);
    s.Open(r.c_str(), 32768, m.c_str(), m.c_str());
  }
};

// A kind-2 record marks every 100th document in its skip table.
TEST(PostingStream, SkipTablesOfKindTwoRecords) {
  for (int docs : {100, 101, 250}) {
    SCOPED_TRACE(docs);
    Store st;
    Lists l;
    Postings p;
    for (int i = 0; i < docs; ++i) p[3 * i + 1] = {i % 7 + 1};
    std::vector<std::unique_ptr<CVktFileStream>> rs;
    rs.push_back(l.Reader(l.Add(p)));
    CVktTreeStream2 w(&st.s);
    w.Open(PostingDesc{});
    CVktPostingStream* in = rs[0].get();
    w.Merge(&in, 1);
    PostingDesc d;
    w.Close(&d);
    EXPECT_EQ(d.kind, kVktStoreSkipRecord);
    std::vector<unsigned char> rec(d.length);
    st.s.ReadRecord(d, rec.data());
    int k = (docs - 1) / 100;
    ASSERT_EQ(rec[0] * 256 + rec[1], k);
    std::vector<unsigned char> data(rec.begin() + 2 + 6 * k, rec.end());
    EXPECT_EQ(data, EncodePostings(p));
    if (k >= 1) {
      // The first mark: the document before entry 100 and that entry's offset.
      EXPECT_EQ(vkt::LoadBE32(rec.data() + 2), static_cast<uint32_t>(3 * 99 + 1));
      EXPECT_EQ(vkt::LoadBE16(rec.data() + 6),
                EncodePostings(Postings(p.begin(), std::next(p.begin(), 100))).size());
    }
    // Read back, with jumps through the skip table.
    CVktTreeStream2 r(&st.s);
    r.Open(d);
    int32_t doc;
    ASSERT_EQ(r.NextDoc(3 * (docs - 1) + 1, &doc), 0);
    EXPECT_EQ(doc, 3 * (docs - 1) + 1);
    CVktTreeStream2 r2(&st.s);
    r2.Open(d);
    EXPECT_EQ(ReadAll(&r2), p);
  }
}

// Random lists split over inputs in document order (a document sometimes
// continued from one input into the next, its positions split), with an
// interleaving input 0 and random deleted documents, merged into file
// streams and records and compared with the model.
TEST(PostingStream, MergesMatchTheModel) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    Lists l;
    Store st;
    int parts = 1 + static_cast<int>(rng() % 4);
    int per = 1 + static_cast<int>(rng() % (round % 10 == 0 ? 3000 : 60));
    Postings chain = vkttest::RandomPostings(&rng, per * parts, 1 + rng() % 50, 6);
    // Input 0: every third document of the chain's range taken out of it.
    Postings zero;
    for (auto it = chain.begin(); it != chain.end();) {
      if (rng() % 3 == 0) {
        zero.insert(*it);
        it = chain.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<Postings> inputs{zero};
    Postings model = zero;
    for (const auto& [d, pos] : chain) model[d] = pos;
    // Cut the chain into parts; a cut inside a document splits its positions.
    auto it = chain.begin();
    for (int k = 0; k < parts; ++k) {
      Postings part;
      size_t n = chain.size() / parts + (k == parts - 1 ? chain.size() % parts : 0);
      for (size_t i = 0; i < n && it != chain.end(); ++i, ++it) part.insert(*it);
      if (!inputs.back().empty() && !part.empty() && k > 0 && rng() % 2 == 0) {
        auto& prev = inputs.back();
        auto last = std::prev(prev.end());
        if (last->second.size() >= 2 && part.begin()->first != last->first) {
          size_t cut = last->second.size() / 2;
          part[last->first] = std::vector<int32_t>(last->second.begin() + cut, last->second.end());
          last->second.resize(cut);
        }
      }
      inputs.push_back(part);
    }
    std::vector<uint32_t> deleted;
    for (const auto& [d, pos] : model) {
      if (rng() % 10 == 0) deleted.push_back(static_cast<uint32_t>(d));
    }
    Postings want = model;
    for (uint32_t d : deleted) want.erase(static_cast<int32_t>(d));
    uint32_t want_count = 0;
    for (const Postings& in : inputs) want_count += static_cast<uint32_t>(in.size());
    uint32_t filtered = 0;
    std::vector<std::unique_ptr<CVktFileStream>> rs;
    for (const Postings& in : inputs) {
      rs.push_back(l.Reader(l.Add(in)));
      if (!deleted.empty())
        rs.back()->SetDeleted(deleted.data(), static_cast<uint32_t>(deleted.size()));
      for (uint32_t d : deleted) filtered += in.count(static_cast<int32_t>(d));
    }
    // Extra holders of a document counted once.
    std::map<int32_t, int> holders;
    for (const Postings& in : inputs) {
      for (const auto& [d, pos] : in) ++holders[d];
    }
    for (const auto& [d, n] : holders) {
      bool gone =
          std::find(deleted.begin(), deleted.end(), static_cast<uint32_t>(d)) != deleted.end();
      if (!gone) want_count -= static_cast<uint32_t>(n - 1);
    }
    want_count -= filtered;
    PostingDesc d = MergeInto(&l, &rs);
    Postings got = DecodePostings(l.Written(d));
    if (got != want) {
      for (const auto& [doc, pos] : want) {
        if (!got.count(doc) || got[doc] != pos) {
          ADD_FAILURE() << "first difference at document " << doc << ": want "
                        << PostingsText(Postings{{doc, pos}}) << " got "
                        << (got.count(doc) ? PostingsText(Postings{{doc, got[doc]}}) : "none");
          break;
        }
      }
      for (const auto& [doc, pos] : got) {
        if (!want.count(doc)) {
          std::string where;
          for (size_t k = 0; k < inputs.size(); ++k) {
            if (inputs[k].count(doc)) where += " input " + std::to_string(k);
            where += " [" + std::to_string(inputs[k].empty() ? -1 : inputs[k].begin()->first) +
                     ".." + std::to_string(inputs[k].empty() ? -1 : inputs[k].rbegin()->first) +
                     "]";
          }
          bool del = std::find(deleted.begin(), deleted.end(), static_cast<uint32_t>(doc)) !=
                     deleted.end();
          ADD_FAILURE() << "unexpected document " << doc << where << " deleted " << del << " model "
                        << model.count(doc);
          break;
        }
      }
      FAIL() << "inputs " << inputs.size();
    }
    EXPECT_EQ(d.doc_count, want_count);
    EXPECT_EQ(d.last_doc, want.empty() ? -1 : want.rbegin()->first);
    // The merged list reads back through a stream with random targets.
    auto r = std::make_unique<CVktFileStream>();
    r->Attach(&l.out);
    r->Open(d);
    int32_t doc = -1;
    for (auto w = want.begin(); w != want.end();) {
      int32_t target = w->first - static_cast<int32_t>(rng() % 3);
      if (target <= doc) target = doc + 1;
      ASSERT_EQ(r->NextDoc(target, &doc), 0);
      auto exp = want.lower_bound(target);
      ASSERT_EQ(doc, exp->first);
      int32_t pos, ord;
      if (!exp->second.empty()) {
        int32_t pt = exp->second.back();
        ASSERT_EQ(r->NextPos(pt, &pos, &ord), 0);
        EXPECT_EQ(pos, pt);
        EXPECT_EQ(
            ord, static_cast<int32_t>(std::lower_bound(exp->second.begin(), exp->second.end(), pt) -
                                      exp->second.begin()) +
                     1);
      }
      EXPECT_NE(r->NextPos(0, &pos, &ord), 0);
      w = std::next(exp);
    }
    EXPECT_NE(r->NextDoc(doc + 1, &doc), 0);
    // The same merge into a record when it fits.
    if (l.Written(d).size() + 64 < 16000) {
      std::vector<std::unique_ptr<CVktFileStream>> again;
      for (size_t k = 0; k < inputs.size(); ++k) {
        again.push_back(l.Reader(l.Add(inputs[k])));
        if (!deleted.empty())
          again.back()->SetDeleted(deleted.data(), static_cast<uint32_t>(deleted.size()));
      }
      CVktTreeStream1 w1(&st.s);
      w1.Open(PostingDesc{});
      std::vector<CVktPostingStream*> in;
      for (auto& x : again) in.push_back(x.get());
      w1.Merge(in.data(), static_cast<int>(in.size()));
      PostingDesc rd;
      w1.Close(&rd);
      EXPECT_EQ(rd.doc_count, want_count);
      CVktTreeStream1 back(&st.s);
      back.Open(rd);
      EXPECT_EQ(ReadAll(&back), want);
    }
  }
}

// A kind-1 writer is its own first input: its list takes part in the merge
// and its filter drops deleted documents.
TEST(PostingStream, ARecordWriterMergesItsOwnList) {
  Store st;
  Lists l;
  CVktTreeStream1 w(&st.s);
  w.Open(PostingDesc{});
  auto first = l.Reader(l.Add(ParsePostings("1:4; 5:2,3")));
  CVktPostingStream* in = first.get();
  w.Merge(&in, 1);
  PostingDesc d;
  w.Close(&d);
  CVktTreeStream1 w2(&st.s);
  w2.Open(d);
  static const uint32_t one[] = {1};
  w2.SetDeleted(one, 1);
  auto more = l.Reader(l.Add(ParsePostings("5:9; 8:1")));
  CVktPostingStream* ins[] = {&w2, more.get()};
  w2.Merge(ins, 2);
  PostingDesc d2;
  w2.Close(&d2);
  EXPECT_EQ(d2.doc_count, 2u);
  CVktTreeStream1 r(&st.s);
  r.Open(d2);
  EXPECT_EQ(PostingsText(ReadAll(&r)), "5:2,3,9; 8:1");
}

// Lists read in file order through a read-ahead area: the bytes are the
// file's, and small lists cost no read of their own once the area holds them.
// A search's reader (lazy ends) holds buffers that end inside an entry:
// every list reads as the model, whether stepped entry by entry or to far
// targets, with entries of one-byte heads, of long gaps and of positions
// that outgrow a chunk.
// The shape of a random list (vkttest::RandomPostings).
struct RandomList {
  int docs;
  int max_positions;
  int32_t doc_step;
};

// A reader of list d of file as a search reads it (its ends lazy), opened.
std::unique_ptr<CVktFileStream> LazyReader(CVktFile* file, const PostingDesc& d) {
  auto lazy = std::make_unique<CVktFileStream>();
  lazy->Attach(file);
  lazy->SetLazyEnds(true);
  lazy->Open(d);
  return lazy;
}

TEST(PostingStream, ALazilyEndedReaderReadsEveryListAsTheModel) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  Lists l;
  const RandomList kLists[] = {
      {5000, 1, 2}, {3000, 4, 5}, {800, 30, 70000}, {3, 20000, 9}, {1, 1, 1}};
  std::vector<Postings> models;
  std::vector<PostingDesc> descs;
  for (const auto& c : kLists) {
    models.push_back(vkttest::RandomPostings(&rng, c.docs, 1, c.max_positions, c.doc_step));
    descs.push_back(l.Add(models.back()));
  }
  ASSERT_EQ(l.in.Flush(), 0);
  // The lists read from the file as written, then from the file opened
  // again keeping its reads in a cache of two blocks, each list twice: the
  // second reading takes the bytes the cache holds in place, from a pinned
  // block that the reads of the rest of the list cannot evict.
  VktReadCache* cache = vktNewReadCache(2 * kVktReadBlock);
  ASSERT_NE(cache, nullptr);
  CVktFile kept;
  kept.Open(l.dir.Path("in").c_str(), "rb");
  kept.KeepReads(cache);
  for (CVktFile* file : {&l.in, &kept}) {
    for (size_t i = 0; i < models.size(); ++i) {
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << (file == &kept ? "kept " : "") << kLists[i].docs
                                        << " round " << round);
        const Postings& model = models[i];
        const PostingDesc& d = descs[i];
        auto lazy = LazyReader(file, d);
        EXPECT_EQ(ReadAll(lazy.get()), model);
        // Every 97th document, as an intersection asks for it.
        lazy->Open(d);
        int32_t doc = -1;
        int k = 0;
        for (const auto& entry : model) {
          if (k++ % 97 != 0) continue;
          ASSERT_EQ(lazy->NextDoc(entry.first, &doc), 0);
          EXPECT_EQ(doc, entry.first);
          int32_t pos, ord;
          const bool has = lazy->NextPos(0, &pos, &ord) == 0;
          ASSERT_EQ(has, !entry.second.empty()) << entry.first;
          if (has) {
            EXPECT_EQ(pos, entry.second.front());
          }
        }
        EXPECT_NE(lazy->NextDoc(model.rbegin()->first + 1, &doc), 0);
      }
    }
  }
  EXPECT_EQ(kept.Close(), 0);
  vktFreeReadCache(cache);
}

TEST(PostingStream, TheExtendedStreamReadsThroughItsReadAheadArea) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  Lists l;
  std::vector<Postings> lists;
  std::vector<PostingDesc> descs;
  for (int i = 0; i < 40; ++i) {
    int n = i % 10 == 9 ? 3000 : 1 + static_cast<int>(rng() % 20);
    lists.push_back(vkttest::RandomPostings(&rng, n, 1, 4));
    descs.push_back(l.Add(lists.back()));
  }
  std::vector<unsigned char> area(4096);
  CVktFileStreamExt ext;
  ext.Attach(&l.in);
  ext.SetBase(0);
  ext.SetReadAhead(static_cast<int32_t>(area.size()), area.data());
  int reads;
  {
    vkttest::FaultInjector count(0, 0, vkttest::kFaultRead);
    for (size_t i = 0; i < lists.size(); ++i) {
      ext.OpenExisting(descs[i]);
      ASSERT_EQ(ReadAll(&ext), lists[i]) << "list " << i;
    }
    reads = count.count();
  }
  // Far fewer reads than lists plus chunks.
  EXPECT_LT(reads, 40);
  // Out of order too.
  ext.OpenExisting(descs[3]);
  EXPECT_EQ(ReadAll(&ext), lists[3]);
  ext.OpenExisting(descs[9]);
  EXPECT_EQ(ReadAll(&ext), lists[9]);
}

}  // namespace

// The search's steps (SeekDoc, PeekPos) over lists whose gaps take entry
// headers of every length (a gap below 16 in one byte, below 256, 4096
// and 65536 in two, three and four, larger ones longer) and entries of no
// positions and of many: each target, a document of the list or one
// between two of them, finds the first document at or above it and that
// document's first position.
TEST(PostingStream, SearchStepsFindEveryTargetWhateverTheEntryHeaders) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  Lists l;
  const RandomList kLists[] = {{4000, 2, 12},    {3000, 3, 200},    {2000, 2, 3000},
                               {1500, 2, 60000}, {400, 2, 1000000}, {600, 40, 2500}};
  for (const auto& c : kLists) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << c.doc_step);
    const Postings model = vkttest::RandomPostings(&rng, c.docs, 0, c.max_positions, c.doc_step);
    auto r = LazyReader(&l.in, l.Add(model));
    int32_t target = 0;
    for (auto it = model.begin(); it != model.end();) {
      ASSERT_EQ(r->SeekDoc(target), it->first) << target;
      const int32_t first = it->second.empty() ? kVktEndPos : it->second.front();
      EXPECT_EQ(r->PeekPos(0), first) << it->first;
      // The next target: the next document, or a point between it and
      // the one after (the step then passes an entry it does not stop at).
      ++it;
      if (it == model.end()) break;
      auto after = std::next(it);
      if (rng() % 2 == 0 && after != model.end() && after->first - it->first > 1) {
        target = it->first + 1 + static_cast<int32_t>(rng() % (after->first - it->first - 1));
        it = after;
      } else {
        target = it->first;
      }
    }
    EXPECT_EQ(r->SeekDoc(model.rbegin()->first + 1), kVktEndDoc);
  }
}
