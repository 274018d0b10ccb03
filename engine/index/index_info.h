// Index information: how an existing index was built and how large it is,
// read from the headers of one sub-index's main and supplementary part
// without opening it for search.
//
// Errcodes (retcode in brackets): 1625 [2] the sub-index selector is
// neither 1 nor 2; 447 [29] index name; 0 [20] no main part; 449 [23] the
// main part's header does not carry the tag "V4_0"; the file-set
// failures of the names and headers.
#ifndef VKT_ENGINE_INDEX_INDEX_INFO_H_
#define VKT_ENGINE_INDEX_INDEX_INFO_H_

#include "engine/index/create_parm.h"
#include "vkt4base.h"

inline constexpr int kVktErrInfoSelector = 1625;
inline constexpr int kVktErrInfoName = 447;
inline constexpr int kVktErrInfoTag = 449;

// The creation parameters of the sub-index (letters "KPLQ" or "MRNS",
// sub-name "Full" or "Item") as the engine keeps them, and docnum = (the
// main part's document count, the supplementary part's or 0). Returns the
// largest document number of the sub-index, -1 when it has none or on
// failure. cparmp and docnum are cleared first.
int VKT_getIndexBasicInfo(const char* idxname, const char* idxdir, const char* letters,
                          const char* subname, CreateParm* cparmp, int docnum[2], ApiStatus* gsp);

#endif  // VKT_ENGINE_INDEX_INDEX_INFO_H_
