/*
 * Wraps one stream with a remembered file name and turns each failed transfer, seek or position
 * query into an exception through Fail. Open must come first: without a stream the transfers and
 * queries throw, while Flush returns -1 and Close returns 0. The big-endian array functions are
 * built on Read and Write, so their errors take the same way out.
 */
#include "engine/storage/core/file.h"

#include <cerrno>
#include <cstring>

#include "os/byte_order.h"
#include "engine/base/exception.h"

CVktFile::CVktFile() { name_[0] = '\0'; }

CVktFile::~CVktFile() {
  if (stream_ != nullptr) vktStreamClose(stream_);
}

void CVktFile::Fail(int retcode, int errcode) const {
  // A read that met the end of the file has no error number; the stream's
  // own codes for short transfers count as EIO.
  int err = stream_ != nullptr ? vktStreamError(stream_) : EBADF;
  if (err == 0 && retcode != VKT_RC_READ) err = errno;
  if (err < 0) err = EIO;
  throw CVktException::FromErrno(retcode, errcode, name_, err);
}

void CVktFile::Open(const char* name, const char* mode) {
  if (stream_ != nullptr) {
    vktStreamClose(stream_);
    stream_ = nullptr;
  }
  size_t len = std::strlen(name);
  if (len > kVktFileNameMax) {
    // The argument goes into the exception here because name_ cannot hold a name this long.
    throw CVktException::FromErrno(VKT_RC_OPEN, kVktErrFileOpen, name, ENAMETOOLONG);
  }
  std::memcpy(name_, name, len + 1);
  stream_ = vktStreamOpen(name, mode);
  if (stream_ == nullptr) {
    // A stream that could not be allocated is a memory failure, not the
    // file's.
    const int err = errno;
    throw CVktException::FromErrno(err == ENOMEM ? VKT_RC_MEMORY : VKT_RC_OPEN, kVktErrFileOpen,
                                   name_, err);
  }
  // Other files, and a new one without the memory for its own, take the
  // small buffer.
  if (!vktStreamNewFileBuffer(stream_, mode)) {
    vktStreamSetBuffer(stream_, iobuf_, kVktFileBufferSize);
  }
  last_pos_ = 0;
}

int CVktFile::Close() {
  if (stream_ == nullptr) return 0;
  EngineStream* s = stream_;
  // Cleared before the close, so that neither a second Close nor the destructor touches the stream
  // again after a failure.
  stream_ = nullptr;
  if (vktStreamClose(s) != 0) {
    throw CVktException::FromErrno(VKT_RC_CLOSE, kVktErrFileClose, name_, errno);
  }
  return 0;
}

void CVktFile::Read(void* buffer, size_t length) {
  if (stream_ == nullptr || vktStreamRead(buffer, length, 1, stream_) != 1) {
    Fail(VKT_RC_READ, kVktErrFileRead);
  }
}

void CVktFile::ReadAt(int64_t offset, void* buffer, size_t length) {
  // A result of 1 means the bytes were delivered and 0 that the read failed. Other results, and a
  // missing stream, go on to the plain seek and read, where Tell throws if there is no stream.
  const int r = stream_ != nullptr ? vktStreamCachedReadAt(stream_, offset, buffer, length) : -1;
  if (r == 1) return;
  if (r == 0) Fail(VKT_RC_READ, kVktErrFileRead);
  if (Tell() != offset) Seek(offset, 0);
  Read(buffer, length);
}
void CVktFile::Write(const void* buffer, size_t length) {
  if (stream_ == nullptr || vktStreamWrite(buffer, length, 1, stream_) != 1) {
    Fail(VKT_RC_WRITE, kVktErrFileWrite);
  }
}

void CVktFile::Seek(int64_t offset, int whence) {
  if (stream_ == nullptr || vktStreamSeek(stream_, offset, whence) != 0) {
    Fail(VKT_RC_SEEK, kVktErrFileSeek);
  }
}

int64_t CVktFile::Tell() {
  int64_t pos = stream_ != nullptr ? vktStreamTell(stream_) : -1;
  if (pos < 0) Fail(VKT_RC_TELL, kVktErrFileTell);
  last_pos_ = pos;
  return pos;
}

int CVktFile::Flush() { return stream_ != nullptr ? vktStreamFlush(stream_) : -1; }

int64_t CVktFile::Size() {
  int64_t size = stream_ != nullptr ? vktStreamSize(stream_) : -1;
  if (size < 0) Fail(VKT_RC_TELL, kVktErrFileTell);
  return size;
}

bool CVktFile::ReadBE32Array(uint32_t* values, uint32_t n) {
  if (n == 0) return true;
  Read(values, static_cast<size_t>(n) * 4);
  bool ascending = true;
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(values);
  for (uint32_t i = 0; i < n; ++i) {
    // The conversion runs in place: raw is the same memory as values, and each value is loaded
    // from its own four bytes before they are overwritten.
    values[i] = vkt::LoadBE32(raw + 4 * static_cast<size_t>(i));
    // Equal neighbours still count as ascending: 5, 5, 7 gives true and 5, 4 gives false. The loop
    // goes on either way, as the rest must be converted too.
    if (i > 0 && values[i] < values[i - 1]) ascending = false;
  }
  return ascending;
}

void CVktFile::WriteBE32Array(const uint32_t* values, uint32_t n) {
  constexpr uint32_t kChunk = 2048;
  unsigned char chunk[kChunk * 4];
  // 5000 values go out as 2048, 2048 and 904; with n 0 the loop makes no Write, which would fail
  // on an empty transfer.
  for (uint32_t done = 0; done < n;) {
    uint32_t k = n - done < kChunk ? n - done : kChunk;
    for (uint32_t i = 0; i < k; ++i) vkt::StoreBE32(chunk + 4 * i, values[done + i]);
    Write(chunk, static_cast<size_t>(k) * 4);
    done += k;
  }
}
