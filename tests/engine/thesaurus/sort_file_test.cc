/*
 * Checks the store that collects word occurrences and gives them back twice, in text order and in
 * order of arrival. A CnetSortFile goes through a fixed course: Init, Start 'W' and the adds,
 * Start 'S' for the sorted reading, Start 'R' for arrival order, then Close and Remove.
 * Occurrences makes the input, Less with std::sort works out the expected order, and Drain and
 * ExpectSame compare. Input sizes decide whether all stays in memory or the entries or texts
 * overflow into files. The final test makes system calls fail in turn.
 */
#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/sort_file.h"
#include "tests/support/fault_sys.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::TempDir;

// The test's own form of an occurrence, used for the input as well as for what is read back.
struct Occ {
  int32_t occ;
  std::string text;
  uint8_t strength;
  uint8_t code[2];
};

// The sort order: bytes unsigned over the shorter length, shorter first,
// then occurrence number.
bool Less(const Occ& a, const Occ& b) {
  std::string x = a.text, y = b.text;
  // char may be signed, and 0x80 would then sort before 0x7f, hence the casts. A text that is the
  // beginning of another comes first without extra code.
  if (x != y) return std::lexicographical_compare(
      x.begin(), x.end(), y.begin(), y.end(),
      [](char p, char q) { return static_cast<unsigned char>(p) < static_cast<unsigned char>(q); });
  return a.occ < b.occ;
}

std::vector<Occ> Occurrences(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Occ> v;
  for (int i = 0; i < n; ++i) {
    // Few distinct texts, so that equal texts land in memory and in the run.
    int len = 1 + static_cast<int>(rng() % 3);
    std::string t;
    // Lengths 1 to 3 over four byte values allow 4 + 16 + 64 = 84 different texts. The values lie
    // on both sides of 0x80, so a signed comparison would show up as a wrong order.
    for (int k = 0; k < len; ++k) t.push_back(static_cast<char>(0x7e + rng() % 4));  // 7e..81
    // The items of a braced list are evaluated from left to right, so the random draws keep their
    // order and a seed gives the same data again.
    v.push_back({i + 1, t, static_cast<uint8_t>(rng() % 100 + 1),
                 {static_cast<uint8_t>(rng() % 4), static_cast<uint8_t>(rng())}});
  }
  return v;
}

std::vector<Occ> Drain(CnetSortFile* sf, bool sorted) {
  std::vector<Occ> out;
  CnetStatus st{};
  for (;;) {
    CnetSortItem item;
    unsigned char text[256];
    bool ok = sorted ? vktCnetSortNext(sf, &item, text, sizeof text, &st)
                     : vktCnetSortNextArrival(sf, &item, text, sizeof text, &st);
    EXPECT_TRUE(ok) << st.retcode << "/" << st.errcode;
    // The end is a successful call with length 0, not a failure; a failed call ends the loop too,
    // after the check above has recorded it.
    if (!ok || item.length == 0) break;
    out.push_back({item.occurrence, std::string(reinterpret_cast<char*>(text), item.length),
                   item.strength, {item.code[0], item.code[1]}});
  }
  return out;
}

void ExpectSame(const std::vector<Occ>& got, const std::vector<Occ>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // The first difference ends the comparison, so one lost item does not report each item after
    // it.
    ASSERT_EQ(std::tie(got[i].occ, got[i].text, got[i].strength, got[i].code[0], got[i].code[1]),
              std::tie(want[i].occ, want[i].text, want[i].strength, want[i].code[0],
                       want[i].code[1]))
        << "at " << i;
  }
}

// Runs the whole course and compares both readings with orders worked out here. The flush count
// proves that the size really forced the case wanted. Since the directory must be empty at the
// end, the caller has to pass one without other files.
void SortAndCheck(int n, unsigned seed, uint32_t want_flushes_at_least, const std::string& dir) {
  SCOPED_TRACE("n " + std::to_string(n) + " seed " + std::to_string(seed));
  CnetSortFile sf;
  CnetStatus st{};
  ASSERT_TRUE(vktCnetSortInit(&sf, dir.c_str(), "dict"));
  ASSERT_TRUE(vktCnetSortStart(&sf, 'W', &st));
  std::vector<Occ> occs = Occurrences(n, seed);
  for (const Occ& o : occs) {
    ASSERT_TRUE(vktCnetSortAdd(&sf, o.occ, reinterpret_cast<const unsigned char*>(o.text.data()),
                               static_cast<uint32_t>(o.text.size()), o.strength, o.code, &st));
  }
  EXPECT_GE(sf.flushes, want_flushes_at_least);
  ASSERT_TRUE(vktCnetSortStart(&sf, 'S', &st));
  std::vector<Occ> sorted = occs;
  std::sort(sorted.begin(), sorted.end(), Less);
  ExpectSame(Drain(&sf, true), sorted);
  // The sorted reading must not use up the data: a second start gives the same occurrences as they
  // arrived, with strength and codes.
  ASSERT_TRUE(vktCnetSortStart(&sf, 'R', &st));
  ExpectSame(Drain(&sf, false), occs);
  vktCnetSortClose(&sf, &st);
  EXPECT_EQ(st.retcode, 0u);
  vktCnetSortRemove(&sf, &st);
  EXPECT_EQ(st.retcode, 0u);
  EXPECT_EQ(vkttest::ListDir(dir), std::vector<std::string>{});
}

TEST(SortFile, FewOccurrencesStayInMemory) {
  TempDir dir;
  CnetSortFile sf;
  CnetStatus st{};
  ASSERT_TRUE(vktCnetSortInit(&sf, dir.path().c_str(), "dict"));
  ASSERT_TRUE(vktCnetSortStart(&sf, 'W', &st));
  const uint8_t code[2] = {3, 1};
  for (int i = 0; i < 5000; ++i) {
    std::string t = std::to_string(i % 97);
    ASSERT_TRUE(vktCnetSortAdd(&sf, i, reinterpret_cast<const unsigned char*>(t.data()),
                               static_cast<uint32_t>(t.size()), 1, code, &st));
  }
  EXPECT_EQ(sf.flushes, 0u);
  ASSERT_TRUE(vktCnetSortStart(&sf, 'S', &st));
  vktCnetSortClose(&sf, &st);
  // Without a flush neither .$00 nor .$10 is created. .$20 takes a 16-byte entry for each add,
  // here 80000 bytes.
  EXPECT_FALSE(vkttest::Exists(dir.Path("dict.$00")));
  EXPECT_FALSE(vkttest::Exists(dir.Path("dict.$10")));
  EXPECT_EQ(vkttest::ReadFile(dir.Path("dict.$20")).size(), 5000u * 16);
  vktCnetSortRemove(&sf, &st);
  EXPECT_EQ(vkttest::ListDir(dir.path()), std::vector<std::string>{});
  // The same with the full check of both orders.
  SortAndCheck(300, 7, 0, dir.path());
}

TEST(SortFile, FlushesMergeIntoTheRun) {
  TempDir dir;
  // More than 65536 entries force flushes; equal texts then sit in the run
  // and in memory alike.
  SortAndCheck(65536 * 2 + 1000, 11, 2, dir.path());
}

TEST(SortFile, LongTextsFillTheTextBuffer) {
  TempDir dir;
  CnetSortFile sf;
  CnetStatus st{};
  ASSERT_TRUE(vktCnetSortInit(&sf, dir.path().c_str(), "dict"));
  ASSERT_TRUE(vktCnetSortStart(&sf, 'W', &st));
  const uint8_t code[2] = {0, 0};
  std::string t(128, 'x');
  // 9000 entries are far below 65536, so only the 9000 * 128 = 1152000 bytes of text can bring
  // about the flush.
  for (int i = 0; i < 9000; ++i) {  // 1.15 MB of text
    t[i % 128] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(vktCnetSortAdd(&sf, i, reinterpret_cast<const unsigned char*>(t.data()), 128, 1,
                               code, &st));
  }
  EXPECT_EQ(sf.flushes, 1u);
  // The text buffer keeps its fixed size; a full one is flushed and not enlarged.
  EXPECT_EQ(sf.texts.size(), kCnetSortMaxText);
  ASSERT_TRUE(vktCnetSortStart(&sf, 'S', &st));
  std::vector<Occ> got = Drain(&sf, true);
  ASSERT_EQ(got.size(), 9000u);
  // It is enough that no item sorts before the one ahead of it, so no expected list is needed.
  for (size_t i = 1; i < got.size(); ++i) ASSERT_FALSE(Less(got[i], got[i - 1])) << i;
  vktCnetSortClose(&sf, &st);
  vktCnetSortRemove(&sf, &st);
}

TEST(SortFile, EntryLayoutAndDamagedRun) {
  // Occurrence, offset and length take 4 bytes each, then come strength, a zero byte and two code
  // bytes: -2 gives feffffff, 77 gives 4d and 130 gives 82.
  CnetSortEntry e{-2, 0x10, 3, 77, 0, {3, 130}};
  unsigned char raw[16];
  vktCnetEncodeSortEntry(e, raw);
  // Host order (little-endian here).
  EXPECT_EQ(vkttest::ToHex(std::vector<unsigned char>(raw, raw + 16)),
            vkttest::ToHex(vkttest::Hex("feffffff 10000000 03000000 4d000382")));
  // An entry whose offset is not its text file's position.
  TempDir dir;
  CnetSortFile sf;
  CnetStatus st{};
  ASSERT_TRUE(vktCnetSortInit(&sf, dir.path().c_str(), "dict"));
  ASSERT_TRUE(vktCnetSortStart(&sf, 'W', &st));
  const uint8_t code[2] = {0, 0};
  ASSERT_TRUE(vktCnetSortAdd(&sf, 1, reinterpret_cast<const unsigned char*>("ab"), 2, 1, code, &st));
  ASSERT_TRUE(vktCnetSortAdd(&sf, 2, reinterpret_cast<const unsigned char*>("cd"), 2, 1, code, &st));
  // The close puts the log on disk, where it can be changed before a new start reads it.
  vktCnetSortClose(&sf, &st);
  auto log = vkttest::ReadFile(dir.Path("dict.$20"));
  // Entries take 16 bytes with the offset at byte 4, so this is the low byte of the second entry's
  // offset.
  log[16 + 4] = 9;
  vkttest::WriteFile(dir.Path("dict.$20"), log);
  ASSERT_TRUE(vktCnetSortStart(&sf, 'R', &st));
  CnetSortItem item;
  unsigned char text[8];
  EXPECT_FALSE(vktCnetSortNextArrival(&sf, &item, text, sizeof text, &st));
  EXPECT_EQ(st.retcode, 501u);
  EXPECT_EQ(st.errcode, 301u);
  vktCnetSortClose(&sf, nullptr);
  vktCnetSortRemove(&sf, nullptr);
}

TEST(SortFile, QuicksortAgainstStdSort) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::vector<Occ> occs = Occurrences(5000, seed);
    std::string texts;
    std::vector<CnetSortEntry> e;
    for (const Occ& o : occs) {
      // Entries refer to the joined texts by offset and length, without separators. The string
      // must be complete before its data pointer is passed on, since appending can move it.
      e.push_back({o.occ, static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(o.text.size()),
                   0, 0, {0, 0}});
      texts += o.text;
    }
    // Descending occurrence numbers make the tie order matter.
    for (auto& x : e) x.occurrence = -x.occurrence;
    CnetStatus st{};
    ASSERT_TRUE(vktCnetSortEntries(e.data(), static_cast<uint32_t>(e.size()),
                                   reinterpret_cast<const unsigned char*>(texts.data()), &st));
    for (size_t i = 1; i < e.size(); ++i) {
      std::string a = texts.substr(e[i - 1].offset, e[i - 1].length);
      std::string b = texts.substr(e[i].offset, e[i].length);
      Occ x{e[i - 1].occurrence, a, 0, {0, 0}}, y{e[i].occurrence, b, 0, {0, 0}};
      ASSERT_FALSE(Less(y, x)) << "seed " << seed << " at " << i;
    }
  }
}

}  // namespace

namespace {

// Adds, flushes twice, reads both ways and removes; false at the first failure.
bool SortSteps(const std::string& dir, CnetStatus* st) {
  CnetSortFile sf;
  bool ok = vktCnetSortInit(&sf, dir.c_str(), "dict") && vktCnetSortStart(&sf, 'W', st);
  const uint8_t code[2] = {3, 1};
  for (int i = 0; ok && i < 600; ++i) {
    std::string t = std::to_string(i % 13);
    ok = vktCnetSortAdd(&sf, i, reinterpret_cast<const unsigned char*>(t.data()),
                        static_cast<uint32_t>(t.size()), 1, code, st);
    // This holds at i = 199, 399 and 599, so each flush takes 200 entries and the last add is
    // flushed as well.
    if (ok && i % 200 == 199) ok = vktCnetSortFlush(&sf, st);
  }
  ok = ok && vktCnetSortStart(&sf, 'S', st);
  CnetSortItem item;
  unsigned char text[16];
  int n = 0;
  for (; ok; ++n) {
    ok = vktCnetSortNext(&sf, &item, text, sizeof text, st);
    // The end item leaves the loop before n is raised, so n is the number of items read.
    if (item.length == 0) break;
  }
  // A reading that ends early without an error makes ok false while the retcode stays 0, and the
  // caller's check for 501 or more then reports it.
  ok = ok && n == 600 && vktCnetSortStart(&sf, 'R', st);
  for (n = 0; ok; ++n) {
    ok = vktCnetSortNextArrival(&sf, &item, text, sizeof text, st);
    if (item.length == 0) break;
  }
  ok = ok && n == 600;
  // After a failure the close gets null and cannot replace the first error; after a success it
  // gets the status, and the return line looks for a late failure there.
  vktCnetSortClose(&sf, ok ? st : nullptr);
  vktCnetSortRemove(&sf, nullptr);
  return ok && !vktCnetFailed(st);
}

TEST(SortFile, EveryInjectedFaultEndsInAStatus) {
  bool finished = false;
  // Each round fails one call later than the round before, until no fault fires; 400 only bounds
  // the loop.
  for (int n = 1; n < 400 && !finished; ++n) {
    TempDir dir;
    CnetStatus st{};
    bool ok, fired;
    {
      // Removal stays real, so that the files left can be checked.
      vkttest::FaultInjector fault(n, EIO, vkttest::kFaultAll & ~vkttest::kFaultUnlink);
      ok = SortSteps(dir.path(), &st);
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_TRUE(ok) << st.retcode << "/" << st.errcode;
      finished = true;
    } else if (!ok) {
      EXPECT_GE(st.retcode, 501u) << "call " << n;
      EXPECT_LE(st.retcode, 520u) << "call " << n;
    }
    // Holds for failed rounds too: the removal at the end of SortSteps runs whatever went wrong
    // before it.
    EXPECT_EQ(vkttest::ListDir(dir.path()), std::vector<std::string>{}) << "call " << n;
  }
  EXPECT_TRUE(finished);
}

}  // namespace
