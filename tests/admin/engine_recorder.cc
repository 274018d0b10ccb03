// A recording fake of the engine exports an incremental update calls,
// preloaded into kq5qv (LD_PRELOAD) by the shell tests. Every call is
// passed on to the engine and appended, one line each, to the file that
// VKT_RECORD names:
//   init OP                     VKTcreateIndexInit (operation)
//   doc DOCNO TYPE              VKTcreateIndexOneDocExt (usDocType)
//   items DOCNO TYPE COUNT      VKTcreateItemIndexOneDocExt
//   delete DOCNO...             VKTdeleteDocs
//   last / term G|C             VKTcreateIndexLast, VKTcreateIndexTerm
//   merge / merge-finish G|C    VKT_mergeIndex, VKT_mergeIndexFinish
// With VKT_FAIL=term a commit (term 'G') fails as a failing commit of the
// engine does: the creation is cancelled, its handle freed, and the
// status reports a write failure (retcode 5). The kill switch of the
// shell tests is tests/admin/kill_point.cc.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vkt4base.h"

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void record(const std::string& line) {
  const char* path = std::getenv("VKT_RECORD");
  if (path == nullptr || *path == '\0') return;
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

bool failing(const char* what) {
  const char* v = std::getenv("VKT_FAIL");
  return v != nullptr && std::strcmp(v, what) == 0;
}

}  // namespace

extern "C" {

VKT_EXPORT int VKTcreateIndexInit(CreateWork** cwpp, const char* idxname, const char* outdir,
                                  const char* wrkdir, char operation, char batchonline,
                                  IndexParm* hcparmp, SysParm* sysp, int* currmaxdoc,
                                  ApiStatus* gsp) {
  record(std::string("init ") + operation);
  return next<decltype(&VKTcreateIndexInit)>("VKTcreateIndexInit")(
      cwpp, idxname, outdir, wrkdir, operation, batchonline, hcparmp, sysp, currmaxdoc, gsp);
}

VKT_EXPORT int VKTcreateIndexOneDocExt(CreateWork* cwh, char* docmp, int doclen, int docno,
                                       int* startpos, BoundaryInfo* beip, DocInfo* info,
                                       ApiStatus* gsp) {
  record("doc " + std::to_string(docno) + " " +
         std::to_string(info != nullptr ? info->usDocType : 0));
  return next<decltype(&VKTcreateIndexOneDocExt)>("VKTcreateIndexOneDocExt")(
      cwh, docmp, doclen, docno, startpos, beip, info, gsp);
}

VKT_EXPORT int VKTcreateItemIndexOneDocExt(CreateWork* cwh, int docno, int item_num,
                                           ItemValue* item, DocInfo* info, ApiStatus* gsp) {
  record("items " + std::to_string(docno) + " " +
         std::to_string(info != nullptr ? info->usDocType : 0) + " " + std::to_string(item_num));
  return next<decltype(&VKTcreateItemIndexOneDocExt)>("VKTcreateItemIndexOneDocExt")(
      cwh, docno, item_num, item, info, gsp);
}

VKT_EXPORT int VKTdeleteDocs(CreateWork* cwh, int numdoc, int* docnos, int reserved,
                             ApiStatus* gsp) {
  std::string line = "delete";
  for (int i = 0; docnos != nullptr && i < numdoc; ++i) line += " " + std::to_string(docnos[i]);
  record(line);
  return next<decltype(&VKTdeleteDocs)>("VKTdeleteDocs")(cwh, numdoc, docnos, reserved, gsp);
}

VKT_EXPORT int VKTcreateIndexLast(CreateWork* cwh, ApiStatus* gsp) {
  record("last");
  return next<decltype(&VKTcreateIndexLast)>("VKTcreateIndexLast")(cwh, gsp);
}

VKT_EXPORT int VKTcreateIndexTerm(CreateWork* cwh, char go_or_cancel, ApiStatus* gsp) {
  record(std::string("term ") + go_or_cancel);
  auto term = next<decltype(&VKTcreateIndexTerm)>("VKTcreateIndexTerm");
  if (go_or_cancel == 'C' || !failing("term")) return term(cwh, go_or_cancel, gsp);
  term(cwh, 'C', gsp);
  std::memset(gsp, 0, sizeof *gsp);
  gsp->retcode = VKT_RC_WRITE;
  return 0;
}

VKT_EXPORT void VKT_mergeIndex(MergeHandle** voidmwpp, const char* idxname, const char* idxdir,
                               const char* wrkdir, SysParm* sysp, ApiStatus* gsp) {
  record("merge");
  next<decltype(&VKT_mergeIndex)>("VKT_mergeIndex")(voidmwpp, idxname, idxdir, wrkdir, sysp, gsp);
}

VKT_EXPORT void VKT_mergeIndexFinish(MergeHandle* voidmwp, char go_or_cancel, ApiStatus* gsp) {
  record(std::string("merge-finish ") + go_or_cancel);
  next<decltype(&VKT_mergeIndexFinish)>("VKT_mergeIndexFinish")(voidmwp, go_or_cancel, gsp);
}

}  // extern "C"
