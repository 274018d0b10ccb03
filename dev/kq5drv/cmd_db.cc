// kq5drv connect, esql, bind, dbcfg: the database server's services on one
// connection, for tests and for looking at a data source by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cli_calls.h"
#include "dev/kq5drv/command.h"
#include "platform/kq5/esql.h"
#include "platform/kq5/services.h"
#include "platform/kq5/sqlca.h"

namespace {

void PrintSqlca(const kq5::sqlca& ca) {
  std::printf("SQLCODE %d SQLSTATE %.5s\n", static_cast<int>(ca.sqlcode), ca.sqlstate);
}

// connect [-t] DSN [USER [PASSWORD]]: connects (with -t: the trace on) and
// disconnects.
int CmdConnect(const kq5drv::Args& in) {
  kq5drv::Args args = in;
  bool trace = kq5drv::TakeTraceOption(&args);
  if (args.empty() || args.size() > 3) return kq5drv::Usage("connect");
  setCliTrace(trace);
  CliContext* ctx = cliConnect(args[0].c_str(), args.size() > 1 ? args[1].c_str() : nullptr,
                               args.size() > 2 ? args[2].c_str() : nullptr);
  if (ctx == nullptr) {
    std::printf("no connection\n");
    return 1;
  }
  std::printf("connected\n");
  return cliDisconnect(ctx) ? 0 : 1;
}

// Fetches the rows of the open statement 1 while *ca reports success,
// printing "row: a|b" ('-' for NULL), then closes it.
void PrintRowsAndClose(SQLHDBC hdbc, int columns, kq5::sqlca* ca) {
  std::vector<std::vector<char>> bufs(static_cast<size_t>(columns), std::vector<char>(1024));
  std::vector<int16_t> ind(static_cast<size_t>(columns));
  std::vector<kq5::HostVar> vars;
  for (int c = 0; c < columns; ++c) {
    vars.push_back({bufs[static_cast<size_t>(c)].data(), 1024, &ind[static_cast<size_t>(c)]});
  }
  while (ca->sqlcode == 0) {
    kq5::EsqlFetch(hdbc, 1, vars.data(), columns, ca);
    if (ca->sqlcode != 0) break;
    std::string line;
    for (int c = 0; c < columns; ++c) {
      line += (c > 0 ? "|" : "") +
              std::string(ind[static_cast<size_t>(c)] < 0 ? "-" : vars[static_cast<size_t>(c)].data);
    }
    std::printf("row: %s\n", line.c_str());
  }
  kq5::sqlca closed;
  kq5::EsqlClose(hdbc, 1, &closed);
}

bool IsQuery(const std::string& s) {
  size_t i = s.find_first_not_of(" \t\n");
  if (i == std::string::npos) return false;
  std::string w = s.substr(i, 6);
  for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return w == "SELECT" || w.compare(0, 4, "WITH") == 0 || w == "VALUES";
}

// esql DSN STATEMENT...: each statement through the embedded-SQL runtime,
// queries as a cursor whose rows are printed; COMMIT and ROLLBACK are the
// runtime's. The connection commits at the end.
int CmdEsql(const kq5drv::Args& args) {
  if (args.size() < 2) return kq5drv::Usage("esql");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  kq5::sqlca ca;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "COMMIT") {
      kq5::EsqlCommit(ctx->hdbc, &ca);
    } else if (s == "ROLLBACK") {
      kq5::EsqlRollback(ctx->hdbc, &ca);
    } else if (!IsQuery(s)) {
      kq5::EsqlExecuteImmediate(ctx->hdbc, s.c_str(), &ca);
    } else {
      kq5::EsqlPrepare(ctx->hdbc, 1, s.c_str(), &ca);
      int columns = 0;
      if (ca.sqlcode == 0) kq5::EsqlDescribe(ctx->hdbc, 1, &columns, &ca);
      if (ca.sqlcode == 0) kq5::EsqlOpen(ctx->hdbc, 1, &ca);
      PrintRowsAndClose(ctx->hdbc, columns, &ca);
    }
    PrintSqlca(ca);
  }
  return cliDisconnect(ctx) ? 0 : 1;
}

// One input host variable of esql-params: "TYPE:VALUE", or "null:TYPE".
struct ParamArg {
  int16_t type = 0;
  bool null = false;
  std::string text;
  int16_t small = 0;
  int32_t integer = 0;
  int64_t big = 0;
  double real = 0;
};

bool ParseParamArg(const std::string& arg, ParamArg* p) {
  struct Name {
    const char* name;
    int16_t type;
  };
  static constexpr Name kNames[] = {
      {"int", kq5::kSqlTypeInteger},   {"smallint", kq5::kSqlTypeSmallint},
      {"bigint", kq5::kSqlTypeBigint}, {"double", kq5::kSqlTypeDouble},
      {"decimal", kq5::kSqlTypeDecimal}, {"char", kq5::kSqlTypeChar},
      {"varchar", kq5::kSqlTypeVarchar}, {"date", kq5::kSqlTypeDate},
      {"time", kq5::kSqlTypeTime},     {"timestamp", kq5::kSqlTypeTimestamp},
  };
  size_t colon = arg.find(':');
  if (colon == std::string::npos) return false;
  std::string name = arg.substr(0, colon), value = arg.substr(colon + 1);
  if (name == "null") {
    p->null = true;
    std::swap(name, value);
  }
  for (const Name& n : kNames) {
    if (name == n.name) p->type = n.type;
  }
  if (p->type == 0) return false;
  p->text = value;
  if (p->null) return true;
  char* end = nullptr;
  switch (p->type) {
    case kq5::kSqlTypeSmallint: p->small = static_cast<int16_t>(std::strtol(value.c_str(), &end, 10)); break;
    case kq5::kSqlTypeInteger: p->integer = static_cast<int32_t>(std::strtol(value.c_str(), &end, 10)); break;
    case kq5::kSqlTypeBigint: p->big = std::strtoll(value.c_str(), &end, 10); break;
    case kq5::kSqlTypeDouble: p->real = std::strtod(value.c_str(), &end); break;
    default: return true;
  }
  return end != value.c_str() && *end == '\0';
}

// esql-params [-a] DSN STATEMENT [ARG...] [-- ARG...]...: prepares
// STATEMENT as statement 1 and, for each set of input host variables (sets
// separated by --), opens it and prints its rows (a query) or executes it
// and prints the rows affected; then the SQLCODE. With -a the sets are
// executed as one parameter array, inside a savepoint that a failure
// rolls back, and the sets processed are printed. An ARG is TYPE:VALUE or
// null:TYPE, TYPE one of int smallint bigint double decimal char varchar
// date time timestamp.
int CmdEsqlParams(const kq5drv::Args& all) {
  bool array = !all.empty() && all[0] == "-a";
  kq5drv::Args args(all.begin() + (array ? 1 : 0), all.end());
  if (args.size() < 2) return kq5drv::Usage("esql-params");
  std::vector<std::vector<ParamArg>> sets(1);
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--") {
      sets.emplace_back();
      continue;
    }
    ParamArg p;
    if (!ParseParamArg(args[i], &p)) {
      std::fprintf(stderr, "kq5drv: bad host variable %s\n", args[i].c_str());
      return kq5drv::Usage("esql-params");
    }
    sets.back().push_back(p);
  }
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  kq5::sqlca ca;
  kq5::EsqlPrepare(ctx->hdbc, 1, args[1].c_str(), &ca);
  int columns = 0;
  if (ca.sqlcode == 0) kq5::EsqlDescribe(ctx->hdbc, 1, &columns, &ca);
  if (ca.sqlcode != 0) PrintSqlca(ca);
  // The host variables of every set, set after set.
  std::vector<kq5::InVar> all_vars;
  std::vector<int16_t> inds;
  for (const std::vector<ParamArg>& set : sets) inds.resize(inds.size() + set.size());
  size_t at = 0;
  for (std::vector<ParamArg>& set : sets) {
    for (ParamArg& p : set) {
      inds[at] = p.null ? -1 : 0;
      const void* data = p.text.c_str();
      if (p.type == kq5::kSqlTypeSmallint) data = &p.small;
      if (p.type == kq5::kSqlTypeInteger) data = &p.integer;
      if (p.type == kq5::kSqlTypeBigint) data = &p.big;
      if (p.type == kq5::kSqlTypeDouble) data = &p.real;
      all_vars.push_back({p.type, data, SQL_NTS, &inds[at++]});
    }
  }
  if (array && ca.sqlcode == 0) {
    kq5::sqlca run;
    kq5::EsqlExecuteImmediate(ctx->hdbc, "SAVEPOINT KQ5DRVARRAY", &run);
    int count = static_cast<int>(sets[0].size());
    kq5::EsqlExecuteArray(ctx->hdbc, 1, all_vars.data(), count, static_cast<int>(sets.size()),
                          &run);
    std::printf("sets processed: %d\n", static_cast<int>(run.sqlerrd[2]));
    PrintSqlca(run);
    kq5::sqlca sp;
    if (run.sqlcode < 0)
      kq5::EsqlExecuteImmediate(ctx->hdbc, "ROLLBACK TO SAVEPOINT KQ5DRVARRAY", &sp);
    kq5::EsqlExecuteImmediate(ctx->hdbc, "RELEASE SAVEPOINT KQ5DRVARRAY", &sp);
    return cliDisconnect(ctx) ? 0 : 1;
  }
  at = 0;
  for (size_t s = 0; ca.sqlcode == 0 && s < sets.size(); ++s) {
    std::vector<kq5::InVar> vars(
        all_vars.begin() + static_cast<std::ptrdiff_t>(at),
        all_vars.begin() + static_cast<std::ptrdiff_t>(at + sets[s].size()));
    at += sets[s].size();
    kq5::sqlca run;
    if (columns == 0) {
      kq5::EsqlExecute(ctx->hdbc, 1, vars.data(), static_cast<int>(vars.size()), &run);
      if (run.sqlcode == 0) std::printf("rows affected: %d\n", static_cast<int>(run.sqlerrd[2]));
    } else {
      kq5::EsqlOpen(ctx->hdbc, 1, vars.data(), static_cast<int>(vars.size()), &run);
      PrintRowsAndClose(ctx->hdbc, columns, &run);
    }
    PrintSqlca(run);
  }
  return cliDisconnect(ctx) ? 0 : 1;
}

// bind DSN BINDFILE MESSAGEFILE: binds and prints the SQLCA and its texts.
int CmdBind(const kq5drv::Args& args) {
  if (args.size() != 3) return kq5drv::Usage("bind");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  // The option list the programs pass: 2 entries of type 27, value 0.
  struct {
    kq5::BindOptions head;
    kq5::BindOption more;
  } options = {{2, 2, {{27, 0}}}, {27, 0}};
  kq5::sqlca ca;
  kq5::BindPackage(ctx->hdbc, args[1].c_str(), args[2].c_str(), &options.head, &ca);
  PrintSqlca(ca);
  char text[1024];
  int rc = kq5::GetSqlstateMessage(text, sizeof text, 80, std::string(ca.sqlstate, 5).c_str());
  std::printf("state text (%d): %s\n", rc, rc == 0 ? text : "");
  rc = kq5::GetSqlcaMessage(text, sizeof text, &ca, 80, kq5::kMessageCatalog);
  std::printf("sqlca text (%d): %s\n", rc, rc > 0 ? text : "");
  int ok = cliDisconnect(ctx);
  return ca.sqlcode == 0 && ok ? 0 : 1;
}

// dbcfg DSN: the configuration query's code page.
int CmdDbcfg(const kq5drv::Args& args) {
  if (args.size() != 1) return kq5drv::Usage("dbcfg");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  uint16_t territory = 0, codepage = 0;
  kq5::ConfigItem items[] = {{kq5::kCfgTerritory, &territory}, {kq5::kCfgCodePage, &codepage}};
  kq5::sqlca ca;
  kq5::GetDatabaseConfig(ctx->hdbc, args[0].c_str(), items, 2, &ca);
  PrintSqlca(ca);
  std::printf("codepage %u\n", codepage);
  int ok = cliDisconnect(ctx);
  return ca.sqlcode == 0 && ok ? 0 : 1;
}

}  // namespace

KQ5DRV_COMMAND("connect", "[-t] DSN [USER [PASSWORD]]", CmdConnect);
KQ5DRV_COMMAND("esql", "DSN STATEMENT...", CmdEsql);
KQ5DRV_COMMAND("esql-params", "[-a] DSN STATEMENT [TYPE:VALUE|null:TYPE...] [-- ...]...",
               CmdEsqlParams);
KQ5DRV_COMMAND("bind", "DSN BINDFILE MESSAGEFILE", CmdBind);
KQ5DRV_COMMAND("dbcfg", "DSN", CmdDbcfg);
