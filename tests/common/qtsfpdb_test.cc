/*
 * Runs the connect, disconnect and diagnostics code against a table of fake database calls, so no
 * driver or server is needed. The fixture installs the table and points g_fake at its own script.
 * The fakes other than FError log their name through Result, which also picks their return code,
 * and FError hands out the diagnostic text. The tests compare the log with the expected call order
 * and the captured stdout with the expected messages. Because g_fake is one global pointer, only
 * one script can be active at a time.
 */
#include "common/cli_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A scripted call-level interface: every call is logged; `fail_call` makes
// the call of that name return `fail_rc`; SQLError gives one record per
// round of diagnostics.
struct Fake {
  std::vector<std::string> log;
  // Compared with the whole logged name, so an option call must be given with its numbers, as in
  // "SetConnectOption 102=0". Empty matches no call.
  std::string fail_call;
  SQLRETURN fail_rc = SQL_ERROR;
  bool connect_had_user = false;
  bool connect_had_password = false;
  std::string user, password;
  // True while one diagnostic record waits to be read; it starts true, so a test that calls the
  // code directly gets a record too.
  bool error_pending = true;
};
Fake* g_fake = nullptr;

// Arms a new diagnostic record on success as well as on failure, so a record read earlier does not
// silence a later call.
SQLRETURN Result(const std::string& name) {
  g_fake->log.push_back(name);
  g_fake->error_pending = true;
  return g_fake->fail_call == name ? g_fake->fail_rc : SQL_SUCCESS;
}

// Only the addresses matter: each allocating fake gives out a different one, so a test can tell
// which handle arrived where.
int g_handle_store[4];
SQLRETURN FAllocEnv(SQLHENV* h) { *h = &g_handle_store[0]; return Result("AllocEnv"); }
SQLRETURN FAllocConnect(SQLHENV, SQLHDBC* h) { *h = &g_handle_store[1]; return Result("AllocConnect"); }
SQLRETURN FSetConnectOption(SQLHDBC, SQLUSMALLINT option, SQLULEN value) {
  return Result("SetConnectOption " + std::to_string(option) + "=" + std::to_string(value));
}
SQLRETURN FConnect(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR* uid, SQLSMALLINT, SQLCHAR* pwd,
                   SQLSMALLINT) {
  // The flags record whether a pointer was passed at all; the strings alone could not tell a null
  // pointer from empty text, and they keep their old value on null.
  g_fake->connect_had_user = uid != nullptr;
  g_fake->connect_had_password = pwd != nullptr;
  if (uid != nullptr) g_fake->user = reinterpret_cast<char*>(uid);
  if (pwd != nullptr) g_fake->password = reinterpret_cast<char*>(pwd);
  return Result("Connect");
}
SQLRETURN FGetFunctions(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT* supported) {
  *supported = 1;
  return Result("GetFunctions");
}
SQLRETURN FGetInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT max, SQLSMALLINT*) {
  // This type is answered with a number. The others get text holding their own type number, so the
  // trace test can see which type was asked for on each line.
  if (type == SQL_ODBC_SQL_CONFORMANCE) {
    *static_cast<SQLUSMALLINT*>(value) = 1;
  } else {
    std::snprintf(static_cast<char*>(value), static_cast<size_t>(max), "info%d", type);
  }
  return Result("GetInfo");
}
SQLRETURN FAllocStmt(SQLHDBC, SQLHSTMT* h) { *h = &g_handle_store[2]; return Result("AllocStmt"); }
SQLRETURN FTransact(SQLHENV, SQLHDBC, SQLUSMALLINT) { return Result("Transact"); }
SQLRETURN FFreeStmt(SQLHSTMT, SQLUSMALLINT) { return Result("FreeStmt"); }
SQLRETURN FDisconnect(SQLHDBC) { return Result("Disconnect"); }
SQLRETURN FFreeConnect(SQLHDBC) { return Result("FreeConnect"); }
SQLRETURN FFreeEnv(SQLHENV) { return Result("FreeEnv"); }
SQLRETURN FError(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* msg,
                 SQLSMALLINT max, SQLSMALLINT* len) {
  // Ends the round after one record; a caller that reads until SQL_NO_DATA would otherwise loop
  // forever.
  if (!g_fake->error_pending) return SQL_NO_DATA;
  g_fake->error_pending = false;
  // Five characters of SQLSTATE and the NUL.
  std::memcpy(state, "HY000", 6);
  *native = -1;
  std::snprintf(reinterpret_cast<char*>(msg), static_cast<size_t>(max), "[drv] failure text");
  *len = 18;
  return SQL_SUCCESS;
}

// The entries are matched to the members by position. FDisconnect and FFreeConnect have the same
// signature, so swapping them would still compile.
const CliFunctions kFake = {FAllocEnv,  FAllocConnect, FSetConnectOption, FConnect,   FGetFunctions,
                            FGetInfo,   FAllocStmt,    FTransact,         FFreeStmt,  FDisconnect,
                            FFreeConnect, FFreeEnv,    FError};

class QtsfpdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    setCliFunctions(&kFake);
    setCliTrace(false);
  }
  void TearDown() override {
    // The fakes dereference g_fake, so their table is replaced before the pointer is cleared.
    setCliFunctions(nullptr);
    setCliTrace(false);
    g_fake = nullptr;
  }
  Fake fake_;
};

// Codes 0, 1 and 100 pass, the others tried here fail. The diagnostic record is printed for each
// of them, even for 0, while the line naming the code, file and line appears only with trace on
// and not for 0.
TEST_F(QtsfpdbTest, CheckCliRcJudgesEveryCode) {
  struct Row {
    SQLRETURN rc;
    int result;
    const char* line;
  };
  const Row rows[] = {
      {0, 1, nullptr},
      {1, 1, "SQL warning with info returned"},
      {100, 1, "SQL no data found returned"},
      {-1, 0, "Fatal SQL error returned"},
      {-2, 0, "Invalid SQL handle returned"},
      {99, 0, "Unknown SQL error code returned"},
  };
  for (bool trace : {false, true}) {
    setCliTrace(trace);
    for (const Row& r : rows) {
      // checkCliRc is called directly here, so no fake arms the record again; without this line
      // only the first row would print the text.
      fake_.error_pending = true;
      testing::internal::CaptureStdout();
      int result = checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, &g_handle_store[2], r.rc, 321, "qtsfpidx");
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(result, r.result) << r.rc;
      std::string expected = "\n[drv] failure text\n";
      if (trace && r.line != nullptr) {
        expected += std::string("\n") + r.line + ": file=qtsfpidx line=321 \n";
      }
      EXPECT_EQ(out, expected) << "rc " << r.rc << " trace " << trace;
    }
  }
}

TEST_F(QtsfpdbTest, ConnectCallsInOrderAutocommitOffFirst) {
  testing::internal::CaptureStdout();
  CliContext* ctx = cliConnect("KQ5SQ", nullptr, nullptr);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(ctx, nullptr);
  // The three options must be set before Connect. With trace off, neither GetFunctions nor GetInfo
  // is called.
  const std::vector<std::string> expected = {
      "AllocEnv", "AllocConnect", "SetConnectOption 102=0", "SetConnectOption 1255=1",
      "SetConnectOption 1256=1", "Connect", "AllocStmt"};
  EXPECT_EQ(fake_.log, expected);
  EXPECT_EQ(ctx->trace, 0);
  EXPECT_EQ(ctx->hstmt, &g_handle_store[2]);
  EXPECT_EQ(cliDisconnect(ctx), 1);
}

TEST_F(QtsfpdbTest, FailingOptionFreesTheEnvironment) {
  for (const char* call : {"SetConnectOption 102=0", "SetConnectOption 1255=1",
                           "SetConnectOption 1256=1"}) {
    // Assigns into the same object, so g_fake stays valid while the log and the pending record
    // start afresh.
    fake_ = Fake();
    fake_.fail_call = call;
    testing::internal::CaptureStdout();
    CliContext* ctx = cliConnect("KQ5SQ", "u", "p");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx, nullptr) << call;
    EXPECT_EQ(fake_.log.back(), "FreeEnv") << call;
    for (const std::string& c : fake_.log) EXPECT_NE(c, "Connect") << call;
    EXPECT_NE(out.find("[drv] failure text"), std::string::npos) << call;
  }
}

TEST_F(QtsfpdbTest, ConnectWithInfoFails) {
  fake_.fail_call = "Connect";
  // checkCliRc passes this code as a warning, yet at Connect it ends the attempt. The exact output
  // also shows that the cleanup afterwards prints nothing more.
  fake_.fail_rc = SQL_SUCCESS_WITH_INFO;
  testing::internal::CaptureStdout();
  CliContext* ctx = cliConnect("KQ5SQ", nullptr, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(out, "\n[drv] failure text\n");
}

TEST_F(QtsfpdbTest, UserAndPasswordOnlyTogether) {
  testing::internal::CaptureStdout();
  // A password without a user is dropped, and Connect gets null for both.
  CliContext* ctx = cliConnect("KQ5SQ", nullptr, "secret");
  ASSERT_NE(ctx, nullptr);
  EXPECT_FALSE(fake_.connect_had_user);
  EXPECT_FALSE(fake_.connect_had_password);
  EXPECT_EQ(cliDisconnect(ctx), 1);
  ctx = cliConnect("KQ5SQ", "admin", "secret");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(fake_.user, "admin");
  EXPECT_EQ(fake_.password, "secret");
  EXPECT_EQ(cliDisconnect(ctx), 1);
  testing::internal::GetCapturedStdout();
}

TEST_F(QtsfpdbTest, TracePrintsTheServerInformation) {
  setCliTrace(true);
  testing::internal::CaptureStdout();
  CliContext* ctx = cliConnect("KQ5SQ", "admin", "secret");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->trace, 1);
  // The number in each line is the information type requested, so a label paired with the wrong
  // query shows up here.
  EXPECT_EQ(out,
            "Connected to server: info2\n"
            "Database name      : info16\n"
            "Instance name      : info13\n"
            "DBMS name          : info17\n"
            "DBMS version       : info18\n"
            "Driver name        : info6\n"
            "Driver version     : info7\n"
            "Conformance level  : Core grammar\n");
  EXPECT_EQ(out.find("secret"), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(cliDisconnect(ctx), 1);
  testing::internal::GetCapturedStdout();

  // With trace on, a failing information query makes the whole connect fail.
  fake_ = Fake();
  fake_.fail_call = "GetInfo";
  testing::internal::CaptureStdout();
  EXPECT_EQ(cliConnect("KQ5SQ", nullptr, nullptr), nullptr);
  testing::internal::GetCapturedStdout();
}

TEST_F(QtsfpdbTest, DisconnectStopsAtTheFirstFailingStep) {
  const std::vector<std::string> steps = {"Transact", "FreeStmt", "Disconnect", "FreeConnect",
                                          "FreeEnv"};
  for (size_t k = 0; k < steps.size(); ++k) {
    fake_ = Fake();
    testing::internal::CaptureStdout();
    CliContext* ctx = cliConnect("KQ5SQ", nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    // Drops the calls made by cliConnect, so that the log holds only the disconnect steps.
    fake_.log.clear();
    fake_.fail_call = steps[k];
    EXPECT_EQ(cliDisconnect(ctx), 0) << steps[k];
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[drv] failure text"), std::string::npos) << steps[k];
    // The steps up to and including the failing one: for k = 2 these are Transact, FreeStmt and
    // Disconnect.
    std::vector<std::string> called(steps.begin(), steps.begin() + static_cast<long>(k) + 1);
    if (steps[k] == "FreeEnv") called.push_back("FreeEnv");  // reported by freeCliEnv
    EXPECT_EQ(fake_.log, called) << steps[k];
    // The context was kept: a second disconnect frees it.
    fake_.fail_call.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(cliDisconnect(ctx), 1);
    testing::internal::GetCapturedStdout();
  }
}

TEST_F(QtsfpdbTest, FreeCliEnvReportsAndPassesTheCodeOn) {
  fake_.fail_call = "FreeEnv";
  testing::internal::CaptureStdout();
  // The code handed in comes back even though FreeEnv itself fails. The first text is the record
  // pending from the start, the second the one that the failing FreeEnv arms.
  EXPECT_EQ(freeCliEnv(&g_handle_store[0], -7), -7);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\n[drv] failure text\n\n[drv] failure text\n");
}

}  // namespace
