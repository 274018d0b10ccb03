// Posting streams: reading, writing, filtering and merging the postings of
// one key.
//
// A posting entry (the codes of the part format) is a NibbleNumber pair
// (document gap from the previous entry, from -1 for the first entry of a
// list; byte length of the entry's positions) followed by the GapCodes of
// the position gaps (the first gap from 0). Documents stay below 2^31 - 1
// (kVktEndDoc marks the end of the documents), positions below 2^30
// (kVktEndPos marks the end of a document's positions).
//
// Example: the postings 3:1,5; 7:2 are the entries (gap 4, 2 bytes) C1 C4
// and (gap 4, 1 byte) C2: "42 c1 c4 41 c2".
//
// CVktNumBuf holds entries in memory: data [read pointer, end) unread. It is
// read document by document (NextDoc does not consume the entry it
// returns) and appended to by merges (AppendEntry, MergeEntries).
//
// Streams:
//   CVktFileStream     kind 0: a list in the postings file of a sequential
//                      part, read in chunks of at most 8 KB that always end
//                      at an entry boundary; written by appending.
//   CVktFileStreamExt  the same reading through a read-ahead area (chunks of
//                      up to 32 KB).
//                      A kind-0 list has no skip points on disk; a reader
//                      may be given a VktSkipTable built in memory from the
//                      list (a kept part's, see CVktIndexSeq), and then
//                      jumps over the entries below a document step's
//                      target.
//   CVktTreeStream1    kind 1: a short list as one record of a record store.
//   CVktTreeStream2    kind 2: a record with a skip table in front:
//                      a 16-bit count k = floor((documents - 1) / 100), then k
//                      entries of 6 bytes (big-endian): the document before
//                      the marked entry (4) and the 16-bit offset of that
//                      entry in the entry data (2); entries 100, 200, ...
//                      (counting from 0) are marked. Record length:
//                      6 k + 2 + data length.
//
// Errcodes: 11/3301, 11/3302 buffer memory; 17/3303 positions of one
// document out of order between inputs; 17/3306, 17/3311, 17/3312 position
// data of an entry inconsistent (also an entry running past its list);
// 11/3255 merge buffers; 17/3261, 17/3268-3271 an input needs data its
// stream does not have; 17/3263 InsertRun on a
// posting stream; 154/3267 one key's postings reach 2^40 bytes.
#ifndef VKT_ENGINE_STORAGE_CORE_POSTING_STREAM_H_
#define VKT_ENGINE_STORAGE_CORE_POSTING_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/core/file.h"
#include "engine/storage/core/posting_desc.h"
#include "engine/storage/core/record_store.h"
#include "engine/storage/part_format.h"

inline constexpr int32_t kVktEndDoc = 0x7fffffff;
inline constexpr int32_t kVktEndPos = 0x40000000;

inline constexpr int kVktErrNumBufMemory = 3301;
inline constexpr int kVktErrNumBufGrow = 3302;
inline constexpr int kVktErrPositionOrder = 3303;
inline constexpr int kVktErrPositionData = 3306;
inline constexpr int kVktErrPositionNotStarted = 3311;
inline constexpr int kVktErrPositionPastEntry = 3312;
inline constexpr int kVktErrMergeOutput = 3255;
inline constexpr int kVktErrMergeRunInput = 3261;
inline constexpr int kVktErrStreamInsertRun = 3263;
inline constexpr int kVktErrListTooLong = 3267;
inline constexpr int kVktErrMergeFirstFetch = 3268;
inline constexpr int kVktErrMergeRefetch = 3269;
inline constexpr int kVktErrMergeAdvance = 3270;
inline constexpr int kVktErrStreamNoData = 3271;

inline constexpr uint32_t kVktNumBufInitial = 8192;
inline constexpr uint32_t kVktNumBufMargin = 14;  // bytes kept free behind the data
inline constexpr uint32_t kVktChunk = 8192;
inline constexpr uint32_t kVktChunkExt = 32768;
// A search's reader (lazy ends) that keeps stepping through its list reads
// it in chunks that double from kVktChunk up to this size; an opening and
// a jump of the skip table start again from kVktChunk.
inline constexpr uint32_t kVktChunkStepMax = 65536;
inline constexpr int kVktSkipEvery = 100;
// A search's reader takes the start of a chunk in place from the read
// cache when the cache's block holds at least this many of its bytes (the
// rest comes with the next refill); a shorter start is read with the rest.
inline constexpr size_t kVktLendLeast = 512;
// In-memory skip points of a sequential list: every kVktSkipStride-th entry
// (a step to a target passes at most about that many entries: the
// intersection of a rare list with longer ones steps mostly within them).
inline constexpr uint32_t kVktSkipStride = 8;
// A skip point within the buffer less than this many bytes ahead is walked
// to (about the entries between two points of a sparse list).
inline constexpr int64_t kVktSkipNear = 16;
inline constexpr int64_t kVktListMax = int64_t{1} << 40;

// One posting entry's header as decoded.
struct VktEntryHead {
  uint32_t gap;
  uint32_t pos_bytes;
  int head_bytes;
};

// Decodes the header at p (avail bytes); false when it runs past avail.
inline bool vktDecodeEntryHead(const unsigned char* p, size_t avail, VktEntryHead* h) {
  h->head_bytes = vktDecodeNibblePair(p, avail, &h->gap, &h->pos_bytes);
  return h->head_bytes != 0;
}

// A marked entry of a sequential list: the document of the entry before it
// and its byte offset in the list.
struct VktSkipPoint {
  int32_t doc_before;
  uint32_t offset;
};

// The skip points of one sequential list (lists of less than 4 GiB): entries
// kVktSkipStride, 2 kVktSkipStride, ... (counting from 0) in list order.
// The descriptor fields tell the list it was built from.
struct VktSkipTable {
  int64_t list_length = 0;
  uint32_t doc_count = 0;
  int32_t last_doc = -1;
  std::vector<VktSkipPoint> points;
};

// Walks the entry headers of the list desc names in file (reading it in
// pieces of up to 64 KB, through the file's read cache when it keeps its
// reads) and fills out->points, at most one a
// kVktSkipStride of the list's document count. False when the list is
// empty, of 4 GiB or more, or its entries run past its end or beyond the
// highest document: such a list gets no table, and its reader meets the
// damage as before. File failures throw as the file's reads do.
bool vktBuildSkipTable(CVktFile* file, const PostingDesc& desc, VktSkipTable* out);

// A run of entries to append to a B-tree: the first entry's gap counts from
// base_doc.
struct VktPostingRun {
  int32_t base_doc = -1;
  uint32_t length = 0;
  const unsigned char* bytes = nullptr;
};

// A walk over the entries of a reader that only searches, with its state
// outside the buffer (CVktNumBuf::BeginShortWalk, EndShortWalk): entries
// of a short header (one or two bytes: gap below 256, 1 to 15 bytes of
// positions) that lie whole in the data, stepped by vktShortWalkTo.
struct VktShortWalk {
  const unsigned char* rd;    // the entry's header
  const unsigned char* safe;  // below it an entry of a short header lies whole in the data
  int32_t before;             // the document before the entry
  int32_t doc;                // the entry's document
  uint32_t bytes;             // the entry's bytes
};

// The short header at rd (two bytes readable): false when it is longer.
// Both forms are decoded and one chosen by a mask, without a branch: the
// lists of common keys mix the forms at random.
inline bool vktShortEntryHead(const unsigned char* rd, uint32_t* gap, uint32_t* bytes) {
  const uint32_t b = rd[0], c = rd[1];
  const uint32_t two = (b - 16u) >> 31;  // 1 for the two-byte form (b below 16)
  const uint32_t m = 0u - two;
  const uint32_t low = ((c & m) | (b & ~m)) & 0x0Fu;  // the positions' length
  *gap = ((b * 16u + (c >> 4)) & m) | ((b >> 4) & ~m);
  *bytes = 1 + two + low;
  return (low != 0) & (b != 0);
}

// The three-byte header at rd (three bytes readable) of a gap of 256 to
// 4095, 1 to 15 bytes of positions (the entries of a sparser list): false
// when the header is of another form.
inline bool vktThreeByteEntryHead(const unsigned char* rd, uint32_t* gap, uint32_t* bytes) {
  if (rd[0] != 0 || rd[1] < 16 || (rd[2] & 0x0F) == 0) return false;
  *gap = rd[1] * 16u + (rd[2] >> 4);
  *bytes = 3 + (rd[2] & 0x0Fu);
  return true;
}

// One step of a walk (its header, length, document before and document in
// registers) to its next entry, whose header is short: one byte (a gap of
// 1 to 15, then 1 to 15 bytes of positions) or two (a gap of 16 to 255);
// false (the walk left as it was) when the header is of another form or
// the entry lies at or past safe.
inline bool vktShortWalkStep(const unsigned char** rd, uint32_t* bytes, int32_t* before, int32_t* doc,
                             const unsigned char* safe) {
  const unsigned char* const next = *rd + *bytes;
  if (next >= safe) return false;
  const unsigned b = next[0];
  uint32_t gap, next_bytes;
  if (b >= 16 && (b & 0x0F) != 0) {
    gap = b >> 4;
    next_bytes = 1 + (b & 0x0Fu);
  } else if (b != 0 && b < 16 && (next[1] & 0x0F) != 0) {
    gap = b * 16u + (next[1] >> 4);
    next_bytes = 2 + (next[1] & 0x0Fu);
  } else {
    return false;
  }
  *rd = next;
  *bytes = next_bytes;
  *before = *doc;
  *doc = static_cast<int32_t>(*doc + gap);
  return true;
}

// Moves the walk to its first entry of a document at or above target,
// stepping over at most max entries; false (the walk left on the last
// entry it reached, below target) when it needs more steps, the next
// entry's header is not short or that entry lies at or past safe (the
// buffer's own steps take it then), or target lies within 256 of
// kVktEndDoc. The forms tested by a
// branch, as CVktNumBuf::NextDocPlain tests them: a walk towards a target
// passes few entries, of forms the prediction learns.
inline bool vktShortWalkTo(VktShortWalk* w, int32_t target, int max) {
  if (w->doc >= target) return true;
  // A document of a short entry lies at most 255 above the one before:
  // below this target none can reach kVktEndDoc.
  if (target > kVktEndDoc - 256) return false;
  const unsigned char* rd = w->rd;
  const unsigned char* const safe = w->safe;
  uint32_t bytes = w->bytes;
  int32_t before = w->before, doc = w->doc;
  bool reached = true;
  for (int k = max; doc < target; --k) {
    if (k == 0 || !vktShortWalkStep(&rd, &bytes, &before, &doc, safe)) {
      reached = false;
      break;
    }
  }
  w->rd = rd;
  w->bytes = bytes;
  w->before = before;
  w->doc = doc;
  return reached;
}

// Steps two walks until they stand on one document, a first stepped past
// its own when both stand on one already: in turn the walk behind goes to
// the other's document, and the documents it passes lie in its list only.
// false (each left on the last entry it reached) when a walk needs a step
// vktShortWalkTo would refuse (a header not short, an entry at or past
// its safe end, a document within 256 of kVktEndDoc).
// Inlined where it is called: out of line, every meeting stored both walks
// and read them back (about 4 % of the instructions of a pair of pieces).
__attribute__((always_inline)) inline bool vktShortWalksMeet(VktShortWalk* a, VktShortWalk* b) {
  const unsigned char *ra = a->rd, *rb = b->rd;
  uint32_t na = a->bytes, nb = b->bytes;
  int32_t pa = a->before, pb = b->before, da = a->doc, db = b->doc;
  bool met = true;
  if (da == db) {
    if (da >= kVktEndDoc - 256 || !vktShortWalkStep(&ra, &na, &pa, &da, a->safe)) met = false;
  }
  while (met && da != db) {
    if (da < db) {
      if (db > kVktEndDoc - 256) {
        met = false;
        break;
      }
      do {
        if (!vktShortWalkStep(&ra, &na, &pa, &da, a->safe)) {
          met = false;
          break;
        }
      } while (da < db);
    } else {
      if (da > kVktEndDoc - 256) {
        met = false;
        break;
      }
      do {
        if (!vktShortWalkStep(&rb, &nb, &pb, &db, b->safe)) {
          met = false;
          break;
        }
      } while (db < da);
    }
  }
  a->rd = ra, a->bytes = na, a->before = pa, a->doc = da;
  b->rd = rb, b->bytes = nb, b->before = pb, b->doc = db;
  return met;
}

// The position codes [*codes, *codes_end) of the walk's entry.
inline void vktShortWalkPositions(const VktShortWalk& w, const unsigned char** codes,
                                  const unsigned char** codes_end) {
  *codes = w.rd + (w.rd[0] >= 16 ? 1 : 2);
  *codes_end = w.rd + w.bytes;
}

class CVktNumBuf {
 public:
  CVktNumBuf();
  virtual ~CVktNumBuf();
  CVktNumBuf(const CVktNumBuf&) = delete;
  CVktNumBuf& operator=(const CVktNumBuf&) = delete;

  // Empties the buffer; the current document becomes -1 and the counts 0.
  void Clear();
  // Exchanges the contents of two buffers.
  void Swap(CVktNumBuf* other);
  // Makes room for n more bytes behind the data (plus the margin), keeping
  // the read position.
  void Reserve(size_t n);
  // Appends raw bytes.
  void AppendRaw(const unsigned char* bytes, size_t n);
  // Moves the unread bytes to the front of the data.
  void Compact();
  // Takes n bytes it does not own as its whole data, read from their start
  // (as a Compact of an empty buffer and a read of them would leave it):
  // the bytes are lent, valid and unchanged until the buffer lets them go,
  // at a Clear, or when it must change its data (Reserve, Compact, Swap,
  // which copy them into its own buffer first). kVktNumBufMargin readable
  // bytes follow them.
  void Lend(const unsigned char* bytes, size_t n);
  bool lent() const { return own_ != nullptr; }
  // Lets lent bytes go (nothing when none are held): the buffer then holds
  // no data, its own memory back.
  void EndLend();

  // The first document at or above target, not consumed; kVktEndDoc at the
  // end of the data (refill_needed() tells whether the list goes on) and
  // when a deleted document stops the advance (deleted_hit()).
  int32_t NextDoc(int32_t target);
  // NextDoc for a reader that only searches, of a buffer without a
  // filter: the entries passed are not recorded (run_start stays null),
  // and the entries of a one-byte header that lie whole in the data are
  // stepped over in a short loop.
  int32_t NextDocPlain(int32_t target);
  // The first position at or above target of the current entry (its header
  // decoded first when not started), not consumed; kVktEndPos at its end.
  int32_t NextPos(int32_t target);
  // Consumes the current position (the one NextPos returned); whether the
  // entry holds positions behind it. The next one is decoded only when
  // NextPos asks for it.
  bool ConsumePos();
  // NextDoc, then the entry found entered with its first position looked
  // at (as NextPos(0) leaves it), its header decoded once.
  int32_t NextDocEntered(int32_t target);
  // A short walk from the entry at the read position (the one NextDoc
  // found, or the one after the entry entered): false when its header is
  // not short or it does not lie whole below the walk's end. EndShortWalk
  // leaves the buffer as NextDoc would have left it finding the walk's
  // entry. The buffer is not stepped between.
  bool BeginShortWalk(VktShortWalk* w) const;
  void EndShortWalk(const VktShortWalk& w);
  // For a reader that only searches and decodes the positions itself: the
  // position codes [*codes, *codes_end) of the entry NextDoc found (at the
  // read position, not entered), the buffer unchanged.
  void EntryPositions(const unsigned char** codes, const unsigned char** codes_end) const;
  // The position of the code at *at (below end) after position from, *at
  // moved behind the code; a code cut short or a position of kVktEndPos or
  // more is damage (thrown as NextPos throws it).
  int32_t DecodePosition(const unsigned char** at, const unsigned char* end, int32_t from) const;

  // Copies a run of consecutive entries (bytes of them, documents first_doc
  // to last_doc) behind the data, re-coding only the first entry's gap
  // against the buffer's current document.
  void AppendEntry(const unsigned char* run, size_t bytes, int32_t first_doc, int32_t last_doc);

  // Listed documents (ascending) are left out from now on.
  void SetFilter(const uint32_t* list, uint32_t count);
  bool filter_active() const { return del_left_ != 0; }

  // Skip points (document before the entry, offset of the entry in the data).
  void ClearSkipPoints() { skip_doc_.clear(), skip_off_.clear(); }
  void AddSkipPoint(int32_t doc_before, uint16_t offset);
  // Moves the read position forward to the entry at p (an entry boundary
  // of the unread data), or with p null drops the unread data (the next
  // data appended starts at an entry); that entry follows document
  // doc_before. The current entry and the last step's state are forgotten.
  void SkipTo(unsigned char* p, int32_t doc_before);

  unsigned char* read_ptr() { return rd_; }
  unsigned char* data() { return data_; }
  unsigned char* end() { return end_; }
  size_t unread() const { return static_cast<size_t>(end_ - rd_); }
  // Sets the end of valid data after bytes were written at end().
  void set_end(unsigned char* e) {
    end_ = e;
    peek_at_ = nullptr;
  }
  void consume_to(unsigned char* p) { rd_ = p; }
  size_t capacity() const { return capacity_; }

  int32_t cur_doc = -1;    // the last document consumed (or written)
  uint32_t doc_count = 0;  // documents of the list (reading: less those dropped)
  int32_t last_doc = -1;   // the list's last document
  bool refill_needed = false;
  bool deleted_hit = false;
  bool more_in_file = false;
  bool started = false;  // the current entry's header is decoded
  int32_t cur_pos = 0;   // the last position consumed
  int32_t ordinal = 1;   // ordinal of the position at pos_rd
  uint32_t dropped = 0;  // documents the filter dropped
  // The entries the last NextDoc passed (consumed, not dropped): from
  // run_start (null when none) to the read pointer, the first of them
  // run_first_doc's.
  unsigned char* run_start = nullptr;
  int32_t run_first_doc = -1;

 private:
  [[noreturn]] void Damaged() const;
  // NextDoc's start: the state of the last step cleared, the skip points
  // applied.
  void StartNextDoc(int32_t target);
  // Moves to the last skip point below target when it lies ahead.
  void ApplySkipPoints(int32_t target);
  int32_t NextDocFiltered(int32_t target);
  int32_t NextDocUnfiltered(int32_t target);
  // Makes the entry at the read pointer (header h) document doc's, its
  // positions unread, the read pointer behind it.
  void EnterEntry(int32_t doc, const VktEntryHead& h);
  // Decodes the header at the read pointer (which must lie below the end):
  // the entry's document; damage throws. NextPos decodes the same inline:
  // through this, the steps of a phrase took 1 % more instructions.
  int32_t HeadAtRead(VktEntryHead* h) const;
  void Grow(size_t needed);
  // Copies lent data into the buffer's own (nothing when it holds none).
  void Own();

  unsigned char* data_ = nullptr;
  size_t capacity_ = 0;
  // The buffer's own memory while data_ holds lent bytes (else null).
  unsigned char* own_ = nullptr;
  size_t own_capacity_ = 0;
  unsigned char* rd_ = nullptr;
  unsigned char* end_ = nullptr;
  const unsigned char* pos_rd_ = nullptr;
  const unsigned char* pos_end_ = nullptr;
  // The position code last decoded: at peek_at_ (null: none), its gap and
  // bytes. A position is looked at, consumed and the next one looked at in
  // turn: each code is decoded once. Forgotten whenever the data moves.
  const unsigned char* peek_at_ = nullptr;
  uint32_t peek_gap_ = 0;
  int peek_bytes_ = 0;
  int DecodePosCode(uint32_t* gap);
  const uint32_t* del_ = nullptr;
  uint32_t del_left_ = 0;
  std::vector<int32_t> skip_doc_;
  std::vector<uint16_t> skip_off_;
};

// The reader interface shared by the posting streams and the B-tree.
class CVktFileStreamExt;
class CVktPostingStream;

class CVktReader {
 public:
  virtual ~CVktReader() = default;
  virtual void Open(const PostingDesc& desc) = 0;
  virtual void Close(PostingDesc* out) = 0;
  virtual void InsertRun(const VktPostingRun& run) = 0;
  virtual void AppendRun(const VktPostingRun& run) { InsertRun(run); }
  virtual void SetDeleted(const uint32_t* list, uint32_t count) = 0;
  // 0 with *doc the first document at or above target; nonzero at the end.
  virtual int NextDoc(int32_t target, int32_t* doc) = 0;
  // 0 with the first position at or above target and its ordinal; nonzero
  // (position kVktEndPos) at the end of the document's positions.
  virtual int NextPos(int32_t target, int32_t* pos, int32_t* ordinal) = 0;
  virtual int Kind() const = 0;
  virtual void DropStorage(PostingDesc* desc) = 0;
  // The reader as a posting stream, or null (a B-tree reader): the merge
  // asks every input, for every key.
  virtual CVktPostingStream* AsPostingStream() { return nullptr; }
  // The reader as a window reader (which may serve again), or null.
  virtual CVktFileStreamExt* AsWindowReader() { return nullptr; }
};

class CVktPostingStream : public CVktReader {
 public:
  CVktPostingStream() = default;
  ~CVktPostingStream() override;

  void Open(const PostingDesc& desc) override;
  void Close(PostingDesc* out) override;
  // Posting streams take no runs: 17/3263.
  void InsertRun(const VktPostingRun& run) override;
  void SetDeleted(const uint32_t* list, uint32_t count) override;
  int NextDoc(int32_t target, int32_t* doc) override;
  int NextPos(int32_t target, int32_t* pos, int32_t* ordinal) override;

  // Merges the inputs into this stream's current buffer (see the .cc).
  void Merge(CVktPostingStream* const* inputs, int count);
  CVktPostingStream* AsPostingStream() override { return this; }
  // Writes the entries of one document held by several inputs (each at its
  // current entry) as one entry behind out, consuming them.
  void MergeEntries(CVktNumBuf* const* holders, int count, CVktNumBuf* out);

  CVktNumBuf* Buffer() { return &cur_; }
  // A merge done by the caller: the output buffer to fill (cleared), then
  // its end with the merged list's document count and last document (the
  // buffer handed on and made this stream's current one, as Merge ends).
  CVktNumBuf* BeginMergedList();
  void EndMergedList(CVktNumBuf* out, uint32_t doc_count, int32_t last_doc);
  // The steps of a reader that only searches, without the virtual calls
  // of NextDoc and NextPos (the jumps of a file stream's skip table and of
  // the buffer's skip points still apply):
  // SeekDoc, the first document at or above target (kVktEndDoc at the end
  // of the list), refilled as needed but not entered; PeekPos, the first
  // position at or above target of the document found (entered first),
  // not consumed (kVktEndPos at its end). NextDoc and NextPos must not be
  // mixed with them after the first SeekDoc, nor used on a filtered buffer.
  int32_t SeekDoc(int32_t target) {
    if (skip_next_ < skip_count_ && skip_points_[skip_next_].doc_before < target) {
      JumpTowards(target);
    }
    for (;;) {
      const int32_t d = cur_.NextDocPlain(target);
      if (!cur_.refill_needed) return d;
      RefillForStep();
    }
  }
  int32_t PeekPos(int32_t target) { return cur_.NextPos(target); }
  // A short walk from the buffer's read position, and its end (the
  // buffer's BeginShortWalk and EndShortWalk).
  bool BeginShortWalk(VktShortWalk* w) const { return cur_.BeginShortWalk(w); }
  void EndShortWalk(const VktShortWalk& w) { cur_.EndShortWalk(w); }
  // The position codes of the document SeekDoc found, not entered
  // (CVktNumBuf::EntryPositions; DecodePosition of Buffer() reads them).
  void EntryPositions(const unsigned char** codes, const unsigned char** codes_end) const {
    cur_.EntryPositions(codes, codes_end);
  }
  virtual bool HasMore() const { return false; }
  // Reads the next chunk of the list into the buffer; with complete, the
  // buffer then ends at an entry boundary.
  virtual void Refill(bool complete) { (void)complete; }
  // Hands the unread bytes of buffer on (file streams write them).
  virtual void FlushBuffer(CVktNumBuf* buffer) { (void)buffer; }
  // Whether FlushBuffer takes chunks that may end inside an entry.
  virtual bool TakesRawChunks() const { return true; }
  int64_t Size() const { return size_; }
  bool Changed() const { return changed_; }

 protected:
  // The first document at or above target, refilling as needed; errcode
  // when the stream runs out of data the buffer needs.
  int32_t Fetch(CVktNumBuf* buf, CVktPostingStream* owner, int32_t target, int errcode,
                bool enter = false);
  // The refill a step needs: 17/3271 when the list has no more data.
  void RefillForStep();
  // The jump of a document step over the entries below target, asked when
  // the next skip point lies below it (a file stream's table, see
  // CVktFileStream): none here.
  virtual void JumpTowards(int32_t target) { (void)target; }
  // The skip table a file stream was given (none: count 0).
  const VktSkipPoint* skip_points_ = nullptr;
  size_t skip_count_ = 0;
  size_t skip_next_ = 0;  // no point before it lies ahead of the read position
  CVktNumBuf* OutputBuffer();

  CVktNumBuf cur_;
  std::unique_ptr<CVktNumBuf> out_;
  std::unique_ptr<CVktNumBuf> spare_;
  int64_t size_ = 0;
  bool pos_ended_ = false;
  bool changed_ = false;
  std::vector<unsigned char> work_;  // one merged entry
  std::vector<CVktNumBuf*> merge_bufs_;
  std::vector<int32_t> merge_docs_;
  std::vector<CVktNumBuf*> merge_holders_;
};

// Short lists as records of a record store.
class CVktTreeStream1 : public CVktPostingStream {
 public:
  explicit CVktTreeStream1(CVktRecordStore* store) : store_(store) {}
  void Open(const PostingDesc& desc) override;
  void Close(PostingDesc* out) override;
  int Kind() const override { return kVktStoreShortRecord; }
  void DropStorage(PostingDesc* desc) override;
  // Takes over another buffer's contents as this stream's list.
  void TakeOver(CVktNumBuf* buffer) { cur_.Swap(buffer); }

 protected:
  // Writes record (length bytes) in place of the kept descriptor's record.
  void StoreRecord(const unsigned char* record, uint32_t length, PostingDesc* out);

  CVktRecordStore* store_;
  PostingDesc kept_;
};

class CVktTreeStream2 : public CVktTreeStream1 {
 public:
  using CVktTreeStream1::CVktTreeStream1;
  void Open(const PostingDesc& desc) override;
  void Close(PostingDesc* out) override;
  int Kind() const override { return kVktStoreSkipRecord; }

 private:
  std::vector<unsigned char> area_;
};

// A list in the postings file of a sequential part.
class CVktFileStream : public CVktPostingStream {
 public:
  CVktFileStream() = default;
  ~CVktFileStream() override;
  // Opens for reading at the descriptor's 48-bit offset.
  void Open(const PostingDesc& desc) override;
  // Reading: nothing. Writing: the rest goes to the file and out receives
  // the list's start, kind 0 and total length.
  void Close(PostingDesc* out) override;
  int Kind() const override { return kVktStoreSequential; }
  void DropStorage(PostingDesc*) override {}
  bool HasMore() const override { return remaining_ > 0; }
  void Refill(bool complete) override;
  void FlushBuffer(CVktNumBuf* buffer) override;

  // A new list at the write position.
  void StartList();
  // Loads an existing list for writing.
  virtual void OpenExisting(const PostingDesc& desc);
  virtual void Attach(CVktFile* file) { file_ = file; }
  CVktFile* file() const { return file_; }
  // The document step, jumping first over the entries below target by the
  // skip table when one is given.
  int NextDoc(int32_t target, int32_t* doc) override;
  // Skip points of the list opened last (table null: none); the table
  // outlives the reader's use of the list. An opening forgets the table.
  void UseSkipTable(const VktSkipTable* table) {
    const bool any = table != nullptr && !table->points.empty();
    skip_points_ = any ? table->points.data() : nullptr;
    skip_count_ = any ? table->points.size() : 0;
    skip_next_ = 0;
  }
  // A reader that only steps through its list (a search's) may hold a
  // buffer that ends inside an entry: a refill then completes only the
  // entry at the read position, where the stepping stopped, instead of
  // walking every entry it read to end the buffer at a boundary. Its
  // refills grow as kVktChunkStepMax tells, so that a long list walked
  // from end to end costs a few reads, not one every 8 KB.
  void SetLazyEnds(bool lazy) { lazy_ends_ = lazy; }
  int64_t write_pos() const { return write_pos_; }
  // Reads n bytes of the file at offset into dst, as the opening of a list
  // there reads its first n bytes.
  void ReadAt(int64_t offset, unsigned char* dst, size_t n);

 protected:
  // Reads n bytes of the list at the read position into dst.
  virtual void ReadList(unsigned char* dst, size_t n);
  // The next bytes of the list, at most n, lent to the buffer in place
  // from the block of the file's read cache that holds them (pinned while
  // they may be read): all n, or, when the block ends first, the block's
  // bytes if they are at least kVktLendLeast. Their count, 0 when they
  // must be read.
  size_t LendList(size_t n);
  // Ends the lending of a block (the buffer then holds none of its bytes).
  void Unpin();
  size_t chunk_ = kVktChunk;
  CVktFile* file_ = nullptr;
  PostingDesc saved_;
  int64_t remaining_ = 0;  // bytes of the list still in the file
  int64_t written_ = 0;    // bytes written for the current list
  int64_t write_pos_ = 0;
  bool positioned_ = false;
  int64_t read_pos_ = 0;
  bool read_mode_ = false;
  bool lazy_ends_ = false;
  size_t step_chunk_ = kVktChunk;  // the next refill's size with lazy ends
  VktReadPin* pin_ = nullptr;      // the block whose bytes the buffer may hold

 private:
  // Repositions the reading at the last skip point whose entry lies below
  // target when it lies ahead of the read position: within the buffer when
  // the buffer holds it, else the buffer dropped and refilled from the file
  // at the point.
  void SkipTowards(int32_t target);
  // Passes the points the steps passed, then SkipTowards.
  void JumpTowards(int32_t target) override;
};

// A read-ahead window: the file bytes [base - fill, base) held in area
// (length bytes).
struct VktReadAheadWindow {
  unsigned char* area = nullptr;
  int32_t length = 0;
  int32_t fill = 0;
  int64_t base = 0;
};

// The same, reading through a read-ahead area: a window of the file that
// ends at `base` (SetBase) and is refilled in one read. The readers of a
// part can share its writer's window (ShareWindow), so that the lists of
// consecutive keys come from one read: the window is only a copy of the
// file, taken over by whichever reader needs another part of it.
class CVktFileStreamExt : public CVktFileStream {
 public:
  CVktFileStreamExt() { chunk_ = kVktChunkExt; }
  CVktFileStreamExt(const CVktFileStreamExt&) = delete;
  CVktFileStreamExt& operator=(const CVktFileStreamExt&) = delete;
  void OpenExisting(const PostingDesc& desc) override;
  void Attach(CVktFile* file) override;
  void SetBase(int64_t base);
  void SetReadAhead(int32_t length, unsigned char* area);
  // Reads through window (owned by another stream of the same file) from
  // now on.
  void ShareWindow(VktReadAheadWindow* window) { win_ = window; }
  VktReadAheadWindow* window() { return win_; }
  CVktFileStreamExt* AsWindowReader() override { return this; }
  bool shares_window() const { return win_ != &own_; }

 protected:
  void ReadList(unsigned char* dst, size_t n) override;

 private:
  VktReadAheadWindow own_;
  VktReadAheadWindow* win_ = &own_;
};


// The steps every search takes per document and position, defined here so
// that the matchers' loops inline them.

inline void CVktNumBuf::StartNextDoc(int32_t target) {
  started = false;
  deleted_hit = false;
  refill_needed = false;
  if (!skip_doc_.empty() && target > 0 && del_left_ == 0) ApplySkipPoints(target);
  run_start = nullptr;
}

inline int32_t CVktNumBuf::NextDoc(int32_t target) {
  StartNextDoc(target);
  if (del_left_ != 0) return NextDocFiltered(target);
  return NextDocUnfiltered(target);
}

inline void CVktNumBuf::EnterEntry(int32_t doc, const VktEntryHead& h) {
  cur_doc = doc;
  pos_rd_ = rd_ + h.head_bytes;
  pos_end_ = pos_rd_ + h.pos_bytes;
  peek_at_ = nullptr;
  rd_ = const_cast<unsigned char*>(pos_end_);
  started = true;
  cur_pos = 0;
  ordinal = 1;
}

// NextDoc without a deleted-document filter: the same steps with the read
// position and the document in registers, and the one-byte head (gap and
// position length below 16, the usual entry of a dense list) decoded
// inline.
inline int32_t CVktNumBuf::NextDocUnfiltered(int32_t target) {
  unsigned char* rd = rd_;
  unsigned char* const end = end_;
  int32_t cur = cur_doc;
  int32_t result = kVktEndDoc;
  // A stop short of the end (the margin, or an entry the buffer does not
  // hold whole) happens only while the list goes on in the file.
  while (rd < end) {
    const size_t avail = static_cast<size_t>(end - rd);
    if (more_in_file && avail < kVktNumBufMargin) break;
    uint32_t gap, pos_bytes;
    size_t head_bytes;
    const unsigned b = rd[0];
    if (b >= 16 && (b & 0x0F) != 0) {
      gap = b >> 4;
      pos_bytes = b & 0x0F;
      head_bytes = 1;
    } else {
      VktEntryHead h;
      if (!vktDecodeEntryHead(rd, avail, &h)) {
        if (!more_in_file) Damaged();
        break;
      }
      gap = h.gap;
      pos_bytes = h.pos_bytes;
      head_bytes = static_cast<size_t>(h.head_bytes);
    }
    if (pos_bytes > avail - head_bytes) {
      if (!more_in_file) Damaged();
      break;
    }
    const int64_t doc64 = static_cast<int64_t>(cur) + gap;
    if (doc64 >= kVktEndDoc) Damaged();
    const int32_t doc = static_cast<int32_t>(doc64);
    if (doc >= target) {
      result = doc;
      break;
    }
    if (run_start == nullptr) {
      run_start = rd;
      run_first_doc = doc;
    }
    cur = doc;
    rd += head_bytes + pos_bytes;
  }
  rd_ = rd;
  cur_doc = cur;
  if (result != kVktEndDoc) return result;
  refill_needed = more_in_file;
  if (!more_in_file) del_ = nullptr;
  return kVktEndDoc;
}

inline bool CVktNumBuf::BeginShortWalk(VktShortWalk* w) const {
  constexpr ptrdiff_t kWhole = 18;  // a short entry and the next header's two bytes
  w->rd = rd_;
  w->safe = end_ - rd_ > kWhole ? end_ - kWhole : rd_;
  w->before = cur_doc;
  uint32_t gap;
  if (rd_ >= w->safe || !vktShortEntryHead(rd_, &gap, &w->bytes)) return false;
  const int64_t doc = static_cast<int64_t>(cur_doc) + gap;
  if (doc >= kVktEndDoc) return false;
  w->doc = static_cast<int32_t>(doc);
  return true;
}

inline void CVktNumBuf::EndShortWalk(const VktShortWalk& w) {
  rd_ = const_cast<unsigned char*>(w.rd);
  cur_doc = w.before;
  started = false;
}

inline int32_t CVktNumBuf::NextDocPlain(int32_t target) {
  started = false;
  refill_needed = false;
  run_start = nullptr;
  if (!skip_doc_.empty() && target > 0) ApplySkipPoints(target);
  unsigned char* rd = rd_;
  int32_t cur = cur_doc;
  // The headers of one byte (gap below 16, 1 to 15 bytes of positions),
  // of two (gap below 256), and of three and four (gap below 4096 and
  // 65536: the entries of a sparse list): such an entry holds at most 19
  // bytes, so below safe (more than 18 bytes ahead) it lies whole in the
  // data and the margin is not reached.
  constexpr ptrdiff_t kWhole = 18;
  static_assert(kWhole >= static_cast<ptrdiff_t>(kVktNumBufMargin), "the margin stop");
  const unsigned char* const safe = end_ - rd > kWhole ? end_ - kWhole : rd;
  while (rd < safe) {
    // The form tested by a branch: a step here passes few entries, whose
    // forms the prediction learns within a list of rarer documents.
    const unsigned b = rd[0];
    uint32_t gap, bytes;
    if (b >= 16 && (b & 0x0F) != 0) {
      gap = b >> 4;
      bytes = 1 + (b & 0x0Fu);
    } else if (b != 0 && b < 16 && (rd[1] & 0x0F) != 0) {
      gap = b * 16u + (rd[1] >> 4);
      bytes = 2 + (rd[1] & 0x0Fu);
    } else if (vktThreeByteEntryHead(rd, &gap, &bytes)) {
      // gap and bytes are read
    } else if (b == 0 && rd[1] != 0 && rd[1] < 16 && (rd[3] & 0x0F) != 0) {
      gap = (rd[1] * 256u + rd[2]) * 16u + (rd[3] >> 4);
      bytes = 4 + (rd[3] & 0x0Fu);
    } else {
      break;
    }
    const int64_t doc = static_cast<int64_t>(cur) + gap;
    if (doc >= target) {
      if (doc >= kVktEndDoc) Damaged();
      rd_ = rd;
      cur_doc = cur;
      return static_cast<int32_t>(doc);
    }
    cur = static_cast<int32_t>(doc);
    rd += bytes;
  }
  rd_ = rd;
  cur_doc = cur;
  // The rest (a longer header, the end of the data) as NextDoc steps it.
  const int32_t d = NextDocUnfiltered(target);
  run_start = nullptr;
  return d;
}

inline int CVktNumBuf::DecodePosCode(uint32_t* gap) {
  if (pos_rd_ == peek_at_) {
    *gap = peek_gap_;
    return peek_bytes_;
  }
  const int n = vktDecodeGapCode(pos_rd_, static_cast<size_t>(pos_end_ - pos_rd_), gap);
  if (n == 0) Damaged();
  peek_at_ = pos_rd_;
  peek_gap_ = *gap;
  peek_bytes_ = n;
  return n;
}

inline int32_t CVktNumBuf::HeadAtRead(VktEntryHead* h) const {
  size_t avail = static_cast<size_t>(end_ - rd_);
  // The usual one-byte header inline, as the document step reads it.
  const unsigned b = rd_[0];
  if (b >= 16 && (b & 0x0F) != 0) {
    h->gap = b >> 4;
    h->pos_bytes = b & 0x0F;
    h->head_bytes = 1;
  } else if (!vktDecodeEntryHead(rd_, avail, h)) {
    Damaged();
  }
  if (h->pos_bytes > avail - h->head_bytes) Damaged();
  int64_t doc64 = static_cast<int64_t>(cur_doc) + h->gap;
  if (doc64 >= kVktEndDoc) Damaged();
  return static_cast<int32_t>(doc64);
}

inline void CVktNumBuf::EntryPositions(const unsigned char** codes,
                                       const unsigned char** codes_end) const {
  if (rd_ >= end_) Damaged();
  VktEntryHead h;
  HeadAtRead(&h);
  *codes = rd_ + h.head_bytes;
  *codes_end = *codes + h.pos_bytes;
}

inline int32_t CVktNumBuf::DecodePosition(const unsigned char** at, const unsigned char* end,
                                          int32_t from) const {
  const unsigned char* q = *at;
  uint32_t gap;
  int n;
  // The one-byte code (a gap below 64) inline.
  if (q[0] >= 0xC0) {
    gap = q[0] & 0x3Fu;
    n = 1;
  } else {
    n = vktDecodeGapCode(q, static_cast<size_t>(end - q), &gap);
    if (n == 0) Damaged();
  }
  const int64_t p = static_cast<int64_t>(from) + gap;
  if (p >= kVktEndPos) Damaged();
  *at = q + n;
  return static_cast<int32_t>(p);
}

inline int32_t CVktNumBuf::NextPos(int32_t target) {
  if (!started) {
    if (rd_ >= end_) return kVktEndPos;
    VktEntryHead h;
    size_t avail = static_cast<size_t>(end_ - rd_);
    // The usual one-byte header inline, as the document step reads it.
    const unsigned b = rd_[0];
    if (b >= 16 && (b & 0x0F) != 0) {
      h.gap = b >> 4;
      h.pos_bytes = b & 0x0F;
      h.head_bytes = 1;
    } else if (!vktDecodeEntryHead(rd_, avail, &h)) {
      Damaged();
    }
    if (h.pos_bytes > avail - h.head_bytes) Damaged();
    int64_t doc64 = static_cast<int64_t>(cur_doc) + h.gap;
    if (doc64 >= kVktEndDoc) Damaged();
    EnterEntry(static_cast<int32_t>(doc64), h);
  }
  while (pos_rd_ < pos_end_) {
    uint32_t gap;
    const int n = DecodePosCode(&gap);
    int64_t p = static_cast<int64_t>(cur_pos) + gap;
    if (p >= kVktEndPos) Damaged();
    if (p >= target) return static_cast<int32_t>(p);
    cur_pos = static_cast<int32_t>(p);
    pos_rd_ += n;
    ++ordinal;
  }
  return kVktEndPos;
}

#endif  // VKT_ENGINE_STORAGE_CORE_POSTING_STREAM_H_
