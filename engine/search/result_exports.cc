// The five result exports: open, read by occurrence, read by document,
// close and release a memory result. Each clears its status first and
// traces with the switches as the last opening export set them.
#include "engine/search/result_handle.h"
#include "engine/base/bridge.h"
#include "engine/base/export_frame.h"
#include "engine/base/status.h"

extern "C" {

// The return value of vktResultOpen is dropped, so a failure reaches the caller through gsp alone.
// A result that has occurrences must be closed before it can be opened again.
VKT_EXPORT void VKTsearchIndex_OpenResult(ResultHandle* result_handle, void* rsv_ptr,
                                          ApiStatus* gsp) {
  VktExportFrame f("VKTsearchIndex_OpenResult", gsp, VktFrameKind::kContinues);
  f.ParamPointer("result_handle", result_handle);
  f.ParamPointer("rsv_ptr", rsv_ptr);
  f.ParamPointer("gsp", gsp);
  f.ClearStatus();
  vktBridge(gsp, [&] {
    if (rsv_ptr != nullptr) {
      vktSetStatus(gsp, VKT_RC_RESERVED_PTR, kVktErrOpenResultReserved);
      return;
    }
    vktResultOpen(result_handle, gsp);
  });
}

// Copies up to occnum occurrences into the caller's array and returns the offset after the last
// one. An occ_offset of -1 continues from the current position, and an occnum of 0 only moves it.
// With 10 occurrences, offset 8 and occnum 5, two are copied, 10 is returned and the status is
// VKT_RC_END_OF_RESULT.
VKT_EXPORT int VKTsearchIndex_GetResult(ResultHandle* result_handle, int occ_offset, int occnum,
                                        Occurrence* occ, void* rsv_ptr1, void* rsv_ptr2,
                                        ApiStatus* gsp) {
  VktExportFrame f("VKTsearchIndex_GetResult", gsp, VktFrameKind::kContinues);
  f.ParamPointer("result_handle", result_handle);
  f.Param("occ_offset", &occ_offset, 4);
  f.Param("occnum", &occnum, 4);
  f.ParamPointer("occ", occ);
  f.ParamPointer("rsv_ptr1", rsv_ptr1);
  f.ParamPointer("rsv_ptr2", rsv_ptr2);
  f.ParamPointer("gsp", gsp);
  f.ClearStatus();
  // Stays -1 when a reserved pointer is rejected, because the lambda returns before the read.
  int current = -1;
  f.Result("current_occ_offset", &current, 4);
  vktBridge(gsp, [&] {
    if (rsv_ptr1 != nullptr || rsv_ptr2 != nullptr) {
      vktSetStatus(gsp, VKT_RC_RESERVED_PTR, kVktErrGetResultReserved);
      return;
    }
    current = vktResultGet(result_handle, occ_offset, occnum, occ, gsp);
  });
  // current is declared after f and so is destroyed before it; End runs here while the address
  // given to Result is still valid.
  f.End();
  return current;
}

// Hands out a pointer into the handle's own buffer, which the caller must not free: the next
// document read overwrites it, and close or release ends its life. A doc_offset of -1 takes the
// document at the current position.
VKT_EXPORT int VKTsearchIndex_LookResult_Doc(ResultHandle* result_handle, int doc_offset,
                                             Occurrence** occ, int* occnum, float* score,
                                             void* rsv_ptr1, ApiStatus* gsp) {
  VktExportFrame f("VKTsearchIndex_LookResult_Doc", gsp, VktFrameKind::kContinues);
  f.ParamPointer("result_handle", result_handle);
  f.Param("doc_offset", &doc_offset, 4);
  f.ParamPointer("occ", occ);
  f.ParamPointer("occnum", occnum);
  f.ParamPointer("score", score);
  f.ParamPointer("rsv_ptr1", rsv_ptr1);
  f.ParamPointer("gsp", gsp);
  f.ClearStatus();
  int next = -1;
  f.Result("current_doc_offset", &next, 4);
  vktBridge(gsp, [&] {
    if (rsv_ptr1 != nullptr) {
      vktSetStatus(gsp, VKT_RC_RESERVED_PTR, kVktErrLookResultReserved);
      return;
    }
    next = vktResultLookDoc(result_handle, doc_offset, occ, occnum, score, gsp);
  });
  f.End();
  return next;
}

// Leaves the occurrences with the handle, so the result can be opened and read again.
VKT_EXPORT void VKTsearchIndex_CloseResult(ResultHandle* result_handle, void* rsv_ptr,
                                           ApiStatus* gsp) {
  VktExportFrame f("VKTsearchIndex_CloseResult", gsp, VktFrameKind::kContinues);
  f.ParamPointer("result_handle", result_handle);
  f.ParamPointer("rsv_ptr", rsv_ptr);
  f.ParamPointer("gsp", gsp);
  f.ClearStatus();
  vktBridge(gsp, [&] {
    if (rsv_ptr != nullptr) {
      vktSetStatus(gsp, VKT_RC_RESERVED_PTR, kVktErrCloseResultReserved);
      return;
    }
    vktResultClose(result_handle, gsp);
  });
}

// Ends the handle itself, open or closed, so it must not be used afterwards. A null handle is
// accepted and sets no error.
VKT_EXPORT void VKTsearchIndex_ReleaseResult(ResultHandle* result_handle, ApiStatus* gsp) {
  VktExportFrame f("VKTsearchIndex_ReleaseResult", gsp, VktFrameKind::kContinues);
  f.ParamPointer("result_handle", result_handle);
  f.ParamPointer("gsp", gsp);
  f.ClearStatus();
  vktBridge(gsp, [&] { vktResultRelease(result_handle, gsp); });
}

}  // extern "C"
