// The collapse of a pass's log entries, key by key, newest first.
#include "admin/incremental_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Entries of one key from a string of operations, newest first, with SEQs
// counting down from 10 (the newest row has the largest SEQ).
std::vector<LogEntry> Key(const std::string& key, const std::string& ops) {
  std::vector<LogEntry> out;
  int64_t seq = 10;
  for (char op : ops) out.push_back(LogEntry{key, op, {seq--}});
  return out;
}

std::string Show(const std::vector<LogEntry>& entries) {
  std::string s;
  for (const LogEntry& e : entries) {
    s += e.key + ":" + e.operation;
    std::vector<int64_t> seqs = e.seqs;
    std::sort(seqs.begin(), seqs.end());
    for (int64_t q : seqs) s += "," + std::to_string(q);
    s += " ";
  }
  return s;
}

std::string Seqs(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  std::string s;
  for (int64_t q : v) s += std::to_string(q) + " ";
  return s;
}

TEST(CollapseLogTest, PerKeySequences) {
  struct Case {
    const char* ops;     // newest first; SEQs 10, 9, 8, ...
    const char* left;    // entries left with the SEQs each stands for
    const char* marked;  // SEQs marked by the collapse
  } cases[] = {
      {"I", "k:I,10 ", ""},
      {"D", "k:D,10 ", ""},
      // Inserted and deleted since the last pass: nothing, both marked.
      {"DI", "", "9 10 "},
      // Deleted and inserted again: one update standing for both rows,
      // neither marked by the collapse.
      {"ID", "k:U,9,10 ", ""},
      {"UU", "k:U,10 ", "9 "},
      {"UI", "k:I,9 ", "10 "},
      {"DU", "k:D,10 ", "9 "},
      {"DUI", "", "8 9 10 "},
      {"UUU", "k:U,10 ", "8 9 "},
      // A delete, re-insert and update of an existing key: the newest
      // update stands alone, the older rows are marked.
      {"UID", "k:U,10 ", "8 9 "},
      // Inserted, deleted, inserted again: the newest insert stays.
      {"IDI", "k:I,10 ", "8 9 "},
      // Deleted, inserted, deleted: the row is gone.
      {"DID", "k:D,8 ", "9 10 "},
      // Logs the triggers cannot write keep the newest entry.
      {"II", "k:I,10 ", "9 "},
      {"IU", "k:I,10 ", "9 "},
  };
  for (const Case& c : cases) {
    std::vector<LogEntry> entries = Key("k", c.ops);
    std::vector<int64_t> marked;
    int left = collapseLog(&entries, &marked);
    EXPECT_EQ(Show(entries), c.left) << c.ops;
    EXPECT_EQ(left, static_cast<int>(entries.size())) << c.ops;
    EXPECT_EQ(Seqs(marked), c.marked) << c.ops;
  }
}

TEST(CollapseLogTest, KeysCollapseApartAndKeepTheirOrder) {
  std::vector<LogEntry> entries;
  for (auto part : {Key("1", "DI"), Key("2", "U"), Key("3", "ID"), Key("4", "DU")}) {
    entries.insert(entries.end(), part.begin(), part.end());
  }
  std::vector<int64_t> marked;
  EXPECT_EQ(collapseLog(&entries, &marked), 3);
  EXPECT_EQ(Show(entries), "2:U,10 3:U,9,10 4:D,10 ");
  EXPECT_EQ(Seqs(marked), "9 9 10 ");

  std::vector<LogEntry> gone = Key("1", "DI");
  marked.clear();
  EXPECT_EQ(collapseLog(&gone, &marked), 0);
  EXPECT_TRUE(gone.empty());
}

}  // namespace
