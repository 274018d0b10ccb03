// The cache functions of the changed rows over a cache the fixture makes:
// finding a key's inode, room for a row, and a row's values.
#include "admin/changed_rows.h"

#include <gtest/gtest.h>

#include "tests/admin/cache_fixture.h"

namespace {

using kq5test::CacheFixture;

TEST(FindInodeTest, MatchesKeysAsTheLogWritesThem) {
  struct Case {
    int16_t type;
    const char* cached;  // inode 1's key (inode 0 is empty, inode 2 holds "x")
    const char* key;     // the log's key
    int64_t found;
  } cases[] = {
      {4, "5", "5", 1},
      {4, "5", "50", kRowNoInode},
      {4, "55", "5", kRowNoInode},
      // A DATE key as the log writes it and as the cache holds it.
      {9, "2001.08.16", "2001-08-16", 1},
      {91, "2001.08.16", "2001-08-16", 1},
      {93, "2001-08-16-10.00.00", "2001-08-16 10:00:00", 1},
      {9, "2001.08.17", "2001-08-16", kRowNoInode},
      // Without the date rule the separators count.
      {12, "2001.08.16", "2001-08-16", kRowNoInode},
      // Quotes are doubled in both.
      {12, "O''Hara", "O''Hara", 1},
      {12, "O''Hara", "O'Hara", kRowNoInode},
      // A CHAR key is cached with its padding; the log's key is trimmed.
      {1, "abc   ", "abc", 1},
  };
  for (const Case& c : cases) {
    CacheFixture f;
    f.Make({{}, {c.cached, "title"}, {"x", "t"}}, 8, 256, c.type);
    EXPECT_EQ(findInode(f.set(), c.key, 0, c.type), c.found) << c.cached << " " << c.key;
    KeyInodeMap map;
    ASSERT_EQ(map.Build(f.set(), 0, c.type), 0);
    EXPECT_EQ(map.Find(c.key), c.found) << c.cached << " " << c.key;
    EXPECT_EQ(map.Find("x"), 2);
    // Kept for the keys asked for alone, matched the same way.
    std::vector<std::string_view> only = {c.key};
    ASSERT_EQ(map.Build(f.set(), 0, c.type, &only), 0);
    EXPECT_EQ(map.Find(c.key), c.found) << c.cached << " " << c.key;
    EXPECT_EQ(map.Find("x"), kRowNoInode);
  }
}

TEST(FindInodeTest, AValueOutsideTheAreaIsNotMapped) {
  CacheFixture f;
  f.Make({{"1", "a"}, {"2", "b"}}, 4, 64);
  f.inode(1)->data_offset = 64;
  EXPECT_EQ(findInode(f.set(), "1", 0, 4), 0);
  EXPECT_EQ(findInode(f.set(), "2", 0, 4), kRowNotMapped);
  KeyInodeMap map;
  EXPECT_EQ(map.Build(f.set(), 0, 4), kRowNotMapped);
  // Also when the key asked for is mapped.
  std::vector<std::string_view> only = {"1"};
  EXPECT_EQ(map.Build(f.set(), 0, 4, &only), kRowNotMapped);
}

TEST(AllocateRowSpaceTest, TheCurrentAreaOrNoRoom) {
  CacheFixture f;
  f.Make({{"1", "abc"}}, 4, 20);
  ShmSuperBlock* sb = f.super();
  char* place = nullptr;
  uint16_t area = 9;
  EXPECT_EQ(allocateRowSpace(f.set(), 10, &place, &area, f.marker().c_str()), 4);
  EXPECT_EQ(area, 0);
  EXPECT_EQ(place, f.data() + 4);
  EXPECT_EQ(sb->cur_data_used, 14u);
  // Six bytes are left and no other area may be made.
  EXPECT_EQ(allocateRowSpace(f.set(), 7, &place, &area, f.marker().c_str()), kRowNoRoom);
  EXPECT_EQ(sb->cur_data_used, 14u);
  EXPECT_EQ(allocateRowSpace(f.set(), 6, &place, &area, f.marker().c_str()), 14);
  EXPECT_EQ(sb->cur_data_used, 20u);
  EXPECT_EQ(sb->data_area_freed[0], 0u);
}

TEST(StoreRowValuesTest, ValuesBackToBackAndTheirSizes) {
  CacheFixture f;
  f.Make({{"1", "old title"}}, 4, 64);
  ShmInode* inode = f.inode(0);
  EXPECT_EQ(rowSize(*inode), 10u);
  char* place = nullptr;
  uint16_t area = 0;
  int64_t at = allocateRowSpace(f.set(), 6, &place, &area, f.marker().c_str());
  ASSERT_EQ(at, 10);
  inode->data_offset = static_cast<uint32_t>(at);
  storeRowValues(inode, place, {"1", "", "it''s"});
  EXPECT_EQ(f.Values(0), (std::vector<std::string>{"1", "", "it''s"}));
  EXPECT_EQ(std::string(f.data() + 10, 6), "1it''s");
  EXPECT_EQ(inode->value_size[3], 0);
  EXPECT_EQ(rowSize(*inode), 6u);
}

}  // namespace

namespace {

TEST(RereadTest, StatementFromTheLoadStatement) {
  struct Case {
    const char* select_text;
    std::vector<const char*> numeric;
    const char* reread;
  } cases[] = {
      {"SELECT BODY,ID, TITLE FROM MAIN.DOCS ORDER BY ID FOR READ ONLY",
       {},
       "SELECT BODY,ID, TITLE FROM MAIN.DOCS"},
      {"select body,id, title from Main.Docs order by id for read only",
       {"PRICE", "QTY"},
       "SELECT BODY,ID, TITLE, PRICE, QTY FROM Main.Docs"},
      {"SELECT BODY,ID FROM  S.T", {}, "SELECT BODY,ID FROM S.T"},
      {"SELECT BODY,ID", {}, ""},
  };
  for (const Case& c : cases) {
    ShmSuperBlock sb;
    std::memset(&sb, 0, sizeof sb);
    std::snprintf(sb.select_text, sizeof sb.select_text, "%s", c.select_text);
    for (size_t k = 0; k < c.numeric.size(); ++k) {
      std::snprintf(sb.item_col_name[k], sizeof sb.item_col_name[k], "%s", c.numeric[k]);
    }
    EXPECT_EQ(rereadStatement(sb), c.reread) << c.select_text;
  }
}

TEST(RereadTest, KeyConditionCastsTheBoundKey) {
  struct Case {
    const char* typedecl;
    const char* condition;
  } cases[] = {
      {"INTEGER", "ID = INTEGER(?)"},
      {"int4", "CHAR(ID) = ?"},
      {"VARCHAR(30)", "ID = VARCHAR(?)"},
      {"DATE", "ID = DATE(?)"},
      {"DECIMAL(9,2)", "ID = DECIMAL(?)"},
      {"", "CHAR(ID) = ?"},
      {"BLOB", "CHAR(ID) = ?"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rereadCondition("ID", c.typedecl), c.condition) << c.typedecl;
}

}  // namespace
