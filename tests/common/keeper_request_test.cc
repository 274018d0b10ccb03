// The keeper request record, its wrappers and the poster, against keeper
// objects that the test creates in a private object directory.
#include "common/keeper_request.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using vkttest::TempDir;

// Message texts that show their number, tokens and codes.
constexpr char kMessages[] =
    "259     M259\n"
    "264     M264 %s1 %d1\n";

class KeeperRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string msg = msg_dir_.Path("msg");
    mkdir(msg.c_str(), 0700);
    vkttest::WriteFile(msg + "/qtsfpapi.dat", std::string(kMessages));
    setenv("KQ5QVPATH", msg_dir_.path().c_str(), 1);
    setenv("KQ5QV_OBJDIR", obj_dir_.path().c_str(), 1);
    setenv("KQ5QV_TEST_POST_SLEEP_MS", "0", 1);
  }
  void TearDown() override {
    unsetenv("KQ5QVPATH");
    unsetenv("KQ5QV_OBJDIR");
    unsetenv("KQ5QV_TEST_POST_SLEEP_MS");
    closeSem(mutex_);
    closeSem(event_);
    named::CloseHandle(area_);
  }

  // The three objects as a keeper makes them; the mutex is not held.
  void MakeKeeperObjects() {
    ASSERT_EQ(createMutexSem(&mutex_, kKeeperMutexName), 0);
    ASSERT_EQ(createEventSem(&event_, kKeeperEventName, false, false), 0);
    ASSERT_EQ(named::CreateMapping(kKeeperAreaName, kKeeperRequestSize, &area_), named::kOk);
  }

  // The record as a test sees it.
  KeeperRequest Record() {
    RequestArea view;
    KeeperRequest copy;
    EXPECT_EQ(getRequestArea(&view), 0);
    std::memcpy(&copy, view.record, sizeof copy);
    freeRequestArea(&view);
    return copy;
  }

  void SetRecord(const char* command, const char* name, int16_t status) {
    RequestArea view;
    ASSERT_EQ(getRequestArea(&view), 0);
    std::strcpy(view.record->command, command);
    std::strcpy(view.record->segment_name, name);
    std::strcpy(view.record->action, kActionAttach);
    view.record->status = status;
    freeRequestArea(&view);
  }

  std::string Post(const char* name, const char* action, int* rc) {
    testing::internal::CaptureStdout();
    *rc = postKeeperRequest(name, action);
    return testing::internal::GetCapturedStdout();
  }

  TempDir msg_dir_;
  TempDir obj_dir_;
  SemHandle mutex_ = nullptr;
  SemHandle event_ = nullptr;
  named::Handle* area_ = nullptr;
};

TEST(KeeperRequestLayout, FieldsLieWhereTheRecordSaysInHostOrder) {
  uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  if (first != 1) GTEST_SKIP() << "the fixture is written for a little-endian host";
  KeeperRequest r;
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.command, "POST");
  std::strcpy(r.segment_name, "CIDXDOC1.SHM83");
  std::strcpy(r.action, "ATTACH");
  r.status = 0x0102;
  r.block_count = 0x0304;
  r.slot_table = 0x11223344u;
  std::vector<unsigned char> want(284, 0);
  auto put = [&want](size_t at, const std::string& hex) {
    std::vector<unsigned char> b = vkttest::Hex(hex);
    std::copy(b.begin(), b.end(), want.begin() + static_cast<long>(at));
  };
  put(0, "50 4f 53 54");                                      // "POST"
  put(9, "43 49 44 58 44 4f 43 31 2e 53 48 4d 38 33");        // "CIDXDOC1.SHM83"
  put(266, "41 54 54 41 43 48");                              // "ATTACH"
  put(276, "02 01 04 03 44 33 22 11");                        // status, block_count, slot_table
  std::vector<unsigned char> got(reinterpret_cast<unsigned char*>(&r), reinterpret_cast<unsigned char*>(&r) + 284);
  EXPECT_EQ(vkttest::ToHex(got), vkttest::ToHex(want));
}

TEST_F(KeeperRequestTest, WithoutAKeeperThePosterPrints259AndTouchesNothing) {
  int rc = -1;
  EXPECT_EQ(Post("X.SHM83", kActionAttach, &rc), "\nM259 \n");
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(vkttest::ListDir(obj_dir_.path()).empty());
}

TEST_F(KeeperRequestTest, APostLeavesTheRequestInTheRecordAndSetsTheEvent) {
  MakeKeeperObjects();
  int rc = -1;
  EXPECT_EQ(Post("CIDXDOC1.SHM83", kActionAttach, &rc), "");
  EXPECT_EQ(rc, 0);
  KeeperRequest r = Record();
  EXPECT_STREQ(r.command, "POST");
  EXPECT_STREQ(r.segment_name, "CIDXDOC1.SHM83");
  EXPECT_STREQ(r.action, "ATTACH");
  EXPECT_EQ(r.status, kRequestPending);
  EXPECT_EQ(waitEventSem(event_, 0), 0);
  EXPECT_EQ(waitEventSem(event_, 0), named::kErrWaitTimeout);
  // The poster let go of the mutex.
  EXPECT_EQ(requestMutexSem(mutex_, 0), 0);
  releaseMutexSem(mutex_);
}

TEST_F(KeeperRequestTest, AnUnhandledPostIsNeverOverwritten) {
  MakeKeeperObjects();
  SetRecord(kRequestPost, "FIRST83", kRequestPending);
  int rc = -1;
  EXPECT_EQ(Post("SECOND83", kActionAttach, &rc), "\nM264 DosRequestMutexSem  258  \n");
  EXPECT_EQ(rc, named::kErrWaitTimeout);
  EXPECT_STREQ(Record().segment_name, "FIRST83");

  // A keeper that takes the first request lets the second one in.
  std::atomic<bool> done{false};
  std::thread keeper([this, &done] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SemHandle m = nullptr;
    openMutexSem(&m, kKeeperMutexName);
    requestMutexSem(m, named::kInfinite);
    RequestArea view;
    getRequestArea(&view);
    view.record->status = kRequestHandled;
    freeRequestArea(&view);
    releaseMutexSem(m);
    closeSem(m);
    done = true;
  });
  EXPECT_EQ(Post("SECOND83", kActionDetach, &rc), "");
  keeper.join();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(done);
  KeeperRequest r = Record();
  EXPECT_STREQ(r.segment_name, "SECOND83");
  EXPECT_STREQ(r.action, "DETACH");
  EXPECT_EQ(r.status, kRequestPending);
}

TEST_F(KeeperRequestTest, AHandledPostOrAStopMayBeOverwritten) {
  MakeKeeperObjects();
  for (const char* command : {kRequestPost, kRequestStop, ""}) {
    SetRecord(command, "OLD83", command[0] == 'P' ? kRequestHandled : kRequestPending);
    int rc = -1;
    Post("NEW83", kActionAttach, &rc);
    EXPECT_EQ(rc, 0) << command;
    EXPECT_STREQ(Record().segment_name, "NEW83");
  }
}

TEST_F(KeeperRequestTest, NamesAndActionsThatDoNotFitAreRefusedBeforeAnyObject) {
  MakeKeeperObjects();
  SetRecord(kRequestPost, "KEEP83", kRequestHandled);
  struct Case {
    std::string name;
    std::string action;
  } cases[] = {{std::string(257, 'N'), kActionAttach}, {"A83", "ATTACHMENT"}};
  for (const Case& c : cases) {
    int rc = -1;
    EXPECT_EQ(Post(c.name.c_str(), c.action.c_str(), &rc), "\nM264 DosGetNamedSharedMem  206  \n");
    EXPECT_EQ(rc, named::kErrFilenameTooLong);
  }
  EXPECT_STREQ(Record().segment_name, "KEEP83");
  int rc = -1;
  Post(std::string(256, 'N').c_str(), kActionDetach, &rc);  // the longest that fits
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::string(Record().segment_name), std::string(256, 'N'));
}

TEST_F(KeeperRequestTest, WrappersReportAsTheKeeperExpects) {
  MakeKeeperObjects();
  bool existed = false;
  SemHandle again = nullptr;
  EXPECT_EQ(createMutexSem(&again, kKeeperMutexName, &existed), 0);
  EXPECT_TRUE(existed);
  closeSem(again);
  EXPECT_EQ(createEventSem(&again, kKeeperEventName, false, false, &existed), 0);
  EXPECT_TRUE(existed);
  closeSem(again);
  EXPECT_EQ(openMutexSem(&again, "NOSUCH"), 1);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(lastSemError(), named::kErrFileNotFound);
  EXPECT_EQ(openEventSem(&again, "NOSUCH"), 1);
  EXPECT_EQ(closeSem(nullptr), 0);
  EXPECT_EQ(releaseMutexSem(mutex_), 0);  // not owned: still 0

  // A finite wait on a mutex another thread holds times out with 258.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    SemHandle m = nullptr;
    openMutexSem(&m, kKeeperMutexName);
    requestMutexSem(m, named::kInfinite);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    releaseMutexSem(m);
    closeSem(m);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(requestMutexSem(mutex_, 50), named::kErrWaitTimeout);
  release = true;
  owner.join();
  EXPECT_EQ(requestMutexSem(mutex_, 50), 0);
  releaseMutexSem(mutex_);
}

TEST(KeeperRequestTiming, TheTestSettingOnlyShortensThePause) {
  struct Case {
    const char* value;
    uint32_t sleep;
    uint32_t bound;
  } cases[] = {{nullptr, 1000, 10000}, {"0", 0, 500}, {"200", 200, 2000}, {"abc", 1000, 10000}, {"5000", 1000, 10000}};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("KQ5QV_TEST_POST_SLEEP_MS");
    } else {
      setenv("KQ5QV_TEST_POST_SLEEP_MS", c.value, 1);
    }
    EXPECT_EQ(postSleepMs(), c.sleep) << (c.value ? c.value : "unset");
    EXPECT_EQ(requestClaimBoundMs(), c.bound) << (c.value ? c.value : "unset");
  }
  unsetenv("KQ5QV_TEST_POST_SLEEP_MS");
}

}  // namespace
