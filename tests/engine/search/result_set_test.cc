// Result sets, result files, result handles and the top-N list.
#include "engine/search/result_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/search/result_handle.h"
#include "tests/support/fault_sys.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::Hex;
using vkttest::ListDir;
using vkttest::ReadFile;
using vkttest::TempDir;

// Value initialisation leaves word_rule, term and extra at zero, which the byte-for-byte
// comparisons below depend on. The default weight of 100 shows up as 64 in the expected file
// dumps.
Occurrence Hit(int32_t doc, int32_t pos, uint16_t len = 1, uint8_t weight = 100) {
  Occurrence o{};
  o.doc = doc;
  o.pos = pos;
  o.len = len;
  o.weight = weight;
  return o;
}

// The whole struct is cleared first, so counts, file name, memory budget and result handle start
// at zero or null and a test sets just what it needs.
ResultSpec Request(uint8_t type, uint8_t dataform = 1) {
  ResultSpec r;
  std::memset(&r, 0, sizeof r);
  r.res_type = type;
  r.res_dataform = dataform;
  return r;
}

// Collects docs (each a list of positions) into a memory result.
ResultHandle* MemoryResult(const std::vector<std::pair<int, std::vector<int>>>& docs,
                           const char* outdir = nullptr, int memory = 0,
                           ResultSpec* out = nullptr) {
  // Runs a set through its full life: init, one append per document, finish, shape, close. Shaping
  // fills the counts and the handle into req. The caller owns the returned handle and has to
  // release it.
  ResultSpec req = Request(VKT_RESULT_MEMORY);
  req.res_handle_memory = memory;
  ResultSet rs;
  ApiStatus st{};
  // EXPECT is needed here because gtest's ASSERT macros return without a value, which a function
  // returning a handle cannot do.
  EXPECT_EQ(vktResultSetInit(&rs, outdir, 0, 0, &req, 0, nullptr, &st), 0);
  for (const auto& d : docs) {
    std::vector<Occurrence> hits;
    for (int p : d.second) hits.push_back(Hit(d.first, p));
    // One append call is one document. Two pairs with the same number therefore count as two
    // documents, which FiveHits relies on.
    EXPECT_EQ(vktResultSetAppend(hits.data(), static_cast<int32_t>(hits.size()), &rs, &st), 0);
  }
  EXPECT_EQ(vktResultSetFinishFile(&rs, &st), 0);
  EXPECT_EQ(vktResultSetShape(&rs, &req, nullptr, 0, &st), 0);
  // Closing the set must leave the handle usable: callers open and read it after the set is gone.
  vktResultSetClose(&rs);
  EXPECT_EQ(st.retcode, 0);
  if (out != nullptr) *out = req;
  return req.result_handle;
}

// The three's hits of the digits index: 5 occurrences in 5 documents.
ResultHandle* FiveHits() {
  // Document 20 is appended twice, so it takes document offsets 1 and 2 with one hit each. Reading
  // offset 2 later gives position 5, not both hits.
  return MemoryResult({{10, {3}}, {20, {1}}, {20, {5}}, {30, {5}}, {40, {3}}});
}

TEST(ResultSetTest, LimitsFromDisconCount) {
  struct Row {
    // The sign of discon picks the limit: 5 caps occurrences at 5, -3 caps documents at 3, and 0
    // leaves both at their maximum.
    int32_t discon;
    int32_t occ_limit;
    int32_t doc_limit;
  } rows[] = {{0, kVktOccLimitMax, kVktDocLimitMax},
              {5, 5, kVktDocLimitMax},
              {-3, kVktOccLimitMax, 3}};
  for (const Row& r : rows) {
    ResultSet rs;
    ApiStatus st{};
    ASSERT_EQ(vktResultSetInit(&rs, nullptr, r.discon, 10, nullptr, 0, nullptr, &st), 0);
    EXPECT_EQ(rs.occ_limit, r.occ_limit) << r.discon;
    EXPECT_EQ(rs.doc_limit, r.doc_limit) << r.discon;
    // The fourth argument is raised to at least 1000: the 10 passed here becomes 1000, while the
    // 5000 passed below is kept.
    EXPECT_EQ(rs.count_limit, 1000);
    EXPECT_EQ(rs.mode, 'M');
    vktResultSetClose(&rs);
  }
  ResultSet rs;
  ApiStatus st{};
  ASSERT_EQ(vktResultSetInit(&rs, nullptr, 0, 5000, nullptr, 0, nullptr, &st), 0);
  EXPECT_EQ(rs.count_limit, 5000);
  vktResultSetClose(&rs);
}

TEST(ResultSetTest, ModesByResultType) {
  TempDir dir;
  struct Row {
    uint8_t type;
    const char* outdir;
    char mode;
    // Counted in entries, not bytes. The budget of 100 is raised to 4096 bytes, and 4096 / 16
    // bytes per Occurrence gives 256. Only the row with an output directory, the one that can
    // spill, gets a limit.
    int32_t mem_limit;
  } rows[] = {{VKT_RESULT_MEMORY, nullptr, 'M', 0},
              {VKT_RESULT_MEMORY, dir.path().c_str(), 'N', 256},
              {VKT_RESULT_COUNTS, nullptr, '0', 0},
              {VKT_RESULT_FILE, nullptr, 'F', 0}};
  for (const Row& r : rows) {
    ResultSpec req = Request(r.type);
    std::snprintf(req.res_fname, sizeof req.res_fname, "%s", dir.Path("r.res").c_str());
    req.res_handle_memory = 100;  // below the minimum of 4096
    ResultSet rs;
    ApiStatus st{};
    ASSERT_EQ(vktResultSetInit(&rs, r.outdir, 0, 0, &req, 0, nullptr, &st), 0);
    EXPECT_EQ(rs.mode, r.mode) << int(r.type);
    EXPECT_EQ(rs.mem_limit, r.mem_limit) << int(r.type);
    vktResultSetClose(&rs);
  }
  // Ranked searches collect in memory whatever the type.
  ResultSpec req = Request(VKT_RESULT_FILE);
  ResultSet rs;
  ApiStatus st{};
  ASSERT_EQ(vktResultSetInit(&rs, nullptr, 0, 0, &req, 10, nullptr, &st), 0);
  EXPECT_EQ(rs.mode, 'M');
  vktResultSetClose(&rs);
}

TEST(ResultSetTest, MemoryGrowthAndOrderFlag) {
  ResultSet rs;
  ApiStatus st{};
  ASSERT_EQ(vktResultSetInit(&rs, nullptr, 0, 0, nullptr, 0, nullptr, &st), 0);
  for (int d = 1; d <= 3000; ++d) {
    // Two hits per document make 6000 entries, enough to make the array grow while earlier entries
    // must survive. The first hit has length 0 at position 1 and a word rule, the combination for
    // which the rule is dropped.
    Occurrence h[2] = {Hit(d, 1, 0), Hit(d, 2)};
    h[0].word_rule = 1;
    ASSERT_EQ(vktResultSetAppend(h, 2, &rs, &st), 0);
  }
  EXPECT_EQ(rs.held, 6000);
  EXPECT_GE(rs.capacity, 6000);
  EXPECT_EQ(rs.doc_count, 3000);
  EXPECT_EQ(rs.occ_count, 6000);
  EXPECT_EQ(rs.max_doc_hits, 2);
  EXPECT_EQ(rs.hits[0].word_rule, 0) << "a hit of position 1, length 0 carries no word rule";
  EXPECT_FALSE(rs.out_of_order);
  // Document 5 after document 3000 is still accepted; the step back is recorded in the flag, not
  // reported as an error.
  Occurrence back = Hit(5, 1);
  ASSERT_EQ(vktResultSetAppend(&back, 1, &rs, &st), 0);
  EXPECT_TRUE(rs.out_of_order);
  vktResultSetClose(&rs);
}

// Entries written at the room and taken as documents record what
// appending each as its own document records: the entries (the word rule
// of a hit of position 1 and length 0 dropped), the counts, the group
// index and the order flag, across the growth of the array.
// A memory result keeps no group marks while every document holds one
// entry; the first document of more entries writes the implied marks of
// those before it. Whichever way the single documents came in and wherever
// the first longer one stands, the marks must be those of every 16th
// document's first entry.
TEST(ResultSetTest, GroupMarksOfSingleDocumentsAppearWithTheFirstLongerOne) {
  struct Case {
    const char* what;
    // Counted from 0, while the stored document number is one higher. With 15 the expected marks
    // are 0, 18, 34, 50, 66; with 16 they are 0, 16, 34, 50, 66, since the longer document then
    // starts exactly on a mark.
    int32_t longer_at;  // the document of three entries (-1: none)
    bool bulk;          // the single documents through the room
  };
  const Case cases[] = {
      {"all single", -1, false},   {"all single, room", -1, true}, {"first document", 0, false},
      {"before a mark", 15, false}, {"on a mark", 16, false},      {"late, room", 40, true},
  };
  for (const Case& c : cases) {
    ResultSpec req = Request(VKT_RESULT_MEMORY, VKT_DATAFORM_DOCUMENTS);
    ResultSet rs;
    ApiStatus st{};
    ASSERT_EQ(vktResultSetInit(&rs, nullptr, 0, 0, &req, 0, nullptr, &st), 0);
    std::vector<int32_t> marks;
    int32_t occ = 0;
    for (int32_t d = 0; d < 70; ++d) {
      // The mark is taken before the document is added, because it has to point at the document's
      // first entry. 70 documents give five marks, at d = 0, 16, 32, 48 and 64.
      if (d % 16 == 0) marks.push_back(occ);
      if (d == c.longer_at) {
        Occurrence three[3] = {Hit(d + 1, 1), Hit(d + 1, 5), Hit(d + 1, 9)};
        ASSERT_EQ(vktResultSetAppend(three, 3, &rs, &st), 0) << c.what;
        occ += 3;
      } else if (c.bulk) {
        // Writing through the room is a three-step protocol: ask for space, fill it, then take the
        // entries as documents. Nothing counts as held until the take.
        Occurrence* room = vktResultSetRoom(&rs, 1, &st);
        ASSERT_NE(room, nullptr) << c.what;
        *room = Hit(d + 1, 2);
        ASSERT_EQ(vktResultSetTakeDocs(&rs, 1, &st), 0) << c.what;
        occ += 1;
      } else {
        Occurrence one = Hit(d + 1, 2);
        ASSERT_EQ(vktResultSetAppend(&one, 1, &rs, &st), 0) << c.what;
        occ += 1;
      }
    }
    ASSERT_EQ(rs.occ_count, occ) << c.what;
    if (c.longer_at < 0) {
      // With one entry per document, the entry index equals the document index, so the marks can
      // be computed and none are stored.
      EXPECT_EQ(rs.group_used, 0) << c.what;
    } else {
      ASSERT_EQ(rs.group_used, static_cast<int32_t>(marks.size())) << c.what;
      EXPECT_TRUE(std::equal(marks.begin(), marks.end(), rs.group_index)) << c.what;
    }
    vktResultSetClose(&rs);
  }
}

TEST(ResultSetTest, RoomTakesDocumentsAsAppendingDoes) {
  ResultSpec req = Request(VKT_RESULT_MEMORY, VKT_DATAFORM_DOCUMENTS);
  ResultSet one, bulk;
  ApiStatus st{};
  ASSERT_EQ(vktResultSetInit(&one, nullptr, 0, 0, &req, 0, nullptr, &st), 0);
  ASSERT_EQ(vktResultSetInit(&bulk, nullptr, 0, 0, &req, 0, nullptr, &st), 0);
  std::vector<Occurrence> hits;
  for (int d = 1; d <= 5000; ++d) {
    // Every seventh document gets position 1 with length 0, so its word rule must be dropped; the
    // others start at position 2 or later and keep theirs. For example, d = 7 gives position 1,
    // length 0, and d = 8 gives position 10, length 4.
    Occurrence h = Hit(d * 3, d % 7 == 0 ? 1 : d % 50 + 2, d % 7 == 0 ? 0 : 4);
    h.word_rule = 2;
    hits.push_back(h);
  }
  // Entries 4000 and 4001 hold documents 12003 and 12006, so after the swap the order breaks in
  // the middle of a long run. The bulk path must notice a step back anywhere in what it takes.
  std::swap(hits[4000], hits[4001]);  // the order flag is raised late
  for (Occurrence h : hits) ASSERT_EQ(vktResultSetAppend(&h, 1, &one, &st), 0);
  // Batch sizes run 1, 14, 27, 40, 53, 66, 79, 22 and so on, so batches start and end at varying
  // places. The last one is cut to what is left, and adding the full step then ends the loop.
  for (size_t at = 0, step = 1; at < hits.size(); at += step, step = step % 70 + 13) {
    const int32_t n = static_cast<int32_t>(std::min(step, hits.size() - at));
    Occurrence* room = vktResultSetRoom(&bulk, n, &st);
    ASSERT_NE(room, nullptr);
    std::copy(hits.begin() + static_cast<ptrdiff_t>(at), hits.begin() + static_cast<ptrdiff_t>(at) + n, room);
    ASSERT_EQ(vktResultSetTakeDocs(&bulk, n, &st), 0);
  }
  ASSERT_EQ(bulk.held, one.held);
  // A byte comparison is valid because the fields of Occurrence fill its 16 bytes without padding
  // and the unused ones were zeroed in Hit.
  EXPECT_EQ(std::memcmp(bulk.hits, one.hits, sizeof(Occurrence) * static_cast<size_t>(one.held)), 0);
  EXPECT_EQ(bulk.doc_count, one.doc_count);
  EXPECT_EQ(bulk.occ_count, one.occ_count);
  EXPECT_EQ(bulk.max_doc_hits, one.max_doc_hits);
  ASSERT_EQ(bulk.group_used, one.group_used);
  EXPECT_TRUE(std::equal(bulk.group_index, bulk.group_index + bulk.group_used, one.group_index));
  EXPECT_TRUE(one.out_of_order);
  EXPECT_EQ(bulk.out_of_order, one.out_of_order);
  // An overflowing set has a room within its memory: the entries taken
  // there are held as appended ones are, and beyond the limit there is no
  // room (appending spills the set).
  TempDir dir;
  ResultSpec spilling = Request(VKT_RESULT_MEMORY, VKT_DATAFORM_DOCUMENTS);
  spilling.res_handle_memory = kVktResultMemoryMin;  // 256 entries
  ResultSet over;
  ASSERT_EQ(vktResultSetInit(&over, dir.path().c_str(), 0, 0, &spilling, 0, nullptr, &st), 0);
  ASSERT_EQ(over.mode, 'N');
  const int32_t limit = over.mem_limit;
  // Leaves exactly 6 of the 256 entries free, so the request for 7 below is the smallest that no
  // longer fits.
  Occurrence* room = vktResultSetRoom(&over, limit - 6, &st);
  ASSERT_NE(room, nullptr);
  std::copy(hits.begin(), hits.begin() + (limit - 6), room);
  ASSERT_EQ(vktResultSetTakeDocs(&over, limit - 6, &st), 0);
  // A null room with retcode 0 is a refusal, not an error. The set stays as it was, with 250
  // entries held, and the caller falls back to appending.
  EXPECT_EQ(vktResultSetRoom(&over, 7, &st), nullptr);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(over.mode, 'N');
  EXPECT_EQ(over.held, limit - 6);
  // Compared with the appended set and not with the source vector, because the source still
  // carries the word rules that taking the entries drops.
  EXPECT_EQ(std::memcmp(over.hits, one.hits, sizeof(Occurrence) * static_cast<size_t>(over.held)),
            0);
  vktResultSetClose(&over);
  vktResultSetClose(&one);
  vktResultSetClose(&bulk);
  // Only these have a room.
  ResultSpec counts = Request(VKT_RESULT_COUNTS);
  ResultSet other;
  ASSERT_EQ(vktResultSetInit(&other, nullptr, 0, 0, &counts, 0, nullptr, &st), 0);
  // A set that only counts has no entry array to write into, so it too answers null without an
  // error.
  EXPECT_EQ(vktResultSetRoom(&other, 4, &st), nullptr);
  EXPECT_EQ(st.retcode, 0);
  vktResultSetClose(&other);
}

TEST(ResultSetTest, HitsAscending) {
  Occurrence a[] = {Hit(3, 1), Hit(3, 2), Hit(4, 1)};
  // The third argument is the last document number before the run. 3 is accepted because equal
  // numbers count as ascending; 4 is refused because the run starts below it.
  EXPECT_TRUE(vktHitsAscending(a, 3, 3));
  EXPECT_FALSE(vktHitsAscending(a, 3, 4));
  Occurrence b[] = {Hit(4, 1), Hit(3, 1)};
  EXPECT_FALSE(vktHitsAscending(b, 2, 0));
}

TEST(ResultSetTest, NoHitNoHandle) {
  ResultSpec req;
  // Finishing and shaping an empty set must succeed; the absence of hits shows only as a null
  // handle and zero counts.
  EXPECT_EQ(MemoryResult({}, nullptr, 0, &req), nullptr);
  EXPECT_EQ(req.result_docnum, 0);
  EXPECT_EQ(req.result_occnum, 0);
}

// The type-4 file of a one-entry-per-document search holds 4-byte document
// numbers after its header, with flags 0x40 and 0x80 when ascending.
TEST(ResultFileTest, Type4DocumentNumbers) {
  TempDir dir;
  ResultSpec req = Request(VKT_RESULT_FILE_HEADER, VKT_DATAFORM_DOCUMENTS);
  std::snprintf(req.res_fname, sizeof req.res_fname, "%s", dir.Path("r4.res").c_str());
  ResultSet rs;
  ApiStatus st{};
  ASSERT_EQ(vktResultSetInit(&rs, nullptr, 0, 0, &req, 0, nullptr, &st), 0);
  Occurrence d10 = Hit(10, 3, 3);
  Occurrence d20 = Hit(20, 1, 3);
  ASSERT_EQ(vktResultSetAppend(&d10, 1, &rs, &st), 0);
  ASSERT_EQ(vktResultSetAppend(&d20, 1, &rs, &st), 0);
  ASSERT_EQ(vktResultSetFinishFile(&rs, &st), 0);
  ASSERT_EQ(vktResultSetShape(&rs, &req, nullptr, 0, &st), 0);
  vktResultSetClose(&rs);
  ASSERT_EQ(st.retcode, 0);
  // Both counts are 2, and c0 combines the flags 0x40 and 0x80. The header is zero-filled to 128
  // bytes; then 0a and 14 are documents 10 and 20 in little-endian form.
  std::vector<unsigned char> want = Hex("ff ff ff ff 02 00 00 00 02 00 00 00 c0");
  want.resize(128, 0);
  std::vector<unsigned char> tail = Hex("0a 00 00 00 14 00 00 00");
  want.insert(want.end(), tail.begin(), tail.end());
  // The finished bytes are found in 0000 beneath the requested name, not at the name itself.
  EXPECT_EQ(ReadFile(dir.Path("r4.res/0000")), want);
  EXPECT_EQ(req.result_docnum, 2);
}

TEST(ResultFileTest, Type1EntriesAndUnorderedType4) {
  TempDir dir;
  // Both types store the same 16-byte entries here; type 4 only puts a header in front. The second
  // round reuses the file name, so it must leave nothing of the first round's output behind.
  for (uint8_t type : {VKT_RESULT_FILE, VKT_RESULT_FILE_HEADER}) {
    ResultSpec req = Request(type);
    std::snprintf(req.res_fname, sizeof req.res_fname, "%s", dir.Path("r.res").c_str());
    ResultSet rs;
    ApiStatus st{};
    ASSERT_EQ(vktResultSetInit(&rs, nullptr, 0, 0, &req, 0, nullptr, &st), 0);
    Occurrence h[] = {Hit(20, 5, 3), Hit(10, 3, 3)};
    h[0].word_rule = 1;
    ASSERT_EQ(vktResultSetAppend(&h[0], 1, &rs, &st), 0);
    ASSERT_EQ(vktResultSetAppend(&h[1], 1, &rs, &st), 0);
    ASSERT_EQ(vktResultSetFinishFile(&rs, &st), 0);
    ASSERT_EQ(vktResultSetShape(&rs, &req, nullptr, 0, &st), 0);
    vktResultSetClose(&rs);
    std::vector<unsigned char> want;
    if (type == VKT_RESULT_FILE_HEADER) {
      want = Hex("ff ff ff ff 02 00 00 00 02 00 00 00 00");  // not ascending
      want.resize(128, 0);
    }
    // The first entry reads as document 20, position 5, length 3, weight 100, word rule 1. The
    // rule stays because the hit is not at position 1 with length 0. Entries keep the order of
    // appending, so 20 precedes 10.
    for (const char* e : {"14 00 00 00 05 00 00 00 03 00 64 01 00 00 00 00",
                          "0a 00 00 00 03 00 00 00 03 00 64 00 00 00 00 00"}) {
      std::vector<unsigned char> b = Hex(e);
      want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(ReadFile(dir.Path("r.res/0000")), want) << int(type);
  }
}

TEST(ResultFileTest, OpenAndWriteFailures) {
  TempDir dir;
  {
    ResultSpec req = Request(VKT_RESULT_FILE);
    std::snprintf(req.res_fname, sizeof req.res_fname, "%s", dir.Path("no/such/r.res").c_str());
    ResultSet rs;
    ApiStatus st{};
    EXPECT_EQ(vktResultSetInit(&rs, nullptr, 0, 0, &req, 0, nullptr, &st), -1);
    EXPECT_EQ(st.retcode, VKT_RC_OPEN);
    EXPECT_EQ(st.errcode, 277);
    EXPECT_NE(std::string(st.errfname1).find("r.res"), std::string::npos);
    // A set whose init failed is still closed.
    vktResultSetClose(&rs);
  }
  {
    // A failed write keeps the file name: closing the set removes the file.
    ResultSpec req = Request(VKT_RESULT_FILE);
    std::snprintf(req.res_fname, sizeof req.res_fname, "%s", dir.Path("w.res").c_str());
    ResultSet rs;
    ApiStatus st{};
    ASSERT_EQ(vktResultSetInit(&rs, nullptr, 0, 0, &req, 0, nullptr, &st), 0);
    // 300 entries are 4800 bytes in one append, and the append itself has to fail, so the amount
    // must be enough to force a write before it returns.
    std::vector<Occurrence> hits(300, Hit(1, 1));
    for (size_t i = 0; i < hits.size(); ++i) hits[i].pos = static_cast<int32_t>(i + 1);
    {
      // The inner block limits the fault to the append, so the injector is gone when the close has
      // to remove the file.
      vkttest::FaultInjector fault(1, EIO, vkttest::kFaultWrite, true);
      EXPECT_EQ(vktResultSetAppend(hits.data(), 300, &rs, &st), -1);
    }
    EXPECT_EQ(st.retcode, VKT_RC_WRITE);
    EXPECT_EQ(st.errcode, 269);
    EXPECT_EQ(st.system_errno, EIO);
    vktResultSetClose(&rs);
    EXPECT_FALSE(vkttest::Exists(dir.Path("w.res")));
  }
}

TEST(ResultHandleTest, PagingAndStates) {
  ResultHandle* h = FiveHits();
  ASSERT_NE(h, nullptr);
  ApiStatus st{};
  Occurrence out[4];
  VKTsearchIndex_GetResult(h, 0, 1, out, nullptr, nullptr, &st);
  EXPECT_EQ(st.retcode, VKT_RC_NOT_OPEN);
  EXPECT_EQ(st.errcode, 148);
  VKTsearchIndex_OpenResult(h, nullptr, &st);
  ASSERT_EQ(st.retcode, 0);
  VKTsearchIndex_OpenResult(h, nullptr, &st);
  EXPECT_EQ(st.retcode, VKT_RC_ALREADY_OPEN);
  EXPECT_EQ(st.errcode, 142);

  // The return value is the offset after the last entry copied, and -1 continues from there. The
  // third page of two holds one entry, so it delivers data and the end code in the same call.
  int want[] = {2, 4, 5};
  for (int i = 0; i < 3; ++i) {
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(VKTsearchIndex_GetResult(h, -1, 2, out, nullptr, nullptr, &st), want[i]);
    EXPECT_EQ(st.retcode, i == 2 ? VKT_RC_END_OF_RESULT : 0) << i;
  }
  EXPECT_EQ(out[0].doc, 40);
  EXPECT_EQ(out[0].pos, 3);

  std::memset(out, 0, sizeof out);
  // Offset 5 equals the number of entries and is a valid place to stand: end of result, nothing
  // copied. Offset 6 is brought back to 5, while -2 is an argument error.
  EXPECT_EQ(VKTsearchIndex_GetResult(h, 5, 2, out, nullptr, nullptr, &st), 5);
  EXPECT_EQ(st.retcode, VKT_RC_END_OF_RESULT);
  EXPECT_EQ(out[0].doc, 0) << "nothing copied";
  EXPECT_EQ(VKTsearchIndex_GetResult(h, 6, 2, out, nullptr, nullptr, &st), 5);
  EXPECT_EQ(st.retcode, VKT_RC_END_OF_RESULT);
  EXPECT_EQ(VKTsearchIndex_GetResult(h, -2, 2, out, nullptr, nullptr, &st), -1);
  EXPECT_EQ(st.errcode, 155);
  EXPECT_EQ(VKTsearchIndex_GetResult(h, 1, 1, out, &st, nullptr, &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_RESERVED_PTR);
  EXPECT_EQ(st.errcode, 1640);

  // Reading by document: five documents of one occurrence each.
  Occurrence* occ = nullptr;
  int n = 0;
  float score = 0;
  // Returns the offset of the next document, here 3. An unranked result reports a score of 1.0.
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, 2, &occ, &n, &score, nullptr, &st), 3);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(occ[0].doc, 20);
  EXPECT_EQ(occ[0].pos, 5);
  EXPECT_FLOAT_EQ(score, 1.0f);
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, -1, &occ, &n, nullptr, nullptr, &st), 4);
  EXPECT_EQ(occ[0].doc, 30);
  // Past the last document, the return value stays at the 4 of the previous call, and the
  // occurrence pointer is set to null so stale hits cannot be read.
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, 5, &occ, &n, nullptr, nullptr, &st), 4);
  EXPECT_EQ(st.retcode, VKT_RC_END_OF_RESULT);
  EXPECT_EQ(occ, nullptr);

  VKTsearchIndex_CloseResult(h, nullptr, &st);
  EXPECT_EQ(st.retcode, 0);
  VKTsearchIndex_OpenResult(h, nullptr, &st);
  EXPECT_EQ(st.retcode, 0) << "a closed result opens again";
  VKTsearchIndex_ReleaseResult(h, &st);
  EXPECT_EQ(st.retcode, 0);
  // Releasing null succeeds, unlike opening, reading or closing null, which report a handle error.
  VKTsearchIndex_ReleaseResult(nullptr, &st);
  EXPECT_EQ(st.retcode, 0);
}

TEST(ResultHandleTest, NullHandlesAndArguments) {
  struct Row {
    const char* what;
    int errcode;
  };
  ApiStatus st{};
  VKTsearchIndex_OpenResult(nullptr, nullptr, &st);
  EXPECT_EQ(st.retcode, VKT_RC_HANDLE);
  EXPECT_EQ(st.errcode, 141);
  Occurrence o;
  EXPECT_EQ(VKTsearchIndex_GetResult(nullptr, 0, 1, &o, nullptr, nullptr, &st), -1);
  EXPECT_EQ(st.errcode, 147);
  Occurrence* occ;
  int n;
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(nullptr, 0, &occ, &n, nullptr, nullptr, &st), -1);
  EXPECT_EQ(st.errcode, 150);
  VKTsearchIndex_CloseResult(nullptr, nullptr, &st);
  EXPECT_EQ(st.errcode, 145);
  // Both the handle and the reserved pointer are wrong here; the reserved pointer must be
  // reported, which fixes the order of the checks.
  VKTsearchIndex_OpenResult(nullptr, &st, &st);
  EXPECT_EQ(st.retcode, VKT_RC_RESERVED_PTR);
  EXPECT_EQ(st.errcode, 1639);
  VKTsearchIndex_CloseResult(nullptr, &st, &st);
  EXPECT_EQ(st.errcode, 1643);

  ResultHandle* h = FiveHits();
  // A real handle that was not opened gives 151, distinct from the 150 of a null handle. The
  // argument errors below are tested only after opening, since this state would hide them.
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, 0, &occ, &n, nullptr, nullptr, &st), -1);
  EXPECT_EQ(st.errcode, 151);
  VKTsearchIndex_OpenResult(h, nullptr, &st);
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, 0, nullptr, &n, nullptr, nullptr, &st), -1);
  EXPECT_EQ(st.errcode, 156);
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, -2, &occ, &n, nullptr, nullptr, &st), -1);
  EXPECT_EQ(st.errcode, 157);
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, 0, &occ, &n, nullptr, &st, &st), -1);
  EXPECT_EQ(st.errcode, 1642);
  VKTsearchIndex_ReleaseResult(h, &st);
}

// 200 documents of three hits each, with a memory budget of 4096 bytes: 85
// documents stay in memory, the rest overflow into "!*.vkt" in the output
// directory; reading by document crosses the boundary.
TEST(ResultHandleTest, OverflowAcrossMemoryAndFile) {
  TempDir dir;
  std::vector<std::pair<int, std::vector<int>>> docs;
  for (int d = 1; d <= 200; ++d) docs.push_back({d, {1, 4, 7}});
  ResultSpec req;
  ResultHandle* h = MemoryResult(docs, dir.path().c_str(), 4096, &req);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(req.result_docnum, 200);
  EXPECT_EQ(req.result_occnum, 600);
  // The budget holds 4096 / 16 = 256 entries. 85 documents use 255, and the next would need 258,
  // so it goes to the file whole instead of being split.
  EXPECT_EQ(h->held, 255) << "85 documents in memory";
  std::vector<std::string> files = ListDir(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0][0], '!');

  ApiStatus st{};
  VKTsearchIndex_OpenResult(h, nullptr, &st);
  ASSERT_EQ(st.retcode, 0);
  // Offsets 80 to 84 are the last documents in memory and 85 to 90 the first in the file.
  for (int off = 80; off <= 90; ++off) {
    Occurrence* occ = nullptr;
    int n = 0;
    EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, off, &occ, &n, nullptr, nullptr, &st), off + 1);
    ASSERT_EQ(st.retcode, 0) << off;
    ASSERT_EQ(n, 3) << off;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(occ[i].doc, off + 1);
      EXPECT_EQ(occ[i].pos, 1 + 3 * i);
    }
  }
  // The next document after 90, then occurrence reading across the file.
  Occurrence* occ = nullptr;
  int n = 0;
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, -1, &occ, &n, nullptr, nullptr, &st), 92);
  EXPECT_EQ(occ[0].doc, 92);
  Occurrence page[10];
  // Entries 250 to 254 come from memory and 255 to 259 from the file, in one page. Entry 250
  // belongs to document 250 / 3 + 1 = 84.
  EXPECT_EQ(VKTsearchIndex_GetResult(h, 250, 10, page, nullptr, nullptr, &st), 260);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(page[i].doc, (250 + i) / 3 + 1) << i;
  // After a read by occurrence in the middle of a document, -1 gives the
  // document that holds the current occurrence.
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, -1, &occ, &n, nullptr, nullptr, &st), 87);
  // The occurrence position is 260, the last of entries 258 to 260. The whole document is
  // returned, not just the part not yet read.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(occ[0].doc, 87);
  // Walking every document with -1 reaches the end with 123.
  VKTsearchIndex_CloseResult(h, nullptr, &st);
  // Reopening puts the position back at the start, so the first -1 gives document 1.
  VKTsearchIndex_OpenResult(h, nullptr, &st);
  int seen = 0;
  for (;;) {
    int next = VKTsearchIndex_LookResult_Doc(h, -1, &occ, &n, nullptr, nullptr, &st);
    if (st.retcode == VKT_RC_END_OF_RESULT) {
      EXPECT_EQ(next, 200);
      break;
    }
    ASSERT_EQ(st.retcode, 0);
    ++seen;
    ASSERT_EQ(occ[0].doc, seen);
  }
  EXPECT_EQ(seen, 200);
  VKTsearchIndex_ReleaseResult(h, &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_TRUE(ListDir(dir.path()).empty()) << "the overflow file is removed";
}

// Documents of varying hit counts read by document in random order match
// the hits appended, with and without overflow.
TEST(ResultHandleTest, RandomDocumentsReadBack) {
  unsigned seed = std::random_device{}();
  // The seed differs on each run, so it is added to failure messages; putting it in place of the
  // random one repeats the failing case.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TempDir dir;
  // 0 goes without an output directory, so everything stays in memory. 4096 bytes hold 256
  // entries, which larger results exceed. 1 << 20 holds 65536, above the maximum of 400 * 9 =
  // 3600, so that run has a directory but no overflow.
  for (int memory : {0, 4096, 1 << 20}) {
    std::vector<std::pair<int, std::vector<int>>> docs;
    int ndocs = 1 + static_cast<int>(rng() % 400);
    for (int d = 0; d < ndocs; ++d) {
      int k = 1 + static_cast<int>(rng() % 9);
      std::vector<int> pos;
      for (int i = 0; i < k; ++i) pos.push_back(i * 2 + 1);
      // Numbers 1, 4, 7 and so on differ from the offsets after the first document, so a lookup
      // that mixed up the two would fail.
      docs.push_back({d * 3 + 1, pos});
    }
    ResultHandle* h = MemoryResult(docs, memory ? dir.path().c_str() : nullptr, memory);
    ApiStatus st{};
    VKTsearchIndex_OpenResult(h, nullptr, &st);
    ASSERT_EQ(st.retcode, 0);
    for (int probe = 0; probe < 200; ++probe) {
      int d = static_cast<int>(rng() % ndocs);
      Occurrence* occ = nullptr;
      int n = 0;
      ASSERT_EQ(VKTsearchIndex_LookResult_Doc(h, d, &occ, &n, nullptr, nullptr, &st), d + 1);
      ASSERT_EQ(n, static_cast<int>(docs[d].second.size())) << d;
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(occ[i].doc, docs[d].first);
        ASSERT_EQ(occ[i].pos, docs[d].second[i]);
      }
    }
    VKTsearchIndex_ReleaseResult(h, &st);
    EXPECT_TRUE(ListDir(dir.path()).empty());
  }
}

RankedEntry Entry(int32_t doc, uint32_t cls, float score) {
  RankedEntry e{};
  e.doc = doc;
  // The same value fills the signed raw class and the unsigned rank class, so one argument covers
  // both.
  e.raw_class = static_cast<int32_t>(cls);
  e.rank_class = cls;
  e.score = score;
  e.occ_count = 1;
  return e;
}

// rankcount 10 over 50 scored entries with ties: arrays of 110, the 10 best,
// ties of class and score going to the lower document number.
TEST(TopNTest, KeepsTheBestWithTies) {
  ResultSet rs;
  ApiStatus st{};
  ResultSpec req = Request(VKT_RESULT_MEMORY);
  ASSERT_EQ(vktResultSetInit(&rs, nullptr, 0, 0, &req, 10, nullptr, &st), 0);
  std::vector<RankedEntry> all;
  for (int d = 50; d >= 1; --d) {
    // Scores 0..4 repeating, so every score has ten documents.
    all.push_back(Entry(d, 0, static_cast<float>(d % 5)));
  }
  // Documents arrive from 50 down to 1, so among equal scores the better one comes later and must
  // be able to displace one already kept.
  for (RankedEntry e : all) vktTopNInsert(&e, 10, &rs, &st);
  EXPECT_EQ(rs.topn_capacity, 110);
  EXPECT_LE(rs.topn_count, 10);
  int32_t docs = 0;
  ASSERT_EQ(vktTopNFinish(10, &rs, &docs, &st), 0);
  EXPECT_EQ(docs, 10);
  // A full sort with the same comparison serves as the reference. Exactly ten documents score 4,
  // namely 4, 9, 14 up to 49, and they fill the list in that order.
  std::sort(all.begin(), all.end(),
            [](const RankedEntry& a, const RankedEntry& b) { return vktCompareRanked(a, b) < 0; });
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(rs.topn[i].doc, all[i].doc) << i;
    EXPECT_EQ(rs.topn[i].score, 4.0f);
  }
  EXPECT_EQ(rs.topn[0].doc, 4);
  EXPECT_EQ(rs.topn[9].doc, 49);
  vktResultSetClose(&rs);
}

// A negative result means the first entry ranks ahead. Class 0x80000000 beats 5 only when compared
// as unsigned; as a signed value it would be negative and lose.
TEST(TopNTest, OrderAndThreshold) {
  // Class first (unsigned), then score, then lower document.
  EXPECT_LT(vktCompareRanked(Entry(9, 0x80000000u, 0), Entry(1, 5, 9)), 0);
  EXPECT_LT(vktCompareRanked(Entry(9, 5, 2), Entry(1, 5, 1)), 0);
  EXPECT_LT(vktCompareRanked(Entry(1, 5, 1), Entry(2, 5, 1)), 0);
  EXPECT_EQ(vktCompareRanked(Entry(1, 5, 1), Entry(1, 5, 1)), 0);

  ResultSet rs;
  ApiStatus st{};
  ASSERT_EQ(vktResultSetInit(&rs, nullptr, 0, 0, nullptr, 3, nullptr, &st), 0);
  uint32_t classes[] = {5, 7, 6, 4, 9};
  // 0 means the entry was kept, 1 that it was refused. 5, 7 and 6 fill the three places, 4 is
  // below all of them, and 9 pushes out 5, leaving 6 as the lowest.
  int taken[] = {0, 0, 0, 1, 0};
  for (int i = 0; i < 5; ++i) {
    RankedEntry e = Entry(i + 1, classes[i], 0);
    EXPECT_EQ(vktTopNInsert(&e, 3, &rs, &st), taken[i]) << i;
  }
  EXPECT_EQ(rs.rank_threshold, 6u) << "the lowest kept class after the replacement";
  vktResultSetClose(&rs);
}

// A ranked memory result: the documents come out best first, their
// RankDocs are copied and the handle carries one score per document.
TEST(TopNTest, RankedOutput) {
  ResultSpec req = Request(VKT_RESULT_MEMORY);
  ResultSet rs;
  ApiStatus st{};
  ASSERT_EQ(vktResultSetInit(&rs, nullptr, 0, 0, &req, 2, nullptr, &st), 0);
  float scores[] = {0.5f, 0.9f, 0.7f};
  for (int d = 0; d < 3; ++d) {
    RankedEntry e = Entry(d + 1, 0, scores[d]);
    // The offset must be read before the hits are appended, so that it points at the document's
    // first hit. Hits are appended only for entries the list accepts.
    e.occ_offset = rs.occ_count;
    e.occ_count = 2;
    if (vktTopNInsert(&e, 2, &rs, &st) == 0) {
      Occurrence h[2] = {Hit(d + 1, 1), Hit(d + 1, 5)};
      ASSERT_EQ(vktResultSetAppend(h, 2, &rs, &st), 0);
    }
  }
  int32_t docs = 0;
  ASSERT_EQ(vktTopNFinish(2, &rs, &docs, &st), 0);
  RankDoc rd[3];
  // Filled with 0, 1, 2 beforehand so that the untouched third record can be recognised by its 2.
  for (int j = 0; j < 3; ++j) rd[j].occ_offset = j;
  int32_t total = 0;
  ASSERT_EQ(vktResultSetToOutput(&rs, nullptr, &req, rd, 2, &total, &st), 0);
  vktResultSetClose(&rs);
  // Document 1 was accepted first and pushed out by document 3, so the set collected six hits.
  // Only the four of the two kept documents are output.
  EXPECT_EQ(total, 4);
  EXPECT_EQ(req.result_docnum, 2);
  EXPECT_EQ(rd[0].doc, 2);
  EXPECT_EQ(rd[0].occ_offset, 0);
  EXPECT_EQ(rd[1].doc, 3);
  // Offsets are renumbered for the output: document 2 moves from 2 to 0 and document 3 from 4 to
  // 2.
  EXPECT_EQ(rd[1].occ_offset, 2);
  EXPECT_EQ(rd[2].occ_offset, 2) << "entries beyond the ranked count keep their value";
  ResultHandle* h = req.result_handle;
  ASSERT_NE(h, nullptr);
  VKTsearchIndex_OpenResult(h, nullptr, &st);
  Occurrence* occ;
  int n;
  float score = 0;
  EXPECT_EQ(VKTsearchIndex_LookResult_Doc(h, 1, &occ, &n, &score, nullptr, &st), 2);
  EXPECT_EQ(occ[0].doc, 3);
  EXPECT_FLOAT_EQ(score, 0.7f);
  VKTsearchIndex_ReleaseResult(h, &st);
}

}  // namespace
