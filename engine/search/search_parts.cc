#include "engine/search/search_parts.h"

#include <cstdlib>
#include <cstring>

#include "engine/search/match/first_hit_union.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/storage/file_set_ops.h"
#include "engine/base/status.h"

namespace {

bool SameIdentity(const SearchPartArea* area, const char* idxname, const char* idxdir,
                  const char letters[4]) {
  return area->cached_valid != 0 && std::strcmp(area->cached_name, idxname) == 0 &&
         std::strcmp(area->cached_dir_text, idxdir) == 0 &&
         std::memcmp(area->cached_letters, letters, 4) == 0;
}

bool Remember(SearchPartArea* area, const char* idxname, const char* idxdir,
              const char letters[4]) {
  const size_t name_len = std::strlen(idxname), dir_len = std::strlen(idxdir);
  if (name_len >= sizeof area->cached_name || dir_len >= sizeof area->cached_dir_text) {
    return false;
  }
  std::memcpy(area->cached_name, idxname, name_len + 1);
  std::memcpy(area->cached_dir_text, idxdir, dir_len + 1);
  std::memcpy(area->cached_letters, letters, 4);
  area->cached_valid = 1;
  return true;
}

// After the files of slot's set are open: the header into the part, and the
// key directory, taken over from the cache when reuse is allowed and the
// header is unchanged.
bool ReadPart(SearchPartArea* area, int slot, bool reuse, ApiStatus* st) {
  IndexPart* p = &area->parts[slot];
  IndexHeader h;
  if (vktReadIndexHeader(&p->fs, &h, nullptr, st) < 0) return false;
  // Lookups of the searches that follow take the key runs they read again
  // from the cache (without one they read each run).
  if (p->run_cache == nullptr) p->run_cache = vktNewKeyRunCache();
  if (vktCopyIndexHeader(p, &h, st) != 0) return false;
  if (reuse && vktSameIndexHeader(h, area->cached_header[slot])) {
    p->key_dir = area->cached_dir[slot];
    area->cached_dir[slot] = nullptr;
    return true;
  }
  return vktReadKeyDirectory(&p->fs, &p->header, &p->key_dir, st) >= 0;
}

// Opens slot's set for reading with the handle's reader pool. Its files
// keep their reads: a parked handle serves the next searches from them
// until a commit makes it reopen its parts.
bool OpenSet(SearchParts* h, IndexPart* p, ApiStatus* st) {
  p->fs.flags |= kVktSetHeaderUnread | kVktSetKeepReads;
  p->fs.reader_pool = &h->reader_pool;
  p->fs.read_cache = h->read_cache;
  return vktOpenIndexFiles(&p->fs, "rb", st) != nullptr;
}

void FreeDir(SearchPartArea* area, int slot) {
  IndexPart* p = &area->parts[slot];
  if (p->key_dir != nullptr && p->key_dir != area->cached_dir[slot]) std::free(p->key_dir);
  p->key_dir = nullptr;
}

void ReleaseDelList(FileSet* fs) {
  delete fs->del_list;
  fs->del_list = nullptr;
}

// Closes the files of the four parts of area, frees their own directories
// and releases the deleted-document lists.
void CloseArea(SearchPartArea* area) {
  for (int slot = 0; slot < kVktSearchAreaParts; ++slot) {
    VktScratchStatus scratch;
    vktCloseIndexFiles(&area->parts[slot].fs, scratch.get());
    FreeDir(area, slot);
    ReleaseDelList(&area->parts[slot].fs);
    vktFreeKeyRunCache(&area->parts[slot].run_cache);
    vktFreeFirstHitSpare(&area->parts[slot]);
  }
}

enum class Opened { kYes, kMissing, kFailed };

// Step 3 for one part (0 main, 1 supplementary).
Opened OpenOnePart(SearchParts* h, const char* idxname, const char* idxdir, const char letters[4],
                   const char* subname, SearchPartArea* area, int part, bool reuse,
                   ApiStatus* st) {
  IndexPart* ord = &area->parts[part];
  IndexPart* x = &area->parts[part + 2];
  if (vktInitFileSet(&ord->fs, idxname, idxdir, static_cast<char>(part), 0, letters, subname,
                     st) != 0 ||
      vktInitFileSet(&x->fs, idxname, idxdir, static_cast<char>(part), 1, letters, subname, st) !=
          0) {
    return Opened::kFailed;
  }
  if (!OpenSet(h, ord, st)) {
    VktScratchStatus close_st, check_st;
    vktCloseIndexFiles(&ord->fs, close_st.get());
    if ((vktCheckIndexFiles(&ord->fs, nullptr, check_st.get()) & 0xFF) == kVktFilesExist) {
      return Opened::kFailed;
    }
    vktStatusClear(st);
    if (part == 0) vktSetStatus(st, VKT_RC_NO_INDEX, 0);
    return part == 0 ? Opened::kFailed : Opened::kMissing;
  }
  (part == 0 ? h->main_present : h->supp_present) = 1;
  if (!ReadPart(area, part, reuse, st)) return Opened::kFailed;
  if (vktIndexFileExists(&ord->fs, kVktFileDelList, st) == 0) {
    ord->fs.del_list = vktOpenDelList(&ord->fs, 0, st);
    if (vktStatusFailed(st) ||
        vktCheckDelListRange(ord->fs.del_list, &ord->fs, ord->header.highest_doc, st) != 0) {
      return Opened::kFailed;
    }
  }
  if (vktStatusFailed(st)) return Opened::kFailed;
  if (ord->header.v_keys > ord->header.v_keys_outside_x) {
    if (!OpenSet(h, x, st) || !ReadPart(area, part + 2, reuse, st)) return Opened::kFailed;
  }
  return Opened::kYes;
}

}  // namespace

int vktOpenSearchParts(SearchParts* h, const char* idxname, const char* idxdir,
                       const char letters[4], const char* subname, SearchPartArea* area,
                       ApiStatus* st) {
  if (idxname == nullptr) idxname = "";
  if (idxdir == nullptr) idxdir = "";
  const bool reuse = SameIdentity(area, idxname, idxdir, letters);
  CloseArea(area);  // what an earlier opening left open
  if (h->read_cache == nullptr) {
    h->read_cache = vktNewReadCache(h->read_cache_budget > 0 ? h->read_cache_budget : kVktReadCacheDefault);
  }
  for (IndexPart& p : area->parts) p = IndexPart{};
  h->main_present = h->supp_present = 0;
  bool ok = true;
  for (int part = 0; part < 2 && ok; ++part) {
    Opened r = OpenOnePart(h, idxname, idxdir, letters, subname, area, part, reuse, st);
    if (r == Opened::kFailed) ok = false;
    if (r != Opened::kYes) break;
  }
  if (!ok) {
    // Nothing of a failed opening stays open: the handle closes only the
    // sub-indexes it opened.
    CloseArea(area);
  }
  // The cache: forget what the parts did not take over; on success share
  // the parts' headers and directories.
  area->cached_valid = 0;
  for (int slot = 0; slot < kVktSearchAreaParts; ++slot) {
    std::free(area->cached_dir[slot]);
    area->cached_dir[slot] = nullptr;
  }
  if (!ok) return -1;
  for (int slot = 0; slot < kVktSearchAreaParts; ++slot) {
    area->cached_header[slot] = area->parts[slot].header;
    area->cached_dir[slot] = area->parts[slot].key_dir;
  }
  Remember(area, idxname, idxdir, letters);
  return 0;
}

void vktCloseSearchParts(SearchParts* h) {
  if ((h->opened & kVktSearchFullOpened) != 0) CloseArea(&h->full);
  if ((h->opened & kVktSearchItemOpened) != 0) CloseArea(&h->item);
  vktFreeReaderPool(&h->reader_pool);
  h->reader_pool.count = 0;
  h->reader_pool.capacity = 0;
}

void vktFreeSearchParts(SearchParts* h) {
  h->opened |= kVktSearchFullOpened | kVktSearchItemOpened;
  vktCloseSearchParts(h);
  vktFreeReadCache(h->read_cache);
  h->read_cache = nullptr;
  for (SearchPartArea* area : {&h->full, &h->item}) {
    for (KeyDirEntry*& dir : area->cached_dir) {
      std::free(dir);
      dir = nullptr;
    }
    area->cached_valid = 0;
  }
  h->opened = 0;
}
