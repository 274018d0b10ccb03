// kq5drv catalog-id, codepage: the catalogue lookups of the administration
// program on one connection, with what they put into its options record.
#include <cstdio>
#include <string>

#include "admin/catalog_lookups.h"
#include "admin/command_options.h"
#include "dev/kq5drv/command.h"

namespace {

void PrintList(const char* name, char* const* entries, int count) {
  std::printf("%s:", name);
  for (int i = 0; i < count && entries[i] != nullptr; ++i) std::printf(" [%s]", entries[i]);
  std::printf("\n");
}

// catalog-id DSN ID: getIdData of the index ID, then the fields it fills.
int CmdCatalogId(const kq5drv::Args& args) {
  if (args.size() != 2 || args[1].size() > kIndexIdMax) return kq5drv::Usage("catalog-id");
  if (allocGlobals() == 0) return 1;
  CommandOptions& o = commandOptions;
  std::snprintf(o.index_id, sizeof(o.index_id), "%s", args[1].c_str());
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  int exists = indexIdExists(ctx);
  int result = getIdData(ctx);
  std::printf("exists %d result %d\n", exists, result);
  std::printf("qualified_table: [%s]\ntext_column: [%s]\nindex_dir: [%s]\ntemp_dir: [%s]\n",
              o.qualified_table, o.text_column, o.index_dir, o.temp_dir);
  std::printf("order_by: [%s]\nindex_path: [%s]\nmarker_path: [%s]\nlmtflags: [%s]\n", o.order_by,
              o.index_path, o.marker_path, o.lmtflags);
  PrintList("columns", o.columns, kMaxColumns);
  PrintList("numeric_columns", o.numeric_columns, kMaxNumericColumns);
  PrintList("tags", o.tags, kMaxTags);
  int rc = cliDisconnect(ctx) ? 0 : 1;
  freeGlobals();
  return result == 1 ? rc : 1;
}

// codepage DSN: checkDbCodePage of the data source.
int CmdCodepage(const kq5drv::Args& args) {
  if (args.size() != 1) return kq5drv::Usage("codepage");
  if (allocGlobals() == 0) return 1;
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  int result = checkDbCodePage(ctx);
  std::printf("result %d kind %d db_ccsid %u converter %s\n", result, commandOptions.codepage_kind,
              static_cast<uint16_t>(commandOptions.db_ccsid),
              databaseConverter() != nullptr ? "yes" : "no");
  cliDisconnect(ctx);
  freeGlobals();
  return 0;
}

}  // namespace

KQ5DRV_COMMAND("catalog-id", "DSN ID", CmdCatalogId);
KQ5DRV_COMMAND("codepage", "DSN", CmdCodepage);
