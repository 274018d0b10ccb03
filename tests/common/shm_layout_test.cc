// The cache layout: the super block and the inode against fixtures written
// from the layout tables, segment names, the bounded value locator, the
// size rules, the room rule and the marker file.
#include "common/shm_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/index_path.h"
#include "common/cache_loader.h"
#include "tests/support/temp_dir.h"

namespace {

// The name is relative to the cache directory under VKT_FIXTURES, a macro the build must supply as
// a string. The expected bytes therefore come from a file and not from the struct definitions the
// tests check.
std::vector<unsigned char> Fixture(const char* name) {
  return vkttest::ReadHexFixture(std::string(VKT_FIXTURES) + "/cache/" + name);
}

// The copy takes in the whole object, padding included, and integers in the byte order of the
// host. A record must therefore be zeroed before its fields are set, or indeterminate padding
// would reach the comparison. Reading through an unsigned char pointer is the aliasing the
// language permits for any object.
template <typename T>
std::vector<unsigned char> Bytes(const T& record) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(p, p + sizeof record);
}

TEST(ShmLayoutTest, EveryFieldOfTheSuperBlockAndTheInodeLiesWhereTheTableSays) {
  // Two fields that swapped places, or one that changed width, would still read back correctly
  // through the struct, so the test compares the raw bytes instead. Neighbouring fields get
  // different values where it matters, for example 1000 and 2048 for the first two data areas, so
  // that a shift shows up in the hex text.
  ShmSuperBlock sb;
  std::memset(&sb, 0, sizeof sb);
  sb.revision = SHM_REVISION;
  sb.create_time = 1600000000;
  sb.key_unique = 1;
  sb.key_sqltype = 12;
  std::strcpy(sb.select_text, "SELECT B,K FROM S.T");
  std::strcpy(sb.col_name[0], "K");
  std::strcpy(sb.col_name[1], "NAME");
  std::strcpy(sb.col_typedecl[0], "INTEGER");
  std::strcpy(sb.col_typedecl[1], "VARCHAR(10)");
  sb.col_sqltype[0] = 4;
  sb.col_sqltype[1] = 12;
  sb.codepage_kind = 34;
  sb.db_ccsid = 874;
  // memcpy writes just the two flag characters; strcpy would add a terminating zero as a third
  // byte.
  std::memcpy(sb.lmtflags, "NY", 2);
  std::strcpy(sb.item_col_name[0], "PRICE");
  sb.state_flags = kStateOrdered | kStateIncremental;
  sb.inode_area_size = 640;
  sb.inode_count = 10;
  sb.inode_grow_pct = 50;
  sb.cur_data_area = 1;
  sb.cur_data_used = 300;
  sb.data_area_size[0] = 1000;
  sb.data_area_size[1] = 2048;
  sb.data_area_freed[0] = 100;
  sb.data_grow_pct = 50;
  sb.max_data_areas = 2;
  sb.new_data_area_size = 0x60000000;
  sb.memory_budget = 0x70000000;
  EXPECT_EQ(vkttest::ToHex(Bytes(sb)), vkttest::ToHex(Fixture("super_filled.hex")));

  ShmInode inode;
  std::memset(&inode, 0, sizeof inode);
  inode.data_area = 1;
  inode.order_number = 7;
  inode.data_offset = 0x1234;
  inode.value_size[0] = 8;
  // Index 1 is left at zero between 8 and 3, so the fixture also pins the width of one array
  // element: a wrong width would move the 3 to another offset.
  inode.value_size[2] = 3;
  EXPECT_EQ(vkttest::ToHex(Bytes(inode)), vkttest::ToHex(Fixture("inode.hex")));
}

TEST(ShmLayoutTest, SegmentNamesDropSeparatorsAndColonsUpperCaseLettersAndAppendTheKindCode) {
  struct Row {
    const char* marker;
    int kind;
    const char* name;
  };
  // The code appended is the decimal character value of the kind, so 'S' gives 83 and 'a' gives
  // 97. Kinds from 'd' (100) upward take three digits, which makes their names one character
  // longer than those of the other kinds; 'e' with 101 covers that case.
  const Row rows[] = {
      {"/idx/DOC1.SHM", 'S', "IDXDOC1.SHM83"},
      {"/idx/DOC1.SHM", 'I', "IDXDOC1.SHM73"},
      {"/idx/DOC1.SHM", 'a', "IDXDOC1.SHM97"},
      {"/a/b/x.SHM", 'I', "ABX.SHM73"},
      {"/a/b/x.SHM", 'e', "ABX.SHM101"},
      {"c:/Dir_1/ix-é.SHM", 'Z', "CDIR_1IX-é.SHM90"},  // only a-z change case
  };
  for (const Row& r : rows) {
    char name[kShmNameMax + 1];
    EXPECT_EQ(shmSegmentName(name, sizeof name, r.marker, r.kind), 1) << r.marker;
    EXPECT_STREQ(name, r.name) << r.marker << " " << r.kind;
  }
  // 155 characters at most: a base name of 153 takes "83" but not "101".
  std::string marker = "/" + std::string(149, 'x') + ".SHM";
  // The buffer is larger than the longest name, so the refusals below come from the name limit and
  // not from lack of room. The marker's base name has 149 + 4 = 153 characters: "83" brings it to
  // 155, "101" to 156.
  char name[kShmNameMax + 8];
  ASSERT_EQ(shmSegmentName(name, sizeof name, marker.c_str(), 'S'), 1);
  EXPECT_EQ(std::strlen(name), 155u);
  EXPECT_EQ(shmSegmentName(name, sizeof name, marker.c_str(), 'e'), 0);
  // The buffer still held the 155-character name from the call before, so the empty string shows
  // that a refused call clears the output and leaves no stale name behind.
  EXPECT_STREQ(name, "");
  std::string longer = "/" + std::string(150, 'x') + ".SHM";
  EXPECT_EQ(shmSegmentName(name, sizeof name, longer.c_str(), 'S'), 0);
  char base[kShmNameMax + 1];
  // The base name is checked on its own here: 150 + 4 = 154 characters fit, although the same
  // marker was just refused once two digits were added. With 152 letters it reaches 156 and is
  // refused without any kind code.
  EXPECT_TRUE(shmBaseName(base, sizeof base, longer.c_str()));
  std::string too_long = "/" + std::string(152, 'x') + ".SHM";
  EXPECT_FALSE(shmBaseName(base, sizeof base, too_long.c_str()));
  // A buffer smaller than the name, or a missing pointer, is refused.
  char small[8];
  EXPECT_EQ(shmSegmentName(small, sizeof small, "/idx/DOC1.SHM", 'S'), 0);
  EXPECT_EQ(shmSegmentName(name, sizeof name, nullptr, 'S'), 0);
  EXPECT_EQ(shmSegmentName(nullptr, 0, "/x.SHM", 'S'), 0);
}

// A cache in process memory: the super block, an inode area of four
// inodes and two data areas, with the mapped sizes known.
struct MemoryCache {
  // The segment set below points into these members, so an instance must stay where it was built:
  // a copy would carry pointers to the original's areas. The recorded sizes in the super block and
  // the mapped sizes in the set start out equal, and tests then change one side to see which limit
  // holds.
  ShmSuperBlock sb;
  ShmInode inodes[4];
  char area_a[64];
  char area_b[16];
  ShmSegmentSet set;
  MemoryCache() {
    std::memset(&sb, 0, sizeof sb);
    std::memset(inodes, 0, sizeof inodes);
    std::memset(area_a, '.', sizeof area_a);
    std::memset(area_b, '.', sizeof area_b);
    std::memset(&set, 0, sizeof set);
    sb.revision = SHM_REVISION;
    sb.inode_area_size = sizeof inodes;
    sb.data_area_size[0] = sizeof area_a;
    sb.data_area_size[1] = sizeof area_b;
    set.view[kShmSlotSuper] = &sb;
    set.view[kShmSlotInodes] = inodes;
    set.view[kShmSlotData] = area_a;
    set.view[kShmSlotData + 1] = area_b;
    set.mapped[kShmSlotSuper] = sizeof sb;
    set.mapped[kShmSlotInodes] = sizeof inodes;
    set.mapped[kShmSlotData] = sizeof area_a;
    set.mapped[kShmSlotData + 1] = sizeof area_b;
  }
  // The check inside is an EXPECT because the ASSERT macros return without a value and so cannot
  // stand in a function that returns a string. A null data pointer is replaced by "", since
  // building a std::string from a null pointer is not allowed.
  std::string Value(uint32_t n, int j) {
    ShmValue v;
    EXPECT_EQ(shmLocateValue(&set, n, j, &v), ShmLocate::kOk) << n << " " << j;
    return std::string(v.data == nullptr ? "" : v.data, v.size);
  }
};

TEST(ShmLayoutTest, ValuesAreStoredWithDoubledQuotesAndLocatedBackToBack) {
  MemoryCache c;
  // Row 0: key O'Brien (8 bytes stored), a NULL value, then "x".
  uint32_t len = 7;
  ASSERT_EQ(copyColumnToShm(c.area_a, "O'Brien", '\'', &len), 1);
  EXPECT_EQ(len, 8u);
  // The length goes in as the 7 source bytes and comes back as the 8 stored ones. The ninth byte
  // is still the '.' filler, which shows that the copy writes no terminator; the next value can
  // start right there.
  EXPECT_EQ(std::string(c.area_a, 9), "O''Brien.");
  EXPECT_EQ(shmQuotedLength("O'Brien", 7, nullptr), 8u);
  c.area_a[8] = 'x';
  c.inodes[0].data_offset = 0;
  c.inodes[0].value_size[0] = 8;
  c.inodes[0].value_size[1] = 0;
  c.inodes[0].value_size[2] = 1;
  // A value starts at the inode's data offset plus the sizes of the values before it. Column 2
  // therefore begins at 0 + 8 + 0 = 8, where the 'x' was put, and the NULL value in between takes
  // no bytes.
  EXPECT_EQ(c.Value(0, 0), "O''Brien");
  EXPECT_EQ(c.Value(0, 1), "");
  EXPECT_EQ(c.Value(0, 2), "x");  // starts where the empty value does
  // An empty inode is reported, not read.
  std::memset(&c.inodes[1], 0xFF, sizeof c.inodes[1]);
  EXPECT_TRUE(shmInodeEmpty(c.inodes[1]));
  EXPECT_EQ(shmLocateValue(&c.set, 1, 0, nullptr), ShmLocate::kEmptyInode);
  // Row 2 in data area b.
  c.inodes[2].data_area = 1;
  // Area b has 16 bytes, so offset 14 with size 2 ends exactly at its end. This is the last
  // position that is still accepted.
  c.inodes[2].data_offset = 14;
  c.inodes[2].value_size[0] = 2;
  EXPECT_EQ(c.Value(2, 0), "..");
  uint32_t zero = 0;
  EXPECT_EQ(copyColumnToShm(c.area_a, "a", '\'', &zero), 0);
}

TEST(ShmLayoutTest, TheLocatorRefusesWhatLiesOutsideTheCache) {
  struct Row {
    const char* what;
    // Lambdas without captures convert to plain function pointers, so each row can carry its own
    // damage step. A row that needs none, because its inode or column alone is out of range,
    // passes an empty one.
    void (*damage)(MemoryCache*);
    uint32_t inode;
    int column;
    ShmLocate expected;
  };
  // The limit is the smaller of the recorded and the mapped size. With 1024 bytes recorded the
  // inode area would hold 16 inodes, yet only 256 bytes are mapped, so inode 4 is refused.
  // Likewise area b claims 4096 bytes but has 16 mapped, and a value of 17 bytes is refused.
  const Row rows[] = {
      {"column 25", [](MemoryCache*) {}, 0, 25, ShmLocate::kBadColumn},
      {"inode beyond the area", [](MemoryCache*) {}, 4, 0, ShmLocate::kInodeBeyond},
      {"inode area larger than mapped", [](MemoryCache* c) { c->sb.inode_area_size = 1024; }, 4, 0,
       ShmLocate::kInodeBeyond},
      {"data area 5", [](MemoryCache* c) { c->inodes[0].data_area = 5; }, 0, 0, ShmLocate::kBadArea},
      {"area c not mapped", [](MemoryCache* c) { c->inodes[0].data_area = 2; }, 0, 0, ShmLocate::kNoView},
      {"no super block", [](MemoryCache* c) { c->set.view[kShmSlotSuper] = nullptr; }, 0, 0, ShmLocate::kNoView},
      {"value ends beyond the area",
       [](MemoryCache* c) {
         c->inodes[0].data_offset = 60;
         c->inodes[0].value_size[0] = 5;
       },
       0, 0, ShmLocate::kValueBeyond},
      {"later value beyond the area",
       [](MemoryCache* c) {
         c->inodes[0].value_size[0] = 60;
         c->inodes[0].value_size[1] = 0xFFFF;
       },
       0, 1, ShmLocate::kValueBeyond},
      {"area size recorded larger than mapped",
       [](MemoryCache* c) {
         c->sb.data_area_size[1] = 4096;
         c->inodes[0].data_area = 1;
         c->inodes[0].value_size[0] = 17;
       },
       0, 0, ShmLocate::kValueBeyond},
  };
  for (const Row& r : rows) {
    MemoryCache c;
    r.damage(&c);
    // The result starts with a pointer and a size that are plainly wrong, so a null pointer
    // afterwards proves that the locator cleared it on refusal. The cache is built anew for each
    // row to keep one row's damage out of the next.
    ShmValue v{reinterpret_cast<const char*>(1), 9};
    EXPECT_EQ(shmLocateValue(&c.set, r.inode, r.column, &v), r.expected) << r.what;
    EXPECT_EQ(v.data, nullptr) << r.what;
  }
}

TEST(ShmLayoutTest, SizeRulesOfAPlainAndAnIncrementalIndex) {
  // Rules 2 and 3: the budget bounds the data area and the inode area.
  EXPECT_TRUE(shmRowFitsBudget(1000, 999, 1));
  // Reaching the budget exactly is allowed, as 999 + 1 = 1000 passes and 1000 + 1 fails. In 32
  // bits 0xFFFFFFFF + 2 would wrap to 1 and seem to fit, hence the row after this.
  EXPECT_FALSE(shmRowFitsBudget(1000, 1000, 1));
  EXPECT_FALSE(shmRowFitsBudget(0xFFFFFFFFu, 0xFFFFFFFFu, 2));  // no wrap
  uint32_t inodes = 0;
  EXPECT_TRUE(shmInodeAreaSize(10, &inodes));
  EXPECT_EQ(inodes, 640u);
  // 0x4000000 inodes of 64 bytes make 0x100000000 bytes, one more than a 32-bit size can hold.
  EXPECT_FALSE(shmInodeAreaSize(0x4000000, &inodes));

  // Rule 4, the reserve of an INCREMENTAL index.
  struct Row {
    const char* what;
    uint32_t budget, inode_area, data_area;
    bool fits;
    uint32_t rows, inode, data, needed;
  };
  // The room is the budget less the 13820 bytes of the super block, and a row costs 64 bytes of
  // inode plus the average data size. In the first row 1000 bytes over 10 inodes average 100, and
  // 986180 / 164 gives 6013 rows. With an average of 1, 986180 / 65 is exactly 15172, leaving
  // 15172 bytes for data.
  const Row rows[] = {
      // room 986180, average 100: 986180 / 164 rows.
      {"plain", 1000000, 640, 1000, true, 6013, 6013 * 64, 986180 - 6013 * 64, 0},
      // average 10: 10882331 rows would need more than 0x10000000 bytes of inodes.
      {"inode cap", 0x30000000, 640, 100, true, 0x800000, 0x20000000, 0x30000000 - 13820 - 0x20000000, 0},
      // average 10000: the rows' data would exceed 0x10000000.
      {"data cap", 0x7F000000, 64, 10000, true, 0x20000000 / 10000, 0x20000000 / 10000 * 64, 0x10000000, 0},
      // the inode cap gives 0x20000000 bytes of inodes in a room of 0x10FFCA04.
      {"wrap", 0x11000000, 64, 0, false, 0x800000, 0x20000000, 0, 0x20000000 + 13820},
      {"budget below the super block", 13819, 64, 10, false, 0, 0, 0, 13820 + 64},
      // 1407 rows holding 1000 bytes: the average rounds up to 1, so the
      // reserve's data room holds the rows' bytes.
      {"average below one byte", 1000000, 1407 * 64, 1000, true, 15172, 15172 * 64, 986180 - 15172 * 64, 0},
      // 3 rows of 7 bytes: average 3 (not 2), 986180 / 67 rows.
      {"average rounded up", 1000000, 3 * 64, 7, true, 14719, 14719 * 64, 986180 - 14719 * 64, 0},
  };
  for (const Row& r : rows) {
    ShmReserve res;
    EXPECT_EQ(shmIncrementalReserve(r.budget, r.inode_area, r.data_area, &res), r.fits) << r.what;
    EXPECT_EQ(res.rows, r.rows) << r.what;
    EXPECT_EQ(res.inode_area, r.inode) << r.what;
    EXPECT_EQ(res.data_area, r.data) << r.what;
    EXPECT_EQ(res.needed, r.needed) << r.what;
  }

  // Rule 5.
  ShmSuperBlock sb;
  std::memset(&sb, 0, sizeof sb);
  // The two calls differ only in the first flag, and the second runs on the block the first one
  // filled. Its zeros therefore show that the state and the growth percentages are overwritten,
  // not merged. With the flag set, the new area size stops at 0x60000000 although the budget is
  // 0x70000000; without it, the whole budget is taken.
  shmSetLoadFields(&sb, true, true, 0x70000000, 10, 0, 300);
  EXPECT_EQ(sb.new_data_area_size, 0x60000000u);
  EXPECT_EQ(sb.memory_budget, 0x70000000u);
  EXPECT_EQ(sb.state_flags, kStateOrdered);
  EXPECT_EQ(sb.inode_grow_pct + sb.data_grow_pct, 100);
  EXPECT_EQ(sb.inode_count, 10u);
  EXPECT_EQ(sb.cur_data_used, 300u);
  shmSetLoadFields(&sb, false, true, 0x70000000, 10, 0, 300);
  EXPECT_EQ(sb.new_data_area_size, 0x70000000u);
  EXPECT_EQ(sb.state_flags, 0);
  EXPECT_EQ(sb.inode_grow_pct + sb.data_grow_pct, 0);
  EXPECT_EQ(sb.max_data_areas, 1);
}

TEST(ShmLayoutTest, RoomRuleOfAnIncrementalUpdate) {
  ShmSuperBlock sb;
  std::memset(&sb, 0, sizeof sb);
  sb.data_area_size[0] = 1000;
  sb.cur_data_used = 900;
  sb.max_data_areas = 1;
  sb.new_data_area_size = 500;
  // 900 used of 1000 leaves 100 bytes, so a row of 100 fits to the last byte and one of 101 does
  // not. Once a second area is allowed, the 101 bytes go to its start and the 100 left over are
  // reported as the tail.
  ShmPlace p = shmRoomForRow(sb, 100);
  EXPECT_EQ(p.room, ShmRoom::kFits);
  EXPECT_EQ(p.offset, 900u);
  EXPECT_EQ(shmRoomForRow(sb, 101).room, ShmRoom::kNoRoom);
  sb.max_data_areas = 2;
  p = shmRoomForRow(sb, 101);
  EXPECT_EQ(p.room, ShmRoom::kNextArea);
  EXPECT_EQ(p.area, 1);
  EXPECT_EQ(p.offset, 0u);
  EXPECT_EQ(p.tail, 100u);
  EXPECT_EQ(shmRoomForRow(sb, 501).room, ShmRoom::kNoRoom);  // larger than a new area
  sb.cur_data_area = 4;
  // The limit of 9 is set above the five areas the layout has, so the refusal comes from the fixed
  // number of areas. With 20 used of 10, an unsigned subtraction would wrap to a huge remainder
  // and let the row in.
  sb.max_data_areas = 9;
  sb.data_area_size[4] = 10;
  sb.cur_data_used = 10;
  EXPECT_EQ(shmRoomForRow(sb, 1).room, ShmRoom::kNoRoom);  // no sixth area
  sb.cur_data_used = 20;  // a damaged cursor gives no room, never a wrap
  EXPECT_EQ(shmRoomForRow(sb, 1).room, ShmRoom::kNoRoom);
}

TEST(ShmLayoutTest, TheMarkerFileHoldsOneLineAndReplacesALinkWithoutFollowingIt) {
  vkttest::TempDir dir;
  ShmSegmentSet set;
  std::memset(&set, 0, sizeof set);
  set.size[kShmSlotSuper] = kShmSuperSize;
  set.size[kShmSlotInodes] = 640;
  set.size[kShmSlotData] = 1000;
  set.size[kShmSlotData + 4] = 5;
  set.size[kShmSlotTemp] = 77;  // the quote counter is no segment
  std::string marker = dir.Path("DOC1.SHM");
  std::string target = dir.Path("elsewhere");
  vkttest::WriteFile(target, std::string("keep"));
  ASSERT_EQ(::symlink(target.c_str(), marker.c_str()), 0);
  ASSERT_EQ(shmWriteMarkerFile(marker.c_str(), &set), 0);
  EXPECT_EQ(vkttest::ReadFile(target), std::vector<unsigned char>({'k', 'e', 'e', 'p'}));
  std::vector<unsigned char> text = vkttest::ReadFile(marker);
  // The total is 13820 + 640 + 1000 + 5 = 15465. The fifth data area counts although those between
  // are empty, and the 77 in the temp slot does not.
  EXPECT_EQ(std::string(text.begin(), text.end()), "  Shared memory size   = 15465 \n");
  EXPECT_EQ(vkttest::ListDir(dir.path()), std::vector<std::string>({"DOC1.SHM", "elsewhere"}));
  EXPECT_NE(shmWriteMarkerFile(dir.Path("missing/DOC1.SHM").c_str(), &set), 0);

  // What a writer of this process id left when it was killed before its
  // rename does not stop the next one.
  std::string left = marker + ".new" + std::to_string(::getpid());
  vkttest::WriteFile(left, std::string("half"));
  ::unlink(marker.c_str());
  ASSERT_EQ(shmWriteMarkerFile(marker.c_str(), &set), 0);
  text = vkttest::ReadFile(marker);
  EXPECT_EQ(std::string(text.begin(), text.end()), "  Shared memory size   = 15465 \n");
  EXPECT_FALSE(vkttest::Exists(left));
}

TEST(ShmLayoutTest, ARunClaimsTheCacheOnlyWhenNoRunHoldsIt) {
  ShmSuperBlock sb;
  std::memset(&sb, 0, sizeof sb);
  sb.state_flags = kStateOrdered;
  EXPECT_TRUE(shmClaimRunning(&sb, kStateIncremental));
  EXPECT_EQ(sb.state_flags, kStateOrdered | kStateIncremental);
  // Each of these three states blocks a claim, whatever kind of run asks, and the refused claim
  // leaves the flags as they were. The ordered bit describes the index and does not block, as the
  // first claim above shows.
  for (uint16_t held : {kStateReorg, kStateIncremental, kStateChanging}) {
    sb.state_flags = static_cast<uint16_t>(kStateOrdered | held);
    EXPECT_FALSE(shmClaimRunning(&sb, kStateReorg)) << held;
    EXPECT_EQ(sb.state_flags, kStateOrdered | held);
  }
}

}  // namespace
