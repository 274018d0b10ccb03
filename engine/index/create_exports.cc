// The index-creation exports: VKTcreateIndexInit, the document exports,
// VKTdeleteDocs, VKTcreateIndexLast, VKTcreateIndexTerm and the four
// unsupported plural and merge variants.
//
// Each export: the shared frame (trace switches, text-trace entries per
// argument, clearing the status), its binary call record, its argument
// checks in their order, then the per-sub-index workers (Full first, then
// Item). Every failure of a document export or of Last, except a bad handle,
// cancels the creation and frees the handle; the caller's status keeps the
// first failure.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/index/index_errors.h"
#include "engine/index/create_parm.h"
#include "engine/index/create_work.h"
#include "engine/index/creation_session.h"
#include "engine/index/doc_indexing.h"
#include "engine/index/index_delete.h"
#include "engine/index/pattern_buffer.h"
#include "engine/index/stop_words.h"
#include "engine/index/update_probe.h"
#include "engine/index/work_files.h"
#include "engine/storage/index_guard.h"
#include "engine/base/bridge.h"
#include "engine/base/path.h"
#include "engine/base/export_frame.h"
#include "engine/base/status.h"
#include "engine/base/util.h"
#include "engine/base/trace.h"
#include "vkt4base.h"

namespace {

constexpr const char kLettersFull[] = "KPLQ";
constexpr const char kLettersItem[] = "MRNS";
constexpr const char kSubFull[] = "Full";
constexpr const char kSubItem[] = "Item";

constexpr size_t kMaxNamePlusDir = 2046;
constexpr size_t kMaxWorkDir = 2047;
constexpr int kDocTraceMax = 800;
constexpr int kMaxStartPos = 1073741823;

// ---- text-trace entries of the arguments ----

void TraceIndexParm(const VktExportFrame& f, const IndexParm* p) {
  f.Param("hcparmp", p, p != nullptr ? static_cast<int>(sizeof *p) : 0);
  if (p == nullptr || !f.tracing()) return;
  f.Param("hcparmp->index_type", &p->index_type, 1);
  f.Param("hcparmp->codepage", &p->codepage, 1);
  f.Param("hcparmp->index_purpose", &p->index_purpose, 1);
  f.Param("hcparmp->disable", &p->disable, 1);
  f.Param("hcparmp->vvglength", &p->vvglength, 4);
  f.Param("hcparmp->word_rule", &p->word_rule, 1);
  f.Param("hcparmp->x_ngram_length", &p->x_ngram_length, 1);
  f.Param("hcparmp->block_threshold", &p->block_threshold, 2);
  f.Param("hcparmp->block_size", &p->block_size, 2);
  f.Param("hcparmp->stop_word_list_num", &p->stop_word_list_num, 1);
  f.ParamPointer("hcparmp->paStopWordList", p->paStopWordList);
  if (p->stop_word_list_num > 0 && p->stop_word_list_num != 255 && p->paStopWordList != nullptr) {
    f.ParamString("hcparmp->paStopWordList->pszStopWordList",
                  p->paStopWordList[0].pszStopWordList);
  }
}

void TraceSysParm(const VktExportFrame& f, const SysParm* s) {
  f.Param("sysp", s, s != nullptr ? static_cast<int>(sizeof *s) : 0);
  if (s == nullptr || !f.tracing()) return;
  f.Param("sysp->poolsize", &s->poolsize, 4);
  f.Param("sysp->poolsizedelta", &s->poolsizedelta, 4);
  f.Param("sysp->filemax", &s->filemax, 4);
  f.Param("sysp->displaylog", &s->displaylog, 1);
  f.Param("sysp->nocancel", &s->nocancel, 1);
}

void TraceBoundary(const VktExportFrame& f, const BoundaryInfo* b) {
  f.Param("beip", b, b != nullptr ? static_cast<int>(sizeof *b) : 0);
  if (b == nullptr || !f.tracing()) return;
  if (b->delimiter_NO != nullptr && b->boundary_ptr != nullptr) {
    for (int px = 0; px < b->delimiter_count; ++px) {
      f.Param("beip->delimiter_NO[px]", &b->delimiter_NO[px], 2);
      f.ParamPointer("beip->boundary_ptr[px]", b->boundary_ptr[px]);
    }
  }
  if (b->fld_boundary != nullptr) {
    for (int fx = 0; fx < b->fld_count; ++fx) {
      const FieldBoundary& fb = b->fld_boundary[fx];
      f.Param("beip->fld_boundary[fx]", &fb, static_cast<int>(sizeof fb));
      f.Param("beip->fld_boundary[fx].fld_number", &fb.fld_number, 2);
      f.ParamPointer("beip->fld_boundary[fx].fld_start_ptr", fb.fld_start_ptr);
      f.ParamPointer("beip->fld_boundary[fx].fld_end_ptr", fb.fld_end_ptr);
    }
  }
}

void TraceDocInfo(const VktExportFrame& f, const DocInfo* d) {
  f.Param("pVKTDocInfo", d, d != nullptr ? static_cast<int>(sizeof *d) : 0);
  if (d != nullptr) f.Param("pVKTDocInfo->usDocType", &d->usDocType, 2);
}

void TraceItems(const VktExportFrame& f, const ItemValue* item, int item_num) {
  f.ParamPointer("item", item);
  if (item == nullptr || !f.tracing()) return;
  for (int ix = 0; ix < item_num; ++ix) {
    const ItemValue& v = item[ix];
    f.Param("item[ix]", &v, static_cast<int>(sizeof v));
    f.Param("item[ix].item_number", &v.item_number, 2);
    f.Param("item[ix].item_type", &v.item_type, 1);
    if (v.item_type == 'C') {
      f.Param("item[ix].char_ptr", v.char_ptr, v.char_ptr != nullptr && v.char_len > 0 ? v.char_len : 0);
    } else {
      f.Param("item[ix].num_value", &v.num_value, static_cast<int>(sizeof v.num_value));
    }
  }
}

// ---- the handle ----

CreateWork* NewHandle() {
  CreateWork* h = new (std::nothrow) CreateWork;
  if (h == nullptr) return nullptr;
  std::memset(h, 0, sizeof *h);
  std::memcpy(h->eye, kVktCreateEye, sizeof kVktCreateEye);
  return h;
}

// Frees the handle; its temporaries go and its lock is released.
void FreeHandle(CreateWork* h) {
  if (h == nullptr) return;
  if (h->lock != nullptr) {
    h->lock->CleanRecorded();
    delete h->lock;
  }
  std::memset(h->eye, 0, sizeof h->eye);
  delete h;
}

// Deletes a new index built under the work name, and its work directory,
// each with a scratch status.
void DiscardWorkIndex(CreateWork* h) {
  if (h->workname[0] == '\0') return;
  VktScratchStatus s;
  vktDeleteIndexParts(3, h->workname, h->outdir, s.get());
  vktRemoveWorkDir(h->workname, h->outdir);
}

// Clean-up of a failed Init once the handle exists: a new index built under
// its work name is deleted with its work directory, each with a scratch
// status so that the first error stays in gsp; the handle is freed.
void AbandonInit(CreateWork* h) {
  if (h->full != nullptr) {
    VktScratchStatus s;
    VKT_createIndexTerm(h->full, 'C', s.get());
    h->full = nullptr;
  }
  if (h->item != nullptr) {
    VktScratchStatus s;
    VKT_createIndexTerm(h->item, 'C', s.get());
    h->item = nullptr;
  }
  if (h->operation == 'N') DiscardWorkIndex(h);
  FreeHandle(h);
}

// The cancel of a failed document or Last call: VKTcreateIndexTerm ('C')
// with a scratch status and the binary trace held off; frees the handle.
void CancelCreation(CreateWork* h) {
  VktTraceNest nest;
  VktScratchStatus s;
  VKTcreateIndexTerm(h, 'C', s.get());
}

int InitBody(CreateWork** cwpp, const char* idxname, const char* outdir, const char* wrkdir,
             char operation, char batchonline, IndexParm* hcparmp, SysParm* sysp,
             int* currmaxdoc, ApiStatus* gsp) {
  if (cwpp == nullptr || idxname == nullptr || outdir == nullptr || wrkdir == nullptr ||
      currmaxdoc == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrInitArguments);
    return -1;
  }
  size_t name_len = std::strlen(idxname);
  if (name_len == 0 || name_len + std::strlen(outdir) > kMaxNamePlusDir) {
    vktSetStatus(gsp, VKT_RC_NAME_LENGTH, kVktErrIndexNameLength);
    return -1;
  }
  if (std::strlen(wrkdir) > kMaxWorkDir) {
    vktSetStatus(gsp, VKT_RC_NAME_LENGTH, kVktErrWorkDirLength);
    return -1;
  }
  if (hcparmp != nullptr && !vktAllZero(hcparmp->reserved, sizeof hcparmp->reserved)) {
    vktSetStatus(gsp, VKT_RC_RESERVED, kVktErrParmReserved);
    return -1;
  }
  if (sysp != nullptr && !vktAllZero(sysp->reserved, sizeof sysp->reserved)) {
    vktSetStatus(gsp, VKT_RC_RESERVED, kVktErrSysParmReserved);
    return -1;
  }
  CreateParm parm = vktDefaultCreateParm();
  if (hcparmp != nullptr && vktBuildCreateParm(hcparmp, &parm, gsp) != 0) return -1;

  CreateWork* h = NewHandle();
  if (h == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrSessionMemory);
    return -1;
  }
  h->operation = operation;
  h->lock = new (std::nothrow) VktMaintenanceLock;
  if (h->lock == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrSessionMemory);
    FreeHandle(h);
    return -1;
  }
  // The session locks the sub-indexes it builds: another session may build
  // or maintain the other one meanwhile.
  const unsigned units = ((parm.index_purpose & 1) != 0 ? kVktLockText : 0) |
                         ((parm.index_purpose & 2) != 0 ? kVktLockItem : 0);
  if (h->lock->Acquire(idxname, outdir, units, gsp) != 0) {
    FreeHandle(h);
    return -1;
  }
  const char* build_name = idxname;
  if (operation == 'N') {
    std::memcpy(h->idxname, idxname, name_len + 1);
    std::memcpy(h->outdir, outdir, std::strlen(outdir) + 1);
    if (vktTempIndexName(idxname, outdir, h->workname, sizeof h->workname, h->lock, gsp) != 0) {
      AbandonInit(h);
      return -1;
    }
    build_name = h->workname;
  }
  // The session's work files in the work directory are named after the
  // index it builds and the letters of its sub-indexes (another session may
  // build the other sub-index's there).
  char stem[kVktNameMax + 1];
  std::string letters;
  if ((units & kVktLockText) != 0) letters += kLettersFull;
  if ((units & kVktLockItem) != 0) letters += kLettersItem;
  if (vktPathJoin(stem, sizeof stem, wrkdir, build_name) &&
      h->lock->Record('W', stem, gsp, letters) != 0) {
    AbandonInit(h);
    return -1;
  }
  bool full = (parm.index_purpose & 1) != 0;
  bool item = (parm.index_purpose & 2) != 0;
  if (full) {
    CreateParm p = parm;
    p.index_purpose = kVktPurposeFull;
    p.pool_share = item ? 2 : 1;
    if (VKT_createIndexInit(&h->full, build_name, outdir, kLettersFull, kSubFull, wrkdir,
                            operation, batchonline, p, sysp, currmaxdoc, gsp) != 0) {
      *cwpp = nullptr;
      AbandonInit(h);
      return -1;
    }
  }
  if (item) {
    CreateParm p = parm;
    p.index_purpose = kVktPurposeItem;
    p.word_rule = 0;
    p.pool_share = full ? 4 : 1;
    if (VKT_createIndexInit(&h->item, build_name, outdir, kLettersItem, kSubItem, wrkdir,
                            operation, batchonline, p, sysp, currmaxdoc, gsp) != 0) {
      *cwpp = nullptr;
      AbandonInit(h);
      return -1;
    }
  }
  if (hcparmp != nullptr && h->full != nullptr) {
    int count = hcparmp->stop_word_list_num;
    if (count == 255 && operation == 'N') count = 0;
    if (vktLoadStopWordLists(h, hcparmp->paStopWordList, count, parm, gsp) != 0) {
      AbandonInit(h);
      return -1;
    }
  }
  *cwpp = h;
  return 0;
}

// Steps 1-6 of the text document export; 1 when the creation is to be
// cancelled, -1 when the handle is bad (it is not touched), 0 to go on.
int CheckTextDoc(CreateWork* cwh, const char* docmp, int doclen, int docno, const int* startpos,
                 const BoundaryInfo* beip, const DocInfo* di, CreateParm* parm, ApiStatus* gsp) {
  if (beip != nullptr) {
    if (!vktAllZero(beip->reserved1, sizeof beip->reserved1) ||
        !vktAllZero(beip->reserved2, sizeof beip->reserved2)) {
      vktSetStatus(gsp, VKT_RC_RESERVED, kVktErrBoundaryReserved);
    } else if (beip->fld_boundary != nullptr) {
      for (int i = 0; i < beip->fld_count; ++i) {
        const FieldBoundary& fb = beip->fld_boundary[i];
        if (!vktAllZero(fb.reserved1, sizeof fb.reserved1) ||
            !vktAllZero(fb.reserved2, sizeof fb.reserved2)) {
          vktSetStatus(gsp, VKT_RC_RESERVED, kVktErrFieldReserved);
          break;
        }
      }
    }
  }
  if (!vktIsCreateWork(cwh)) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrOneDocHandle);
    return -1;
  }
  if (vktStatusFailed(gsp)) return 1;
  if (di == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrOneDocInfo);
    return 1;
  }
  if (!vktAllZero(di->reserved, sizeof di->reserved)) {
    vktSetStatus(gsp, VKT_RC_RESERVED, kVktErrDocReserved);
    return 1;
  }
  // The text and the start position must be there to be read.
  if (doclen < 0 || (docmp == nullptr && doclen > 0)) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrOneDocText);
    return 1;
  }
  if (startpos == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrOneDocStartPos);
    return 1;
  }
  if (di->usDocType == 1) {
    int found = vktDocnoInIndex(cwh->full, docno, gsp);
    if (found < 0) return 1;
    if (found > 0) {
      vktSetDetailStatus(gsp, VKT_RC_DUP_DOC, kVktErrOneDocDuplicate, nullptr, docno);
      return 1;
    }
  }
  if (VKT_createIndexInfo(cwh->full, parm, gsp) != 0) return 1;
  if (parm->index_purpose != kVktPurposeFull) {
    vktSetStatus(gsp, VKT_RC_BAD_CALL, kVktErrOneDocNotFull);
    return 1;
  }
  int pend_doc, pend_last, pend_count;
  vktPattGetDocEnd(cwh->full, &pend_doc, &pend_last, &pend_count);
  long next = static_cast<long>(*startpos) + 1;
  if (next < 1 || next > kMaxStartPos || (docno == pend_doc && *startpos < pend_last)) {
    vktSetStatus(gsp, VKT_RC_START_POSITION, kVktErrOneDocStartRange);
    return 1;
  }
  if (docno < pend_doc) {
    vktSetStatus(gsp, VKT_RC_DOC_ORDER, kVktErrOneDocOrder);
    return 1;
  }
  return 0;
}

int CheckItemDoc(CreateWork* cwh, int docno, const DocInfo* di, CreateParm* parm,
                 ApiStatus* gsp) {
  if (!vktIsCreateWork(cwh)) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrItemDocHandle);
    return -1;
  }
  if (di == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrItemDocInfo);
    return 1;
  }
  if (!vktAllZero(di->reserved, sizeof di->reserved)) {
    vktSetStatus(gsp, VKT_RC_RESERVED, kVktErrDocReserved);
    return 1;
  }
  if (VKT_createIndexInfo(cwh->item, parm, gsp) != 0) return 1;
  if (parm->index_purpose != kVktPurposeItem) {
    vktSetStatus(gsp, VKT_RC_BAD_CALL, kVktErrItemNotItemIndex);
    return 1;
  }
  int last_doc, last_pos, count;
  vktPattGetDocEnd(cwh->item, &last_doc, &last_pos, &count);
  if (docno <= last_doc) {
    vktSetStatus(gsp, VKT_RC_DOC_ORDER, kVktErrItemDocOrder);
    return 1;
  }
  if (di->usDocType == 1) {
    int found = vktDocnoInIndex(cwh->item, docno, gsp);
    if (found < 0) return 1;
    if (found > 0) {
      vktSetDetailStatus(gsp, VKT_RC_DUP_DOC, kVktErrItemDocDuplicate, nullptr, docno);
      return 1;
    }
  }
  CodePageInfo cp = vktMakeCodePageInfo(parm->codepage);
  if (parm->unit_width != vktUnitWidth(cp)) {
    vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrItemUnitWidth);
    return 1;
  }
  return 0;
}

// Commit of a handle: Full (with its stop-word table), then Item, then the
// renames of a new index. A failure stops the sequence and cancels what
// remains; gsp keeps that first failure.
void CommitHandle(CreateWork* h, const std::vector<VktSideFile>* side, ApiStatus* gsp) {
  int built = 0;
  if (h->full != nullptr) {
    vktStoreStopWordLists(h, gsp);
    if (!vktStatusFailed(gsp)) {
      VKT_createIndexTerm(h->full, 'G', gsp);
      h->full = nullptr;
      built |= 1;
    }
  }
  if (!vktStatusFailed(gsp) && h->item != nullptr) {
    VKT_createIndexTerm(h->item, 'G', gsp);
    h->item = nullptr;
    built |= 2;
  }
  if (!vktStatusFailed(gsp) && h->operation == 'N') {
    vktCommitNewIndex(h->idxname, h->outdir, h->workname, built, h->lock, side, gsp);
  }
}

// Cancel of a handle, with scratch statuses: a new index keeps its files
// under the work name until the whole index there is deleted (a commit
// that failed halfway left its journal, and then the lock's clean-up keeps
// the work index for the next open to roll forward to); an addition removes
// the new files of each remaining sub-index.
void CancelHandle(CreateWork* h) {
  char proc = h->operation == 'N' ? 'G' : 'C';
  if (h->full != nullptr) {
    VktScratchStatus s;
    VKT_createIndexTerm(h->full, proc, s.get());
    h->full = nullptr;
  }
  if (h->item != nullptr) {
    VktScratchStatus s;
    VKT_createIndexTerm(h->item, proc, s.get());
    h->item = nullptr;
  }
}

// The exports of functions this engine does not offer: 50 and the
// export's errcode, in a record cleared first.
void Unsupported(ApiStatus* gsp, int errcode) {
  if (gsp == nullptr) return;
  vktStatusClear(gsp);
  vktSetStatus(gsp, VKT_RC_UNSUPPORTED, errcode);
}

// VKTcreateIndexTerm, with the side files of a commit (none: null).
int TermExport(CreateWork* pvoidcwh, char go_or_cancel, const std::vector<VktSideFile>* side,
               ApiStatus* gsp) {
  if (gsp == nullptr) return -1;
  VktExportFrame f("VKTcreateIndexTerm", gsp, VktFrameKind::kContinues);
  f.ParamPointer("pvoidcwh", pvoidcwh);
  f.Param("go_or_cancel", &go_or_cancel, 1);
  vktBinTraceFinish(kVktBtCreateIndexTerm, pvoidcwh, go_or_cancel, gsp);
  // What the record holds on entry is not this call's: a stale failure
  // must not cancel the commit.
  f.ClearStatus();
  if (!vktIsCreateWork(pvoidcwh)) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrTermHandle);
  } else {
    if (side != nullptr && pvoidcwh->operation != 'N') {
      vktSetStatus(gsp, VKT_RC_PARAM, kVktErrSideFiles);
    } else if (go_or_cancel != 'C') {
      vktBridge(gsp, [&] { CommitHandle(pvoidcwh, side, gsp); });
    }
    // A cancel, or what remains after a failed commit.
    if (go_or_cancel == 'C' || vktStatusFailed(gsp)) CancelHandle(pvoidcwh);
    FreeHandle(pvoidcwh);
  }
  f.End();
  vktBinTraceStatus(nullptr, nullptr, gsp);
  return 0;
}

}  // namespace

extern "C" {

VKT_EXPORT int VKTcreateIndexInit(CreateWork** cwpp, const char* idxname, const char* outdir,
                                  const char* wrkdir, char operation, char batchonline,
                                  IndexParm* hcparmp, SysParm* sysp, int* currmaxdoc,
                                  ApiStatus* gsp) {
  if (gsp == nullptr) return -1;
  VktExportFrame f("VKTcreateIndexInit", gsp, VktFrameKind::kOpensUnit);
  f.ParamPointer("cwpp", cwpp);
  f.ParamString("idxname", idxname);
  f.ParamString("outdir", outdir);
  f.ParamString("wrkdir", wrkdir);
  f.Param("operation", &operation, 1);
  f.Param("batchonline", &batchonline, 1);
  TraceIndexParm(f, hcparmp);
  TraceSysParm(f, sysp);
  f.Param("currmaxdoc", currmaxdoc, currmaxdoc != nullptr ? 4 : 0);
  vktBinTraceCreateIndexInit(cwpp, idxname, outdir, wrkdir, operation, batchonline, hcparmp,
                             sysp, currmaxdoc, gsp);
  f.ClearStatus();
  vktBridge(gsp, [&] {
    InitBody(cwpp, idxname, outdir, wrkdir, operation, batchonline, hcparmp, sysp, currmaxdoc,
             gsp);
  });
  if (f.tracing() && cwpp != nullptr) f.ParamPointer("*cwpp", *cwpp);
  f.End();
  vktBinTraceStatus(cwpp != nullptr ? *cwpp : nullptr, currmaxdoc, gsp);
  return 0;
}

VKT_EXPORT int VKTcreateIndexOneDoc(CreateWork* cwh, char* docmp, int doclen, int docno,
                                    int* startpos, BoundaryInfo* beip, ApiStatus* gsp) {
  DocInfo di{};
  di.usDocType = 1;
  return VKTcreateIndexOneDocExt(cwh, docmp, doclen, docno, startpos, beip, &di, gsp);
}

VKT_EXPORT int VKTcreateIndexOneDocExt(CreateWork* cwh, char* docmp, int doclen, int docno,
                                       int* startpos, BoundaryInfo* beip, DocInfo* pVKTDocInfo,
                                       ApiStatus* gsp) {
  if (gsp == nullptr) return -1;
  VktExportFrame f("VKTcreateIndexOneDocExt", gsp, VktFrameKind::kContinues);
  f.ParamPointer("voidcwp", cwh);
  if (docmp != nullptr && doclen > 0) {
    f.Param("docmp", docmp, doclen < kDocTraceMax ? doclen : kDocTraceMax);
  } else {
    f.ParamPointer("docmp", docmp);
  }
  f.Param("doclen", &doclen, 4);
  f.Param("docno", &docno, 4);
  f.Param("*startpos", startpos, startpos != nullptr ? 4 : 0);
  TraceBoundary(f, beip);
  TraceDocInfo(f, pVKTDocInfo);
  vktBinTraceCreateIndexOneDocExt(cwh, docmp, doclen, docno, startpos, beip, pVKTDocInfo, gsp);
  f.ClearStatus();
  bool bad_handle = false;
  vktBridge(gsp, [&] {
    CreateParm parm{};
    int r = CheckTextDoc(cwh, docmp, doclen, docno, startpos, beip, pVKTDocInfo, &parm, gsp);
    if (r < 0) {
      bad_handle = true;
      return;
    }
    if (r == 0) {
      vktIndexTextDoc(cwh->full, parm, docmp, doclen, docno, startpos, beip, pVKTDocInfo, gsp);
    }
  });
  // Any failure but a bad handle cancels the creation (also one that threw).
  if (vktStatusFailed(gsp) && !bad_handle) CancelCreation(cwh);
  f.End();
  vktBinTraceStatus(nullptr, startpos, gsp);
  return 0;
}

VKT_EXPORT int VKTcreateItemIndexOneDoc(CreateWork* cwh, int docno, int item_num, ItemValue* item,
                                        ApiStatus* gsp) {
  DocInfo di{};
  di.usDocType = 1;
  return VKTcreateItemIndexOneDocExt(cwh, docno, item_num, item, &di, gsp);
}

VKT_EXPORT int VKTcreateItemIndexOneDocExt(CreateWork* cwh, int docno, int item_num,
                                           ItemValue* item, DocInfo* pVKTDocInfo,
                                           ApiStatus* gsp) {
  if (gsp == nullptr) return -1;
  VktExportFrame f("VKTcreateItemIndexOneDocExt", gsp, VktFrameKind::kContinues);
  f.ParamPointer("voidcwp", cwh);
  f.Param("docno", &docno, 4);
  f.Param("item_num", &item_num, 4);
  TraceItems(f, item, item_num);
  TraceDocInfo(f, pVKTDocInfo);
  vktBinTraceCreateItemIndexOneDocExt(cwh, docno, item_num, item, pVKTDocInfo, gsp);
  f.ClearStatus();
  bool bad_handle = false;
  vktBridge(gsp, [&] {
    CreateParm parm{};
    int r = CheckItemDoc(cwh, docno, pVKTDocInfo, &parm, gsp);
    if (r < 0) {
      bad_handle = true;
      return;
    }
    if (r > 0) return;
    if (item == nullptr || item_num <= 0) {
      // No value is recorded; a replacement still hides the old values.
      vktReplaceDoc(cwh->item, docno, pVKTDocInfo, gsp);
      return;
    }
    vktIndexItemDoc(cwh->item, parm, docno, item_num, item, pVKTDocInfo, gsp);
  });
  if (vktStatusFailed(gsp) && !bad_handle) CancelCreation(cwh);
  f.End();
  vktBinTraceStatus(nullptr, nullptr, gsp);
  return 0;
}

VKT_EXPORT int VKTcreateIndexLast(CreateWork* pvoidcwh, ApiStatus* gsp) {
  if (gsp == nullptr) return -1;
  VktExportFrame f("VKTcreateIndexLast", gsp, VktFrameKind::kContinues);
  f.ParamPointer("pvoidcwh", pvoidcwh);
  vktBinTraceCreateIndexLast(pvoidcwh, gsp);
  f.ClearStatus();
  if (!vktIsCreateWork(pvoidcwh)) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrLastHandle);
  } else {
    vktBridge(gsp, [&] {
      if (pvoidcwh->full != nullptr) VKT_createIndexLast(pvoidcwh->full, gsp);
      if (!vktStatusFailed(gsp) && pvoidcwh->item != nullptr) {
        VKT_createIndexLast(pvoidcwh->item, gsp);
      }
    });
    if (vktStatusFailed(gsp)) CancelCreation(pvoidcwh);
  }
  f.End();
  vktBinTraceStatus(nullptr, nullptr, gsp);
  return 0;
}

VKT_EXPORT int VKTcreateIndexTerm(CreateWork* pvoidcwh, char go_or_cancel, ApiStatus* gsp) {
  return TermExport(pvoidcwh, go_or_cancel, nullptr, gsp);
}

VKT_EXPORT int VKTdeleteDocs(CreateWork* cwh, int numdoc, int* docnos, int reserved,
                             ApiStatus* gsp) {
  if (gsp == nullptr) return -1;
  VktExportFrame f("VKTdeleteDocs", gsp, VktFrameKind::kContinues);
  f.ParamPointer("cwh", cwh);
  f.Param("numdoc", &numdoc, 4);
  f.Param("docnos", docnos, docnos != nullptr && numdoc > 0 ? numdoc * 4 : 0);
  f.Param("reserved", &reserved, 4);
  vktBinTraceDeleteDocs(cwh, numdoc, docnos, reserved, gsp);
  f.ClearStatus();
  if (reserved != 0 || !vktIsCreateWork(cwh)) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrDeleteDocsHandle);
  } else if (numdoc > 0) {
    vktBridge(gsp, [&] {
      if (cwh->full != nullptr) vktDelListAddDocs(cwh->full, numdoc, docnos, gsp);
      if (!vktStatusFailed(gsp) && cwh->item != nullptr) {
        vktDelListAddDocs(cwh->item, numdoc, docnos, gsp);
      }
    });
  }
  f.End();
  vktBinTraceStatus(nullptr, nullptr, gsp);
  return 0;
}

VKT_EXPORT int VKTcreateIndexPluralDoc(void*, void*, void*, void*, ApiStatus* gsp) {
  Unsupported(gsp, kVktErrPluralDoc);
  return -1;
}

VKT_EXPORT int VKTcreateItemIndexPluralDoc(void*, void*, void*, void*, ApiStatus* gsp) {
  Unsupported(gsp, kVktErrItemPluralDoc);
  return -1;
}

VKT_EXPORT int VKTcreateIndexLastMerge(void*, void*, void*, ApiStatus* gsp) {
  Unsupported(gsp, kVktErrLastMerge);
  return 0;
}

VKT_EXPORT int VKTcreateIndexTermMerge(void*, void*, void*, ApiStatus* gsp) {
  Unsupported(gsp, kVktErrTermMerge);
  return 0;
}

}  // extern "C"

int vktCreateIndexTermWith(CreateWork* h, const std::vector<VktSideFile>& side, ApiStatus* gsp) {
  return TermExport(h, 'G', &side, gsp);
}
