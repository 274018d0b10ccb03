#include "engine/base/stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/path.h"
#include "engine/base/read_cache.h"
#include "engine/base/status.h"
#include "engine/base/sys_io.h"

namespace {

constexpr mode_t kFileMode = kVktFileMode;
constexpr mode_t kDirMode = kVktDirMode;

struct ModeFlags {
  int flags;
  bool exclusive;
};

bool MapMode(const char* mode, ModeFlags* out) {
  static const struct {
    const char* mode;
    int flags;
    bool exclusive;
  } kModes[] = {
      {"rb", O_RDONLY, false},
      {"wb", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, false},
      {"rb+", O_RDWR | O_NOFOLLOW, false},
      {"wb+", O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, false},
      {"ab", O_WRONLY | O_APPEND | O_NOFOLLOW, false},
      {"wb+x", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, true},
  };
  if (mode == nullptr) return false;
  for (const auto& m : kModes) {
    if (std::strcmp(mode, m.mode) == 0) {
      // Every file is opened without blocking and used only when regular.
      out->flags = m.flags | O_NONBLOCK;
      out->exclusive = m.exclusive;
      return true;
    }
  }
  return false;
}

bool Writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

void Fail(EngineStream* s, int err) {
  if (s->error == 0) s->error = err != 0 ? err : EIO;
}

// A stream reads and writes only regular files: its files are opened
// without blocking (O_NONBLOCK, kept in the stream's flags: a FIFO or a
// device never holds the caller), for writing without following a symlink
// (O_NOFOLLOW), and checked on the descriptor. A file that claims no bytes
// must also read none: the files of /proc claim 0 and read more (or fail).
bool RegularOnly(int flags) { return (flags & O_NONBLOCK) != 0; }

bool IsRegular(int fd, int flags) {
  const VktSysTable& sys = vktSys();
  struct stat st;
  if (sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size != 0 || Writes(flags)) return true;
  unsigned char probe;
  return sys.read(fd, &probe, 1) == 0;
}

// Opens a file of the stream: access mode and, for a stream of regular
// files, O_NONBLOCK and the check (errno kVktStreamNotRegular).
int OpenFile(const char* name, int flags, mode_t mode) {
  const VktSysTable& sys = vktSys();
  int fd = sys.open(name, flags, mode);
  if (fd < 0 && errno == ELOOP && (flags & O_NOFOLLOW) != 0) errno = kVktStreamNotRegular;
  if (fd < 0 || !RegularOnly(flags) || IsRegular(fd, flags)) return fd;
  sys.close(fd);
  errno = kVktStreamNotRegular;
  return -1;
}

// "<dir>/<nnnn>": the name of piece n.
bool PieceName(const EngineStream* s, int n, char* out, size_t cap) {
  char leaf[8];
  std::snprintf(leaf, sizeof leaf, "%04x", static_cast<unsigned>(n));
  return vktPathJoin(out, cap, s->dirname, leaf);
}

// Opens piece n (kept when already open); the position within it becomes 0.
bool OpenPiece(EngineStream* s, int n) {
  if (n == s->open_piece) return true;
  if (n < 0 || n > kVktMaxPiece) {
    Fail(s, EFBIG);
    return false;
  }
  char name[PATH_MAX];
  if (!PieceName(s, n, name, sizeof name)) {
    Fail(s, ENAMETOOLONG);
    return false;
  }
  const VktSysTable& sys = vktSys();
  int access = s->flags & (O_ACCMODE | O_NONBLOCK | O_NOFOLLOW);
  int fd = OpenFile(name, access, kFileMode);
  if (fd < 0 && errno == ENOENT && Writes(s->flags)) {
    fd = OpenFile(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, kFileMode);
  }
  if (fd < 0) {
    Fail(s, errno);
    return false;
  }
  if (s->fd >= 0 && sys.close(s->fd) != 0) {
    int err = errno;
    sys.close(fd);
    s->fd = -1;
    s->open_piece = -1;
    Fail(s, err);
    return false;
  }
  s->fd = fd;
  s->open_piece = n;
  s->piece_pos = 0;
  return true;
}

bool PositionPiece(EngineStream* s, int64_t off) {
  if (s->piece_pos == off) return true;
  if (vktSys().lseek(s->fd, off, SEEK_SET) < 0) {
    Fail(s, errno);
    return false;
  }
  s->piece_pos = off;
  return true;
}

// Writes one byte at offset off of the open piece.
bool WriteByteAt(EngineStream* s, int64_t off, int* err) {
  if (!PositionPiece(s, off)) {
    *err = s->error;
    return false;
  }
  static const unsigned char kZero = 0;
  ssize_t w = vktSys().write(s->fd, &kZero, 1);
  if (w == 1) {
    s->piece_pos = off + 1;
    return true;
  }
  *err = w < 0 ? errno : EIO;
  s->piece_pos = -1;
  return false;
}

// Is there free space on the device although a write of len bytes failed?
bool DiskHasSpace(EngineStream* s, int64_t len) {
  const VktSysTable& sys = vktSys();
  if (s->fd < 0 || sys.fsync(s->fd) != 0) return false;
  struct statvfs vfs;
  if (sys.statvfs(s->dirname, &vfs) != 0) return false;
  uint64_t cluster = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  if (cluster == 0) return false;
  return static_cast<uint64_t>(vfs.f_bavail) > static_cast<uint64_t>(len) / cluster;
}

// A refusal that marks the file system's size limit rather than a fault.
bool IsSizeLimit(EngineStream* s, int err, int64_t len) {
  return err == EFBIG || (err == ENOSPC && DiskHasSpace(s, len));
}

// Records that the current piece can hold no more than `reached` bytes. The
// piece size is fixed at the first such limit and never changes afterwards.
bool RollOver(EngineStream* s, int64_t reached) {
  if (reached <= 0) {
    Fail(s, EFBIG);
    return false;
  }
  if (s->piece_size == kVktMaxFilePos) {
    s->piece_size = reached;
    return true;
  }
  if (reached == s->piece_size) return true;
  Fail(s, EFBIG);
  return false;
}

// Makes the logical file reach position `target` (> total) with zero bytes.
bool Extend(EngineStream* s, int64_t target) {
  while (s->total < target) {
    int n = static_cast<int>(s->total / s->piece_size);
    int64_t off = s->total % s->piece_size;
    if (!OpenPiece(s, n)) return false;
    int64_t gap_end = target - static_cast<int64_t>(n) * s->piece_size;
    int64_t want = gap_end < s->piece_size ? gap_end : s->piece_size;
    int err = 0;
    int64_t reached = want;
    if (!WriteByteAt(s, want - 1, &err)) {
      if (!IsSizeLimit(s, err, 1)) {
        Fail(s, err);
        return false;
      }
      int64_t lo = off, hi = want - 1;
      while (lo < hi) {
        int64_t mid = (lo + hi + 1) / 2;
        if (WriteByteAt(s, mid - 1, &err)) {
          lo = mid;
        } else if (IsSizeLimit(s, err, 1)) {
          hi = mid - 1;
        } else {
          Fail(s, err);
          return false;
        }
      }
      reached = lo;
    }
    s->total = static_cast<int64_t>(n) * s->piece_size + reached;
    if (s->total < target && !RollOver(s, reached)) return false;
  }
  s->piece_pos = -1;
  return true;
}

// Writes bytes [0, len) of p at offset off of the open piece, finding by
// bisection the longest prefix the file system still accepts.
int64_t BisectWrite(EngineStream* s, const unsigned char* p, int64_t off, int64_t len) {
  int64_t lo = 0, hi = len;
  while (lo < hi) {
    int64_t mid = (lo + hi + 1) / 2;
    if (!PositionPiece(s, off + lo)) return lo;
    ssize_t w = vktSys().write(s->fd, p + lo, static_cast<size_t>(mid - lo));
    if (w > 0) {
      s->piece_pos = off + lo + w;
      lo += w;
      if (lo < mid) hi = lo;  // a partial write marks the limit
    } else if (w < 0 && errno == ENOSPC) {
      s->piece_pos = -1;
      hi = mid - 1;
    } else {
      s->piece_pos = -1;
      break;
    }
  }
  return lo;
}

// Reads up to n bytes at the logical position of a piece directory.
int64_t PieceRead(EngineStream* s, unsigned char* p, int64_t n) {
  int64_t pos = s->fdpos;
  if (n > kVktMaxFilePos - pos) {
    Fail(s, EINVAL);
    return -1;
  }
  int64_t got = 0;
  while (pos < s->total && got < n) {
    int piece = static_cast<int>(pos / s->piece_size);
    int64_t off = pos % s->piece_size;
    if (!OpenPiece(s, piece)) return -1;
    int64_t chunk = n - got;
    if (chunk > s->piece_size - off) chunk = s->piece_size - off;
    if (chunk > s->total - pos) chunk = s->total - pos;
    // At its offset: one call, and the descriptor's position (piece_pos)
    // stays where writes expect it.
    ssize_t r = vktSys().pread(s->fd, p + got, static_cast<size_t>(chunk), static_cast<off_t>(off));
    if (r < 0) {
      Fail(s, errno);
      return -1;
    }
    if (r == 0) break;
    pos += r;
    got += r;
  }
  s->fdpos = pos;
  return got;
}

// Writes n bytes at the logical position of a piece directory; returns the
// number written (the error is set when short).
int64_t PieceWrite(EngineStream* s, const unsigned char* p, int64_t n) {
  if (s->append) s->fdpos = s->total;
  if (s->fdpos > s->total && !Extend(s, s->fdpos)) return 0;
  if (n > kVktMaxFilePos - s->fdpos) {
    Fail(s, EINVAL);
    return 0;
  }
  int64_t done = 0;
  while (done < n) {
    int64_t pos = s->fdpos;
    int piece = static_cast<int>(pos / s->piece_size);
    int64_t off = pos % s->piece_size;
    if (!OpenPiece(s, piece) || !PositionPiece(s, off)) break;
    int64_t chunk = n - done;
    if (chunk > s->piece_size - off) chunk = s->piece_size - off;
    ssize_t w = vktSys().write(s->fd, p + done, static_cast<size_t>(chunk));
    int64_t wrote = w > 0 ? w : 0;
    if (w <= 0) {
      int err = w < 0 ? errno : EIO;
      s->piece_pos = -1;
      if (err == ENOSPC && DiskHasSpace(s, chunk)) {
        wrote = BisectWrite(s, p + done, off, chunk);
        if (wrote == chunk) {
          // The refusal did not come back: no size limit was met.
          s->fdpos = pos + wrote;
          done += wrote;
          if (s->fdpos > s->total) s->total = s->fdpos;
          continue;
        }
        err = EFBIG;
      }
      if (err != EFBIG) {
        Fail(s, err);
        break;
      }
      s->fdpos = pos + wrote;
      done += wrote;
      if (s->fdpos > s->total) s->total = s->fdpos;
      if (!RollOver(s, off + wrote)) break;
      continue;
    }
    s->piece_pos = off + wrote;
    s->fdpos = pos + wrote;
    done += wrote;
    if (s->fdpos > s->total) s->total = s->fdpos;
  }
  return done;
}

void FreeKept(EngineStream* s) {
  if (s->read_cache == nullptr) return;
  vktReadCacheDropFile(s->read_cache, s->read_file);
  s->read_cache = nullptr;
  s->read_file = 0;
}

// A read through the stream's read cache: the bytes at the logical
// position copied from the blocks that hold them; each run of blocks that
// are not held read from the file in one read (whole blocks, the last one
// up to the end of the file), kept, and copied. Returns the bytes copied
// (fewer than n only at the end of the file) or -1.
int64_t CachedRead(EngineStream* s, unsigned char* p, int64_t n) {
  VktReadCache* c = s->read_cache;
  const int64_t start = s->fdpos;
  if (n > kVktMaxFilePos - start) {
    Fail(s, EINVAL);
    return -1;
  }
  const int64_t end = start + n < s->total ? start + n : s->total;
  int64_t pos = start;
  while (pos < end) {
    const int64_t block = pos / kVktReadBlock;
    const int64_t in_block = pos - block * kVktReadBlock;
    int32_t held = 0;
    const unsigned char* d = vktReadCacheFind(c, s->read_file, block, &held);
    if (d != nullptr) {
      if (in_block >= held) break;  // the file ended there
      const int64_t take = held - in_block < end - pos ? held - in_block : end - pos;
      std::memcpy(p + (pos - start), d + in_block, static_cast<size_t>(take));
      pos += take;
      continue;
    }
    int64_t last = block;  // the run of missing blocks the read still needs
    const int64_t last_needed = (end - 1) / kVktReadBlock;
    while (last < last_needed && vktReadCacheFind(c, s->read_file, last + 1, &held) == nullptr) ++last;
    const int64_t from = block * kVktReadBlock;
    const int64_t to = (last + 1) * kVktReadBlock < s->total ? (last + 1) * kVktReadBlock : s->total;
    unsigned char* area = vktReadCacheScratch(c, to - from);
    if (area == nullptr) {  // without memory: the rest straight from the file
      s->fdpos = pos;
      const int64_t r = PieceRead(s, p + (pos - start), end - pos);
      if (r < 0) return -1;
      s->fdpos = pos + r;
      return pos + r - start;
    }
    s->fdpos = from;
    const int64_t got = PieceRead(s, area, to - from);
    if (got < 0) return -1;
    for (int64_t b = 0; b * kVktReadBlock < got; ++b) {
      const int64_t len = got - b * kVktReadBlock < kVktReadBlock ? got - b * kVktReadBlock : kVktReadBlock;
      vktReadCachePut(c, s->read_file, block + b, area + b * kVktReadBlock, static_cast<int32_t>(len));
    }
    if (got <= in_block) break;
    const int64_t take = from + got - pos < end - pos ? from + got - pos : end - pos;
    std::memcpy(p + (pos - start), area + in_block, static_cast<size_t>(take));
    pos += take;
    if (got < to - from) break;
  }
  s->fdpos = pos;
  return pos - start;
}

// Unbuffered transfer at the stream's descriptor position.
int64_t RawRead(EngineStream* s, unsigned char* p, int64_t n) {
  if (s->pieces && s->read_cache != nullptr) return CachedRead(s, p, n);
  if (s->pieces) return PieceRead(s, p, n);
  ssize_t r = vktSys().read(s->fd, p, static_cast<size_t>(n));
  if (r < 0) {
    Fail(s, errno);
    return -1;
  }
  s->fdpos += r;
  return r;
}

int64_t RawWrite(EngineStream* s, const unsigned char* p, int64_t n) {
  FreeKept(s);
  if (s->pieces) return PieceWrite(s, p, n);
  const VktSysTable& sys = vktSys();
  int64_t done = 0;
  while (done < n) {
    ssize_t w = sys.write(s->fd, p + done, static_cast<size_t>(n - done));
    if (w <= 0) {
      Fail(s, w < 0 ? errno : kVktStreamShortWrite);
      break;
    }
    done += w;
  }
  if (s->append) {
    off_t at = sys.lseek(s->fd, 0, SEEK_CUR);
    s->fdpos = at >= 0 ? at : s->fdpos + done;
  } else {
    s->fdpos += done;
  }
  return done;
}

bool RawSeek(EngineStream* s, int64_t pos) {
  if (!s->pieces && vktSys().lseek(s->fd, pos, SEEK_SET) < 0) {
    Fail(s, errno);
    return false;
  }
  s->fdpos = pos;
  return true;
}

int64_t LogicalPos(const EngineStream* s) {
  if (s->state == 'R') return s->fdpos - s->count;
  if (s->state == 'W') return s->fdpos + s->count;
  return s->fdpos;
}

// Writes the pending bytes.
bool FlushPending(EngineStream* s) {
  if (s->state != 'W') return true;
  int64_t n = s->count;
  s->state = 0;
  s->count = 0;
  if (n == 0) return true;
  int64_t w = RawWrite(s, s->buf, n);
  if (w < n) {
    Fail(s, kVktStreamShortWrite);
    return false;
  }
  return true;
}

// Leaves the read state: the descriptor returns to the logical position.
bool DropReadAhead(EngineStream* s) {
  if (s->state != 'R') return true;
  int64_t pos = LogicalPos(s);
  s->state = 0;
  s->count = 0;
  return RawSeek(s, pos);
}

void FreeStream(EngineStream* s) {
  if (s == nullptr) return;
  FreeKept(s);
  std::free(s->dirname);
  std::free(s->owned);
  delete s;
}

EngineStream* NewStream() {
  EngineStream* s = new (std::nothrow) EngineStream;
  if (s == nullptr) return nullptr;
  s->buf = s->builtin;
  s->cur = s->buf;
  return s;
}

// Examines a piece directory from piece `first` on: its total size and
// piece size. size0 is the size of piece 0 when first is 1 (already known).
bool ScanPieces(EngineStream* s, int first = 0, int64_t size0 = 0) {
  const VktSysTable& sys = vktSys();
  for (int n = first; n <= kVktMaxPiece; ++n) {
    char name[PATH_MAX];
    if (!PieceName(s, n, name, sizeof name)) {
      errno = ENAMETOOLONG;
      return false;
    }
    struct stat st;
    if (sys.stat(name, &st) != 0) {
      if (errno != ENOENT) return false;
      // A directory without its first piece holds no file of ours to read
      // (one being written gets its first piece now).
      const bool reads = RegularOnly(s->flags) && !Writes(s->flags);
      if (n == 0 && reads) errno = kVktStreamNotRegular;
      return n > 0 || !reads;
    }
    if (RegularOnly(s->flags) && !S_ISREG(st.st_mode)) {
      errno = kVktStreamNotRegular;
      return false;
    }
    if (n == 0) size0 = st.st_size;
    if (n == 1) s->piece_size = size0;
    s->total += st.st_size;
  }
  errno = EFBIG;
  return false;
}

// Reading a piece directory is the common open of an index file: its first
// piece is opened at once and measured on the descriptor, which spares two
// path lookups (the directory's and the piece's) on every open. 1: open, the
// stream holds piece 0 and the sizes of all pieces; 0: path/0000 cannot be
// opened because path is no such directory or has no such piece (the
// caller examines path as before); -1: any other failure, errno set.
int OpenFirstPiece(EngineStream* s, const char* path) {
  s->dirname = strdup(path);
  if (s->dirname == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  char name[PATH_MAX];
  const VktSysTable& sys = vktSys();
  int fd = -1;
  if (PieceName(s, 0, name, sizeof name)) {
    fd = OpenFile(name, s->flags, kFileMode);
  } else {
    errno = ENAMETOOLONG;
  }
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG &&
        errno != kVktStreamNotRegular) {
      return -1;
    }
    std::free(s->dirname);
    s->dirname = nullptr;
    return 0;
  }
  struct stat st;
  if (sys.fstat(fd, &st) != 0) {
    int err = errno;
    sys.close(fd);
    errno = err;
    return -1;
  }
  s->pieces = true;
  s->fd = fd;
  s->open_piece = 0;
  s->piece_pos = 0;
  s->total = st.st_size;
  return ScanPieces(s, 1, st.st_size) ? 1 : -1;
}

}  // namespace

EngineStream* vktStreamOpen(const char* path, const char* mode) {
  return vktStreamOpenEx(path, mode, 1);
}

namespace {

EngineStream* OpenStream(const char* path, ModeFlags mf, int pieces_allowed);

}  // namespace

EngineStream* vktStreamOpenEx(const char* path, const char* mode, int pieces_allowed) {
  ModeFlags mf;
  if (path == nullptr || !MapMode(mode, &mf)) {
    errno = EINVAL;
    return nullptr;
  }
  return OpenStream(path, mf, pieces_allowed);
}

EngineStream* vktStreamOpenRegular(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return OpenStream(path, ModeFlags{O_RDONLY | O_NONBLOCK, false}, 1);
}

EngineStream* vktStreamOpenFresh(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (vktStreamRemove(path) != 0 && errno != ENOENT) return nullptr;
  return vktStreamOpenEx(path, "wb+x", 0);
}

namespace {

EngineStream* OpenStream(const char* path, ModeFlags mf, int pieces_allowed) {
  if (Writes(mf.flags)) vktIgnoreFileSizeSignal();
  const VktSysTable& sys = vktSys();
  bool creates = (mf.flags & O_CREAT) != 0;

  if (!pieces_allowed) {
    int fd = OpenFile(path, mf.flags, kFileMode);
    if (fd < 0) {
      int err = errno;
      if (creates && !mf.exclusive) sys.unlink(path);
      errno = err;
      return nullptr;
    }
    EngineStream* s = NewStream();
    if (s == nullptr) {
      sys.close(fd);
      errno = ENOMEM;
      return nullptr;
    }
    s->fd = fd;
    s->flags = mf.flags;
    s->append = (mf.flags & O_APPEND) != 0;
    return s;
  }

  EngineStream* s = NewStream();
  if (s == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  s->flags = mf.flags;
  s->append = (mf.flags & O_APPEND) != 0;
  bool made_dir = false;
  auto fail = [&](int err) -> EngineStream* {
    if (s->fd >= 0) sys.close(s->fd);
    FreeStream(s);
    if (made_dir || (creates && !mf.exclusive)) vktStreamRemove(path);
    errno = err;
    return nullptr;
  };
  // A truncating open that cannot remove the old file would keep its bytes.
  if ((mf.flags & O_TRUNC) != 0 && vktStreamRemove(path) != 0 && errno != ENOENT) {
    int err = errno;
    FreeStream(s);
    errno = err;
    return nullptr;
  }
  if (creates) {
    if (sys.mkdir(path, kDirMode) != 0) {
      int err = errno;
      if (mf.exclusive || err != EEXIST) {
        FreeStream(s);
        errno = err;
        return nullptr;
      }
    } else {
      made_dir = true;
    }
  }
  if (!creates && (mf.flags & O_ACCMODE) == O_RDONLY) {
    int first = OpenFirstPiece(s, path);
    if (first < 0) return fail(errno);
    if (first > 0) return s;
  }
  // A stream that writes follows no symlink at its path, to a directory
  // either.
  struct stat st;
  const int no_follow = Writes(mf.flags) ? AT_SYMLINK_NOFOLLOW : 0;
  if (sys.fstatat(AT_FDCWD, path, &st, no_follow) != 0) return fail(errno);
  if (S_ISLNK(st.st_mode)) return fail(kVktStreamNotRegular);
  if (S_ISDIR(st.st_mode)) {
    s->pieces = true;
    s->dirname = strdup(path);
    if (s->dirname == nullptr) return fail(ENOMEM);
    if (!ScanPieces(s)) return fail(errno);
    if (!OpenPiece(s, 0)) return fail(s->error);
    s->error = 0;
    return s;
  }
  int fd = OpenFile(path, mf.flags & ~(O_CREAT | O_EXCL | O_TRUNC), kFileMode);
  if (fd < 0) return fail(errno);
  s->fd = fd;
  return s;
}

}  // namespace

void vktStreamSetBuffer(EngineStream* s, unsigned char* buffer, int size) {
  if (s == nullptr || buffer == nullptr || size <= 0) return;
  FlushPending(s);
  DropReadAhead(s);
  s->buf = buffer;
  s->bufsize = size;
  s->cur = buffer;
  s->count = 0;
  s->state = 0;
}

bool vktStreamNewFileBuffer(EngineStream* s, const char* mode) {
  if (s == nullptr || mode[0] != 'w') return false;
  if (kVktStreamNewFileBuffer > s->bufsize) {
    auto* b = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(kVktStreamNewFileBuffer)));
    if (b != nullptr) {
      vktStreamSetBuffer(s, b, kVktStreamNewFileBuffer);
      std::free(s->owned);
      s->owned = b;
    }
  }
  return s->owned != nullptr && s->buf == s->owned;
}

size_t vktStreamRead(void* buffer, size_t size, size_t count, EngineStream* s) {
  if (s == nullptr || size == 0 || count == 0) return 0;
  if (s->error != 0) return 0;
  if (count > static_cast<size_t>(kVktMaxFilePos) / size) {
    Fail(s, EINVAL);
    return 0;
  }
  if (!FlushPending(s)) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  int64_t want = static_cast<int64_t>(size * count);
  int64_t got = 0;
  while (got < want) {
    if (s->state == 'R' && s->count > 0) {
      int64_t take = want - got < s->count ? want - got : s->count;
      std::memcpy(out + got, s->cur, static_cast<size_t>(take));
      s->cur += take;
      s->count -= static_cast<int>(take);
      got += take;
      continue;
    }
    s->state = 0;
    s->count = 0;
    if (want - got < s->bufsize) {
      int64_t r = RawRead(s, s->buf, s->bufsize);
      if (r <= 0) {
        if (r == 0) s->eof = true;
        break;
      }
      s->state = 'R';
      s->cur = s->buf;
      s->count = static_cast<int>(r);
    } else {
      int64_t r = RawRead(s, out + got, want - got);
      if (r <= 0) {
        if (r == 0) s->eof = true;
        break;
      }
      got += r;
    }
  }
  return static_cast<size_t>(got) / size;
}

size_t vktStreamWrite(const void* buffer, size_t size, size_t count, EngineStream* s) {
  if (s == nullptr || size == 0 || count == 0) return 0;
  if (s->error != 0) return 0;
  if (count > static_cast<size_t>(kVktMaxFilePos) / size) {
    Fail(s, EINVAL);
    return 0;
  }
  if (!DropReadAhead(s)) return 0;
  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  int64_t n = static_cast<int64_t>(size * count);
  if (s->state != 'W') {
    s->state = 'W';
    s->count = 0;
  }
  int64_t free_bytes = s->bufsize - s->count;
  if (n < free_bytes) {
    std::memcpy(s->buf + s->count, in, static_cast<size_t>(n));
    s->count += static_cast<int>(n);
    return count;
  }
  std::memcpy(s->buf + s->count, in, static_cast<size_t>(free_bytes));
  s->count = s->bufsize;
  if (!FlushPending(s)) return 0;
  int64_t done = free_bytes;
  int64_t rest = n - done;
  if (rest >= s->bufsize) {
    int64_t w = RawWrite(s, in + done, rest);
    done += w;
    if (w < rest) Fail(s, kVktStreamShortWrite);
  } else if (rest > 0) {
    s->state = 'W';
    std::memcpy(s->buf, in + done, static_cast<size_t>(rest));
    s->count = static_cast<int>(rest);
    done += rest;
  }
  return static_cast<size_t>(done) / size;
}

int vktStreamFlush(EngineStream* s) {
  if (s == nullptr) return -1;
  if (s->error != 0) return -1;
  return FlushPending(s) ? 0 : -1;
}

char* vktStreamGets(char* buffer, int size, EngineStream* s) {
  if (size <= 0) return nullptr;
  int n = 0;
  while (n < size - 1) {
    unsigned char c;
    if (vktStreamRead(&c, 1, 1, s) != 1) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n > 0 ? buffer : nullptr;
}

int vktStreamSeek(EngineStream* s, int64_t offset, int whence) {
  if (s == nullptr || s->error != 0) return -1;
  if (!FlushPending(s)) return -1;
  int64_t base;
  switch (whence) {
    case 0:
      base = 0;
      break;
    case 1:
      base = LogicalPos(s);
      break;
    case 2: {
      int64_t size = vktStreamSize(s);
      if (size < 0) return -1;
      base = size;
      break;
    }
    default:
      Fail(s, EINVAL);
      return -1;
  }
  if ((offset > 0 && base > kVktMaxFilePos - offset) || base + offset < 0 ||
      base + offset > kVktMaxFilePos) {
    Fail(s, EINVAL);
    return -1;
  }
  int64_t target = base + offset;
  s->eof = false;
  // A target inside the read-ahead, before or after the next unread byte,
  // is served from the buffer: the buffer holds the bytes that end at fdpos.
  if (s->state == 'R') {
    int64_t start = s->fdpos - ((s->cur - s->buf) + s->count);
    if (target >= start && target <= s->fdpos) {
      s->cur = s->buf + (target - start);
      s->count = static_cast<int>(s->fdpos - target);
      return 0;
    }
  }
  s->state = 0;
  s->count = 0;
  if (target != s->fdpos && !RawSeek(s, target)) return -1;
  return 0;
}

int vktStreamCachedReadAt(EngineStream* s, int64_t offset, void* buffer, size_t n) {
  if (s == nullptr || s->error != 0 || s->state != 0 || !s->pieces || s->read_cache == nullptr ||
      n == 0 || n < static_cast<size_t>(s->bufsize) || n > static_cast<size_t>(kVktMaxFilePos) ||
      offset < 0 || offset > kVktMaxFilePos) {
    return -1;
  }
  // The seek, only when the stream stands elsewhere (as the caller's Tell
  // finds): standing idle, the stream only moves its logical position.
  if (s->fdpos != offset) {
    s->eof = false;
    s->fdpos = offset;
  }
  // The read: n being at least the buffer's size, vktStreamRead takes it
  // straight from the file (here its cache).
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const int64_t want = static_cast<int64_t>(n);
  const int64_t r = CachedRead(s, out, want);
  if (r == want) return 1;
  if (r < 0) return 0;
  if (r == 0) {
    s->eof = true;
    return 0;
  }
  // A short read (the file ended): the rest as vktStreamRead goes on.
  const size_t rest = vktStreamRead(out + r, 1, static_cast<size_t>(want - r), s);
  return static_cast<int64_t>(rest) == want - r ? 1 : 0;
}

const unsigned char* vktStreamLendCached(EngineStream* s, int64_t offset, size_t most,
                                         size_t least, size_t* got, VktReadPin** pin) {
  if (s == nullptr || s->error != 0 || s->state == 'W' || !s->pieces || s->read_cache == nullptr ||
      least == 0 || least > most || least > static_cast<size_t>(kVktReadBlock) || offset < 0 ||
      offset > kVktMaxFilePos) {
    return nullptr;
  }
  const int64_t block = offset / kVktReadBlock;
  const int64_t in_block = offset - block * kVktReadBlock;
  if (in_block + static_cast<int64_t>(least) > kVktReadBlock) return nullptr;
  int32_t held = 0;
  VktReadPin* taken = nullptr;
  const unsigned char* d = vktReadCachePin(s->read_cache, s->read_file, block, &held, &taken);
  if (d == nullptr) return nullptr;
  const int64_t there = held - in_block;  // the block's bytes from offset
  if (there < static_cast<int64_t>(least)) {
    vktReadCacheUnpin(taken);
    return nullptr;
  }
  const size_t n = there < static_cast<int64_t>(most) ? static_cast<size_t>(there) : most;
  s->state = 0;
  s->count = 0;
  s->eof = false;
  s->fdpos = offset + static_cast<int64_t>(n);
  *got = n;
  *pin = taken;
  return d + in_block;
}

int64_t vktStreamTell(EngineStream* s) {
  if (s == nullptr || s->error != 0) return -1;
  return LogicalPos(s);
}

int vktStreamEof(const EngineStream* s) {
  if (s == nullptr) return 1;
  return s->eof && !(s->state == 'R' && s->count > 0);
}

int vktStreamError(const EngineStream* s) { return s != nullptr ? s->error : 0; }

int64_t vktStreamSize(EngineStream* s) {
  if (s == nullptr) return -1;
  if (!FlushPending(s)) return -1;
  if (s->pieces) return s->total;
  struct stat st;
  if (vktSys().fstat(s->fd, &st) != 0) {
    Fail(s, errno);
    return -1;
  }
  return st.st_size;
}

int64_t vktStreamPieceSize(const EngineStream* s) {
  return s != nullptr && s->pieces ? s->piece_size : kVktMaxFilePos;
}

void vktStreamKeepReads(EngineStream* s, VktReadCache* cache) {
  if (s == nullptr || cache == nullptr || !s->pieces || Writes(s->flags) || s->read_cache != nullptr) {
    return;
  }
  s->read_cache = cache;
  s->read_file = vktReadCacheAddFile(cache);
}

int vktStreamClose(EngineStream* s) {
  if (s == nullptr) return 0;
  int rc = 0;
  int err = 0;
  // A stream whose writes failed earlier closes with a failure too, so that
  // lost bytes are never reported as written.
  if (s->error != 0 || !FlushPending(s)) {
    rc = -1;
    err = s->error;
  }
  if (s->fd >= 0 && vktSys().close(s->fd) != 0) {
    if (rc == 0) err = errno;
    rc = -1;
  }
  FreeStream(s);
  if (rc != 0) errno = err > 0 ? err : EIO;
  return rc;
}

void vktStreamCloseChecked(EngineStream* s, const char* name, int errcode, ApiStatus* st) {
  if (s == nullptr) return;
  if (vktStreamClose(s) != 0 && st != nullptr) {
    vktSetErrnoStatus(st, VKT_RC_CLOSE, errcode, name);
  }
}

int vktStreamRemove(const char* path) {
  const VktSysTable& sys = vktSys();
  if (sys.unlink(path) == 0) return 0;
  struct stat st;
  int unlink_err = errno;
  if (sys.stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    errno = unlink_err;
    return -1;
  }
  char name[PATH_MAX];
  char leaf[8];
  for (int n = 0; n <= kVktMaxPiece; ++n) {
    std::snprintf(leaf, sizeof leaf, "%04x", static_cast<unsigned>(n));
    if (!vktPathJoin(name, sizeof name, path, leaf) || sys.unlink(name) != 0) break;
  }
  return sys.rmdir(path);
}

// NamedStream.

namespace {
int StreamErrno(const NamedStream* ns) {
  int e = vktStreamError(ns->stream);
  return e != 0 ? e : errno;
}
}  // namespace

int vktNamedStreamOpen(NamedStream* ns, const char* mode, int errcode, ApiStatus* st) {
  ns->offset = 0;
  ns->stream = vktStreamOpen(ns->name, mode);
  if (ns->stream == nullptr) {
    vktSetErrnoStatus(st, VKT_RC_OPEN, errcode, ns->name);
    return -1;
  }
  return 0;
}

int vktNamedStreamOpenRegular(NamedStream* ns, int errcode, int other_rc, int other_errcode,
                              ApiStatus* st) {
  ns->offset = 0;
  ns->stream = vktStreamOpenRegular(ns->name);
  if (ns->stream != nullptr) return 0;
  if (errno == kVktStreamNotRegular) {
    vktSetFileStatus(st, other_rc, other_errcode, ns->name, nullptr, 0);
  } else {
    vktSetErrnoStatus(st, VKT_RC_OPEN, errcode, ns->name);
  }
  return -1;
}

int32_t vktNamedStreamRead(NamedStream* ns, int32_t offset, void* buffer, int32_t n, int errcode,
                           ApiStatus* st) {
  if (ns->stream == nullptr) {
    vktSetFileStatus(st, VKT_RC_READ, errcode, ns->name, nullptr, EBADF);
    return -1;
  }
  if (offset >= 0 && offset != ns->offset) {
    if (vktStreamSeek(ns->stream, offset, 0) != 0) {
      vktSetFileStatus(st, VKT_RC_SEEK, errcode, ns->name, nullptr, StreamErrno(ns));
      return -1;
    }
    ns->offset = offset;
  } else if (offset == kVktReadAtEnd) {
    if (vktStreamSeek(ns->stream, 0, 2) != 0) {
      vktSetFileStatus(st, VKT_RC_SEEK, errcode, ns->name, nullptr, StreamErrno(ns));
      return -1;
    }
    int64_t end = vktStreamTell(ns->stream);
    if (end < 0 || end > INT32_MAX) {
      vktSetFileStatus(st, VKT_RC_SEEK, errcode, ns->name, nullptr, end < 0 ? StreamErrno(ns)
                                                                           : EOVERFLOW);
      return -1;
    }
    ns->offset = static_cast<int32_t>(end);
  }
  if (buffer == nullptr || n <= 0) return ns->offset;
  if (n > INT32_MAX - ns->offset) {
    vktSetFileStatus(st, VKT_RC_READ, errcode, ns->name, nullptr, EOVERFLOW);
    return -1;
  }
  errno = 0;
  if (vktStreamRead(buffer, 1, static_cast<size_t>(n), ns->stream) != static_cast<size_t>(n)) {
    vktSetFileStatus(st, VKT_RC_READ, errcode, ns->name, nullptr, vktStreamError(ns->stream));
    return -1;
  }
  ns->offset += n;
  return ns->offset;
}

EngineStream* vktNamedStreamHandle(NamedStream* ns) { return ns->stream; }

void vktNamedStreamClose(NamedStream* ns, int errcode, ApiStatus* st) {
  EngineStream* s = ns->stream;
  ns->stream = nullptr;
  ns->offset = 0;
  vktStreamCloseChecked(s, ns->name, errcode, st);
}

void vktNamedStreamRemove(NamedStream* ns, int errcode, ApiStatus* st) {
  if (ns->name[0] == '\0') return;
  if (vktStreamRemove(ns->name) != 0 && st != nullptr) {
    vktSetErrnoStatus(st, VKT_RC_DELETE, errcode, ns->name);
  }
}
