// The word lookup of the thesaurus: a word's entries in the dictionary's
// word item index, found through the engine's item search, and the
// breadth-first walk over the stored relations from there.
//
// The lookup keeps the engine's search handle and its condition records in
// a CnetLookup that the caller may hold across calls (vktCNETrefer's
// handle; the expansion keeps one too).
#ifndef VKT_ENGINE_THESAURUS_CNET_LOOKUP_H_
#define VKT_ENGINE_THESAURUS_CNET_LOOKUP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/thesaurus/dict_files.h"
#include "engine/thesaurus/dict_lock.h"
#include "vkt4base.h"

struct CnetLookup {
  SearchHandle* search = nullptr;
  SearchCond cond{};
  ResultSpec result{};
  ItemCond item{};
  unsigned char text[kCnetMaxWord] = {0};  // the item text searched for
};

// One hit of the index lookup: the word number and the hit's weight byte.
struct CnetHit {
  uint32_t word;
  uint8_t rank;
};

// Opens set 0 of name under lock kind 4 and reads its header; the caller
// closes with vktCnetCloseLive whatever the outcome.
bool vktCnetOpenLive(const char* name, const char* dir, const CnetDirs& dirs,
                     const CnetOptions* opts, uint32_t path_errcode, CnetLockState* ls,
                     CnetFileSet* fs, CnetHeader* h, CnetStatus* st);
// Closes the set and releases the lock; after a failure into a scratch
// status, so that the first error stays.
void vktCnetCloseLive(const char* name, const char* dir, const CnetOptions* opts,
                      CnetLockState* ls, CnetFileSet* fs, CnetStatus* st);

// The words of the index whose item text matches word[0, len) (in the
// dictionary's code page) at precision with the two mask characters,
// sorted by weight byte, then word number. lk may be null: a lookup of
// this call serves then.
bool vktCnetIndexLookup(CnetLookup* lk, const char* name, const CnetDirs& dirs,
                        CodePageKind kind, const unsigned char* word, size_t len,
                        int16_t precision, const char mask[2], std::vector<CnetHit>* hits,
                        CnetStatus* st);

// Frees the engine's search handle of lk (engine failures into st only
// when it holds none yet).
void vktCnetLookupRelease(CnetLookup* lk, CnetStatus* st);

// The walk from word[0, len): results into items (room options->max_results),
// *count the number written. Retcode 552 when the word is not in the
// dictionary.
bool vktCnetWalk(CnetLookup* lk, const char* name, const CnetDirs& dirs, CnetFileSet* fs,
                 const CnetHeader& h, const unsigned char* word, size_t len, int16_t precision,
                 const char mask[2], const CnetReferOptions& options, CnetReferItem* items,
                 uint32_t* count, CnetStatus* st);

// The selection sets of options (503 with 309 or 310 for a bad list entry, 310
// also for a count without a list).
struct CnetSelection {
  unsigned char sets[3][32];  // class 3, class 1, any other class
  bool Selected(uint8_t rel_class, uint8_t rel_code) const;
};
bool vktCnetSelection(const CnetReferOptions& options, CnetSelection* sel, CnetStatus* st);

#endif  // VKT_ENGINE_THESAURUS_CNET_LOOKUP_H_
