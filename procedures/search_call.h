// One call of a search procedure, from its parameters to its result set.
//
// The road (the step numbers are those the diagnostic log and the trace
// blocks refer to):
//    1  the switch file "qvquery.trc" in the current directory: the call
//       runs as usual but prepares and opens no statement, and on the error
//       path leaves the caller's SQLCA as it was
//    2  the work areas cleared
//    3  the parameters read (the descriptor area checked against the
//       family first: -438 with the QTS0000 text when it does not fit), the
//       output parameters' first values set
//    4  the index directory: the parameter, else the catalogue (7207); the
//       identifier then checked: 1 to 8 letters, digits and underscores
//       after trimming and upper-casing (7207), before any path is built
//    5  the working directory: tmp_directory, else TMP, TEMP or
//       KQ5QV_INSTOWNERHOMEDIR; with none the engine gets no output
//       directory
//    6  the index path, the marker path (".SHM") and the log path (".LOG"),
//       each built within bounds (7300 when one does not fit)
//    7  startRowNum < 0 (7306), maxRowsToReturn <= 0 (7303), an empty
//       term (7303)
//    8  the term split at JOIN: at most ten parts (7310, code 1 the offset
//       of the tenth JOIN, code 2 105), each below 3000 bytes (7310, 3000,
//       104); the plain family refuses any JOIN ("Invalid combination"
//       logged, 7310 with the offset of the first JOIN and 105)
//    9  maxHitCount: a NULL data pointer or a negative value counts as 1
//   10  the cache opened for reading (7300; an older layout: the QTS7222N
//       text), after entering the index's publication (cache_publication.h):
//       the pair of cache and engine index is held until the cache is
//       closed, so that no change of either lands inside the call; a pair
//       being changed, or a change that holds it beyond the wait, gives
//       7300 as an inactive cache does. The views of a generation the
//       host kept from an earlier call are used again (kept_index.h), and
//       so is the engine's search handle
//   11  no unique key and dataSource not 0 (7304)
//   12  each part: converted to UTF-8 when the cache records a database
//       CCSID (7456), parsed (7311 for 107, else 7310 with the parser's
//       position and result), the item search of its ranges and the text
//       search of its query (engine errors: QTS7302N), its rows read (the
//       ranking families at most min(maxHitCount, startRowNum +
//       maxRowsToReturn, 64000)), the plain family's order-number sort,
//       the word counts
//   13  no rows in any part: 100, "02000"
//   14  the hits, totalDocs, in the user-exit family the exit and the
//       re-sort by its scores (7212 when it is missing or refused), the
//       window and the final statement (7300 for a damaged inode, 7301,
//       7305)
//   15  the cache closed, every result closed and released once, the
//       statement prepared and opened as statement 1 when a hit lies in the
//       window, else 0 and "00000"
// Every failure ends through one end that releases what the call holds,
// copies the SQLCA (not in switch-file mode) and, unless the SQLCODE is
// 100, writes the diagnostic dump.
//
// startRowNum + maxRowsToReturn is computed in 64 bits and clamped where it
// becomes a 32-bit count.
#ifndef KQ5_PROCEDURES_SEARCH_CALL_H_
#define KQ5_PROCEDURES_SEARCH_CALL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/index_path.h"
#include "common/open_cache.h"
#include "common/shm_layout.h"
#include "platform/kq5/sqlca.h"
#include "platform/kq5/sqlda.h"
#include "procedures/hit_list.h"
#include "procedures/index_directory.h"
#include "procedures/kept_index.h"
#include "procedures/part_buffers.h"
#include "procedures/procedure_params.h"
#include "procedures/result_statement.h"
#include "procedures/search_language.h"
#include "procedures/search_request.h"
#include "procedures/term_split.h"

inline constexpr const char* kSwitchFileName = "qvquery.trc";
inline constexpr int32_t kRowCap = 64000;
inline constexpr size_t kLogPathSize = 2048;

struct SearchCall {
  SearchCall() = default;
  ~SearchCall();
  SearchCall(const SearchCall&) = delete;
  SearchCall& operator=(const SearchCall&) = delete;

  Family family = Family::kRanking;
  bool traced = false;
  bool switch_file = false;
  kq5::sqlca ca{};  // the call's own SQLCA
  bool params_read = false;
  CallParams params{};
  std::string message;  // the whole text of the last message set

  // Steps 4 to 6.
  char index_directory[kDirectoryValueSize] = {0};
  std::string work_directory;
  bool has_work_directory = false;
  char index_path[kIndexPathMax + 1] = {0};
  char marker_path[kMarkerPathMax + 1] = {0};
  char log_path[kLogPathSize] = {0};  // the call's copy (call_log.h)
  bool log_path_set = false;          // step 6 reached

  // Steps 8 and 9.
  TermParts term{};
  char parts[kMaxParts][kPartSize] = {};
  int last_part = -1;  // the last part reached
  int32_t max_hit_count = 0;
  int64_t window_end = 0;  // startRowNum + maxRowsToReturn

  // Steps 10 to 13.
  KeptIndex* kept = nullptr;  // the index's record, taken for this call
  PartBuffers own_buffers;    // the parts' room when no record was taken
  // The views are the record's (borrowed) when it kept them; a cache
  // opened by this call is closed with the keeper's lines.
  OpenCache cache{OpenCache::Release::kAnnounced};
  bool cache_open = false;  // step 10 reached the cache: closed at the end
  SearchRequest* request[kMaxParts] = {};
  int32_t row_count[kMaxParts] = {};
  int64_t total_rows = 0;
  char query[kQueryBytes] = {0};
  int32_t word_count = 0;
  AttributeRanges ranges{};
  int32_t range_count = 0;
  int32_t weighting = 0;
  std::string word_counts;
  bool cut = false;  // a search the engine stopped at one of its limits

  // Steps 14 and 15.
  std::vector<HitMerge> refs;
  HitList hits;
  int32_t total_docs = 0;
  // The plain family's rows read only as far as its window needs: the
  // engine's count of documents is totalDocs.
  bool docs_counted = false;
  int32_t engine_docs = 0;
  std::vector<WindowHit> window;
  ResultStatement statement;

  const ShmSuperBlock* super() const { return shmSuper(cache.get()); }
  bool cache_kept() const { return cache.borrowed(); }
  PartBuffers& buffers() { return kept != nullptr ? kept->buffers() : own_buffers; }
  bool ranks() const { return family != Family::kPlain && params.rank_oper.value != 0; }
};

// Runs one call of the procedure of `family` and returns 2.
int runSearchCall(Family family, bool traced, kq5::sqlda* da, kq5::sqlca* ca);

#endif  // KQ5_PROCEDURES_SEARCH_CALL_H_
