// Building a dictionary from a definition file (vktCNETregist) and deleting
// one (vktCNETclear).
//
// The build reads every block, numbers the distinct key forms in order of
// first appearance (through the sort work files), discards blocks equal to
// an earlier one, derives each word's relations from the blocks it stands
// in, writes file set 1 and the word item index (one 'C' item per word,
// document number = word number), then under lock kind 2 commits the index
// and, in the same journaled commit, renames set 1 over set 0 (the old set-0
// files parked and removed after it): a kill or a failure at any point leaves
// the old dictionary or the new one, whole, and the next open by a reader or
// writer finishes a commit its writer left (vktCnetResolve). A failure
// removes sets 1 and 2 and the lock files it holds. In a DirectoryPair (no
// locks) set 1 is renamed over set 0 file by file before the commit.
//
// Relation strength of word W to word X in a group: (s_X - 1)(s_W - 1)/99 + 1,
// with s_W the strength at W's first occurrence and s_X the strength written
// with X in the group.
#ifndef VKT_ENGINE_THESAURUS_DICT_BUILD_H_
#define VKT_ENGINE_THESAURUS_DICT_BUILD_H_

#include <cstdint>
#include <vector>

#include "engine/index/create_work.h"
#include "vkt4base.h"

// The relation strength of the formula above.
uint8_t vktCnetRelationStrength(uint8_t s_x, uint8_t s_w);

// Test seam: the call that commits the word index with the dictionary's
// files (vktCreateIndexTermWith); null restores it.
using CnetCommitFn = int (*)(CreateWork* handle, const std::vector<VktSideFile>& files,
                             ApiStatus* st);
void vktCnetSetCommitForTest(CnetCommitFn fn);

#endif  // VKT_ENGINE_THESAURUS_DICT_BUILD_H_
