/*
 * Runs the block allocator on real files and checks which block numbers it hands out, how writes
 * inside a transaction move committed blocks, and what is left after commit, rollback, close and
 * reopening. An allocator reads its free list from one file and saves it to another at close;
 * Files::Close copies the saved list back so the next opening continues from it. A write may
 * change the block's number, so callers go on with the number WriteBlock leaves in its argument. A
 * random run against a model and a sweep of injected faults exercise the same calls in
 * combination.
 */
#include "engine/storage/core/block_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/exception.h"
#include "tests/support/engine_file.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::ReadLogical;
using vkttest::TempDir;

constexpr uint32_t kBlock = 512;

struct Files {
  TempDir dir;
  // The paths are built from dir, so dir has to stay declared ahead of them: members are
  // initialised in declaration order.
  std::string blocks = dir.Path("blocks");
  std::string free_in = dir.Path("free");
  std::string free_out = dir.Path("free.new");

  // One allocator only creates the files; the test receives a second one that opened them, the
  // same way as in any later session.
  std::unique_ptr<CVktBlockAllocator> Create() {
    auto a = std::make_unique<CVktBlockAllocator>();
    a->Create(blocks.c_str(), free_in.c_str(), kBlock, true);
    return Open();
  }
  std::unique_ptr<CVktBlockAllocator> Open() {
    auto a = std::make_unique<CVktBlockAllocator>();
    a->Open(blocks.c_str(), kBlock, free_in.c_str(), free_out.c_str());
    return a;
  }
  // Closes and makes the saved free list the input of the next opening.
  void Close(std::unique_ptr<CVktBlockAllocator>* a) {
    (*a)->Close();
    // The allocator is destroyed before its saved list is read back, so nothing holds the files
    // during the copy.
    a->reset();
    std::vector<unsigned char> bytes = ReadLogical(free_out);
    vkttest::WriteLogical(free_in, bytes);
  }
};

// The change must be marked before Release, which takes the block number by pointer and may
// replace it when a committed block is written inside a transaction. The caller's number is then
// the new one.
void WriteBlock(CVktBlockAllocator* a, int32_t* block, unsigned char fill) {
  BlockAccess acc;
  a->Pin(*block, &acc);
  std::memset(acc.data, fill, kBlock);
  a->MarkDirty(&acc);
  a->Release(block, &acc);
}

unsigned char ReadByte(CVktBlockAllocator* a, int32_t block) {
  BlockAccess acc;
  a->Pin(block, &acc);
  // The byte is taken before Release, since the buffer is only held while pinned. Release gets the
  // address of the local copy, so the caller's number cannot change.
  unsigned char v = acc.data[0];
  a->Release(&block, &acc);
  return v;
}

TEST(BlockAllocator, AllocatesInSequenceAndReusesFreedBlocks) {
  Files f;
  auto a = f.Create();
  EXPECT_EQ(a->Allocate(), 0);
  EXPECT_EQ(a->Allocate(), 1);
  EXPECT_EQ(a->Allocate(), 2);
  a->Free(1);
  // The freed block 1 is used before the file grows. Blocks 0 to 3 have then been handed out,
  // which makes the high-water mark 4.
  EXPECT_EQ(a->Allocate(), 1);
  EXPECT_EQ(a->Allocate(), 3);
  EXPECT_EQ(a->free_list().high_water(), 4u);
}

TEST(BlockAllocator, AllocateNearTakesTheNearestBlockAtOrAboveTheHint) {
  struct {
    std::vector<int32_t> free;
    int32_t want;
  } rows[] = {{{2, 7, 9}, 7}, {{2, 3}, 3}, {{6, 9}, 6}, {{5, 8}, 5}};
  // The hint is 5 in every row. {2, 7, 9} gives 7, the lowest free block not below it; {2, 3} has
  // none there and falls back to 3, the closest below; {5, 8} gives the hint itself.
  for (const auto& r : rows) {
    Files f;
    auto a = f.Create();
    // Blocks 0 to 9 are all taken first, so only the numbers freed next can satisfy the hint.
    for (int i = 0; i < 10; ++i) a->Allocate();
    for (int32_t b : r.free) a->Free(b);
    EXPECT_EQ(a->AllocateNear(5), r.want);
  }
}

TEST(BlockAllocator, AWriteInsideATransactionMovesACommittedBlock) {
  Files f;
  auto a = f.Create();
  int32_t b = a->Allocate();
  WriteBlock(a.get(), &b, 0x11);
  EXPECT_EQ(b, 0);
  // Closing and reopening outside a transaction makes the block committed, which is what forces
  // the next write to move it.
  f.Close(&a);
  a = f.Open();
  a->Begin();
  int32_t moved = b;
  BlockAccess acc;
  a->Pin(moved, &acc);
  EXPECT_EQ(acc.data[0], 0x11);
  std::memset(acc.data, 0x22, kBlock);
  a->MarkDirty(&acc);
  // Release returns true here because it wrote the change to a new block and put that number into
  // moved.
  EXPECT_TRUE(a->Release(&moved, &acc));
  EXPECT_NE(moved, b);
  EXPECT_EQ(ReadByte(a.get(), moved), 0x22);
  // The committed block still reads as it was, through the cache too.
  EXPECT_EQ(ReadByte(a.get(), b), 0x11);
  // A second write of the moved block stays where it is.
  int32_t again = moved;
  WriteBlock(a.get(), &again, 0x33);
  EXPECT_EQ(again, moved);
  a->Rollback();
  EXPECT_EQ(ReadByte(a.get(), b), 0x11);
  f.Close(&a);
  EXPECT_EQ(ReadLogical(f.blocks)[0], 0x11);
  // The block written in the rolled-back transaction lies above the
  // high-water mark: the next appending allocation lists it as free.
  a = f.Open();
  // If moved was 1, the two calls give 2 and then 1.
  EXPECT_EQ(a->Allocate(), moved + 1);
  EXPECT_EQ(a->Allocate(), moved);
}

TEST(BlockAllocator, CommitFreesTheOldBlock) {
  Files f;
  auto a = f.Create();
  int32_t b = a->Allocate();
  // No transaction is open yet, so this write already counts as committed and the one after Begin
  // has to go to another block.
  WriteBlock(a.get(), &b, 0x11);
  a->Begin();
  int32_t moved = b;
  WriteBlock(a.get(), &moved, 0x22);
  ASSERT_NE(moved, b);
  // Freed in the transaction: not handed out before the commit.
  a->Free(moved);
  std::set<int32_t> seen;
  for (int i = 0; i < 5; ++i) seen.insert(a->Allocate());
  // Until the commit, a rollback may still need the old block, so none of these five allocations
  // may return it.
  EXPECT_EQ(seen.count(b), 0u);
  a->Commit();
  bool found = false;
  for (int i = 0; i < 10 && !found; ++i) found = a->Allocate() == b;
  EXPECT_TRUE(found);
}

TEST(BlockAllocator, BeginTwiceFails) {
  Files f;
  auto a = f.Create();
  a->Begin();
  vkttest::ExpectCoreError([&] { a->Begin(); }, VKT_RC_UNEXPECTED, kVktErrAllocTxOpen);
}

TEST(BlockAllocator, AFreeListOfAnotherBlockSizeIsRefused) {
  Files f;
  // The files are made with 512-byte blocks and then opened with 1024.
  f.Create()->Close();
  CVktBlockAllocator a;
  vkttest::ExpectCoreError(
      [&] { a.Open(f.blocks.c_str(), kBlock * 2, f.free_in.c_str(), f.free_out.c_str()); },
      VKT_RC_UNEXPECTED, kVktErrSetParameter);
}

TEST(BlockAllocator, AReadOnlyAllocatorWritesNoFreeList) {
  Files f;
  auto w = f.Create();
  int32_t b = w->Allocate();
  WriteBlock(w.get(), &b, 0x5a);
  f.Close(&w);
  // Closing the writer left a saved list behind. It is removed so that a file found at the end
  // could only come from the reader.
  vkttest::RemoveTree(f.free_out);
  CVktBlockAllocator r;
  r.Open(f.blocks.c_str(), kBlock, nullptr, nullptr);
  EXPECT_EQ(ReadByte(&r, 0), 0x5a);
  r.Close();
  EXPECT_FALSE(vkttest::Exists(f.free_out));
}

// The allocator against a model: committed blocks (number -> bytes) and a
// transaction's view of them, under random allocations, writes, frees,
// commits, rollbacks and reopenings. Live blocks are never handed out
// twice and reads always give the model's bytes.
TEST(BlockAllocator, MatchesACommitRollbackModel) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  Files f;
  auto a = f.Create();
  using Blocks = std::map<int32_t, unsigned char>;  // block -> fill byte
  Blocks committed, current;
  bool in_tx = false;
  for (int step = 0; step < 4000; ++step) {
    int op = rng() % 12;
    if (op < 3) {
      int32_t b = rng() % 2 ? a->Allocate() : a->AllocateNear(static_cast<int32_t>(rng() % 64));
      ASSERT_EQ(current.count(b), 0u) << "live block " << b << " handed out, step " << step;
      // Setting the lowest bit keeps the fill byte nonzero, so a zero-filled block can never pass
      // for a written one.
      unsigned char v = static_cast<unsigned char>(rng() | 1);
      WriteBlock(a.get(), &b, v);
      current[b] = v;
    } else if (op < 6 && !current.empty()) {
      auto it = std::next(current.begin(), static_cast<long>(rng() % current.size()));
      int32_t b = it->first;
      unsigned char v = static_cast<unsigned char>(rng() | 1);
      int32_t moved = b;
      WriteBlock(a.get(), &moved, v);
      // The old number is erased before the check because a write may stay in place; moved then
      // equals b and would look like a clash with itself.
      current.erase(it);
      ASSERT_EQ(current.count(moved), 0u) << "step " << step;
      current[moved] = v;
    } else if (op < 8 && !current.empty()) {
      auto it = std::next(current.begin(), static_cast<long>(rng() % current.size()));
      ASSERT_EQ(ReadByte(a.get(), it->first), it->second) << "step " << step;
    } else if (op < 9 && !current.empty()) {
      auto it = std::next(current.begin(), static_cast<long>(rng() % current.size()));
      a->Free(it->first);
      current.erase(it);
    } else if (op < 10) {
      // Operation 9 always comes here, and so do 3 to 8 while no block is live. An open
      // transaction ends in commit or rollback with equal chance.
      if (!in_tx) {
        a->Begin();
        in_tx = true;
      } else if (rng() % 2) {
        a->Commit();
        committed = current;
        in_tx = false;
      } else {
        a->Rollback();
        current = committed;
        in_tx = false;
      }
    } else if (op == 10 && !in_tx && rng() % 10 == 0) {
      f.Close(&a);
      a = f.Open();
    }
    // Outside a transaction each change is final at once, so a later rollback returns to the state
    // just before Begin.
    if (!in_tx) committed = current;
  }
  if (in_tx) {
    a->Rollback();
    current = committed;
  }
  f.Close(&a);
  std::vector<unsigned char> bytes = ReadLogical(f.blocks);
  for (const auto& [b, v] : committed) {
    ASSERT_LT(static_cast<size_t>(b) * kBlock, bytes.size());
    EXPECT_EQ(bytes[static_cast<size_t>(b) * kBlock], v) << "block " << b;
  }
  // Every committed block is out of the free list.
  a = f.Open();
  for (const auto& [b, v] : committed) {
    // Find is not callable through the const reference, hence the cast. A result of 0 or more
    // means the number is listed as free.
    EXPECT_FALSE(const_cast<CVktUIntSetFile&>(a->free_list()).Find(static_cast<uint32_t>(b)) >= 0);
  }
}

TEST(BlockAllocator, CloseUnderInjectedFaults) {
  Files f;
  {
    auto a = f.Create();
    for (int i = 0; i < 6; ++i) {
      int32_t b = a->Allocate();
      WriteBlock(a.get(), &b, static_cast<unsigned char>(0x10 + i));
    }
    f.Close(&a);
  }
  std::vector<unsigned char> committed = ReadLogical(f.blocks);
  std::vector<unsigned char> free_list = ReadLogical(f.free_in);
  int runs = vkttest::SweepFaults(
      [&] {
        vkttest::WriteLogical(f.blocks, committed);
        vkttest::WriteLogical(f.free_in, free_list);
        auto a = f.Open();
        a->Begin();
        for (int32_t b = 0; b < 6; ++b) {
          int32_t moved = b;
          WriteBlock(a.get(), &moved, 0x77);
        }
        // Freeing a committed block inside the transaction must be undone by the rollback, just
        // like the six writes.
        a->Free(2);
        a->Rollback();
        a->Close();
      },
      [&](const ApiStatus&) {
        // Whatever failed, the committed blocks are intact.
        std::vector<unsigned char> now = ReadLogical(f.blocks);
        if (now.size() < committed.size()) return;  // the restore itself was hit
        // Only the original length is compared, because moved blocks may have made the file
        // longer.
        EXPECT_EQ(0, std::memcmp(now.data(), committed.data(), committed.size()));
      });
  // A sweep that ended after a few runs would have tested almost nothing.
  EXPECT_GT(runs, 10);
}

}  // namespace
