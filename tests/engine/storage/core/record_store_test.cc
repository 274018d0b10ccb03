/*
 * Exercises a store that keeps byte records in fixed-size blocks, one slot size per block, with a
 * space map that tracks the free slots. A RecordRef takes the length in and brings back the block
 * number (offset_low) and the byte offset in that block (offset_high); later reads, updates and
 * deletes are given that reference. The map is read from one file at Open and written to another
 * at Close, so the Store fixture copies it back between sessions. The tests go from slot choice
 * and transactions to exact map bytes, damaged maps, a random model and injected faults.
 */
#include "engine/storage/core/record_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/exception.h"
#include "tests/support/engine_file.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::ExpectCoreError;
using vkttest::Hex;
using vkttest::ReadLogical;
using vkttest::TempDir;
using vkttest::WriteLogical;

constexpr uint32_t kBlock = 32768;

// dir comes first because the path initialisers call it; it is therefore also destroyed after the
// store that works on those files.
struct Store {
  TempDir dir;
  std::string records = dir.Path("records");
  std::string map_in = dir.Path("map");
  std::string map_out = dir.Path("map.new");
  std::unique_ptr<CVktRecordStore> s;

  explicit Store(uint32_t block = kBlock) : block_(block) {
    CVktRecordStore().Create(records.c_str(), map_in.c_str(), block);
    Open();
  }
  // block_ has to match the size given to Create: a map that records another block size is refused
  // with kVktErrMapDamaged.
  void Open() {
    s = std::make_unique<CVktRecordStore>();
    s->Open(records.c_str(), block_, map_in.c_str(), map_out.c_str());
  }
  // Close writes the new map to map_out, while map_in still holds the state from the last Open.
  // Without the copy, the next Open would start from a map that lacks the session's changes.
  // Callers end a running transaction first.
  void Reopen() {
    s->Close();
    WriteLogical(map_in, ReadLogical(map_out));
    Open();
  }
  // The length must be set before the call, since InsertRecord gets no other size to choose a slot
  // from; it then fills in the offsets.
  RecordRef Insert(const std::string& bytes) {
    RecordRef r;
    r.length = static_cast<uint32_t>(bytes.size());
    s->InsertRecord(&r, bytes.data());
    return r;
  }
  std::string Read(const RecordRef& r) {
    std::string out(r.length, '\0');
    s->ReadRecord(r, out.data());
    return out;
  }
  uint32_t block_;
};

TEST(RecordStore, SizeClasses) {
  // A length gets the smallest class whose slot holds it: 381 fits its slot exactly, while 382
  // moves up to 489. 10923 already needs a 16384-byte slot, as three slots of that length would
  // take 32769 bytes, one more than a block has.
  struct {
    uint32_t length;
    int cls;
    uint32_t slot;
  } rows[] = {{0, 0, 8},      {1, 0, 8},        {8, 0, 8},          {9, 1, 16},
              {16, 1, 16},    {17, 2, 32},      {41, 4, 52},        {381, 13, 381},
              {382, 14, 489}, {4097, 25, 4681}, {10923, 30, 16384}, {16384, 30, 16384}};
  for (const auto& r : rows) {
    EXPECT_EQ(vktSizeClass(r.length), r.cls) << r.length;
    EXPECT_EQ(kVktSizeClasses[r.cls], r.slot) << r.length;
  }
  EXPECT_EQ(vktSizeClass(16385), -1);
  Store st;
  ExpectCoreError([&] { st.Insert(std::string(16385, 'x')); }, VKT_RC_UNEXPECTED,
                  kVktErrRecordTooLong);
  // 1 and 8 bytes share one 8-byte class; 9 bytes take a 16-byte slot.
  RecordRef a = st.Insert("a"), b = st.Insert("12345678"), c = st.Insert("123456789");
  EXPECT_EQ(a.offset_low, b.offset_low);
  // Offsets advance by the slot size and not by the record length, so the one-byte record still
  // pushes its neighbour to 8.
  EXPECT_EQ(b.offset_high, 8);
  EXPECT_NE(c.offset_low, a.offset_low);
  EXPECT_EQ(st.Read(b), "12345678");
}

TEST(RecordStore, RecordsOfAClassFillOneBlockInOrder) {
  Store st;
  RecordRef a = st.Insert(std::string(40, 'a'));
  // 33 is one more than the 32-byte slot holds, so this record shares the 40-byte class with the
  // one before it and lands in slot 1, at offset 40.
  RecordRef b = st.Insert(std::string(33, 'b'));
  EXPECT_EQ(a.offset_low, 0);
  EXPECT_EQ(a.offset_high, 0);
  EXPECT_EQ(b.offset_low, 0);
  EXPECT_EQ(b.offset_high, 40);
  // A block serves a single slot size, so another class opens block 1 although block 0 is nearly
  // empty.
  RecordRef c = st.Insert(std::string(300, 'c'));
  EXPECT_EQ(c.offset_low, 1);
  EXPECT_EQ(c.offset_high, 0);
  st.Reopen();
  EXPECT_EQ(st.Read(a), std::string(40, 'a'));
  EXPECT_EQ(st.Read(b), std::string(33, 'b'));
  EXPECT_EQ(st.Read(c), std::string(300, 'c'));
}

TEST(RecordStore, ABlockAtMostHalfFreeIsNotChosen) {
  Store st;
  std::vector<RecordRef> r;
  // Slots of 8192 bytes divide a 32768-byte block into exactly four, so these records fill block
  // 0.
  for (int i = 0; i < 4; ++i) r.push_back(st.Insert(std::string(8192, static_cast<char>('a' + i))));
  for (const RecordRef& x : r) EXPECT_EQ(x.offset_low, 0);
  st.s->DeleteRecord(r[0]);
  st.s->DeleteRecord(r[2]);
  RecordRef n = st.Insert(std::string(8000, 'n'));  // two of four free: not chosen
  EXPECT_EQ(n.offset_low, 1);
  // Together with n these take the four slots of block 1, so the next insert has to find room
  // elsewhere.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(st.Insert(std::string(8000, 'f')).offset_low, 1);
  // The third free slot out of four lifts block 0 above one half, which makes it eligible again.
  st.s->DeleteRecord(r[3]);
  RecordRef m = st.Insert(std::string(8000, 'm'));  // three free now
  EXPECT_EQ(m.offset_low, 0);
  EXPECT_EQ(st.Read(r[1]), std::string(8192, 'b'));
}

TEST(RecordStore, RollbackLeavesTheOldBytesIntact) {
  Store st;
  RecordRef r = st.Insert("committed bytes");
  st.Reopen();
  st.s->Begin();
  RecordRef moved = r;
  // 11 and 15 bytes both fit a 16-byte slot. The update must still go to another slot, because
  // overwriting in place would leave Rollback with nothing to return to.
  moved.length = 11;
  st.s->UpdateRecord(&moved, "new version");
  EXPECT_TRUE(moved.offset_low != r.offset_low || moved.offset_high != r.offset_high);
  EXPECT_EQ(st.Read(moved), "new version");
  EXPECT_EQ(st.Read(r), "committed bytes");
  st.s->Rollback();
  EXPECT_EQ(st.Read(r), "committed bytes");
  // The update never marked the old slot free in the committed map; had it done so, a later insert
  // could overwrite a live record.
  EXPECT_EQ(st.s->committed_map()->IsFree(r.offset_low, r.offset_high), 0);
  st.Reopen();
  EXPECT_EQ(st.Read(r), "committed bytes");
}

TEST(RecordStore, CommitFreesTheOldSlot) {
  Store st;
  RecordRef r = st.Insert("old");
  st.s->Begin();
  RecordRef moved = r;
  st.s->UpdateRecord(&moved, "new");
  // Until Commit the old slot counts as used, so that a rollback still finds its bytes. Only the
  // commit turns it free and marks the new one used.
  EXPECT_EQ(st.s->committed_map()->IsFree(r.offset_low, r.offset_high), 0);
  st.s->Commit();
  EXPECT_EQ(st.s->committed_map()->IsFree(r.offset_low, r.offset_high), 1);
  EXPECT_EQ(st.s->committed_map()->IsFree(moved.offset_low, moved.offset_high), 0);
  st.Reopen();
  EXPECT_EQ(st.Read(moved), "new");
}

TEST(RecordStore, TheSpaceMapFileFollowsTheLayout) {
  Store st;
  // A new map is a bare 128-byte header: the block size 0x8000 (32768), then a row count and a
  // bitmap length that are both zero. Integers are stored high byte first.
  EXPECT_EQ(ReadLogical(st.map_in),
            Hex("02000000 00008000 00000000 00000000" + std::string(112 * 2, '0')));
  st.Insert("x");                     // class 0: 4096 slots, a 512-byte bitmap
  st.Insert(std::string(1000, 'y'));  // class 18: 30 slots, bits in the row
  st.s->Close();
  std::vector<unsigned char> bytes = ReadLogical(st.map_out);
  // Header, two rows of 16 bytes and the bitmap pool: 128 + 32 + 512 = 672. Only class 0 adds to
  // the pool, since 30 slot bits fit in the four bytes inside the row.
  ASSERT_EQ(bytes.size(), 128u + 16 * 2 + 512);
  std::vector<unsigned char> head(bytes.begin(), bytes.begin() + 160);
  EXPECT_EQ(head, Hex("02000000 00008000 00000002 00000200" + std::string(112 * 2, '0') +
                      // row 0: 4095 free, bitmap at 0, no next, hint 0, class 0
                      "00000fff 00000000 ffffffff 0000 00 00"
                      // row 1: 29 free, slot bits 1..29 set, class 18
                      "0000001d 7ffffffc ffffffff 0000 12 00"));
  // Slot 0 is the top bit of the first byte and a set bit means free, so one used slot turns 0xff
  // into 0x7f.
  EXPECT_EQ(bytes[160], 0x7f);
  for (size_t i = 161; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xff) << i;
}

// Blocks appended in a rolled-back transaction stay in the file while the
// map forgets them: the next new row takes its own block number and rows
// follow for the rest.
TEST(RecordStore, AMapLaggingBehindTheFileAfterARollback) {
  Store st;
  RecordRef a = st.Insert("first");
  st.s->Begin();
  // Both lengths belong to other classes than "first", so each insert has to append a block of its
  // own.
  st.Insert(std::string(64, 'r'));   // a new block 1 in the file
  st.Insert(std::string(600, 's'));  // and block 2
  st.s->Rollback();
  EXPECT_EQ(st.s->committed_map()->row_count(), 1u);
  RecordRef c = st.Insert(std::string(100, 'c'));
  EXPECT_EQ(c.offset_low, 1);
  // The file already held blocks 0 to 2, so the append makes block 3. The record goes to block 1
  // all the same, and rows 1 to 3 are added together to bring the map level with the file.
  EXPECT_EQ(st.s->committed_map()->row_count(), 4u);  // rows up to the appended block 3
  RecordRef d = st.Insert(std::string(100, 'd'));
  EXPECT_EQ(d.offset_low, 1);
  st.Reopen();
  EXPECT_EQ(st.Read(a), "first");
  EXPECT_EQ(st.Read(c), std::string(100, 'c'));
  EXPECT_EQ(st.Read(d), std::string(100, 'd'));
  // The blocks the map added rows for are usable.
  std::vector<RecordRef> more;
  // Forty records of at least 1500 bytes need over 60000 bytes, more than one block, so they
  // spread over several.
  for (int i = 0; i < 40; ++i)
    more.push_back(st.Insert(std::string(1500 + i, static_cast<char>(i))));
  st.Reopen();
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(st.Read(more[i]), std::string(1500 + i, static_cast<char>(i)));
}

TEST(RecordStore, DamagedMapsGiveAStatus) {
  Store st;
  for (int i = 0; i < 5; ++i) st.Insert(std::string(10 + 700 * i, 'z'));
  st.s->Close();
  std::vector<unsigned char> good = ReadLogical(st.map_out);
  // Offsets follow the map layout: block size at 4, row count at 8, bitmap length at 12, rows from
  // 128. In a row, the free count is at 0, the bitmap offset at 4, the next row at 8 and the class
  // at 14. Sizes that run past the end of the file give a read error; values that contradict each
  // other or the caller give kVktErrMapDamaged. For example, 0x40 at byte 5 turns the block size
  // 0x00008000 into 0x00408000.
  struct Case {
    const char* what;
    size_t at;
    unsigned char value;
    bool truncate;
    int retcode, errcode;
  } cases[] = {
      {"rows beyond the file", 11, 0x50, false, VKT_RC_READ, kVktErrFileRead},
      {"bitmap beyond the file", 13, 0x70, false, VKT_RC_READ, kVktErrFileRead},
      {"cut short", 150, 0, true, VKT_RC_READ, kVktErrFileRead},
      {"other block size", 5, 0x40, false, VKT_RC_UNEXPECTED, kVktErrMapDamaged},
      {"unknown class", 128 + 14, 31, false, VKT_RC_UNEXPECTED, kVktErrMapDamaged},
      {"too many free slots", 128 + 1, 0x40, false, VKT_RC_UNEXPECTED, kVktErrMapDamaged},
      {"bitmap offset outside", 128 + 5, 0x40, false, VKT_RC_UNEXPECTED, kVktErrMapDamaged},
      {"chain pointing back", 128 + 16 + 11, 0x00, false, VKT_RC_UNEXPECTED, kVktErrMapDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = good;
    if (c.truncate) {
      bytes.resize(c.at);
    } else {
      if (c.at == 128 + 16 + 11) {  // row 1's next := 0
        // An end of chain is ffffffff, so clearing only the last byte would give ffffff00, a row
        // that does not exist. All four bytes are cleared to make row 1 point to row 0.
        for (int k = 8; k < 12; ++k) bytes[128 + 16 + k] = 0;
      }
      bytes[c.at] = c.value;
    }
    WriteLogical(st.map_in, bytes);
    // The fixture's own store is already closed, so a separate one opens the altered map against
    // the unchanged records file.
    CVktRecordStore s;
    ExpectCoreError(
        [&] { s.Open(st.records.c_str(), kBlock, st.map_in.c_str(), st.map_out.c_str()); },
        c.retcode, c.errcode);
  }
}

TEST(RecordStore, AReferenceOutsideItsBlockIsRefused) {
  Store st;
  RecordRef r = st.Insert("abc");
  RecordRef bad = r;
  // 32767 + 2 is 32769, so the record would end one byte past the block.
  bad.offset_high = 32767;
  bad.length = 2;
  std::string out(2, '\0');
  ExpectCoreError([&] { st.s->ReadRecord(bad, out.data()); }, VKT_RC_UNEXPECTED, kVktErrRecordRef);
  bad = r;
  // "abc" sits in an 8-byte slot, so valid offsets in its block are multiples of 8.
  bad.offset_high = 3;  // not a slot boundary
  ExpectCoreError([&] { st.s->DeleteRecord(bad); }, VKT_RC_UNEXPECTED, kVktErrRecordRef);
}

// The store against a map of record id to bytes under random inserts,
// updates, deletes, reads, transactions and reopenings.
TEST(RecordStore, MatchesARecordModel) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  for (uint32_t block : {32768u, 65536u, 16384u}) {
    SCOPED_TRACE(block);
    Store st(block);
    struct Rec {
      RecordRef ref;
      std::string bytes;
    };
    // current follows each operation; committed is the state a rollback must return to. The
    // references are part of both, because an update moves a record to a new slot.
    std::map<int, Rec> committed, current;
    bool in_tx = false;
    int next_id = 0;
    auto random_bytes = [&] {
      // About one record in eight may be anything up to 16384 bytes, the longest allowed and a
      // full block at the smallest block size; the rest stay at 300 or less.
      uint32_t len = rng() % 8 == 0 ? 1 + rng() % 16384 : 1 + rng() % 300;
      std::string b(len, '\0');
      for (auto& ch : b) ch = static_cast<char>(rng());
      return b;
    };
    for (int step = 0; step < 3000; ++step) {
      int op = rng() % 12;
      // An empty model forces an insert, which also keeps the modulo by current.size() below from
      // dividing by zero.
      if (op < 4 || current.empty()) {
        Rec r{RecordRef{}, random_bytes()};
        r.ref.length = static_cast<uint32_t>(r.bytes.size());
        st.s->InsertRecord(&r.ref, r.bytes.data());
        current[next_id++] = r;
      } else if (op < 6) {
        auto it = std::next(current.begin(), static_cast<long>(rng() % current.size()));
        it->second.bytes = random_bytes();
        // The new length replaces the old one before the call, so the store can identify the old
        // slot only by its offsets.
        it->second.ref.length = static_cast<uint32_t>(it->second.bytes.size());
        st.s->UpdateRecord(&it->second.ref, it->second.bytes.data());
      } else if (op < 7) {
        auto it = std::next(current.begin(), static_cast<long>(rng() % current.size()));
        st.s->DeleteRecord(it->second.ref);
        current.erase(it);
      } else if (op < 10) {
        auto it = std::next(current.begin(), static_cast<long>(rng() % current.size()));
        ASSERT_EQ(st.Read(it->second.ref), it->second.bytes) << "step " << step;
      } else if (op == 10) {
        if (!in_tx) {
          st.s->Begin();
          in_tx = true;
        } else if (rng() % 2) {
          st.s->Commit();
          in_tx = false;
        } else {
          st.s->Rollback();
          // Brings back the old references along with the bytes; those written during the
          // transaction point to slots that no longer count as used.
          current = committed;
          in_tx = false;
        }
      } else if (!in_tx && rng() % 8 == 0) {
        st.Reopen();
      }
      // Outside a transaction an operation takes effect at once, so both states stay equal.
      if (!in_tx) committed = current;
    }
    // The loop may stop inside a transaction, which has to end before Reopen closes the store.
    if (in_tx) {
      st.s->Rollback();
      current = committed;
    }
    st.Reopen();
    for (const auto& [id, r] : current) ASSERT_EQ(st.Read(r.ref), r.bytes) << "record " << id;
    st.s->Close();
  }
}

TEST(RecordStore, CloseUnderInjectedFaults) {
  Store st;
  for (int i = 0; i < 30; ++i) st.Insert(std::string(100 + 97 * i, static_cast<char>(i)));
  st.s->Close();
  std::vector<unsigned char> records = ReadLogical(st.records);
  std::vector<unsigned char> map = ReadLogical(st.map_out);
  int runs = vkttest::SweepFaults(
      [&] {
        // Both files are put back at the start of a run, so that one run's leftovers cannot change
        // the next.
        WriteLogical(st.records, records);
        WriteLogical(st.map_in, map);
        CVktRecordStore s;
        s.Open(st.records.c_str(), kBlock, st.map_in.c_str(), st.map_out.c_str());
        s.Begin();
        for (int i = 0; i < 20; ++i) {
          RecordRef r;
          std::string b(50 + 300 * i, 'q');
          r.length = static_cast<uint32_t>(b.size());
          s.InsertRecord(&r, b.data());
        }
        s.Commit();
        s.Close();
      },
      [&](const ApiStatus&) {});
  EXPECT_GT(runs, 10);
}

}  // namespace
