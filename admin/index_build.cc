#include "admin/index_build.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "admin/admin_messages.h"
#include "admin/cache_load.h"
#include "admin/command_options.h"
#include "admin/engine_calls.h"
#include "common/cache_publication.h"
#include "common/cli_statement.h"
#include "common/cli_trace.h"
#include "common/identifier.h"
#include "common/open_cache.h"
#include "common/path.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"
#include "platform/kq5/cli.h"

namespace {

constexpr uint8_t kIndexType = 2;
constexpr uint8_t kDisableOption = 1;
constexpr uint8_t kPurposeText = 1;
constexpr uint8_t kPurposeItem = 2;
constexpr int32_t kPoolSize = 0x8000000;
constexpr int32_t kPoolSizeDelta = 0x200000;
constexpr int32_t kFileMax = 200;
constexpr char kOperationNew = 'N';
constexpr char kOnline = 'O';
constexpr char kCommit = 'G';
constexpr char kCancel = 'C';
constexpr char kDisplay = 'D';
constexpr char kSilent = 'N';
// The kind whose texts the engine's messages are printed in (English).
constexpr int kMessageKind = 6;
// Display flags of the verify call: the text sub-index, silent.
constexpr char kVerifyTextSilent = static_cast<char>(0xFF);
constexpr const char* kDisplayVariable = "KQ5QV_DISPLAY_LOG";

// Sets (or clears) flag kStateChanging of the live cache of marker_path: a
// rebuild that loads its cache aside marks the live one as no longer to be
// changed or reloaded on its own, as a cache made in its place was marked,
// until the new one is published; a rebuild that fails leaves it as it was.
void SetCacheChanging(const char* marker_path, bool on) {
  OpenCache cache;
  if (ns_shm_wopen(marker_path, cache.get()) != 1) return;
  ShmSuperBlock* sb = shmSuper(cache.get());
  if (on) {
    sb->state_flags |= kStateChanging;
  } else {
    sb->state_flags &= static_cast<uint16_t>(~kStateChanging);
  }
}

// Everything the frame allocates, freed on every way out.
struct Build {
  LoadBuffers* load = nullptr;
  IndexTarget* text = nullptr;
  IndexTarget* item = nullptr;
  IndexParm* parm = nullptr;
  SysParm* sys = nullptr;
  BoundaryInfo* boundaries = nullptr;
  int32_t* text_max = nullptr;
  int32_t* item_max = nullptr;
  ApiStatus* text_status = nullptr;
  ApiStatus* item_status = nullptr;
  // The new cache of a rebuild of a live cache, loaded aside.
  ShmSegmentSet stage{};
  // The live cache flagged kStateChanging for the rebuild (null: none), and
  // whether the flag stays when the build ends (published, or a pair left
  // broken).
  const char* flagged = nullptr;
  bool keep_flag = false;
  // The cache made in place (no live one before), withdrawn unless the
  // build completes.
  NewCache made;

  bool Allocate() {
    load = new (std::nothrow) LoadBuffers();
    text = new (std::nothrow) IndexTarget();
    item = new (std::nothrow) IndexTarget();
    parm = new (std::nothrow) IndexParm();
    sys = new (std::nothrow) SysParm();
    boundaries = new (std::nothrow) BoundaryInfo();
    text_max = new (std::nothrow) int32_t(-1);
    item_max = new (std::nothrow) int32_t(-1);
    text_status = new (std::nothrow) ApiStatus();
    item_status = new (std::nothrow) ApiStatus();
    if (load == nullptr || text == nullptr || item == nullptr || parm == nullptr || sys == nullptr ||
        boundaries == nullptr || text_max == nullptr || item_max == nullptr || text_status == nullptr ||
        item_status == nullptr) {
      return false;
    }
    text->parm = item->parm = parm;
    text->sys = item->sys = sys;
    text->boundaries = boundaries;
    text->current_max_doc = text_max;
    item->current_max_doc = item_max;
    text->status = text_status;
    item->status = item_status;
    return true;
  }

  ~Build() {
    if (flagged != nullptr && !keep_flag) SetCacheChanging(flagged, false);
    shm_unstage(&stage);
    if (load != nullptr) {
      freeLoadBuffers(load);
      std::free(load->converted_text);
    }
    for (IndexTarget* t : {text, item}) {
      if (t != nullptr) std::free(t->message);
    }
    delete load;
    delete text;
    delete item;
    delete parm;
    delete sys;
    delete boundaries;
    delete text_max;
    delete item_max;
    delete text_status;
    delete item_status;
  }
};

void CopyName(char* out, size_t cap, const char* value) {
  std::snprintf(out, cap, "%s", value == nullptr ? "" : value);
}

// Cancels the creation of t when the engine still holds it open.
void CancelCreation(IndexTarget* t) {
  if (t == nullptr || t->handle == nullptr) return;
  std::memset(t->status, 0, sizeof(ApiStatus));
  engine().createIndexTerm(t->handle, kCancel, t->status);
  t->handle = nullptr;
  if (t->status->retcode != 0) reportEngineFailure(t, __LINE__, true);
}

void FreeItemStatement(CliContext* ctx) {
  if (ctx->hstmt_items == SQL_NULL_HSTMT) return;
  CliFreeStatement(ctx->hstmt_items);
  ctx->hstmt_items = SQL_NULL_HSTMT;
}

// A failed build: every creation still open is cancelled.
int FailBuild(CliContext* ctx, Build* b) {
  CancelCreation(b->text);
  CancelCreation(b->item);
  FreeItemStatement(ctx);
  return 0;
}

bool EngineCall(IndexTarget* t, int line, bool frees_on_failure) {
  if (t->status->retcode == 0) return true;
  reportEngineFailure(t, line, frees_on_failure);
  return false;
}

// What the engine holds after the build (TRACE).
bool TraceReport(IndexTarget* text) {
  const EngineFunctions& e = engine();
  e.getIndexInfo(text->index_name, text->index_dir, text->parm, text->document_counts, nullptr, text->status);
  if (!EngineCall(text, __LINE__, false)) return false;
  Trace("[CreateVKTIndex] {GetIndexInfo}\n");
  Trace("   index name          : %s\n", text->index_name);
  Trace("   index dir           : %s\n", text->index_dir);
  Trace("   index type          : %d\n", text->parm->index_type);
  Trace("   index purpose       : %d\n", text->parm->index_purpose);
  Trace("   code page           : %d\n", text->parm->codepage);
  Trace("   main index size     : %ld\n", static_cast<long>(text->document_counts[0]));
  Trace("   overflow index size : %ld\n", static_cast<long>(text->document_counts[1]));
  Trace("   maximum index size  : %ld\n", static_cast<long>(*text->current_max_doc));
  e.verifyIndex(text->index_name, text->index_dir, nullptr, kVerifyTextSilent, &text->verify, text->status);
  if (!EngineCall(text, __LINE__, false)) return false;
  Trace("[CreateVKTIndex] {VerifyIndex}\n");
  Trace("   main last           : %ld\n", static_cast<long>(text->verify.main_last));
  Trace("   supplementary last  : %ld\n", static_cast<long>(text->verify.supp_last));
  return true;
}

// The engine's creations of a build with its index: the text sub-index,
// and the item sub-index when there are numeric columns. False when the
// engine refuses one (reported; the caller cancels what is open).
bool BeginCreations(Build* b, int numeric) {
  const CommandOptions& o = commandOptions;
  const EngineFunctions& e = engine();
  IndexTarget* text = b->text;
  IndexTarget* item = b->item;
  fillIndexParm(text->parm, o.codepage_kind, kPurposeText);
  fillSysParm(text->sys);
  CopyName(text->index_name, sizeof text->index_name, o.index_id);
  CopyName(text->index_dir, sizeof text->index_dir, o.index_dir);
  CopyName(text->work_dir, sizeof text->work_dir, o.temp_dir);
  std::memset(text->status, 0, sizeof(ApiStatus));
  text->size = static_cast<int32_t>(sizeof(IndexTarget));
  e.createIndexInit(&text->handle, text->index_name, text->index_dir, text->work_dir, kOperationNew,
                    kOnline, text->parm, text->sys, text->current_max_doc, text->status);
  if (!EngineCall(text, __LINE__, true)) return false;
  if (numeric == 0) return true;
  text->parm->index_purpose = kPurposeItem;
  item->size = static_cast<int32_t>(sizeof(IndexTarget));
  e.createIndexInit(&item->handle, text->index_name, text->index_dir, text->work_dir, kOperationNew,
                    kOnline, text->parm, text->sys, item->current_max_doc, item->status);
  return EngineCall(item, __LINE__, true);
}

// A rebuild of a live cache: the new cache is loaded aside (b->stage), and
// the live one is flagged kStateChanging unless a build before left it so.
void StageRebuild(Build* b) {
  const CommandOptions& o = commandOptions;
  b->load->stage = &b->stage;
  const ShmSuperBlock* sb = shm_openSuper(o.marker_path);
  bool was_changing = sb != nullptr && (sb->state_flags & kStateChanging) != 0;
  if (sb != nullptr) shm_closeSuper(sb);
  if (!was_changing) {
    SetCacheChanging(o.marker_path, true);
    b->flagged = o.marker_path;
  }
}

}  // namespace

void fillIndexParm(IndexParm* parm, int codepage_kind, uint8_t index_purpose) {
  std::memset(parm, 0, sizeof(*parm));
  parm->index_type = kIndexType;
  parm->codepage = static_cast<uint8_t>(codepage_kind);
  parm->index_purpose = index_purpose;
  parm->disable = kDisableOption;
  parm->vvglength = 0;
  parm->word_rule = 0;
}

char displayLogOption() {
  const char* value = std::getenv(kDisplayVariable);
  if (value == nullptr) return kDisplay;
  // The first three characters, taken as a string.
  char first[4] = {0};
  std::strncpy(first, value, 3);
  return std::strcmp(first, "NO") == 0 ? kSilent : kDisplay;
}

void fillSysParm(SysParm* sys) {
  std::memset(sys, 0, sizeof(*sys));
  sys->poolsize = kPoolSize;
  sys->poolsizedelta = kPoolSizeDelta;
  sys->filemax = kFileMax;
  sys->displaylog = displayLogOption();
}

std::string systemCause(const char* path, int err) {
  if (err == 0) return std::string();
  std::string dir = path != nullptr ? path : "";
  size_t sep = dir.rfind(kPathSep);
  if (sep != std::string::npos && sep + 1 < dir.size()) dir.erase(sep + 1);
  while (dir.size() > 1 && dir[dir.size() - 1] == kPathSep && dir[dir.size() - 2] == kPathSep) dir.pop_back();
  return dir.empty() ? " (" + std::string(std::strerror(err)) + ")"
                     : " (directory " + dir + ": " + std::strerror(err) + ")";
}

std::string engineCause(const ApiStatus& status) {
  std::string file(status.errfname1, strnlen(status.errfname1, sizeof status.errfname1));
  return systemCause(file.c_str(), status.system_errno);
}

void reportEngineFailure(IndexTarget* t, int line, bool handle_freed) {
  char text[VKT_MESSAGE_BUFSIZE] = {0};
  engine().getMessage(kMessageKind, t->status, text);
  std::printf("%s, %d: %d, [%s]%s\n", kModuleIdx, line, static_cast<int>(t->status->retcode), text,
              engineCause(*t->status).c_str());
  std::fflush(stdout);
  std::free(t->message);
  t->message = strdup(text);
  if (handle_freed) t->handle = nullptr;
}

int CreateVKTIndex(CliContext* ctx, const char* database, const char* user, const char* password,
                   int16_t mode) {
  (void)user;
  (void)password;
  if (ctx == nullptr || database == nullptr) return 0;
  CommandOptions& o = commandOptions;
  Build b;
  if (!b.Allocate()) {
    printMsg(kMsgNoMemory, kMsgNewlineAfter, nullptr);
    return 0;
  }
  b.load->size = static_cast<int32_t>(sizeof(LoadBuffers));
  b.load->trace = cliTrace() ? 1 : 0;
  ctx->trace = cliTrace() ? 1 : 0;
  Trace("[CreateVKTIndex] Opened database\n");

  // The load statement must fit the cache's select_text, from which the
  // incremental update rebuilds its statements: refused before anything
  // is built.
  std::string plain = loadStatement(buildSelect(nullptr));
  if (plain.size() > kSelectTextMax) {
    printMsgWith(kMsgLoadStatementLong, kMsgNewlineBoth, nullptr, nullptr, static_cast<int32_t>(plain.size()));
    return 0;
  }

  IndexTarget* text = b.text;
  IndexTarget* item = b.item;
  const EngineFunctions& e = engine();
  bool index = mode == kBuildIndexAndCache;
  int numeric = NumericColumnCount();
  if (index && !BeginCreations(&b, numeric)) return FailBuild(ctx, &b);

  // The names as stored: a delimited part as it stands, a plain one
  // upper-cased.
  std::string schema, table;
  if (!kq5::SplitQualifiedName(o.qualified_table, &schema, &table)) {
    printMsg(kMsgTableUnqualified, kMsgNewlineAfter, nullptr);
    return FailBuild(ctx, &b);
  }
  std::snprintf(ctx->schema, sizeof ctx->schema, "%s", schema.c_str());
  std::snprintf(ctx->table, sizeof ctx->table, "%s", table.c_str());

  // A rebuild of a live cache loads the new cache aside: searches go on
  // with the old pair until the new engine index and the new cache are
  // published together.
  bool staged = index && shm_exists(o.marker_path) == 1;
  if (staged) StageRebuild(&b);
  if (IndexDB(ctx, b.load, text, item, mode, &b.made) == 0) return FailBuild(ctx, &b);

  PublicationWriter publication;
  if (index) {
    // Both creations write out their parts before either commits, so that
    // a failure of the item creation leaves no new text sub-index beside
    // the old item sub-index.
    e.createIndexLast(text->handle, text->status);
    if (!EngineCall(text, __LINE__, true)) return FailBuild(ctx, &b);
    if (numeric > 0) {
      e.createIndexLast(item->handle, item->status);
      if (!EngineCall(item, __LINE__, true)) return FailBuild(ctx, &b);
    }
    // From the engine's commit to the new cache's publication no search
    // reads the pair. A commit that fails leaves the old pair whole; one
    // that leaves the sub-indexes or the cache of two states leaves the
    // pair marked as being changed (searches refuse it).
    if (staged) {
      int rc = publication.Begin(o.marker_path);
      if (rc != 0) {
        reportPublicationFailure(o.marker_path, rc);
        return FailBuild(ctx, &b);
      }
    }
    CreateWork* handle = text->handle;
    text->handle = nullptr;  // term frees it whatever its outcome
    e.createIndexTerm(handle, kCommit, text->status);
    if (!EngineCall(text, __LINE__, true)) {
      if (publication.active()) publication.End(true);
      return FailBuild(ctx, &b);
    }
    if (numeric > 0) {
      handle = item->handle;
      item->handle = nullptr;
      e.createIndexTerm(handle, kCommit, item->status);
      if (!EngineCall(item, __LINE__, true)) {
        publication.End(false);
        b.keep_flag = true;
        return FailBuild(ctx, &b);
      }
      SQLRETURN rc = CliFreeStatement(ctx->hstmt_items);
      ctx->hstmt_items = SQL_NULL_HSTMT;
      if (!CliGoesOn(rc, ctx->hdbc, SQL_NULL_HSTMT, kModuleIdx)) return 0;
    }
    if (staged) {
      // The old cache is gone from here on, or the pair is left broken.
      b.keep_flag = true;
      if (shm_publishStage(o.marker_path, &b.stage) != 0) {
        printMsgWith(kMsgShmCreate, kMsgNewlineBoth, nullptr, nullptr, errno);
        publication.End(false);
        return 0;
      }
      int rc = shmWriteMarkerFile(o.marker_path, &b.stage);
      if (rc != 0) {
        printMsgWith(kMsgMarkerFile, kMsgNewlineBoth, o.marker_path, nullptr, rc);
        publication.End(false);
        return 0;
      }
      shm_unstage(&b.stage);
      publication.End(true);
    }
    if (cliTrace() && !TraceReport(text)) return 0;
  }
  // A cache made in place (no live one before) is whole from here on.
  if (!staged) {
    int rc = publishChange(o.marker_path, true);
    if (rc != 0) {
      reportPublicationFailure(o.marker_path, rc);
      return 0;
    }
  }
  b.made.keep();
  Trace("[CreateVKTIndex] Completed loading Cache and Indexing.\n");
  return 1;
}
