// The publication lock and record of an index's pair (see
// cache_publication.h).
#include "common/cache_publication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/index_path.h"
#include "os/byte_order.h"

namespace {

constexpr unsigned char kTag[4] = {'K', 'Q', 'P', '1'};
// The locks cover byte ranges, not content, so they work even on the empty file Begin has just
// created. The two bytes must stay neighbours: Enter takes both with one request of length 2.
constexpr off_t kGateByte = 0;
constexpr off_t kPairByte = 1;
// A reader's first pause and its longest, in microseconds.
constexpr long kFirstPauseUs = 100;
constexpr long kLongestPauseUs = 5000;

// Returns 0 or the errno value. The open-file-description commands require l_pid to be 0, which
// the memset gives. These locks belong to the opened file, so two descriptors opened separately in
// one process conflict as two processes would.
int lockRange(int fd, short type, off_t start, off_t length, bool wait) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The monotonic clock keeps a deadline right when the system time is changed during the wait.
int64_t nowUs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void pauseUs(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  // nanosleep writes the time still to sleep back into ts, so a signal does not lengthen the
  // pause.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Opens the file without following a link or blocking on a FIFO; refuses
// what is not a regular file. The descriptor, or -1 with errno.
int openFile(const char* path, bool writable) {
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor, which would keep the
  // locks held after this process closed its own.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (writable ? O_RDWR | O_CREAT : O_RDONLY);
  int fd = ::open(path, flags, 0640);
  if (fd < 0) return -1;
  struct stat st;
  int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (e != 0) {
    ::close(fd);
    // Set after close, which may itself change errno.
    errno = e;
    return -1;
  }
  return fd;
}

// The record of the file; an empty (new) file holds a whole pair of
// generation 0. False for bytes that are not a record or a failed read.
bool readRecord(int fd, PublicationRecord* record) {
  unsigned char bytes[kPublicationRecordSize];
  ssize_t n;
  do {
    n = ::pread(fd, bytes, sizeof bytes, 0);
  } while (n < 0 && errno == EINTR);
  // Begin creates the file before it takes the gate, so a reader can meet it while it is still
  // empty.
  if (n == 0) {
    *record = PublicationRecord{kPublicationWhole, 0};
    return true;
  }
  return n > 0 && decodePublicationRecord(bytes, static_cast<size_t>(n), record);
}

int writeRecord(int fd, const PublicationRecord& record) {
  unsigned char bytes[kPublicationRecordSize];
  encodePublicationRecord(record, bytes);
  ssize_t n;
  do {
    n = ::pwrite(fd, bytes, sizeof bytes, 0);
  } while (n < 0 && errno == EINTR);
  // A short write sets no errno, so it is reported as EIO.
  if (n == static_cast<ssize_t>(sizeof bytes)) return 0;
  return n < 0 ? errno : EIO;
}

}  // namespace

void encodePublicationRecord(const PublicationRecord& record, unsigned char* out) {
  std::memcpy(out, kTag, sizeof kTag);
  vkt::StoreLE32(out + 4, record.state);
  // Generation 0x100000005 is stored as low word 5 and high word 1.
  vkt::StoreLE32(out + 8, static_cast<uint32_t>(record.generation));
  vkt::StoreLE32(out + 12, static_cast<uint32_t>(record.generation >> 32));
}

bool decodePublicationRecord(const unsigned char* in, size_t size, PublicationRecord* record) {
  if (in == nullptr || record == nullptr || size < kPublicationRecordSize) return false;
  if (std::memcmp(in, kTag, sizeof kTag) != 0) return false;
  uint32_t state = vkt::LoadLE32(in + 4);
  // The record is filled only after every check has passed, so a refused input leaves it as it
  // was.
  if (state != kPublicationWhole && state != kPublicationChanging) return false;
  record->state = state;
  record->generation = static_cast<uint64_t>(vkt::LoadLE32(in + 8)) | static_cast<uint64_t>(vkt::LoadLE32(in + 12)) << 32;
  return true;
}

bool publicationPath(const char* marker_path, char* out, size_t cap) {
  if (out == nullptr || cap == 0) return false;
  out[0] = '\0';
  if (marker_path == nullptr) return false;
  size_t n = std::strlen(marker_path);
  size_t suffix = std::strlen(kMarkerSuffix);
  if (n <= suffix || std::strcmp(marker_path + n - suffix, kMarkerSuffix) != 0) return false;
  size_t stem = n - suffix;
  // For "/i/A.SHM" the stem is 4 characters, so "/i/A.PUB" needs a cap of at least 9 with the
  // terminator.
  if (stem + std::strlen(kPublicationSuffix) + 1 > cap) return false;
  std::memcpy(out, marker_path, stem);
  std::strcpy(out + stem, kPublicationSuffix);
  return true;
}

int publicationWaitMs() {
  const char* value = std::getenv(kPublicationWaitVariable);
  if (value == nullptr || value[0] == '\0') return kPublicationWaitMs;
  char* end = nullptr;
  long ms = std::strtol(value, &end, 10);
  // "250" gives 250, while "250ms", "-1" and "3600001" give the default. A number too large for
  // long comes back as the limit of long and fails the range check too. "0" is valid: one attempt
  // without waiting.
  if (end == value || *end != '\0' || ms < 0 || ms > 3600000) return kPublicationWaitMs;
  return static_cast<int>(ms);
}

PublicationEntry PublicationReader::Enter(const char* marker_path, int wait_ms) {
  // A new entry starts with nothing held, so a failed one cannot leave the pair of an earlier one
  // locked.
  Leave();
  if (fd_ < 0) {
    char path[kMarkerPathMax + 8];
    if (!publicationPath(marker_path, path, sizeof path)) return PublicationEntry::kFailed;
    fd_ = openFile(path, false);
    if (fd_ < 0) return errno == ENOENT ? PublicationEntry::kNoRecord : PublicationEntry::kFailed;
  }
  // The gate and the pair in one step, the gate let go at once: a writer
  // holding the gate keeps every new reader out.
  int64_t deadline = nowUs() + static_cast<int64_t>(wait_ms) * 1000;
  // The pauses run 100, 200, 400, 800, 1600, 3200, then 5000 microseconds. The last is cut to the
  // time left, and one more attempt follows it before the timeout.
  long pause = kFirstPauseUs;
  for (;;) {
    int rc = lockRange(fd_, F_RDLCK, kGateByte, 2, false);
    if (rc == 0) break;
    if (rc != EAGAIN && rc != EACCES) return PublicationEntry::kFailed;
    int64_t left = deadline - nowUs();
    if (left <= 0) return PublicationEntry::kTimedOut;
    pauseUs(pause < left ? pause : static_cast<long>(left));
    pause = pause * 2 < kLongestPauseUs ? pause * 2 : kLongestPauseUs;
  }
  lockRange(fd_, F_UNLCK, kGateByte, 1, false);
  // Set before the record is read, because Leave unlocks the pair only when this is true.
  entered_ = true;
  if (!readRecord(fd_, &record_)) {
    Leave();
    return PublicationEntry::kFailed;
  }
  // Writers change the record only with the pair held exclusively, so state 1 seen under the
  // shared lock was left by a change that did not end whole.
  if (record_.state != kPublicationWhole) {
    Leave();
    return PublicationEntry::kChanging;
  }
  return PublicationEntry::kEntered;
}

void PublicationReader::Leave() {
  if (!entered_) return;
  entered_ = false;
  lockRange(fd_, F_UNLCK, kPairByte, 1, false);
}

void PublicationReader::Close() {
  Leave();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int PublicationWriter::Begin(const char* marker_path) {
  // A change still open here would hold the gate through its own descriptor, and the waiting lock
  // below would then never return.
  Abandon();
  char path[kMarkerPathMax + 8];
  if (!publicationPath(marker_path, path, sizeof path)) return ENAMETOOLONG;
  int fd = openFile(path, true);
  if (fd < 0) return errno;
  // The gate comes first: it stops new readers, so the wait for the pair ends once those already
  // inside have left.
  int rc = lockRange(fd, F_WRLCK, kGateByte, 1, true);
  if (rc == 0) rc = lockRange(fd, F_WRLCK, kPairByte, 1, true);
  if (rc == 0 && !readRecord(fd, &before_)) before_ = PublicationRecord{kPublicationChanging, 0};
  if (rc == 0) rc = writeRecord(fd, PublicationRecord{kPublicationChanging, before_.generation});
  if (rc != 0) {
    ::close(fd);
    return rc;
  }
  fd_ = fd;
  return 0;
}

int PublicationWriter::End(bool whole) {
  if (fd_ < 0) return EBADF;
  // The record is written while both locks are still held. For a change that is not whole nothing
  // is written, since Begin already stored state 1.
  int rc = whole ? writeRecord(fd_, PublicationRecord{kPublicationWhole, before_.generation + 1}) : 0;
  Abandon();
  return rc;
}

void PublicationWriter::Abandon() {
  if (fd_ < 0) return;
  // Closing the descriptor lets both locks go.
  ::close(fd_);
  fd_ = -1;
}

void reportPublicationFailure(const char* marker_path, int error) {
  char path[kMarkerPathMax + 8];
  if (!publicationPath(marker_path, path, sizeof path))
    std::snprintf(path, sizeof path, "%s", marker_path == nullptr ? "" : marker_path);
  // Output already buffered appears before the error when both streams go to one place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", path, std::strerror(error));
}

int publishChange(const char* marker_path, bool whole) {
  PublicationWriter writer;
  int rc = writer.Begin(marker_path);
  if (rc != 0) return rc;
  return writer.End(whole);
}
