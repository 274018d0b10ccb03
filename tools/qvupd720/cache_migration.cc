// The cache-file migration of qvupd720 and its test-file writer.
#include "tools/qvupd720/cache_migration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <vector>

#include "common/index_path.h"
#include "common/path.h"
#include "os/fd.h"
#include "os/sys_calls.h"
#include "tools/qvupd720/old_layouts.h"

namespace {

using vkt::Fd;

// ---- files -------------------------------------------------------------------

// Opens a file that must be a regular one: no link followed, no FIFO
// waited for.
int OpenRegular(const char* path, int flags, mode_t mode) {
  int fd = vktSys().open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (vktSys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    vktSys().close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int OpenInput(const char* path) { return OpenRegular(path, O_RDONLY, 0); }

// Creates (or, without `exclusive`, empties) a file for writing: read and
// write for the owner, read for the group that shares the cache, whatever
// the umask.
int OpenOutput(const char* path, bool exclusive) {
  return OpenRegular(path, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), 0640);
}

// Moves n bytes with `call` (a read or a write) until done, the end of the
// file or a failure; *err is the errno of a failed call, else 0.
template <typename Call>
size_t TransferFull(size_t n, int* err, Call call) {
  size_t done = 0;
  *err = 0;
  while (done < n) {
    ssize_t r = call(done, n - done);
    if (r < 0) {
      *err = errno;
      break;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t ReadFull(int fd, unsigned char* buf, size_t n, int* err) {
  return TransferFull(n, err, [&](size_t at, size_t k) { return vktSys().read(fd, buf + at, k); });
}

size_t WriteFull(int fd, const unsigned char* buf, size_t n, int* err) {
  return TransferFull(n, err, [&](size_t at, size_t k) { return vktSys().write(fd, buf + at, k); });
}

bool IsRegularFile(const char* path, off_t* size) {
  struct stat st;
  if (vktSys().lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size != nullptr) *size = st.st_size;
  return true;
}

bool Exists(const char* path) {
  struct stat st;
  return vktSys().lstat(path, &st) == 0;
}

// The end of the text of a short read or write: the errno phrase when the
// call failed, else the byte counts.
[[noreturn]] void RaiseShortTransfer(MIG_CONTEXT* ctx, int err, long long expected, size_t got) {
  if (err != 0) {
    append_errno_text(ctx, err);
  } else {
    size_t len = std::strlen(ctx->error_text);
    std::snprintf(ctx->error_text + len, sizeof ctx->error_text - len, "Should be %lld, actual %zu\n",
                  expected, got);
  }
  RaiseErrorText(ctx, kMigFileError);
}

// Raises the error of a failed file call: its line (the format with one or
// two paths), then the phrase of its errno.
[[noreturn]] void RaiseFileCallError(MIG_CONTEXT* ctx, int err, const char* format, const char* path,
                                     const char* other = nullptr) {
  FormatErrorText(ctx, format, path, other);
  append_errno_text(ctx, err);
  RaiseErrorText(ctx, kMigFileError);
}

// Writes the super block record to `out`, syncs and closes it, each step
// checked: the backup is removed only after this.
void WriteSuperblock(MIG_CONTEXT* ctx, Fd* out, const char* name, const ShmSuperBlock& sb) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&sb);
  int err = 0;
  size_t written = WriteFull(out->get(), bytes, sizeof sb, &err);
  if (written == sizeof sb && vktSys().fsync(out->get()) != 0) err = errno;
  if (written == sizeof sb && err == 0 && out->Close() != 0) err = errno;
  if (written == sizeof sb && err == 0) return;
  FormatErrorText(ctx, "Error writing SUPERBLOCK-data to %s\n", name);
  RaiseShortTransfer(ctx, err, static_cast<long long>(sizeof sb), written);
}

// Copies an old text entry (up to its NUL or its end) into a target entry,
// the target keeping its NUL; true when the text had to be cut.
bool CopyText(char* target, size_t target_size, const unsigned char* source, size_t source_size) {
  size_t n = strnlen(reinterpret_cast<const char*>(source), source_size);
  bool cut = n >= target_size;
  if (cut) n = target_size - 1;
  std::memcpy(target, source, n);
  target[n] = '\0';
  return cut;
}

void CopyTypeDeclaration(MIG_CONTEXT* ctx, ShmSuperBlock* sb, size_t c, const unsigned char* src) {
  if (CopyText(sb->col_typedecl[c], sizeof sb->col_typedecl[c], src, kOldTypeDeclSize)) {
    std::printf("The type declaration of column %zu of index %s is longer than %zu characters "
                "and was cut\n",
                c, ctx->index_name.c_str(), sizeof sb->col_typedecl[c] - 1);
  }
}

void CopyFlags(ShmSuperBlock* sb, const unsigned char* src) {
  size_t n = strnlen(reinterpret_cast<const char*>(src), kOldFlagsSize);
  std::memcpy(sb->lmtflags, src, n);
}

// Step 4 of both conversions: the size of a 7.1.x data file, when there is
// one, is the bytes used in data area a and its size.
void TakeDataSize(MIG_CONTEXT* ctx, ShmSuperBlock* sb) {
  std::string d = cache_file_path(ctx, kFileData71);
  off_t size = 0;
  if (!IsRegularFile(d.c_str(), &size)) return;
  sb->cur_data_used = static_cast<uint32_t>(size);
  sb->data_area_size[0] = static_cast<uint32_t>(size);
}

void StartRecord(ShmSuperBlock* sb) {
  sb->revision = SHM_REVISION;
  sb->create_time = static_cast<int32_t>(std::time(nullptr));
}

int16_t LoadI16(const unsigned char* p) { return static_cast<int16_t>(LoadLE16(p)); }

// Steps 1 to 3 that both old super blocks share: read the whole record,
// start the new one, and copy the key fields, the load statement and the
// 25 columns, which the old layouts hold in the same order.
template <typename Layout>
std::vector<unsigned char> ReadOldSuper(MIG_CONTEXT* ctx, ShmSuperBlock* sb, int in,
                                        const char* in_name, const char* release) {
  using L = Layout;
  std::vector<unsigned char> b(L::kSize);
  int err = 0;
  size_t got = ReadFull(in, b.data(), L::kSize, &err);
  if (got < L::kSize) {
    FormatErrorText(ctx, "Error reading %s SUPERBLOCK-data from %s\n", release, in_name);
    RaiseShortTransfer(ctx, err, static_cast<long long>(L::kSize), got);
  }
  StartRecord(sb);
  sb->key_unique = LoadI16(&b[L::kKeyUnique]);
  sb->key_position = LoadI16(&b[L::kKeyPosition]);
  sb->key_sqltype = LoadI16(&b[L::kKeySqltype]);
  CopyText(sb->select_text, sizeof sb->select_text, &b[L::kSelectText], kOldSelectSize);
  for (size_t c = 0; c < kOldColumns; ++c) {
    CopyText(sb->col_name[c], sizeof sb->col_name[c], &b[L::kColName + c * kOldColNameSize],
             kOldColNameSize);
    CopyTypeDeclaration(ctx, sb, c, &b[L::kColTypedecl + c * kOldTypeDeclSize]);
    sb->col_sqltype[c] = LoadI16(&b[L::kColSqltype + 2 * c]);
  }
  return b;
}

// Undo of region 1: S again from its backup. S is removed only when the
// backup exists; a failed rename raises its own error.
void UndoSuperblock(MIG_CONTEXT* ctx, const std::string& s, const std::string& s_backup) {
  MigTrace("TRACE: UnDoing SUPERBLOCK-Changes\n");
  if (Exists(s_backup.c_str())) vktSys().unlink(s.c_str());
  move_cache_file(ctx, s_backup.c_str(), s.c_str());
}

// Undo of regions 2 and 3: I again from its backup.
void UndoInodes(MIG_CONTEXT* ctx, const std::string& i, const std::string& i_backup) {
  MigTrace("TRACE: UnDoing INODE-Changes\n");
  vktSys().unlink(i.c_str());
  move_cache_file(ctx, i_backup.c_str(), i.c_str());
}

// The undo of a run that was killed after it moved I to its backup, found
// by the backup of S it left: A back to D when it was moved, then I again
// from I.sav71. Each step can be repeated after a kill of its own.
void UndoInterruptedRun(MIG_CONTEXT* ctx, const std::string& i, const std::string& i_backup,
                        const std::string& d, const std::string& a) {
  if (!Exists(i_backup.c_str())) return;
  if (!Exists(d.c_str()) && Exists(a.c_str())) {
    MigTrace("TRACE: Moving DATA-File from %s to %s\n", a.c_str(), d.c_str());
    move_cache_file(ctx, a.c_str(), d.c_str());
  }
  UndoInodes(ctx, i, i_backup);
}

// ---- the test files ----------------------------------------------------------

constexpr char kTestStatement[] = "This is the SQL-Statement of the Test-Superblock";
constexpr char kTestData[] = "This is the DATA-Testfile";
constexpr size_t kTestDataSize = sizeof kTestData - 1;
constexpr int kTestInodes = 11;
constexpr uint16_t kTestKeyUnique = 1, kTestKeyPosition = 17, kTestKeySqltype = 42;
constexpr uint16_t kTestCodepage = 437, kTestCodepage2 = 850;
constexpr uint32_t kTestInodeValue = 11;

// A test text into its entry of `width` bytes, which keeps a NUL.
void PutText(std::vector<unsigned char>* buf, size_t offset, size_t width, const char* text) {
  std::memcpy(buf->data() + offset, text, strnlen(text, width - 1));
}

template <typename Layout>
void PutTestColumns(std::vector<unsigned char>* buf) {
  char text[64];
  for (size_t c = 0; c < kOldColumns; ++c) {
    std::snprintf(text, sizeof text, "Test-Column %zu", c);
    PutText(buf, Layout::kColName + c * kOldColNameSize, kOldColNameSize, text);
    std::snprintf(text, sizeof text, "Type of Test-Column %zu", c);
    PutText(buf, Layout::kColTypedecl + c * kOldTypeDeclSize, kOldTypeDeclSize, text);
    StoreLE16(buf->data() + Layout::kColSqltype + 2 * c, static_cast<uint16_t>(2 * c));
  }
}

std::vector<unsigned char> TestSuper71() {
  using L = Super71Layout;
  std::vector<unsigned char> b(L::kSize, 0);
  StoreLE16(&b[L::kKeyUnique], kTestKeyUnique);
  StoreLE16(&b[L::kKeyPosition], kTestKeyPosition);
  StoreLE16(&b[L::kKeySqltype], kTestKeySqltype);
  PutText(&b, L::kSelectText, kOldSelectSize, kTestStatement);
  PutTestColumns<L>(&b);
  StoreLE16(&b[L::kCodepage], kTestCodepage);
  StoreLE16(&b[L::kCodepage2], kTestCodepage2);
  PutText(&b, L::kLmtflags, kOldFlagsSize, "Y");
  return b;
}

std::vector<unsigned char> TestSuper72() {
  using L = Super72Layout;
  std::vector<unsigned char> b(L::kSize, 0);
  StoreLE16(&b[L::kKeyUnique], kTestKeyUnique);
  StoreLE16(&b[L::kKeyPosition], kTestKeyPosition);
  StoreLE16(&b[L::kKeySqltype], kTestKeySqltype);
  PutText(&b, L::kSelectText, kOldSelectSize, kTestStatement);
  PutTestColumns<L>(&b);
  StoreLE16(&b[L::kCodepageKind], kTestCodepage);
  StoreLE16(&b[L::kDbCcsid], kTestCodepage2);
  PutText(&b, L::kLmtflags, kOldFlagsSize, "Y");
  char text[64];
  for (size_t c = 0; c < kOldItemColumns; ++c) {
    std::snprintf(text, sizeof text, "Test-Numeric-Column %zu", c);
    PutText(&b, L::kItemColName + c * kOldItemNameSize, kOldItemNameSize, text);
  }
  // The 32-bit value 11 where the inode growth percentage and the current
  // data area lie.
  StoreLE32(&b[L::kInodeGrowPct], kTestInodeValue);
  return b;
}

std::vector<unsigned char> TestInodes71() {
  std::vector<unsigned char> b(kTestInodes * Inode71Layout::kSize, 0);
  for (int n = 0; n < kTestInodes; ++n) {
    unsigned char* r = &b[n * Inode71Layout::kSize];
    StoreLE32(r + Inode71Layout::kDataOffset, 0);
    for (size_t j = 0; j < kOldColumns; ++j) {
      StoreLE16(r + Inode71Layout::kValueSize + 2 * j, static_cast<uint16_t>(j + 1));
    }
  }
  return b;
}

// Writes one test file: 2 when written whole, 1 when the write or the close
// failed, 0 when it could not be opened.
int WriteTestFile(const std::string& path, const std::vector<unsigned char>& bytes,
                  bool exclusive) {
  Fd f(OpenOutput(path.c_str(), exclusive));
  if (!f.valid()) return 0;
  int err = 0;
  if (WriteFull(f.get(), bytes.data(), bytes.size(), &err) != bytes.size() || f.Close() != 0) return 1;
  return 2;
}

}  // namespace

void append_errno_text(MIG_CONTEXT* ctx, int error_number) {
  const char* phrase = nullptr;
  switch (error_number) {
    case ENOENT: phrase = "Error %d: File or path not found\n"; break;
    case EBADF: phrase = "Error %d: Bad file number\n"; break;
    case EACCES: phrase = "Error %d: File couldn't be accessed\n"; break;
    case EEXIST: phrase = "Error %d: File already exists\n"; break;
    case EINVAL: phrase = "Error %d: Invalid chars, flags or mode\n"; break;
    case EMFILE: phrase = "Error %d: Too many open files\n"; break;
    case ENOSPC: phrase = "Error %d: No space left on device\n"; break;
    default: phrase = "Unknown error %d\n"; break;
  }
  size_t len = std::strlen(ctx->error_text);
  std::snprintf(ctx->error_text + len, sizeof ctx->error_text - len, phrase, error_number);
}

std::string cache_file_path(MIG_CONTEXT* ctx, int kind_code) {
  // The identifier comes from the catalogue: with a separator it would
  // name files outside the index directory.
  if (ctx->index_name.find(kPathSep) != std::string::npos) {
    FormatErrorText(ctx, "The identifier %s of an index in %s holds a separator\n",
                    ctx->index_name.c_str(), ctx->index_dir);
    RaiseErrorText(ctx, kMigFileError);
  }
  char index_path[kIndexPathMax + 1];
  char marker[kMarkerPathMax + 1];
  if (!buildIndexPath(ctx->index_dir, ctx->index_name.c_str(), index_path, sizeof index_path) ||
      !buildMarkerPath(index_path, marker, sizeof marker)) {
    FormatErrorText(ctx, "The cache file names of index %s in %s are too long\n",
                    ctx->index_name.c_str(), ctx->index_dir);
    RaiseErrorText(ctx, kMigFileError);
  }
  return std::string(marker) + std::to_string(kind_code);
}

void move_cache_file(MIG_CONTEXT* ctx, const char* from, const char* to) {
  if (vktSys().rename(from, to) == 0) return;
  RaiseFileCallError(ctx, errno, "Error saving %s to %s\n", from, to);
}

void convert_superblock_71(MIG_CONTEXT* ctx, ShmSuperBlock* sb, int in, int out,
                           const char* in_name) {
  (void)out;
  using L = Super71Layout;
  std::vector<unsigned char> b = ReadOldSuper<L>(ctx, sb, in, in_name, "V7.1.x");
  sb->codepage_kind = LoadI16(&b[L::kCodepage]);
  CopyFlags(sb, &b[L::kLmtflags]);
  sb->state_flags = 0;
  TakeDataSize(ctx, sb);
}

void convert_superblock_72ga(MIG_CONTEXT* ctx, ShmSuperBlock* sb, int in, int out,
                             const char* in_name) {
  (void)out;
  using L = Super72Layout;
  std::vector<unsigned char> b = ReadOldSuper<L>(ctx, sb, in, in_name, "V7.2 GA");
  sb->codepage_kind = LoadI16(&b[L::kCodepageKind]);
  sb->db_ccsid = LoadI16(&b[L::kDbCcsid]);
  CopyFlags(sb, &b[L::kLmtflags]);
  for (size_t c = 0; c < kOldItemColumns; ++c) {
    CopyText(sb->item_col_name[c], sizeof sb->item_col_name[c],
             &b[L::kItemColName + c * kOldItemNameSize], kOldItemNameSize);
  }
  sb->state_flags = LoadLE16(&b[L::kStateFlags]);
  sb->inode_area_size = LoadLE32(&b[L::kInodeAreaSize]);
  sb->inode_count = LoadLE32(&b[L::kInodeCount]);
  sb->inode_grow_pct = LoadLE16(&b[L::kInodeGrowPct]);
  sb->cur_data_area = LoadLE16(&b[L::kCurDataArea]);
  sb->cur_data_used = LoadLE32(&b[L::kCurDataUsed]);
  for (size_t a = 0; a < kOldDataAreas; ++a) {
    sb->data_area_size[a] = LoadLE32(&b[L::kDataAreaSize + 4 * a]);
    sb->data_area_freed[a] = LoadLE32(&b[L::kDataAreaFreed + 4 * a]);
  }
  sb->data_grow_pct = LoadLE16(&b[L::kDataGrowPct]);
  sb->max_data_areas = LoadLE16(&b[L::kMaxDataAreas]);
  sb->new_data_area_size = LoadLE32(&b[L::kNewDataAreaSize]);
  sb->memory_budget = LoadLE32(&b[L::kMemoryBudget]);
  TakeDataSize(ctx, sb);
}

int migrate_superblock(MIG_CONTEXT* ctx, ShmSuperBlock* sb) {
  std::string s = cache_file_path(ctx, kFileSuper);
  std::string s_backup = s + kBackupSuffix;
  MigTrace("TRACE: Migrating SUPERBLOCK from %s to %s\n", s_backup.c_str(), s.c_str());
  Fd in(OpenInput(s_backup.c_str()));
  if (!in.valid()) RaiseFileCallError(ctx, errno, "Error opening SUPERBLOCK-input-file %s\n", s_backup.c_str());
  struct stat st;
  long long size = vktSys().fstat(in.get(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  if (size != static_cast<long long>(Super71Layout::kSize) &&
      size != static_cast<long long>(Super72Layout::kSize)) {
    in.Close();
    FormatErrorText(ctx,
                    "SUPERBLOCK-input-file %s has wrong size %lld, should be %zu for "
                    "7.1.x-Indices or %zu for 7.2GA-Indices\n",
                    s.c_str(), size, Super71Layout::kSize, Super72Layout::kSize);
    RaiseErrorText(ctx, kMigFileError);
  }
  Fd out(OpenOutput(s.c_str(), false));
  if (!out.valid()) {
    int err = errno;
    in.Close();
    RaiseFileCallError(ctx, err, "Error opening SUPERBLOCK-output-file %s\n", s.c_str());
  }
  int release;
  if (size == static_cast<long long>(Super71Layout::kSize)) {
    std::printf("Index %s is LMT Version 7.1.x.\n", ctx->index_name.c_str());
    convert_superblock_71(ctx, sb, in.get(), out.get(), s_backup.c_str());
    release = kRelease71;
  } else {
    std::printf("Index %s is LMT Version 7.2 GA.\n", ctx->index_name.c_str());
    convert_superblock_72ga(ctx, sb, in.get(), out.get(), s_backup.c_str());
    release = kRelease72GA;
  }
  WriteSuperblock(ctx, &out, s.c_str(), *sb);
  in.Close();
  return release;
}

void migrate_inodes(MIG_CONTEXT* ctx, ShmSuperBlock* sb) {
  std::string i = cache_file_path(ctx, kFileInodes);
  std::string i_backup = i + kBackupSuffix;
  MigTrace("TRACE: Migrating INODE from %s to %s\n", i_backup.c_str(), i.c_str());
  Fd in(OpenInput(i_backup.c_str()));
  if (!in.valid()) RaiseFileCallError(ctx, errno, "Error opening INODE-input-file %s\n", i_backup.c_str());
  Fd out(OpenOutput(i.c_str(), false));
  if (!out.valid()) {
    int err = errno;
    in.Close();
    RaiseFileCallError(ctx, err, "Error opening INODE-output-file %s\n", i.c_str());
  }
  struct stat st;
  long long size = vktSys().fstat(in.get(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  long long n = size / static_cast<long long>(Inode71Layout::kSize);
  MigTrace("TRACE: Actual INODE-Status: %lld bytes, %lld INODEs\n", size, n);

  // The whole file is read (a tail shorter than a record included) and
  // converted record by record, a block of records at a time.
  constexpr size_t kBlockRecords = 4096;
  std::vector<unsigned char> old(kBlockRecords * Inode71Layout::kSize);
  std::vector<ShmInode> inodes(kBlockRecords);
  long long read_total = 0;
  long long written_total = 0;
  int32_t number = 0;
  while (read_total < size) {
    size_t want = static_cast<size_t>(
        std::min<long long>(size - read_total, static_cast<long long>(old.size())));
    int err = 0;
    size_t got = ReadFull(in.get(), old.data(), want, &err);
    read_total += static_cast<long long>(got);
    if (got < want) {
      FormatErrorText(ctx, "Error reading INODE-data from %s\n", i_backup.c_str());
      RaiseShortTransfer(ctx, err, size, static_cast<size_t>(read_total));
    }
    size_t records = got / Inode71Layout::kSize;
    std::memset(inodes.data(), 0, records * sizeof(ShmInode));
    for (size_t k = 0; k < records; ++k) {
      const unsigned char* r = &old[k * Inode71Layout::kSize];
      ShmInode& node = inodes[k];
      node.data_area = 0;
      node.order_number = number++;
      node.data_offset = LoadLE32(r + Inode71Layout::kDataOffset);
      for (size_t j = 0; j < kOldColumns; ++j) {
        node.value_size[j] = LoadLE16(r + Inode71Layout::kValueSize + 2 * j);
      }
    }
    size_t bytes = records * sizeof(ShmInode);
    size_t written = WriteFull(out.get(), reinterpret_cast<const unsigned char*>(inodes.data()),
                               bytes, &err);
    written_total += static_cast<long long>(written);
    if (written < bytes) {
      FormatErrorText(ctx, "Error writing INODE-data to %s\n", i.c_str());
      RaiseShortTransfer(ctx, err, n * static_cast<long long>(sizeof(ShmInode)),
                         static_cast<size_t>(written_total));
    }
  }
  int err = 0;
  if (vktSys().fsync(out.get()) != 0 || out.Close() != 0) err = errno;
  if (err != 0) {
    FormatErrorText(ctx, "Error writing INODE-data to %s\n", i.c_str());
    RaiseShortTransfer(ctx, err, 0, 0);
  }
  // The converted super block carries the inodes it describes.
  sb->inode_count = static_cast<uint32_t>(n);
  sb->inode_area_size = static_cast<uint32_t>(n * static_cast<long long>(sizeof(ShmInode)));
}

void upgrade_index_cache(MIG_CONTEXT* ctx) {
  std::printf("Upgrading Index %s.\n", ctx->index_name.c_str());
  ShmSuperBlock sb;
  std::memset(&sb, 0, sizeof sb);
  std::string s = cache_file_path(ctx, kFileSuper);
  std::string i = cache_file_path(ctx, kFileInodes);
  std::string d = cache_file_path(ctx, kFileData71);
  std::string a = cache_file_path(ctx, kFileDataA);
  std::string s_backup = s + kBackupSuffix;
  std::string i_backup = i + kBackupSuffix;

  // An index of this release keeps its cache in shared memory: with no
  // cache file of a previous release and no backup of an unfinished run
  // there is nothing to migrate, and nothing is touched.
  bool any = false;
  for (const std::string* f : {&s, &s_backup, &i, &i_backup, &d, &a}) any = any || Exists(f->c_str());
  if (!any) {
    std::printf("Index %s has no cache files of a previous release: nothing to migrate.\n",
                ctx->index_name.c_str());
    return;
  }

  int release = 0;
  // A backup of S that is already there was left by a run that did not
  // finish: the undo puts back every file that run changed.
  bool leftover = Exists(s_backup.c_str());
  try {  // region 1
    MigTrace("TRACE: Moving SUPERBLOCK-File from %s to %s\n", s.c_str(), s_backup.c_str());
    move_cache_file(ctx, s.c_str(), s_backup.c_str());
    MigTrace("TRACE: Starting SUPERBLOCK-Migration\n");
    release = migrate_superblock(ctx, &sb);
  } catch (...) {
    if (leftover) UndoInterruptedRun(ctx, i, i_backup, d, a);
    UndoSuperblock(ctx, s, s_backup);
    throw;
  }

  if (release == kRelease71) {
    MigTrace("TRACE: Moving INODE-File from %s to %s\n", i.c_str(), i_backup.c_str());
    try {
      move_cache_file(ctx, i.c_str(), i_backup.c_str());
    } catch (...) {
      UndoSuperblock(ctx, s, s_backup);
      throw;
    }
    try {  // regions 2 and 3
      MigTrace("TRACE: Starting INODE-Migration\n");
      migrate_inodes(ctx, &sb);
      Fd out(OpenOutput(s.c_str(), false));
      if (!out.valid()) RaiseFileCallError(ctx, errno, "Error opening SUPERBLOCK-output-file %s\n", s.c_str());
      WriteSuperblock(ctx, &out, s.c_str(), sb);
      MigTrace("TRACE: Moving DATA-File from %s to %s\n", d.c_str(), a.c_str());
      move_cache_file(ctx, d.c_str(), a.c_str());
    } catch (...) {
      UndoInodes(ctx, i, i_backup);
      UndoSuperblock(ctx, s, s_backup);
      throw;
    }
  }
  // The backup of S goes first: while it is there, a later run undoes this
  // one whole (a backup of I left alone after it names no unfinished run).
  MigTrace("TRACE: Removing old SUPERBLOCK-File %s\n", s_backup.c_str());
  vktSys().unlink(s_backup.c_str());
  if (release == kRelease71) {
    MigTrace("TRACE: Removing old INODE-File %s\n", i_backup.c_str());
    vktSys().unlink(i_backup.c_str());
  }
}

void write_test_files(MIG_CONTEXT* ctx) {
  std::string s = cache_file_path(ctx, kFileSuper);
  struct TestFile {
    std::string name;
    std::vector<unsigned char> bytes;
    bool exclusive;
    const char* open_text;
    const char* write_text;
  };
  TestFile files[] = {
      {s + "-71", TestSuper71(), false, "Can't open SUPERBLOCK71-Testfile %s",
       "Can't write SUPERBLOCK71 to Testfile %s"},
      {s + "-720", TestSuper72(), false, "Can't open SUPERBLOCK720-Testfile %s",
       "Can't write SUPERBLOCK720 to Testfile %s"},
      // The inode and data files take the index's own names: never over a
      // file that is there.
      {cache_file_path(ctx, kFileInodes), TestInodes71(), true, "Can't open INODE-Testfile %s",
       "Can't write INODE71 to Testfile %s"},
      {cache_file_path(ctx, kFileData71),
       std::vector<unsigned char>(kTestData, kTestData + kTestDataSize), true,
       "Can't open DATA-Testfile %s", "Can't write DATA to Testfile %s"},
  };
  for (size_t k = 0; k < sizeof files / sizeof files[0]; ++k) {
    const TestFile& f = files[k];
    int done = WriteTestFile(f.name, f.bytes, f.exclusive);
    if (done < 2) {
      FormatErrorText(ctx, done == 0 ? f.open_text : f.write_text, f.name.c_str());
      RaiseErrorText(ctx, kMigFileError);
    }
    size_t size = f.bytes.size();
    switch (k) {
      case 0:
        std::printf("Testfile %s for SUPERBLOCK71 written,\n\t%zu(%zu*1) bytes\n", f.name.c_str(),
                    size, size);
        break;
      case 1:
        std::printf("Testfile %s for SUPERBLOCK720 written,\n\t%zu(%zu*1) bytes\n", f.name.c_str(),
                    size, size);
        break;
      case 2:
        std::printf("Testfile %s for INODE71 written,\n\t%zu(%zu*%d) bytes\n", f.name.c_str(), size,
                    Inode71Layout::kSize, kTestInodes);
        break;
      default:
        std::printf("Testfile %s for DATA written,\n\t%zu bytes\n", f.name.c_str(), size);
        break;
    }
  }
}
