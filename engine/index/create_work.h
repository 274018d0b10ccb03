// CreateWork: the creation handle that VKTcreateIndexInit hands out and
// VKTcreateIndexTerm frees. It holds one IndexWork per sub-index being built
// (Full first, then Item) and, for a new index, the names under which the
// index is built and committed.
#ifndef VKT_ENGINE_INDEX_CREATE_WORK_H_
#define VKT_ENGINE_INDEX_CREATE_WORK_H_

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/stream.h"
#include "vkt4base.h"

// The errcodes of this concept, by name.
inline constexpr int kVktErrOneDocNotFull = 1005;
inline constexpr int kVktErrOneDocStartRange = 1006;
inline constexpr int kVktErrLastMerge = 1227;
inline constexpr int kVktErrTermMerge = 1228;
inline constexpr int kVktErrPluralDoc = 1229;
inline constexpr int kVktErrItemPluralDoc = 1230;
inline constexpr int kVktErrItemUnitWidth = 1645;
inline constexpr int kVktErrParmReserved = 1704;
inline constexpr int kVktErrBoundaryReserved = 1705;
inline constexpr int kVktErrFieldReserved = 1706;
inline constexpr int kVktErrSysParmReserved = 1707;
inline constexpr int kVktErrLastHandle = 1812;
inline constexpr int kVktErrTermHandle = 1813;
inline constexpr int kVktErrDeleteDocsHandle = 1815;
inline constexpr int kVktErrOneDocHandle = 1816;
inline constexpr int kVktErrItemDocHandle = 1817;
inline constexpr int kVktErrOneDocInfo = 1819;
inline constexpr int kVktErrOneDocOrder = 1820;
inline constexpr int kVktErrOneDocDuplicate = 1821;
inline constexpr int kVktErrItemDocDuplicate = 1822;
inline constexpr int kVktErrOneDocText = 1823;
inline constexpr int kVktErrOneDocStartPos = 1824;
inline constexpr int kVktErrItemDocInfo = 1825;
inline constexpr int kVktErrInitArguments = 2320;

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

// A file of the index's directory that the commit of a new index renames
// in its own journal (from and to both "dir/idxname.ext"): the index and its
// files beside it change together or not at all. A file already at to is
// parked with the index's old entries and removed after the commit.
struct VktSideFile {
  std::string from, to;
};

// VKTcreateIndexTerm(h, 'G') of a new index ('N') whose commit also renames
// the side files; 2/kVktErrSideFiles for a handle of an addition. 0 or -1,
// the status as the term export's.
inline constexpr int kVktErrSideFiles = 1826;
int vktCreateIndexTermWith(CreateWork* h, const std::vector<VktSideFile>& side, ApiStatus* gsp);

// True when h looks like a live creation handle.
inline bool vktIsCreateWork(const CreateWork* h) {
  return h != nullptr && std::memcmp(h->eye, kVktCreateEye, sizeof kVktCreateEye) == 0;
}

#endif  // VKT_ENGINE_INDEX_CREATE_WORK_H_
