// The search exports: VKTsearchIndex, VKTsearchIndex_Release and the four
// result-file searches.
//
// VKTsearchIndex checks every argument and record in a fixed order (the
// first failure wins), converts the condition into postfix form, optimises
// it and builds the plan, opens the index (or reopens a kept handle), runs
// the plan and leaves the answer in the caller's ResultSpec. Whatever
// happened after the ResultSpec check, the exit closes or keeps the handle,
// frees everything the call allocated and sets processed_index.
#include <cstdint>
#include <cstring>

#include "engine/search/condition_checks.h"
#include "engine/search/condition_converters.h"
#include "engine/search/hit_store.h"
#include "engine/search/search_driver.h"
#include "engine/search/plan.h"
#include "engine/search/postfix.h"
#include "engine/search/rank_setting.h"
#include "engine/search/search_trace.h"
#include "engine/base/bridge.h"
#include "engine/text/code_page.h"
#include "engine/base/export_frame.h"
#include "engine/base/path.h"
#include "engine/base/status.h"
#include "engine/base/trace.h"
#include "vkt4base.h"

namespace {

constexpr int kErrNoResultSpec = 1600;
constexpr int kErrReservedPtr = 1601;
constexpr int kErrNoIndexName = 1602;
constexpr int kErrCodepage = 1603;
constexpr int kErrItemsRanked = 1604;
constexpr int kErrFullCodepage = 1606;
constexpr int kErrFullPurpose = 1607;
constexpr int kErrItemCodepage = 1647;
constexpr int kErrItemPurpose = 1648;
constexpr int kErrNameLength = 1232;

constexpr size_t kMaxIndexPath = 2046;  // index name and directory together
constexpr size_t kMaxOutDir = 2047;
constexpr size_t kFrqNameSize = 2076;
constexpr size_t kMaxFrqParts = 2074;   // frequency file name and directory together


// Steps 5.1-5.9: the checks before anything is converted.
int CheckArguments(const char* idxname, const char* idxdir, const char* outdir,
                   const SearchCond& cond, const RankInfo* rinfp, const void* rsv_ptr1,
                   const void* rsv_ptr2, const ResultSpec* resp, ApiStatus* gsp) {
  if (vktCheckRsvSearchCond(&cond, gsp) != 0) return -1;
  if (cond.scope != nullptr && vktCheckRsvResultSpec(cond.scope, gsp) != 0) return -1;
  if (cond.skip_callback != nullptr && vktCheckRsvCondExt(cond.skip_callback, gsp) != 0) return -1;
  if (rinfp != nullptr) {
    if (cond.type == VKT_COND_ITEMS) {
      vktSetStatus(gsp, VKT_RC_PARAM, kErrItemsRanked);
      return -1;
    }
    if (vktCheckRsvRankInfo(rinfp, gsp) != 0) return -1;
  }
  if (vktCheckRsvResultSpec(resp, gsp) != 0) return -1;
  if (rsv_ptr1 != nullptr || rsv_ptr2 != nullptr) {
    vktSetStatus(gsp, VKT_RC_RESERVED_PTR, kErrReservedPtr);
    return -1;
  }
  if (idxname == nullptr || idxdir == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrNoIndexName);
    return -1;
  }
  if (std::strlen(idxname) + std::strlen(idxdir) > kMaxIndexPath ||
      (outdir != nullptr && std::strlen(outdir) > kMaxOutDir)) {
    vktSetStatus(gsp, VKT_RC_NAME_LENGTH, kErrNameLength);
    return -1;
  }
  if (cond.codepage < 1 || cond.codepage > kCpKindCount) {
    vktSetStatus(gsp, VKT_RC_CODEPAGE, kErrCodepage);
    return -1;
  }
  return 0;
}

// A failure of clean-up reaches the caller only when nothing failed before.
void KeepFirstFailure(ApiStatus* gsp, const ApiStatus& scratch) {
  if (scratch.retcode != 0 && gsp->retcode == 0) *gsp = scratch;
}

// Steps 4-14.4 of VKTsearchIndex, after the ResultSpec check.
void RunSearch(SearchHandle** search_handle_ptr, const char* idxname, const char* idxdir,
               const char* outdir, SearchCond& cond, RankInfo* rinfp, void* rsv_ptr1,
               void* rsv_ptr2, ResultSpec* resp, ApiStatus* gsp) {
  resp->result_docnum = 0;
  resp->result_occnum = 0;
  resp->result_handle = nullptr;
  RankSetting rank{};
  PartInfo full_info{};
  PartInfo item_info{};
  SearchHandle* handle = search_handle_ptr != nullptr ? *search_handle_ptr : nullptr;
  VktConversion conv;
  int word_count = 0, operator_count = 0;
  PlanWord* words = nullptr;
  PlanOperator* block = nullptr;

  // The steps; an exception in them (a failed allocation) becomes the
  // status, and the exit below still lets go of what they took.
  vktBridge(gsp, [&] {
    const CodePageInfo cp = vktMakeCodePageInfo(cond.codepage);
    bool ok = CheckArguments(idxname, idxdir, outdir, cond, rinfp, rsv_ptr1, rsv_ptr2, resp, gsp) == 0 &&
              vktConvertCondition(cp, cond, &conv, gsp) == 0;
    if (ok) {
      vktSetOperatorUnits(conv.array, conv.count, rinfp);
      ok = (rinfp == nullptr || vktCopyRankInfo(rinfp, &rank, gsp) == 0) &&
           vktOptimizePostfix(conv.array, conv.count, nullptr, gsp) == 0 &&
           vktBuildPlan(conv.array, conv.count, cond.discon_count, &word_count, &words,
                        &operator_count, &block, gsp) == 0;
    }
    if (ok) {
      const uint8_t sub = conv.sub;
      const bool full = (sub & kVktOpenFull) != 0;
      const bool item = (sub & kVktOpenItem) != 0;
      // The record was cleared on entry and nothing failed since: every
      // byte of it is still zero (the setters write only a failure, and
      // retrieve_status and processed_index are set after this), which the
      // opening and the search below need not clear again.
      if (vktOpenSearchHandleCleared(&handle, idxname, idxdir, full ? kVktFullLetters : nullptr,
                                     item ? kVktItemLetters : nullptr,
                                     full ? kVktFullSubName : nullptr,
                                     item ? kVktItemSubName : nullptr, outdir, &full_info,
                                     &item_info, sub, gsp) != 0) {
        ok = false;
        if (gsp->retcode == VKT_RC_NO_INDEX) {
          VktScratchStatus scratch;
          vktEmptyResult(handle, resp, scratch.get());
        }
      }
    }
    if (ok && handle != nullptr) {
      if (vktFullOpened(handle)) {
        if (full_info.codepage != cond.codepage) {
          vktSetStatus(gsp, VKT_RC_CODEPAGE, kErrFullCodepage);
        } else if (full_info.index_purpose != 1) {
          vktSetStatus(gsp, VKT_RC_CODEPAGE, kErrFullPurpose);
        }
      }
      if (gsp->retcode == 0 && vktItemOpened(handle)) {
        if (item_info.codepage != cond.codepage) {
          vktSetStatus(gsp, VKT_RC_CODEPAGE, kErrItemCodepage);
        } else if (item_info.index_purpose != 2) {
          vktSetStatus(gsp, VKT_RC_CODEPAGE, kErrItemPurpose);
        }
      }
      ok = gsp->retcode == 0;
    }
    // A kept handle reuses the hit arrays of its results once they are
    // released (without memory for the store, searches allocate them).
    if (ok && handle != nullptr && search_handle_ptr != nullptr && handle->hit_store == nullptr) {
      handle->hit_store = vktHitStoreNew();
    }
    if (ok && handle != nullptr) {
      const uint8_t* full_bytes = vktFullOpened(handle) ? &full_info.codepage : nullptr;
      const uint8_t* item_bytes = vktItemOpened(handle) ? &item_info.codepage : nullptr;
      const char* frqfn = cond.type == VKT_COND_STRUCT ? cond.frqfn : nullptr;
      if (vktPreparePlanWords(words, word_count, cp, full_bytes, item_bytes, gsp) == 0) {
        vktSearchCleared(handle, resp, word_count, words, operator_count, block,
                         rinfp != nullptr ? &rank : nullptr, cond.scope, cond.discon_count,
                         cond.count_hint, cond.spare, resp->count_array_size, frqfn,
                         cond.skip_callback, gsp);
        if (gsp->retcode == 0 && frqfn != nullptr && cond.struct_word != nullptr) {
          for (int i = 0; i < word_count; ++i) {
            const int n = words[i].struct_word_no;
            if (n >= 0 && n < cond.struct_num) cond.struct_word[n].hit_count = words[i].wi.hit_count;
          }
        }
      }
    }
  });

  // Exit: every step runs whatever failed before. A kept handle whose
  // search went well stays open for the next search to revalidate.
  if (handle != nullptr && search_handle_ptr != nullptr && gsp->retcode == 0) {
    vktParkSearchHandle(handle);
  } else if (handle != nullptr) {
    VktScratchStatus scratch;
    vktCloseSearchHandle(&handle, scratch.get());
    KeepFirstFailure(gsp, scratch.st);
  }
  if (search_handle_ptr != nullptr) {
    *search_handle_ptr = handle;
  } else if (handle != nullptr) {
    VktScratchStatus scratch;
    vktFreeSearchHandle(&handle, scratch.get());
    KeepFirstFailure(gsp, scratch.st);
  }
  vktFreePlan(words, word_count);
  vktFreeIfSet(block);
  vktReleaseRankSetting(rinfp, &rank);
  gsp->processed_index = cond.type == VKT_COND_ITEMS ? VKT_PROCESSED_ITEM : VKT_PROCESSED_FULL;
  vktReleaseConversion(cond.type, &conv);
}

// What the four result-file searches have in common.
struct WrapperArgs {
  const char* idxname;
  const char* idxpath;
  const char* outfn;
  const char* outpath;
  char codepage;
  RankInfo* rinfp;
  int* ansdocnum;
  int* ansoccnum;  // NULL for VKTitemSearch
  ApiStatus* gsp;
  int err_missing;  // outpath or outfn NULL
  int err_length;   // outpath/outfn longer than 2047 characters
};

// The start-trace entries of the names, the code page and the ranking.
void TraceWrapperArgs(const VktExportFrame& f, const WrapperArgs& a, const char* frqfn) {
  f.ParamString("idxname", a.idxname);
  f.ParamString("idxpath", a.idxpath);
  f.ParamString("outfn", a.outfn);
  if (frqfn != nullptr) f.ParamString("frqfn", frqfn);
  f.ParamString("outpath", a.outpath);
  f.Param("codepage", &a.codepage, 1);
}
void TraceRankArg(const VktExportFrame& f, const RankInfo* rinfp) {
  f.Param("rinfp", &rinfp, 4);
  if (rinfp != nullptr) f.Param("*rinfp", rinfp, sizeof *rinfp);
}

// The wrapper after its start trace: the caller's status is cleared before
// the wrapper's own checks (so that nothing of an earlier call shows in
// their report); a failed check returns at once, without the end trace.
// Then fill(cond) completes the condition (-1: a name that does not fit,
// the wrapper's length errcode), the search writes the result file
// outpath/outfn, and the counts are returned whatever the outcome.
template <class Fill>
void RunWrapper(VktExportFrame& f, const WrapperArgs& a, bool reserved_set, int err_reserved,
                Fill fill) {
  f.ClearStatus();
  SearchCond cond{};
  ResultSpec result{};
  if (reserved_set) {
    vktSetStatus(a.gsp, VKT_RC_RESERVED_PTR, err_reserved);
    f.SkipEnd();
    return;
  }
  if (a.outpath == nullptr || a.outfn == nullptr) {
    vktSetStatus(a.gsp, VKT_RC_NAME_LENGTH, a.err_missing);
    f.SkipEnd();
    return;
  }
  if (!vktPathJoin(result.res_fname, sizeof result.res_fname, a.outpath, a.outfn) ||
      fill(&cond) != 0) {
    vktSetStatus(a.gsp, VKT_RC_NAME_LENGTH, a.err_length);
    f.SkipEnd();
    return;
  }
  cond.codepage = static_cast<uint8_t>(a.codepage);
  result.res_type = VKT_RESULT_FILE;
  result.res_dataform = VKT_DATAFORM_OCCURRENCES;
  {
    VktTraceNest nest;
    VKTsearchIndex(nullptr, a.idxname, a.idxpath, a.outpath, cond, a.rinfp, nullptr, nullptr, &result,
                   a.gsp);
  }
  if (a.ansdocnum != nullptr) *a.ansdocnum = result.result_docnum;
  if (a.ansoccnum != nullptr) *a.ansoccnum = result.result_occnum;
  if (a.ansdocnum != nullptr) f.Result("*ansdocnum", a.ansdocnum, 4);
  if (a.ansoccnum != nullptr) f.Result("*ansoccnum", a.ansoccnum, 4);
  f.End();
}

}  // namespace

extern "C" {

VKT_EXPORT void VKTsearchIndex(SearchHandle** search_handle_ptr, const char* idxname,
                               const char* idxdir, const char* outdir, SearchCond cond,
                               RankInfo* rinfp, void* rsv_ptr1, void* rsv_ptr2, ResultSpec* resp,
                               ApiStatus* gsp) {
  VktExportFrame f("VKTsearchIndex", gsp, VktFrameKind::kOpensUnit);
  f.UseSearchEnd();
  if (f.tracing()) {
    f.Param("search_handle_ptr", &search_handle_ptr, 4);
    if (search_handle_ptr != nullptr) f.Param("*search_handle_ptr", search_handle_ptr, 4);
    if (idxname != nullptr) f.ParamString("idxname", idxname);
    if (idxdir != nullptr) f.ParamString("idxdir", idxdir);
    f.Param("outdir", &outdir, 4);
    if (outdir != nullptr) f.ParamString("outdir", outdir);
    vktTraceSearchCond(cond);
    vktTraceRankInfo(rinfp);
    f.Param("rsv_ptr1", &rsv_ptr1, 4);
    f.Param("rsv_ptr2", &rsv_ptr2, 4);
    vktTraceResultSpec(resp);
    f.Param("gsp", &gsp, 4);
  }
  f.ClearStatus();
  // Without a status record nothing could be reported: nothing is done.
  if (resp == nullptr || gsp == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrNoResultSpec);
    f.SkipEnd();
    return;
  }
  vktBridge(gsp, [&] {
    RunSearch(search_handle_ptr, idxname, idxdir, outdir, cond, rinfp, rsv_ptr1, rsv_ptr2, resp,
              gsp);
  });
  if (search_handle_ptr != nullptr) f.Result("*search_handle_ptr", search_handle_ptr, 4);
  f.Result("*resp", resp, sizeof *resp);
  f.End();
}

VKT_EXPORT void VKTsearchIndex_Release(SearchHandle** search_handle_ptr, ApiStatus* gsp) {
  VktExportFrame f("VKTsearchIndex_Release", gsp, VktFrameKind::kOpensUnit);
  f.UseSearchEnd();
  f.Param("search_handle_ptr", &search_handle_ptr, 4);
  f.Param("gsp", &gsp, 4);
  f.ClearStatus();
  if (search_handle_ptr == nullptr) {
    f.SkipEnd();
    return;
  }
  vktFreeSearchHandle(search_handle_ptr, gsp);
  *search_handle_ptr = nullptr;
}

VKT_EXPORT void VKTitemSearch(int item_num, const ItemCond* item, const char* order, void* rsvptr,
                              const char* idxname, const char* idxpath, const char* outfn,
                              const char* outpath, char codepage, int discon_count,
                              int* ansdocnum, ApiStatus* gsp) {
  const WrapperArgs a{idxname, idxpath, outfn, outpath, codepage, nullptr,
                      ansdocnum, nullptr, gsp, 1608, 1609};
  VktExportFrame f("VKTitemSearch", gsp, VktFrameKind::kOpensUnit);
  f.UseSearchEnd();
  if (f.tracing()) {
    f.Param("item_num", &item_num, 4);
    f.Param("item", item, item != nullptr && item_num > 0 ? item_num * static_cast<int>(sizeof *item) : 0);
    f.ParamString("order", order);
    f.Param("rsvptr", &rsvptr, 4);
    TraceWrapperArgs(f, a, nullptr);
    f.Param("discon_count", &discon_count, 4);
    f.Param("ansdocnum", &ansdocnum, 4);
    f.Param("gsp", &gsp, 4);
  }
  RunWrapper(f, a, rsvptr != nullptr, 1209, [&](SearchCond* cond) {
    cond->type = VKT_COND_ITEMS;
    cond->item_num = item_num;
    cond->item = item;
    cond->item_order = order;
    cond->discon_count = discon_count;
    return 0;
  });
}

VKT_EXPORT void VKTsearchQuery(const char* query, const char* idxname, const char* idxpath,
                               const char* outfn, const char* outpath, char codepage,
                               RankInfo* rinfp, int discon_count, int* ansdocnum, int* ansoccnum,
                               ApiStatus* gsp) {
  const WrapperArgs a{idxname, idxpath, outfn, outpath, codepage, rinfp,
                      ansdocnum, ansoccnum, gsp, 1610, 1611};
  VktExportFrame f("VKTsearchQuery", gsp, VktFrameKind::kOpensUnit);
  f.UseSearchEnd();
  if (f.tracing()) {
    f.ParamString("(char *)query", query);
    TraceWrapperArgs(f, a, nullptr);
    TraceRankArg(f, rinfp);
    f.Param("discon_count", &discon_count, 4);
    f.Param("ansdocnum", &ansdocnum, 4);
    f.Param("ansoccnum", &ansoccnum, 4);
    f.Param("gsp", &gsp, 4);
  }
  RunWrapper(f, a, false, 0, [&](SearchCond* cond) {
    cond->type = VKT_COND_QUERY;
    cond->query = query;
    cond->discon_count = discon_count;
    return 0;
  });
}

VKT_EXPORT void VKTsimpleSearch(const char* query, SimpleOption options, const char* idxname,
                                const char* idxpath, const char* outfn, const char* outpath,
                                char codepage, RankInfo* rinfp, int* ansdocnum, int* ansoccnum,
                                ApiStatus* gsp) {
  const WrapperArgs a{idxname, idxpath, outfn, outpath, codepage, rinfp,
                      ansdocnum, ansoccnum, gsp, 1612, 1613};
  VktExportFrame f("VKTsimpleSearch", gsp, VktFrameKind::kOpensUnit);
  f.UseSearchEnd();
  if (f.tracing()) {
    f.ParamString("(char *)query", query);
    f.Param("options", &options, sizeof options);
    TraceWrapperArgs(f, a, nullptr);
    TraceRankArg(f, rinfp);
    f.Param("ansdocnum", &ansdocnum, 4);
    f.Param("ansoccnum", &ansoccnum, 4);
    f.Param("gsp", &gsp, 4);
  }
  RunWrapper(f, a, false, 0, [&](SearchCond* cond) {
    cond->type = VKT_COND_SIMPLE;
    cond->simple_query = query;
    cond->simple_option = options;
    cond->discon_count = options.Operator.op_discon;
    return 0;
  });
}

VKT_EXPORT void VKTsearch(int wordnum, StructWord* orgword, const char* order, const char* idxname,
                          const char* idxpath, const char* outfn, const char* frqfn,
                          const char* outpath, char codepage, RankInfo* rinfp, int discon_count,
                          void* rsvptr, int* ansdocnum, int* ansoccnum, ApiStatus* gsp) {
  const WrapperArgs a{idxname, idxpath, outfn, outpath, codepage, rinfp,
                      ansdocnum, ansoccnum, gsp, 1614, 1615};
  VktExportFrame f("VKTsearch", gsp, VktFrameKind::kOpensUnit);
  f.UseSearchEnd();
  if (f.tracing()) {
    f.Param("wordnum", &wordnum, 4);
    f.Param("orgword", &orgword, 4);
    f.ParamString("order", order);
    TraceWrapperArgs(f, a, frqfn);
    TraceRankArg(f, rinfp);
    f.Param("discon_count", &discon_count, 4);
    f.Param("rsvptr", &rsvptr, 4);
    f.Param("ansdocnum", &ansdocnum, 4);
    f.Param("ansoccnum", &ansoccnum, 4);
    f.Param("gsp", &gsp, 4);
  }
  // The frequency file outpath/frqfn, formatted like the result file.
  char frq_name[kFrqNameSize] = {0};
  RunWrapper(f, a, rsvptr != nullptr, 1086, [&](SearchCond* cond) {
    if (frqfn != nullptr && (std::strlen(frqfn) + std::strlen(outpath) > kMaxFrqParts ||
                             !vktPathJoin(frq_name, sizeof frq_name, outpath, frqfn))) {
      return -1;
    }
    cond->type = VKT_COND_STRUCT;
    cond->struct_num = wordnum;
    cond->struct_word = orgword;
    cond->struct_order = order;
    cond->frqfn = frqfn != nullptr ? frq_name : nullptr;
    cond->discon_count = discon_count;
    return 0;
  });
}

}  // extern "C"
