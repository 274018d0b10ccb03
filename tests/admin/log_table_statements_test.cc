// The statements of the log and React tables and of the four triggers as
// the program fills them (before the dialect), against the texts written
// out by hand, and the names of the objects of an index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/log_tables.h"

namespace {

TEST(LogTableStatementsTest, FilledForDoc1OnMainDocs) {
  // The key's name and type go between TS and SEQ. The log table adds NOT NULL to the key; the
  // React table below does not.
  EXPECT_EQ(
      logTableStatement("INXDOC1_UPDATES", "ID", "INTEGER", nullptr),
      "CREATE TABLE KQ5QV.INXDOC1_UPDATES( STATUS     INT       NOT NULL DEFAULT 0,OPERATION  "
      "CHAR      NOT NULL DEFAULT 'I',TS         TIMESTAMP NOT NULL DEFAULT CURRENT TIMESTAMP,ID "
      "INTEGER NOT NULL,SEQ        BIGINT    NOT NULL GENERATED ALWAYS AS IDENTITY)");
  // The last argument is the tablespace and adds " IN TS1". Null leaves the clause out here, and
  // an empty string does so for the React table.
  EXPECT_EQ(
      logTableStatement("INXDOC1_UPDATES", "NAME", "VARCHAR(30)", "TS1"),
      "CREATE TABLE KQ5QV.INXDOC1_UPDATES( STATUS     INT       NOT NULL DEFAULT 0,OPERATION  "
      "CHAR      NOT NULL DEFAULT 'I',TS         TIMESTAMP NOT NULL DEFAULT CURRENT TIMESTAMP,NAME "
      "VARCHAR(30) NOT NULL,SEQ        BIGINT    NOT NULL GENERATED ALWAYS AS IDENTITY) IN TS1");
  EXPECT_EQ(reactTableStatement("INXDOC1_REACT", "ID", "INTEGER", ""),
            "CREATE TABLE KQ5QV.INXDOC1_REACT( INODE_INX  INT       NOT NULL,ID INTEGER)");
  EXPECT_EQ(reactTableStatement("INXDOC1_REACT", "ID", "INTEGER", "TS1"),
            "CREATE TABLE KQ5QV.INXDOC1_REACT( INODE_INX  INT       NOT NULL,ID INTEGER) IN TS1");

  // The trigger supplies only OPERATION and the key. STATUS and TS come from the defaults of the
  // log table and SEQ from its identity, so those column definitions and the triggers have to be
  // changed together.
  EXPECT_EQ(
      insertTriggerStatement("DOC1", "MAIN.DOCS", "INXDOC1_UPDATES", "ID"),
      "CREATE TRIGGER KQ5QV.DOC1_INS AFTER INSERT ON MAIN.DOCS REFERENCING NEW AS N FOR EACH ROW "
      "MODE KQ5SQL INSERT INTO KQ5QV.INXDOC1_UPDATES(OPERATION,ID) VALUES ('I',N.ID)");
  std::vector<std::string> update =
      updateTriggerStatements("DOC1", "BODY,ID,TITLE,PRICE", "MAIN.DOCS", "INXDOC1_UPDATES", "ID");
  // Stops the test before the indexing below if there are not exactly two statements.
  ASSERT_EQ(update.size(), 2u);
  EXPECT_EQ(
      update[0],
      "CREATE TRIGGER KQ5QV.DOC1_UPDEF AFTER UPDATE OF BODY,ID,TITLE,PRICE ON MAIN.DOCS "
      "REFERENCING OLD AS O NEW AS N FOR EACH ROW MODE KQ5SQL WHEN( O.ID = N.ID ) BEGIN ATOMIC "
      "INSERT INTO KQ5QV.INXDOC1_UPDATES(OPERATION,ID) VALUES ('U',N.ID); END");
  // The two conditions split the updates by whether the key changed. A change of ID from 5 to 7 is
  // logged as 'D' for 5 and then 'I' for 7, while an update that keeps the key gives a single 'U'.
  EXPECT_EQ(
      update[1],
      "CREATE TRIGGER KQ5QV.DOC1_UPDPK AFTER UPDATE OF BODY,ID,TITLE,PRICE ON MAIN.DOCS "
      "REFERENCING OLD AS O NEW AS N FOR EACH ROW MODE KQ5SQL WHEN( O.ID <> N.ID ) BEGIN ATOMIC "
      "INSERT INTO KQ5QV.INXDOC1_UPDATES(OPERATION,ID) VALUES ('D',O.ID); INSERT INTO "
      "KQ5QV.INXDOC1_UPDATES(OPERATION,ID) VALUES ('I',N.ID); END");
  // A deleted row has no new image, so the key is taken from O.
  EXPECT_EQ(
      deleteTriggerStatement("DOC1", "MAIN.DOCS", "INXDOC1_UPDATES", "ID"),
      "CREATE TRIGGER KQ5QV.DOC1_DEL AFTER DELETE ON MAIN.DOCS REFERENCING OLD AS O FOR EACH ROW "
      "MODE KQ5SQL INSERT INTO KQ5QV.INXDOC1_UPDATES(OPERATION,ID) VALUES ('D',O.ID)");
}

TEST(LogTableStatementsTest, ObjectNames) {
  char name[kIiuNameSize];
  iiuObjectName(name, "ABCDEFGHI", kIiuLogTable);
  EXPECT_STREQ(name, "INXABCDEFGHI_UPDATES");
  iiuObjectName(name, "ABCDEFGHI", kIiuReactTable);
  EXPECT_STREQ(name, "INXABCDEFGHI_REACT");
  // The id is put in upper case, so the names do not depend on how it was typed.
  iiuObjectName(name, "doc1", kIiuLogTable);
  EXPECT_STREQ(name, "INXDOC1_UPDATES");
  // The id is cut so that a name stays within 128 characters.
  std::string longest(130, 'A');
  iiuObjectName(name, longest.c_str(), kIiuLogTable);
  // 3 for INX, 117 of the id and 8 for _UPDATES make 128. The shorter _REACT leaves room for 119.
  EXPECT_EQ(std::string(name), "INX" + std::string(117, 'A') + "_UPDATES");
  iiuObjectName(name, longest.c_str(), kIiuReactTable);
  EXPECT_EQ(std::string(name), "INX" + std::string(119, 'A') + "_REACT");

  // Trigger names: 14 characters of the id before _INS and _DEL, 12 before
  // _UPDEF and _UPDPK (at most 18 in all).
  struct Row {
    const char* id;
    const char* ins;
    const char* updef;
    const char* updpk;
    const char* del;
  };
  // The first id has 9 characters and stays whole. The second has 16 and is cut twice over: 14 + 4
  // = 18 for _INS and _DEL, 12 + 6 = 18 for _UPDEF and _UPDPK.
  const Row rows[] = {
      {"ABCDEFGHI", "ABCDEFGHI_INS", "ABCDEFGHI_UPDEF", "ABCDEFGHI_UPDPK", "ABCDEFGHI_DEL"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMN_INS", "ABCDEFGHIJKL_UPDEF", "ABCDEFGHIJKL_UPDPK",
       "ABCDEFGHIJKLMN_DEL"},
  };
  // Takes the name out of a statement: the text after the prefix up to the next blank, so "CREATE
  // TRIGGER KQ5QV.DOC1_INS AFTER ..." gives "DOC1_INS".
  auto trigger = [](const std::string& statement) {
    std::string prefix = "CREATE TRIGGER KQ5QV.";
    size_t end = statement.find(' ', prefix.size());
    return statement.substr(prefix.size(), end - prefix.size());
  };
  for (const Row& r : rows) {
    // The short arguments only fill the other places of the statement; the expected names follow
    // from the id alone.
    std::vector<std::string> update = updateTriggerStatements(r.id, "A", "T", "L", "K");
    EXPECT_EQ(trigger(insertTriggerStatement(r.id, "T", "L", "K")), r.ins);
    EXPECT_EQ(trigger(update[0]), r.updef);
    EXPECT_EQ(trigger(update[1]), r.updpk);
    EXPECT_EQ(trigger(deleteTriggerStatement(r.id, "T", "L", "K")), r.del);
  }
}

}  // namespace
