/*
 * Routes engine calls through a replaceable pointer to a function table, initially the built-in
 * one.
 */
#include "admin/engine_calls.h"

namespace {

// Values match members by position, so keep the order of EngineFunctions.
const EngineFunctions kEngine = {
    VKTcreateIndexInit,    VKTcreateIndexOneDoc, VKTcreateIndexOneDocExt, VKTcreateItemIndexOneDoc,
    VKTcreateItemIndexOneDocExt, VKTcreateIndexLast, VKTcreateIndexTerm, VKTdeleteDocs,
    VKT_mergeIndex,        VKT_mergeIndexFinish, VKTgetIndexInfo,         VKTverifyIndex,
    VKTgetMessage,
};

const EngineFunctions* g_engine = &kEngine;

}  // namespace

const EngineFunctions& engine() { return *g_engine; }
void setEngineFunctions(const EngineFunctions* functions) {
  g_engine = functions != nullptr ? functions : &kEngine;
}
