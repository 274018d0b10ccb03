// The segment operations against real named objects in a private object
// directory; where segments are announced, the keeper core runs on a
// thread. Messages come from a message file whose texts show their number,
// first token and first code.
#include "common/shm_segments.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/index_path.h"
#include "common/keeper_request.h"
#include "common/cli_calls.h"
#include "keeper/keeper_core.h"
#include "tests/support/temp_dir.h"

namespace {

// Each number a test expects to see printed has to be in this list, since SetUp builds the message
// file from it alone.
const int kNumbers[] = {68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88,
                        89, 90, 91, 92, 93, 94, 95, 259, 264, 7220, 7221, 7526};

class Quiet : public keeper::KeeperReporter {
 public:
  void Note(const keeper::KeeperNote& n) override {
    if (n.event == keeper::KeeperEvent::kStarted) started = true;
  }
  // Atomic because the keeper thread sets it while the test thread polls it in StartKeeper.
  std::atomic<bool> started{false};
};

class ShmSegmentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string msg = msg_dir_.Path("msg");
    mkdir(msg.c_str(), 0700);
    std::string text;
    for (int n : kNumbers) {
      char line[64];
      // The number is right-aligned in eight columns, and the doubled percent signs leave the
      // placeholders %s1 and %d1 in the file for the message code to fill. Message 7221 without
      // tokens then prints as "<7221||>", which Printed can pick out of other output.
      std::snprintf(line, sizeof line, "%8d<%d|%%s1|%%d1>\n", n, n);
      text += line;
    }
    vkttest::WriteFile(msg + "/qtsfpapi.dat", text);
    // Both variables are set before a keeper thread or a segment call can read them, so messages
    // and objects stay within this test's own temporary directories.
    setenv("KQ5QVPATH", msg_dir_.path().c_str(), 1);
    setenv("KQ5QV_OBJDIR", obj_dir_.path().c_str(), 1);
    std::memset(&set_, 0, sizeof set_);
    setCliTrace(false);
  }
  void TearDown() override {
    // The keeper is joined first, since its thread uses members of the fixture and the object
    // directory named in the environment. A std::thread destroyed while still joinable would also
    // end the whole process.
    StopKeeper();
    for (named::Handle* h : own_) named::CloseHandle(h);
    unsetenv("KQ5QVPATH");
    unsetenv("KQ5QV_OBJDIR");
  }

  void StartKeeper() {
    keeper_ = std::thread(
        [this] { keeper::RunKeeper(options_, &reporter_, keeper::NamedSegmentOpener(), &signal_); });
    // The start is waited for, up to 400 times 5 ms or about two seconds, because a creation that
    // finds no keeper fails with message 259.
    for (int i = 0; i < 400 && !reporter_.started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(reporter_.started);
  }
  void StopKeeper() {
    if (!keeper_.joinable()) return;
    // No real signal is raised; the keeper loop watches this variable through the pointer passed
    // to RunKeeper, and a nonzero value ends it so that join can return.
    signal_ = SIGTERM;
    keeper_.join();
  }

  // A segment of the marker /idx/DOC1.SHM made directly, held by the test.
  named::Handle* Make(int kind, uint64_t size, void** view = nullptr) {
    char name[kShmNameMax + 1];
    EXPECT_EQ(shmSegmentName(name, sizeof name, kMarker, kind), 1);
    named::Handle* h = nullptr;
    EXPECT_EQ(named::CreateMapping(name, size, &h), named::kOk) << name;
    // The fixture keeps the handle and closes it in TearDown or ReleaseOwn, so callers must not
    // close it. A view returned through the last parameter is not recorded here; the caller unmaps
    // it or puts it into views_, as MakeSuper does.
    own_.push_back(h);
    if (view != nullptr) {
      EXPECT_EQ(named::MapView(h, true, 0, 0, view), named::kOk);
    }
    return h;
  }
  ShmSuperBlock* MakeSuper(uint32_t revision) {
    void* v = nullptr;
    Make(kShmKindSuper, kShmSuperSize, &v);
    views_.push_back(v);
    ShmSuperBlock* sb = static_cast<ShmSuperBlock*>(v);
    sb->revision = revision;
    return sb;
  }
  // Afterwards an object can be live only if something other than the test holds it, which is how
  // the tests show that the code under test closed what it opened. Clearing both lists keeps
  // TearDown from closing the same handles a second time.
  void ReleaseOwn() {
    for (void* v : views_) named::UnmapView(v);
    for (named::Handle* h : own_) named::CloseHandle(h);
    views_.clear();
    own_.clear();
  }
  std::vector<std::string> Objects() {
    std::vector<named::ObjectInfo> objects;
    named::ListObjects(&objects);
    std::vector<std::string> names;
    for (const auto& o : objects) {
      // Entries whose object is no longer live are left out, so an empty result means that nothing
      // is held any more, not that the directory has no files.
      if (o.live) names.push_back(o.name);
    }
    return names;
  }
  std::vector<std::string> CacheObjects() {
    std::vector<std::string> out;
    for (const std::string& n : Objects()) {
      // The seven characters are the part of the segment names that comes from kMarker, so objects
      // of any other name do not disturb the comparison while a keeper runs. The expected lists
      // are in ascending order, and the comparison depends on that order.
      if (n.compare(0, 7, "IDXDOC1") == 0) out.push_back(n);
    }
    return out;
  }

  static constexpr const char* kMarker = "/idx/DOC1.SHM";
  vkttest::TempDir msg_dir_;
  vkttest::TempDir obj_dir_;
  ShmSegmentSet set_;
  std::vector<named::Handle*> own_;
  std::vector<void*> views_;
  keeper::KeeperOptions options_;
  Quiet reporter_;
  volatile std::sig_atomic_t signal_ = 0;
  std::thread keeper_;
};

// The messages printed, "<number|token|code>" each.
std::vector<std::string> Printed(const std::string& out) {
  std::vector<std::string> found;
  // Empty tokens match too, and the order of printing is kept. Text outside the angle brackets is
  // dropped, so a test that wants no output at all has to compare the captured string itself.
  std::regex re("<[0-9]+\\|[^>]*>");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  return found;
}

TEST_F(ShmSegmentsTest, FormatSizeTakesTheLargestUnitThatDivides) {
  struct Row {
    long bytes;
    int width;
    const char* text;
  };
  // Zero is divisible by every unit and so gets the largest, while 1536 is no multiple of 1024 and
  // stays in bytes. Width 6 pads the number on the left, so 13820 gets one blank and 1 gets five.
  // The last row is 2 to the power of 41 and needs a 64-bit long.
  const Row rows[] = {
      {3145728, 0, " 3 MBytes"}, {1536, 0, " 1536 bytes"}, {0, 0, " 0 GBytes"},
      {2048, 0, " 2 kBytes"},    {13820, 6, " 13820 bytes"}, {1024, 6, "     1 kBytes"},
      {0x40000000L * 3, 0, " 3 GBytes"}, {0x40000000L * 2048, 0, " 2048 GBytes"},
  };
  for (const Row& r : rows) {
    char out[kFormatSizeMax];
    EXPECT_STREQ(formatSize(r.bytes, out, sizeof out, r.width), r.text) << r.bytes;
  }
}

TEST_F(ShmSegmentsTest, InitZeroesTheSegmentsAndWritesRevisionTimeAndSizes) {
  void* v[3];
  set_.handle[kShmSlotSuper] = Make(kShmKindSuper, kShmSuperSize, &v[0]);
  set_.handle[kShmSlotInodes] = Make(kShmKindInodes, 640, &v[1]);
  set_.handle[kShmSlotData] = Make(kShmKindData, 1000, &v[2]);
  // The segments are filled with a nonzero pattern first, because fresh ones could be zero already
  // and the checks below would then prove nothing. The test writes and reads through its own views
  // v, while shm_init works through the set, whose views it has to map from the handles.
  std::memset(v[0], 0x5A, kShmSuperSize);
  std::memset(v[1], 0x5A, 640);
  std::memset(v[2], 0x5A, 1000);
  set_.size[kShmSlotSuper] = kShmSuperSize;
  set_.size[kShmSlotInodes] = 640;
  set_.size[kShmSlotData] = 1000;
  int32_t before = static_cast<int32_t>(::time(nullptr));
  ASSERT_EQ(shm_init(&set_), 1);
  int32_t after = static_cast<int32_t>(::time(nullptr));
  ShmSuperBlock* sb = shmSuper(&set_);
  ASSERT_NE(sb, nullptr);
  EXPECT_GE(sb->create_time, before);
  EXPECT_LE(sb->create_time, after);
  std::vector<unsigned char> bytes(static_cast<unsigned char*>(v[0]), static_cast<unsigned char*>(v[0]) + kShmSuperSize);
  // The creation time, bytes 4 to 7, differs from run to run. It was checked against the clock
  // above and is blanked here so that the rest can be compared with the fixed fixture.
  std::memset(&bytes[4], 0, 4);
  EXPECT_EQ(vkttest::ToHex(bytes),
            vkttest::ToHex(vkttest::ReadHexFixture(std::string(VKT_FIXTURES) + "/cache/super_init.hex")));
  EXPECT_EQ(vkttest::ToHexRun(static_cast<unsigned char*>(v[1]), 640), std::string(1280, '0'));
  EXPECT_EQ(vkttest::ToHexRun(static_cast<unsigned char*>(v[2]), 1000), std::string(2000, '0'));
  shm_close(&set_);
  // These handles belong to own_ and are closed in TearDown, so the set only forgets them;
  // shm_close has dropped its views but not the handles.
  for (named::Handle*& h : set_.handle) h = nullptr;
  for (void* p : v) named::UnmapView(p);
}

TEST_F(ShmSegmentsTest, OpenersCheckTheRevisionAndTheRequiredSegments) {
  // A super block of revision 72002: -2, the text on standard error, and
  // the super block closed again, for both openers.
  MakeSuper(72002);
  Make(kShmKindInodes, 640);
  Make(kShmKindData, 1000);
  // The test still holds all three segments here, so the openers fail on the revision and not on
  // something absent. This text goes to standard error, unlike the numbered messages, which the
  // other tests read from standard output.
  for (auto open : {ns_shm_open, ns_shm_wopen}) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(open(kMarker, &set_), -2);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[QTS7222N] Index has not been migrated to actual version."),
              std::string::npos);
    EXPECT_EQ(set_.handle[kShmSlotSuper], nullptr);
    EXPECT_EQ(set_.view[kShmSlotSuper], nullptr);
  }
  ReleaseOwn();
  EXPECT_TRUE(CacheObjects().empty());

  // Area a missing: -1 with 7221; the super block and inode area are
  // closed again (nothing holds them once the test lets go).
  MakeSuper(SHM_REVISION)->inode_area_size = 640;
  Make(kShmKindInodes, 640);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ns_shm_open(kMarker, &set_), -1);
  EXPECT_EQ(Printed(testing::internal::GetCapturedStdout()), std::vector<std::string>{"<7221||>"});
  for (int slot = 0; slot < kShmSegments; ++slot) EXPECT_EQ(set_.handle[slot], nullptr) << slot;
  ReleaseOwn();
  EXPECT_TRUE(CacheObjects().empty());

  // Area c without b: 1, b stays empty; b's absence prints nothing.
  ShmSuperBlock* sb = MakeSuper(SHM_REVISION);
  sb->inode_area_size = 640;
  sb->data_area_size[0] = 1000;
  sb->data_area_size[2] = 100;
  Make(kShmKindInodes, 640);
  Make(kShmKindData, 1000);
  Make(kShmKindData + 2, 100);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ns_shm_open(kMarker, &set_), 1);
  // The whole captured text is compared, not just the numbered messages, so any stray line about
  // the absent area b would fail the test.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(set_.view[kShmSlotData + 2], nullptr);
  EXPECT_EQ(set_.view[kShmSlotData + 1], nullptr);
  EXPECT_EQ(set_.size[kShmSlotData + 2], 0u);
  EXPECT_EQ(shm_exists(kMarker), 1);
  EXPECT_EQ(shm_close(&set_), 1);
  // Closing is done in two steps: shm_close drops the views, and shm_closeHandles then releases
  // the handles, which were kept until then.
  EXPECT_EQ(set_.view[kShmSlotSuper], nullptr);
  // Closing the handles prints a line for each and clears them.
  testing::internal::CaptureStdout();
  EXPECT_EQ(shm_closeHandles(&set_), 0);
  std::string out = testing::internal::GetCapturedStdout();
  size_t lines = 0;
  for (size_t at = out.find("Removed Shared Memory Segment: ID: "); at != std::string::npos;
       at = out.find("Removed Shared Memory Segment: ID: ", at + 1))
    ++lines;
  // One line each for the super block, the inode area and data areas a and c; area b was never
  // opened and prints none.
  EXPECT_EQ(lines, 4u);
  for (int slot = 0; slot < kShmSegments; ++slot) EXPECT_EQ(set_.handle[slot], nullptr) << slot;
  EXPECT_EQ(shm_closeHandles(nullptr), -1);
  ReleaseOwn();
  EXPECT_EQ(shm_exists(kMarker), 0);
}

TEST_F(ShmSegmentsTest, StatusOfAnIncrementalCachePrintsEveryLineInOrder) {
  ShmSuperBlock* sb = MakeSuper(SHM_REVISION);
  std::memcpy(sb->lmtflags, "NY", 2);
  // Zero is the start of 1970 in UTC, which is still 1969 in time zones west of it. The pattern
  // further down accepts both years for that reason.
  sb->create_time = 0;
  sb->state_flags = kStateOrdered | kStateIncremental;
  sb->memory_budget = 3 * 1048576;
  sb->max_data_areas = 2;
  sb->new_data_area_size = 1048576;
  sb->data_grow_pct = 50;
  sb->inode_grow_pct = 40;
  sb->inode_area_size = 6400;
  sb->inode_count = 10;
  sb->cur_data_area = 1;
  sb->data_area_size[0] = 1000;
  sb->data_area_size[1] = 2048;
  sb->data_area_freed[0] = 100;
  sb->data_area_freed[1] = 24;
  sb->cur_data_used = 1000;
  Make(kShmKindInodes, 6400);
  Make(kShmKindData, 1000);
  Make(kShmKindData + 1, 2048);
  testing::internal::CaptureStdout();
  EXPECT_EQ(shm_status(kMarker), 1);
  std::vector<std::string> lines = Printed(testing::internal::GetCapturedStdout());
  // Width: the digits of 13820 plus one. Each line keeps the tokens last set.
  const std::vector<std::string> expected = {
      "<68|| 0 >", "<69|| 0 >", "<70|| 0 >", "<74|| 0 >", "<77|| 0 >", "<78|| 8 >", "<79| 3 MBytes| 8 >",
      "<80| 3 MBytes| 2 >", "<81| 1 MBytes| 2 >", "<82|%| 50 >", "<83|%| 40 >", "<84|%| 40 >",
      "<85|%| 72003 >", "<86|" + std::string("DATE") + "| 72003 >", "<87|DATE| 4 >",
      "<88| 13820 bytes| 4 >", "<89|  6400 bytes| 4 >", "<90|  6400 bytes| 10 >", "<91|  6400 bytes| 90 >",
      "<92|  1000 bytes| 1 >", "<93|   100 bytes| 1 >", "<92|     2 kBytes| 2 >", "<93|    24 bytes| 2 >",
      "<94|  1048 bytes| 2 >", "<95| 124 bytes| 2 >", "<7220||>"};
  // An ASSERT, because the lines are indexed by fixed position below and a shorter result would be
  // read past its end.
  ASSERT_EQ(lines.size(), expected.size());
  // The creation time is the local time of 0 in the C locale's form.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[13], m, std::regex("<86\\|(... ... [0-9]{2} [0-9:]{8} 19[67][09])\\| 72003 >")))
      << lines[13];
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string want = std::regex_replace(expected[i], std::regex("DATE"), m[1].str());
    EXPECT_EQ(lines[i], want) << i;
  }
  // The report holds nothing open.
  ReleaseOwn();
  EXPECT_TRUE(CacheObjects().empty());
}

TEST_F(ShmSegmentsTest, WithoutAKeeperCreationPrints259OnceAndMakesNothing) {
  // Three segments are asked for, yet the message must appear once: the creation stops at the
  // first sign that no keeper answers.
  set_.size[kShmSlotSuper] = kShmSuperSize;
  set_.size[kShmSlotInodes] = 640;
  set_.size[kShmSlotData] = 1000;
  testing::internal::CaptureStdout();
  EXPECT_EQ(shm_create(kMarker, &set_), -1);
  EXPECT_EQ(Printed(testing::internal::GetCapturedStdout()), std::vector<std::string>{"<259||>"});
  EXPECT_TRUE(Objects().empty());
  // A marker whose data area e would have a 156-character name is refused
  // before anything is touched.
  std::string marker = "/" + std::string(149, 'x') + ".SHM";
  testing::internal::CaptureStdout();
  EXPECT_EQ(shm_create(marker.c_str(), &set_), -1);
  EXPECT_EQ(Printed(testing::internal::GetCapturedStdout()),
            std::vector<std::string>{"<264|[Xshm_create] {CreateFileMapping}| 206 >"});
  EXPECT_EQ(shm_create(nullptr, &set_), -1);
  EXPECT_EQ(shm_detach(nullptr), -1);
  // Neither growth call can succeed while the set has no open segments, and mapping a data area
  // without a handle gives 0. The last check confirms that these failures leave no object behind.
  EXPECT_EQ(shm_growData(kMarker, &set_, 0, 1 << 20), -1);
  EXPECT_EQ(shm_growInodes(kMarker, &set_, 1 << 20), -1);
  EXPECT_EQ(shm_mapData(&set_, 1), 0);
  EXPECT_TRUE(Objects().empty());
}

TEST_F(ShmSegmentsTest, ACreatedCacheOutlivesItsCreatorUntilItIsWithdrawn) {
  StartKeeper();
  set_.size[kShmSlotSuper] = kShmSuperSize;
  set_.size[kShmSlotInodes] = 640;
  set_.size[kShmSlotData] = 1000;
  testing::internal::CaptureStdout();
  ASSERT_EQ(shm_create(kMarker, &set_), 0);
  ASSERT_EQ(shm_init(&set_), 1);
  EXPECT_EQ(Printed(testing::internal::GetCapturedStdout()), std::vector<std::string>{});
  EXPECT_EQ(CacheObjects(), std::vector<std::string>({"IDXDOC1.SHM73", "IDXDOC1.SHM83", "IDXDOC1.SHM97"}));
  // The creator gives up its views and then its handles, so from here on the keeper's hold is all
  // that keeps the segments alive.
  shm_close(&set_);
  testing::internal::CaptureStdout();
  shm_closeHandles(&set_);
  testing::internal::GetCapturedStdout();
  // Held by the keeper alone now.
  EXPECT_EQ(shm_exists(kMarker), 1);
  const ShmSuperBlock* sb = shm_openSuper(kMarker);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(sb->data_area_size[0], 1000u);
  EXPECT_EQ(shm_closeSuper(sb), 0);
  EXPECT_EQ(shm_detach(kMarker), 0);
  // The last request is handled once the next poster gets the record.
  EXPECT_EQ(postKeeperRequest("NOTHING.SHM97", kActionDetach), 0);
  EXPECT_TRUE(CacheObjects().empty());
  testing::internal::CaptureStdout();
  EXPECT_EQ(ns_shm_open(kMarker, &set_), -1);
  EXPECT_EQ(Printed(testing::internal::GetCapturedStdout()), std::vector<std::string>{"<7221||>"});
}

TEST_F(ShmSegmentsTest, ALiveSmallerSegmentOfTheNameIsRefused) {
  StartKeeper();
  Make(kShmKindInodes, 64);  // a reader still holds an older, smaller inode area
  set_.size[kShmSlotSuper] = kShmSuperSize;
  set_.size[kShmSlotInodes] = 640;
  set_.size[kShmSlotData] = 1000;
  testing::internal::CaptureStdout();
  // The name is in use with 64 bytes where 640 are wanted. Taking that segment over would leave
  // inodes beyond its end, so the creation fails with code 183 and the slot gets no handle.
  EXPECT_EQ(shm_create(kMarker, &set_), -1);
  EXPECT_EQ(Printed(testing::internal::GetCapturedStdout()),
            std::vector<std::string>{"<264|[Xshm_create] {CreateFileMapping}| 183 >"});
  EXPECT_EQ(set_.handle[kShmSlotInodes], nullptr);
  // One at least as large is taken as it stands.
  set_.size[kShmSlotInodes] = 64;
  testing::internal::CaptureStdout();
  EXPECT_EQ(shm_create(kMarker, &set_), 0);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  shm_closeHandles(&set_);
  shm_detach(kMarker);
  testing::internal::GetCapturedStdout();
}

TEST_F(ShmSegmentsTest, ARowThatDoesNotFitMovesToANewAreaAndAbandonsTheTail) {
  StartKeeper();
  set_.size[kShmSlotSuper] = kShmSuperSize;
  set_.size[kShmSlotInodes] = 640;
  set_.size[kShmSlotData] = 100;
  testing::internal::CaptureStdout();
  ASSERT_EQ(shm_create(kMarker, &set_), 0);
  ASSERT_EQ(shm_init(&set_), 1);
  ShmSuperBlock* sb = shmSuper(&set_);
  sb->cur_data_used = 90;
  sb->max_data_areas = 1;
  sb->new_data_area_size = 200;
  // Both outputs start at 9, a value no call here returns, so the zeros and the offset checked
  // below must have been written by shmPlaceRow.
  uint16_t area = 9;
  uint32_t offset = 9;
  EXPECT_EQ(shmPlaceRow(kMarker, &set_, 10, &area, &offset), 1);
  EXPECT_EQ(area, 0);
  EXPECT_EQ(offset, 90u);
  EXPECT_EQ(sb->cur_data_used, 100u);
  sb->cur_data_used = 90;
  // 90 + 11 goes one byte past the area's 100 and only one area is allowed, so the row is refused.
  // The cursor is put back to 90 first because the placement before moved it to 100.
  EXPECT_EQ(shmPlaceRow(kMarker, &set_, 11, &area, &offset), 0);
  sb->max_data_areas = 2;
  // The time is set back to 1 so that the increase shows even within the same second: adding an
  // area must renew it.
  int32_t before = sb->create_time = 1;
  EXPECT_EQ(shmPlaceRow(kMarker, &set_, 11, &area, &offset), 1);
  EXPECT_EQ(area, 1);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(sb->cur_data_area, 1);
  EXPECT_EQ(sb->cur_data_used, 11u);
  EXPECT_EQ(sb->data_area_size[1], 200u);
  EXPECT_EQ(sb->data_area_freed[0], 10u);
  EXPECT_GT(sb->create_time, before);
  const unsigned char* a = static_cast<unsigned char*>(set_.view[kShmSlotData]);
  // Bytes 88 and 89 lie before the old cursor and stay zero. The ten bytes from 90 to 99 are the
  // abandoned tail and are filled with 0xFF, matching the 10 counted as freed in area 0.
  EXPECT_EQ(vkttest::ToHexRun(a + 88, 12), "0000ffffffffffffffffffff");
  EXPECT_NE(set_.view[kShmSlotData + 1], nullptr);
  EXPECT_EQ(CacheObjects(),
            std::vector<std::string>({"IDXDOC1.SHM73", "IDXDOC1.SHM83", "IDXDOC1.SHM97", "IDXDOC1.SHM98"}));
  // An area that is already the last one allowed: no room.
  EXPECT_EQ(shmPlaceRow(kMarker, &set_, 190, &area, &offset), 0);
  shm_close(&set_);
  shm_closeHandles(&set_);
  shm_detach(kMarker);
  testing::internal::GetCapturedStdout();
}

// Bytes of memory the object file of segment `kind` of kMarker holds.
uint64_t Held(const std::string& dir, int kind) {
  char name[kShmNameMax + 1];
  shmSegmentName(name, sizeof name, "/idx/DOC1.SHM", kind);
  struct stat st;
  if (stat((dir + "/" + name).c_str(), &st) != 0) return 0;
  // st_blocks counts units of 512 bytes really allocated, whereas st_size would give the full
  // length of a sparse file from the start. A file that does not exist counts as 0.
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

// A cache takes memory as its bytes are committed: a new one holds its
// super block and the header pages alone, however large its areas; each
// commit reaches the next chunk boundary, within the segment; a segment
// that was live before is zeroed where it was written.
TEST_F(ShmSegmentsTest, ACacheHoldsTheMemoryItCommittedAndNoMore) {
  StartKeeper();
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint32_t big = 64u << 20;
  void* old_view = nullptr;
  Make(kShmKindData, big, &old_view);  // a reader still holds an older area a
  std::memset(static_cast<char*>(old_view) + 3 * page, 0x5A, 100);
  set_.size[kShmSlotSuper] = kShmSuperSize;
  set_.size[kShmSlotInodes] = big;
  set_.size[kShmSlotData] = big;
  testing::internal::CaptureStdout();
  int created = shm_create(kMarker, &set_);
  // Both results are stored and checked only after the capture has ended, so that a failing
  // assertion does not leave standard output captured. Initialisation is skipped when the creation
  // failed.
  int initialised = created == 0 ? shm_init(&set_) : -1;
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(created, 0);
  ASSERT_EQ(initialised, 1);
  std::string dir = obj_dir_.path();
  EXPECT_LE(Held(dir, kShmKindInodes), page);
  // The super block's 13820 bytes take four pages of 4096, and one more page is for the header.
  EXPECT_LE(Held(dir, kShmKindSuper), page + 4 * page);
  const char* a = static_cast<const char*>(set_.view[kShmSlotData]);
  // The old reader's pattern at the third page must be gone although the segment was taken over
  // and not made anew.
  EXPECT_EQ(vkttest::ToHexRun(reinterpret_cast<const unsigned char*>(a) + 3 * page, 4), "00000000");

  EXPECT_TRUE(shmCommit(&set_, kShmSlotInodes, 0, 100));
  EXPECT_EQ(set_.committed[kShmSlotInodes], kShmCommitChunk);
  uint64_t one_chunk = Held(dir, kShmKindInodes);
  EXPECT_GE(one_chunk, kShmCommitChunk);
  EXPECT_LE(one_chunk, kShmCommitChunk + page);
  // The last argument is where the bytes end, not their count. Ending exactly at the chunk
  // boundary needs nothing more, while one byte beyond it commits the second chunk. A later call
  // for a range already covered changes nothing.
  EXPECT_TRUE(shmCommit(&set_, kShmSlotInodes, 100, kShmCommitChunk));
  EXPECT_EQ(set_.committed[kShmSlotInodes], kShmCommitChunk);
  EXPECT_TRUE(shmCommit(&set_, kShmSlotInodes, 100, kShmCommitChunk + 1));
  EXPECT_EQ(set_.committed[kShmSlotInodes], 2 * kShmCommitChunk);
  EXPECT_TRUE(shmCommit(&set_, kShmSlotInodes, 0, 10));
  EXPECT_EQ(Held(dir, kShmKindInodes), one_chunk + kShmCommitChunk);
  // From where the caller's bytes end; never beyond the segment.
  EXPECT_TRUE(shmCommit(&set_, kShmSlotInodes, big - 10, big));
  // The committed mark jumps to the end of the segment, yet only one page is added to the memory
  // held. The mark is thus the highest end reached and not a count of allocated bytes, since the
  // stretch that was skipped stays unallocated.
  EXPECT_EQ(set_.committed[kShmSlotInodes], big);
  EXPECT_EQ(Held(dir, kShmKindInodes), one_chunk + kShmCommitChunk + page);
  EXPECT_FALSE(shmCommit(&set_, kShmSlotData, 0, uint64_t{big} + 1));
  EXPECT_FALSE(shmCommit(&set_, kShmSlotData + 1, 0, 1));  // no such area
  testing::internal::CaptureStdout();
  shm_close(&set_);
  shm_closeHandles(&set_);
  shm_detach(kMarker);
  testing::internal::GetCapturedStdout();
  ReleaseOwn();
  // This view came straight from Make and is not in views_, so ReleaseOwn does not unmap it.
  named::UnmapView(old_view);
}

}  // namespace
