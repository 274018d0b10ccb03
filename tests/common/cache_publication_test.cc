// The publication record and locks of an index's pair: the record's bytes
// against the layout, a reader held out by a change (and its limit), a
// change that waits for the readers inside, a change left half way, and
// files that are no regular files.
#include "common/cache_publication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using vkttest::ReadFile;
using vkttest::TempDir;
using vkttest::WriteFile;

std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST(PublicationRecord, BytesOfTheLayout) {
  unsigned char out[kPublicationRecordSize];
  encodePublicationRecord(PublicationRecord{kPublicationChanging, 0x100000005ull}, out);
  // tag "KQP1", state 1, generation low 5, high 1 (little-endian).
  EXPECT_EQ("4b515031" "01000000" "05000000" "01000000", Hex(out, sizeof out));
  PublicationRecord r{};
  ASSERT_TRUE(decodePublicationRecord(out, sizeof out, &r));
  EXPECT_EQ(kPublicationChanging, r.state);
  EXPECT_EQ(0x100000005ull, r.generation);
  EXPECT_FALSE(decodePublicationRecord(out, sizeof out - 1, &r));
  out[4] = 2;  // no such state
  EXPECT_FALSE(decodePublicationRecord(out, sizeof out, &r));
  out[4] = 0;
  out[0] = 'X';
  EXPECT_FALSE(decodePublicationRecord(out, sizeof out, &r));
}

TEST(PublicationPath, BesideTheMarker) {
  char out[64];
  ASSERT_TRUE(publicationPath("/ix/DOC1.SHM", out, sizeof out));
  EXPECT_STREQ("/ix/DOC1.PUB", out);
  EXPECT_FALSE(publicationPath("/ix/DOC1", out, sizeof out));
  EXPECT_STREQ("", out);
  EXPECT_FALSE(publicationPath("/ix/DOC1.SHM", out, 12));
}

class Publication : public testing::Test {
 protected:
  std::string marker() const { return dir_.Path("IDX.SHM"); }
  std::string file() const { return dir_.Path("IDX.PUB"); }
  TempDir dir_;
};

TEST_F(Publication, ReaderHeldOutByAChangeUntilItEnds) {
  PublicationReader reader;
  EXPECT_EQ(PublicationEntry::kNoRecord, reader.Enter(marker().c_str(), 0));

  PublicationWriter writer;
  ASSERT_EQ(0, writer.Begin(marker().c_str()));
  struct stat st;
  ASSERT_EQ(0, ::stat(file().c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0137);  // 0640 at most
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PublicationEntry::kTimedOut, reader.Enter(marker().c_str(), 50));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_FALSE(reader.entered());

  ASSERT_EQ(0, writer.End(true));
  ASSERT_EQ(PublicationEntry::kEntered, reader.Enter(marker().c_str(), 0));
  EXPECT_EQ(kPublicationWhole, reader.record().state);
  EXPECT_EQ(1u, reader.record().generation);
  reader.Leave();

  // Each change that ends whole is a new generation.
  ASSERT_EQ(0, publishChange(marker().c_str(), true));
  ASSERT_EQ(PublicationEntry::kEntered, reader.Enter(marker().c_str(), 0));
  EXPECT_EQ(2u, reader.record().generation);
}

TEST_F(Publication, ChangeWaitsForTheReadersInside) {
  ASSERT_EQ(0, publishChange(marker().c_str(), true));
  PublicationReader inside;
  ASSERT_EQ(PublicationEntry::kEntered, inside.Enter(marker().c_str(), 0));
  std::atomic<bool> begun{false};
  std::thread change([&] {
    PublicationWriter writer;
    ASSERT_EQ(0, writer.Begin(marker().c_str()));
    begun = true;
    writer.End(true);
  });
  // The change holds the gate while it waits: a new reader stays out.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(begun.load());
  PublicationReader late;
  EXPECT_EQ(PublicationEntry::kTimedOut, late.Enter(marker().c_str(), 20));
  inside.Leave();
  change.join();
  EXPECT_TRUE(begun.load());
  ASSERT_EQ(PublicationEntry::kEntered, late.Enter(marker().c_str(), 0));
  EXPECT_EQ(2u, late.record().generation);
}

TEST_F(Publication, ChangeLeftHalfWayIsRefused) {
  {
    PublicationWriter writer;
    ASSERT_EQ(0, writer.Begin(marker().c_str()));
    // Destroyed without End, as a killed command leaves it.
  }
  PublicationReader reader;
  EXPECT_EQ(PublicationEntry::kChanging, reader.Enter(marker().c_str(), 0));
  EXPECT_EQ(kPublicationChanging, reader.record().state);
  EXPECT_FALSE(reader.entered());
  ASSERT_EQ(0, publishChange(marker().c_str(), false));
  EXPECT_EQ(PublicationEntry::kChanging, reader.Enter(marker().c_str(), 0));
  ASSERT_EQ(0, publishChange(marker().c_str(), true));
  EXPECT_EQ(PublicationEntry::kEntered, reader.Enter(marker().c_str(), 0));
  EXPECT_EQ(1u, reader.record().generation);
}

TEST_F(Publication, NoRegularFileIsOpened) {
  // A FIFO: neither side blocks on it; a link is not followed; bytes that
  // are no record are refused.
  ASSERT_EQ(0, ::mkfifo(file().c_str(), 0600));
  PublicationReader reader;
  EXPECT_EQ(PublicationEntry::kFailed, reader.Enter(marker().c_str(), 0));
  PublicationWriter writer;
  EXPECT_NE(0, writer.Begin(marker().c_str()));
  ::unlink(file().c_str());
  WriteFile(dir_.Path("target"), "KQP1");
  ASSERT_EQ(0, ::symlink(dir_.Path("target").c_str(), file().c_str()));
  PublicationReader linked;
  EXPECT_EQ(PublicationEntry::kFailed, linked.Enter(marker().c_str(), 0));
  EXPECT_NE(0, writer.Begin(marker().c_str()));
  std::vector<unsigned char> target = ReadFile(dir_.Path("target"));
  EXPECT_EQ("KQP1", std::string(target.begin(), target.end()));
  ::unlink(file().c_str());
  WriteFile(file(), "not a record at all");
  PublicationReader damaged;
  EXPECT_EQ(PublicationEntry::kFailed, damaged.Enter(marker().c_str(), 0));
}

}  // namespace
