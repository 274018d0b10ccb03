#include "platform/host/session.h"

#include <dlfcn.h>
#include <limits.h>
#include <sqlext.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/host/call_text.h"
#include "platform/kq5/cli.h"
#include "platform/kq5/esql.h"
#include "platform/kq5/procedure.h"
#include "platform/kq5/registry.h"
#include "platform/kq5/sqlca.h"
#include "platform/kq5/sqlda.h"

namespace kq5host {

namespace {

// The statement whose open cursor is a call's result set.
constexpr int kResultStatement = 1;

std::string Escape(const char* p, size_t n, bool quoted) {
  std::string out;
  char hex[8];
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (quoted && c == '"') {
      out += "\\\"";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string Quoted(const char* p, size_t n) { return "\"" + Escape(p, n, true) + "\""; }

std::string DiagnosticText(const kq5::Diagnostic& d) {
  return "SQLCODE " + std::to_string(d.sqlcode) + ", SQLSTATE " + d.sqlstate + ": " + d.message;
}

// " sqlwarn=\"...\"": the eleven warning flags, a flag not set (NUL or
// blank) shown as a blank; nothing when none is set.
std::string WarningFlags(const kq5::sqlca& ca) {
  std::string flags(ca.sqlwarn, sizeof ca.sqlwarn);
  bool any = false;
  for (char& c : flags) {
    if (c == '\0') c = ' ';
    if (c != ' ') any = true;
  }
  return any ? " sqlwarn=" + Quoted(flags.data(), flags.size()) : std::string();
}

std::string SqlcaLine(const kq5::sqlca& ca) {
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ca);
  int ml = ca.sqlerrml;
  bool in_range = ml >= 0 && ml <= static_cast<int>(sizeof ca.sqlerrmc);
  std::string line = "sqlcode=" + std::to_string(ca.sqlcode) + " sqlstate=" +
                     Quoted(ca.sqlstate, sizeof ca.sqlstate) + " sqlerrml=" + std::to_string(ml) +
                     " sqlerrmc=" +
                     Quoted(ca.sqlerrmc, in_range ? static_cast<size_t>(ml) : sizeof ca.sqlerrmc) +
                     " after=";
  if (!in_range) {
    line += "none";
  } else {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", raw[offsetof(kq5::sqlca, sqlerrmc) + static_cast<size_t>(ml)]);
    line += hex;
  }
  return line + WarningFlags(ca) + "\n";
}

// The buffers of one parameter: its value and its indicator.
struct ParamBuffer {
  std::vector<char> data;
  int16_t ind = 0;
};

size_t BufferSize(const kq5::ParamDecl& d) {
  if (d.type == kq5::kSqlTypeInteger) return 4;
  size_t n = static_cast<size_t>(d.length);
  // CHAR: the value and a NUL; VARCHAR: its length, the value and a NUL.
  return d.type == kq5::kSqlTypeChar ? n + 1 : 2 + n + 1;
}

// Fills a parameter's buffers from its argument; false with the reason.
bool FillParam(const kq5::ParamDecl& d, const CallArg& a, size_t pos, ParamBuffer* b,
               std::string* reason) {
  auto which = [&] { return "argument " + std::to_string(pos + 1) + " (" + d.name + ")"; };
  b->data.assign(BufferSize(d), '\0');
  b->ind = 0;
  if (d.mode == kq5::ParamMode::kOut) {
    if (a.kind != CallArg::kHostVar) {
      *reason = which() + " is an output parameter: write ?";
      return false;
    }
    b->ind = kq5::kSqlIndNull;
    return true;
  }
  if (a.kind == CallArg::kHostVar && d.mode == kq5::ParamMode::kIn) {
    *reason = which() + " is an input parameter and needs a value";
    return false;
  }
  if (a.kind == CallArg::kNull || a.kind == CallArg::kHostVar) {
    b->ind = kq5::kSqlIndNull;
    return true;
  }
  if (d.type == kq5::kSqlTypeInteger) {
    if (a.kind != CallArg::kInteger) {
      *reason = which() + " needs an integer";
      return false;
    }
    std::memcpy(b->data.data(), &a.number, sizeof a.number);
    return true;
  }
  if (a.kind != CallArg::kText) {
    *reason = which() + " needs a string";
    return false;
  }
  if (a.bytes.size() > static_cast<size_t>(d.length)) {
    *reason = which() + " is " + std::to_string(a.bytes.size()) + " bytes long, longer than its " +
              std::to_string(d.length);
    return false;
  }
  if (d.type == kq5::kSqlTypeChar) {
    std::memcpy(b->data.data(), a.bytes.data(), a.bytes.size());
  } else {
    uint16_t len = static_cast<uint16_t>(a.bytes.size());
    std::memcpy(b->data.data(), &len, sizeof len);
    std::memcpy(b->data.data() + 2, a.bytes.data(), a.bytes.size());
  }
  return true;
}

std::string OutValue(const kq5::ParamDecl& d, const ParamBuffer& b) {
  if (b.ind < 0) return "NULL";
  const char* p = b.data.data();
  if (d.type == kq5::kSqlTypeInteger) {
    int32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return std::to_string(v);
  }
  if (d.type == kq5::kSqlTypeChar) return Quoted(p, strnlen(p, b.data.size()));
  uint16_t len = 0;
  std::memcpy(&len, p, sizeof len);
  size_t n = len <= static_cast<size_t>(d.length) ? len : static_cast<size_t>(d.length);
  return Quoted(p + 2, n);
}

// A column of the current row as text; false for NULL.
bool ColumnValue(SQLHSTMT h, SQLUSMALLINT column, std::string* value, SQLRETURN* rc) {
  value->clear();
  char buf[4096];
  while (true) {
    SQLLEN ind = 0;
    *rc = ::SQLGetData(h, column, SQL_C_CHAR, buf, sizeof buf, &ind);
    if (*rc == SQL_NO_DATA) {
      *rc = SQL_SUCCESS;
      return true;
    }
    if (!SQL_SUCCEEDED(*rc)) return true;
    if (ind == SQL_NULL_DATA) return false;
    size_t got = ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf)
                     ? sizeof buf - 1
                     : static_cast<size_t>(ind);
    value->append(buf, got);
    if (*rc == SQL_SUCCESS) return true;
  }
}

// Reads the result set whole into `out`; false after adding the failure.
bool ReadResultSet(SQLHDBC hdbc, SQLHSTMT h, std::string* out) {
  SQLSMALLINT columns = 0;
  SQLRETURN rc = ::SQLNumResultCols(h, &columns);
  std::string names;
  for (SQLUSMALLINT c = 1; SQL_SUCCEEDED(rc) && c <= columns; ++c) {
    SQLCHAR name[256] = {0};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    rc = kq5::SQLDescribeCol(h, c, name, sizeof name, &len, &type, &size, &digits, &nullable);
    if (c > 1) names += "\t";
    names += Escape(reinterpret_cast<char*>(name), std::strlen(reinterpret_cast<char*>(name)), false);
  }
  std::string rows;
  long count = 0;
  while (SQL_SUCCEEDED(rc)) {
    rc = ::SQLFetch(h);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) break;
    std::string line, value;
    for (SQLUSMALLINT c = 1; SQL_SUCCEEDED(rc) && c <= columns; ++c) {
      bool present = ColumnValue(h, c, &value, &rc);
      if (c > 1) line += "\t";
      line += present ? Escape(value.data(), value.size(), false) : "\\N";
    }
    rows += line + "\n";
    ++count;
  }
  *out += "resultset: " + std::to_string(count) + " rows\n" + names + "\n" + rows;
  if (rc == SQL_NO_DATA || SQL_SUCCEEDED(rc)) return true;
  kq5::sqlca ca;
  kq5::SqlcaFromResult(hdbc, h, rc, &ca);
  *out += "fetch: " + SqlcaLine(ca);
  return false;
}

struct FreeSqlda {
  void operator()(kq5::sqlda* p) const { std::free(p); }
};

// Loads a procedure library (a plain name, SplitExternalName) once per
// process: lib<library>.so in the lib/ directory of KQ5QVPATH.
void* LoadProcedureLibrary(const std::string& library, std::string* error) {
  static std::mutex mu;
  static std::map<std::string, void*>* loaded = new std::map<std::string, void*>();
  std::lock_guard<std::mutex> lock(mu);
  auto it = loaded->find(library);
  if (it != loaded->end()) return it->second;
  const char* root = std::getenv("KQ5QVPATH");
  if (root == nullptr || *root == '\0') {
    *error = "KQ5QVPATH is not set: the procedure libraries are in its lib/ directory";
    return nullptr;
  }
  char real[PATH_MAX];
  if (::realpath(root, real) == nullptr) {
    *error = std::string("KQ5QVPATH ") + root + ": " + std::strerror(errno);
    return nullptr;
  }
  // By absolute path: a bare name would let the loader's search order
  // choose the file.
  std::string path = std::string(real) + "/lib/lib" + library + ".so";
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    *error = "the library " + path + " cannot be loaded: " + (why != nullptr ? why : "unknown");
    return nullptr;
  }
  (*loaded)[library] = handle;
  return handle;
}

// The parameters of a registration's PARAMETERS text, parsed on the first
// call that meets the text. Registrations are few; a registry that keeps
// changing cannot make the memo grow without bound.
const ParsedParameters& ParametersOf(ParameterMemo* memo, const std::string& text) {
  auto it = memo->find(text);
  if (it != memo->end()) return it->second;
  if (memo->size() >= 256) memo->clear();
  ParsedParameters& p = (*memo)[text];
  p.ok = kq5::ParseParameters(text, &p.params, &p.reason);
  return p;
}

// The registration a call runs: its row, its parameters and its entry.
struct Target {
  kq5::ProcedureRow row;
  std::vector<kq5::ParamDecl> params;
  kq5::ProcedureEntry entry = nullptr;
};

// Chooses the registration of the called procedure that takes as many
// parameters as the call has arguments; false with the reason.
//
// The choice is by argument count because that is how the database server
// resolves a CALL: several procedures may share a name (the registry keeps
// them apart by specific name) as long as their parameter counts differ,
// and nothing else in the CALL's text tells them apart. Two registrations
// with the count of the call are refused as ambiguous rather than one of
// them run by the order of the registry. A registration whose parameter
// list cannot be read is passed over when there are others (the call may
// be meant for one of them) and reported when it is the only one.
bool ChooseRegistration(SQLHDBC hdbc, const CallText& call, Target* target, std::string* reason,
                        ParameterMemo* memo) {
  std::vector<kq5::ProcedureRow> rows;
  kq5::Diagnostic diag;
  if (!kq5::ListProcedures(hdbc, call.procedure, &rows, &diag)) {
    *reason = "the procedure registry cannot be read: " + DiagnosticText(diag);
    return false;
  }
  if (rows.empty()) {
    *reason = "the procedure " + call.procedure + " is not registered";
    return false;
  }
  const kq5::ProcedureRow* chosen = nullptr;
  for (const kq5::ProcedureRow& row : rows) {
    const ParsedParameters& parsed = ParametersOf(memo, row.parameters);
    if (!parsed.ok) {
      if (rows.size() == 1) {
        *reason = "the registration of " + row.specific_name + ": " + parsed.reason;
        return false;
      }
      continue;
    }
    const std::vector<kq5::ParamDecl>& params = parsed.params;
    if (params.size() != call.args.size()) continue;
    if (chosen != nullptr) {
      *reason = "the procedure " + call.procedure + " is registered more than once with " +
                std::to_string(params.size()) + " parameters";
      return false;
    }
    chosen = &row;
    target->params = params;
  }
  if (chosen == nullptr) {
    *reason = "no registration of " + call.procedure + " takes " +
              std::to_string(call.args.size()) + " arguments";
    return false;
  }
  target->row = *chosen;
  return true;
}

// Finds the entry of a registration: its EXTERNAL NAME's library, loaded,
// and the entry in it; false with the reason.
bool ResolveEntry(Target* target, std::string* reason) {
  std::string library, entry_name;
  if (!kq5::SplitExternalName(target->row.external_name, &library, &entry_name, reason)) {
    *reason = "the registration of " + target->row.specific_name + " is refused: " + *reason;
    return false;
  }
  void* handle = LoadProcedureLibrary(library, reason);
  if (handle == nullptr) return false;
  void* sym = ::dlsym(handle, entry_name.c_str());
  if (sym == nullptr) {
    *reason = "the library " + library + " has no entry " + entry_name;
    return false;
  }
  target->entry = reinterpret_cast<kq5::ProcedureEntry>(sym);
  return true;
}

// The descriptor area a call hands to its entry: one variable a parameter,
// each pointing at its buffers.
struct DescriptorArea {
  std::vector<ParamBuffer> buffers;
  std::unique_ptr<kq5::sqlda, FreeSqlda> da;
};

// Builds the descriptor area from the parameters and the call's arguments
// (as many as there are parameters); false with the reason.
bool BuildDescriptorArea(const std::vector<kq5::ParamDecl>& params,
                         const std::vector<CallArg>& args, DescriptorArea* area,
                         std::string* reason) {
  const int n = static_cast<int>(params.size());
  // Sized once: the variables point into the buffers.
  area->buffers.assign(params.size(), ParamBuffer());
  area->da.reset(static_cast<kq5::sqlda*>(std::calloc(1, kq5::SqldaSize(n))));
  if (!area->da) {
    *reason = "no memory for the descriptor area";
    return false;
  }
  kq5::sqlda* da = area->da.get();
  std::memcpy(da->sqldaid, "SQLDA   ", 8);
  da->sqldabc = static_cast<int32_t>(kq5::SqldaSize(n));
  da->sqln = da->sqld = static_cast<int16_t>(n);
  for (size_t i = 0; i < params.size(); ++i) {
    ParamBuffer& b = area->buffers[i];
    if (!FillParam(params[i], args[i], i, &b, reason)) return false;
    kq5::sqlvar& v = da->sqlvar[i];
    v.sqltype = params[i].type;
    v.sqllen = params[i].length;
    v.sqldata = b.data.data();
    v.sqlind = &b.ind;
  }
  return true;
}

// What an entry left: its return value, its SQLCA and the cursor of its
// result set (SQL_NULL_HSTMT when it left none open).
struct EntryRun {
  int ret = 0;
  kq5::sqlca ca;
  SQLHSTMT cursor = SQL_NULL_HSTMT;
};

// Calls the entry with the calling thread's procedure calls bound to the
// connection, then collects the result set and closes what else is open.
//
// The result set's cursor is taken before the cursors are closed: a
// procedure returns its result set as a cursor it leaves open on
// kResultStatement, and every other cursor it left open ends with the
// call, so the host closes every open cursor of the connection, which
// would close that one too. Taken, the cursor is no longer the runtime's
// and the close leaves it open for the host to read.
EntryRun RunEntry(SQLHDBC hdbc, kq5::ProcedureEntry entry, kq5::sqlda* da) {
  EntryRun run;
  kq5::ClearSqlca(&run.ca);
  kq5::BindProcedureConnection(hdbc);
  run.ret = entry(nullptr, nullptr, da, &run.ca);
  kq5::BindProcedureConnection(SQL_NULL_HDBC);
  run.cursor = kq5::EsqlTakeCursor(hdbc, kResultStatement);
  kq5::EsqlCloseCursors(hdbc);
  return run;
}

// The lines of the return value, the SQLCA and the OUT and INOUT
// parameters.
std::string ReturnLines(const EntryRun& run, const std::vector<kq5::ParamDecl>& params,
                        const std::vector<ParamBuffer>& buffers) {
  std::string out = "return=" + std::to_string(run.ret) + "\n" + SqlcaLine(run.ca);
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i].mode == kq5::ParamMode::kIn) continue;
    out += "out " + params[i].name + "=" + OutValue(params[i], buffers[i]) +
           " ind=" + std::to_string(buffers[i].ind) + "\n";
  }
  return out;
}

// Adds the result set the entry left open (read whole, then given back to
// the runtime) to `out`; false when it could not be read whole.
bool ReadCursor(SQLHDBC hdbc, SQLHSTMT cursor, std::string* out) {
  if (cursor == SQL_NULL_HSTMT) {
    *out += "resultset: none\n";
    return true;
  }
  bool read_whole = ReadResultSet(hdbc, cursor, out);
  kq5::EsqlGiveBackCursor(hdbc, cursor);
  return read_whole;
}

}  // namespace

Session::~Session() {
  if (connected_) {
    kq5::SQLTransact(SQL_NULL_HENV, hdbc_, SQL_ROLLBACK);
    kq5::SQLDisconnect(hdbc_);
  }
  if (hdbc_ != SQL_NULL_HDBC) kq5::SQLFreeConnect(hdbc_);
  if (henv_ != SQL_NULL_HENV) kq5::SQLFreeEnv(henv_);
}

bool Session::Connect(const std::string& dsn, const char* user, const char* password,
                      std::string* error) {
  SQLRETURN rc = kq5::SQLAllocEnv(&henv_);
  if (SQL_SUCCEEDED(rc)) rc = kq5::SQLAllocConnect(henv_, &hdbc_);
  if (!SQL_SUCCEEDED(rc)) {
    *error = "no ODBC environment";
    return false;
  }
  rc = kq5::SQLSetConnectOption(hdbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  if (SQL_SUCCEEDED(rc)) {
    bool with_user = user != nullptr && *user != '\0';
    rc = kq5::SQLConnect(hdbc_, kq5::SqlChars(dsn.c_str()), SQL_NTS, with_user ? kq5::SqlChars(user) : nullptr,
                         with_user ? SQL_NTS : 0,
                         with_user && password != nullptr ? kq5::SqlChars(password) : nullptr,
                         with_user && password != nullptr ? SQL_NTS : 0);
  }
  if (!SQL_SUCCEEDED(rc)) {
    kq5::Diagnostic d;
    *error = "cannot connect to " + dsn +
             (kq5::ReadDiagnostic(SQL_HANDLE_DBC, hdbc_, &d) ? ": " + DiagnosticText(d) : "");
    return false;
  }
  connected_ = true;
  return true;
}

void Session::EndTransaction(bool commit, CallResult* result) {
  SQLRETURN rc = kq5::SQLTransact(SQL_NULL_HENV, hdbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
  if (SQL_SUCCEEDED(rc)) return;
  kq5::Diagnostic d;
  result->error = std::string(commit ? "commit" : "rollback") + " failed" +
                  (kq5::ReadDiagnostic(SQL_HANDLE_DBC, hdbc_, &d) ? ": " + DiagnosticText(d) : "");
  if (result->status < kCallSqlError) result->status = kCallSqlError;
}

CallResult Session::Call(const std::string& text, bool timing) {
  auto start = std::chrono::steady_clock::now();
  CallResult result;
  CallText call;
  Target target;
  DescriptorArea area;
  std::string reason;
  // A call not made rolls back what it began (on PostgreSQL a failed
  // registry query leaves the transaction aborted) and reports why it was
  // not made, not how the rollback went.
  if (!ParseCall(text, &call, &reason) || !ChooseRegistration(hdbc_, call, &target, &reason, &parsed_) ||
      !ResolveEntry(&target, &reason) ||
      !BuildDescriptorArea(target.params, call.args, &area, &reason)) {
    CallResult ended;
    EndTransaction(false, &ended);
    result.status = kCallNotMade;
    result.error = reason;
    return result;
  }

  EntryRun run = RunEntry(hdbc_, target.entry, area.da.get());
  result.output = ReturnLines(run, target.params, area.buffers);
  bool read_whole = ReadCursor(hdbc_, run.cursor, &result.output);
  if (run.ca.sqlcode < 0 || !read_whole) result.status = kCallSqlError;
  EndTransaction(run.ca.sqlcode >= 0 && read_whole, &result);
  if (timing) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "elapsed_ms=%.3f\n", ms);
    result.output += buf;
  }
  return result;
}

CallResult Session::List() {
  CallResult result;
  std::vector<kq5::ProcedureRow> rows;
  kq5::Diagnostic diag;
  if (!kq5::ListProcedures(hdbc_, "", &rows, &diag)) {
    result.status = kCallNotMade;
    result.error = "the procedure registry cannot be read: " + DiagnosticText(diag);
  }
  for (const kq5::ProcedureRow& row : rows) {
    std::vector<kq5::ParamDecl> params;
    std::string reason;
    bool ok = kq5::ParseParameters(row.parameters, &params, &reason);
    result.output += row.name + " specific=" + row.specific_name + " external=" +
                     row.external_name + " parameters=" +
                     (ok ? std::to_string(params.size()) : std::string("?")) + "\n";
    if (!ok) {
      result.output += "  unreadable: " + reason + "\n";
      result.status = kCallNotMade;
      continue;
    }
    for (size_t i = 0; i < params.size(); ++i) {
      result.output += "  " + std::to_string(i) + " " + kq5::DescribeParameter(params[i]) + "\n";
    }
  }
  EndTransaction(false, &result);
  return result;
}

}  // namespace kq5host
