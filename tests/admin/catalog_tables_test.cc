// The report of a bind's SQLCA: what is printed and what it decides.
#include "admin/catalog_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kq5/sqlca.h"
#include "tests/admin/admin_test_util.h"

namespace {

TEST(CheckError, ReportsErrorsAndWarnings) {
  kq5test::EchoMessages messages;
  struct Row {
    int32_t sqlcode;
    const char* state;
    const char* text;
    int result;
    std::string printed;
  };
  const Row kRows[] = {
      {0, "00000", "", 0, ""},
      {-31, "58031", "no file", 1,
       "[6000::] \n[6001:\nStep: 0 ] \n[6002:: -31 ] \n"
       "[check_error] SQLCODE=-31 no file SQLSTATE=58031\n"
       "[check_error] 58031: The bind file could not be opened.[6003::] \n"},
      // A warning goes on, with 6004.
      {20, "01000", "", 0,
       "[6000::] \n[6001:\nStep: 0 ] \n[6002:: 20 ] \n"
       "[check_error] SQLCODE=20 The statement completed with a warning. SQLSTATE=01000\n"
       "[check_error] 01000: A warning was returned.[6003::] \n[6004::] \n"},
      // A state without a text of its own shows no state line.
      {-1, "ZZ999", "odd", 1,
       "[6000::] \n[6001:\nStep: 0 ] \n[6002:: -1 ] \n"
       "[check_error] SQLCODE=-1 odd SQLSTATE=ZZ999[6003::] \n"},
  };
  for (const Row& r : kRows) {
    kq5::sqlca ca;
    kq5::SetSqlca(&ca, r.sqlcode, r.state, r.text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.result, check_error("\nStep", &ca)) << r.sqlcode;
    EXPECT_EQ(r.printed, testing::internal::GetCapturedStdout()) << r.sqlcode;
  }
}

}  // namespace
