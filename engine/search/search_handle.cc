/*
 * Opens the Full and Item sub-indexes of an index into one handle, and lets that handle be parked
 * after a search so that the next one can skip the opening. The bits in parts.opened name the open
 * sub-indexes; parking moves them to parked, and opening, closing and freeing move them back
 * before they work on the parts. A parked handle is reused only while its remembered names,
 * letters and gate stamp still match. Closing leaves the handle itself allocated for another
 * opening; freeing closes first and then releases the memory.
 */
#include "engine/search/search_handle.h"

#include <cstdlib>
#include <cstring>

#include "engine/search/hit_store.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/index_guard.h"
#include "engine/storage/part_reader.h"
#include "engine/base/status.h"

namespace {

void FillPartInfo(const IndexHeader& h, PartInfo* info) {
  info->ngram_length = h.ngram_length;
  info->x_ngram_length = h.x_ngram_length;
  info->unit_width = h.unit_width;
  info->mark_class1 = h.mark_class1;
  info->mark_class2 = h.mark_class2;
  info->hangul_class = h.hangul_class;
  info->x_class = h.x_class;
  info->codepage = h.codepage;
  info->index_purpose = h.index_purpose;
  info->disable = h.disable;
  info->word_rule = h.word_rule;
  info->header_word = h.header_word;
  info->partition_length = h.partition_length;
}

// The area was opened for this index and these letters (its remembered
// identity is that of its last successful opening).
bool ParkedAs(const SearchPartArea& area, const char* idxname, const char* idxdir,
              const char* letters) {
  // A null idxdir compares as the empty string. idxname must not be null here, which the length
  // check of the opening ensures beforehand.
  return area.cached_valid != 0 && std::strcmp(area.cached_name, idxname) == 0 &&
         std::strcmp(area.cached_dir_text, idxdir != nullptr ? idxdir : "") == 0 &&
         std::memcmp(area.cached_letters, letters, 4) == 0;
}

}  // namespace

int vktOpenSearchHandle(SearchHandle** handle, const char* idxname, const char* idxdir,
                        const char* full_letters, const char* item_letters, const char* full_sub,
                        const char* item_sub, const char* outdir, PartInfo* full_info,
                        PartInfo* item_info, uint8_t which, ApiStatus* st) {
  vktStatusClear(st);
  return vktOpenSearchHandleCleared(handle, idxname, idxdir, full_letters, item_letters, full_sub,
                                    item_sub, outdir, full_info, item_info, which, st);
}

// st must be clear on entry, because the final return reads it: an old failure left there would
// turn a good opening into -1. After a failure *handle may hold a new or partly opened handle,
// which the caller still has to close and free.
int vktOpenSearchHandleCleared(SearchHandle** handle, const char* idxname, const char* idxdir,
                               const char* full_letters, const char* item_letters,
                               const char* full_sub, const char* item_sub, const char* outdir,
                               PartInfo* full_info, PartInfo* item_info, uint8_t which,
                               ApiStatus* st) {
  if (full_info != nullptr) std::memset(full_info, 0, sizeof *full_info);
  if (item_info != nullptr) std::memset(item_info, 0, sizeof *item_info);
  SearchHandle* h = *handle;
  if (h == nullptr) {
    // The zero fill matters: parked is 0, so a new handle goes past the reuse test below.
    h = static_cast<SearchHandle*>(std::calloc(1, sizeof(SearchHandle)));
    if (h == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrSearchHandleMemory);
      return -1;
    }
    *handle = h;
  }
  size_t name_len = idxname != nullptr ? std::strlen(idxname) : 0;
  if (name_len == 0 || name_len > kVktSearchNameMax) {
    vktSetStatus(st, VKT_RC_INDEX_NAME, kVktErrIndexNameSize);
    return -1;
  }
  if (outdir != nullptr && std::strlen(outdir) > kVktSearchNameMax) {
    vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrOutDirLength);
    return -1;
  }
  // Set on every call, before the reuse test, since a reused handle may be given another output
  // directory.
  if (outdir != nullptr) {
    std::memcpy(h->outdir, outdir, std::strlen(outdir) + 1);
  } else {
    h->outdir[0] = '\0';
  }
  const bool want_full = (which & kVktOpenFull) != 0 && full_letters != nullptr && full_sub != nullptr;
  const bool want_item = (which & kVktOpenItem) != 0 && item_letters != nullptr && item_sub != nullptr;
  // Counts only what can really be opened. With both bits in which but item_letters null, want is
  // the Full bit alone, and a handle parked with both sub-indexes does not match it.
  const uint8_t want = (want_full ? kVktSearchFullOpened : 0) | (want_item ? kVktSearchItemOpened : 0);
  if (h->parked != 0) {
    // A parked handle serves as it is when the same sub-indexes of the same
    // index are asked for and no commit ran since it was opened.
    if (h->parked == want && (!want_full || ParkedAs(h->parts.full, idxname, idxdir, full_letters)) &&
        (!want_item || ParkedAs(h->parts.item, idxname, idxdir, item_letters)) &&
        vktGateStampHolds(h->gate)) {
      h->parts.opened = want;
      h->parts.main_present = h->parked_main;
      h->parts.supp_present = h->parked_supp;
      if (want_full && full_info != nullptr) FillPartInfo(h->parts.full.parts[kVktSearchMain].header, full_info);
      if (want_item && item_info != nullptr) FillPartInfo(h->parts.item.parts[kVktSearchMain].header, item_info);
      return 0;
    }
    // parts.opened is 0 while parked, so the bits are put back before the old parts are closed and
    // the opening starts afresh.
    h->parts.opened = h->parked;
    h->parked = 0;
    vktCloseSearchParts(&h->parts);
  }
  h->parts.opened = 0;
  // Parts are opened while no commit renames them; once open they stay
  // readable whatever renames follow.
  VktReaderGate gate(idxname, idxdir);
  // Stamped before the parts are opened, so that a later reuse is tested against the state they
  // were opened from.
  gate.Stamp(&h->gate);
  if ((which & kVktOpenFull) != 0 && full_letters != nullptr && full_sub != nullptr) {
    if (vktOpenSearchParts(&h->parts, idxname, idxdir, full_letters, full_sub, &h->parts.full,
                           st) != 0) {
      return -1;
    }
    h->parts.opened |= kVktSearchFullOpened;
    if (full_info != nullptr) FillPartInfo(h->parts.full.parts[kVktSearchMain].header, full_info);
  }
  // Both openings share supp_present, so the Full result is saved before the Item opening can
  // change it. If Full had 0 and Item leaves 1, the handle ends with 0; without Full, the Item
  // value stands.
  int32_t full_supp = h->parts.supp_present;
  if ((which & kVktOpenItem) != 0 && item_letters != nullptr && item_sub != nullptr) {
    if (vktOpenSearchParts(&h->parts, idxname, idxdir, item_letters, item_sub, &h->parts.item,
                           st) == 0) {
      h->parts.opened |= kVktSearchItemOpened;
      if (item_info != nullptr) {
        FillPartInfo(h->parts.item.parts[kVktSearchMain].header, item_info);
      }
      if (vktFullOpened(h) && full_supp == 0) h->parts.supp_present = 0;
    }
  }
  // A failed Item opening ends here with -1 while the Full bit stays set, so a later close still
  // covers the Full parts.
  return vktStatusFailed(st) ? -1 : 0;
}

void vktSetSearchReadCache(SearchHandle* handle, int64_t bytes) {
  // Zero or a negative size is stored as 0, while a cache that already exists gets the default: -5
  // gives budget 0 and kVktReadCacheDefault.
  handle->parts.read_cache_budget = bytes > 0 ? bytes : 0;
  if (handle->parts.read_cache != nullptr) {
    vktReadCacheSetBudget(handle->parts.read_cache, bytes > 0 ? bytes : kVktReadCacheDefault);
  }
}

void vktCloseSearchHandle(SearchHandle** handle, ApiStatus* st) {
  // Clears st even when there is nothing to close, so a caller that must keep an earlier failure
  // passes a scratch record.
  vktStatusClear(st);
  if (handle == nullptr || *handle == nullptr) return;
  SearchHandle* h = *handle;
  if (h->parked != 0) h->parts.opened |= h->parked;
  h->parked = 0;
  vktCloseSearchParts(&h->parts);
}

void vktParkSearchHandle(SearchHandle* h) {
  if (h == nullptr) return;
  // With nothing open, or a stamp that cannot vouch for the directory, the handle is closed
  // instead. Parking an already parked handle also ends here, as its opened bits are 0.
  if (h->parts.opened == 0 || !h->gate.dir.trusted) {
    VktScratchStatus scratch;
    vktCloseSearchHandle(&h, scratch.get());
    return;
  }
  // Kept parts serve search after search: their long lists get skip tables.
  for (SearchPartArea* area : {&h->parts.full, &h->parts.item}) {
    const uint8_t bit = area == &h->parts.full ? kVktSearchFullOpened : kVktSearchItemOpened;
    if ((h->parts.opened & bit) == 0) continue;
    for (IndexPart& p : area->parts) vktIndexKeepSkipTables(&p.fs);
  }
  // The bits and both presence flags are saved before opened is zeroed; the reuse path restores
  // all three.
  h->parked = h->parts.opened;
  h->parked_main = h->parts.main_present;
  h->parked_supp = h->parts.supp_present;
  h->parts.opened = 0;
}

void vktFreeSearchHandle(SearchHandle** handle, ApiStatus* st) {
  vktStatusClear(st);
  if (handle == nullptr || *handle == nullptr) return;
  if ((*handle)->parked != 0) (*handle)->parts.opened |= (*handle)->parked;
  (*handle)->parked = 0;
  // The parts are closed while their structures still exist, and the handle goes last because each
  // step reads a field of it. Nulling *handle makes a second call harmless.
  vktCloseSearchParts(&(*handle)->parts);
  vktGateStampClear(&(*handle)->gate);
  vktFreeSearchParts(&(*handle)->parts);
  vktHitStoreDetach((*handle)->hit_store);
  vktFreeSearchFrame((*handle)->frame);
  std::free(*handle);
  *handle = nullptr;
}
