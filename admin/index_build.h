// The index build frame: the one entry through which kq5qv builds the text
// index of an enabled text column and loads its cache (mode 1, ENABLE TEXT
// COLUMN and a full UPDATE INDEX), or loads the cache alone (mode 0,
// ACTIVATE INDEX).
//
// In mode 1 it opens an engine creation of a new index for the text
// sub-index and, when NUMERIC columns are given, one for the item
// sub-index, side by side; the cache load (cache_load.h) feeds every row to
// them while it fills the cache; then each is finished (last, then term
// 'G'), the text creation first. The engine options are the same for every
// build:
//   IndexParm  index_type 2, codepage = codepage_kind, index_purpose 1
//              (text) or 2 (item), disable 1, everything else 0
//   SysParm    poolsize 0x8000000, poolsizedelta 0x200000, filemax 200,
//              displaylog 'N' when KQ5QV_DISPLAY_LOG's first three
//              characters, as a string, are "NO", else 'D'; the rest 0
//   creation   operation 'N' (new index), batch/online 'O'
//
// Every engine failure is printed, with or without TRACE, as
// "qtsfpidx, <line>: <retcode>, [<the engine's English text>]". A build
// that fails after its creations were opened cancels (term 'C') every
// creation the engine has not already freed (it frees its own handle when
// an add call or the last call fails, and term frees it either way), so
// that no temporary index stays behind in the index directory. A cache
// the build made in place (where none was) is withdrawn by a build that
// fails at any step after its segments were made: the keeper lets them
// go, and the marker file and a publication file the build made are
// removed. A cache loaded aside is dropped; the live one stays.
//
// With TRACE the frame reports after the build what the engine holds:
// VKTgetIndexInfo (parameters and the document counts of the main and the
// supplementary part) and VKTverifyIndex (the last live document of each
// part, -1 when it has none); a failure of either fails the command.
#ifndef KQ5_ADMIN_INDEX_BUILD_H_
#define KQ5_ADMIN_INDEX_BUILD_H_

#include <cstdint>
#include <string>

#include "common/msg/message_names.h"
#include "common/cli_calls.h"
#include "vkt4base.h"

inline constexpr const char* kModuleIdx = "qtsfpidx";

// One engine creation and everything handed to the engine for it. The
// item target uses only its own handle, current maximum document, status
// and message; its names, directories and parameter records are the text
// target's.
struct IndexTarget {
  int32_t size;                 // sizeof(IndexTarget), set before each init call
  CreateWork* handle;           // none once the engine freed it
  char index_name[2048];        // index_id
  char index_dir[1792];         // index_dir, ending with the separator
  char work_dir[1792];          // temp_dir
  IndexParm* parm;
  SysParm* sys;
  int32_t* current_max_doc;     // output of the init call
  ApiStatus* status;            // of the last engine call
  char* message;                // the last engine failure's text (owned)
  int32_t start_position;       // in/out of the one-document call; 0 before each document
  BoundaryInfo* boundaries;
  int32_t document_counts[2];   // main and supplementary part (information call)
  VerifyInfo verify;            // output of the verify call
};

// Build modes.
inline constexpr int16_t kBuildCacheOnly = 0;
inline constexpr int16_t kBuildIndexAndCache = 1;

// The engine options of every build: IndexParm of the target (index_purpose
// 1 for the text target, 2 for the item target) and SysParm.
void fillIndexParm(IndexParm* parm, int codepage_kind, uint8_t index_purpose);
void fillSysParm(SysParm* sys);
// 'N' when KQ5QV_DISPLAY_LOG's first three characters are "NO", else 'D'.
char displayLogOption();

// Prints an engine failure of target t at source line `line`, keeps its
// text in t->message, and forgets the handle when the failed call freed
// it (an add call, the last call, term).
void reportEngineFailure(IndexTarget* t, int line, bool handle_freed);

// The system's cause of a failure for its diagnostic line, which the
// numbered messages do not carry: " (directory D: T)" with the directory
// D of the file `path` (or `path` itself when it names no file in a
// directory) and the system's text T of errno `err`; "" when err is 0.
std::string systemCause(const char* path, int err);
// The same for an engine failure, from its status (the failing file and
// the system's error number).
std::string engineCause(const ApiStatus& status);

// Builds the index and the cache of the index commandOptions describes
// (mode 1), or the cache only (mode 0), on the command's connection. The
// database name must be given (user and password are not used). 1 on
// success: the new index files committed (mode 1), the cache loaded and
// held by the keeper, the React table filled unless FASTRECOVERY is set,
// and ctx->hstmt still allocated. 0 on failure, its messages printed.
int CreateVKTIndex(CliContext* ctx, const char* database, const char* user, const char* password,
                   int16_t mode);

#endif  // KQ5_ADMIN_INDEX_BUILD_H_
