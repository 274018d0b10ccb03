// The publication of an index's pair: its cache and its engine index are
// changed by the administration program and read together by the search
// procedures, and a search must see the pair of one state (before a change
// or after it), never the cache of one and the index of another, nor a
// cache half rewritten.
//
// The publication file "<index path>.PUB" beside the index (the marker
// file's name with ".PUB" for ".SHM") holds the record and the locks:
//   offset  size  field (little-endian)
//   0       4     tag "KQP1"
//   4       4     state: 0 the pair is whole; 1 it is being changed (a
//                 writer is inside its change, or died there: the pair
//                 is not to be read until a later change ends whole)
//   8       4     generation, low 32 bits
//   12      4     generation, high 32 bits
// The generation grows by one with every change that ends whole (and with
// every withdrawal), so a reader that kept what it opened can compare it.
//
// Two bytes of the file are locked (open-file-description locks, released
// when the process dies):
//   byte 0  the gate: a writer holds it exclusively for its whole change,
//           so that no new reader enters meanwhile (readers pass it in one
//           step and let it go at once, so a writer is never starved);
//   byte 1  the pair: a reader holds it shared from opening the cache until
//           it has read every row it answers with; a writer takes it
//           exclusively after the gate, waiting for the readers inside.
// A reader that cannot enter within its limit answers with an error; a
// reader that enters and finds state 1 answers with an error at once.
//
// The file is opened without following a link and without blocking on
// anything that is not a regular file; a reader finds no file for an index
// that no change has touched yet (it reads without locks, as before).
#ifndef KQ5_COMMON_CACHE_PUBLICATION_H_
#define KQ5_COMMON_CACHE_PUBLICATION_H_

#include <cstddef>
#include <cstdint>

inline constexpr const char* kPublicationSuffix = ".PUB";
inline constexpr size_t kPublicationRecordSize = 16;
inline constexpr uint32_t kPublicationWhole = 0;
inline constexpr uint32_t kPublicationChanging = 1;
// How long a search waits for a change to end, in milliseconds, unless
// KQ5QV_CACHE_WAIT_MS says otherwise.
inline constexpr int kPublicationWaitMs = 10000;
inline constexpr const char* kPublicationWaitVariable = "KQ5QV_CACHE_WAIT_MS";

struct PublicationRecord {
  uint32_t state;
  uint64_t generation;
};

// The record's bytes (kPublicationRecordSize) and back; false for bytes
// that are not a record.
void encodePublicationRecord(const PublicationRecord& record, unsigned char* out);
bool decodePublicationRecord(const unsigned char* in, size_t size, PublicationRecord* record);

// out (cap bytes) = the publication file of marker_path; false when the
// marker path does not end in ".SHM" or the name does not fit.
bool publicationPath(const char* marker_path, char* out, size_t cap);

// The wait of a reader: KQ5QV_CACHE_WAIT_MS when it holds a number, else
// kPublicationWaitMs.
int publicationWaitMs();

enum class PublicationEntry {
  kEntered,   // the pair is whole and held until Leave
  kNoRecord,  // the index has no publication file: nothing held
  kChanging,  // the pair is being changed, or a change died half way
  kTimedOut,  // a change held the gate beyond the limit
  kFailed,    // the file cannot be read (not a regular file, I/O)
};

// A search's side. Not shared between threads: each holds its own
// descriptor (locks of one descriptor are one lock).
class PublicationReader {
 public:
  PublicationReader() = default;
  ~PublicationReader() { Close(); }
  PublicationReader(const PublicationReader&) = delete;
  PublicationReader& operator=(const PublicationReader&) = delete;

  // Opens the file of marker_path (once; a reader already open stays on its
  // file) and enters: waits up to wait_ms for the gate, then holds the pair
  // shared and reads the record.
  PublicationEntry Enter(const char* marker_path, int wait_ms);
  // Lets the pair go (nothing when not entered).
  void Leave();
  // Leaves and closes the file.
  void Close();
  bool entered() const { return entered_; }
  bool open() const { return fd_ >= 0; }
  const PublicationRecord& record() const { return record_; }

 private:
  int fd_ = -1;
  bool entered_ = false;
  PublicationRecord record_{};
};

// An administration command's side: a change of the pair between Begin and
// End. Begin creates the file when it is missing (0640), takes the gate and
// the pair (waiting for a change of another process and for the readers
// inside) and writes state 1; End writes state 0 with the next generation
// (whole) or leaves state 1 (a change that could not be completed nor
// undone), and lets both locks go. A writer destroyed (or killed) without
// End leaves state 1.
class PublicationWriter {
 public:
  PublicationWriter() = default;
  ~PublicationWriter() { Abandon(); }
  PublicationWriter(const PublicationWriter&) = delete;
  PublicationWriter& operator=(const PublicationWriter&) = delete;

  // 0, or the errno of the file (opening, locking, writing).
  int Begin(const char* marker_path);
  // 0, or the errno of writing the record; the locks go in any case.
  int End(bool whole);
  // Lets the locks go without writing (the state stays as it is).
  void Abandon();
  bool active() const { return fd_ >= 0; }
  // The record as Begin found it.
  const PublicationRecord& before() const { return before_; }

 private:
  int fd_ = -1;
  PublicationRecord before_{};
};

// A change with no window of its own (a cache withdrawn, an index removed,
// a cache loaded where none was): Begin and End(whole) at once, so that a
// reader that kept the old pair sees a new generation. With `whole` false
// the state stays 1 (the pair is gone or not yet there). 0 or the errno.
int publishChange(const char* marker_path, bool whole);

// "<publication file>: <the error's text>" on standard error, for a
// command whose change could not take the publication.
void reportPublicationFailure(const char* marker_path, int error);

#endif  // KQ5_COMMON_CACHE_PUBLICATION_H_
