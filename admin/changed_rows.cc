#include "admin/changed_rows.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "admin/catalog_lookups.h"
#include "admin/command_options.h"
#include "admin/doc_sections.h"
#include "admin/engine_calls.h"
#include "admin/incremental_pass.h"
#include "admin/incremental_update.h"
#include "admin/log_tables.h"
#include "common/cli_statement.h"
#include "common/cli_trace.h"
#include "common/icu_convert.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"
#include "platform/kq5/cli.h"
#include "platform/kq5/dialect.h"
#include "platform/kq5/esql.h"

namespace {

// The ODBC 2 and ODBC 3 codes of the date-time types.
bool isDateTimeType(int16_t t) {
  return t == 9 || t == 10 || t == 11 || t == 91 || t == 92 || t == 93;
}

// White space as std::isspace tells it; the printable ASCII characters
// but the blank are none in any locale, and are told without the call.
bool isSpace(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u <= ' ' || u >= 0x7F) && std::isspace(u) != 0;
}

// A key without the white space around it.
std::string_view trimmedKey(std::string_view key) {
  size_t b = 0;
  size_t e = key.size();
  while (b < e && isSpace(key[b])) ++b;
  while (e > b && isSpace(key[e - 1])) --e;
  return key.substr(b, e - b);
}

// Every character of a date-time key that is not a digit made '-'.
void dateTimeDashes(std::string* key) {
  for (char& c : *key) {
    if (!std::isdigit(static_cast<unsigned char>(c))) c = '-';
  }
}

// The key of inode n in the form keys are compared in (comparedKey), as a
// view: of the cached value itself, or of *buffer when the type changes its
// characters. None (false) for an empty inode; *bad is set when its value
// lies outside the mapped areas.
// shmLocateValue for value j of every inode in turn: the views and bounds
// of the areas taken once (nothing changes them while the inodes are
// read), the same results.
class ValueLocator {
 public:
  ValueLocator(const ShmSegmentSet* set, int j) : j_(j) {
    if (j < 0 || j >= kShmColumns) {
      fixed_ = ShmLocate::kBadColumn;
      return;
    }
    if (shmSuper(set) == nullptr || set->view[kShmSlotInodes] == nullptr) {
      fixed_ = ShmLocate::kNoView;
      return;
    }
    inodes_ = static_cast<const ShmInode*>(set->view[kShmSlotInodes]);
    inode_bound_ = shmSegmentBound(set, kShmSlotInodes);
    for (int a = 0; a < kShmDataAreas; ++a) {
      view_[a] = static_cast<const char*>(set->view[kShmSlotData + a]);
      bound_[a] = view_[a] == nullptr ? 0 : shmSegmentBound(set, kShmSlotData + a);
    }
  }

  ShmLocate Locate(uint32_t n, ShmValue* out) const {
    *out = ShmValue{nullptr, 0};
    if (fixed_ != ShmLocate::kOk) return fixed_;
    if (inode_bound_ == 0 || (static_cast<uint64_t>(n) + 1) * kShmInodeSize > inode_bound_)
      return ShmLocate::kInodeBeyond;
    const ShmInode& inode = inodes_[n];
    if (shmInodeEmpty(inode)) return ShmLocate::kEmptyInode;
    if (inode.data_area >= kShmDataAreas) return ShmLocate::kBadArea;
    const char* view = view_[inode.data_area];
    if (view == nullptr) return ShmLocate::kNoView;
    uint64_t start = inode.data_offset;
    for (int k = 0; k < j_; ++k) start += inode.value_size[k];
    uint64_t end = start + inode.value_size[j_];
    if (end > bound_[inode.data_area]) return ShmLocate::kValueBeyond;
    *out = ShmValue{view + start, inode.value_size[j_]};
    return ShmLocate::kOk;
  }

 private:
  int j_;
  ShmLocate fixed_ = ShmLocate::kOk;
  const ShmInode* inodes_ = nullptr;
  uint64_t inode_bound_ = 0;
  const char* view_[kShmDataAreas] = {};
  uint64_t bound_[kShmDataAreas] = {};
};

// The key a located value holds (trimmed, a date-time's dashes put back in
// `buffer`): false for an empty inode, and with *bad for a value that
// cannot be located.
bool keyOfValue(ShmLocate rc, const ShmValue& v, int16_t type, std::string* buffer,
                std::string_view* out, bool* bad) {
  if (rc == ShmLocate::kEmptyInode) return false;
  if (rc != ShmLocate::kOk) {
    *bad = true;
    return false;
  }
  std::string_view key = trimmedKey(std::string_view(v.data, v.size));
  if (isDateTimeType(type)) {
    buffer->assign(key);
    dateTimeDashes(buffer);
    key = *buffer;
  }
  *out = key;
  return true;
}

// The key of inode n as inodeKey gives it, located by `at`.
bool locatedKey(const ValueLocator& at, uint32_t n, int16_t type, std::string* buffer,
                std::string_view* out, bool* bad) {
  ShmValue v;
  ShmLocate rc = at.Locate(n, &v);
  return keyOfValue(rc, v, type, buffer, out, bad);
}

bool inodeKey(const ShmSegmentSet* set, uint32_t n, int position, int16_t type, std::string* buffer,
              std::string_view* out, bool* bad) {
  ShmValue v;
  ShmLocate rc = shmLocateValue(set, n, position, &v);
  return keyOfValue(rc, v, type, buffer, out, bad);
}

}  // namespace

std::string comparedKey(std::string_view key, int16_t key_sqltype) {
  std::string out(trimmedKey(key));
  if (isDateTimeType(key_sqltype)) dateTimeDashes(&out);
  return out;
}

int64_t findInode(const ShmSegmentSet* set, std::string_view key, int value_position,
                  int16_t key_sqltype) {
  const ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr) return kRowNotMapped;
  std::string wanted = comparedKey(key, key_sqltype);
  std::string buffer;
  std::string_view cached;
  for (uint32_t n = 0; n < sb->inode_count; ++n) {
    bool bad = false;
    if (inodeKey(set, n, value_position, key_sqltype, &buffer, &cached, &bad)) {
      if (cached == wanted) return n;
    } else if (bad) {
      return kRowNotMapped;
    }
  }
  return kRowNoInode;
}

namespace {

// A bit for each value of a cheap hash of the wanted keys (at least 16
// bits a key): most cached keys of a pass are not wanted, and one look at
// their bit tells so without the hash table's hashing and probing.
class KeyFilter {
 public:
  explicit KeyFilter(const std::vector<std::string>& keys) {
    size_t bits = 1024;
    while (bits < keys.size() * 16) bits *= 2;
    mask_ = bits - 1;
    words_.assign(bits / 64, 0);
    for (const std::string& k : keys) {
      uint64_t b = Hash(k) & mask_;
      words_[b / 64] |= uint64_t{1} << (b % 64);
    }
  }

  bool MayHold(std::string_view key) const {
    uint64_t b = Hash(key) & mask_;
    return (words_[b / 64] >> (b % 64) & 1) != 0;
  }

 private:
  // Of the length and the first and the last (up to) eight bytes.
  static uint64_t Hash(std::string_view k) {
    uint64_t front = 0;
    uint64_t back = 0;
    size_t n = k.size() < 8 ? k.size() : 8;
    if (n > 0) {
      std::memcpy(&front, k.data(), n);
      std::memcpy(&back, k.data() + k.size() - n, n);
    }
    uint64_t h = (k.size() + 1) * 0x9E3779B97F4A7C15ull;
    h ^= front * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ (h >> 31)) * 0x94D049BB133111EBull;
    h ^= (back + 0x165667B19E3779F9ull) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
  }

  std::vector<uint64_t> words_;
  uint64_t mask_ = 0;
};

}  // namespace

int KeyInodeMap::Build(const ShmSegmentSet* set, int value_position, int16_t key_sqltype,
                       const std::vector<std::string_view>* only) {
  inodes_.clear();
  key_sqltype_ = key_sqltype;
  const ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr) return kRowNotMapped;
  // The wanted keys in compared form, looked up by view: no string is made
  // for the inodes whose keys are not wanted.
  std::vector<std::string> wanted_keys;
  std::unordered_set<std::string_view> wanted;
  if (only != nullptr) {
    wanted_keys.reserve(only->size());
    for (std::string_view k : *only) wanted_keys.push_back(comparedKey(k, key_sqltype));
    wanted.reserve(wanted_keys.size());
    for (const std::string& k : wanted_keys) wanted.insert(k);
  }
  KeyFilter filter(wanted_keys);
  ValueLocator at(set, value_position);
  std::string buffer;
  std::string_view cached;
  for (uint32_t n = 0; n < sb->inode_count; ++n) {
    bool bad = false;
    if (locatedKey(at, n, key_sqltype, &buffer, &cached, &bad)) {
      if (only == nullptr || (filter.MayHold(cached) && wanted.count(cached) != 0))
        inodes_.emplace(std::string(cached), n);
    } else if (bad) {
      inodes_.clear();
      return kRowNotMapped;
    }
  }
  return 0;
}

int64_t KeyInodeMap::Find(std::string_view key) const {
  auto it = inodes_.find(comparedKey(key, key_sqltype_));
  return it == inodes_.end() ? kRowNoInode : static_cast<int64_t>(it->second);
}

int64_t allocateRowSpace(ShmSegmentSet* set, uint32_t size, char** place, uint16_t* area,
                         const char* marker_path) {
  uint16_t a = 0;
  uint32_t offset = 0;
  int rc = shmPlaceRow(marker_path, set, size, &a, &offset);
  if (rc != 1) return kRowNoRoom;
  int slot = kShmSlotData + a;
  if (set->view[slot] == nullptr ||
      static_cast<uint64_t>(offset) + size > shmSegmentBound(set, slot)) {
    return kRowNotMapped;
  }
  if (place != nullptr) *place = static_cast<char*>(set->view[slot]) + offset;
  if (area != nullptr) *area = a;
  return offset;
}

uint32_t rowSize(const ShmInode& inode) {
  uint32_t n = 0;
  for (uint16_t s : inode.value_size) n += s;
  return n;
}

void storeRowValues(ShmInode* inode, char* place, const std::vector<std::string>& values) {
  size_t at = 0;
  for (int j = 0; j < kShmColumns; ++j) {
    uint16_t size = 0;
    if (static_cast<size_t>(j) < values.size()) {
      size = static_cast<uint16_t>(values[j].size());
      std::memcpy(place + at, values[j].data(), size);
      at += size;
    }
    inode->value_size[j] = size;
  }
}

namespace {

constexpr const char* kFrom = " FROM";

std::string field(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

// The type name of a declaration as the statements take it: cut before the
// first '(' and before the first lower-case letter.
std::string declaredTypeName(const char* typedecl) {
  std::string t;
  for (const char* p = typedecl;
       p != nullptr && *p != '\0' && *p != '(' && !std::islower(static_cast<unsigned char>(*p));
       ++p) {
    t.push_back(*p);
  }
  return kq5::NormalizeTypeName(t);
}

// A fetched row: result column 0 (the text) and columns 1 to the last.
struct FetchedRow {
  std::string text;
  bool text_null = true;
  std::vector<std::string> values;  // as fetched, "" for NULL
  std::vector<bool> nulls;
};

// The re-read statements of a pass, each prepared once: one selects the
// row of one key, the other the rows of up to kRereadBlock keys.
class Reread {
 public:
  explicit Reread(IiuRun* run) : run_(run) {}

  // 0, or -12 (recorded, rolled back).
  int Open() {
    const ShmSuperBlock* sb = shmSuper(run_->set);
    select_ = rereadStatement(*sb);
    if (select_.empty()) return fail(nullptr);
    std::string sql = select_ + " WHERE " + rereadCondition(run_->key_column, sb->col_typedecl[0]);
    Trace("[applyChanges] Re-read statement:\n%s\n", sql.c_str());
    return prepare(sql, &h_);
  }

  // 1 with the row of the key (its text as the log holds it, quotes
  // doubled), 0 when there is none, -12 on a failure.
  int Fetch(const std::string& key, FetchedRow* row) {
    std::string value = undoubleQuotes(key);
    SQLLEN ind = static_cast<SQLLEN>(value.size());
    SQLRETURN rc = h_.BindParameter(1, SQL_C_CHAR, SQL_VARCHAR, value.empty() ? 1 : value.size(), 0, &value[0], ind,
                                    &ind);
    if (SQL_SUCCEEDED(rc)) rc = h_.Execute();
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return fail(&h_);
    rc = h_.Fetch();
    if (rc == SQL_NO_DATA) {
      h_.Close();
      return 0;
    }
    if (!SQL_SUCCEEDED(rc) || !readRow(h_, row)) return fail(&h_);
    h_.Close();
    return 1;
  }

  // The rows of several keys (as Fetch takes them) with one statement:
  // (*found)[i] tells whether rows[i] holds the row of keys[i]. A fetched
  // row belongs to the key that compares equal to its key column (as the
  // cache compares keys); a key no fetched row matched is read alone, so
  // that each key gets the row Fetch gives it. 0, or -12 on a failure.
  int FetchBlock(const std::vector<const std::string*>& keys, std::vector<FetchedRow>* rows,
                 std::vector<bool>* found) {
    rows->assign(keys.size(), FetchedRow());
    found->assign(keys.size(), false);
    if (keys.size() > 1) {
      int rc = fetchTogether(keys, rows, found);
      if (rc != 0) return rc;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      if ((*found)[i]) continue;
      int rc = Fetch(*keys[i], &(*rows)[i]);
      if (rc < 0) return rc;
      (*found)[i] = rc == 1;
    }
    return 0;
  }

 private:
  int prepare(const std::string& sql, CliStatement* h) {
    if (!SQL_SUCCEEDED(h->Open(run_->ctx->hdbc))) return fail(nullptr);
    if (!SQL_SUCCEEDED(h->Prepare(sql))) return fail(h);
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(h->NumResultCols(&n)) || n < 2) return fail(h);
    columns_ = n;
    return 0;
  }

  int fetchTogether(const std::vector<const std::string*>& keys, std::vector<FetchedRow>* rows,
                    std::vector<bool>* found) {
    if (block_.handle() == SQL_NULL_HSTMT) {
      const ShmSuperBlock* sb = shmSuper(run_->set);
      std::string sql = select_ + " WHERE " +
                        rereadListCondition(run_->key_column, sb->col_typedecl[0], kRereadBlock);
      int rc = prepare(sql, &block_);
      if (rc != 0) return rc;
    }
    // Every marker bound; those beyond the keys repeat the first.
    std::vector<std::string> values(kRereadBlock);
    std::vector<SQLLEN> inds(kRereadBlock);
    std::unordered_map<std::string, size_t> wanted;
    for (size_t i = 0; i < kRereadBlock; ++i) {
      values[i] = undoubleQuotes(*keys[i < keys.size() ? i : 0]);
      if (i < keys.size()) wanted.emplace(comparedKey(values[i], run_->key_sqltype), i);
    }
    SQLRETURN rc = SQL_SUCCESS;
    for (size_t i = 0; i < kRereadBlock && SQL_SUCCEEDED(rc); ++i) {
      inds[i] = static_cast<SQLLEN>(values[i].size());
      rc = block_.BindParameter(static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, SQL_VARCHAR,
                                values[i].empty() ? 1 : values[i].size(), 0, &values[i][0], inds[i], &inds[i]);
    }
    if (SQL_SUCCEEDED(rc)) rc = block_.Execute();
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return fail(&block_);
    // Once every key has its row, the rows left could only be skipped:
    // the cursor is closed without asking for them (a data source that
    // fetches rows in blocks would need another round trip to find the
    // end of a block of exactly as many rows).
    size_t unmatched = wanted.size();
    while (rc != SQL_NO_DATA && unmatched > 0) {
      rc = block_.Fetch();
      if (rc == SQL_NO_DATA) break;
      FetchedRow row;
      if (!SQL_SUCCEEDED(rc) || !readRow(block_, &row)) return fail(&block_);
      auto it = row.values.empty() ? wanted.end()
                                   : wanted.find(comparedKey(row.values[0], run_->key_sqltype));
      if (it == wanted.end() || (*found)[it->second]) continue;
      (*rows)[it->second] = std::move(row);
      (*found)[it->second] = true;
      --unmatched;
    }
    block_.Close();
    return 0;
  }

  // The columns of the fetched row.
  bool readRow(CliStatement& h, FetchedRow* row) {
    *row = FetchedRow();
    for (SQLUSMALLINT c = 1; c <= columns_; ++c) {
      std::string v;
      bool null = false;
      if (!getData(h, c, &v, &null)) return false;
      if (c == 1) {
        row->text = std::move(v);
        row->text_null = null;
      } else {
        row->values.push_back(std::move(v));
        row->nulls.push_back(null);
      }
    }
    return true;
  }

  // The whole value of a column as character data, in pieces.
  bool getData(CliStatement& h, SQLUSMALLINT column, std::string* out, bool* null) {
    char buf[8192];
    out->clear();
    for (;;) {
      SQLLEN ind = 0;
      SQLRETURN rc = h.GetData(column, SQL_C_CHAR, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) return true;
      if (!SQL_SUCCEEDED(rc)) return false;
      if (ind == SQL_NULL_DATA) {
        *null = true;
        return true;
      }
      // A piece that filled the buffer ends with its NUL; the last one
      // holds what is left.
      size_t got = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) >= sizeof buf
                       ? sizeof buf - 1
                       : static_cast<size_t>(ind);
      out->append(buf, got);
      if (rc == SQL_SUCCESS) return true;
    }
  }

  int fail(CliStatement* h) {
    SQLHSTMT handle = h == nullptr ? SQL_NULL_HSTMT : h->handle();
    saveCliError(run_->ctx->hdbc, handle);
    if (handle != SQL_NULL_HSTMT) h->Close();
    kq5::sqlca ca;
    kq5::EsqlRollback(run_->ctx->hdbc, &ca);
    return kIiuSqlFailed;
  }

  IiuRun* run_;
  std::string select_;
  // Dropped in this order when the pass ends: the one-key statement first.
  CliStatement block_{kModuleIiu};
  CliStatement h_{kModuleIiu};
  SQLSMALLINT columns_ = 0;
};

// The cached values of a fetched row: its columns 1 to the last, quotes
// doubled, at most 25. False (7112 printed) when a value is longer than an
// inode can describe.
bool cachedValues(IiuRun* run, const FetchedRow& row, const std::string& key,
                  std::vector<std::string>* out, uint32_t* total) {
  out->clear();
  *total = 0;
  const ShmSuperBlock* sb = shmSuper(run->set);
  for (size_t j = 0; j < row.values.size() && j < static_cast<size_t>(kShmColumns); ++j) {
    std::string v = row.values[j];
    std::string doubled;
    if (doubleQuotes(v, &doubled)) v = std::move(doubled);
    if (v.size() > kShmMaxValueSize) {
      std::string column = j < static_cast<size_t>(run->cached_count)
                               ? field(sb->col_name[j], kShmColNameSize)
                               : field(sb->item_col_name[j - run->cached_count], kShmItemNameSize);
      printMsgWith(kMsgValueCut, kMsgNewlineBoth, column.c_str(), key.c_str(),
                   static_cast<int32_t>(kShmMaxValueSize));
      return false;
    }
    *total += static_cast<uint32_t>(v.size());
    out->push_back(std::move(v));
  }
  return true;
}

// The numeric values of a fetched row as the engine gets them: result
// column c + 1 + k, its first ',' made '.', read with atof; NULL gives 0.
int itemValues(const IiuRun* run, const FetchedRow& row, ItemValue* items) {
  std::memset(items, 0, sizeof(ItemValue) * kShmItemColumns);
  int n = 0;
  for (int k = 0; k < run->numeric_count && k < kShmItemColumns; ++k) {
    size_t j = static_cast<size_t>(run->cached_count + k);
    std::string v = j < row.values.size() && !row.nulls[j] ? row.values[j] : "";
    size_t comma = v.find(',');
    if (comma != std::string::npos) v[comma] = '.';
    items[k].item_number = static_cast<int16_t>(k + 1);
    items[k].item_type = 'N';
    items[k].num_value = v.empty() ? 0.0 : std::atof(v.c_str());
    ++n;
  }
  return n;
}

// Hands the row's document and item values to the engine as document
// `inode`: replaced (usDocType 2) or new (1). A row whose text gives no
// document (NULL, empty, not convertible) gives the engine no text; when it
// replaces, the old document is deleted. 0 or a result code.
int feedEngine(IiuRun* run, uint32_t inode, const FetchedRow& row, uint16_t doc_type) {
  int rc = openPassHandle(run);
  if (rc != 0) return rc;
  const ShmSuperBlock* sb = shmSuper(run->set);
  BoundaryInfo boundaries;
  FieldBoundary sections[kSectionTags];
  char* text = nullptr;
  int32_t length = 0;
  bool owned = false;
  int prepared = 0;
  if (!row.text_null && !row.text.empty()) {
    prepared =
        prepareChangedDocument(row.text.data(), static_cast<int32_t>(row.text.size()), &boundaries,
                               sections, sb->codepage_kind, &text, &length, &owned);
  }
  ApiStatus status;
  std::memset(&status, 0, sizeof status);
  int docno = static_cast<int>(inode);
  if (prepared != 0 && length > 0) {
    DocInfo info;
    std::memset(&info, 0, sizeof info);
    info.usDocType = doc_type;
    int start = 0;
    engine().createIndexOneDocExt(run->handle, text, length, docno, &start,
                                  boundaries.fld_count > 0 ? &boundaries : nullptr, &info, &status);
    if (owned) std::free(text);
    if (status.retcode != 0) return passEngineFailed(run, __LINE__, status, true);
  } else {
    if (owned) std::free(text);
    if (doc_type == kDocReplaced) {
      engine().deleteDocs(run->handle, 1, &docno, 0, &status);
      if (status.retcode != 0) return passEngineFailed(run, __LINE__, status, false);
    }
  }
  if (run->numeric_count > 0) {
    ItemValue items[kShmItemColumns];
    int n = itemValues(run, row, items);
    DocInfo info;
    std::memset(&info, 0, sizeof info);
    info.usDocType = kDocReplaced;
    std::memset(&status, 0, sizeof status);
    engine().createItemIndexOneDocExt(run->handle, docno, n, items, &info, &status);
    if (status.retcode != 0) return passEngineFailed(run, __LINE__, status, true);
  }
  return 0;
}

// Commits after a block of rows was read (and its React rows written), so
// that the pass holds no lock on the base table while the engine works.
void endReading(IiuRun* run) {
  kq5::sqlca ca;
  kq5::EsqlCommit(run->ctx->hdbc, &ca);
}

void applied(IiuRun* run, const LogEntry& e) {
  run->applied_seqs.insert(run->applied_seqs.end(), e.seqs.begin(), e.seqs.end());
  ++run->applied;
}

char* dataAt(IiuRun* run, uint16_t area, uint32_t offset, uint32_t size) {
  if (area >= kShmDataAreas) return nullptr;
  int slot = kShmSlotData + area;
  if (run->set->view[slot] == nullptr ||
      static_cast<uint64_t>(offset) + size > shmSegmentBound(run->set, slot)) {
    return nullptr;
  }
  return static_cast<char*>(run->set->view[slot]) + offset;
}

}  // namespace

std::string rereadStatement(const ShmSuperBlock& sb) {
  std::string select = field(sb.select_text, kShmSelectSize);
  std::string upper = select;
  kq5::UpperAscii(&upper);
  size_t from = upper.find(kFrom);
  if (from == std::string::npos) return std::string();
  std::string out = upper.substr(0, from);
  for (int k = 0; k < kShmItemColumns; ++k) {
    std::string name = field(sb.item_col_name[k], kShmItemNameSize);
    if (!name.empty()) out += ", " + name;
  }
  // FROM, the blanks after it and the table as stored.
  size_t at = from + std::strlen(kFrom);
  while (at < select.size() && select[at] == ' ') ++at;
  size_t end = at;
  while (end < select.size() && !std::isspace(static_cast<unsigned char>(select[end]))) ++end;
  return out + kFrom + " " + select.substr(at, end - at);
}

std::string rereadCondition(const char* key_column, const char* key_typedecl) {
  std::string type = declaredTypeName(key_typedecl);
  if (!type.empty() && kq5::IsCastType(type)) return std::string(key_column) + " = " + type + "(?)";
  return "CHAR(" + std::string(key_column) + ") = ?";
}

std::string rereadListCondition(const char* key_column, const char* key_typedecl, size_t keys) {
  std::string type = declaredTypeName(key_typedecl);
  bool cast = !type.empty() && kq5::IsCastType(type);
  std::string marker = cast ? type + "(?)" : "?";
  std::string out = cast ? std::string(key_column) : "CHAR(" + std::string(key_column) + ")";
  out += " IN (";
  for (size_t i = 0; i < keys; ++i) out += (i > 0 ? "," : "") + marker;
  return out + ")";
}

int prepareChangedDocument(const char* text, int32_t length, BoundaryInfo* boundaries,
                           FieldBoundary* entries, int codepage_kind, char** converted,
                           int32_t* converted_length, bool* owned) {
  std::memset(boundaries, 0, sizeof *boundaries);
  *converted = const_cast<char*>(text);
  *converted_length = length;
  *owned = false;
  bool tagged = commandOptions.tag_count > 0;
  UConverter* db = databaseConverter();
  if (db == nullptr) {
    if (!tagged) return 1;
    std::memset(entries, 0, sizeof(FieldBoundary) * kSectionTags);
    return splitTextSections(text, length, boundaries, entries, codepage_kind) < 0 ? -1 : 1;
  }
  char* out = nullptr;
  int32_t out_length = 0;
  int rc = toIndexText(db, text, length, &out, &out_length);
  if (rc != kIcuOk) {
    printMsgWith(kMsgTextNotConverted, kMsgNewlineBoth, icuErrorName(rc), nullptr, 0);
    *converted = nullptr;
    *converted_length = 0;
    return 0;
  }
  *converted = out;
  *converted_length = out_length;
  *owned = true;
  if (!tagged) return 1;
  std::memset(entries, 0, sizeof(FieldBoundary) * kSectionTags);
  return splitUtf8Sections(out, out_length, boundaries, entries) < 0 ? -1 : 1;
}

int applyUpdates(IiuRun* run, std::vector<LogEntry>* entries) {
  struct Pair {
    const LogEntry* entry;
    uint32_t inode;
  };
  std::vector<Pair> pairs;
  for (const LogEntry& e : *entries) {
    if (e.operation != kLogUpdate || e.key.empty()) continue;
    int64_t n = run->keys.Find(e.key);
    if (n >= 0) pairs.push_back({&e, static_cast<uint32_t>(n)});
  }
  if (pairs.empty()) return 0;
  std::sort(pairs.begin(), pairs.end(),
            [](const Pair& a, const Pair& b) { return a.inode < b.inode; });
  Reread reread(run);
  int rc = reread.Open();
  if (rc != 0) return rc;
  ShmSuperBlock* sb = shmSuper(run->set);
  std::vector<const std::string*> keys;
  std::vector<FetchedRow> fetched;
  std::vector<bool> found;
  for (size_t first = 0; first < pairs.size(); first += kRereadBlock) {
    size_t end = std::min(pairs.size(), first + kRereadBlock);
    keys.clear();
    for (size_t i = first; i < end; ++i) keys.push_back(&pairs[i].entry->key);
    rc = reread.FetchBlock(keys, &fetched, &found);
    if (rc < 0) return rc;
    endReading(run);
    for (size_t i = first; i < end; ++i) {
      const Pair& p = pairs[i];
      if (!found[i - first]) continue;
      const FetchedRow& row = fetched[i - first];
      std::vector<std::string> values;
      uint32_t new_size = 0;
      if (!cachedValues(run, row, p.entry->key, &values, &new_size)) continue;
      ShmInode* inode = shmInode(run->set, p.inode);
      if (inode == nullptr) return kRowNotMapped;
      uint32_t old_size = 0;
      for (size_t j = 0; j < values.size(); ++j) old_size += inode->value_size[j];
      uint32_t old_all = rowSize(*inode);
      char* old_place = dataAt(run, inode->data_area, inode->data_offset, old_all);
      if (old_place == nullptr) return kRowNotMapped;
      ShmInode updated = *inode;
      run->undo.Save(inode, sizeof *inode);
      run->undo.Save(old_place, old_all);
      // The changed rows lie all over the cache: their bytes go through
      // the segments' files (shmWrite), in the order they always went.
      int old_slot = kShmSlotData + inode->data_area;
      if (new_size > old_size) {
        char* place = nullptr;
        uint16_t area = 0;
        int64_t offset = allocateRowSpace(run->set, new_size, &place, &area, run->marker_path);
        if (offset < 0) return static_cast<int>(offset);
        std::string bytes(new_size, static_cast<char>(kShmEmptyByte));
        storeRowValues(&updated, bytes.data(), values);
        if (!shmWrite(run->set, kShmSlotData + area, place, bytes.data(), new_size))
          return kRowNotMapped;
        updated.data_area = area;
        updated.data_offset = static_cast<uint32_t>(offset);
        // The inode takes the new place before the old bytes are let go.
        sb->data_area_freed[inode->data_area] += old_size;
        if (!shmWrite(run->set, kShmSlotInodes, inode, &updated, sizeof updated) ||
            !shmFill(run->set, old_slot, old_place, kShmEmptyByte, old_all))
          return kRowNotMapped;
      } else {
        sb->data_area_freed[inode->data_area] += old_size - new_size;
        std::string bytes(old_all, static_cast<char>(kShmEmptyByte));
        storeRowValues(&updated, bytes.data(), values);
        if (!shmWrite(run->set, old_slot, old_place, bytes.data(), old_all) ||
            !shmWrite(run->set, kShmSlotInodes, inode, &updated, sizeof updated))
          return kRowNotMapped;
      }
      rc = feedEngine(run, p.inode, row, kDocReplaced);
      if (rc != 0) return rc;
      applied(run, *p.entry);
    }
  }
  return 0;
}

void markApplying(IiuRun* run, const std::vector<LogEntry>& entries) {
  // The rows about to be re-read wait at STATUS 1, all marked at once:
  // the 'U' entries whose key has an inode, the 'I' entries with a key.
  LogEntry applying;
  for (const LogEntry& e : entries) {
    if (e.key.empty()) continue;
    bool update = e.operation == kLogUpdate && run->keys.Find(e.key) >= 0;
    if (update || e.operation == kLogInsert)
      applying.seqs.insert(applying.seqs.end(), e.seqs.begin(), e.seqs.end());
  }
  markLogRow(run, applying, kLogStatusApplying);
}

int applyInserts(IiuRun* run, std::vector<LogEntry>* entries) {
  std::vector<const LogEntry*> inserts;
  for (const LogEntry& e : *entries) {
    if (e.operation == kLogInsert && !e.key.empty()) inserts.push_back(&e);
  }
  if (inserts.empty()) return 0;
  Reread reread(run);
  int rc = reread.Open();
  if (rc != 0) return rc;
  ShmSuperBlock* sb = shmSuper(run->set);
  bool react = !FastRecovery(sb->lmtflags);
  std::string typedecl = field(sb->col_typedecl[0], kShmTypeDeclSize);
  std::vector<const std::string*> keys;
  std::vector<FetchedRow> block;
  std::vector<bool> block_found;
  // The rows of a group of blocks, in key order.
  std::vector<FetchedRow> fetched;
  std::vector<bool> found;
  std::vector<std::vector<std::string>> values;
  std::vector<uint32_t> sizes;
  std::vector<std::string> react_keys;
  for (size_t first = 0; first < inserts.size();) {
    fetched.clear();
    found.clear();
    react_keys.clear();
    size_t end = first;
    size_t bytes = 0;
    while (end < inserts.size() && end - first < kInsertGroupKeys && bytes < kInsertGroupBytes) {
      size_t block_end = std::min(inserts.size(), end + kRereadBlock);
      keys.clear();
      for (size_t i = end; i < block_end; ++i) keys.push_back(&inserts[i]->key);
      rc = reread.FetchBlock(keys, &block, &block_found);
      if (rc < 0) return rc;
      for (size_t i = 0; i < block.size(); ++i) {
        bytes += block[i].text.size();
        for (const std::string& v : block[i].values) bytes += v.size();
        fetched.push_back(std::move(block[i]));
        found.push_back(block_found[i]);
      }
      end = block_end;
    }
    // The rows that get inodes, from inode_count on in key order.
    values.assign(end - first, std::vector<std::string>());
    sizes.assign(end - first, 0);
    for (size_t i = 0; i < end - first; ++i) {
      if (found[i] &&
          !cachedValues(run, fetched[i], inserts[first + i]->key, &values[i], &sizes[i]))
        found[i] = false;
      if (found[i])
        react_keys.push_back(fetched[i].values.empty() ? std::string() : fetched[i].values[0]);
    }
    // Their React rows are committed before the cache holds the inodes, so
    // that a pass ended at any point leaves no inode without its React row;
    // the first group replaces what an earlier pass left beyond the inodes.
    if (react && (first == 0 || !react_keys.empty()))
      PutInodes2DB(run->ctx, run->index_id, sb->inode_count, react_keys, run->key_column,
                   typedecl.c_str(), first == 0);
    endReading(run);
    for (size_t i = 0; i < end - first; ++i) {
      if (!found[i]) continue;
      uint32_t n = sb->inode_count;
      ShmInode* inode = shmInode(run->set, n);
      uint64_t inode_at = static_cast<uint64_t>(n) * kShmInodeSize;
      if (inode == nullptr || !shmCommit(run->set, kShmSlotInodes, inode_at, inode_at + kShmInodeSize))
        return kIiuNoRoom;
      char* place = nullptr;
      uint16_t area = 0;
      int64_t offset = allocateRowSpace(run->set, sizes[i], &place, &area, run->marker_path);
      if (offset < 0) return static_cast<int>(offset);
      run->undo.Save(inode, sizeof *inode);
      ShmInode fresh;
      std::memset(&fresh, 0, sizeof fresh);
      fresh.data_area = area;
      fresh.data_offset = static_cast<uint32_t>(offset);
      std::string row_bytes(sizes[i], static_cast<char>(kShmEmptyByte));
      storeRowValues(&fresh, row_bytes.data(), values[i]);
      if (!shmWrite(run->set, kShmSlotData + area, place, row_bytes.data(), sizes[i]) ||
          !shmWrite(run->set, kShmSlotInodes, inode, &fresh, sizeof fresh))
        return kRowNotMapped;
      // The new inode counts once it is whole.
      sb->inode_count = n + 1;
      rc = feedEngine(run, n, fetched[i], kDocNew);
      if (rc != 0) return rc;
      // Its text is no longer needed.
      fetched[i] = FetchedRow();
      applied(run, *inserts[first + i]);
    }
    first = end;
  }
  return 0;
}
