// kq5drv shm-*: the cache segments of one index, by its marker path, for
// developers and the shell tests. The segments live while a keeper holds
// them (qtsfpdem START); -t turns the programs' trace switch on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/open_cache.h"
#include "common/cli_calls.h"
#include "common/shm_segments.h"
#include "dev/kq5drv/command.h"

namespace {

// Takes a leading -t off the arguments and sets the trace switch.
kq5drv::Args TraceOption(const kq5drv::Args& in) {
  kq5drv::Args args = in;
  setCliTrace(kq5drv::TakeTraceOption(&args));
  return args;
}

}  // namespace

bool kq5drv::TakeTraceOption(Args* args) {
  if (args->empty() || (*args)[0] != "-t") return false;
  args->erase(args->begin());
  return true;
}

bool kq5drv::ParseU32(const std::string& s, uint32_t* out) {
  long v = 0;
  if (!kq5drv::ParseInt(s, &v) || v < 0 || v > static_cast<long>(UINT32_MAX)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

namespace {

// shm-create [-t] MARKER INODE_BYTES A_BYTES [B_BYTES C_BYTES D_BYTES E_BYTES]:
// creates and initialises a cache of the given sizes and records the inode
// area's size as a load would; the keeper holds it after the driver ends.
int CmdCreate(const kq5drv::Args& in) {
  kq5drv::Args args = TraceOption(in);
  if (args.size() < 3 || args.size() > 7) return kq5drv::Usage("shm-create");
  // The keeper holds the segments once the driver has let go of them.
  OpenCache cache;
  ShmSegmentSet& set = *cache.get();
  set.size[kShmSlotSuper] = kShmSuperSize;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!kq5drv::ParseU32(args[i], &set.size[i])) return kq5drv::Usage("shm-create");
  }
  int rc = shm_create(args[0].c_str(), &set);
  std::printf("shm_create %d\n", rc);
  if (rc != 0) return 1;
  rc = shm_init(&set);
  std::printf("shm_init %d\n", rc);
  if (rc == 1) shmSuper(&set)->inode_area_size = set.size[kShmSlotInodes];
  return rc == 1 ? 0 : 1;
}

// shm-status [-t] MARKER: the status report, then the opener's result.
int CmdStatus(const kq5drv::Args& in) {
  kq5drv::Args args = TraceOption(in);
  if (args.size() != 1) return kq5drv::Usage("shm-status");
  int rc = shm_status(args[0].c_str());
  std::printf("status %d\n", rc);
  return rc == 1 ? 0 : 1;
}

// shm-remove [-t] MARKER: withdraws the segments from the keeper.
int CmdRemove(const kq5drv::Args& in) {
  kq5drv::Args args = TraceOption(in);
  if (args.size() != 1) return kq5drv::Usage("shm-remove");
  int rc = shm_detach(args[0].c_str());
  std::printf("shm_detach %d\n", rc);
  return rc == 0 ? 0 : 1;
}

// shm-setflag / shm-clearflag MARKER FLAGS: sets or clears state flags.
int ChangeFlags(const kq5drv::Args& in, bool set_them, const char* usage) {
  kq5drv::Args args = TraceOption(in);
  uint32_t flags = 0;
  if (args.size() != 2 || !kq5drv::ParseU32(args[1], &flags) || flags > 0xFFFF) return kq5drv::Usage(usage);
  OpenCache cache;
  int rc = ns_shm_wopen(args[0].c_str(), cache.get());
  if (rc != 1) {
    std::printf("ns_shm_wopen %d\n", rc);
    return 1;
  }
  ShmSuperBlock* sb = shmSuper(cache.get());
  if (set_them) {
    sb->state_flags = static_cast<uint16_t>(sb->state_flags | flags);
  } else {
    sb->state_flags = static_cast<uint16_t>(sb->state_flags & ~flags);
  }
  std::printf("state_flags 0x%04x\n", sb->state_flags);
  return 0;
}

// shm-set MARKER FIELD VALUE: sets one number of the super block (revision,
// codepage_kind, db_ccsid, key_unique, key_sqltype, inode_count), as the
// tests patch a cache; the super block alone is opened, so that a revision
// can be set back.
int CmdSet(const kq5drv::Args& in) {
  kq5drv::Args args = TraceOption(in);
  long value = 0;
  if (args.size() != 3 || !kq5drv::ParseInt(args[2], &value)) return kq5drv::Usage("shm-set");
  named::Handle* handle = nullptr;
  uint32_t size = 0;
  void* view = Xshm_openWrite(args[0].c_str(), kShmKindSuper, &handle, &size);
  if (view == nullptr) return 1;
  ShmSuperBlock* sb = static_cast<ShmSuperBlock*>(view);
  const std::string& f = args[1];
  bool known = true;
  if (f == "revision") {
    sb->revision = static_cast<uint32_t>(value);
  } else if (f == "codepage_kind") {
    sb->codepage_kind = static_cast<int16_t>(value);
  } else if (f == "db_ccsid") {
    sb->db_ccsid = static_cast<int16_t>(value);
  } else if (f == "key_unique") {
    sb->key_unique = static_cast<int16_t>(value);
  } else if (f == "key_sqltype") {
    sb->key_sqltype = static_cast<int16_t>(value);
  } else if (f == "inode_count") {
    sb->inode_count = static_cast<uint32_t>(value);
  } else {
    known = false;
  }
  if (known) std::printf("%s %ld\n", f.c_str(), value);
  Xshm_unmap(view);
  named::CloseHandle(handle);
  return known ? 0 : kq5drv::Usage("shm-set");
}

int CmdSetFlag(const kq5drv::Args& args) { return ChangeFlags(args, true, "shm-setflag"); }
int CmdClearFlag(const kq5drv::Args& args) { return ChangeFlags(args, false, "shm-clearflag"); }

// A character field up to its NUL, at most its width.
std::string Field(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

void PrintSuper(const ShmSuperBlock& sb) {
  std::printf("revision %u\ncreate_time %d\nkey_unique %d\nkey_position %d\nkey_sqltype %d\n", sb.revision,
              sb.create_time, sb.key_unique, sb.key_position, sb.key_sqltype);
  std::printf("select_text \"%s\"\n", Field(sb.select_text, sizeof sb.select_text).c_str());
  for (int i = 0; i < kShmColumns; ++i) {
    if (sb.col_name[i][0] == '\0' && sb.col_typedecl[i][0] == '\0' && sb.col_sqltype[i] == 0) continue;
    std::printf("col %d \"%s\" \"%s\" %d\n", i, Field(sb.col_name[i], kShmColNameSize).c_str(),
                Field(sb.col_typedecl[i], kShmTypeDeclSize).c_str(), sb.col_sqltype[i]);
  }
  std::printf("codepage_kind %d\ndb_ccsid %d\n", sb.codepage_kind, sb.db_ccsid);
  std::printf("lmtflags \"%s\"\n", Field(sb.lmtflags, sizeof sb.lmtflags).c_str());
  for (int i = 0; i < kShmItemColumns; ++i) {
    if (sb.item_col_name[i][0] != '\0') {
      std::printf("item_col_name %d \"%s\"\n", i, Field(sb.item_col_name[i], kShmItemNameSize).c_str());
    }
  }
  std::printf("state_flags 0x%04x\ninode_area_size %u\ninode_count %u\ninode_grow_pct %u\n", sb.state_flags,
              sb.inode_area_size, sb.inode_count, sb.inode_grow_pct);
  std::printf("cur_data_area %u\ncur_data_used %u\n", sb.cur_data_area, sb.cur_data_used);
  std::printf("data_area_size %u %u %u %u %u\n", sb.data_area_size[0], sb.data_area_size[1], sb.data_area_size[2],
              sb.data_area_size[3], sb.data_area_size[4]);
  std::printf("data_area_freed %u %u %u %u %u\n", sb.data_area_freed[0], sb.data_area_freed[1],
              sb.data_area_freed[2], sb.data_area_freed[3], sb.data_area_freed[4]);
  std::printf("data_grow_pct %u\nmax_data_areas %u\nnew_data_area_size %u\nmemory_budget %u\n", sb.data_grow_pct,
              sb.max_data_areas, sb.new_data_area_size, sb.memory_budget);
}

// Inode n and its values ("-" for a value the locator refuses).
void PrintInode(const ShmSegmentSet* set, uint32_t n) {
  const ShmInode* inode = shmInode(set, n);
  if (inode == nullptr) {
    std::printf("inode %u beyond the inode area\n", n);
    return;
  }
  if (shmInodeEmpty(*inode)) {
    std::printf("inode %u empty\n", n);
    return;
  }
  int last = kShmColumns;
  while (last > 1 && inode->value_size[last - 1] == 0) --last;
  std::printf("inode %u area %u order %d offset %u sizes", n, inode->data_area, inode->order_number,
              inode->data_offset);
  for (int j = 0; j < last; ++j) std::printf(" %u", inode->value_size[j]);
  std::printf("\n");
  for (int j = 0; j < last; ++j) {
    ShmValue v;
    if (shmLocateValue(set, n, j, &v) != ShmLocate::kOk) {
      std::printf("  %d -\n", j);
    } else {
      std::printf("  %d [%.*s]\n", j, static_cast<int>(v.size), v.data);
    }
  }
}

int SlotOfKind(const std::string& s) {
  for (int slot = 0; slot < kShmSlotTemp; ++slot) {
    if (s.size() == 1 && s[0] == kShmKindOfSlot[slot]) return slot;
  }
  return -1;
}

// shm-dump MARKER [inodes [FIRST [COUNT]] | hex S|I|a..e]: the super block
// by field name, inodes with their values, or a segment's bytes in hex (as
// far as the super block records its size).
int CmdDump(const kq5drv::Args& in) {
  kq5drv::Args args = TraceOption(in);
  if (args.empty() || args.size() > 4) return kq5drv::Usage("shm-dump");
  uint32_t first = 0, count = 0;
  bool inodes = args.size() > 1 && args[1] == "inodes";
  int hex_slot = args.size() == 3 && args[1] == "hex" ? SlotOfKind(args[2]) : -1;
  if ((args.size() > 1 && !inodes && hex_slot < 0) || (inodes && args.size() > 2 && !kq5drv::ParseU32(args[2], &first)) ||
      (inodes && args.size() > 3 && !kq5drv::ParseU32(args[3], &count))) {
    return kq5drv::Usage("shm-dump");
  }
  OpenCache cache;
  ShmSegmentSet& set = *cache.get();
  int rc = ns_shm_open(args[0].c_str(), &set);
  if (rc != 1) {
    std::printf("ns_shm_open %d\n", rc);
    return 1;
  }
  const ShmSuperBlock* sb = shmSuper(&set);
  if (inodes) {
    uint32_t end = args.size() > 3 ? first + count : args.size() > 2 ? first + 1 : sb->inode_count;
    for (uint32_t n = first; n < end; ++n) PrintInode(&set, n);
  } else if (hex_slot >= 0) {
    const unsigned char* p = static_cast<const unsigned char*>(set.view[hex_slot]);
    uint64_t bound = shmSegmentBound(&set, hex_slot);
    for (uint64_t i = 0; p != nullptr && i < bound; ++i) {
      std::printf("%02x%s", p[i], (i + 1) % 32 == 0 || i + 1 == bound ? "\n" : " ");
    }
  } else {
    PrintSuper(*sb);
  }
  return 0;
}

}  // namespace

KQ5DRV_COMMAND("shm-create", "[-t] MARKER INODE_BYTES A_BYTES [B C D E]", CmdCreate);
KQ5DRV_COMMAND("shm-status", "[-t] MARKER", CmdStatus);
KQ5DRV_COMMAND("shm-dump", "[-t] MARKER [inodes [FIRST [COUNT]] | hex S|I|a|b|c|d|e]", CmdDump);
KQ5DRV_COMMAND("shm-set", "[-t] MARKER revision|codepage_kind|db_ccsid|key_unique|key_sqltype|inode_count VALUE",
               CmdSet);
KQ5DRV_COMMAND("shm-setflag", "[-t] MARKER FLAGS", CmdSetFlag);
KQ5DRV_COMMAND("shm-clearflag", "[-t] MARKER FLAGS", CmdClearFlag);
KQ5DRV_COMMAND("shm-remove", "[-t] MARKER", CmdRemove);
