// EngineStream: the engine's buffered file handle with 64-bit positions, and
// NamedStream, a stream with its file name that reports into an ApiStatus.
//
// Piece directories. A stream opened in a mode that creates its file stores
// it as a directory of numbered pieces, "<dir>/0000", "<dir>/0001", ... (four
// lower-case hex digits, at most ffff), whose concatenation up to the first
// missing number is the logical file. Every piece but the last holds exactly
// the piece size: the length of piece 0000 when piece 0001 exists, otherwise
// unlimited (9223372036854775806). When a write meets the file system's size
// limit (EFBIG, or ENOSPC while free space remains) the piece size is fixed at
// the length reached and writing rolls over to the next piece. Once fixed, the
// piece size never changes: a limit met at another length fails the write,
// since reads map positions by that size.
//
// Modes: "rb" read; "wb" write, create, truncate; "rb+" read-write; "wb+"
// read-write, create, truncate; "ab" write, append. The engine's own mode
// "wb+x" creates exclusively: it fails with EEXIST when anything exists at
// the path and never removes what is there.
//
// Errors are sticky: the first failed call records its errno (or -13 for a
// short write, -14 for a read that met pending bytes) and every later call
// fails until the stream is closed. A stream belongs to one caller at a time.
#ifndef VKT_ENGINE_BASE_STREAM_H_
#define VKT_ENGINE_BASE_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "vkt4base.h"

inline constexpr int64_t kVktMaxFilePos = 9223372036854775806LL;
inline constexpr int kVktStreamBufferSize = 4096;
inline constexpr int kVktMaxPiece = 0xffff;
inline constexpr int kVktStreamShortWrite = -13;
inline constexpr int kVktStreamReadPending = -14;
// errno of vktStreamOpenRegular for a path that is no regular file.
inline constexpr int kVktStreamNotRegular = -15;

struct VktReadCache;
struct VktReadPin;

struct EngineStream {
  int fd = -1;
  // Buffer: the built-in one unless the caller supplied its own.
  unsigned char* buf = nullptr;
  int bufsize = kVktStreamBufferSize;
  unsigned char* cur = nullptr;  // next unread byte (state 'R')
  int count = 0;                 // unread bytes ('R') or pending bytes ('W')
  char state = 0;                // 0 empty, 'R' read-ahead, 'W' pending
  // File position at the end of the read-ahead ('R') or at the start of the
  // pending bytes ('W'); for piece directories a logical position.
  int64_t fdpos = 0;
  int error = 0;
  bool eof = false;
  bool append = false;
  // Piece directories only.
  bool pieces = false;
  char* dirname = nullptr;
  int flags = 0;
  int64_t total = 0;
  int64_t piece_size = kVktMaxFilePos;
  int open_piece = -1;
  int64_t piece_pos = 0;
  // The cache that keeps the stream's reads (vktStreamKeepReads), and the
  // stream's number in it; null: none.
  VktReadCache* read_cache = nullptr;
  uint32_t read_file = 0;
  unsigned char* owned = nullptr;  // a larger buffer of the stream's own (malloc'ed)
  unsigned char builtin[kVktStreamBufferSize];
};

// Opening and closing. A close fails (-1) when the pending bytes cannot be
// written, when the descriptor cannot be closed, or when the stream holds an
// earlier failure; it frees the stream in every case.
EngineStream* vktStreamOpen(const char* path, const char* mode);
EngineStream* vktStreamOpenEx(const char* path, const char* mode, int pieces_allowed);
// Opens "rb" a file that someone else names: only a regular file, or a
// piece directory of regular files starting with piece 0000. Each file is
// opened without blocking (a FIFO nobody writes never holds the caller) and
// checked on its descriptor; a file that claims no bytes must read none (the
// files of /proc claim 0). Anything else fails with errno
// kVktStreamNotRegular; pieces met later fail their read the same way.
EngineStream* vktStreamOpenRegular(const char* path);
// Opens a work file of ours anew as one plain file: whatever is at path (a
// file, a symlink, a piece directory) is removed first, then the file is
// created exclusively ("wb+x"), so that nothing planted there is written
// through.
EngineStream* vktStreamOpenFresh(const char* path);
int vktStreamClose(EngineStream* s);
void vktStreamCloseChecked(EngineStream* s, const char* name, int errcode, ApiStatus* st);
int vktStreamRemove(const char* path);

// Keeps the stream's reads in cache (read_cache.h: blocks of the file,
// shared with the cache's other files within its budget) so that a read of
// bytes it holds is copied instead of read again, and each run of blocks it
// lacks is read in one call: for a piece directory opened "rb" whose files
// nobody changes while it stays open (the parts a search handle keeps).
// Other streams, and a null cache, are left as they are. A write drops
// what is kept; the close drops the stream's blocks from the cache.
void vktStreamKeepReads(EngineStream* s, VktReadCache* cache);

// Buffered input and output (fread/fwrite semantics: whole items).
void vktStreamSetBuffer(EngineStream* s, unsigned char* buffer, int size);
// The buffer of a file created anew (mode "w...": a part or section being
// written a key at a time), so that its small pieces reach the disk in large
// writes: a buffer of the stream's own of kVktStreamNewFileBuffer bytes
// (freed at closing; pending bytes are written first; without the memory
// the buffer stays as it is). Whether the stream now has it (false for
// another mode, or without the memory).
inline constexpr int kVktStreamNewFileBuffer = 65536;
bool vktStreamNewFileBuffer(EngineStream* s, const char* mode);
size_t vktStreamRead(void* buffer, size_t size, size_t count, EngineStream* s);
size_t vktStreamWrite(const void* buffer, size_t size, size_t count, EngineStream* s);
// The buffered case of vktStreamWrite in place: when the stream is writing,
// holds no failure and has more than n free bytes after its pending ones, a
// pointer to those bytes, which vktStreamWriteCommit adds to the pending
// ones once filled; else null (the caller writes through vktStreamWrite).
inline unsigned char* vktStreamWriteRoom(EngineStream* s, int n) {
  if (s == nullptr || s->state != 'W' || s->error != 0 || s->bufsize - s->count <= n) {
    return nullptr;
  }
  return s->buf + s->count;
}
inline void vktStreamWriteCommit(EngineStream* s, int n) { s->count += n; }
// One line into buffer, as fgets reads it: at most size - 1 bytes, the line
// feed included when it fits, then a NUL. Null when nothing could be read
// (the end of the file, or a failure: vktStreamError tells).
char* vktStreamGets(char* buffer, int size, EngineStream* s);
int vktStreamSeek(EngineStream* s, int64_t offset, int whence);
int64_t vktStreamTell(EngineStream* s);
// The read of n bytes (at least the buffer's size) at offset of a piece
// directory whose reads the read cache keeps, standing idle (no read-ahead,
// nothing pending, no failure), in one step: what vktStreamTell, a
// vktStreamSeek to offset when the stream stands elsewhere and
// vktStreamRead(buffer, n, 1) do there, with the same outcome. 1 when the n
// bytes were read, 0 when the read failed or fell short (as vktStreamRead
// returns), -1 when the stream is not in that state (nothing done: the
// caller takes the three steps).
int vktStreamCachedReadAt(EngineStream* s, int64_t offset, void* buffer, size_t n);
// Bytes at offset of a piece directory whose reads the read cache keeps,
// in place: of the block the cache holds there, its bytes from offset, at
// most most of them and at least least (1 <= least <= most), their count
// in *got; that block pinned (*pin, for vktReadCacheUnpin;
// kVktReadBlockSlack readable bytes follow its bytes) and the stream left
// where a read of them leaves it (its read-ahead dropped). Null otherwise,
// nothing done (the caller reads the bytes): another stream, a stream
// writing or holding a failure, a block the cache lacks or fewer bytes.
const unsigned char* vktStreamLendCached(EngineStream* s, int64_t offset, size_t most,
                                         size_t least, size_t* got, VktReadPin** pin);
int vktStreamFlush(EngineStream* s);
int vktStreamEof(const EngineStream* s);

// The errno of the stream's first failure (0 when none; negative values as
// above). For status records.
int vktStreamError(const EngineStream* s);

// The logical size of an open stream (plain file or piece directory).
int64_t vktStreamSize(EngineStream* s);

// The piece size in force (kVktMaxFilePos while unlimited). Piece
// directories only; plain files give kVktMaxFilePos.
int64_t vktStreamPieceSize(const EngineStream* s);

inline constexpr size_t kVktNameMax = 2075;

struct NamedStream {
  EngineStream* stream = nullptr;
  char name[kVktNameMax + 1] = {0};
  int32_t offset = 0;
};

// Positions at the end and takes the end as the current offset.
inline constexpr int kVktReadAtEnd = -100;

int vktNamedStreamOpen(NamedStream* ns, const char* mode, int errcode, ApiStatus* st);
// Opens ns->name with vktStreamOpenRegular: a path that is no regular file
// gives other_rc/other_errcode with the name, any other failure
// VKT_RC_OPEN/errcode with errno. 0 or -1.
int vktNamedStreamOpenRegular(NamedStream* ns, int errcode, int other_rc, int other_errcode,
                              ApiStatus* st);
int32_t vktNamedStreamRead(NamedStream* ns, int32_t offset, void* buffer, int32_t n, int errcode,
                           ApiStatus* st);
EngineStream* vktNamedStreamHandle(NamedStream* ns);
void vktNamedStreamClose(NamedStream* ns, int errcode, ApiStatus* st);
void vktNamedStreamRemove(NamedStream* ns, int errcode, ApiStatus* st);

#endif  // VKT_ENGINE_BASE_STREAM_H_
