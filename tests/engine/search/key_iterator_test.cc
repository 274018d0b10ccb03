// The key and position iterators over small real indexes: long keys, the
// refusals of buffers that are too small, a posting file cut short, and
// the expansion of compressed UTF-8 units.
#include "engine/search/key_iterator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

// Joins both codes into one string such as "2/1666", so a single comparison checks the pair and a
// failure prints both.
std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

std::string Hex(const uint8_t* p, int n) { return vkttest::ToHexRun(p, n); }

// Moves it to the key whose text is text; false when there is none.
bool SeekText(KeyIterator* it, const std::string& text) {
  // The walk goes forward from the iterator's present place and never rewinds, so a text already
  // passed is not found. Each caller here seeks on a freshly opened iterator. On success the
  // iterator stays on the matching key, ready for the calls that read it.
  ApiStatus st{};
  while (VKTkeyIterator_HasMoreKeys(it, &st) == 1) {
    VKTkeyIterator_GetNextKey(it, &st);
    char buf[512];
    int len = 0;
    VKTkeyIterator_GetKeyString(it, buf, sizeof buf, &len, &st);
    // A key that does not fit the 512 bytes ends the search as not found instead of being skipped,
    // because GetKeyString reports a too small buffer through the status.
    if (st.retcode != 0) return false;
    if (std::string(buf, static_cast<size_t>(len)) == text) return true;
  }
  return false;
}

TEST(KeyIterator, LongKeyWholeAndTooSmallBuffersRefused) {
  TempDir dir;
  // The texts are lower-case but the key is sought as "ABCDEFGHIJ": keys come back in upper case,
  // so seeking the text as indexed would fail.
  ASSERT_EQ(0, vkttest::BuildTextIndex(dir.path(), "IX", {{1, "abcdefghij"}, {2, "xy"}}).st.retcode);
  KeyIterator* it = nullptr;
  ApiStatus st{};
  VKTkeyIteratorInit("IX", dir.path().c_str(), 1, &it, &st);
  ASSERT_EQ("0/0", StatusText(st));
  ASSERT_TRUE(SeekText(it, "ABCDEFGHIJ"));

  // Ten units of two bytes: a head entry and one continuation.
  uint8_t raw[64];
  int raw_len = 0;
  VKTkeyIterator_GetItemString(it, reinterpret_cast<char*>(raw), sizeof raw, &raw_len, &st);
  EXPECT_EQ(20, raw_len);
  // Each unit is the letter followed by 02, from 41 02 for A up to 4a 02 for J, which makes 10 * 2
  // = 20 bytes.
  EXPECT_EQ("4102420243024402450246024702480249024a02", Hex(raw, raw_len));
  EXPECT_EQ(1, VKTkeyIterator_GetDocumentCount(it, &st));
  EXPECT_EQ(1, VKTkeyIterator_GetHitCount(it, &st));

  // Buffers of exactly five bytes on the heap, so that a write past them
  // is an error of the address checker.
  char* small = static_cast<char*>(std::malloc(5));
  // The fill shows whether a refused call touched the buffer.
  std::memset(small, '#', 5);
  int len = 0;
  VKTkeyIterator_GetKeyString(it, small, 5, &len, &st);
  EXPECT_EQ("2/1666", StatusText(st));
  // The refusal still reports the full length, 10, so a caller can tell how large a buffer the key
  // needs. The '#' bytes are left as they were.
  EXPECT_EQ(10, len);
  EXPECT_EQ("#####", std::string(small, 5));

  // Start values that differ from the 'C' and 0 expected further down, so those checks cannot pass
  // on untouched variables.
  char type = 0;
  short number = -1;
  unsigned ulen = 0;
  char value[8];
  VKTkeyIterator_GetItem(it, &type, &number, small, 5, &ulen, value, &st);
  EXPECT_EQ("2/1686", StatusText(st));
  EXPECT_EQ(10u, ulen);
  // Unlike GetKeyString, a refused GetItem clears the buffer: the '#' bytes are now zeros.
  EXPECT_EQ(std::string(5, '\0'), std::string(small, 5));

  // The raw bytes stop at the buffer size.
  VKTkeyIterator_GetItemString(it, small, 5, &len, &st);
  // Cutting the raw bytes short is no error, and the length is what was copied, not what the key
  // holds. Five bytes end inside the third unit: 41 02 42 02 43.
  EXPECT_EQ("0/0", StatusText(st));
  EXPECT_EQ(5, len);
  EXPECT_EQ(0, std::memcmp(small, raw, 5));
  std::free(small);

  char whole[16];
  VKTkeyIterator_GetItem(it, &type, &number, whole, sizeof whole, &ulen, value, &st);
  EXPECT_EQ("0/0", StatusText(st));
  EXPECT_EQ('C', type);
  EXPECT_EQ(0, number);
  EXPECT_EQ("ABCDEFGHIJ", std::string(whole, ulen));
  VKTkeyIteratorTerm(it, &st);
  EXPECT_EQ("0/0", StatusText(st));
}

TEST(KeyIterator, NumericItemKey) {
  TempDir dir;
  vkttest::Session s(dir.path(), "IT", 'N', 'B', vkttest::TextIndexParm(8, 2));
  ASSERT_TRUE(s.AddItem(1, 12.5));
  ASSERT_TRUE(s.Finish());
  KeyIterator* it = nullptr;
  ApiStatus st{};
  // The third argument picks the sub-index: 2 opens the items, where the text tests pass 1.
  VKTkeyIteratorInit("IT", dir.path().c_str(), 2, &it, &st);
  ASSERT_EQ("0/0", StatusText(st));
  bool seen = false;
  while (!seen && VKTkeyIterator_HasMoreKeys(it, &st) == 1) {
    VKTkeyIterator_GetNextKey(it, &st);
    char type = 0;
    short number = 0;
    char buffer[8];
    // The fill and the length 99 below are there to be overwritten: for a numeric key GetItem must
    // zero the whole buffer and set the length to 0.
    std::memset(buffer, '#', sizeof buffer);
    unsigned len = 99;
    // The value comes back as the bytes of a double, so the variable itself is handed over as the
    // char buffer.
    double value = 0;
    VKTkeyIterator_GetItem(it, &type, &number, buffer, sizeof buffer, &len,
                           reinterpret_cast<char*>(&value), &st);
    ASSERT_EQ("0/0", StatusText(st));
    if (type != 'N') continue;
    seen = true;
    EXPECT_EQ(1, number);
    EXPECT_EQ(12.5, value);
    EXPECT_EQ(0u, len);
    EXPECT_EQ(std::string(8, '\0'), std::string(buffer, 8));
  }
  // Without this check the test would pass when the walk met no numeric key at all.
  EXPECT_TRUE(seen);
  VKTkeyIteratorTerm(it, &st);
}

TEST(PosIterator, TruncatedPostingsEndTheWalk) {
  TempDir dir;
  std::vector<vkttest::TextDoc> docs;
  // One document per number from 0, each holding the word once, so the n-th posting fetched must
  // name document n.
  for (int d = 0; d < 30000; ++d) docs.push_back({d, "ab"});
  ASSERT_EQ(0, vkttest::BuildTextIndex(dir.path(), "IX", docs).st.retcode);
  // Cut the posting file inside the word's list, past the first chunk a
  // reader takes in.
  KeyIterator* it = nullptr;
  ApiStatus st{};
  VKTkeyIteratorInit("IX", dir.path().c_str(), 1, &it, &st);
  ASSERT_EQ("0/0", StatusText(st));
  ASSERT_TRUE(SeekText(it, "AB"));
  // Copied by value, because the iterator that owns the entries is closed on the next line while
  // the offset and length are still needed.
  const KeyEntry head = it->entries[0];
  VKTkeyIteratorTerm(it, &st);
  ASSERT_EQ(0, head.storage_kind);
  // The cut leaves 40000 bytes of the list, so a length above 50000 makes sure that more than
  // 10000 bytes are really lost.
  ASSERT_GT(head.posting_length, 50000u);
  const std::string pos_file = dir.path() + "/IX/Fullmain/vkt.POS/0000";
  ASSERT_EQ(0, truncate(pos_file.c_str(), static_cast<off_t>(head.offset_low) + 40000));

  VKTkeyIteratorInit("IX", dir.path().c_str(), 1, &it, &st);
  ASSERT_EQ("0/0", StatusText(st));
  ASSERT_TRUE(SeekText(it, "AB"));
  PosIterator* pos = nullptr;
  VKTposIteratorInit(&pos, it, &st);
  ASSERT_EQ("0/0", StatusText(st));
  int fetched = 0;
  int answer = 0;
  for (;;) {
    answer = VKTposIterator_HasMorePoss(pos, &st);
    // Both tests are needed: on the cut list the answer is still 1 when the status turns bad, and
    // a loop that looked at the answer alone would go on to fetch a posting that could not be
    // read.
    if (answer != 1 || st.retcode != 0) break;
    VKTposIterator_GetNextPos(pos, &st);
    EXPECT_EQ(fetched, VKTposIterator_GetDocumentNumber(pos, &st));
    ++fetched;
  }
  EXPECT_EQ(1, answer);
  EXPECT_NE(0, st.retcode);
  EXPECT_GT(fetched, 0);
  EXPECT_LT(fetched, 30000);
  // After the failure the iterator counts as finished. It is asked twice to show that the end is
  // lasting.
  EXPECT_EQ(0, VKTposIterator_HasMorePoss(pos, &st));
  EXPECT_EQ(0, VKTposIterator_HasMorePoss(pos, &st));
  // Closed before the key iterator it was made from.
  VKTposIteratorTerm(pos, &st);
  VKTkeyIteratorTerm(it, &st);
}

TEST(KeyText, ExpandUnits) {
  struct Row {
    std::vector<uint8_t> in;
    std::string out;
  };
  // Each two-byte unit becomes three bytes. In these rows the third is the top two bits of the
  // second input byte, unless a class is put in its place: 0x97 has top bits 2 and low bits 0x17,
  // giving 0x57 and 02, while the digit 0x37 has top bits 0 and gets 06.
  const std::vector<Row> rows = {
      {{0x21, 0x37}, "213706"},        // a digit
      {{0x21, 0x57}, "215701"},        // an upper-case letter: 0x17 | 0x40, class 1
      {{0x21, 0x97}, "215702"},        // its lower-case partner, class 2
      {{0x20, 0x20}, "202005"},        // the blank
      {{0x21, 0x2E}, "212e04"},        // a symbol: class 0 becomes 4
      {{0xE6, 0x97}, "e69702"},        // any other lead: bit 0x80 on the second byte
      {{0xBA, 0x00}, "ba8000"},        // leads 0xBA and 0xBB keep class 0
      {{0x21, 0x37, 0x00, 0x41, 0x21, 0x38}, "213706"},  // a unit starting with 0 ends it
  };
  for (const Row& r : rows) {
    uint8_t out[32];
    const int n = vktExpandUnits(r.in.data(), static_cast<int>(r.in.size()), out, sizeof out);
    EXPECT_EQ(r.out, Hex(out, n)) << Hex(r.in.data(), static_cast<int>(r.in.size()));
  }
  // No unit is written that would reach the end of the output.
  const uint8_t two[] = {0x21, 0x37, 0x21, 0x38};
  uint8_t out[6];
  // The second unit would fill bytes 3 to 5 and end exactly at 6, so it is dropped whole. With one
  // spare byte, as in the call below, both fit and 6 is returned.
  EXPECT_EQ(3, vktExpandUnits(two, 4, out, 6));
  uint8_t out7[7];
  EXPECT_EQ(6, vktExpandUnits(two, 4, out7, 7));
}

}  // namespace

namespace {

TEST(KeyExports, Refusals) {
  TempDir dir;
  ASSERT_EQ(0, vkttest::BuildTextIndex(dir.path(), "IX", {{1, "red wine"}}).st.retcode);
  const char* d = dir.path().c_str();
  ApiStatus st{};
  int docs[2] = {0, 0};
  struct InfoRow {
    const char* name;
    const char* word;
    uint8_t kind;
    uint8_t reserved;
    std::string want;
  };
  const std::string long_name(2048, 'N');
  const std::vector<InfoRow> info_rows = {
      {"IX", "wine", 8, 0, "0/0"},
      {"IX", nullptr, 8, 0, "2/1650"},
      {"IX", "wine", 8, 1, "128/1715"},
      {long_name.c_str(), "wine", 8, 0, "29/1651"},
      {"IX", "wine", 34, 0, "108/1652"},
      {"NONE", "wine", 8, 0, "20/0"},
  };
  for (const InfoRow& r : info_rows) {
    // A fresh structure for each row, so that nothing set for one refusal carries over into the
    // next.
    KeyInfo info{};
    info.pszWord = r.word;
    info.ucCodepage = r.kind;
    info.reserved[22] = r.reserved;
    VKTgetKeyInfo(r.name, d, &info, docs, &st);
    EXPECT_EQ(r.want, StatusText(st)) << r.want;
  }
  VKTgetKeyInfo("IX", d, nullptr, docs, &st);
  EXPECT_EQ("2/1650", StatusText(st));

  KeyIterator* it = nullptr;
  VKTkeyIteratorInit(nullptr, d, 1, &it, &st);
  EXPECT_EQ("2/1660", StatusText(st));
  VKTkeyIteratorInit(long_name.c_str(), d, 1, &it, &st);
  EXPECT_EQ("29/1661", StatusText(st));
  VKTkeyIteratorInit("IX", d, 2, &it, &st);  // no item sub-index
  EXPECT_EQ("20/0", StatusText(st));
  // A failed open leaves the caller's pointer null, so there is nothing to close.
  EXPECT_EQ(nullptr, it);

  char buf[8];
  int len = 0;
  unsigned ulen = 0;
  char type;
  short number;
  // With a null iterator each call must report its own error code and return a harmless value.
  // GetKeyString and GetItem use the same codes here as for a buffer that is too small.
  EXPECT_EQ(0, VKTkeyIteratorTerm(nullptr, &st));
  EXPECT_EQ("2/1662", StatusText(st));
  EXPECT_EQ(0, VKTkeyIterator_HasMoreKeys(nullptr, &st));
  EXPECT_EQ("2/1663", StatusText(st));
  VKTkeyIterator_GetNextKey(nullptr, &st);
  EXPECT_EQ("2/1664", StatusText(st));
  VKTkeyIterator_SearchKeyString(nullptr, "a", 1, &st);
  EXPECT_EQ("2/1665", StatusText(st));
  VKTkeyIterator_GetKeyString(nullptr, buf, sizeof buf, &len, &st);
  EXPECT_EQ("2/1666", StatusText(st));
  EXPECT_EQ(0, VKTkeyIterator_GetDocumentCount(nullptr, &st));
  EXPECT_EQ("2/1667", StatusText(st));
  EXPECT_EQ(0, VKTkeyIterator_GetHitCount(nullptr, &st));
  EXPECT_EQ("2/1668", StatusText(st));
  VKTkeyIterator_GetItemString(nullptr, buf, sizeof buf, &len, &st);
  EXPECT_EQ("2/1686", StatusText(st));
  VKTkeyIterator_GetItem(nullptr, &type, &number, buf, sizeof buf, &ulen, buf, &st);
  EXPECT_EQ("2/1686", StatusText(st));
  PosIterator* pos = nullptr;
  VKTposIteratorInit(&pos, nullptr, &st);
  EXPECT_EQ("2/1680", StatusText(st));
  VKTposIteratorTerm(nullptr, &st);
  EXPECT_EQ("2/1681", StatusText(st));
  EXPECT_EQ(0, VKTposIterator_HasMorePoss(nullptr, &st));
  EXPECT_EQ("2/1682", StatusText(st));
  VKTposIterator_GetNextPos(nullptr, &st);
  EXPECT_EQ("2/1683", StatusText(st));
  // The answer is -1 and not 0, since 0 is a valid document number.
  EXPECT_EQ(-1, VKTposIterator_GetDocumentNumber(nullptr, &st));
  EXPECT_EQ("2/1684", StatusText(st));
  EXPECT_EQ(-1, VKTposIterator_GetDocumentPosition(nullptr, &st));
  EXPECT_EQ("2/1685", StatusText(st));

  // SearchKeyString leaves the iterator where it was.
  VKTkeyIteratorInit("IX", d, 1, &it, &st);
  ASSERT_EQ("0/0", StatusText(st));
  // Steps onto the first key, so there is a current key to compare before and after the search.
  VKTkeyIterator_GetNextKey(it, &st);
  VKTkeyIterator_GetKeyString(it, buf, sizeof buf, &len, &st);
  // Copied out because the second GetKeyString reuses the same buffer.
  const std::string first(buf, static_cast<size_t>(len));
  VKTkeyIterator_SearchKeyString(it, "wine", 4, &st);
  EXPECT_EQ("0/0", StatusText(st));
  VKTkeyIterator_GetKeyString(it, buf, sizeof buf, &len, &st);
  EXPECT_EQ(first, std::string(buf, static_cast<size_t>(len)));
  VKTkeyIteratorTerm(it, &st);
}

}  // namespace
