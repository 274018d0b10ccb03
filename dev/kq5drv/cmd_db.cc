// kq5drv connect, esql, bind, dbcfg: the database server's services on one
// connection, for tests and for looking at a data source by hand.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/qtsfpdb.h"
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
  bool trace = !args.empty() && args[0] == "-t";
  if (trace) args.erase(args.begin());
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
      std::vector<std::vector<char>> bufs(static_cast<size_t>(columns), std::vector<char>(1024));
      std::vector<int16_t> ind(static_cast<size_t>(columns));
      std::vector<kq5::HostVar> vars;
      for (int c = 0; c < columns; ++c) {
        vars.push_back({bufs[static_cast<size_t>(c)].data(), 1024, &ind[static_cast<size_t>(c)]});
      }
      while (ca.sqlcode == 0) {
        kq5::EsqlFetch(ctx->hdbc, 1, vars.data(), columns, &ca);
        if (ca.sqlcode != 0) break;
        std::string line;
        for (int c = 0; c < columns; ++c) {
          line += (c > 0 ? "|" : "") +
                  std::string(ind[static_cast<size_t>(c)] < 0 ? "-" : vars[static_cast<size_t>(c)].data);
        }
        std::printf("row: %s\n", line.c_str());
      }
      kq5::sqlca close_ca;
      kq5::EsqlClose(ctx->hdbc, 1, &close_ca);
    }
    PrintSqlca(ca);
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
KQ5DRV_COMMAND("bind", "DSN BINDFILE MESSAGEFILE", CmdBind);
KQ5DRV_COMMAND("dbcfg", "DSN", CmdDbcfg);
