/*
 * Checks the block cache by comparing what is pinned in memory with what is in the file. The tests
 * cover shared buffers, growth of the entry table, the point where caching is switched off,
 * appended blocks, and errors at pin and close. Changes go through a pinned reference and are
 * reported by MarkDirty or by the flag given to UnpinBlock; while caching is on they may stay in
 * memory until a flush or close. Pins have to be returned before CloseCache, which otherwise
 * fails.
 */
#include "engine/storage/core/block_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/base/exception.h"
#include "tests/support/engine_file.h"
#include "tests/support/fault_sys.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::ExpectCoreError;
using vkttest::ReadLogical;
using vkttest::TempDir;

constexpr uint32_t kBlock = 1024;

// A block file of n blocks, block i filled with the byte i + 1.
void MakeFile(const std::string& path, int n) {
  auto c = vktOpenBlockCache(path.c_str(), kBlock, true, true);
  for (int i = 0; i < n; ++i) {
    CVktBlockRef ref;
    int32_t b = c->AppendBlock();
    // The other pins here pass true; this one passes false, and the whole block is overwritten
    // right after, so its earlier content does not matter.
    c->PinBlock(b, &ref, false);
    std::memset(ref.Data(), i + 1, kBlock);
    c->UnpinBlock(ref, true);
  }
  c->CloseCache();
}

TEST(BlockCache, TwoPinsShareOneBufferAndOneRead) {
  TempDir d;
  std::string p = d.Path("blocks");
  MakeFile(p, 3);
  auto c = vktOpenBlockCache(p.c_str(), kBlock, false, true);
  EXPECT_EQ(c->block_count(), 3);
  CVktBlockRef a, b;
  int reads;
  {
    // The injector lives only in this inner scope, so it counts the reads of these two pins and
    // not those of opening or closing.
    vkttest::FaultInjector count(0, 0, vkttest::kFaultRead);
    c->PinBlock(1, &a, true);
    c->PinBlock(1, &b, true);
    reads = count.count();
  }
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(a.Data(), b.Data());
  // The pin count belongs to the shared entry, so the second reference sees both pins.
  EXPECT_EQ(b.entry.pins, 2u);
  EXPECT_EQ(a.Data()[0], 2);
  EXPECT_EQ(c->outstanding(), 2);
  // UnpinBlock returns the pins still left on the block: 1 after the first call, 0 after the
  // second.
  EXPECT_EQ(c->UnpinBlock(a, false), 1);
  EXPECT_EQ(c->UnpinBlock(b, false), 0);
  c->CloseCache();
}

TEST(BlockCache, GrowsInChunksAndStopsCachingPast64Entries) {
  TempDir d;
  std::string p = d.Path("blocks");
  MakeFile(p, 60);
  auto c = vktOpenBlockCache(p.c_str(), kBlock, false, true);
  std::vector<CVktBlockRef> refs(60);
  // The table grows before it is full: 40 pins leave it at 48 entries, the 41st takes it to 57,
  // and the 50th to 68, which is past 64 and ends caching.
  for (int i = 0; i < 40; ++i) c->PinBlock(i, &refs[i], true);
  EXPECT_EQ(c->entry_count(), 48);
  // A change that is still only in memory.
  refs[3].Data()[0] = 0x77;
  c->MarkDirty(refs[3]);
  c->PinBlock(40, &refs[40], true);  // the 41st pinned block
  EXPECT_EQ(c->entry_count(), 57);
  EXPECT_TRUE(c->caching());
  for (int i = 41; i < 49; ++i) c->PinBlock(i, &refs[i], true);
  EXPECT_EQ(c->entry_count(), 57);
  // The file still holds 4, the fill byte of block 3, so growing to 57 entries did not write the
  // changed block.
  EXPECT_EQ(ReadLogical(p)[3 * kBlock], 4);
  c->PinBlock(49, &refs[49], true);  // the 50th
  EXPECT_EQ(c->entry_count(), 68);
  EXPECT_FALSE(c->caching());
  // Growing past 64 entries wrote every dirty block.
  EXPECT_EQ(ReadLogical(p)[3 * kBlock], 0x77);
  // The false flag is enough even for block 3, whose change was written when caching ended.
  for (int i = 0; i < 50; ++i) c->UnpinBlock(refs[i], false);
  // Without caching every pin reads again and an unpin writes at once.
  CVktBlockRef x;
  c->PinBlock(5, &x, true);
  x.Data()[1] = 0x55;
  c->UnpinBlock(x, true);
  // The file is read before CloseCache, so the byte can only have arrived through the unpin.
  EXPECT_EQ(ReadLogical(p)[5 * kBlock + 1], 0x55);
  c->CloseCache();
}

#ifdef NDEBUG
// Applies to builds with NDEBUG, where a block pinned again after caching ended gets the buffer
// already held. Its change to block 7 must reach the file although the second pin is returned as
// unchanged.
TEST(BlockCache, ASecondPinWhileCachingIsOffSharesThePinnedBuffer) {
  TempDir d;
  std::string p = d.Path("blocks");
  MakeFile(p, 60);
  auto c = vktOpenBlockCache(p.c_str(), kBlock, false, true);
  std::vector<CVktBlockRef> refs(50);
  for (int i = 0; i < 50; ++i) c->PinBlock(i, &refs[i], true);
  ASSERT_FALSE(c->caching());
  refs[7].Data()[0] = 0x31;
  CVktBlockRef again;
  c->PinBlock(7, &again, true);
  EXPECT_EQ(again.Data(), refs[7].Data());
  c->UnpinBlock(again, false);
  // Only block 7 is returned as changed, and that is the single unpin that has to write.
  for (int i = 0; i < 50; ++i) c->UnpinBlock(refs[i], i == 7);
  c->CloseCache();
  EXPECT_EQ(ReadLogical(p)[7 * kBlock], 0x31);
}
#else
// The counterpart for builds without NDEBUG: the same second pin stops the process with a message.
// The whole sequence runs inside the death statement, so the cache is opened only in the child
// process.
TEST(BlockCacheDeathTest, NoBlockIsPinnedTwiceWhileCachingIsOff) {
  TempDir d;
  std::string p = d.Path("blocks");
  MakeFile(p, 60);
  EXPECT_DEATH(
      {
        auto c = vktOpenBlockCache(p.c_str(), kBlock, false, true);
        std::vector<CVktBlockRef> refs(60);
        for (int i = 0; i < 50; ++i) c->PinBlock(i, &refs[i], true);
        CVktBlockRef again;
        c->PinBlock(7, &again, true);
      },
      "pinned twice");
}
#endif

TEST(BlockCache, ANewFileHasNoBlocks) {
  TempDir d;
  std::string p = d.Path("blocks");
  vktOpenBlockCache(p.c_str(), kBlock, true, true)->CloseCache();
  auto c = vktOpenBlockCache(p.c_str(), kBlock, false, false);
  EXPECT_EQ(c->block_count(), 0);
  CVktBlockRef ref;
  // With no blocks, even number 0 is out of range, and a negative number fails with the same code.
  ExpectCoreError([&] { c->PinBlock(0, &ref, true); }, VKT_RC_UNEXPECTED, kVktErrCachePinRange);
  ExpectCoreError([&] { c->PinBlock(-1, &ref, true); }, VKT_RC_UNEXPECTED, kVktErrCachePinRange);
  c->CloseCache();
}

TEST(BlockCache, AnAppendedBlockReachesTheFileZeroFilled) {
  TempDir d;
  std::string p = d.Path("blocks");
  MakeFile(p, 2);
  auto c = vktOpenBlockCache(p.c_str(), kBlock, false, true);
  EXPECT_EQ(c->AppendBlock(), 2);
  EXPECT_EQ(c->block_count(), 3);
  // The block count rises at once, but the file keeps its 2048 bytes until the close brings it to
  // 3072.
  EXPECT_EQ(ReadLogical(p).size(), 2 * kBlock);
  c->CloseCache();
  std::vector<unsigned char> bytes = ReadLogical(p);
  ASSERT_EQ(bytes.size(), 3 * kBlock);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 2 * kBlock, bytes.end()),
            std::vector<unsigned char>(kBlock, 0));
}

TEST(BlockCache, ClosingWithPinsOutstandingFailsAfterWriting) {
  TempDir d;
  std::string p = d.Path("blocks");
  MakeFile(p, 2);
  auto c = vktOpenBlockCache(p.c_str(), kBlock, false, true);
  CVktBlockRef ref;
  c->PinBlock(0, &ref, true);
  ref.Data()[0] = 0x42;
  // Marked as changed but never unpinned, so the close has both a block to write and a pin to
  // complain about.
  c->MarkDirty(ref);
  ExpectCoreError([&] { c->CloseCache(); }, VKT_RC_UNEXPECTED, kVktErrCachePinsAtClose);
  // The error is raised after the write, so the change is not lost along with the failed close.
  EXPECT_EQ(ReadLogical(p)[0], 0x42);
}

TEST(BlockCache, RemovingAMissingFileFails) {
  TempDir d;
  ExpectCoreError([&] { vktRemoveBlockFile(d.Path("none").c_str()); }, VKT_RC_DELETE,
                  kVktErrBlockFileRemove);
  std::string p = d.Path("blocks");
  MakeFile(p, 1);
  vktRemoveBlockFile(p.c_str());
  EXPECT_FALSE(vkttest::Exists(p));
}

// The cache against a map of block number to bytes: random pins (several
// held at once, across the switch to private buffers), changes, appends,
// flushes and reopenings.
TEST(BlockCache, MatchesABlockMapModel) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  TempDir d;
  std::string p = d.Path("blocks");
  vktOpenBlockCache(p.c_str(), kBlock, true, true)->CloseCache();
  std::map<int32_t, std::vector<unsigned char>> model;
  auto c = vktOpenBlockCache(p.c_str(), kBlock, false, true);
  struct Held {
    int32_t block;
    CVktBlockRef ref;
    bool dirty;
  };
  std::vector<Held> held;
  auto held_now = [&](int32_t b) {
    for (const Held& h : held) {
      if (h.block == b) return true;
    }
    return false;
  };
  for (int step = 0; step < 6000; ++step) {
    int op = rng() % 10;
    // The first step always appends because the model is empty, which also keeps the modulo in the
    // pin branch from dividing by zero.
    if (op < 2 || model.empty()) {
      int32_t b = c->AppendBlock();
      ASSERT_EQ(b, static_cast<int32_t>(model.size()));
      model[b] = std::vector<unsigned char>(kBlock, 0);
    } else if (op < 6 && held.size() < 70) {
      int32_t b = static_cast<int32_t>(rng() % model.size());
      // A held block is pinned again only while no pin can switch caching
      // off (the cache grows from 48 entries to 57 first).
      if (held_now(b) && !(c->caching() && c->entry_count() <= kVktCacheFirstChunk)) continue;
      Held h{b, {}, false};
      c->PinBlock(b, &h.ref, true);
      // With caching a held block shares its buffer, so the model holds.
      ASSERT_EQ(0, std::memcmp(h.ref.Data(), model[b].data(), kBlock)) << "step " << step;
      if (rng() % 2 == 0) {
        uint32_t at = rng() % kBlock;
        unsigned char v = static_cast<unsigned char>(rng());
        h.ref.Data()[at] = v;
        // The model follows the change at once, although the cache learns of it only through the
        // dirty flag at unpin. Any later pin of this block must already show it.
        model[b][at] = v;
        h.dirty = true;
      }
      held.push_back(h);
    } else if (!held.empty()) {
      size_t i = rng() % held.size();
      c->UnpinBlock(held[i].ref, held[i].dirty);
      held.erase(held.begin() + static_cast<long>(i));
    }
    // Reopening waits until nothing is held, since closing with pins outstanding fails.
    if (held.empty() && rng() % 200 == 0) {
      c->CloseCache();
      c = vktOpenBlockCache(p.c_str(), kBlock, false, true);
      ASSERT_EQ(c->block_count(), static_cast<int32_t>(model.size()));
    }
  }
  // Blocks still held carry changes the model already has, so they are returned with their own
  // dirty flags before the final comparison.
  for (const Held& h : held) c->UnpinBlock(h.ref, h.dirty);
  c->CloseCache();
  std::vector<unsigned char> bytes = ReadLogical(p);
  ASSERT_EQ(bytes.size(), model.size() * kBlock);
  for (const auto& [b, data] : model) {
    ASSERT_EQ(0, std::memcmp(bytes.data() + static_cast<size_t>(b) * kBlock, data.data(), kBlock))
        << "block " << b;
  }
}

TEST(BlockCache, FlushUnderInjectedFaults) {
  TempDir d;
  std::string p = d.Path("blocks");
  int runs = vkttest::SweepFaults(
      [&] {
        // Each run builds the file anew, so what an earlier faulted run left behind does not
        // matter.
        MakeFile(p, 4);
        auto c = vktOpenBlockCache(p.c_str(), kBlock, false, true);
        for (int i = 0; i < 4; ++i) {
          CVktBlockRef ref;
          c->PinBlock(i, &ref, true);
          ref.Data()[7] = 0x99;
          c->UnpinBlock(ref, true);
        }
        c->AppendBlock();
        c->Flush();
        c->CloseCache();
      },
      [&](const ApiStatus& st) {
        // A run that reported an error may have stopped anywhere, so the content is checked only
        // when the status is clean.
        if (st.retcode != 0) return;
        std::vector<unsigned char> bytes = ReadLogical(p);
        // Four blocks from MakeFile and one appended make 5 * 1024 = 5120 bytes.
        ASSERT_EQ(bytes.size(), 5 * kBlock);
        EXPECT_EQ(bytes[2 * kBlock + 7], 0x99);
      });
  EXPECT_GT(runs, 10);
}

}  // namespace
