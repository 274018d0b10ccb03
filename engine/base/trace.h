// The engine's two diagnostic traces, switched on by marker files in the
// current directory.
//
// "VKTtrc" exists: exports write a readable text trace to standard error.
// Each entry is a title line "<17 spaces>=== <title> === <local time>" and/or
// a parameter line "<17 spaces> <name> (<address>)[ = <value>]" followed by a
// dump of the value, 79 characters a line:
//
//   cols 0-13 spaces, 14-21 offset (8 upper-case hex digits), 22 ':',
//   23-24 spaces, 25-32/34-41/43-50/52-59 bytes 0-3/4-7/8-11/12-15 in hex
//   (spaces at 33, 42, 51, 60), 61-76 the bytes as characters (below 0x20
//   and above 0x7F as '.'), 77 space, 78 newline.
//
// "VKTbtrc" exists: the indexing and maintenance exports append binary call
// records to that file (never created by the engine). Integers big-endian
// unless marked host:
//
//   offset size content
//   0      4    00 00 00 02 (record format)
//   4      1    01
//   5      4    time of writing, seconds since 1970
//   9      4    00 00 00 00
//   13     ...  entry: 2-byte record kind and its fields; or exit fields
//   end-2  2    EE EE
//
// Fields: "ptr" 4 bytes host order (the low 32 bits of a pointer, which only
// identify the object); "len" 2 bytes, a string's length with its NUL (the
// strings follow all the lens of a record); "int" 4 bytes; "byte" 1 byte.
// While the nesting counter is above 0 (an export called from an export) no
// binary record is written.
#ifndef VKT_ENGINE_BASE_TRACE_H_
#define VKT_ENGINE_BASE_TRACE_H_

#include <cstdio>

#include "engine/base/stream.h"
#include "vkt4base.h"

// Record kinds of the binary trace (stored on disk: never change).
enum VktBinTraceKind : unsigned short {
  kVktBtCreateIndexInit = 1,
  kVktBtCreateIndexOneDocExt = 2,
  kVktBtCreateItemIndexOneDocExt = 3,
  kVktBtCreateIndexLast = 4,
  kVktBtCreateIndexTerm = 5,
  kVktBtDeleteDocs = 6,
  kVktBtMergeIndex = 7,
  kVktBtMergeIndexFinish = 8,
  kVktBtDeleteDoc = 9,
  kVktBtDeleteDocFinish = 10,
  kVktBtVerifyIndex = 11,
  kVktBtMoveIndex = 12,
  kVktBtDeleteIndex = 13,
};

inline constexpr const char* kVktTextTraceFile = "VKTtrc";
inline constexpr const char* kVktBinTraceFile = "VKTbtrc";
inline constexpr const char* kVktSysParmFile = "VKTSYS";

// The marker-file tests: 'Y' when the file exists, else 'N'.
char vktTraceEnabled();
char vktBinTraceEnabled();

// The process-wide switches, 'Y' or 'N' (both start as 'N').
void vktSetTraceSwitches(char text, char binary);
// Sets the switches from the marker-file tests, as an opening export does.
// The tests run when the current directory does not show the stamp
// (sys_io.h) it showed before the last tests that found no entry of either
// name; while it shows that stamp, no entry was made there since, so both
// switches are 'N' again without the two tests: one stat of "." instead of
// two access tests in a process that is not tracing.
void vktProbeTraceSwitches();
bool vktTextTraceOn();
bool vktBinTraceOn();

// One text-trace entry (title and name may be null); flushes standard output.
void vktTrace(FILE* stream, const char* title, const char* name, const void* addr, int size);

// Opens the trace file (plain, mode "ab") and writes the 13-byte header;
// null when the file does not exist or the header cannot be written.
EngineStream* vktBinTraceOpen(const char* mode);
void vktBinTraceClose(EngineStream* s);

void vktTraceNestEnter();
void vktTraceNestLeave();
int vktTraceNestLevel();

// Keeps the binary trace out of an export called from inside an export.
class VktTraceNest {
 public:
  VktTraceNest() { vktTraceNestEnter(); }
  ~VktTraceNest() { vktTraceNestLeave(); }
  VktTraceNest(const VktTraceNest&) = delete;
  VktTraceNest& operator=(const VktTraceNest&) = delete;
};

// Entry records, one writer per kind, taking the export's own arguments.
void vktBinTraceCreateIndexInit(CreateWork* const* cwpp, const char* idxname, const char* outdir,
                                const char* wrkdir, char operation, char batchonline,
                                const IndexParm* hcparmp, const SysParm* sysp,
                                const int* currmaxdoc, const ApiStatus* gsp);
void vktBinTraceCreateIndexOneDocExt(const void* voidcwp, const char* docmp, int doclen, int docno,
                                     const int* startpos, const BoundaryInfo* beip,
                                     const DocInfo* docinfo, const ApiStatus* gsp);
void vktBinTraceCreateItemIndexOneDocExt(const void* voidcwp, int docno, int item_num,
                                         const ItemValue* item, const DocInfo* docinfo,
                                         const ApiStatus* gsp);
void vktBinTraceCreateIndexLast(const void* pvoidcwh, const ApiStatus* gsp);
// Kinds 5, 8 and 10: a handle and the go-or-cancel byte.
void vktBinTraceFinish(VktBinTraceKind kind, const void* handle, char go_or_cancel,
                       const ApiStatus* gsp);
void vktBinTraceDeleteDocs(const void* handle, int numdoc, const int* docnos, int reserved,
                           const ApiStatus* gsp);
void vktBinTraceMergeIndex(const void* voidmwpp, const char* idxname, const char* idxdir,
                           const char* wrkdir, const SysParm* sysp, const ApiStatus* gsp);
void vktBinTraceDeleteDoc(const void* cwp, const char* idxname, const char* idxdir,
                          const char* wrkdir, int numdoc, const int* docnos, const SysParm* sysp,
                          const ApiStatus* gsp);
void vktBinTraceVerifyIndex(const char* idxname, const char* idxdir, const char* outfn,
                            char displaylog, const void* docip, const ApiStatus* gsp);
void vktBinTraceMoveIndex(char function, const char* idxname, const char* idxdir,
                          const char* targetname, const ApiStatus* gsp);
void vktBinTraceDeleteIndex(char function, const char* idxname, const char* idxdir,
                            const ApiStatus* gsp);

// The exit record: the handle produced (or null), the integer output when
// the export has one (or null), and the status.
void vktBinTraceStatus(const void* handle, const int* output, const ApiStatus* gsp);

#endif  // VKT_ENGINE_BASE_TRACE_H_
