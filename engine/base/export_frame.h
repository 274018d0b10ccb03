// VktExportFrame: the frame every export of indexing and search shares.
//
//  1. An export that opens a unit of work sets the process-wide trace
//     switches from the marker files; the others use them as last set.
//  2. With the text trace on: a title entry naming the export and one
//     parameter entry per argument (Param*).
//  3. (The export writes its binary call record itself, before clearing.)
//  4. ClearStatus() clears the caller's 1064-byte record; the work follows.
//     Every export clears it before it looks at it: what the record holds
//     on entry (an earlier call's failure) is never this call's.
//  5. On leaving (End, or the destructor): the end title ("<name> end", or
//     "<name> error end" when retcode is not 0) and the status block.
//
// The body of an export runs inside vktBridge (bridge.h) so that no
// exception leaves the library.
#ifndef VKT_ENGINE_BASE_EXPORT_FRAME_H_
#define VKT_ENGINE_BASE_EXPORT_FRAME_H_

#include "vkt4base.h"

enum class VktFrameKind {
  kOpensUnit,   // sets the trace switches from the marker files
  kContinues,   // uses the switches as last set
};

class VktExportFrame {
 public:
  // title_suffix follows the name in the title entry (" start" for most).
  VktExportFrame(const char* name, ApiStatus* gsp, VktFrameKind kind,
                 const char* title_suffix = " start");
  ~VktExportFrame();
  VktExportFrame(const VktExportFrame&) = delete;
  VktExportFrame& operator=(const VktExportFrame&) = delete;

  bool tracing() const;
  // A parameter entry: the value at addr, size bytes (1, 2, 4 print a value).
  void Param(const char* name, const void* addr, int size) const;
  // A string parameter, its size the string's length (a null string: none).
  void ParamString(const char* name, const char* value) const;
  // A pointer or handle argument, printed by its address.
  void ParamPointer(const char* name, const void* value) const;
  void ClearStatus() const;
  // Adds "(gsp)->processed_index" to the status block (last, or before
  // "(gsp)->system_errno").
  void ShowProcessedIndex() { show_processed_ = true; }
  void ShowProcessedIndexBeforeErrno() { processed_before_errno_ = true; }
  // A result entry written after the end title, before the status block;
  // the value is read when the frame ends. At most kMaxResults.
  void Result(const char* name, const void* addr, int size);
  // The search exports' end: the title is "<name> end" whatever the
  // outcome, and "(gsp)->processed_index" follows "(gsp)->retrieve_status".
  void UseSearchEnd() { search_end_ = true; }
  // Leaves without any end trace.
  void SkipEnd() { ended_ = true; }
  // The name of the end title, when it is not the name of the start.
  void SetEndName(const char* name) { end_name_ = name; }
  // Writes the end title and the status block (once).
  void End();

 private:
  const char* name_;
  const char* end_name_ = nullptr;
  ApiStatus* gsp_;
  bool ended_ = false;
  bool show_processed_ = false;
  bool processed_before_errno_ = false;
  bool search_end_ = false;
  static constexpr int kMaxResults = 4;
  struct ResultEntry {
    const char* name;
    const void* addr;
    int size;
  };
  ResultEntry results_[kMaxResults];  // the first result_count_ are set
  int result_count_ = 0;
};

// The status block of an end entry: "(gsp)->retcode" ... "(gsp)->system_errno",
// with "(gsp)->processed_index" where asked, while the text trace is on.
enum VktProcessedPlace { kVktProcessedNone, kVktProcessedBeforeErrno, kVktProcessedLast };
void vktTraceStatusBlock(const ApiStatus* gsp, VktProcessedPlace processed);

#endif  // VKT_ENGINE_BASE_EXPORT_FRAME_H_
