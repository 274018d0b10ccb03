/*
 * Builds text blocks from the state of a search call and appends them to a log file. Callers enter
 * through logEntry, logCallEnd and traceBlock; these put a block together as a string, then hand
 * it to Append, which picks the path and falls back to a second file when the first cannot be
 * used. setCallLogPath has to run before a call's blocks reach its own log; until then they follow
 * g_path, which the threads of the process share under g_path_mutex. The three writers swallow
 * std::bad_alloc, while callDump and blockHeader let it through to their caller.
 */
#include "procedures/call_log.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/text_format.h"
#include "platform/kq5/services.h"
#include "platform/service/state_dir.h"
#include "procedures/search_call.h"
#include "procedures/sqlca_text.h"

namespace {

constexpr const char* kStars = "***************************************\n";
constexpr const char* kItem = "************* Item: **************\n";
constexpr mode_t kLogMode = 0640;
constexpr int kSqlcaTextSize = 1024;
constexpr int kSqlcaLineWidth = 80;

constexpr const char* kAllocatedText = "Status: Finished allocating search structures, about to run search...";
constexpr const char* kSearchedText = "Status: Ran search, allocated search results structures...";
constexpr const char* kBuiltText = "Status: Built final SQL...\n\n";
// An array, not a pointer like the texts above, so that sizeof in kParseTextSize counts the
// characters of the format and its NUL.
constexpr const char kParseFormat[] = "Status: parse query %s  == %s wc %d\n";
// Room for the longest part and query string, the format and the count.
constexpr size_t kParseTextSize = kPartSize + kQueryBytes + sizeof kParseFormat + 16;

// The log path of the last call that reached step 6.
std::mutex g_path_mutex;
char g_path[kLogPathSize] = {0};

// Numbers in the dump are written as in the C locale, whatever locale the
// host runs in (the decimal point of %e).
class CLocale {
 public:
  // uselocale switches the calling thread alone, so other threads of the host keep their locale.
  // The "C" locale object is made once and kept for the life of the process. If it cannot be made,
  // saved_ stays 0 and nothing is switched or restored.
  CLocale() {
    static locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c != static_cast<locale_t>(0)) saved_ = ::uselocale(c);
  }
  ~CLocale() {
    // For a thread that had no locale of its own, saved_ is LC_GLOBAL_LOCALE, which is not 0, so
    // that thread goes back to following the global locale.
    if (saved_ != static_cast<locale_t>(0)) ::uselocale(saved_);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

 private:
  locale_t saved_ = static_cast<locale_t>(0);
};

// The attribute lets the compiler check the arguments from the third on against the format, as it
// does for printf.
__attribute__((format(printf, 2, 3))) void Appendf(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  out->append(FormatTextV(format, args));
  va_end(args);
}

// A text as "%s" prints it: up to its first NUL.
std::string CText(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

// An integer parameter: its value, or NULL when its data pointer is NULL
// (or the parameters could not be read).
std::string IntText(const SearchCall& call, const IntParam& p) {
  if (!call.params_read || p.null_pointer) return "NULL";
  return std::to_string(p.value);
}

// The status byte the engine leaves: a character, or \xHH when it is none
// (the engine's retrieve_status is a bit mask), so that the log stays text.
std::string StatusChar(uint8_t c) {
  // 0x41 is written as A, 0x80 as the four characters \x80. A backslash is printable and stays
  // single.
  if (c >= 0x20 && c < 0x7f) return std::string(1, static_cast<char>(c));
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", c);
  return hex;
}

// Appends `text` to the file at `path`, opened for this block alone.
// False when the file cannot be opened as a regular file.
bool AppendTo(const char* path, const std::string& text) {
  // O_APPEND moves each write to the current end of the file, so writers in other threads or
  // processes do not overwrite one another. O_NONBLOCK makes the open of a FIFO without a reader
  // fail instead of waiting. The mode counts only when the file is created, and the umask still
  // reduces it.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, kLogMode);
  if (fd < 0) return false;
  struct stat st;
  // The test is made on the open descriptor, so the file that is checked is the one that is
  // written, even if the path is renamed in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  size_t done = 0;
  // write may take fewer bytes than offered; done counts what has gone out, and the next round
  // continues from there.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal came before any byte was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // The result speaks of the open alone. It is true after a failed write as well, which keeps
  // Append from putting the block into the fallback file on top of a part already written.
  return true;
}

// The path a call logs to: its own once it reached step 6, else the
// process's.
std::string LogPathOf(const SearchCall& call) {
  if (call.log_path_set) return call.log_path;
  // The returned string is built before the lock is released, so setCallLogPath on another thread
  // cannot change g_path in the middle of the copy. The call's own path needs no lock here.
  std::lock_guard<std::mutex> lock(g_path_mutex);
  return g_path;
}

void Append(const SearchCall& call, const std::string& block) {
  std::string path = LogPathOf(call);
  if (!path.empty() && AppendTo(path.c_str(), block)) return;
  AppendTo(kFallbackLogName, block);
}

// The closing newline comes on top of those in the text: kBuiltText ends in two, so its block ends
// in three.
std::string EntryBlock(int point, const std::string& text) { return blockHeader(point) + kItem + text + "\n"; }

// The part a dump and the status texts speak of: the last one reached.
const SearchRequest* LastRequest(const SearchCall& call) {
  // last_part is negative while no part has been reached. The slot itself may hold null too, so
  // callers test the result in either case.
  if (call.last_part < 0 || call.last_part >= kMaxParts) return nullptr;
  return call.request[call.last_part];
}

// Before the first part is reached the whole search term parameter stands in, cut at its first
// NUL; if the parameters were not read, the text is empty.
std::string SearchTermText(const SearchCall& call) {
  if (call.last_part >= 0 && call.last_part < kMaxParts) return call.parts[call.last_part];
  return call.params_read ? CText(call.params.search_term) : "";
}

// Point 5: the ranges of the last part whose item condition was built.
void AppendRanges(const SearchCall& call, std::string* out) {
  // Walks back from the last part to the nearest one with ranges and prints that one only. With
  // last_part 2 and ranges in part 0 alone, part 0 is printed; with last_part -1 the loop does not
  // run.
  for (int p = std::min(call.last_part, kMaxParts - 1); p >= 0; --p) {
    const SearchRequest* r = call.request[p];
    if (r == nullptr || r->item_cond.item_num <= 0 || r->item_cond.item == nullptr) continue;
    const SearchCond& cond = r->item_cond;
    *out += "Begin numeric search specification(s):\n";
    for (int32_t i = 0; i < cond.item_num; ++i) {
      const ItemCond& item = cond.item[i];
      Appendf(out, " Numeric search term #%d\n", i + 1);
      Appendf(out, "  numeric search column\t[%d]\n", item.item_number);
      // The value is right-aligned in 13 columns: 1.5 becomes two spaces and 1.50000e+00. The
      // decimal point depends on the CLocale that callDump holds.
      Appendf(out, "  min_value\t\t[%13.5e]\n", item.num_min_value);
      Appendf(out, "  max_value\t\t[%13.5e]\n", item.num_max_value);
    }
    Appendf(out, " Relational operator specification: [%s]\n", cond.item_order == nullptr ? "" : cond.item_order);
    *out += "End numeric search specification(s)\n";
    return;
  }
}

// Point 14: the counts of the last part's text result.
void AppendHitCounts(const SearchCall& call, std::string* out) {
  const SearchRequest* r = LastRequest(call);
  if (r == nullptr || r->text_result == nullptr || r->status == nullptr) return;
  const ResultSpec& result = *r->text_result;
  Appendf(out, "docnum [%d], occnum [%d], ", result.result_docnum, result.result_occnum);
  Appendf(out, "retrieve_status [%s], retcode [%d], errcode [%d]\n", StatusChar(r->status->retrieve_status).c_str(),
          r->status->retcode, r->status->errcode);
  // The count is held between 0 and the size of the array, so the loop below stays inside it: 12
  // used of size 10 gives 10 words, -1 used gives 0.
  int32_t words = std::max(0, std::min(result.count_array_used, result.count_array_size));
  if (result.count_array == nullptr) words = 0;
  Appendf(out, "Number of words [%d]\nHits for: ", words);
  for (int32_t i = 0; i < words; ++i) {
    // Counts 5 and 7 give "word[0]: 5, word[1]: 7". No newline follows; callDump begins its next
    // heading with one.
    Appendf(out, "%sword[%d]: %d", i == 0 ? "" : ", ", i, result.count_array[i]);
  }
}

std::string RowDump(const SearchCall& call) {
  std::string out =
      "*************************************\n"
      "*** VKTsearchIndex_GetResult      ***\n"
      "*************************************\n";
  const SearchRequest* r = LastRequest(call);
  if (r != nullptr && r->rows != nullptr) {
    for (int32_t i = 0; i < r->row_count; ++i) {
      const Occurrence& row = r->rows[i];
      // The row's first word in the runtime's pointer notation.
      void* first = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(row.doc)));
      // The cast through uint32_t above keeps a negative number from being sign-extended to 64
      // bits: -1 becomes 0xffffffff.
      Appendf(&out, "   pSearch->hrow[%d]    : %p\n", i, first);
      Appendf(&out, "   pSearch->hrow[%d].doc: %ld\n", i, static_cast<long>(row.doc));
      Appendf(&out, "   pSearch->hrow[%d].pos: %ld\n", i, static_cast<long>(row.pos));
    }
  }
  out += "*************************************\n\n\n";
  return out;
}

std::string ParseStatus(const SearchCall& call) {
  static_assert(kParseTextSize > kPartSize + kQueryBytes, "the longest part and query fit");
  std::string text(kParseTextSize, '\0');
  const char* part = call.last_part >= 0 && call.last_part < kMaxParts ? call.parts[call.last_part] : "";
  int n = std::snprintf(&text[0], text.size(), kParseFormat, part, call.query, call.word_count);
  // snprintf returns the length the full text would have, even when it had to cut it, so the
  // length is limited to what the buffer holds without the NUL. A negative result, an encoding
  // error, leaves an empty text.
  text.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), text.size() - 1));
  return text;
}

}  // namespace

std::string blockHeader(int point) {
  std::string out = kStars;
  Appendf(&out, "***** %s\t line %d *****\nDate: %s\n", kLogModule, point, svc::LocalTimeText().c_str());
  return out;
}

std::string callDump(const SearchCall& call) {
  // Has to live until the dump is complete, since AppendRanges formats its %e values under it.
  CLocale c_numbers;
  const CallParams& p = call.params;
  std::string out = "************* Parameters **************\n";
  Appendf(&out, "searchTerm\t\t[%s]\n", SearchTermText(call).c_str());
  AppendRanges(call, &out);
  Appendf(&out, "maxHitCount\t\t[%s]\nmaxIntermediateHitCount\t[%s]\n", IntText(call, p.max_hit_count).c_str(),
          IntText(call, p.max_interm_hit_count).c_str());
  Appendf(&out, "startRow\t\t[%s]\nmaxRowsToReturn\t\t[%s]\n", IntText(call, p.start_row_num).c_str(),
          IntText(call, p.max_rows_to_return).c_str());
  Appendf(&out, "indexName\t\t[%s]\n", call.index_path);
  Appendf(&out, "indexDirectory\t\t[%s]\ntmpDirectory\t\t[%s]\n", call.index_directory, call.work_directory.c_str());
  std::string statement = call.params_read ? CText(p.sql_statement) : "";
  Appendf(&out, "sqlStatement\t\t[%s]\n", statement.c_str());
  // The length counts the whole parameter, while the text above stops at the first NUL: abc, a NUL
  // and de print as [abc] with length 6.
  Appendf(&out, "dataSource\t\t[%s]\nSQL statement length\t[%d]\n", IntText(call, p.data_source).c_str(),
          call.params_read ? static_cast<int>(p.sql_statement.size()) : 0);
  Appendf(&out, "rankOper\t\t[%s]\n", IntText(call, p.rank_oper).c_str());
  out += "************* Hit counts **************\n";
  AppendHitCounts(call, &out);
  out += "\n*************  SQL stmt  **************\n";
  // A length of 0 stands for a statement that was not built.
  if (call.statement.length != 0) {
    Appendf(&out, "stmt.text: [%s], stmt.len: %d\n", CText(call.statement.text).c_str(), call.statement.length);
  } else {
    out += "No Final SQL stmt\n";
  }
  out += "********* Error/Status Info ***********\n";
  // This section stays empty in the dump; for a failed call the message text follows in the
  // separate block that logCallEnd appends.
  out += "\n\n";
  return out;
}

// The call's copy is filled first and the shared one is taken from it. The path must not be null;
// an empty string stands for no path.
void setCallLogPath(SearchCall& call, const char* path) {
  std::snprintf(call.log_path, sizeof call.log_path, "%s", path);
  call.log_path_set = true;
  std::lock_guard<std::mutex> lock(g_path_mutex);
  std::snprintf(g_path, sizeof g_path, "%s", call.log_path);
}

// Writing a block never fails the call: a block that cannot be made or
// written is dropped.
void logEntry(const SearchCall& call, LogPoint point, const char* text) {
  try {
    Append(call, EntryBlock(static_cast<int>(point), text == nullptr ? "" : text));
  } catch (const std::bad_alloc&) {
  }
}

void logCallEnd(const SearchCall& call, const kq5::sqlca& returned) {
  // The decision rests on the call's own SQLCA, the text below on the one returned to the caller.
  if (call.ca.sqlcode == kSqlcodeNotFound) return;
  try {
    char text[kSqlcaTextSize];
    kq5::GetSqlcaMessage(text, sizeof text, &returned, kSqlcaLineWidth, kq5::kMessageCatalog);
    // The dump is in the file before the closing block is built, so it survives if memory runs out
    // there. Blocks of other threads can fall between the two.
    Append(call, blockHeader(static_cast<int>(LogPoint::kEndDump)) + callDump(call));
    Append(call, EntryBlock(static_cast<int>(LogPoint::kEndSqlca), text));
  } catch (const std::bad_alloc&) {
  }
}

void traceBlock(const SearchCall& call, TracePoint point) {
  if (!call.traced) return;
  bool plain = call.family == Family::kPlain;
  int n = static_cast<int>(point);
  try {
    switch (point) {
      case TracePoint::kParseStatus:
        Append(call, EntryBlock(n, ParseStatus(call)));
        return;
      case TracePoint::kAllocatedStatus:
        Append(call, EntryBlock(n, kAllocatedText));
        return;
      case TracePoint::kSearchedStatus:
        Append(call, EntryBlock(n, kSearchedText));
        return;
      case TracePoint::kBuiltStatus:
        Append(call, EntryBlock(n, kBuiltText));
        return;
      case TracePoint::kRowDump:
        // RowDump brings its own heading, so the point number is not printed. Other families write
        // nothing here.
        if (plain) Append(call, RowDump(call));
        return;
      case TracePoint::kBeforeSortDump:
      case TracePoint::kAfterSortDump:
        if (plain) Append(call, blockHeader(n) + callDump(call));
        return;
      // The remaining points write a header and a dump, and a TracePoint added without a case of
      // its own does the same.
      default:
        Append(call, blockHeader(n) + callDump(call));
        return;
    }
  } catch (const std::bad_alloc&) {
  }
}
