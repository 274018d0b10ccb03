/*
 * Compares the texts VKTgetMessage builds from an ApiStatus, in English and in Japanese, with
 * expected strings, and checks that VKTinit and VKTtermThread zero the record. Status makes a
 * record from codes and names, and Message passes it through the call and returns the text. The
 * size tests fill the name fields directly, so that their lengths do not depend on vktShortenName.
 */
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/status.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

std::string Message(int kind, const ApiStatus& st) {
  char text[VKT_MESSAGE_BUFSIZE];
  // The fill makes a missing terminator visible: the all-zero record expects an empty text, which
  // an untouched buffer would not give.
  std::memset(text, 'X', sizeof text);
  VKTgetMessage(kind, &st, text);
  return text;
}

// The record starts zeroed, so detail and retrieve_status stay 0 unless a test sets them
// afterwards.
ApiStatus Status(int rc, int ec, int err = 0, const char* n1 = nullptr, const char* n2 = nullptr) {
  ApiStatus st{};
  st.retcode = rc;
  st.errcode = ec;
  st.system_errno = err;
  vktShortenName(st.errfname1, n1);
  vktShortenName(st.errfname2, n2);
  return st;
}

struct Row {
  int kind;
  ApiStatus st;
  const char* text;
};

TEST(GetMessage, EnglishRows) {
  // A retcode of 0 can still give a text: retrieve_status 1 alone yields the stopped-search
  // message.
  ApiStatus stopped{};
  stopped.retrieve_status = 1;
  ApiStatus stone{};
  stone.retcode = 153;
  stone.errcode = 1821;
  // This text takes its document number from detail, here 2; for retcode 30 the number comes from
  // errcode.
  stone.detail = 2;
  ApiStatus stop151 = Status(151, 12, 0, "stop.lst");
  stop151.detail = 7;
  // A kind with higher bits set goes by its low byte: 0x106 gives English text as 6 does.
  const Row rows[] = {
      {6, Status(9, 2117, 2, "a/b", "c/d"), "Rename error. From: a/b  To: c/d  errcode = 2117 errno = 2"},
      {37, Status(1, 1), "Codepage parameter cannot be interpreted."},
      {0, Status(1, 1), "Codepage parameter cannot be interpreted."},
      {255, Status(1, 1), "Codepage parameter cannot be interpreted."},
      {0x106, Status(23, 0), "VKT version error. V4_0"},
      {6, Status(30, 7), "Document number is too large. Document No. = 7, Max.= 2147483646"},
      {6, Status(31, 99), "Document is too large. Number of char. = 99, Max.= 1073741823"},
      {6, Status(34, 55), "Start position error."},
      {6, Status(33, 55), "Error has occurred. (retcode, errcode) = (33, 55)"},
      {6, Status(200, 1), "Error has occurred. (retcode, errcode) = (200, 1)"},
      {6, Status(154, 601), "Some of the key patterns exceed the limit. errcode = 601"},
      {6, Status(50, 1229), "This function is not supported. errcode = 1229"},
      {6, Status(3, 201, 13, "ix/IDX"), "ix/IDX Open error. errcode = 201 errno = 13"},
      {6, Status(8, 5, 2, "f"), "f Delete error. errcode = 5 erro = 2"},
      {6, Status(20, 0), "Index does not exist."},
      {6, Status(102, 0), "Query syntax error."},
      {6, Status(115, 1601), "NULL must be set in the reserved parameter."},
      {6, Status(128, 1700), "Reserved fields must be cleared by zero. Error-Number = 1700."},
      {6, Status(140, 2115, 0, "Temporary Directory"),
       "Directory Temporary Directory creation error.errcode = 2115 errno = 0"},
      {6, stone, "This document number has already been used. Document number = 2, errcode = 1821"},
      {6, stop151, "Stopword file stop.lst (line = 7) define error. errcode = 12"},
      {6, stopped, "Search has been stopped because of too many results."},
      {6, ApiStatus{}, ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Message(r.kind, r.st), r.text) << "kind " << r.kind << " retcode " << r.st.retcode;
  }
}

// ToHex puts spaces between the bytes and the literals have none, so the expected digits go
// through Hex and ToHex as well.
TEST(GetMessage, JapaneseIsShiftJis) {
  // "索引がありません。" and "ファイルの終わりです。" in code page 932.
  EXPECT_EQ(vkttest::ToHex(vkttest::Hex("8df588f882aa82a082e882dc82b982f18142")),
            [] {
              std::string m = Message(1, Status(20, 0));
              return vkttest::ToHex(std::vector<unsigned char>(m.begin(), m.end()));
            }());
  std::string eof = Message(0x301, Status(19, 0));
  EXPECT_EQ(vkttest::ToHex(std::vector<unsigned char>(eof.begin(), eof.end())),
            vkttest::ToHex(vkttest::Hex("837483408343838b82cc8f4982ed82e882c582b78142")));
  std::string unk = Message(1, Status(33, 4));
  EXPECT_NE(unk.find(" = 33, 4"), std::string::npos);
  // A refused second maintenance run has its own text in both languages:
  // "インデックスは別の保守処理が使用中です。エラーコード = 2335".
  std::string in_use = Message(1, Status(21, 2335));
  EXPECT_EQ(vkttest::ToHex(std::vector<unsigned char>(in_use.begin(), in_use.end())),
            vkttest::ToHex(vkttest::Hex("8343839383668362834e835882cd95ca82cc95db8ee78f88979d82aa8e679770928682c582b7814283478389815b8352815b8368203d2032333335")));
  // Retcode 21 is split by errcode: 2335 has its own text, while 7 gets the general one.
  EXPECT_EQ(Message(6, Status(21, 2335)), "The index is in use by another maintenance run. errcode = 2335");
  EXPECT_EQ(Message(6, Status(21, 7)), "Incorrect function call. errcode = 7");
}

// INT_MIN prints as 11 characters, the longest an int can take. Names and numbers make 2 * 510 + 2
// * 11 = 1042; the English row's 47 fixed characters bring that to 1089, below the Japanese 1104.
TEST(GetMessage, WorstCaseFitsTheBuffer) {
  std::string n1(510, 'a'), n2(510, 'b');
  ApiStatus st{};
  st.retcode = 9;
  st.errcode = INT_MIN;
  st.system_errno = INT_MIN;
  std::memcpy(st.errfname1, n1.c_str(), n1.size() + 1);
  std::memcpy(st.errfname2, n2.c_str(), n2.size() + 1);
  EXPECT_EQ(Message(1, st).size(), 1104u);
  EXPECT_LT(Message(6, st).size(), 1104u);
}

// Both fields are filled to their last byte with no terminator, so the formatter must stop by
// length, after 511 characters of each name.
TEST(GetMessage, UnterminatedNamesAreBounded) {
  ApiStatus st{};
  st.retcode = 9;
  std::memset(st.errfname1, 'x', sizeof st.errfname1);
  std::memset(st.errfname2, 'y', sizeof st.errfname2);
  std::string m = Message(6, st);
  EXPECT_NE(m.find("From: " + std::string(511, 'x') + "  To: " + std::string(511, 'y') + "  errcode"),
            std::string::npos);
}

TEST(Lifecycle, ClearTheRecord) {
  ApiStatus st;
  // Nonzero bytes go in first, and memcmp covers the whole record, so a byte the call leaves alone
  // fails the test.
  std::memset(&st, 0x5a, sizeof st);
  EXPECT_EQ(VKTinit(&st), 0);
  ApiStatus zero{};
  EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
  std::memset(&st, 1, sizeof st);
  EXPECT_EQ(VKTtermThread(&st), 0);
  EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
}

}  // namespace
