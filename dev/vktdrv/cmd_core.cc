// Storage-core subcommands: integer-set files, block allocation with
// transactions, the record store and deleted-document lists, each driven
// from the command line. Failures print the status record and its message.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "engine/base/bridge.h"
#include "engine/storage/core/block_allocator.h"
#include "engine/base/exception.h"
#include "engine/storage/core/record_store.h"
#include "engine/storage/core/uint_set_file.h"
#include "engine/storage/del_list.h"

namespace vktdrv {
namespace {

// Runs work through the bridge; prints the status on failure.
template <class Work>
int Run(Work work) {
  // A nonzero result of the bridge is the sign of failure, and only then is st printed. A BadArgs
  // thrown in work is not handled here; it has to pass through the bridge to reach RunArgs.
  ApiStatus st{};
  if (vktBridge(&st, work) != 0) {
    PrintStatus(st);
    return 1;
  }
  return 0;
}

// Carries no data, because the only answer to it is the usage line of the subcommand, whose name
// RunArgs already has.
struct BadArgs {};

// Throwing instead of returning a flag lets numbers be parsed in the middle of a call's arguments.
// Use it only inside work given to RunArgs, since nothing else here catches BadArgs.
long Num(const std::string& s) {
  long v;
  if (!ParseInt(s, &v)) throw BadArgs{};
  return v;
}

// Separates the two ways of failing: engine errors come back from Run as a printed status and exit
// code 1, bad arguments end in the usage line.
template <class Work>
int RunArgs(const char* name, Work work) {
  try {
    return Run(work);
  } catch (const BadArgs&) {
    return Usage(name);
  }
}

int CmdUIntSetSave(const Args& a) {
  if (a.size() < 3) return Usage("uintset-save");
  return RunArgs("uintset-save", [&] {
    CVktUIntSetFile set;
    set.Create(a[0].c_str(), static_cast<uint32_t>(Num(a[1])));
    set.set_high_water(static_cast<uint32_t>(Num(a[2])));
    // Values are parsed one by one as they are added, so a bad number leaves the work before Save
    // is reached.
    for (size_t i = 3; i < a.size(); ++i) set.Add(static_cast<uint32_t>(Num(a[i])));
    set.Save(a[0].c_str());
  });
}
VKTDRV_COMMAND("uintset-save", "FILE PARAMETER HIGH-WATER [VALUE...]", CmdUIntSetSave);

int CmdUIntSetLoad(const Args& a) {
  if (a.size() != 2) return Usage("uintset-load");
  return RunArgs("uintset-load", [&] {
    CVktUIntSetFile set;
    set.Load(a[0].c_str(), static_cast<uint32_t>(Num(a[1])));
    std::printf("loaded %d parameter %u high-water %u count %u\n", set.loaded() ? 1 : 0,
                set.parameter(), set.high_water(), set.count());
    for (uint32_t i = 0; i < set.count(); ++i) std::printf("%u\n", set.values()[i]);
  });
}
VKTDRV_COMMAND("uintset-load", "FILE PARAMETER", CmdUIntSetLoad);

// blocks: one allocator session over a block file and its free list (read
// and saved under the same name).
int CmdBlocks(const Args& a) {
  if (a.size() < 3) return Usage("blocks");
  return RunArgs("blocks", [&] {
    const char* file = a[0].c_str();
    const char* free_list = a[1].c_str();
    uint32_t block_size = static_cast<uint32_t>(Num(a[2]));
    size_t i = 3;
    // The word create is recognized only directly after the block size; further on it falls
    // through to BadArgs. A temporary allocator does the creating, and the session below opens the
    // files afresh.
    if (i < a.size() && a[i] == "create") {
      CVktBlockAllocator().Create(file, free_list, block_size, true);
      std::printf("created\n");
      ++i;
    }
    CVktBlockAllocator alloc;
    alloc.Open(file, block_size, free_list, free_list);
    // Operations run as they are read, so those before a bad word have already been carried out
    // and printed when the usage line appears.
    for (; i < a.size(); ++i) {
      const std::string& op = a[i];
      if (op == "alloc") {
        std::printf("alloc %d\n", alloc.Allocate());
      } else if (op == "near" && i + 1 < a.size()) {
        long hint = Num(a[++i]);
        std::printf("near %ld %d\n", hint, alloc.AllocateNear(static_cast<int32_t>(hint)));
      } else if (op == "free" && i + 1 < a.size()) {
        long b = Num(a[++i]);
        alloc.Free(static_cast<int32_t>(b));
        std::printf("free %ld\n", b);
      } else if (op == "write" && i + 2 < a.size()) {
        int32_t b = static_cast<int32_t>(Num(a[++i]));
        long fill = Num(a[++i]);
        // Release takes b by address and may give the block another number, so the old one is kept
        // for the output. If block 5 comes back as 9, the line reads: write 5 -> 9 (moved).
        int32_t was = b;
        BlockAccess acc;
        alloc.Pin(b, &acc);
        // memset uses only the low byte of the fill value, so 257 fills the block with 01.
        std::memset(acc.data, static_cast<int>(fill), block_size);
        alloc.MarkDirty(&acc);
        bool moved = alloc.Release(&b, &acc);
        std::printf("write %d -> %d%s\n", was, b, moved ? " (moved)" : "");
      } else if (op == "read" && i + 1 < a.size()) {
        int32_t b = static_cast<int32_t>(Num(a[++i]));
        BlockAccess acc;
        alloc.Pin(b, &acc);
        // One byte is enough to recognize a block filled by write, which sets the whole block to
        // the same value. It must be read while the block is still pinned.
        std::printf("read %d %02x\n", b, acc.data[0]);
        alloc.Release(&b, &acc);
      } else if (op == "begin") {
        alloc.Begin();
        std::printf("begin\n");
      } else if (op == "commit") {
        alloc.Commit();
        std::printf("commit\n");
      } else if (op == "rollback") {
        alloc.Rollback();
        std::printf("rollback\n");
      } else {
        throw BadArgs{};
      }
    }
    // The free list belongs to the allocator, so it is printed before Close.
    const CVktUIntSetFile& fl = alloc.free_list();
    std::printf("free list:");
    for (uint32_t k = 0; k < fl.count(); ++k) std::printf(" %u", fl.values()[k]);
    std::printf(" (high-water %u)\n", fl.high_water());
    alloc.Close();
  });
}
VKTDRV_COMMAND("blocks",
               "BLOCKFILE FREELIST BLOCKSIZE [create] {alloc|near N|free N|write N BYTE|read N|"
               "begin|commit|rollback}...",
               CmdBlocks);

// records: one record-store session over a record file and its space map
// (read and saved under the same name).
int CmdRecords(const Args& a) {
  if (a.size() < 3) return Usage("records");
  return RunArgs("records", [&] {
    const char* file = a[0].c_str();
    const char* map = a[1].c_str();
    uint32_t block_size = static_cast<uint32_t>(Num(a[2]));
    size_t i = 3;
    if (i < a.size() && a[i] == "create") {
      CVktRecordStore().Create(file, map, block_size);
      std::printf("created\n");
      ++i;
    }
    CVktRecordStore store;
    store.Open(file, block_size, map, map);
    // Takes the block from word k and the offset from word k + 1. The length is passed separately
    // because read and delete take it from the command line, while update uses the size of its new
    // text.
    auto ref_at = [&](size_t k, uint32_t length) {
      RecordRef r;
      // Despite their names, offset_low is used for the block number and offset_high for the
      // offset, as print_ref shows.
      r.offset_low = static_cast<int32_t>(Num(a[k]));
      r.offset_high = static_cast<uint16_t>(Num(a[k + 1]));
      r.length = length;
      return r;
    };
    auto print_ref = [](const char* what, const RecordRef& r) {
      std::printf("%s block %d offset %u length %u\n", what, r.offset_low, r.offset_high, r.length);
    };
    for (; i < a.size(); ++i) {
      const std::string& op = a[i];
      if (op == "insert" && i + 1 < a.size()) {
        const std::string& text = a[++i];
        RecordRef r;
        // Only the length is set before the call; the block and offset printed afterwards are
        // those InsertRecord stores through the pointer.
        r.length = static_cast<uint32_t>(text.size());
        store.InsertRecord(&r, text.data());
        print_ref("insert", r);
      } else if (op == "read" && i + 3 < a.size()) {
        RecordRef r = ref_at(i + 1, static_cast<uint32_t>(Num(a[i + 3])));
        // Moves i onto the last operand, and the loop then steps past it: a read at word 3 uses
        // words 4 to 6 and the next operation is word 7. The operands must be taken before this
        // line.
        i += 3;
        std::string out(r.length, '\0');
        store.ReadRecord(r, out.data());
        // Printed as a C string, so the output stops at the first zero byte of the record.
        std::printf("read %s\n", out.c_str());
      } else if (op == "update" && i + 3 < a.size()) {
        const std::string& text = a[i + 3];
        RecordRef r = ref_at(i + 1, static_cast<uint32_t>(text.size()));
        i += 3;
        store.UpdateRecord(&r, text.data());
        // The reference is printed after the call because UpdateRecord gets it by address and may
        // change it; later operations should use the printed one.
        print_ref("update", r);
      } else if (op == "delete" && i + 3 < a.size()) {
        RecordRef r = ref_at(i + 1, static_cast<uint32_t>(Num(a[i + 3])));
        i += 3;
        store.DeleteRecord(r);
        std::printf("delete\n");
      } else if (op == "begin") {
        store.Begin();
        std::printf("begin\n");
      } else if (op == "commit") {
        store.Commit();
        std::printf("commit\n");
      } else if (op == "rollback") {
        store.Rollback();
        std::printf("rollback\n");
      } else {
        throw BadArgs{};
      }
    }
    store.Close();
  });
}
VKTDRV_COMMAND("records",
               "RECFILE MAPFILE BLOCKSIZE [create] {insert TEXT|read B O LEN|update B O TEXT|"
               "delete B O LEN|begin|commit|rollback}...",
               CmdRecords);

int CmdDelListAdd(const Args& a) {
  if (a.size() < 2) return Usage("dellist-add");
  return RunArgs("dellist-add", [&] {
    CVktDelList list;
    list.Load(a[0].c_str());
    std::vector<uint32_t> docs;
    // All numbers are parsed before the list is changed, so one bad number leaves the file as it
    // was. They are then added in a single call.
    for (size_t i = 1; i < a.size(); ++i) docs.push_back(static_cast<uint32_t>(Num(a[i])));
    list.Add(docs.data(), static_cast<uint32_t>(docs.size()));
    list.Save(a[0].c_str());
    std::printf("count %u\n", list.count());
  });
}
VKTDRV_COMMAND("dellist-add", "FILE DOC...", CmdDelListAdd);

int CmdDelListPrint(const Args& a) {
  if (a.size() != 1) return Usage("dellist-print");
  return RunArgs("dellist-print", [&] {
    CVktDelList list;
    list.Load(a[0].c_str());
    std::printf("count %u\n", list.count());
    for (uint32_t i = 0; i < list.count(); ++i) std::printf("%u\n", list.numbers()[i]);
  });
}
VKTDRV_COMMAND("dellist-print", "FILE", CmdDelListPrint);

}  // namespace
}  // namespace vktdrv
