// The keeper core in-process: the slot rules with an injected segment
// opener, and the request loop on a thread against real keeper objects.
#include "keeper/keeper_core.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using keeper::KeeperEvent;
using keeper::KeeperNote;
using keeper::KeeperStep;
using keeper::SlotTable;

// Hands out distinct fake views; names in `missing` fail to open with 2.
class FakeOpener : public keeper::SegmentOpener {
 public:
  // A name in `missing` returns before anything is recorded, so `opened` and `held` list
  // successful opens only. The id counts up before use: the first view is 0x1001, the next 0x1002.
  // No view is null, which HeldIn relies on.
  int Open(const char* name, keeper::SegmentView* out, KeeperStep* failed_step) override {
    if (missing.count(name) != 0) {
      *failed_step = KeeperStep::kOpenSegment;
      return named::kErrFileNotFound;
    }
    opened.push_back(name);
    out->view = reinterpret_cast<void*>(++next_);
    out->mapping = reinterpret_cast<SemHandle>(next_);
    names_[next_] = name;
    // The id is part of the entry, so two opens of one name stay two entries and Close can erase
    // exactly the one it was given.
    held.insert(name + std::string("#") + std::to_string(next_));
    return 0;
  }
  // Finds the name by the id inside the view and records the close even when close_error makes it
  // fail. A failing close therefore still shows up in `closed` and leaves `held`.
  int Close(const keeper::SegmentView& v) override {
    uintptr_t id = reinterpret_cast<uintptr_t>(v.view);
    closed.push_back(names_[id]);
    held.erase(names_[id] + "#" + std::to_string(id));
    return close_error;
  }
  // Counts the call and leaves `held` and `closed` alone, so a test can tell views that were let
  // go from views that were unmapped.
  void Forget(const keeper::SegmentView&) override { ++forgotten; }

  std::set<std::string> missing;
  std::vector<std::string> opened;
  std::vector<std::string> closed;
  std::multiset<std::string> held;
  // What each later Close returns; a test sets it midway to let the earlier closes succeed and the
  // following ones fail.
  int close_error = 0;
  int forgotten = 0;

 private:
  uintptr_t next_ = 0x1000;
  std::map<uintptr_t, std::string> names_;
};

// A copy of a note that owns its strings, so a test can still read it after the Note call has
// returned.
struct Seen {
  KeeperEvent event;
  KeeperStep step;
  int error;
  std::string name;
  int kind, slot, sub_slot, how, block_count;
  std::string reason;
};

// In the loop tests the keeper's thread adds notes while the test's thread asks for them, so both
// Note and Of take the mutex. Of returns copies, which stay valid while further notes arrive.
class RecordingReporter : public keeper::KeeperReporter {
 public:
  void Note(const KeeperNote& n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notes.push_back(
        Seen{n.event, n.step, n.error, n.name, n.kind, n.slot, n.sub_slot, n.how, n.block_count, n.reason});
  }
  // The notes of one kind.
  std::vector<Seen> Of(KeeperEvent e) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Seen> out;
    for (const Seen& s : notes) {
      if (s.event == e) out.push_back(s);
    }
    return out;
  }
  // Direct access goes round the mutex. The tests use it before a keeper thread starts, or on a
  // reporter whose RunKeeper call has already returned.
  std::vector<Seen> notes;

 private:
  mutable std::mutex mutex_;
};

// Drives a SlotTable directly, without a thread or keeper objects. The opener and reporter are
// declared before the table because its constructor receives their addresses.
class SlotTableTest : public ::testing::Test {
 protected:
  // The last argument picks the console keeper's rules; false gives the service's, which differ
  // when an unmap fails.
  SlotTableTest() : table_(&opener_, &reporter_, true) {}
  void SetUp() override { ASSERT_TRUE(table_.Init()); }
  bool Attach(const std::string& name) { return table_.Handle(name.c_str(), kActionAttach); }
  bool Detach(const std::string& name) { return table_.Handle(name.c_str(), kActionDetach); }
  // Counts the sub-slots in use by their non-null views, independently of the slot's own `used`
  // field.
  int HeldIn(int slot) const {
    int n = 0;
    for (int j = 0; j < keeper::kSubSlots; ++j) n += table_.slot(slot).view[j] != nullptr;
    return n;
  }

  FakeOpener opener_;
  RecordingReporter reporter_;
  SlotTable table_;
};

// The last two characters are read as the kind and the rest is the base name. "CIDXDOC1.SHM100"
// thus splits into "CIDXDOC1.SHM1" and "00", which is kind 0. A one-character name is all kind,
// and an ending that does not start with a digit, as in "X9", gives 0.
TEST(SegmentNames, SplitIntoBaseNameAndKind) {
  struct Case {
    const char* name;
    const char* base;
    int kind;
  } cases[] = {
      {"CIDXDOC1.SHM83", "CIDXDOC1.SHM", 83}, {"CIDXDOC1.SHM73", "CIDXDOC1.SHM", 73},
      {"CIDXDOC1.SHM97", "CIDXDOC1.SHM", 97}, {"CIDXDOC1.SHM100", "CIDXDOC1.SHM1", 0},
      {"CIDXDOC1.SHM101", "CIDXDOC1.SHM1", 1}, {"X9", "", 0}, {"7", "", 7},
      {"AB", "", 0},                           {"", "", 0},
  };
  for (const Case& c : cases) {
    char base[258];
    // Starts at a value no row expects, so a kind of 0 proves that the call wrote it.
    int kind = -1;
    ASSERT_TRUE(keeper::SplitSegmentName(c.name, base, sizeof base, &kind)) << c.name;
    EXPECT_STREQ(base, c.base) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST_F(SlotTableTest, ASegmentAnnouncedManyTimesIsHeldOnceAndOneDetachReleasesIt) {
  // The first of the 300 attaches opens the segment; the other 299 find it in the slot and are
  // noted as already held.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(Attach("IDX.SHM83"));
  ASSERT_TRUE(Attach("IDX.SHM73"));
  EXPECT_EQ(HeldIn(0), 2);
  EXPECT_STREQ(table_.slot(0).base_name, "IDX.SHM");
  // Two opens for 301 attaches: a repeat is recognised before the opener is asked, so no second
  // view has to be let go.
  EXPECT_EQ(opener_.opened, (std::vector<std::string>{"IDX.SHM83", "IDX.SHM73"}));
  auto held = reporter_.Of(KeeperEvent::kAlreadyHeld);
  ASSERT_EQ(held.size(), 299u);
  EXPECT_EQ(held[0].name, "IDX.SHM");
  EXPECT_EQ(held[0].kind, 83);
  EXPECT_EQ(held[0].slot, 0);
  EXPECT_EQ(held[0].sub_slot, 0);
  // Attaches are not counted. After 300 of them, a single DETACH closes the view.
  ASSERT_TRUE(Detach("IDX.SHM83"));
  EXPECT_EQ(opener_.closed, std::vector<std::string>{"IDX.SHM83"});
  EXPECT_EQ(HeldIn(0), 1);
  ASSERT_TRUE(Detach("IDX.SHM73"));
  // The slot becomes free when its last segment goes; after the first DETACH it still held kind
  // 73.
  EXPECT_EQ(table_.slot(0).used, 0);
  EXPECT_TRUE(opener_.held.empty());
  // Announced again after its release: held again, in the freed slot.
  ASSERT_TRUE(Attach("IDX.SHM83"));
  EXPECT_EQ(HeldIn(0), 1);
  EXPECT_EQ(opener_.opened.size(), 3u);
}

// A slot has room for seven segments of one base name. These seven kinds fill slot 0 exactly, and
// the next kind has to go elsewhere.
TEST_F(SlotTableTest, AnEighthSegmentOpensASecondSlotThatDetachFinds) {
  const char* kinds[] = {"73", "83", "97", "98", "99", "10", "11"};
  for (const char* k : kinds) ASSERT_TRUE(Attach(std::string("IDX.SHM") + k));
  // Filling the last sub-slot is not reported yet; the note comes with the segment that finds no
  // room.
  EXPECT_TRUE(reporter_.Of(KeeperEvent::kSlotFull).empty());
  ASSERT_TRUE(Attach("IDX.SHM12"));
  auto full = reporter_.Of(KeeperEvent::kSlotFull);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].name, "IDX.SHM");
  EXPECT_EQ(HeldIn(0), 7);
  EXPECT_EQ(HeldIn(1), 1);
  EXPECT_STREQ(table_.slot(1).base_name, "IDX.SHM");
  // A segment of the second slot is held once too, and found by DETACH.
  ASSERT_TRUE(Attach("IDX.SHM12"));
  // The search for a held segment must go past the full first slot. If it stopped there, this
  // repeat would open a second view of kind 12.
  EXPECT_EQ(HeldIn(1), 1);
  ASSERT_TRUE(Detach("IDX.SHM12"));
  EXPECT_EQ(HeldIn(0), 7);
  EXPECT_EQ(HeldIn(1), 0);
  EXPECT_EQ(opener_.closed, std::vector<std::string>{"IDX.SHM12"});
  // A kind that neither slot holds: reported with the first slot.
  ASSERT_TRUE(Detach("IDX.SHM12"));
  auto missing = reporter_.Of(KeeperEvent::kDetachNotFound);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].name, "IDX.SHM");
  EXPECT_EQ(missing[0].slot, 0);
}

TEST_F(SlotTableTest, DetachesThatFindNothingLetTheKeeperGoOn) {
  ASSERT_TRUE(Attach("IDX.SHM83"));
  // A kind the slot does not hold (data area b of a cache without one).
  EXPECT_TRUE(Detach("IDX.SHM98"));
  // The base name has a slot but the kind is not in it, so this is noted; the unknown base name
  // below adds no second note.
  EXPECT_EQ(reporter_.Of(KeeperEvent::kDetachNotFound).size(), 1u);
  // A base name without a slot: nothing at all.
  EXPECT_TRUE(Detach("OTHER.SHM83"));
  EXPECT_EQ(reporter_.Of(KeeperEvent::kDetachNotFound).size(), 1u);
  EXPECT_TRUE(opener_.closed.empty());
  // Every action but ATTACH detaches.
  EXPECT_TRUE(table_.Handle("IDX.SHM83", "FOO"));
  EXPECT_EQ(opener_.closed, std::vector<std::string>{"IDX.SHM83"});
}

// A block holds 50 slots and each base name takes one. I0 to I49 fill slots 0 to 49, and I50 needs
// a second block and lands in slot 50.
TEST_F(SlotTableTest, AttachesForFiftyOneIndexesGrowTheTableToTwoBlocks) {
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Attach("I" + std::to_string(i) + ".SHM83"));
  EXPECT_EQ(table_.block_count(), 1);
  ASSERT_TRUE(Attach("I50.SHM83"));
  EXPECT_EQ(table_.block_count(), 2);
  auto grown = reporter_.Of(KeeperEvent::kTableGrown);
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_EQ(grown[0].block_count, 2);
  auto attached = reporter_.Of(KeeperEvent::kAttached);
  EXPECT_EQ(attached.back().slot, 50);
  EXPECT_EQ(attached.back().how, 3);
  // Freed slots are reused first fit.
  ASSERT_TRUE(Detach("I7.SHM83"));
  ASSERT_TRUE(Detach("I3.SHM83"));
  ASSERT_TRUE(Attach("NEW.SHM83"));
  // Slots 3 and 7 are both free, and the search from the start reaches 3 first. Neither the new
  // block's free slots nor another block is used.
  EXPECT_EQ(reporter_.Of(KeeperEvent::kAttached).back().slot, 3);
  EXPECT_EQ(table_.block_count(), 2);
}

// Only the last two digits make the kind, so SHM100 and SHM101 become kinds 0 and 1 of base name
// "IDX.SHM1". They share slot 1, apart from the kind 83 in slot 0, and DETACH must split the name
// the same way to find them.
TEST_F(SlotTableTest, DataAreasDAndEAreHeldUnderTheBaseNameFollowedByOne) {
  ASSERT_TRUE(Attach("IDX.SHM83"));
  ASSERT_TRUE(Attach("IDX.SHM100"));
  ASSERT_TRUE(Attach("IDX.SHM101"));
  EXPECT_STREQ(table_.slot(0).base_name, "IDX.SHM");
  EXPECT_STREQ(table_.slot(1).base_name, "IDX.SHM1");
  EXPECT_EQ(table_.slot(1).kind[0], 0);
  EXPECT_EQ(table_.slot(1).kind[1], 1);
  ASSERT_TRUE(Detach("IDX.SHM101"));
  EXPECT_EQ(opener_.closed, std::vector<std::string>{"IDX.SHM101"});
}

// Kind 90 is turned away for both actions before a slot or the opener is touched, and each request
// leaves one note.
TEST_F(SlotTableTest, RequestsForTheTemporaryAreaAreIgnored) {
  EXPECT_TRUE(Attach("IDX.SHM90"));
  EXPECT_TRUE(Detach("IDX.SHM90"));
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_EQ(reporter_.Of(KeeperEvent::kIgnoredTemp).size(), 2u);
  EXPECT_EQ(table_.slot(0).used, 0);
}

TEST_F(SlotTableTest, ASegmentThatCannotBeOpenedIsReportedAndTheTableGoesOn) {
  ASSERT_TRUE(Attach("KEPT.SHM83"));
  opener_.missing.insert("GONE.SHM83");
  // Handle returns true although the open failed: false is kept for failures that end the keeper,
  // and a segment that is not there is no such failure.
  EXPECT_TRUE(Attach("GONE.SHM83"));
  auto failed = reporter_.Of(KeeperEvent::kAttachFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].step, KeeperStep::kOpenSegment);
  EXPECT_EQ(failed[0].error, named::kErrFileNotFound);
  EXPECT_EQ(failed[0].name, "GONE.SHM83");
  EXPECT_TRUE(reporter_.Of(KeeperEvent::kFailure).empty());
  ASSERT_TRUE(Attach("GONE.SHM73"));
  EXPECT_EQ(HeldIn(0), 1);
  // The failed attach left no half-filled slot behind. The next segment with the same base name
  // takes slot 1, directly after KEPT.
  EXPECT_STREQ(table_.slot(1).base_name, "GONE.SHM");
  EXPECT_TRUE(opener_.closed.empty());
}

TEST_F(SlotTableTest, FailuresThatStopTheKeeper) {
  // A table that cannot grow: the segment is let go again.
  table_.set_block_limit(1);
  // With a limit of one block, these 50 base names use up every slot the table may have.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Attach("I" + std::to_string(i) + ".SHM83"));
  EXPECT_FALSE(Attach("I50.SHM83"));
  auto alloc = reporter_.Of(KeeperEvent::kAllocFailed);
  ASSERT_EQ(alloc.size(), 1u);
  EXPECT_EQ(alloc[0].step, KeeperStep::kGrowSlots);
  // I50 was opened before the table was found to be full, so its view must be closed again or it
  // would stay mapped without a slot that knows it.
  EXPECT_EQ(opener_.closed, std::vector<std::string>{"I50.SHM83"});

  // An unmap that fails stops the console keeper; the service goes on.
  opener_.close_error = 487;
  // For the console table a failed close makes Handle return false, which tells the caller to end.
  EXPECT_FALSE(Detach("I0.SHM83"));
  SlotTable service(&opener_, &reporter_, false);
  ASSERT_TRUE(service.Init());
  ASSERT_TRUE(service.Handle("S.SHM83", kActionAttach));
  EXPECT_TRUE(service.Handle("S.SHM83", kActionDetach));
  // The service's table gives up the slot even though the close failed, so the base name does not
  // keep a dead entry.
  EXPECT_EQ(service.slot(0).used, 0);
  // One note from each table, since both report to the same reporter; the two kinds of keeper
  // differ in the return value, not in the note.
  EXPECT_EQ(reporter_.Of(KeeperEvent::kUnmapFailed).size(), 2u);
}

// Free hands each view to Forget instead of Close and drops the blocks, so the count falls to 0
// while `closed` stays empty.
TEST_F(SlotTableTest, FreeLeavesTheViewsMapped) {
  ASSERT_TRUE(Attach("IDX.SHM83"));
  ASSERT_TRUE(Attach("IDX.SHM73"));
  table_.Free();
  EXPECT_EQ(opener_.forgotten, 2);
  EXPECT_TRUE(opener_.closed.empty());
  EXPECT_EQ(table_.block_count(), 0);
}

// The loop on a thread, with real keeper objects in a private directory.
class KeeperLoopTest : public ::testing::Test {
 protected:
  // The variables must be set before a test opens or creates a keeper object, so that the test's
  // and the keeper's calls meet in the same private directory.
  void SetUp() override {
    setenv("KQ5QV_OBJDIR", dir_.path().c_str(), 1);
    setenv("KQ5QVPATH", dir_.path().c_str(), 1);  // no message file: messages are not checked here
  }
  void TearDown() override {
    // A failed assertion can leave a test with the keeper still running. Destroying a joinable
    // std::thread ends the whole process, so the loop is stopped by signal and joined first.
    if (thread_.joinable()) {
      signal_ = SIGTERM;
      thread_.join();
    }
    unsetenv("KQ5QV_OBJDIR");
    unsetenv("KQ5QVPATH");
    setRequestTakeBoundMs(0);
  }
  // Waits up to 200 times 5 ms, about a second, for the started note, and returns even if it did
  // not come. The tests read end_ after joining the thread that writes it.
  void StartKeeper() {
    thread_ = std::thread([this] { end_ = keeper::RunKeeper(options_, &reporter_, &opener_, &signal_); });
    for (int i = 0; i < 200 && reporter_.Of(KeeperEvent::kStarted).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Writes STOP as the console's STOP does.
  void Stop() {
    SemHandle mutex = nullptr;
    SemHandle event = nullptr;
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(openMutexSem(&mutex, kKeeperMutexName), 0);
    ASSERT_EQ(openEventSem(&event, kKeeperEventName), 0);
    RequestArea area;
    ASSERT_EQ(getRequestArea(&area), 0);
    // Waits until the previous request has been taken and returns with the mutex held, so the
    // record may be written until the release below.
    ASSERT_EQ(claimRequestRecord(mutex, nullptr, area), 0);
    std::strcpy(area.record->command, kRequestStop);
    freeRequestArea(&area);
    // Set while the mutex is still held: a keeper that wakes at once has to wait for the release
    // and then finds the complete command.
    postEventSem(event);
    releaseMutexSem(mutex);
    closeSem(mutex);
    closeSem(event);
  }
  // Returns once the keeper has taken the last request.
  void WaitHandled() {
    SemHandle mutex = nullptr;
    RequestArea area;
    ASSERT_EQ(openMutexSem(&mutex, kKeeperMutexName), 0);
    ASSERT_EQ(getRequestArea(&area), 0);
    // The claim does the waiting. Nothing is written and no event is set, so the record is left as
    // the keeper marked it.
    ASSERT_EQ(claimRequestRecord(mutex, nullptr, area), 0);
    releaseMutexSem(mutex);
    freeRequestArea(&area);
    closeSem(mutex);
  }
  // Captures what the post prints to keep it out of the test's output, and passes on its return
  // code, 0 for a request that was posted.
  int Post(const char* name, const char* action) {
    testing::internal::CaptureStdout();
    int rc = postKeeperRequest(name, action);
    testing::internal::GetCapturedStdout();
    return rc;
  }

  vkttest::TempDir dir_;
  keeper::KeeperOptions options_;
  FakeOpener opener_;
  RecordingReporter reporter_;
  // The keeper gets the address and watches the value; a test writes a signal number here instead
  // of raising a real signal in the test process.
  volatile std::sig_atomic_t signal_ = 0;
  keeper::KeeperEnd end_ = keeper::KeeperEnd::kAsOnSignal;
  std::thread thread_;
};

TEST_F(KeeperLoopTest, HandlesEachPostOnceMarksItAndEndsOnStop) {
  for (bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "service");
    options_.console = console;
    // Both rounds share one fixture, so the counts of the first must be cleared. Assigning keeps
    // the object's address, and no keeper thread is running at this point.
    opener_ = FakeOpener();
    reporter_.notes.clear();
    StartKeeper();
    ASSERT_EQ(reporter_.Of(KeeperEvent::kStarted).size(), 1u);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Post(("IDX" + std::to_string(i) + ".SHM83").c_str(), kActionAttach), 0);
    ASSERT_EQ(Post("IDX0.SHM83", kActionDetach), 0);
    // The keeper marked the last request handled and shows its table.
    RequestArea area;
    SemHandle mutex = nullptr;
    ASSERT_EQ(openMutexSem(&mutex, kKeeperMutexName), 0);
    ASSERT_EQ(getRequestArea(&area), 0);
    // Claiming first makes sure the DETACH has been served; the fields are then read with the
    // mutex held, so the keeper cannot change them meanwhile.
    ASSERT_EQ(claimRequestRecord(mutex, nullptr, area), 0);
    EXPECT_EQ(area.record->status, kRequestHandled);
    EXPECT_EQ(area.record->block_count, 1);
    EXPECT_NE(area.record->slot_table, 0u);
    // Has to come before Stop, which claims the record through the same mutex.
    releaseMutexSem(mutex);
    freeRequestArea(&area);
    closeSem(mutex);
    Stop();
    thread_.join();
    EXPECT_EQ(end_, keeper::KeeperEnd::kStopped);
    EXPECT_EQ(opener_.opened.size(), 10u);
    EXPECT_EQ(opener_.closed, std::vector<std::string>{"IDX0.SHM83"});
    // Ten segments were attached and one detached; the end of the loop forgets the other nine
    // without unmapping them.
    EXPECT_EQ(opener_.forgotten, 9);
    // The keeper's objects are files in this directory, and an orderly end leaves none behind.
    EXPECT_TRUE(vkttest::ListDir(dir_.path()).empty());
  }
}

TEST_F(KeeperLoopTest, ASecondKeeperEndsAtOnceAndARecordedSignalStopsTheFirst) {
  StartKeeper();
  FakeOpener other_opener;
  RecordingReporter other;
  // Runs on the test's own thread, so the test would hang here if the second keeper entered its
  // loop. Its one note shows that it gave up before creating anything it would have reported.
  EXPECT_EQ(keeper::RunKeeper(options_, &other, &other_opener, nullptr), keeper::KeeperEnd::kAlreadyRunning);
  ASSERT_EQ(other.notes.size(), 1u);
  EXPECT_EQ(other.notes[0].event, KeeperEvent::kAlreadyRunning);
  ASSERT_EQ(Post("A.SHM83", kActionAttach), 0);
  // Without this wait the signal could end the loop before the POST is taken, and the count of
  // opened segments below would depend on timing.
  WaitHandled();
  signal_ = SIGTERM;
  thread_.join();
  EXPECT_EQ(end_, keeper::KeeperEnd::kAsOnSignal);
  EXPECT_TRUE(vkttest::ListDir(dir_.path()).empty());
  EXPECT_EQ(opener_.opened.size(), 1u);
}

TEST_F(KeeperLoopTest, AnAttachThatCannotOpenIsAnsweredAndTheKeeperGoesOn) {
  for (bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "service");
    options_.console = console;
    opener_ = FakeOpener();
    opener_.missing.insert("NOSUCH.SHM83");
    reporter_.notes.clear();
    StartKeeper();
    ASSERT_EQ(Post("BEFORE.SHM83", kActionAttach), 0);
    ASSERT_EQ(Post("NOSUCH.SHM83", kActionAttach), 0);
    // The attach has been tried once this returns, so the failure note exists before the next
    // request goes out.
    WaitHandled();
    ASSERT_EQ(Post("AFTER.SHM83", kActionAttach), 0);
    WaitHandled();
    auto failed = reporter_.Of(KeeperEvent::kAttachFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].name, "NOSUCH.SHM83");
    EXPECT_EQ(failed[0].error, named::kErrFileNotFound);
    // NOSUCH is absent because the opener records successes only; AFTER shows that the loop went
    // on.
    EXPECT_EQ(opener_.opened, (std::vector<std::string>{"BEFORE.SHM83", "AFTER.SHM83"}));
    EXPECT_TRUE(opener_.closed.empty());
    Stop();
    thread_.join();
    EXPECT_EQ(end_, keeper::KeeperEnd::kStopped);
  }
}

// In service mode each step on a mutex, event, mapping or segment leaves a resource note. Step and
// name are joined into one string so that a note counts only when both match; further notes do no
// harm.
TEST_F(KeeperLoopTest, TheServiceModeReportsEachResourceStep) {
  options_.console = false;
  StartKeeper();
  ASSERT_EQ(Post("IDX.SHM83", kActionAttach), 0);
  WaitHandled();
  Stop();
  thread_.join();
  std::vector<std::string> steps;
  for (const Seen& s : reporter_.Of(KeeperEvent::kResource)) steps.push_back(std::to_string(static_cast<int>(s.step)) + " " + s.name);
  auto has = [&](KeeperStep step, const char* name) {
    return std::find(steps.begin(), steps.end(), std::to_string(static_cast<int>(step)) + " " + name) != steps.end();
  };
  EXPECT_TRUE(has(KeeperStep::kCreateMutex, "FPKQ5WVMUTEX"));
  EXPECT_TRUE(has(KeeperStep::kTakeMutex, "FPKQ5WVMUTEX"));
  EXPECT_TRUE(has(KeeperStep::kCreateEvent, "FPKQ5WVEVENT"));
  EXPECT_TRUE(has(KeeperStep::kCreateRequestArea, "FPQTSSHAREMEMORY"));
  EXPECT_TRUE(has(KeeperStep::kMapRequestArea, "FPQTSSHAREMEMORY"));
  EXPECT_TRUE(has(KeeperStep::kRequestMutex, "FPKQ5WVMUTEX"));
  EXPECT_TRUE(has(KeeperStep::kOpenSegment, "IDX.SHM83"));
  EXPECT_TRUE(has(KeeperStep::kMapSegment, "IDX.SHM83"));
}

TEST_F(KeeperLoopTest, TheStopWriterWaitsOutAPendingPostAndFindsNoKeeperAfterwards) {
  StartKeeper();
  // A POST written but not yet taken: the STOP must not overwrite it.
  SemHandle mutex = nullptr;
  ASSERT_EQ(openMutexSem(&mutex, kKeeperMutexName), 0);
  RequestArea area;
  ASSERT_EQ(getRequestArea(&area), 0);
  ASSERT_EQ(claimRequestRecord(mutex, nullptr, area), 0);
  std::strcpy(area.record->command, kRequestPost);
  std::strcpy(area.record->segment_name, "PENDING.SHM83");
  std::strcpy(area.record->action, kActionAttach);
  // The status marks the record as waiting to be taken; it is what makes the STOP writer below
  // hold back.
  area.record->status = kRequestPending;
  SemHandle event = nullptr;
  ASSERT_EQ(openEventSem(&event, kKeeperEventName), 0);
  postEventSem(event);
  releaseMutexSem(mutex);
  freeRequestArea(&area);
  closeSem(event);
  closeSem(mutex);
  int error = -1;
  // If the STOP had overwritten the waiting POST, PENDING would be missing from the opened list;
  // its presence shows that the POST was served first.
  EXPECT_EQ(keeper::WriteStopRequest(&error), keeper::StopWrite::kWritten);
  EXPECT_EQ(error, 0);
  thread_.join();
  EXPECT_EQ(end_, keeper::KeeperEnd::kStopped);
  EXPECT_EQ(opener_.opened, std::vector<std::string>{"PENDING.SHM83"});
  EXPECT_EQ(keeper::WriteStopRequest(&error), keeper::StopWrite::kNoKeeper);
}

// A poster that ends while it holds the keeper's mutex (a thread's end
// leaves a robust mutex to the next waiter as a process's death does): a
// whole request it wrote is served, a half-written one is overwritten, and
// the next post and STOP are served either way.
TEST_F(KeeperLoopTest, APosterThatDiedHoldingTheMutexDoesNotWedgeTheKeeper) {
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole request" : "half-written request");
    opener_ = FakeOpener();
    reporter_.notes.clear();
    StartKeeper();
    SemHandle mutex = nullptr;
    std::thread poster([whole, &mutex] {
      openMutexSem(&mutex, kKeeperMutexName);
      // An ASSERT inside the lambda returns from the lambda only, so the test itself would go on
      // to the join.
      ASSERT_EQ(takeKeeperMutex(mutex), 0);
      RequestArea area;
      ASSERT_EQ(getRequestArea(&area), 0);
      if (whole) {
        writePostRequest(area.record, "DEAD.SHM83", kActionAttach);
      } else {
        // Killed while the fields were written: the command is not there yet.
        std::memset(area.record->command, 0, sizeof area.record->command);
        std::strcpy(area.record->segment_name, "HAL");
        // The status alone says that a request is waiting. The empty command is what gives it away
        // as unfinished, so "HAL" must not be opened.
        area.record->status = kRequestPending;
      }
      freeRequestArea(&area);
      // Ends holding the mutex, with the event not set.
    });
    poster.join();
    closeSem(mutex);  // the thread's end has left the mutex to the next waiter
    ASSERT_EQ(Post("NEXT.SHM83", kActionAttach), 0);
    // The dead poster's complete request comes first although its event was not set: the next
    // poster must not write over it.
    std::vector<std::string> want = whole ? std::vector<std::string>{"DEAD.SHM83", "NEXT.SHM83"}
                                          : std::vector<std::string>{"NEXT.SHM83"};
    EXPECT_EQ(opener_.opened, want);
    int error = -1;
    EXPECT_EQ(keeper::WriteStopRequest(&error), keeper::StopWrite::kWritten);
    thread_.join();
    EXPECT_EQ(end_, keeper::KeeperEnd::kStopped);
  }
}

// The objects of a keeper that died, still held by other processes: a new
// keeper takes them over, serves the POST its predecessor left untaken and
// clears a STOP that was meant for it.
TEST_F(KeeperLoopTest, ANewKeeperTakesOverTheObjectsOfADeadOne) {
  for (const char* left : {kRequestPost, kRequestStop}) {
    SCOPED_TRACE(left);
    opener_ = FakeOpener();
    reporter_.notes.clear();
    SemHandle mutex = nullptr;
    SemHandle event = nullptr;
    named::Handle* mapping = nullptr;
    // The test stands in for other processes that keep the objects alive. It creates them but does
    // not act as keeper, so keeperRunning must answer no even though all three exist.
    ASSERT_EQ(createMutexSem(&mutex, kKeeperMutexName), 0);
    ASSERT_EQ(createEventSem(&event, kKeeperEventName, false, false), 0);
    ASSERT_EQ(named::CreateMapping(kKeeperAreaName, kKeeperRequestSize, &mapping), named::kOk);
    EXPECT_FALSE(keeperRunning());
    RequestArea area;
    ASSERT_EQ(getRequestArea(&area), 0);
    writePostRequest(area.record, "LEFT.SHM83", kActionAttach);
    // Compares addresses, not text: `left` holds the very pointer the loop took from this
    // constant. Only the command is replaced, so the rest of the record still looks like a POST.
    if (left == kRequestStop) std::strcpy(area.record->command, kRequestStop);
    freeRequestArea(&area);
    StartKeeper();
    ASSERT_EQ(reporter_.Of(KeeperEvent::kStarted).size(), 1u);
    EXPECT_TRUE(reporter_.Of(KeeperEvent::kAlreadyRunning).empty());
    EXPECT_TRUE(keeperRunning());
    ASSERT_EQ(Post("NEW.SHM83", kActionAttach), 0);
    // A left POST is served before the new one. A left STOP opens nothing and must not end the new
    // keeper, which still takes NEW.
    std::vector<std::string> want = left == kRequestPost ? std::vector<std::string>{"LEFT.SHM83", "NEW.SHM83"}
                                                         : std::vector<std::string>{"NEW.SHM83"};
    EXPECT_EQ(opener_.opened, want);
    // A second keeper still finds this one running.
    FakeOpener other_opener;
    RecordingReporter other;
    EXPECT_EQ(keeper::RunKeeper(options_, &other, &other_opener, nullptr), keeper::KeeperEnd::kAlreadyRunning);
    int error = -1;
    EXPECT_EQ(keeper::WriteStopRequest(&error), keeper::StopWrite::kWritten);
    thread_.join();
    EXPECT_EQ(end_, keeper::KeeperEnd::kStopped);
    // True with a wait of 0 although the test still has the objects open: the keeper's end is what
    // counts, not whether its objects are gone.
    EXPECT_TRUE(keeper::AwaitKeeperEnd(0));
    // Closed after the keeper's end, so the objects exist during its whole run and the next round
    // starts by creating new ones.
    closeSem(mutex);
    closeSem(event);
    named::CloseHandle(mapping);
  }
}

// A poster whose keeper died while it waited: 259, not a wait without end.
TEST_F(KeeperLoopTest, APostToAKeeperThatEndedFindsNoKeeper) {
  StartKeeper();
  SemHandle held = nullptr;
  ASSERT_EQ(openMutexSem(&held, kKeeperMutexName), 0);  // keeps the mutex's file
  signal_ = SIGTERM;
  thread_.join();
  EXPECT_FALSE(keeperRunning());
  testing::internal::CaptureStdout();
  // The mutex can still be opened through the file kept above, so the post must notice by other
  // means that no keeper lives; it returns 1 instead of waiting.
  EXPECT_EQ(postKeeperRequest("X.SHM83", kActionAttach), 1);
  testing::internal::GetCapturedStdout();
  int error = -1;
  EXPECT_EQ(keeper::WriteStopRequest(&error), keeper::StopWrite::kNoKeeper);
  closeSem(held);
}

// A recorded signal stops a keeper that waits for a mutex a poster holds.
TEST_F(KeeperLoopTest, ASignalStopsAKeeperThatWaitsForTheMutex) {
  StartKeeper();
  SemHandle mutex = nullptr;
  SemHandle event = nullptr;
  ASSERT_EQ(openMutexSem(&mutex, kKeeperMutexName), 0);
  ASSERT_EQ(openEventSem(&event, kKeeperEventName), 0);
  ASSERT_EQ(takeKeeperMutex(mutex), 0);
  // Wakes the keeper from its wait for the event and sends it on to the mutex, which this thread
  // holds. The pause below gives it time to get there.
  postEventSem(event);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  signal_ = SIGTERM;
  thread_.join();
  EXPECT_EQ(end_, keeper::KeeperEnd::kAsOnSignal);
  // Released after the join: the keeper had to end without ever getting the mutex, otherwise the
  // join would not return.
  releaseMutexSem(mutex);
  closeSem(mutex);
  closeSem(event);
}

TEST_F(KeeperLoopTest, AnObjectDirectoryOpenToOthersEndsTheStartWithTheReason) {
  // The umask does not apply to chmod, so the mode is exactly 0777 and the reason can be compared
  // word for word.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  keeper::KeeperEnd end = keeper::RunKeeper(options_, &reporter_, &opener_, nullptr);
  EXPECT_EQ(end, keeper::KeeperEnd::kRefused);
  auto refused = reporter_.Of(KeeperEvent::kDirectoryRefused);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].error, named::kErrAccessDenied);
  EXPECT_EQ(refused[0].name, dir_.path());
  EXPECT_EQ(refused[0].reason, "its mode 0777 gives other accounts access");
  // The directory is checked before any object is created in it, so a refused start leaves no
  // files.
  EXPECT_TRUE(vkttest::ListDir(dir_.path()).empty());
  chmod(dir_.path().c_str(), 0700);
}

// The handlers of both keepers are installed without SA_RESTART: a signal
// ends an untimed wait for an event instead of restarting it.
TEST(SignalHandlers, ASignalEndsAnUntimedWaitInsteadOfRestartingIt) {
  vkttest::TempDir dir;
  setenv("KQ5QV_OBJDIR", dir.path().c_str(), 1);
  // The handler does nothing but has to exist, because the default action of SIGUSR1 ends the
  // process.
  keeper::SetSignalHandler(SIGUSR1, [](int) {});
  named::Handle* event = nullptr;
  ASSERT_EQ(named::CreateEvent("SIGNALLED", false, false, &event), named::kOk);
  std::atomic<int> rc{-1};
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    // Set just before the wait begins, so a signal can still arrive too early and interrupt
    // nothing.
    waiting = true;
    rc = named::WaitEvent(event, named::kInfinite);
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Sends the signal again every 10 ms, for about two seconds at most, because one that arrives
  // before the wait has begun is lost. The loop ends as soon as rc holds a result.
  for (int i = 0; i < 200 && rc == -1; ++i) {
    ::pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (rc == -1) named::SetEvent(event);  // let a restarted wait end
  waiter.join();
  EXPECT_EQ(rc, named::kWaitInterrupted);
  // Put back after the join, when no thread is left to which the loop's signals could be delivered
  // under the default action.
  keeper::SetSignalHandler(SIGUSR1, SIG_DFL);
  named::CloseHandle(event);
  unsetenv("KQ5QV_OBJDIR");
}

}  // namespace
