#include "engine/index/stop_words.h"

#include "engine/index/create_work.h"
#include "engine/index/index_work.h"
#include "engine/storage/status.h"

int vktLoadStopWordLists(CreateWork*, const StopWordList*, int count, const CreateParm&,
                         ApiStatus* gsp) {
  if (count == 0) return 0;
  // Stop-word list files are not read by this build.
  vktSetStatus(gsp, VKT_RC_UNSUPPORTED, 1826);
  return -1;
}

// No lists are loaded by this build, so no word is a stop word.
int vktStopWordCheck(IndexWork*, uint8_t, const unsigned char*, int, VktFoldFn, ApiStatus*) {
  return 1;
}

int vktStoreStopWordLists(CreateWork*, ApiStatus*) { return 0; }

void vktFreeStopWords(VktStopWords* s) {
  s->count = 0;
  s->sorted = 0;
  s->lists = nullptr;
}
