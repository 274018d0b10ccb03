// CreateWork: the creation handle that VKTcreateIndexInit hands out and
// VKTcreateIndexTerm frees. It holds one IndexWork per sub-index being built
// (Full first, then Item) and, for a new index, the names under which the
// index is built and committed.
#ifndef VKT_ENGINE_INDEX_CREATE_WORK_H_
#define VKT_ENGINE_INDEX_CREATE_WORK_H_

#include <cstring>

#include "engine/base/stream.h"
#include "vkt4base.h"

struct IndexWork;
class VktMaintenanceLock;

inline constexpr char kVktCreateEye[] = "CREATWRK";
inline constexpr int kVktEyeSize = 15;

struct CreateWork {
  IndexWork* full;   // null when not built
  IndexWork* item;   // null when not built
  char eye[kVktEyeSize];
  char workname[kVktNameMax];  // new index: the temporary name it is built under
  char idxname[kVktNameMax];   // new index: the caller's name and directory
  char outdir[kVktNameMax];
  char operation;              // 'N' new index, 'A' addition
  VktMaintenanceLock* lock;    // held from Init to Term (null in a deletion's handle)
};

// True when h looks like a live creation handle.
inline bool vktIsCreateWork(const CreateWork* h) {
  return h != nullptr && std::memcmp(h->eye, kVktCreateEye, sizeof kVktCreateEye) == 0;
}

#endif  // VKT_ENGINE_INDEX_CREATE_WORK_H_
