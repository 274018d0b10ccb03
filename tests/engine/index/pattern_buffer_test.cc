// The pattern record and adding patterns to the buffer.
#include "engine/index/pattern_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/index/creation_session.h"
#include "engine/index/pattern_sort.h"

namespace {

// The buffers hang on the work record, so they are released first, while it still exists.
struct WorkDeleter {
  void operator()(IndexWork* w) const {
    vktFreeBuffers(w);
    delete w;
  }
};
using WorkPtr = std::unique_ptr<IndexWork, WorkDeleter>;

// A work record with its buffers but no files: patterns can be added as
// long as the buffer does not fill.
WorkPtr MakeWork(int unit_width, int key_bytes, int pool = 1 << 20) {
  // The record is zeroed as a whole, then gets only the fields that adding patterns needs here.
  // pool is the pattern buffer's size in bytes, not in records; callers pass twice the unit width
  // as key_bytes, so a fixed key is two units.
  WorkPtr w(new IndexWork);
  std::memset(static_cast<void*>(w.get()), 0, sizeof(IndexWork));
  std::memcpy(w->eye, kVktWorkEye, sizeof kVktWorkEye);
  w->header.unit_width = static_cast<int16_t>(unit_width);
  w->header.fixed_unit_width = 2;
  w->key_bytes = static_cast<int16_t>(key_bytes);
  w->marker_kind = 'D';
  VktBufferSizes s{pool, 1048576};
  ApiStatus st{};
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns one.
  EXPECT_EQ(vktAllocBuffers(w.get(), &s, &st), 0);
  return w;
}

// Counts 24-byte records, not patterns: a long key counts its head and every continuation.
int Records(const IndexWork* w) { return static_cast<int>(w->patt.cur - w->patt.begin); }

TEST(PatternBuffer, RecordLayoutAndSizes) {
  auto w = MakeWork(2, 4, 1000);
  // 1000 / 24 gives 41 whole records, and 41 x 24 = 984. In the same way the 1048576 bytes of the
  // second buffer become 43690 x 24 = 1048560.
  EXPECT_EQ(w->patt.size, 984) << "rounded down to 24-byte records";
  EXPECT_EQ(w->patt.delta, 1048560);
  EXPECT_EQ(w->patt.last_doc, -1);
  EXPECT_EQ(w->levels_in_use, 1);
  EXPECT_EQ(w->levels[0].capacity, 60);
}

// A key of 6 stored bytes takes one record, of 7 two, of 28 two, of 29 three.
TEST(PatternBuffer, VariableKeyRecords) {
  // The head holds 6 key bytes and each continuation up to 22. 14 units are 28 = 6 + 22 bytes and
  // just fill two records; 15 units are 30 = 6 + 22 + 2 and need a third.
  struct Row {
    int units;
    int records;
  } rows[] = {{3, 1}, {1, 1}, {14, 2}, {4, 2}, {15, 3}};
  // Units of 2 bytes: 3 units = 6 bytes, 4 units = 8 bytes, 14 = 28, 15 = 30.
  for (const Row& r : rows) {
    auto w = MakeWork(2, 4);
    std::vector<unsigned char> key(static_cast<size_t>(r.units) * 2);
    // No key byte is zero, so padding cannot pass for key bytes.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i + 1);
    ApiStatus st{};
    ASSERT_EQ(vktPattAdd(w.get(), kVktCodeKey, key.data(), 5, 3, r.units, &st), 0);
    EXPECT_EQ(Records(w.get()), r.records) << r.units << " units";
    const VktPattern* p = w->patt.begin;
    EXPECT_EQ(p->kind, 'V');
    // In a 'V' head the code field holds the number of records of the key, the head included.
    EXPECT_EQ(p->code, r.records);
    EXPECT_EQ(p->docno, 5);
    EXPECT_EQ(p->pos, 3);
    EXPECT_EQ(p->flag, 1);
    // The length cannot tell a short key from its padded form: one unit of 2 bytes is reported as
    // 6.
    EXPECT_EQ(vktLongKeyLength(p), key.size() < 6 ? 6 : static_cast<int>(key.size()));
    std::vector<unsigned char> back;
    back.insert(back.end(), p->key, p->key + 6);
    for (int i = 1; i < r.records; ++i) {
      // A continuation is 'C', the count of its key bytes, then the bytes themselves: 2 + 22 fill
      // the 24 of a record.
      const unsigned char* c = vktPatternBytes(p + i);
      EXPECT_EQ(c[0], 'C');
      back.insert(back.end(), c + 2, c + 2 + c[1]);
    }
    // Drops the zeros that pad a key shorter than the head's 6 bytes.
    back.resize(key.size());
    EXPECT_EQ(back, key);
  }
}

// An item key of 8 bytes: the head with 6 and one continuation of 2 (the
// record bytes from the layout).
TEST(PatternBuffer, ItemKeyRecords) {
  auto w = MakeWork(2, 4);
  const unsigned char key[8] = {0x81, 0x1F, 0x2C, 0x3F, 0xFF, 0xFF, 0xFF, 0x00};
  ApiStatus st{};
  ASSERT_EQ(vktPattAdd(w.get(), kVktCodeNumber, key, 2, 1, 4, &st), 0);
  ASSERT_EQ(Records(w.get()), 2);
  const unsigned char* head = vktPatternBytes(w->patt.begin);
  const unsigned char* cont = vktPatternBytes(w->patt.begin + 1);
  // The kind, six key bytes and, last, the record count 2. The two bytes left over go to the
  // continuation.
  const unsigned char want_head[8] = {'V', 0x81, 0x1F, 0x2C, 0x3F, 0xFF, 0xFF, 2};
  EXPECT_EQ(0, std::memcmp(head, want_head, 8));
  EXPECT_EQ(cont[0], 'C');
  EXPECT_EQ(cont[1], 2);
  EXPECT_EQ(cont[2], 0xFF);
  EXPECT_EQ(cont[3], 0x00);
}

// Units of 3 bytes are stored in 2: b0, then (b2 mod 6) x 64 + (b1 & 0x3F).
TEST(PatternBuffer, ThreeByteUnitsStoredInTwo) {
  auto w = MakeWork(3, 6);
  const unsigned char key[12] = {0x30, 0x45, 0x02, 0x41, 0x02, 0x02, 0x42, 0x03, 0x07, 0x43, 0x3F, 0x0B};
  ApiStatus st{};
  ASSERT_EQ(vktPattAdd(w.get(), kVktCodeKey, key, 1, 1, 4, &st), 0);
  ASSERT_EQ(Records(w.get()), 2) << "8 stored bytes";
  const VktPattern* p = w->patt.begin;
  // First unit 30 45 02: 2 x 64 + 5 = 133, stored as 30 85. Second, 41 02 02: 128 + 2, stored as
  // 41 82. Third, 42 03 07: 7 mod 6 is 1, 64 + 3 = 67, so 42 43 follows; its second byte is
  // already the first of the continuation's neighbours.
  const unsigned char want[6] = {0x30, 0x85, 0x41, 0x82, 0x42, 0x43};
  EXPECT_EQ(0, std::memcmp(p->key, want, 6));
  const unsigned char* c = vktPatternBytes(p + 1);
  EXPECT_EQ(c[1], 2);
  EXPECT_EQ(c[2], 0x43);
  EXPECT_EQ(c[3], 0x7F) << "((11 mod 6) x 64 + 0x3F) mod 256";
}

TEST(PatternBuffer, FixedFieldAndMarkerPatterns) {
  auto w = MakeWork(2, 4);
  ApiStatus st{};
  const unsigned char ng[4] = {0x41, 0x02, 0x42, 0x02};
  // A unit count of 0 asks for a fixed key: its length comes from key_bytes, here 4, and the rest
  // of the 6 bytes is zero.
  ASSERT_EQ(vktPattAdd(w.get(), kVktCodeKey, ng, 1, 2, 0, &st), 0);
  ASSERT_EQ(vktPattAddField(w.get(), 0x1012C, 1, 3, &st), 0);
  ASSERT_EQ(vktPattAdd(w.get(), 7, nullptr, 1, 4, 0, &st), 0);
  ASSERT_EQ(vktPattAdd(w.get(), kVktCodeDocEnd, nullptr, 1, 4, 0, &st), 0);
  const VktPattern* p = w->patt.begin;
  EXPECT_EQ(p[0].kind, 'F');
  EXPECT_EQ(p[0].code, ')');
  EXPECT_EQ(0, std::memcmp(p[0].key, "\x41\x02\x42\x02\0\0", 6));
  EXPECT_EQ(p[1].kind, 'D');
  EXPECT_EQ(p[1].code, ')');
  // 300 is 0x012C, stored as two units of high and low byte, each followed by 0x0E. The bit above
  // the low 16 of 0x1012C is lost.
  EXPECT_EQ(0, std::memcmp(p[1].key, "\x01\x0E\x2C\x0E\0\0", 6)) << "the low 16 bits: 300";
  EXPECT_EQ(p[2].kind, 'D') << "the marker kind";
  EXPECT_EQ(p[2].code, 7);
  EXPECT_EQ(p[3].code, '&');
  EXPECT_EQ(w->patt.last_doc, 1);
}

TEST(PatternBuffer, RefusedPatterns) {
  auto w = MakeWork(2, 4);
  const unsigned char ng[4] = {1, 2, 3, 4};
  // A bad code gives 2/14; a bad document number (30) or position (31) comes back itself as the
  // error code.
  struct Row {
    unsigned char code;
    int docno, pos;
    int rc, ec;
  } rows[] = {
      {33, 1, 1, 2, 14},          {'(', 1, 1, 2, 14},
      {')', -1, 1, 30, -1},       {')', 2147483647, 1, 30, 2147483647},
      {')', 1, 0, 31, 0},         {')', 1, 1073741824, 31, 1073741824},
  };
  for (const Row& r : rows) {
    ApiStatus st{};
    EXPECT_EQ(vktPattAdd(w.get(), r.code, ng, r.docno, r.pos, 0, &st), -1);
    EXPECT_EQ(st.retcode, r.rc);
    EXPECT_EQ(st.errcode, r.ec);
  }
  // The checks come before anything is stored, so a refused pattern leaves no partial record.
  EXPECT_EQ(Records(w.get()), 0);
  ApiStatus st{};
  // The largest values accepted, one below the refused ones: document 2^31 - 2 and position 2^30 -
  // 1.
  EXPECT_EQ(vktPattAdd(w.get(), ')', ng, 2147483646, 1073741823, 0, &st), 0);
}

// The direct paths for words (vktPattAddShortWord, vktPattAddWord) and
// n-gram keys (vktPattAddFixed) store the records vktPattAdd stores, every
// byte of them, and refuse what it refuses with the same status. Widths 3
// and 2, words of 1..30 units (one to three records), normal and stop-word
// keys; the one-record pool makes every word of two records or more take
// the general path through the buffer's growth.
TEST(PatternBuffer, DirectPathsStoreTheGeneralRecords) {
  for (int width : {3, 2}) {
    // A pool of 24 bytes holds a single record.
    for (int pool : {1 << 20, 24}) {
      auto fast = MakeWork(width, 2 * width, pool);
      auto general = MakeWork(width, 2 * width, pool);
      unsigned char src[31 * 3];  // 30 units from src + width too
      // 37 is odd, so the 93 bytes are all different modulo 256, and a byte copied from the wrong
      // place shows up.
      for (size_t i = 0; i < sizeof src; ++i) src[i] = static_cast<unsigned char>(37 * i + 11);
      for (int n = 1; n <= 30; ++n) {
        for (unsigned char code : {kVktCodeKey, kVktCodeStopWord}) {
          ApiStatus a{}, b{};
          ASSERT_EQ(vktPattAddShortWord(fast.get(), code, src, n, n + 1, n, &a), 0);
          ASSERT_EQ(vktPattAdd(general.get(), code, src, n, n + 1, n, &b), 0);
          // Starting one unit further on gives the same length with other bytes.
          ASSERT_EQ(vktPattAddWord(fast.get(), code, src + width, n, 2, n, &a), 0);
          ASSERT_EQ(vktPattAdd(general.get(), code, src + width, n, 2, n, &b), 0);
        }
        // Zeroed, because two units of width 2 fill only four of the six bytes.
        unsigned char key[6] = {0};
        std::memcpy(key, src + n, static_cast<size_t>(2 * width));
        ApiStatus a{}, b{};
        ASSERT_EQ(vktPattAddFixed(fast.get(), key, n, 3 * n, &a), 0);
        ASSERT_EQ(vktPattAdd(general.get(), kVktCodeKey, key, n, 3 * n, 0, &b), 0);
      }
      // The counts must agree first, since the comparison below takes its length from one side
      // only.
      ASSERT_EQ(Records(fast.get()), Records(general.get())) << width << " " << pool;
      // Compares whole records, so a direct path must also leave the unused bytes of a record as
      // the general path does.
      EXPECT_EQ(0, std::memcmp(fast->patt.begin, general->patt.begin,
                               sizeof(VktPattern) * static_cast<size_t>(Records(fast.get()))))
          << width << " " << pool;
      EXPECT_EQ(fast->patt.last_doc, general->patt.last_doc);
      // Both ends of each range: the values just outside what the general path accepts.
      struct Bad {
        int docno, pos;
      } bad[] = {{-1, 1}, {2147483647, 1}, {1, 0}, {1, 1073741824}};
      for (const Bad& r : bad) {
        ApiStatus a{}, b{}, c{};
        EXPECT_EQ(vktPattAddShortWord(fast.get(), kVktCodeKey, src, r.docno, r.pos, 2, &a), -1);
        EXPECT_EQ(vktPattAddFixed(fast.get(), src, r.docno, r.pos, &c), -1);
        EXPECT_EQ(vktPattAdd(general.get(), kVktCodeKey, src, r.docno, r.pos, 2, &b), -1);
        EXPECT_EQ(a.retcode, b.retcode);
        EXPECT_EQ(a.errcode, b.errcode);
        EXPECT_EQ(c.retcode, b.retcode);
        EXPECT_EQ(c.errcode, b.errcode);
      }
    }
  }
}

TEST(PatternBuffer, PendingDocumentEnd) {
  auto w = MakeWork(2, 4);
  // The zeroed record would name document 0, so the field is set to -1, the value a null work
  // record reports below.
  w->pend_doc = -1;
  int d, l, c;
  vktPattSetDocEnd(w.get(), 7, 12, 9);
  vktPattGetDocEnd(w.get(), &d, &l, &c);
  EXPECT_EQ(d, 7);
  EXPECT_EQ(l, 12);
  EXPECT_EQ(c, 9);
  vktPattGetDocEnd(nullptr, &d, &l, &c);
  EXPECT_EQ(d, -1);
}

}  // namespace
