// The engine exports the administration program calls, reached through
// one table: by default the engine's own (vkt4base.h); unit tests swap it
// for a recording fake to check the order and the arguments of the calls.
#ifndef KQ5_ADMIN_ENGINE_CALLS_H_
#define KQ5_ADMIN_ENGINE_CALLS_H_

#include "vkt4base.h"

struct EngineFunctions {
  decltype(&VKTcreateIndexInit) createIndexInit;
  decltype(&VKTcreateIndexOneDoc) createIndexOneDoc;
  decltype(&VKTcreateIndexOneDocExt) createIndexOneDocExt;
  decltype(&VKTcreateItemIndexOneDoc) createItemIndexOneDoc;
  decltype(&VKTcreateItemIndexOneDocExt) createItemIndexOneDocExt;
  decltype(&VKTcreateIndexLast) createIndexLast;
  decltype(&VKTcreateIndexTerm) createIndexTerm;
  decltype(&VKTdeleteDocs) deleteDocs;
  decltype(&VKT_mergeIndex) mergeIndex;
  decltype(&VKT_mergeIndexFinish) mergeIndexFinish;
  decltype(&VKTgetIndexInfo) getIndexInfo;
  decltype(&VKTverifyIndex) verifyIndex;
  decltype(&VKTgetMessage) getMessage;
};

// The table in use; setEngineFunctions(nullptr) restores the engine's.
const EngineFunctions& engine();
void setEngineFunctions(const EngineFunctions* functions);

#endif  // KQ5_ADMIN_ENGINE_CALLS_H_
