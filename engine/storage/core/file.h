// CVktFile: the file wrapper every storage-core file derives from.
//
// It owns one EngineStream (a piece directory when the mode creates the
// file) and lends it a 512-byte buffer held inside the object; a file
// created anew ("wb", "wb+": a part or section being written, whose lists
// arrive a key at a time) gets a 64 KB buffer of the stream's own instead,
// so that its small lists reach the disk in large writes. Every failure
// throws CVktException with the file's name and the run-time error number:
//
//   open 3/3351, close 10/3352, read 4/3353, write 5/3354, seek 6/3355,
//   position query 7/3356 (retcode/errcode).
//
// Read and Write move exactly one item of the given length; a length of 0
// fails like a short transfer, so callers skip empty transfers. Flush never
// throws. The destructor does not report: owners close first; a stream still
// open at destruction (an exception unwound past its owner) is released
// quietly so that no descriptor leaks.
#ifndef VKT_ENGINE_STORAGE_CORE_FILE_H_
#define VKT_ENGINE_STORAGE_CORE_FILE_H_

#include <cstddef>
#include <cstdint>

#include "engine/base/stream.h"

inline constexpr int kVktErrFileOpen = 3351;
inline constexpr int kVktErrFileClose = 3352;
inline constexpr int kVktErrFileRead = 3353;
inline constexpr int kVktErrFileWrite = 3354;
inline constexpr int kVktErrFileSeek = 3355;
inline constexpr int kVktErrFileTell = 3356;

// Longest file name a storage file keeps.
inline constexpr size_t kVktFileNameMax = 2079;
inline constexpr int kVktFileBufferSize = 512;

class CVktFile {
 public:
  CVktFile();
  virtual ~CVktFile();
  CVktFile(const CVktFile&) = delete;
  CVktFile& operator=(const CVktFile&) = delete;

  // Modes "rb", "wb", "rb+", "wb+" (see EngineStream).
  virtual void Open(const char* name, const char* mode);
  virtual int Close();
  virtual void Read(void* buffer, size_t length);
  // Seek(offset, 0) unless Tell() is offset already, then Read(buffer,
  // length): through vktStreamCachedReadAt in one step where it applies.
  void ReadAt(int64_t offset, void* buffer, size_t length);
  virtual void Write(const void* buffer, size_t length);
  virtual void Seek(int64_t offset, int whence);
  virtual int64_t Tell();
  virtual int Flush();

  // The logical size of the open file (7/3356 when it cannot be taken).
  int64_t Size();
  // Reads n big-endian 32-bit values into host order; true when they are
  // ascending.
  bool ReadBE32Array(uint32_t* values, uint32_t n);
  // Writes n values big-endian.
  void WriteBE32Array(const uint32_t* values, uint32_t n);
  bool is_open() const { return stream_ != nullptr; }
  // The stream keeps its reads in cache (vktStreamKeepReads).
  void KeepReads(VktReadCache* cache) { vktStreamKeepReads(stream_, cache); }
  // Bytes at offset in place from the read cache, from least to most of
  // them (*got), their block pinned (vktStreamLendCached); null when they
  // must be read.
  const unsigned char* Lend(int64_t offset, size_t most, size_t least, size_t* got,
                            VktReadPin** pin) {
    return vktStreamLendCached(stream_, offset, most, least, got, pin);
  }
  const char* name() const { return name_; }

 protected:
  // Throws retcode/errcode with this file's name and the stream's errno.
  [[noreturn]] void Fail(int retcode, int errcode) const;

  EngineStream* stream_ = nullptr;
  int64_t last_pos_ = 0;

 private:
  unsigned char iobuf_[kVktFileBufferSize];
  char name_[kVktFileNameMax + 1];
};

#endif  // VKT_ENGINE_STORAGE_CORE_FILE_H_
