// IndexWork: the work record of one sub-index ("Full" or "Item") in one
// creation session. It carries all state between the creation calls: the
// header image of the part being built, the pattern buffer, the posting
// buffer, the level table of written sections, the ten FileSets of the
// session's parts and the pending document end.
//
// The ten FileSets, all with the session's index name (the temporary name
// for a new index), its sub-name and its four letters ("KPLQ" Full, "MRNS"
// Item):
//
//   set  directory        PartKind  letter pair  role
//   0    index directory  0         0            current main part
//   1    index directory  1         0            current supplementary part
//   2    index directory  2         0            new main part
//   3    index directory  3         0            new supplementary part: the usual output
//   4    work directory   6         0            work part: output of an online addition
//   5    index directory  0         1            X-index of the current main part
//   6    index directory  1         1            X-index of the current supplementary part
//   7    index directory  2         1            X-index of the new main part
//   8    index directory  3         1            X-index of the new supplementary part
//   9    work directory   6         1            X-index work part
//
// Invariants between calls: the pattern buffer holds whole patterns of
// documents in ascending order from begin to cur; a document's patterns stay
// together in one section unless the document alone fills the buffer; the
// pending document end names the last text document, whose '&' marker is not
// yet added.
#ifndef VKT_ENGINE_INDEX_INDEX_WORK_H_
#define VKT_ENGINE_INDEX_INDEX_WORK_H_

#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/index/display_log.h"
#include "engine/index/create_parm.h"
#include "engine/index/level_merge.h"
#include "engine/index/pattern.h"
#include "engine/index/stop_words.h"
#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "engine/base/util.h"

struct VktUpdateProbe;
class VktKeyGroups;
struct VktFlushThread;
struct VktLevelTask;
struct VktXFeed;
struct VktMergeCancel;

inline constexpr int kVktSetCount = 10;
inline constexpr int kVktSetMain = 0;
inline constexpr int kVktSetSupp = 1;
inline constexpr int kVktSetNewMain = 2;
inline constexpr int kVktSetNewSupp = 3;
inline constexpr int kVktSetWork = 4;
inline constexpr int kVktSetXMain = 5;
inline constexpr int kVktSetXSupp = 6;
inline constexpr int kVktSetXNewMain = 7;
inline constexpr int kVktSetXNewSupp = 8;
inline constexpr int kVktSetXWork = 9;

inline constexpr int kVktWorkDirSize = 2080;
inline constexpr int16_t kVktLevelCapacity = 60;

// The posting buffer: the position gaps of one key in one document.
struct VktPostingBuffer {
  VktGrowBufferRec buf;
  char* end;
  char* cur;
  int32_t last_pos;
  int32_t spare1;  // kept -1; no caller of this engine reads them
  int32_t spare2;
};
inline constexpr int kVktPostingBufferSize = 65530;

// How much of the pattern buffer the next section may fill (its room, see
// pattern_buffer.h): decided at the buffer's first full room.
enum class VktRoomMode : uint8_t {
  kUndecided,
  kWhole,    // the whole buffer, as its size says
  kFree,     // a room sized by the input (the part is always sequential)
  kAligned,  // a room sized by the input, within the sections of the whole buffer
};

// The pattern buffer and the work memory of its flush.
struct VktPatternBuffer {
  VktGrowBufferRec buf;  // the records; size a multiple of 24
  VktPattern* begin;
  VktPattern* end;  // the end of the room
  VktPattern* cur;  // the next free record
  VktKeyGroups* groups;  // the flush's work memory, kept from flush to flush
  int32_t size;      // bytes
  int32_t delta;     // growth step in bytes
  int32_t last_doc;  // document of the pattern added last
  VktRoomMode mode;
  bool level_full;   // kAligned: the section flushed now completes level 0
  int32_t room;      // bytes the room spans (at most size)
  int32_t sections;  // sections written from the buffer (the room grows with them)
  int32_t written;   // kAligned: records of the buffer's current section written already
  int32_t cuts;      // kAligned: sections of the whole buffer completed
};

// One level of written sections, each section one SectionInfo; all sections
// of a level follow each other in the level's work file pair.
struct VktLevel {
  int16_t capacity;
  SectionInfo* sections;
  uint16_t in_use;
  int32_t owner;  // the section whose FileSet opened the work file
  int32_t number;
  uint8_t file_open;
};

struct IndexWork {
  char eye[15];
  bool levels_used;           // once the first section has been written
  IndexHeader header;         // of the part being built, host order
  int16_t key_bytes;          // ngram_length x unit_width
  VktPostingBuffer post;
  VktPatternBuffer patt;
  char wrkdir[kVktWorkDirSize];
  FileSet sets[kVktSetCount];
  char x_letter;              // 'D', 'N', 'R' (set by Last)
  int32_t supp_x_count;       // variable keys of the existing supplementary part
  FileSet* output;
  char operation;             // 'N' or 'A'
  char main_state;            // 'E' exists, 'N' not
  char supp_state;
  int32_t max_doc;            // highest document already in the index, -1 none
  int32_t copied_doc32;       // header bytes 32..35 of the existing part
  int32_t copied_doc40;       // header bytes 40..43
  VktPhaseTimerRec timer;
  char displaylog;
  char nocancel;
  char batchonline;
  VktFoldFn fold_fn;
  VktSetClassFn set_class_fn;
  VktClassIsFn class_is_fn;
  int32_t pend_doc;           // pending document end
  int32_t pend_last;
  int32_t pend_count;
  int32_t prev_section_last_doc;
  uint8_t marker_kind;
  VktStopWords stop;
  VktUpdateProbe* probe;
  const char* subname;
  FileSet* existing_supp;     // given to the final merge
  int32_t levels_in_use;
  int32_t levels_alloc;
  VktLevel* levels;
  VktFlushThread* flusher;  // flushes the full buffer while the next fills (null: none yet)
  VktLevelTask* level_task;  // merges a full level 0 while the flushes go on (null: none)
  // In a flush job's record: set once the session has come to its last
  // flush (no early level merge is started then; the last merge takes those
  // sections). Null elsewhere.
  const std::atomic<bool>* flush_ending;
  // Set during the session's last merge when its X-index is built beside it:
  // the merge into the output hands over its variable keys (null: none).
  VktXFeed* x_feed;
  // In the record of a level merge on a thread of its own: the merge stops
  // when asked and leaves its inputs as they were (null: never).
  VktMergeCancel* merge_cancel;
  // Work memory reused from document to document (malloc'ed): the units of
  // the text being indexed, the normalised item values and the item table.
  uint8_t* unit_buf;
  uint8_t* item_buf;
  int32_t item_buf_cap;
  void* item_table;
  int32_t item_table_cap;
};

inline constexpr char kVktWorkEye[] = "CREATWRK";

inline bool vktIsIndexWork(const IndexWork* w) {
  return w != nullptr && std::memcmp(w->eye, kVktWorkEye, sizeof kVktWorkEye) == 0;
}

#endif  // VKT_ENGINE_INDEX_INDEX_WORK_H_
