#include "procedures/search_call.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/icu_convert.h"
#include "common/path.h"
#include "common/shm_segments.h"
#include "platform/kq5/procedure.h"
#include "procedures/call_log.h"
#include "procedures/engine_calls.h"
#include "procedures/sqlca_text.h"
#include "procedures/user_exit.h"

namespace {

constexpr const char* kWorkDirVariables[] = {"TMP", "TEMP", "KQ5QV_INSTOWNERHOMEDIR"};
constexpr const char* kLogSuffix = ".LOG";
constexpr const char* kInvalidCombination = "Invalid combination";
constexpr int32_t kSqlcodeOk = 0;

// Sets a product message and writes its entry block.
void Fail(SearchCall& call, LogPoint point, int number, const MsgTokens* tokens = nullptr) {
  setSqlcaMessage(&call.ca, number, tokens, &call.message);
  logEntry(call, point, call.message.c_str());
}

MsgTokens Codes(int number, int32_t code1, int32_t code2) {
  MsgTokens t;
  std::memset(&t, 0, sizeof t);
  t.number = static_cast<uint16_t>(number);
  t.code1 = code1;
  t.code2 = code2;
  return t;
}

void FailCodes(SearchCall& call, LogPoint point, int number, int32_t code1, int32_t code2) {
  MsgTokens t = Codes(number, code1, code2);
  Fail(call, point, number, &t);
}

void FailEngine(SearchCall& call, LogPoint point, const ApiStatus& status) {
  const ShmSuperBlock* sb = call.super();
  setEngineError(&call.ca, status, sb == nullptr ? 0 : sb->codepage_kind, &call.message);
  logEntry(call, point, call.message.c_str());
}

// Step 1: the switch file, opened for reading without waiting on a FIFO.
bool SwitchFilePresent() {
  int fd = ::open(kSwitchFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// 7207 with the upper-cased identifier as token 1.
void FailIdentifier(SearchCall& call, LogPoint point) {
  MsgTokens t;
  std::memset(&t, 0, sizeof t);
  t.number = kMsgIndexNotInCatalog;
  std::strncpy(t.token1, call.params.index_name, sizeof t.token1 - 1);
  Fail(call, point, kMsgIndexNotInCatalog, &t);
}

// Step 4.
bool FindIndexDirectory(SearchCall& call) {
  CallParams& p = call.params;
  if (!p.index_directory_missing) {
    std::memcpy(call.index_directory, p.index_directory, sizeof p.index_directory);
  } else if (getIndexDirectory(p.index_name, call.index_directory, 1, &call.ca) == nullptr) {
    FailIdentifier(call, LogPoint::kNotInCatalog);
    return false;
  }
  if (!isIndexIdentifier(p.index_name)) {
    FailIdentifier(call, LogPoint::kBadIdentifier);
    return false;
  }
  return true;
}

// The directory `path` names, with its symbolic links, "." and ".."
// resolved; false when it names no directory.
bool ResolvedDirectory(const char* path, std::string* resolved) {
  if (path == nullptr || path[0] == '\0') return false;
  char buf[PATH_MAX];
  struct stat st;
  if (::realpath(path, buf) == nullptr || ::stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *resolved = buf;
  return true;
}

// Whether `resolved` is one of the directories the server's configuration
// gives this work: TMP, TEMP or KQ5QV_INSTOWNERHOMEDIR of the host's
// environment, or the index's temporary directory in the catalogue (read
// only when none of those is it), each resolved in turn.
bool ConfiguredDirectory(const SearchCall& call, const std::string& resolved) {
  std::string dir;
  for (const char* name : kWorkDirVariables) {
    if (ResolvedDirectory(std::getenv(name), &dir) && dir == resolved) return true;
  }
  char temp[kDirectoryValueSize] = {0};
  kq5::sqlca unused;
  return getIndexDirectory(call.params.index_name, temp, 0, &unused) != nullptr &&
         ResolvedDirectory(temp, &dir) && dir == resolved;
}

// Directory arguments found to name a configured directory, with their
// resolved paths, for the calls after in this process: the work goes to a
// directory that was checked, so a link changed since cannot move it.
struct CheckedDirectories {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> resolved;
};

CheckedDirectories& checkedDirectories() {
  static CheckedDirectories* dirs = new CheckedDirectories;
  return *dirs;
}

constexpr size_t kCheckedDirectoriesMax = 64;

// Step 5. Without a directory argument, the first of TMP, TEMP and
// KQ5QV_INSTOWNERHOMEDIR. A caller does not choose where the server
// writes: an argument must name one of the configured directories, and
// the work then uses its resolved path, so that no link the caller can
// change moves the files between the check and their use. Any other
// directory, or one that does not exist, is refused (7216). An argument
// checked once is not resolved again in this process.
bool FindWorkDirectory(SearchCall& call) {
  if (!call.params.tmp_directory_missing) {
    std::string resolved;
    CheckedDirectories& checked = checkedDirectories();
    {
      std::lock_guard<std::mutex> lock(checked.mutex);
      auto it = checked.resolved.find(call.params.tmp_directory);
      if (it != checked.resolved.end()) resolved = it->second;
    }
    if (!resolved.empty()) {
      call.work_directory = resolved;
      call.has_work_directory = true;
      return true;
    }
    if (!ResolvedDirectory(call.params.tmp_directory, &resolved) || !ConfiguredDirectory(call, resolved)) {
      MsgTokens t;
      std::memset(&t, 0, sizeof t);
      t.number = kMsgNoIndexDir;
      std::strncpy(t.token1, call.params.tmp_directory, sizeof t.token1 - 1);
      Fail(call, LogPoint::kBadWorkDirectory, kMsgNoIndexDir, &t);
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(checked.mutex);
      if (checked.resolved.size() >= kCheckedDirectoriesMax) checked.resolved.clear();
      checked.resolved.emplace(call.params.tmp_directory, resolved);
    }
    call.work_directory = resolved;
    call.has_work_directory = true;
    return true;
  }
  for (const char* name : kWorkDirVariables) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      call.work_directory = value;
      call.has_work_directory = true;
      return true;
    }
  }
  return true;
}

// Step 6. The log path first, so that this step's failure goes to it; a
// log path that does not fit is none (the fallback log).
bool BuildPaths(SearchCall& call) {
  const char* id = call.params.index_name;
  std::string log_name = std::string(id) + kLogSuffix;
  char log_path[kLogPathSize] = {0};
  if (call.has_work_directory) joinPath(log_path, sizeof log_path, call.work_directory.c_str(), log_name.c_str());
  setCallLogPath(call, log_path);
  bool ok = buildIndexPath(call.index_directory, id, call.index_path, sizeof call.index_path) &&
            buildMarkerPath(call.index_path, call.marker_path, sizeof call.marker_path) &&
            call.work_directory.size() < kRequestDirSize;
  if (!ok) {
    call.index_path[0] = call.marker_path[0] = '\0';
    Fail(call, LogPoint::kPathTooLong, kMsgCacheNotOpen);
  }
  return ok;
}

// Step 7.
bool CheckWindow(SearchCall& call) {
  const CallParams& p = call.params;
  if (p.start_row_num.value < 0) {
    Fail(call, LogPoint::kNegativeStart, kMsgNegativeStart);
    return false;
  }
  if (p.max_rows_to_return.value <= 0) {
    Fail(call, LogPoint::kNoRowsWanted, kMsgNothingToReturn);
    return false;
  }
  if (p.search_term.empty()) {
    Fail(call, LogPoint::kEmptyTerm, kMsgNothingToReturn);
    return false;
  }
  call.window_end = static_cast<int64_t>(p.start_row_num.value) + p.max_rows_to_return.value;
  return true;
}

// Step 8.
bool SplitTerm(SearchCall& call) {
  std::string_view term = call.params.search_term;
  if (call.family == Family::kPlain) {
    int32_t at = firstJoin(term);
    if (at >= 0) {
      // Refused as the term's syntax; the log keeps its own entry.
      MsgTokens t = Codes(kMsgBadTerm, at, kSplitTooManyCode);
      setSqlcaMessage(&call.ca, kMsgBadTerm, &t, &call.message);
      logEntry(call, LogPoint::kInvalidCombination, kInvalidCombination);
      return false;
    }
  }
  int32_t offset = 0;
  SplitResult r = splitSearchTerm(term, &call.term, &offset);
  if (r != SplitResult::kOk) {
    FailCodes(call, LogPoint::kTermLimits, kMsgBadTerm, offset,
              r == SplitResult::kTooManyParts ? kSplitTooManyCode : kSplitTooLongCode);
    return false;
  }
  for (int i = 0; i < call.term.count; ++i) {
    std::memcpy(call.parts[i], call.term.part[i].data(), call.term.part[i].size());
    call.parts[i][call.term.part[i].size()] = '\0';
  }
  return true;
}

// Enters the pair of the call's record: a record whose file was replaced
// or found in a state that it cannot be read in is opened once more.
PublicationEntry EnterPair(SearchCall& call) {
  PublicationReader& reader = call.kept->publication();
  bool was_open = reader.open();
  PublicationEntry entry = reader.Enter(call.marker_path, publicationWaitMs());
  if (entry == PublicationEntry::kEntered || entry == PublicationEntry::kTimedOut) return entry;
  call.kept->Forget();
  if (!was_open) return entry;
  entry = reader.Enter(call.marker_path, publicationWaitMs());
  if (entry != PublicationEntry::kEntered && entry != PublicationEntry::kTimedOut) call.kept->Forget();
  return entry;
}

void FailCacheNotOpen(SearchCall& call, int r) {
  setSqlcaMessage(&call.ca, kMsgCacheNotOpen, nullptr, &call.message);
  if (r == -2) setNotMigrated(&call.ca, &call.message);
  logEntry(call, LogPoint::kCacheNotOpen, call.message.c_str());
}

// Step 10. The pair is entered first and held until the cache is closed;
// the views of the generation entered are the record's when it kept them,
// else they are opened (and kept, when the index has a publication file).
bool OpenCallCache(SearchCall& call) {
  call.kept = takeKeptIndex(call.marker_path);
  PublicationEntry entry = call.kept == nullptr ? PublicationEntry::kNoRecord : EnterPair(call);
  if (entry != PublicationEntry::kEntered && entry != PublicationEntry::kNoRecord) {
    FailCacheNotOpen(call, 0);
    return false;
  }
  if (entry == PublicationEntry::kEntered) {
    KeptIndex& k = *call.kept;
    uint64_t generation = k.publication().record().generation;
    if (!k.Holds(generation)) {
      k.Drop();
      int r = ns_shm_open(call.marker_path, call.cache.open());
      call.cache_open = true;
      if (r != 1 || call.super() == nullptr) {
        FailCacheNotOpen(call, r);
        return false;
      }
      // The record takes the views and handles over; the set holds none.
      if (!k.Keep(call.cache.get(), generation)) {
        FailCacheNotOpen(call, 0);
        return false;
      }
    }
    call.cache.borrow(k.views());
    call.cache_open = true;
    return true;
  }
  int r = ns_shm_open(call.marker_path, call.cache.open());
  call.cache_open = true;
  if (r != 1 || call.super() == nullptr) {
    FailCacheNotOpen(call, r);
    return false;
  }
  return true;
}

// The kept views stay mapped for the next call (only the pair is let go).
void CloseCache(SearchCall& call) {
  if (!call.cache_open) return;
  call.cache_open = false;
  call.cache.release();
  if (call.kept != nullptr) call.kept->publication().Leave();
}

// rankcount: startRowNum + maxRowsToReturn when that exceeds 64000, else
// 64000. No search ranks more documents than the cache holds rows, so a
// larger sum is cut to that number (and one entry more must be countable):
// the caller's sum never sizes an allocation beyond the index.
int32_t RankCount(int64_t window_end, uint32_t inode_count) {
  if (window_end <= kRowCap) return kRowCap;
  int64_t cap = std::max<int64_t>(inode_count, kRowCap);
  if (cap > INT32_MAX - 1) cap = INT32_MAX - 1;
  return static_cast<int32_t>(std::min(window_end, cap));
}

// Step 12.3: the part to UTF-8 when the cache records a database CCSID.
bool ConvertPart(SearchCall& call, int p) {
  int32_t ccsid = call.super()->db_ccsid;
  if (ccsid == 0) return true;
  char converted[kPartSize];
  std::memset(converted, 0, sizeof converted);
  int r = convertTermToUtf8(call.parts[p], converted, ccsid);
  if (r != kIcuOk) {
    MsgTokens t;
    std::memset(&t, 0, sizeof t);
    t.number = kMsgTermNotConverted;
    std::strncpy(t.token1, icuErrorName(r), sizeof t.token1 - 1);
    t.code1 = ccsid;
    Fail(call, LogPoint::kNotConverted, kMsgTermNotConverted, &t);
    return false;
  }
  converted[sizeof converted - 1] = '\0';
  std::memcpy(call.parts[p], converted, sizeof converted);
  return true;
}

// Step 12.4.
bool ParsePart(SearchCall& call, int p) {
  SearchRequest* r = call.request[p];
  int32_t error_position = 0;
  call.range_count = 0;
  int32_t part_weighting = call.weighting;
  int result = parseSearchCondition(call.parts[p], call.query, &call.word_count, &error_position,
                                    &call.range_count, &call.ranges, r->rank, &part_weighting);
  if (result == kParseMaskItem) {
    Fail(call, LogPoint::kParseError, kMsgMaskItem);
    return false;
  }
  if (result != 0) {
    FailCodes(call, LogPoint::kParseError, kMsgBadTerm, error_position, result);
    return false;
  }
  // The flag is cleared once per call: once a part sets it, every later
  // part is weighted too.
  if (part_weighting != 0) call.weighting = 1;
  if (call.weighting != 0 && r->rank != nullptr) r->rank->weight_option = kWeightOptionWeighted;
  return true;
}

const char* OutputDirectory(const SearchRequest* r) {
  return r->no_output_directory ? nullptr : r->output_directory;
}

// Steps 12.6 and 12.7: the item and the text search of a part.
bool SearchPart(SearchCall& call, int p) {
  SearchRequest* r = call.request[p];
  const EngineCalls& engine = engineCalls();
  // The engine's handle of the index, kept with the views of its
  // generation (the engine revalidates its parts on every search).
  SearchHandle** handle = call.cache_kept() && engineCallsAreOwn() ? call.kept->engine() : nullptr;
  int32_t discon = call.params.max_interm_hit_count.value;
  uint8_t kind = static_cast<uint8_t>(call.super()->codepage_kind & 0xFF);
  bool ranged = call.range_count > 0;
  if (ranged) {
    if (!fillItemCondition(r, call.ranges, call.range_count, discon, kind)) {
      setSqlcaCode(&call.ca, kSqlcodeNoMemory);
      return false;
    }
    engine.search(handle, r->index_name, r->index_directory, OutputDirectory(r), r->item_cond, nullptr,
                  nullptr, nullptr, r->item_result, r->status);
    if (r->status->retcode != 0) {
      FailEngine(call, LogPoint::kItemSearch, *r->status);
      return false;
    }
    if (r->status->retrieve_status & kRetrieveStopped) call.cut = true;
    std::memset(r->status, 0, sizeof *r->status);
  }
  if (call.query[0] == '\0') {
    useItemResultAsText(r);
    return true;
  }
  if (!fillTextCondition(r, call.query, call.word_count, ranged, discon, kind)) {
    setSqlcaCode(&call.ca, kSqlcodeNoMemory);
    return false;
  }
  traceBlock(call, TracePoint::kParseStatus);
  traceBlock(call, TracePoint::kConditionDump);
  traceBlock(call, TracePoint::kAllocatedStatus);
  engine.search(handle, r->index_name, r->index_directory, OutputDirectory(r), r->text_cond, r->rank,
                nullptr, nullptr, r->text_result, r->status);
  r->text_searched = true;
  if (r->status->retcode != 0) {
    FailEngine(call, LogPoint::kTextSearch, *r->status);
    return false;
  }
  if (r->status->retrieve_status & kRetrieveStopped) call.cut = true;
  return true;
}

// The plain family reads every occurrence of its result: totalDocs counts
// the live documents of them all. A call that shows none of them beyond
// its window (not traced), over kept views of a cache without a deleted
// row, whose rows keep the engine's order (no order numbers), needs only
// the occurrences of its first startRowNum + maxRowsToReturn documents:
// totalDocs is then the engine's count of documents, which is the same.
bool WindowRowsSuffice(SearchCall& call) {
  return call.family == Family::kPlain && !call.traced && call.cache_kept() && call.term.count == 1 &&
         (call.super()->state_flags & kStateOrderNumber) == 0 && !call.kept->AnyEmpty();
}

// Reads occurrences from `read` on, in chunks that grow, until they hold
// `wanted` documents or the result ends: the occurrences read, or -1.
int64_t ReadWindowRows(SearchRequest* r, int64_t n, int64_t wanted) {
  const EngineCalls& engine = engineCalls();
  std::unordered_set<int32_t> docs;
  int64_t read = 0;
  int64_t chunk = std::max<int64_t>(64, 2 * wanted);
  while (read < n && static_cast<int64_t>(docs.size()) < wanted) {
    int64_t take = std::min(chunk, n - read);
    zeroRows(r->rows, static_cast<size_t>(read), static_cast<size_t>(take));
    engine.get_result(r->text_result->result_handle, static_cast<int>(read), static_cast<int>(take), r->rows + read,
                      nullptr, nullptr, r->status);
    if (r->status->retcode != 0) return -1;
    for (int64_t i = read; i < read + take; ++i) docs.insert(r->rows[i].doc);
    read += take;
    chunk *= 2;
  }
  return read;
}

// Step 12.9: the rows of a part that found documents.
bool ReadRows(SearchCall& call, int p) {
  SearchRequest* r = call.request[p];
  ResultSpec* result = r->text_result;
  int64_t n = result->result_occnum < 0 ? 0 : result->result_occnum;
  if (call.family != Family::kPlain) {
    n = std::min<int64_t>(n, call.max_hit_count);
    n = std::min<int64_t>(n, call.window_end);
    n = std::min<int64_t>(n, kRowCap);
  }
  // One row more than are read, zero behind the last read.
  r->rows = call.buffers().Rows(p, static_cast<size_t>(n) + 1);
  traceBlock(call, TracePoint::kRowsAllocatedDump);
  if (r->rows == nullptr) {
    setSqlcaCode(&call.ca, kSqlcodeNoMemory);
    return false;
  }
  traceBlock(call, TracePoint::kRowsClearedDump);
  const EngineCalls& engine = engineCalls();
  engine.open_result(result->result_handle, nullptr, r->status);
  if (r->status->retcode != 0) {
    FailEngine(call, LogPoint::kOpenResult, *r->status);
    return false;
  }
  *resultOpenedFlag(r) = true;
  traceBlock(call, TracePoint::kResultOpenedDump);
  if (WindowRowsSuffice(call) && result->result_docnum >= 0) {
    int64_t read = ReadWindowRows(r, n, call.window_end);
    if (read < 0) {
      FailEngine(call, LogPoint::kReadResult, *r->status);
      return false;
    }
    call.docs_counted = read < n;
    call.engine_docs = result->result_docnum;
    n = read;
  } else {
    zeroRows(r->rows, 0, static_cast<size_t>(n));
    engine.get_result(result->result_handle, 0, static_cast<int>(n), r->rows, nullptr, nullptr, r->status);
    if (r->status->retcode != 0) {
      FailEngine(call, LogPoint::kReadResult, *r->status);
      return false;
    }
  }
  r->row_count = static_cast<int32_t>(n);
  zeroRows(r->rows, static_cast<size_t>(n), 1);
  traceBlock(call, TracePoint::kRowsReadDump);
  traceBlock(call, TracePoint::kRowDump);
  if (call.family == Family::kPlain && (call.super()->state_flags & kStateOrderNumber) != 0) {
    traceBlock(call, TracePoint::kBeforeSortDump);
    sortRowsByOrderNumber(r->rows, r->row_count, call.cache.get());
    traceBlock(call, TracePoint::kAfterSortDump);
  }
  return true;
}

// Step 12.11: "%d " for every counted word of the part's result.
void CountWords(SearchCall& call, int p) {
  const ResultSpec* result = call.request[p]->text_result;
  int32_t used = std::min(result->count_array_used, result->count_array_size);
  call.word_counts.clear();
  for (int32_t i = 0; i < used && result->count_array != nullptr; ++i) {
    call.word_counts += std::to_string(result->count_array[i]) + " ";
  }
  writeWordCounts(call.params, call.word_counts);
}

// Step 12.
bool SearchParts(SearchCall& call) {
  int32_t rank_operation = call.family == Family::kPlain ? 0 : call.params.rank_oper.value;
  int32_t rank_count = RankCount(call.window_end, call.super()->inode_count);
  call.weighting = 0;
  for (int p = 0; p < call.term.count; ++p) {
    call.last_part = p;
    RankDoc* ranked = rank_operation == 0
                          ? nullptr
                          : call.buffers().Ranked(p, static_cast<size_t>(rank_count) + 1);
    SearchRequest* r = rank_operation == 0 || ranked != nullptr
                           ? allocSearchRequest(rank_operation, rank_count, ranked)
                           : nullptr;
    if (r == nullptr) {
      setSqlcaCode(&call.ca, kSqlcodeNoMemory);
      return false;
    }
    call.request[p] = r;
    std::snprintf(r->index_name, sizeof r->index_name, "%s", call.params.index_name);
    std::snprintf(r->index_directory, sizeof r->index_directory, "%s", call.index_directory);
    std::snprintf(r->output_directory, sizeof r->output_directory, "%s", call.work_directory.c_str());
    r->no_output_directory = !call.has_work_directory;
    if (!ConvertPart(call, p) || !ParsePart(call, p) || !SearchPart(call, p)) return false;
    traceBlock(call, TracePoint::kSearchedDump);
    if (r->text_result->result_docnum <= 0) continue;
    if (!ReadRows(call, p)) return false;
    CountWords(call, p);
    call.row_count[p] = r->row_count;
    call.total_rows += r->row_count;
  }
  return true;
}

// Step 14: the hits, totalDocs, the window and the final statement.
bool BuildResult(SearchCall& call) {
  std::vector<PartRows> rows;
  for (int p = 0; p < call.term.count && call.request[p] != nullptr; ++p) {
    const SearchRequest* r = call.request[p];
    PartRows part{r->rows, r->rows == nullptr ? 0 : r->row_count, nullptr, 0};
    if (r->rank != nullptr && r->text_searched) {
      part.rank = r->rank->rankdoc;
      part.ranked = std::min(r->text_result->result_docnum, r->rank->rankcount);
    }
    rows.push_back(part);
  }
  buildRowReferences(rows.data(), static_cast<int>(rows.size()), call.ranks(), &call.refs);
  traceBlock(call, TracePoint::kReferencesDump);
  traceBlock(call, TracePoint::kReferencesDump2);
  const std::vector<bool>* empty = call.cache_kept() ? &call.kept->EmptyInodes() : nullptr;
  if (!call.hits.Build(call.refs, call.cache.get(), call.term.count, empty)) {
    setSqlcaCode(&call.ca, kSqlcodeNoMemory);
    return false;
  }
  call.total_docs = call.docs_counted ? call.engine_docs : call.hits.count();
  writeTotalDocs(call.params, call.total_docs);
  bool user_exit = call.family == Family::kUserExit;
  if (user_exit) {
    switch (runUserExit(call)) {
      case ExitResult::kCalled:
        break;
      case ExitResult::kMissing: {
        // No substitution values: every placeholder of the text is left
        // empty (the text is shared with a use that names a setting).
        MsgTokens none;
        std::memset(&none, 0, sizeof none);
        Fail(call, LogPoint::kUserExitMissing, kMsgEnvironment, &none);
        return false;
      }
      case ExitResult::kNoMemory:
        setSqlcaCode(&call.ca, kSqlcodeNoMemory);
        return false;
      case ExitResult::kCacheFault:
        Fail(call, LogPoint::kValueFault, kMsgCacheNotOpen);
        return false;
    }
  }
  traceBlock(call, TracePoint::kSearchedStatus);
  windowHits(call.hits, call.params.start_row_num.value, call.params.max_rows_to_return.value, &call.window,
             user_exit);
  StatementInput in{call.cache.get(), call.ranks(), call.params.data_source.value == 1, call.params.sql_statement,
                    static_cast<kq5::Dialect>(kq5EsqlDialect())};
  switch (buildResultStatement(in, call.window, &call.statement)) {
    case StatementResult::kOk:
      return true;
    case StatementResult::kCacheFault:
      Fail(call, LogPoint::kCacheFault, kMsgCacheNotOpen);
      return false;
    case StatementResult::kTooLong:
      Fail(call, LogPoint::kStatementTooLong, kMsgStatementTooLong);
      return false;
    case StatementResult::kPlaceholders:
      FailCodes(call, LogPoint::kPlaceholders, kMsgPlaceholders, call.statement.placeholders_found,
                call.statement.placeholders_needed);
      return false;
  }
  return false;
}

// Releases every result of every part, each once; the first failure kept.
bool ReleaseAll(SearchCall& call, ApiStatus* failed) {
  bool ok = true;
  for (SearchRequest*& r : call.request) {
    if (r != nullptr && !releaseResults(r, failed)) ok = false;
  }
  return ok;
}

void FreeRequests(SearchCall& call) {
  for (SearchRequest*& r : call.request) {
    freeSearchRequest(r);
    r = nullptr;
  }
}

// The end of every failure. The part records stay until the dump has
// shown the last one.
void EndFailed(SearchCall& call, kq5::sqlca* caller) {
  ReleaseAll(call, nullptr);
  CloseCache(call);
  if (!call.switch_file) std::memcpy(caller, &call.ca, sizeof call.ca);
  logCallEnd(call, *caller);
  FreeRequests(call);
}

// Step 15 of a call that built its statement.
void Finish(SearchCall& call, kq5::sqlca* caller) {
  CloseCache(call);
  traceBlock(call, TracePoint::kBuiltStatus);
  traceBlock(call, TracePoint::kFinishDump);
  ApiStatus failed;
  std::memset(&failed, 0, sizeof failed);
  if (!ReleaseAll(call, &failed)) {
    FailEngine(call, LogPoint::kReleaseResult, failed);
    EndFailed(call, caller);
    return;
  }
  if (call.total_docs > call.params.start_row_num.value) {
    if (!call.switch_file) {
      // The first form is the procedure's own text (values bound, no
      // table): kept prepared between calls. A caller's statement names
      // tables that may change, and is prepared each time.
      if (call.params.data_source.value == 1) {
        kq5EsqlPrepareQuery(kStatementResult, call.statement.sent.c_str(), &call.ca);
      } else {
        kq5EsqlPrepareKeptQuery(kStatementResult, call.statement.sent.c_str(), &call.ca);
      }
      if (call.ca.sqlcode >= 0) {
        std::vector<int16_t> indicators;
        std::vector<unsigned char> da = bindSqlda(call.statement.binds, &indicators);
        kq5EsqlOpen(kStatementResult, reinterpret_cast<kq5::sqlda*>(da.data()), &call.ca);
      }
    }
  } else {
    setSqlcaState(&call.ca, kSqlcodeOk, "00000");
  }
  if (call.cut && call.ca.sqlcode >= 0) setSqlcaWarning(&call.ca, kSqlwarnResultCut);
  FreeRequests(call);
  std::memcpy(caller, &call.ca, sizeof call.ca);
}

// Steps 1 to 14; false when the call ends through the end.
bool Road(SearchCall& call, kq5::sqlda* da) {
  if (!checkSqlda(call.family, da)) {
    setSqlcaText(&call.ca, kMsgUnreadableText);
    call.message = kMsgUnreadableText;
    logEntry(call, LogPoint::kBadDescriptor, call.message.c_str());
    return false;
  }
  readParams(call.family, da, &call.params);
  call.params_read = true;
  initOutputs(call.params);
  if (!FindIndexDirectory(call) || !FindWorkDirectory(call)) return false;
  if (!BuildPaths(call) || !CheckWindow(call) || !SplitTerm(call)) return false;
  const IntParam& max_hit = call.params.max_hit_count;
  call.max_hit_count = max_hit.null_pointer || max_hit.value < 0 ? 1 : max_hit.value;
  if (!OpenCallCache(call)) return false;
  if (call.super()->key_unique == 0 && call.params.data_source.value != 0) {
    Fail(call, LogPoint::kNoUniqueKey, kMsgNoUniqueKey);
    return false;
  }
  if (!SearchParts(call)) return false;
  if (call.total_rows <= 0) {
    setSqlcaState(&call.ca, kSqlcodeNotFound, "02000");
    if (call.cut) setSqlcaWarning(&call.ca, kSqlwarnResultCut);
    return false;
  }
  traceBlock(call, TracePoint::kRowsFoundDump);
  traceBlock(call, TracePoint::kRowsFoundDump2);
  return BuildResult(call);
}

}  // namespace

SearchCall::~SearchCall() {
  ReleaseAll(*this, nullptr);
  CloseCache(*this);
  FreeRequests(*this);
  returnKeptIndex(kept);
}

int runSearchCall(Family family, bool traced, kq5::sqlda* da, kq5::sqlca* ca) {
  if (ca == nullptr) return 2;
  std::unique_ptr<SearchCall> call(new (std::nothrow) SearchCall);
  if (call == nullptr) {
    ca->sqlcode = kSqlcodeNoMemory;
    return 2;
  }
  call->family = family;
  call->traced = traced;
  call->switch_file = SwitchFilePresent();
  kq5::ClearSqlca(&call->ca);
  bool built = false;
  try {
    built = Road(*call, da);
    if (built) Finish(*call, ca);
  } catch (const std::bad_alloc&) {
    setSqlcaCode(&call->ca, kSqlcodeNoMemory);
    built = false;
  }
  if (!built) EndFailed(*call, ca);
  return 2;
}
