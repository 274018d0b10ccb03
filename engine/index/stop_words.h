// Stop-word tables of the text sub-index: the words of the caller's lists
// are kept out of the index (the first occurrence of each is recorded as a
// stop-word key without postings) and stored with the index at commit.
//
// This build handles creations without stop-word lists; loading lists and
// the table file "vkt.STP" come with the stop-word tables themselves.
#ifndef VKT_ENGINE_INDEX_STOP_WORDS_H_
#define VKT_ENGINE_INDEX_STOP_WORDS_H_

#include <cstdint>

#include "engine/index/create_parm.h"
#include "vkt4base.h"

struct CreateWork;
struct IndexWork;

// The stop-word tables of an IndexWork.
struct VktStopWords {
  uint8_t count;   // number of lists
  uint8_t sorted;  // set when the lists were built from files in this creation
  void* lists;     // the list records
};

// Builds the text sub-index's tables from count list files (0: nothing;
// 255: the table stored with the index). Returns 0, or -1 with the status
// set.
int vktLoadStopWordLists(CreateWork* cw, const StopWordList* lists, int count,
                         const CreateParm& parm, ApiStatus* gsp);

// 1 not a stop word; 2 a stop word met for the first time (now remembered);
// 4 a stop word met before; -1 with the status set on failure.
int vktStopWordCheck(IndexWork* w, uint8_t list, const unsigned char* units, int nunits,
                     VktFoldFn fold, ApiStatus* gsp);

// Writes the text sub-index's tables to the index's table file at commit.
int vktStoreStopWordLists(CreateWork* cw, ApiStatus* gsp);

void vktFreeStopWords(VktStopWords* s);

#endif  // VKT_ENGINE_INDEX_STOP_WORDS_H_
