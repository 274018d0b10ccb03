#include "admin/incremental_pass.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/catalog_lookups.h"
#include "admin/command_options.h"
#include "admin/doc_sections.h"
#include "admin/engine_calls.h"
#include "admin/incremental_update.h"
#include "admin/index_build.h"
#include "admin/log_tables.h"
#include "admin/reorganisation.h"
#include "common/cache_publication.h"
#include "common/cli_trace.h"
#include "common/icu_convert.h"
#include "common/open_cache.h"
#include "common/path.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"
#include "platform/kq5/cli.h"
#include "platform/kq5/esql.h"

namespace {

// The entries of one key: [begin, end) of the sequence, newest first.
struct KeyRun {
  size_t begin;
  size_t end;
};

std::vector<KeyRun> keyRuns(const std::vector<LogEntry>& entries) {
  std::vector<KeyRun> runs;
  for (size_t i = 0; i < entries.size();) {
    size_t j = i + 1;
    while (j < entries.size() && entries[j].key == entries[i].key) ++j;
    runs.push_back({i, j});
    i = j;
  }
  return runs;
}

class Collapse {
 public:
  Collapse(std::vector<LogEntry>* entries, std::vector<int64_t>* marked)
      : e_(*entries),
        marked_(*marked),
        dropped_(entries->size(), false),
        runs_(keyRuns(*entries)) {}

  int Run() {
    for (const KeyRun& r : runs_) deletes(r);
    for (const KeyRun& r : runs_) reinserts(r);
    for (const KeyRun& r : runs_) updates(r);
    for (const KeyRun& r : runs_) newestOnly(r);
    size_t kept = 0;
    for (size_t i = 0; i < e_.size(); ++i) {
      if (dropped_[i]) continue;
      if (kept != i) e_[kept] = std::move(e_[i]);
      ++kept;
    }
    e_.resize(kept);
    return static_cast<int>(kept);
  }

 private:
  void mark(size_t i) {
    marked_.insert(marked_.end(), e_[i].seqs.begin(), e_[i].seqs.end());
    dropped_[i] = true;
  }
  // The next entry older than i of the run that is still there, or r.end.
  size_t older(const KeyRun& r, size_t i) const {
    for (size_t j = i + 1; j < r.end; ++j) {
      if (!dropped_[j]) return j;
    }
    return r.end;
  }
  // Rules 1 and 3: marks the older 'U' and 'D' entries up to the next older
  // 'I', and returns that 'I' (r.end when there is none).
  size_t markOlderChanges(const KeyRun& r, size_t i) {
    size_t j = older(r, i);
    while (j < r.end && e_[j].operation != kLogInsert) {
      mark(j);
      j = older(r, j);
    }
    return j;
  }

  void deletes(const KeyRun& r) {
    for (size_t i = r.begin; i < r.end; i = older(r, i)) {
      if (dropped_[i] || e_[i].operation != kLogDelete) continue;
      size_t insert = markOlderChanges(r, i);
      if (insert == r.end) return;
      mark(i);
      mark(insert);
      i = insert;
    }
  }

  void reinserts(const KeyRun& r) {
    for (size_t i = r.begin; i < r.end; ++i) {
      if (dropped_[i] || e_[i].operation != kLogInsert) continue;
      size_t j = older(r, i);
      if (j == r.end || e_[j].operation != kLogDelete) continue;
      e_[i].operation = kLogUpdate;
      e_[i].seqs.insert(e_[i].seqs.end(), e_[j].seqs.begin(), e_[j].seqs.end());
      dropped_[j] = true;
    }
  }

  void updates(const KeyRun& r) {
    for (size_t i = r.begin; i < r.end; ++i) {
      if (dropped_[i] || e_[i].operation != kLogUpdate) continue;
      if (markOlderChanges(r, i) != r.end) mark(i);
    }
  }

  void newestOnly(const KeyRun& r) {
    size_t newest = r.begin;
    while (newest < r.end && dropped_[newest]) ++newest;
    if (newest == r.end) return;
    for (size_t j = older(r, newest); j < r.end; j = older(r, j)) mark(j);
  }

  std::vector<LogEntry>& e_;
  std::vector<int64_t>& marked_;
  std::vector<bool> dropped_;
  std::vector<KeyRun> runs_;
};

}  // namespace

int collapseLog(std::vector<LogEntry>* entries, std::vector<int64_t>* marked) {
  if (entries == nullptr || marked == nullptr) return 0;
  return Collapse(entries, marked).Run();
}

namespace {

// The kind of VKTgetMessage that gives the English texts.
constexpr int kEnglishMessages = 6;

// The engine options of the pass's addition handle.
constexpr uint8_t kPurposeText = 1;
constexpr uint8_t kPurposeTextAndItems = 3;

// Widths of the log's columns as the pass reads them.
constexpr size_t kOperationSize = 2;
constexpr size_t kKeySize = 1025;
constexpr size_t kSeqSize = 21;
// The log rows one fetch brings (about 1 MiB of buffers): a pass of
// thousands of changes reads its log in a few round trips.
constexpr SQLULEN kLogFetchRows = 1024;

void printIdMsg(int number, const char* index_id) {
  printMsgWith(number, kMsgNewlineBoth, index_id, nullptr, 0);
}

// A failed embedded statement: recorded, rolled back, -12.
int sqlFailed(IiuRun* run, const kq5::sqlca& ca) {
  saveSqlcaError(&ca);
  kq5::sqlca rb;
  kq5::EsqlRollback(run->ctx->hdbc, &rb);
  return kIiuSqlFailed;
}

// The same for the log's reading: the negative SQLCODE of the statement.
int logFailed(IiuRun* run, const kq5::sqlca& ca) {
  int32_t code = ca.sqlcode < 0 ? ca.sqlcode : kq5::kSqlcodeFailed;
  sqlFailed(run, ca);
  return code;
}

int commit(IiuRun* run) {
  kq5::sqlca ca;
  kq5::EsqlCommit(run->ctx->hdbc, &ca);
  return ca.sqlcode < 0 ? sqlFailed(run, ca) : 0;
}

// The cached rows of the pass's deletions, emptied once the engine has
// committed: the values and the inode overwritten with 0xFF, the inode's
// own number in order_number, the bytes counted as freed, the React key
// NULL (without FASTRECOVERY).
void emptyDeletedRows(IiuRun* run) {
  ShmSuperBlock* sb = shmSuper(run->set);
  if (!FastRecovery(sb->lmtflags)) {
    std::vector<int64_t> keys;
    for (uint32_t n : run->deleted) {
      ShmInode* inode = shmInode(run->set, n);
      if (inode != nullptr && !shmInodeEmpty(*inode)) keys.push_back(n);
    }
    if (ClearInodes2DB(run->ctx, run->index_id, keys, run->key_column) == 0 && !keys.empty())
      commit(run);
  }
  for (uint32_t n : run->deleted) {
    ShmInode* inode = shmInode(run->set, n);
    if (inode == nullptr || shmInodeEmpty(*inode)) continue;
    uint32_t size = rowSize(*inode);
    if (inode->data_area < kShmDataAreas) {
      int slot = kShmSlotData + inode->data_area;
      uint64_t bound = shmSegmentBound(run->set, slot);
      // Through the segments' files (shmWrite): the rows lie all over the
      // cache. Bytes that could not be written are not counted as freed.
      if (run->set->view[slot] != nullptr &&
          static_cast<uint64_t>(inode->data_offset) + size <= bound &&
          shmFill(run->set, slot, static_cast<char*>(run->set->view[slot]) + inode->data_offset,
                  kShmEmptyByte, size)) {
        sb->data_area_freed[inode->data_area] += size;
      }
    }
    ShmInode empty;
    std::memset(&empty, kShmEmptyByte, sizeof empty);
    empty.order_number = static_cast<int32_t>(n);
    shmWrite(run->set, kShmSlotInodes, inode, &empty, sizeof empty);
  }
  run->deleted.clear();
}

// Runs `head` (a statement ending in "IN ") for the SEQs, each row once,
// with the `lead_count` host variables of `lead` before them: 0, or -12
// (rolled back) when a statement fails or touches fewer rows than the
// SEQs, since a row that is no longer there fails the change like a
// failed statement. Nothing is committed.
int changeLogRows(IiuRun* run, int slot, const char* head, const kq5::InVar* lead, int lead_count,
                  const std::vector<int64_t>& entry_seqs) {
  std::vector<int64_t> seqs = entry_seqs;
  std::sort(seqs.begin(), seqs.end());
  seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
  int64_t rows = 0;
  int rc = prepareInList(run->ctx, slot, head);
  if (rc == 0) rc = execInList(run->ctx, slot, lead, lead_count, seqs.data(), seqs.size(), &rows);
  if (rc != 0 || rows != static_cast<int64_t>(seqs.size())) {
    kq5::sqlca rb;
    kq5::EsqlRollback(run->ctx->hdbc, &rb);
    return kIiuSqlFailed;
  }
  return 0;
}

// The log rows the pass applied, once the engine has committed it. With
// COMMITCOUNT they become STATUS 2, committed, for cleanLog to delete n
// at a time; without, they are deleted at once (by up to 500 SEQs a
// statement, every row counted as in markLogRow) and cleanLog's statements
// commit with them: a pass ended before that commit leaves the rows to be
// applied again, as one ended before the marking does.
int markApplied(IiuRun* run) {
  if (run->applied_seqs.empty()) return 0;
  LogEntry applied;
  applied.seqs = run->applied_seqs;
  if (commandOptions.commit_count > 0) return markLogRow(run, applied, kLogStatusDone);
  char head[kIiuNameSize + 64];
  std::snprintf(head, sizeof head, "DELETE FROM KQ5QV.%s WHERE SEQ IN ", run->log_table);
  return changeLogRows(run, kEsqlLogDelete, head, nullptr, 0, applied.seqs);
}

// Splits the entries' operations after every inode is known: an 'I' whose
// key has an inode updates it, a 'U' whose key has none inserts its row.
void resolveEntries(IiuRun* run, std::vector<LogEntry>* entries) {
  run->inserts = run->updates = run->deletes = 0;
  for (LogEntry& e : *entries) {
    if (e.operation != kLogDelete) {
      bool has_inode = run->keys.Find(e.key) >= 0;
      e.operation = has_inode ? kLogUpdate : kLogInsert;
    }
    if (e.operation == kLogInsert) ++run->inserts;
    if (e.operation == kLogUpdate) ++run->updates;
    if (e.operation == kLogDelete) ++run->deletes;
  }
}

int countNames(const char* names, size_t width, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (names[static_cast<size_t>(i) * width] != '\0') ++n;
  }
  return n;
}

}  // namespace

bool catalogDirectory(CliContext* ctx, const char* index_id, int which, char* out,
                      const char* known) {
  if (known != nullptr && std::strlen(known) < kSingleValueSize) {
    std::strcpy(out, known);
    if (out[0] == '\0') return false;
  } else if (execSqlSingleValue(ctx, index_id, out, which) == nullptr || out[0] == '\0') {
    return false;
  }
  size_t n = std::strlen(out);
  while (n > 1 && out[n - 1] == kPathSep) out[--n] = '\0';
  return true;
}

void printIiuEngineFailure(int line, const ApiStatus& status) {
  char text[VKT_MESSAGE_BUFSIZE];
  engine().getMessage(kEnglishMessages, &status, text);
  std::fflush(stdout);
  std::printf("%s, %d: %d, [%s]%s\n", kModuleIiu, line, status.retcode, text, engineCause(status).c_str());
}

int markLogRow(IiuRun* run, const LogEntry& entry, int status) {
  if (entry.seqs.empty()) return 0;
  char head[kIiuNameSize + 64];
  std::snprintf(head, sizeof head, "UPDATE KQ5QV.%s SET STATUS = ? WHERE SEQ IN ", run->log_table);
  int32_t value = status;
  kq5::InVar lead = {kq5::kSqlTypeInteger, &value, 0, nullptr};
  int rc = changeLogRows(run, kEsqlLogMark, head, &lead, 1, entry.seqs);
  return rc != 0 ? rc : commit(run);
}

int readLogLimit(CliContext* ctx, const char* log_table, int64_t* limit) {
  char sql[kIiuNameSize + 64];
  std::snprintf(sql, sizeof sql, "SELECT MAX(SEQ) FROM KQ5QV.%s FOR READ ONLY", log_table);
  kq5::sqlca ca;
  kq5::EsqlPrepare(ctx->hdbc, kEsqlLogLimit, sql, &ca);
  if (ca.sqlcode == 0) kq5::EsqlOpen(ctx->hdbc, kEsqlLogLimit, &ca);
  char value[kSeqSize] = {0};
  int16_t ind = 0;
  if (ca.sqlcode == 0) {
    kq5::HostVar var = {value, static_cast<SQLLEN>(sizeof value), &ind};
    kq5::EsqlFetch(ctx->hdbc, kEsqlLogLimit, &var, 1, &ca);
    kq5::sqlca closed;
    kq5::EsqlClose(ctx->hdbc, kEsqlLogLimit, &closed);
  }
  if (ca.sqlcode == kq5::kSqlcodeNotFound || (ca.sqlcode == 0 && ind < 0)) return 0;
  if (ca.sqlcode != 0) {
    int32_t code = ca.sqlcode < 0 ? ca.sqlcode : kq5::kSqlcodeFailed;
    saveSqlcaError(&ca);
    kq5::sqlca rb;
    kq5::EsqlRollback(ctx->hdbc, &rb);
    return code;
  }
  *limit = std::strtoll(value, nullptr, 10);
  return 1;
}

int readUpdateLog(IiuRun* run, std::vector<LogEntry>* entries) {
  entries->clear();
  SQLHDBC hdbc = run->ctx->hdbc;
  int found = readLogLimit(run->ctx, run->log_table, &run->seq_limit);
  run->log_empty = found == 0;
  if (found <= 0) return found;

  char sql[3 * kIiuNameSize + 2 * kShmColNameSize + 160];
  kq5::sqlca ca;
  std::snprintf(sql, sizeof sql,
                "SELECT OPERATION,CHAR(%s),SEQ FROM KQ5QV.%s WHERE STATUS < 2 AND SEQ <= ?"
                " ORDER BY %s, SEQ DESC FOR READ ONLY",
                run->key_column, run->log_table, run->key_column);
  Trace("[readUpdateLog] SQL-Statement:\n%s\n", sql);
  kq5::EsqlPrepare(hdbc, kEsqlLogRows, sql, &ca);
  kq5::InVar seq = {kq5::kSqlTypeBigint, &run->seq_limit, 0, nullptr};
  if (ca.sqlcode == 0) kq5::EsqlOpen(hdbc, kEsqlLogRows, &seq, 1, &ca);
  if (ca.sqlcode != 0) return logFailed(run, ca);
  // The rows come a block at a time into columns bound once (a fetch per
  // row with its columns bound and unbound costs the driver manager five
  // calls a row).
  SQLHSTMT h = kq5::EsqlTakeCursor(hdbc, kEsqlLogRows);
  if (h == SQL_NULL_HSTMT) {
    kq5::SetSqlca(&ca, kq5::kSqlcodeFailed, "24000", "The log's cursor is not open");
    return logFailed(run, ca);
  }
  SQLULEN block = kLogFetchRows;
  SQLULEN fetched = 0;
  if (!SQL_SUCCEEDED(::SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE,
                                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_BIND_BY_COLUMN)), 0)) ||
      !SQL_SUCCEEDED(::SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block), 0)))
    block = 1;
  if (block == 1) ::SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block), 0);
  std::vector<char> ops(block * kOperationSize), keys(block * kKeySize), seqs(block * kSeqSize);
  std::vector<SQLLEN> op_ind(block), key_ind(block), seq_ind(block);
  SQLRETURN rc = ::SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  if (SQL_SUCCEEDED(rc))
    rc = ::SQLBindCol(h, 1, SQL_C_CHAR, ops.data(), static_cast<SQLLEN>(kOperationSize), op_ind.data());
  if (SQL_SUCCEEDED(rc))
    rc = ::SQLBindCol(h, 2, SQL_C_CHAR, keys.data(), static_cast<SQLLEN>(kKeySize), key_ind.data());
  if (SQL_SUCCEEDED(rc))
    rc = ::SQLBindCol(h, 3, SQL_C_CHAR, seqs.data(), static_cast<SQLLEN>(kSeqSize), seq_ind.data());
  if (!SQL_SUCCEEDED(rc)) kq5::SqlcaFromResult(hdbc, h, rc, &ca);
  // A value cut to fit its column is no key to use (a NULL reads as empty).
  auto whole = [](SQLLEN ind, size_t size) {
    return ind == SQL_NULL_DATA || (ind >= 0 && static_cast<size_t>(ind) < size);
  };
  auto text = [](std::vector<char>& column, size_t size, SQLULEN i, SQLLEN ind) {
    char* value = &column[i * size];
    value[ind == SQL_NULL_DATA ? 0 : ind] = '\0';
    return value;
  };
  while (SQL_SUCCEEDED(rc)) {
    fetched = 0;
    rc = ::SQLFetch(h);
    if (rc == SQL_NO_DATA) {
      kq5::SetSqlca(&ca, kq5::kSqlcodeNotFound, "02000", nullptr);
      break;
    }
    if (!SQL_SUCCEEDED(rc)) {
      kq5::SqlcaFromResult(hdbc, h, rc, &ca);
      break;
    }
    if (block == 1 && fetched == 0) fetched = 1;
    for (SQLULEN i = 0; i < fetched && i < block; ++i) {
      if (!whole(op_ind[i], kOperationSize) || !whole(key_ind[i], kKeySize) ||
          !whole(seq_ind[i], kSeqSize)) {
        kq5::SetSqlca(&ca, kq5::kSqlcodeFailed, "01004",
                      "A log row's key is longer than 1024 characters");
        rc = SQL_ERROR;
        break;
      }
      char* key = text(keys, kKeySize, i, key_ind[i]);
      LogEntry e;
      trimBlanks(key);
      if (!doubleQuotes(key, &e.key)) e.key = key;
      e.operation = text(ops, kOperationSize, i, op_ind[i])[0];
      e.seqs.push_back(std::strtoll(text(seqs, kSeqSize, i, seq_ind[i]), nullptr, 10));
      entries->push_back(std::move(e));
    }
  }
  kq5::EsqlGiveBackCursor(hdbc, h);
  if (ca.sqlcode != kq5::kSqlcodeNotFound) return logFailed(run, ca);
  return static_cast<int>(entries->size());
}

int reserveInodes(ShmSegmentSet* set, int inserts, const char* marker_path) {
  const ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr) return kIiuNoRoom;
  uint64_t used = static_cast<uint64_t>(sb->inode_count) * kShmInodeSize;
  uint64_t need =
      (static_cast<uint64_t>(sb->inode_count) + static_cast<uint64_t>(inserts)) * kShmInodeSize;
  // The new rows' inodes get their memory before the pass changes anything.
  if (need <= sb->inode_area_size) return shmCommit(set, kShmSlotInodes, used, need) ? 0 : kIiuNoRoom;
  need += need * sb->inode_grow_pct / 100;
  if (need > UINT32_MAX) return kIiuNoRoom;
  return shm_growInodes(marker_path, set, static_cast<uint32_t>(need)) > 0 ? 0 : kIiuNoRoom;
}

int openAddHandle(CliContext* ctx, const char* index_id, int codepage_kind, CreateWork** handle,
                  bool numeric, const char* known_dir, const char* known_temp) {
  *handle = nullptr;
  char dir[kSingleValueSize];
  char temp[kSingleValueSize];
  if (!catalogDirectory(ctx, index_id, kSingleValueDirectory, dir, known_dir)) return kIiuNoIndexDir;
  if (!catalogDirectory(ctx, index_id, kSingleValueTempDirectory, temp, known_temp))
    return kIiuNoTempDir;
  IndexParm parm;
  fillIndexParm(&parm, codepage_kind, numeric ? kPurposeTextAndItems : kPurposeText);
  SysParm sys;
  fillSysParm(&sys);
  sys.displaylog = 'D';
  int current_max = 0;
  ApiStatus status;
  std::memset(&status, 0, sizeof status);
  engine().createIndexInit(handle, index_id, dir, temp, 'A', 'O', &parm, &sys, &current_max,
                           &status);
  if (status.retcode != 0) {
    printIiuEngineFailure(__LINE__, status);
    *handle = nullptr;
  }
  return status.retcode;
}

int finishAddHandle(CreateWork* handle) {
  ApiStatus status;
  std::memset(&status, 0, sizeof status);
  engine().createIndexLast(handle, &status);
  if (status.retcode != 0) {
    printIiuEngineFailure(__LINE__, status);
    return status.retcode;
  }
  std::memset(&status, 0, sizeof status);
  engine().createIndexTerm(handle, 'G', &status);
  if (status.retcode != 0) printIiuEngineFailure(__LINE__, status);
  return status.retcode;
}

int passEngineFailed(IiuRun* run, int line, const ApiStatus& status, bool handle_freed) {
  printIiuEngineFailure(line, status);
  if (!handle_freed && run->handle != nullptr) {
    ApiStatus s;
    std::memset(&s, 0, sizeof s);
    engine().createIndexTerm(run->handle, 'C', &s);
  }
  run->handle = nullptr;
  run->engine_failed = true;
  return kIiuEngineFailed;
}

int openPassHandle(IiuRun* run) {
  if (run->handle != nullptr) return 0;
  const ShmSuperBlock* sb = shmSuper(run->set);
  int rc = openAddHandle(run->ctx, run->index_id, sb->codepage_kind, &run->handle,
                         run->numeric_count > 0, run->known_dir, run->known_temp);
  if (rc == kIiuNoIndexDir || rc == kIiuNoTempDir) return rc;
  if (rc != 0) {
    run->handle = nullptr;
    run->engine_failed = true;
    return kIiuEngineFailed;
  }
  return 0;
}

int applyDeletes(IiuRun* run, std::vector<LogEntry>* entries) {
  std::vector<int> inodes;
  for (const LogEntry& e : *entries) {
    if (e.operation != kLogDelete || e.key.empty()) continue;
    int64_t n = run->keys.Find(e.key);
    if (n >= 0) inodes.push_back(static_cast<int>(n));
  }
  if (!inodes.empty()) {
    int rc = openPassHandle(run);
    if (rc != 0) return rc;
    ApiStatus status;
    std::memset(&status, 0, sizeof status);
    engine().deleteDocs(run->handle, static_cast<int>(inodes.size()), inodes.data(), 0, &status);
    if (status.retcode != 0) return passEngineFailed(run, __LINE__, status, false);
    run->deleted.insert(run->deleted.end(), inodes.begin(), inodes.end());
  }
  for (const LogEntry& e : *entries) {
    if (e.operation != kLogDelete) continue;
    run->applied_seqs.insert(run->applied_seqs.end(), e.seqs.begin(), e.seqs.end());
    ++run->applied;
  }
  return 0;
}

int cleanLog(IiuRun* run) {
  SQLHDBC hdbc = run->ctx->hdbc;
  char sql[kIiuNameSize + 96];
  kq5::sqlca ca;
  int rc = 0;
  if (commandOptions.commit_count <= 0) {
    std::snprintf(sql, sizeof sql, "DELETE FROM KQ5QV.%s WHERE STATUS = %d", run->log_table,
                  kLogStatusDone);
    kq5::EsqlExecuteImmediate(hdbc, sql, &ca);
    if (ca.sqlcode < 0) rc = sqlFailed(run, ca);
    // Committed with the statement below.
    if (rc != 0) return kIiuSqlFailed;
  } else {
    // The rows to delete, then the deletions.
    std::vector<int64_t> seqs;
    std::snprintf(sql, sizeof sql,
                  "SELECT SEQ FROM KQ5QV.%s WHERE STATUS = %d ORDER BY SEQ FOR READ ONLY",
                  run->log_table, kLogStatusDone);
    kq5::EsqlPrepare(hdbc, kEsqlLogDone, sql, &ca);
    if (ca.sqlcode == 0) kq5::EsqlOpen(hdbc, kEsqlLogDone, &ca);
    while (ca.sqlcode == 0) {
      char sq[kSeqSize] = {0};
      kq5::HostVar var = {sq, static_cast<SQLLEN>(sizeof sq), nullptr};
      kq5::EsqlFetch(hdbc, kEsqlLogDone, &var, 1, &ca);
      if (ca.sqlcode == 0) seqs.push_back(std::strtoll(sq, nullptr, 10));
    }
    kq5::sqlca closed;
    kq5::EsqlClose(hdbc, kEsqlLogDone, &closed);
    if (ca.sqlcode != kq5::kSqlcodeNotFound) rc = sqlFailed(run, ca);
    // Deleted in blocks that end where a commit is due: after every n rows.
    std::snprintf(sql, sizeof sql, "DELETE FROM KQ5QV.%s WHERE SEQ IN ", run->log_table);
    if (rc == 0 && !seqs.empty() && prepareInList(run->ctx, kEsqlLogDelete, sql) != 0) {
      kq5::sqlca rb;
      kq5::EsqlRollback(hdbc, &rb);
      rc = kIiuSqlFailed;
    }
    size_t n = static_cast<size_t>(commandOptions.commit_count);
    for (size_t i = 0; rc == 0 && i < seqs.size();) {
      size_t take = std::min({kInListSize, n - i % n, seqs.size() - i});
      int64_t rows = 0;
      if (execInList(run->ctx, kEsqlLogDelete, nullptr, 0, &seqs[i], take, &rows) != 0) {
        kq5::sqlca rb;
        kq5::EsqlRollback(hdbc, &rb);
        rc = kIiuSqlFailed;
      }
      i += take;
      if (rc == 0 && i % n == 0) rc = commit(run);
    }
    if (rc == 0) rc = commit(run);
    if (rc != 0) return kIiuSqlFailed;
  }
  std::snprintf(sql, sizeof sql, "UPDATE KQ5QV.%s SET STATUS = %d WHERE STATUS = %d",
                run->log_table, kLogStatusNew, kLogStatusApplying);
  kq5::EsqlExecuteImmediate(hdbc, sql, &ca);
  if (ca.sqlcode < 0) return sqlFailed(run, ca);
  return commit(run);
}

void CacheUndo::Save(void* at, size_t n) {
  if (at == nullptr || n == 0) return;
  char* p = static_cast<char*>(at);
  saved_.emplace_back(p, std::string(p, n));
}

void CacheUndo::Restore() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    std::memcpy(it->first, it->second.data(), it->second.size());
  }
  saved_.clear();
}

int runIIUPass(IiuRun* run) {
  // The pass holds the cache open until it ends, whichever way.
  OpenCache cache;
  run->set = cache.get();
  if (ns_shm_wopen(run->marker_path, run->set) != 1) return kIiuNotWritable;
  ShmSuperBlock* sb = shmSuper(run->set);
  if (!Incremental(sb->lmtflags)) return kIiuNotIncremental;
  // Another run holds the cache (or left its flags): nothing is touched.
  if (!shmClaimRunning(sb, kStateIncremental)) return kIiuNotWritable;
  run->key_position = 1;
  run->key_sqltype = sb->key_sqltype;
  run->handle = nullptr;
  run->finish_result = 0;
  run->engine_failed = false;
  run->applied = 0;
  run->applied_seqs.clear();
  run->deleted.clear();
  run->log_empty = false;
  run->cached_count = countNames(&sb->col_name[0][0], kShmColNameSize, kShmColumns);
  run->numeric_count = countNames(&sb->item_col_name[0][0], kShmItemNameSize, kShmItemColumns);
  std::snprintf(run->key_column, sizeof run->key_column, "%.*s",
                static_cast<int>(kShmColNameSize - 1), sb->col_name[0]);
  // The index's section tags, once per run; in UTF-8 as well when the text
  // is converted.
  if (commandOptions.tag_count > 0 && sectionTags()[0].length == 0 &&
      setSectionTags(commandOptions.tags, commandOptions.tag_count) &&
      databaseConverter() != nullptr) {
    int rc = convertSectionTags(sb->db_ccsid);
    if (rc != kIcuOk)
      printMsgWith(kMsgTextNotConverted, kMsgNewlineBoth, icuErrorName(rc), nullptr, 0);
  }

  std::vector<LogEntry> entries;
  int result = 0;
  // Names the statements of the pass carry as they stand.
  std::string typedecl(sb->col_typedecl[0], strnlen(sb->col_typedecl[0], kShmTypeDeclSize));
  if (checkStatementNames(run->index_id, run->key_column, typedecl.c_str()) != 0)
    result = kIiuSqlFailed;
  int n = result == 0 ? readUpdateLog(run, &entries) : -1;
  if (result == 0 && n == 0) result = kIiuLogEmpty;
  if (result == 0 && n < 0) result = kIiuSqlFailed;
  if (result == 0) {
    std::vector<int64_t> marked;
    if (collapseLog(&entries, &marked) <= 0) result = kIiuNothingLeft;
    LogEntry redundant;
    redundant.seqs = marked;
    if (!marked.empty()) markLogRow(run, redundant, kLogStatusDone);
  }
  // From the first change of the cache to the engine's commit (or the
  // undoing of the changes) searches are held outside the pair, so that
  // they see the cache and the index before the pass or after it. A pass
  // ended half way leaves the pair marked as being changed (searches
  // refuse it) until a pass or a rebuild ends whole.
  PublicationWriter publication;
  if (result == 0) {
    int rc = publication.Begin(run->marker_path);
    if (rc != 0) {
      reportPublicationFailure(run->marker_path, rc);
      result = kIiuNotWritable;
    }
  }
  run->undo.Clear();
  if (result == 0) {
    run->undo.Save(sb, sizeof *sb);
    sb->state_flags |= kStateChanging;
    // Only the keys of the log are looked up.
    std::vector<std::string_view> logged;
    logged.reserve(entries.size());
    for (const LogEntry& e : entries) logged.push_back(e.key);
    if (run->keys.Build(run->set, 0, run->key_sqltype, &logged) != 0) result = kIiuNotMapped;
  }
  if (result == 0) {
    resolveEntries(run, &entries);
    result = reserveInodes(run->set, run->inserts, run->marker_path);
  }
  if (result == 0 && run->deletes > 0) result = applyDeletes(run, &entries);
  if (result == 0 && (run->updates > 0 || run->inserts > 0)) markApplying(run, entries);
  if (result == 0 && run->updates > 0) result = applyUpdates(run, &entries);
  if (result == 0 && run->inserts > 0) result = applyInserts(run, &entries);

  // The engine commits the pass; only then do its log rows count as
  // applied and its deleted rows leave the cache.
  if (run->handle != nullptr && !run->engine_failed) {
    run->finish_result = finishAddHandle(run->handle);
    run->handle = nullptr;
    if (run->finish_result != 0) run->engine_failed = true;
  }
  if (run->engine_failed) {
    // Nothing of the pass is in the engine index: neither is it in the
    // cache (its flags are cleared below).
    run->undo.Restore();
    result = kIiuEngineFailed;
  } else {
    emptyDeletedRows(run);
  }
  run->undo.Clear();
  sb->state_flags &= static_cast<uint16_t>(~(kStateIncremental | kStateChanging));
  if (publication.active()) publication.End(true);
  if (!run->engine_failed && markApplied(run) != 0 && result == 0) result = kIiuSqlFailed;
  // A log without any row holds none of STATUS 1 or 2 to clean: only the
  // triggers' new rows (STATUS 0) can have come since.
  bool nothing_to_clean = result == kIiuLogEmpty && run->log_empty;
  if (!nothing_to_clean && cleanLog(run) != 0) Trace("[runIIUPass] The log could not be cleaned\n");
  return result;
}

int incrementalUpdate(CliContext* ctx, const char* index_id, const char* marker_path,
                      const char* known_dir, const char* known_temp) {
  setSectionTags(nullptr, 0);
  clearLastSqlError();
  printIdMsg(kMsgIiuStart, index_id);
  IiuRun run{};
  run.ctx = ctx;
  run.known_dir = known_dir;
  run.known_temp = known_temp;
  std::snprintf(run.index_id, sizeof run.index_id, "%s", index_id);
  std::snprintf(run.marker_path, sizeof run.marker_path, "%s", marker_path);
  iiuObjectName(run.log_table, index_id, kIiuLogTable);
  run.first_pass = true;
  int code = 0;
  for (;;) {
    code = runIIUPass(&run);
    if (code != kIiuNoRoom) break;
    if (run.applied == 0 && !run.first_pass) break;
    if (cliTrace()) printIdMsg(kMsgIiuReorganising, index_id);
    code = reorganizeIndex(ctx, index_id);
    if (code != 0) break;
    run.first_pass = false;
  }
  if (code != 0) printIiuError(code, index_id);
  printIdMsg(code < 0 ? kMsgIiuFailed : kMsgIiuCompleted, index_id);
  return code;
}
