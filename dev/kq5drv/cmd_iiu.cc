// kq5drv iiu-*: the log table, React table and triggers of an index on one
// connection, as the administration program runs them. Each command
// connects to DSN, runs one operation, prints its result (and, for a
// result code of the incremental update, its messages) and disconnects,
// which commits. -t turns TRACE on.
//
//   iiu-setup [-t] DSN ID [SQL]       setupIIU; SQL runs first on the
//                                     same connection
//   iiu-drop [-t] DSN ID              getIdData, then dropIIUObjects
//   iiu-tables [-t] DSN ID KEY TYPEDECL KIND   CreateIIUTables
//   iiu-react [-t] DSN ID MARKER      PutInodeSHM2DB from the open cache
//   iiu-inode [-t] DSN ID N KEY [TYPEDECL VALUE]   PutInode2DB
//   iiu-marker DSN ID                 shmMarkerPath
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/catalog_lookups.h"
#include "admin/command_language.h"
#include "admin/command_options.h"
#include "admin/incremental_update.h"
#include "admin/log_tables.h"
#include "common/open_cache.h"
#include "common/cli_calls.h"
#include "common/shm_segments.h"
#include "dev/kq5drv/command.h"
#include "platform/kq5/cli.h"

namespace {

bool g_trace = false;

// Takes a leading -t off the arguments: TRACE for the operation.
kq5drv::Args TraceOption(const kq5drv::Args& in) {
  kq5drv::Args args = in;
  g_trace = kq5drv::TakeTraceOption(&args);
  return args;
}

// Connects, runs `op` on the context, prints "NAME rc" and the messages of
// a result code, and disconnects. With -t the TRACE clause is taken after
// the connect: the trace covers the operation, not the connect.
template <typename Op>
int OnConnection(const std::string& dsn, const char* name, const char* index_id, bool result_code,
                 Op op) {
  if (!allocGlobals()) return 1;
  CliContext* ctx = cliConnect(dsn.c_str(), nullptr, nullptr);
  if (ctx == nullptr) {
    std::printf("connect to %s failed\n", dsn.c_str());
    return 1;
  }
  if (g_trace) ClauseTrace();
  clearLastSqlError();
  int rc = op(ctx);
  std::printf("%s %d\n", name, rc);
  if (result_code) {
    printIiuError(rc, index_id);
  } else if (rc != 0) {
    std::printf("sqlcode %d state %s message %s\n", lastSqlError().sqlcode, lastSqlError().state,
                lastSqlError().message);
  }
  int ok = cliDisconnect(ctx);
  freeGlobals();
  return ok && rc == 0 ? 0 : 1;
}

int CmdSetup(const kq5drv::Args& in) {
  kq5drv::Args args = TraceOption(in);
  if (args.size() != 2 && args.size() != 3) return kq5drv::Usage("iiu-setup");
  std::string before = args.size() == 3 ? args[2] : "";
  return OnConnection(args[0], "setupIIU", args[1].c_str(), true, [&](CliContext* ctx) {
    if (!before.empty()) {
      kq5::Diagnostic d;
      SQLRETURN rc = kq5::RunInternal(ctx->hdbc, before, &d);
      if (!SQL_SUCCEEDED(rc)) std::printf("before: %d %s\n", d.sqlcode, d.message.c_str());
    }
    return setupIIU(ctx, args[1].c_str(), 1);
  });
}

int CmdDrop(const kq5drv::Args& in) {
  kq5drv::Args args = TraceOption(in);
  if (args.size() != 2) return kq5drv::Usage("iiu-drop");
  return OnConnection(args[0], "dropIIUObjects", args[1].c_str(), true, [&](CliContext* ctx) {
    // The catalogue's flags, as DISABLE TEXT COLUMN reads them first.
    std::snprintf(commandOptions.index_id, sizeof commandOptions.index_id, "%s", args[1].c_str());
    if (!getIdData(ctx)) std::printf("getIdData failed\n");
    return dropIIUObjects(ctx, args[1].c_str());
  });
}

int CmdTables(const kq5drv::Args& in) {
  kq5drv::Args args = TraceOption(in);
  long kind = 0;
  if (args.size() != 5 || !kq5drv::ParseInt(args[4], &kind)) return kq5drv::Usage("iiu-tables");
  return OnConnection(args[0], "CreateIIUTables", args[1].c_str(), false, [&](CliContext* ctx) {
    return CreateIIUTables(ctx, args[1].c_str(), args[2].c_str(), args[3].c_str(),
                           static_cast<int>(kind));
  });
}

int CmdReact(const kq5drv::Args& in) {
  kq5drv::Args args = TraceOption(in);
  if (args.size() != 3) return kq5drv::Usage("iiu-react");
  // The cache is opened before the trace goes on, as the operation finds it.
  OpenCache cache;
  int opened = ns_shm_open(args[2].c_str(), cache.get());
  return OnConnection(args[0], "PutInodeSHM2DB", args[1].c_str(), false, [&](CliContext* ctx) {
    return opened == 1 ? PutInodeSHM2DB(ctx, cache.get(), args[1].c_str()) : kIiuNotWritable;
  });
}

int CmdInode(const kq5drv::Args& in) {
  kq5drv::Args args = TraceOption(in);
  long inode = 0;
  if ((args.size() != 4 && args.size() != 6) || !kq5drv::ParseInt(args[2], &inode))
    return kq5drv::Usage("iiu-inode");
  bool with_key = args.size() == 6;
  return OnConnection(args[0], "PutInode2DB", args[1].c_str(), false, [&](CliContext* ctx) {
    return PutInode2DB(ctx, args[1].c_str(), inode, with_key ? args[5].c_str() : nullptr,
                       args[3].c_str(), with_key ? args[4].c_str() : nullptr);
  });
}

int CmdMarker(const kq5drv::Args& args) {
  if (args.size() != 2) return kq5drv::Usage("iiu-marker");
  return OnConnection(args[0], "shmMarkerPath", args[1].c_str(), false, [&](CliContext* ctx) {
    char marker[kMarkerPathMax + 1];
    if (!shmMarkerPath(ctx, args[1].c_str(), marker, sizeof marker)) return kIiuNoIndexDir;
    std::printf("marker %s\n", marker);
    return 0;
  });
}

}  // namespace

KQ5DRV_COMMAND("iiu-setup", "[-t] DSN ID [SQL]", CmdSetup);
KQ5DRV_COMMAND("iiu-drop", "[-t] DSN ID", CmdDrop);
KQ5DRV_COMMAND("iiu-tables", "[-t] DSN ID KEY TYPEDECL KIND", CmdTables);
KQ5DRV_COMMAND("iiu-react", "[-t] DSN ID MARKER", CmdReact);
KQ5DRV_COMMAND("iiu-inode", "[-t] DSN ID N KEY [TYPEDECL VALUE]", CmdInode);
KQ5DRV_COMMAND("iiu-marker", "DSN ID", CmdMarker);
