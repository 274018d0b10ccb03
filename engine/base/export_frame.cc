/*
 * Writes the text trace around one export call to stderr: a start title, the parameters, then an
 * end title, stored results and the status block. The constructor and destructor bracket the call;
 * End may run earlier, after which the destructor writes nothing. Results and the status record
 * are held as pointers and read in End, so both must still be valid when it runs.
 */
#include "engine/base/export_frame.h"

#include <cstdio>
#include <cstring>

#include "engine/base/status.h"
#include "engine/base/trace.h"

VktExportFrame::VktExportFrame(const char* name, ApiStatus* gsp, VktFrameKind kind,
                               const char* title_suffix)
    : name_(name), gsp_(gsp) {
  // Probed before tracing() is asked, so a switch changed by the probe already decides whether
  // this start title appears.
  if (kind == VktFrameKind::kOpensUnit) vktProbeTraceSwitches();
  if (tracing()) {
    char title[256];
    std::snprintf(title, sizeof title, "%s%s", name, title_suffix != nullptr ? title_suffix : "");
    vktTrace(stderr, title, nullptr, nullptr, 0);
  }
}

VktExportFrame::~VktExportFrame() { End(); }

bool VktExportFrame::tracing() const { return vktTextTraceOn(); }

void VktExportFrame::Param(const char* name, const void* addr, int size) const {
  if (tracing()) vktTrace(stderr, nullptr, name, addr, size);
}

void VktExportFrame::ParamString(const char* name, const char* value) const {
  if (tracing()) {
    vktTrace(stderr, nullptr, name, value, value != nullptr ? static_cast<int>(std::strlen(value)) : 0);
  }
}

void VktExportFrame::ParamPointer(const char* name, const void* value) const {
  if (tracing()) vktTrace(stderr, nullptr, name, value, 0);
}

void VktExportFrame::Result(const char* name, const void* addr, int size) {
  // A fifth result is dropped silently, since kMaxResults is 4.
  if (result_count_ < kMaxResults) results_[result_count_++] = {name, addr, size};
}

void VktExportFrame::ClearStatus() const { vktStatusClear(gsp_); }

void VktExportFrame::End() {
  if (ended_) return;
  // Set before the trace test, so a frame ended while tracing is off stays ended even if tracing
  // turns on later.
  ended_ = true;
  if (!tracing()) return;
  bool failed = !search_end_ && gsp_ != nullptr && gsp_->retcode != 0;
  char title[256];
  std::snprintf(title, sizeof title, "%s%s", end_name_ != nullptr ? end_name_ : name_,
                failed ? " error end" : " end");
  vktTrace(stderr, title, nullptr, nullptr, 0);
  for (int i = 0; i < result_count_; ++i) {
    vktTrace(stderr, nullptr, results_[i].name, results_[i].addr, results_[i].size);
  }
  // The search end outranks ShowProcessedIndex: with both set, processed_index is written once,
  // before system_errno.
  vktTraceStatusBlock(gsp_, search_end_ || processed_before_errno_ ? kVktProcessedBeforeErrno
                           : show_processed_                       ? kVktProcessedLast
                                                                   : kVktProcessedNone);
}

void vktTraceStatusBlock(const ApiStatus* gsp, VktProcessedPlace processed) {
  if (gsp == nullptr || !vktTextTraceOn()) return;
  vktTrace(stderr, nullptr, "(gsp)->retcode", &gsp->retcode, 4);
  vktTrace(stderr, nullptr, "(gsp)->errcode", &gsp->errcode, 4);
  // strnlen keeps the read inside the field when a name fills it without a terminator.
  vktTrace(stderr, nullptr, "(gsp)->errfname1", gsp->errfname1,
           static_cast<int>(strnlen(gsp->errfname1, sizeof gsp->errfname1)));
  vktTrace(stderr, nullptr, "(gsp)->errfname2", gsp->errfname2,
           static_cast<int>(strnlen(gsp->errfname2, sizeof gsp->errfname2)));
  vktTrace(stderr, nullptr, "(gsp)->retrieve_status", &gsp->retrieve_status, 1);
  if (processed == kVktProcessedBeforeErrno) {
    vktTrace(stderr, nullptr, "(gsp)->processed_index", &gsp->processed_index, 1);
  }
  vktTrace(stderr, nullptr, "(gsp)->system_errno", &gsp->system_errno, 4);
  if (processed == kVktProcessedLast) {
    vktTrace(stderr, nullptr, "(gsp)->processed_index", &gsp->processed_index, 1);
  }
}
