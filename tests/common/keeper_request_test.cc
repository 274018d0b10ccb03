// The keeper request record, its wrappers and the poster, against keeper
// objects that the test creates in a private object directory.
#include "common/keeper_request.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using vkttest::TempDir;

// Message texts that show their number, tokens and codes.
constexpr char kMessages[] =
    "259     M259\n"
    "264     M264 %s1 %d1\n";

// A keeper stand-in on a thread of its own, with its own handles: it holds
// the mutex except while it waits for the event, and marks each POST it
// takes handled (after `delay_ms`), recording its name.
class FakeKeeper {
 public:
  // Returns only after Run() has opened its handles and owns the keeper mutex, so a post made
  // after construction meets a keeper already in place. The objects must exist by then, so
  // MakeKeeperObjects() has to be called first.
  explicit FakeKeeper(int delay_ms = 0) : delay_ms_(delay_ms) {
    thread_ = std::thread([this] { Run(); });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Run() tests stop_ in both of its loops, and its event wait lasts at most 10 ms a turn, so the
  // join ends even when nobody sets the event again.
  ~FakeKeeper() {
    stop_ = true;
    thread_.join();
  }
  // Returns a copy made under m_, because Run() may append to the list from its own thread at the
  // same moment.
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(m_);
    return taken_;
  }

 private:
  void Run() {
    SemHandle mutex = nullptr;
    SemHandle event = nullptr;
    RequestArea area;
    openMutexSem(&mutex, kKeeperMutexName);
    openEventSem(&event, kKeeperEventName);
    getRequestArea(&area);
    requestMutexSem(mutex, named::kInfinite);
    // Set only once the mutex is owned; set earlier, the constructor could return while a poster
    // can still get in ahead of the keeper.
    ready_ = true;
    while (!stop_) {
      // The record is examined before the first wait, so a request that was already pending when
      // the keeper started is taken without a new event.
      if (requestPending(*area.record)) {
        std::lock_guard<std::mutex> lock(m_);
        taken_.push_back(area.record->segment_name);
        // Written after the name is in taken_ and with the keeper mutex still held: a poster that
        // sees its request handled will also find it in taken().
        area.record->status = kRequestHandled;
      }
      releaseMutexSem(mutex);
      // The mutex is free during this loop, which is when posters can write the record. Each turn
      // waits 10 ms, and the loop ends on the event or on stop_.
      while (!stop_ && waitEventSem(event, 10) != 0) {
      }
      // The delay falls after the event and before the mutex is taken again, so a post stays
      // pending for at least delay_ms without posters being shut out of the mutex.
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
      requestMutexSem(mutex, named::kInfinite);
    }
    // Each way out of the loop leaves this thread owning the mutex, so it is released here before
    // its handle is closed.
    releaseMutexSem(mutex);
    freeRequestArea(&area);
    closeSem(event);
    closeSem(mutex);
  }
  int delay_ms_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> taken_;
  std::thread thread_;
};

// Another thread that holds the keeper's mutex while the object lives.
class MutexHolder {
 public:
  // The mutex is requested on the new thread because that thread has to be its owner; the test's
  // own thread must find it taken. The constructor returns once held_ shows that it is.
  MutexHolder() {
    thread_ = std::thread([this] {
      SemHandle m = nullptr;
      openMutexSem(&m, kKeeperMutexName);
      requestMutexSem(m, named::kInfinite);
      held_ = true;
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      releaseMutexSem(m);
      closeSem(m);
    });
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The owning thread itself releases the mutex, and the join makes sure this has happened before
  // the destructor returns, so the next request can succeed at once.
  ~MutexHolder() {
    release_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

class KeeperRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string msg = msg_dir_.Path("msg");
    mkdir(msg.c_str(), 0700);
    vkttest::WriteFile(msg + "/qtsfpapi.dat", std::string(kMessages));
    setenv("KQ5QVPATH", msg_dir_.path().c_str(), 1);
    setenv("KQ5QV_OBJDIR", obj_dir_.path().c_str(), 1);
    // Keeps the tests short in which nobody takes the request: such a post gives up after 300 ms.
    setRequestTakeBoundMs(300);
  }
  // The environment, the take bound and the interrupt pointer outlive the fixture object, so they
  // are put back here or they would leak into the next test.
  void TearDown() override {
    unsetenv("KQ5QVPATH");
    unsetenv("KQ5QV_OBJDIR");
    setRequestTakeBoundMs(0);
    setPosterInterrupt(nullptr);
    closeSem(mutex_);
    closeSem(event_);
    named::CloseHandle(area_);
  }

  // The three objects as a keeper makes them, the mutex marked as the
  // running keeper's; the mutex is not held.
  void MakeKeeperObjects(bool marked = true) {
    // A failing ASSERT leaves only this helper, not the test that called it; the test goes on with
    // the handles made so far.
    ASSERT_EQ(createMutexSem(&mutex_, kKeeperMutexName), 0);
    if (marked) {
      ASSERT_EQ(markKeeperMutex(mutex_), 0);
    }
    ASSERT_EQ(createEventSem(&event_, kKeeperEventName, false, false), 0);
    ASSERT_EQ(named::CreateMapping(kKeeperAreaName, kKeeperRequestSize, &area_), named::kOk);
  }

  // The record as a test sees it.
  KeeperRequest Record() {
    // Copies the record out so that the view can be freed before the caller looks at it. The
    // keeper mutex is not taken, so call this when no post is under way.
    RequestArea view;
    KeeperRequest copy;
    EXPECT_EQ(getRequestArea(&view), 0);
    std::memcpy(&copy, view.record, sizeof copy);
    freeRequestArea(&view);
    return copy;
  }

  // Plants a record directly, without the mutex, a ticket or an event. The strings are copied
  // unchecked, so they must fit their fields.
  void SetRecord(const char* command, const char* name, int16_t status) {
    RequestArea view;
    ASSERT_EQ(getRequestArea(&view), 0);
    std::strcpy(view.record->command, command);
    std::strcpy(view.record->segment_name, name);
    std::strcpy(view.record->action, kActionAttach);
    view.record->status = status;
    freeRequestArea(&view);
  }

  // Hands back what the poster printed, and its result code through `rc`. It captures stdout for
  // the whole process, so it can't be used from several threads at once.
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

// The offsets follow from the field sizes: the command has bytes 0 to 8, the segment name 257
// bytes from 9, the action 10 bytes from 266, then status at 276, block_count at 278 and
// slot_table at 280, which ends at 284.
TEST(KeeperRequestLayout, FieldsLieWhereTheRecordSaysInHostOrder) {
  uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  if (first != 1) GTEST_SKIP() << "the fixture is written for a little-endian host";
  KeeperRequest r;
  // Bytes that no field assignment touches must equal the zeros in `want`, so the whole record is
  // cleared first.
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.command, "POST");
  std::strcpy(r.segment_name, "CIDXDOC1.SHM83");
  std::strcpy(r.action, "ATTACH");
  // The numbers have a different value in each byte, so a swapped order or a shifted field shows:
  // 0x0102 must appear as 02 01.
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

// No objects are made here, so the poster finds no mutex to open. The empty directory afterwards
// shows that it created none itself.
TEST_F(KeeperRequestTest, WithoutAKeeperThePosterPrints259AndTouchesNothing) {
  int rc = -1;
  EXPECT_EQ(Post("X.SHM83", kActionAttach, &rc), "\nM259 \n");
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(vkttest::ListDir(obj_dir_.path()).empty());
}

TEST(KeeperRequestLayout, APostCarriesItsTicketAfterTheCommandsNul) {
  uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  if (first != 1) GTEST_SKIP() << "the fixture is written for a little-endian host";
  KeeperRequest r;
  // The fill is neither zero nor a valid text, so each zero found later was written by
  // writePostRequest().
  std::memset(&r, 0xEE, sizeof r);
  uint32_t ticket = writePostRequest(&r, "CIDXDOC1.SHM83", "DETACH");
  EXPECT_NE(ticket, 0u);
  EXPECT_EQ(requestTicket(r), ticket);
  EXPECT_TRUE(requestPending(r));
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&r);
  std::vector<unsigned char> got(b, b + 9);
  std::vector<unsigned char> want = vkttest::Hex("50 4f 53 54 00");
  // Lowest byte first: a ticket of 0x01020304 would give 04 03 02 01. With "POST" and its NUL
  // these four bytes fill the nine of the command field.
  for (int i = 0; i < 4; ++i) want.push_back(static_cast<unsigned char>(ticket >> (8 * i)));
  EXPECT_EQ(vkttest::ToHex(got), vkttest::ToHex(want));
  EXPECT_EQ(std::string(r.segment_name), "CIDXDOC1.SHM83");
  EXPECT_EQ(r.segment_name[sizeof r.segment_name - 1], 0);  // the rest zeroed
  EXPECT_EQ(std::string(r.action), "DETACH");
  EXPECT_EQ(r.status, kRequestPending);
  // The same name and action again get another ticket, so two equal posts can be told apart.
  EXPECT_NE(writePostRequest(&r, "CIDXDOC1.SHM83", "DETACH"), ticket);
}

TEST_F(KeeperRequestTest, AMutexWithoutTheKeepersMarkIsNoKeeper) {
  MakeKeeperObjects(false);
  // A handled record could be overwritten, so if OLD83 is still there afterwards, it is the
  // missing mark that held the poster back.
  SetRecord(kRequestPost, "OLD83", kRequestHandled);
  int rc = -1;
  EXPECT_EQ(Post("X.SHM83", kActionAttach, &rc), "\nM259 \n");
  EXPECT_EQ(rc, 1);
  EXPECT_STREQ(Record().segment_name, "OLD83");
  EXPECT_FALSE(keeperRunning());
  ASSERT_EQ(markKeeperMutex(mutex_), 0);
  EXPECT_TRUE(keeperRunning());
  SemHandle other = nullptr;
  ASSERT_EQ(openMutexSem(&other, kKeeperMutexName), 0);
  // The mark belongs to the mutex and not to the handle: a second attempt through another handle
  // is refused.
  EXPECT_EQ(markKeeperMutex(other), named::kErrAlreadyExists);
  closeSem(other);
}

TEST_F(KeeperRequestTest, APostReturnsOnceTheKeeperHasTakenItAndSetsTheEventOnce) {
  MakeKeeperObjects();
  // The keeper leaves the post pending for 60 ms, so a Post() that takes at least 50 ms must have
  // waited for it to be handled.
  FakeKeeper keeper(60);
  int rc = -1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Post("CIDXDOC1.SHM83", kActionAttach, &rc), "");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(keeper.taken(), std::vector<std::string>{"CIDXDOC1.SHM83"});
  EXPECT_GE(took, std::chrono::milliseconds(50));
  KeeperRequest r = Record();
  EXPECT_STREQ(r.command, "POST");
  EXPECT_STREQ(r.segment_name, "CIDXDOC1.SHM83");
  EXPECT_STREQ(r.action, "ATTACH");
  EXPECT_EQ(r.status, kRequestHandled);
}

TEST_F(KeeperRequestTest, APostThatNoKeeperTakesEndsWith258AndStaysInTheRecord) {
  MakeKeeperObjects();  // a live mark, and nobody takes requests
  int rc = -1;
  // The mutex is free here, so 258 comes from the wait for the request to be taken, which ends at
  // the bound of 300 ms.
  EXPECT_EQ(Post("LOST83", kActionAttach, &rc), "\nM264 DosRequestMutexSem  258  \n");
  EXPECT_EQ(rc, named::kErrWaitTimeout);
  KeeperRequest r = Record();
  EXPECT_STREQ(r.segment_name, "LOST83");
  EXPECT_EQ(r.status, kRequestPending);
  // The poster set the event (again) while it waited.
  EXPECT_EQ(waitEventSem(event_, 0), 0);
  EXPECT_EQ(requestMutexSem(mutex_, 0), 0);  // and let go of the mutex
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
  FakeKeeper keeper;
  // FakeKeeper handles FIRST83 on its first pass, before it lets go of the mutex, which is why the
  // names come out in this order.
  EXPECT_EQ(Post("SECOND83", kActionDetach, &rc), "");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(keeper.taken(), (std::vector<std::string>{"FIRST83", "SECOND83"}));
  KeeperRequest r = Record();
  EXPECT_STREQ(r.segment_name, "SECOND83");
  EXPECT_STREQ(r.action, "DETACH");
}

TEST_F(KeeperRequestTest, AHandledPostOrAStopMayBeOverwritten) {
  MakeKeeperObjects();
  FakeKeeper keeper;
  for (const char* command : {kRequestPost, kRequestStop, ""}) {
    // A POST needs the handled status to be replaceable; the other commands are left pending to
    // show that their status does not matter.
    SetRecord(command, "OLD83", command[0] == 'P' ? kRequestHandled : kRequestPending);
    int rc = -1;
    Post("NEW83", kActionAttach, &rc);
    EXPECT_EQ(rc, 0) << command;
    EXPECT_STREQ(Record().segment_name, "NEW83");
  }
  EXPECT_EQ(keeper.taken(), (std::vector<std::string>{"NEW83", "NEW83", "NEW83"}));
}

TEST_F(KeeperRequestTest, NamesAndActionsThatDoNotFitAreRefusedBeforeAnyObject) {
  MakeKeeperObjects();
  FakeKeeper keeper;
  SetRecord(kRequestPost, "KEEP83", kRequestHandled);
  struct Case {
    std::string name;
    // 257 characters and a NUL need 258 bytes where the name field has 257; "ATTACHMENT" and its
    // NUL need 11 where the action field has 10.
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

// Posters from several threads at once, each with its own handles: every
// request is taken exactly once.
TEST_F(KeeperRequestTest, ConcurrentPostersLoseNoRequest) {
  MakeKeeperObjects();
  // Four posters queue for one record, so a post may wait for several others; the fixture's 300 ms
  // could run out on a slow machine.
  setRequestTakeBoundMs(10000);
  FakeKeeper keeper;
  std::vector<std::thread> posters;
  std::atomic<int> failed{0};
  // Captured once around all the threads, since GoogleTest allows a single stdout capture at a
  // time.
  testing::internal::CaptureStdout();
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([t, &failed] {
      for (int i = 0; i < 25; ++i) {
        std::string name = "T" + std::to_string(t) + "N" + std::to_string(i) + "83";
        if (postKeeperRequest(name.c_str(), kActionAttach) != 0) ++failed;
      }
    });
  }
  for (std::thread& p : posters) p.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(failed, 0);
  std::vector<std::string> taken = keeper.taken();
  // The order in which the threads get in is open, so both lists are sorted. The 100 names are all
  // different: a lost request or one taken twice makes the lists unequal.
  std::sort(taken.begin(), taken.end());
  std::vector<std::string> want;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) want.push_back("T" + std::to_string(t) + "N" + std::to_string(i) + "83");
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(taken, want);
}

// A poster whose program recorded a signal ends its wait for the mutex.
TEST_F(KeeperRequestTest, ARecordedSignalEndsThePostersWait) {
  MakeKeeperObjects();
  MutexHolder keeper;  // a keeper that never lets go of the mutex
  // Static, so the lambda can use it without a capture and the pointer given to the poster stays
  // valid. It keeps its value between runs, hence the reset below.
  static volatile std::sig_atomic_t flag = 0;
  flag = 0;
  setPosterInterrupt(&flag);
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    // No signal is raised; storing the number is enough. It comes after 80 ms, well within the
    // bound of 300 ms, so the result is 192 and not the 258 of a timeout.
    flag = SIGTERM;
  });
  int rc = -1;
  EXPECT_EQ(Post("X83", kActionAttach, &rc), "\nM264 DosRequestMutexSem  192  \n");
  EXPECT_EQ(rc, named::kWaitInterrupted);
  signaller.join();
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
  // The open wrappers return just 1 on failure; the actual reason has to be fetched with
  // lastSemError().
  EXPECT_EQ(lastSemError(), named::kErrFileNotFound);
  EXPECT_EQ(openEventSem(&again, "NOSUCH"), 1);
  EXPECT_EQ(closeSem(nullptr), 0);
  EXPECT_EQ(releaseMutexSem(mutex_), 0);  // not owned: still 0

  // A finite wait on a mutex another thread holds times out with 258.
  {
    // The inner block ends the holder's life, and with it the ownership, so the same 50 ms request
    // succeeds right after it.
    MutexHolder owner;
    EXPECT_EQ(requestMutexSem(mutex_, 50), named::kErrWaitTimeout);
  }
  EXPECT_EQ(requestMutexSem(mutex_, 50), 0);
  releaseMutexSem(mutex_);
}

}  // namespace
