/*
 * Exercises a set of 32-bit unsigned integers that lives in memory and is loaded from and saved to
 * a file with a 124-byte header. A parameter given to Create must be repeated at Load, and a
 * high-water mark makes values at or above it count as members without being listed. Values may be
 * added in any order; the sorted flag tells whether they are in ascending order, and lookups that
 * need the order restore it first. The tests compare exact file bytes, damaged input, Take's
 * choice of value and a std::set model, and end with injected faults.
 */
#include "engine/storage/core/uint_set_file.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/exception.h"
#include "tests/support/engine_file.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::Hex;
using vkttest::ReadLogical;
using vkttest::TempDir;
using vkttest::WriteLogical;

// Header of 124 bytes: state, 3 zero, parameter, high-water mark, count,
// 108 zero bytes.
std::string HeaderHex(const std::string& param, const std::string& hwm, const std::string& n) {
  // The fields are four bytes each, high byte first, and start at offsets 4, 8 and 12; the values
  // follow from offset 124.
  return "01 000000 " + param + " " + hwm + " " + n + " " + std::string(108 * 2, '0');
}

TEST(UIntSetFile, SavedValuesMatchTheLayout) {
  TempDir d;
  std::string p = d.Path("free");
  {
    CVktUIntSetFile set;
    set.Create(p.c_str(), 4096);
    set.set_high_water(10);
    // Added out of order on purpose: Save has to write 3, 7, 9.
    set.Add(9);
    set.Add(3);
    set.Add(7);
    set.Save(p.c_str());
  }
  // 124 header bytes and three values of four bytes make 136.
  std::vector<unsigned char> want =
      Hex(HeaderHex("00001000", "0000000a", "00000003") + " 00000003 00000007 00000009");
  ASSERT_EQ(want.size(), 136u);
  EXPECT_EQ(ReadLogical(p), want);

  CVktUIntSetFile loaded;
  loaded.Load(p.c_str(), 4096);
  EXPECT_TRUE(loaded.loaded());
  EXPECT_TRUE(loaded.sorted());
  ASSERT_EQ(loaded.count(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(loaded.values(), loaded.values() + 3),
            (std::vector<uint32_t>{3, 7, 9}));
  EXPECT_EQ(loaded.high_water(), 10u);
  EXPECT_EQ(loaded.parameter(), 4096u);
}

TEST(UIntSetFile, AnEmptyListIs124Bytes) {
  TempDir d;
  std::string p = d.Path("free");
  CVktUIntSetFile set;
  // Create writes the file by itself; no Save is needed for an empty list to exist on disk.
  set.Create(p.c_str(), 8192);
  EXPECT_EQ(ReadLogical(p), Hex(HeaderHex("00002000", "00000000", "00000000")));
}

TEST(UIntSetFile, DamagedFilesGiveAStatus) {
  TempDir d;
  std::string p = d.Path("free");
  std::vector<unsigned char> good =
      Hex(HeaderHex("00001000", "0000000a", "00000003") + " 00000003 00000007 00000009");
  // The good file is 136 bytes long. A count of 4 would need 140, and a cut at 130 ends inside the
  // second value. Setting byte 6 to 0x20 makes the parameter 0x2000, which is 8192 and not the
  // 4096 passed to Load.
  struct Case {
    const char* what;
    size_t at;  // byte changed (or the new length when truncating)
    unsigned char value;
    bool truncate;
    int retcode;
    int errcode;
  } cases[] = {
      {"count far beyond the file", 12, 0xff, false, VKT_RC_READ, kVktErrFileRead},
      {"count one beyond the file", 15, 0x04, false, VKT_RC_READ, kVktErrFileRead},
      {"values cut short", 130, 0, true, VKT_RC_READ, kVktErrFileRead},
      {"header cut short", 60, 0, true, VKT_RC_READ, kVktErrFileRead},
      {"other parameter", 6, 0x20, false, VKT_RC_UNEXPECTED, kVktErrSetParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = good;
    if (c.truncate) {
      bytes.resize(c.at);
    } else {
      bytes[c.at] = c.value;
    }
    WriteLogical(p, bytes);
    CVktUIntSetFile set;
    ApiStatus st =
        vkttest::ExpectCoreError([&] { set.Load(p.c_str(), 4096); }, c.retcode, c.errcode);
    // The status must also name the file that failed, not just the error.
    EXPECT_EQ(std::string(st.errfname1), p);
  }
}

TEST(UIntSetFile, UnsortedFileValuesAreSortedBeforeUse) {
  TempDir d;
  std::string p = d.Path("free");
  WriteLogical(p,
               Hex(HeaderHex("00001000", "00000010", "00000003") + " 00000009 00000003 00000007"));
  CVktUIntSetFile set;
  set.Load(p.c_str(), 4096);
  // Load keeps the file's order and only records that it is not ascending. The first Find then
  // sorts: 3 is found at 0 and 9 at 2, where the file has them at 1 and 0.
  EXPECT_FALSE(set.sorted());
  EXPECT_EQ(set.Find(3), 0);
  EXPECT_EQ(set.Find(9), 2);
  EXPECT_TRUE(set.Contains(7));
  EXPECT_FALSE(set.Contains(4));
}

TEST(UIntSetFile, AFileWithoutAListIsEmptyAndNotLoaded) {
  TempDir d;
  std::string p = d.Path("free");
  std::vector<unsigned char> bytes =
      Hex(HeaderHex("00001000", "00000004", "00000001") + " 00000002");
  // The header still says one value and the value 2 is still there; clearing the state byte alone
  // makes Load ignore them.
  bytes[0] = 0;
  WriteLogical(p, bytes);
  CVktUIntSetFile set;
  set.Load(p.c_str(), 4096);
  EXPECT_FALSE(set.loaded());
  EXPECT_EQ(set.count(), 0u);
  EXPECT_FALSE(set.Contains(2));
  EXPECT_FALSE(set.Contains(100));  // not even above the high-water mark
  // With no list loaded Remove does nothing, whereas a loaded list throws for a value it does not
  // hold.
  EXPECT_NO_THROW(set.Remove(2));
  // Nothing is saved for a list without state 1.
  std::string q = d.Path("copy");
  set.Save(q.c_str());
  EXPECT_FALSE(vkttest::Exists(q));
}

TEST(UIntSetFile, ContainsCountsTheHighWaterMark) {
  TempDir d;
  std::string p = d.Path("free");
  {
    CVktUIntSetFile set;
    set.Create(p.c_str(), 4096);
    set.set_high_water(20);
    set.Add(5);
    set.Save(p.c_str());
  }
  CVktUIntSetFile set;
  set.Load(p.c_str(), 4096);
  EXPECT_TRUE(set.Contains(5));
  EXPECT_FALSE(set.Contains(6));
  // The mark itself already counts as contained, though 5 is the only value listed.
  EXPECT_TRUE(set.Contains(20));
  EXPECT_TRUE(set.Contains(0xfffffffeu));
  // 6 is neither listed nor at the mark, so there is nothing to take out.
  vkttest::ExpectCoreError([&] { set.Remove(6); }, VKT_RC_UNEXPECTED, kVktErrSetNotInList);
}

TEST(UIntSetFile, TakeFollowsItsHint) {
  CVktUIntSetFile set;
  // The second argument says whether the value is also removed; an empty set answers kVktNoValue
  // either way it is asked below.
  EXPECT_EQ(set.Take(kVktNoValue, true), kVktNoValue);
  for (uint32_t v : {8u, 2u, 5u}) set.Add(v);
  // No hint: the last value in the order of adding.
  EXPECT_EQ(set.Take(kVktNoValue, false), 5u);
  // A hint selects the smallest value not below it, or the largest value if there is none: 3 gives
  // 5, while 9 gives 8. Nothing is removed here, so the rows do not affect each other.
  struct {
    uint32_t hint, want;
  } rows[] = {{0, 2}, {2, 2}, {3, 5}, {6, 8}, {8, 8}, {9, 8}, {1000, 8}};
  for (const auto& r : rows) EXPECT_EQ(set.Take(r.hint, false), r.want) << "hint " << r.hint;
  EXPECT_EQ(set.Take(3, true), 5u);
  EXPECT_EQ(set.count(), 2u);
  // The hinted calls have sorted the list, so its last value is now 8. In the order of adding, 2
  // would have been last.
  EXPECT_EQ(set.Take(kVktNoValue, true), 8u);
  EXPECT_EQ(set.Take(kVktNoValue, true), 2u);
  EXPECT_EQ(set.Take(kVktNoValue, true), kVktNoValue);
}

TEST(UIntSetFile, CopyAndAppendKeepTheOrderFlag) {
  CVktUIntSetFile a, b, c;
  for (uint32_t v : {1u, 4u}) a.Add(v);
  for (uint32_t v : {6u, 9u}) b.Add(v);
  a.set_high_water(12);
  c.CopyFrom(a);
  EXPECT_EQ(c.count(), 2u);
  EXPECT_EQ(c.high_water(), 12u);
  // The flag survives because b is ascending itself and its first value, 6, is above the last one
  // here, 4.
  c.AppendAll(b);
  EXPECT_TRUE(c.sorted());
  EXPECT_EQ(std::vector<uint32_t>(c.values(), c.values() + 4), (std::vector<uint32_t>{1, 4, 6, 9}));
  c.AppendAll(a);  // 1 is not above 9
  EXPECT_FALSE(c.sorted());
  // Appending does not look for duplicates, so 1 and 4 are now in the list twice.
  EXPECT_EQ(c.count(), 6u);
}

TEST(UIntSetFile, SortUIntsSortsUnsigned) {
  // Values with the top bit set would sort before 0 if compared as signed numbers. The repeated 7
  // must be kept.
  std::vector<uint32_t> v = {0xffffffffu, 0, 7, 0x80000000u, 7, 1};
  vktSortUInts(v.data(), static_cast<uint32_t>(v.size()));
  EXPECT_EQ(v, (std::vector<uint32_t>{0, 1, 7, 7, 0x80000000u, 0xffffffffu}));
  vktSortUInts(nullptr, 5);  // nothing
}

// The list against a std::set under random adds, removes, takes and
// save/load cycles.
TEST(UIntSetFile, MatchesASetModel) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  TempDir d;
  std::string p = d.Path("free");
  std::set<uint32_t> model;
  auto set = std::make_unique<CVktUIntSetFile>();
  set->Create(p.c_str(), 512);
  // The work starts from a loaded file, not from the object that created it.
  set = std::make_unique<CVktUIntSetFile>();
  set->Load(p.c_str(), 512);
  // After Create the mark is 0, which would make Contains true for any value. This mark lies far
  // above the 3000 values in use, so the list alone decides.
  set->set_high_water(0x7fffffffu);
  for (int step = 0; step < 20000; ++step) {
    uint32_t v = rng() % 3000;
    switch (rng() % 6) {
      case 0:
      case 1:
        // Add is called only for values the model did not have, so that the list holds no
        // duplicates and the counts stay comparable.
        if (model.insert(v).second) set->Add(v);
        break;
      case 2:
        if (model.erase(v) != 0) {
          set->Remove(v);
        } else {
          EXPECT_THROW(set->Remove(v), CVktException);
        }
        break;
      case 3: {
        uint32_t got = set->Take(v, true);
        auto it = model.lower_bound(v);
        // Must come before the step back below, since an empty model has no element to step back
        // to.
        if (model.empty()) {
          ASSERT_EQ(got, kVktNoValue);
          break;
        }
        // No value at or above v: Take falls back to the largest, which is the model's last.
        if (it == model.end()) --it;
        ASSERT_EQ(got, *it) << "step " << step;
        model.erase(it);
        break;
      }
      case 4:
        ASSERT_EQ(set->Contains(v), model.count(v) != 0) << "step " << step;
        break;
      case 5:
        // Runs in about one step of 300. The reloaded object must carry on with the same values
        // and the same mark, as the mark is not set again.
        if (rng() % 50 == 0) {
          set->Save(p.c_str());
          set = std::make_unique<CVktUIntSetFile>();
          set->Load(p.c_str(), 512);
          ASSERT_TRUE(set->sorted());
        }
        break;
    }
    ASSERT_EQ(set->count(), model.size());
  }
  set->Save(p.c_str());
  CVktUIntSetFile last;
  last.Load(p.c_str(), 512);
  // A std::set iterates in ascending order, so this checks the saved order as well as the
  // contents.
  EXPECT_EQ(std::vector<uint32_t>(last.values(), last.values() + last.count()),
            std::vector<uint32_t>(model.begin(), model.end()));
}

TEST(UIntSetFile, SaveUnderInjectedFaults) {
  TempDir d;
  std::string p = d.Path("free");
  int runs = vkttest::SweepFaults(
      [&] {
        CVktUIntSetFile set;
        set.Create(p.c_str(), 4096);
        // 0, 3, ... 4998 are 1667 values, the count expected below.
        for (uint32_t v = 0; v < 5000; v += 3) set.Add(v);
        set.Save(p.c_str());
      },
      [&](const ApiStatus& st) {
        // A run that reported an error may leave any file behind; one that reported success must
        // have left a complete, loadable list.
        if (st.retcode != 0) return;
        CVktUIntSetFile back;
        back.Load(p.c_str(), 4096);
        EXPECT_EQ(back.count(), 1667u);
      });
  EXPECT_GT(runs, 5);
}

}  // namespace
