#include "engine/storage/core/posting_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "os/byte_order.h"
#include "engine/base/exception.h"
#include "engine/base/read_cache.h"
#include "engine/storage/part_format.h"

static_assert(kVktNumBufMargin <= kVktReadBlockSlack, "a lent block's bytes are followed by the margin");

namespace {

[[noreturn]] void Throw(int retcode, int errcode) { throw CVktException(retcode, errcode); }

// Writes the header of an entry; returns its bytes.
int PutHead(unsigned char* out, uint32_t gap, uint32_t pos_bytes) {
  int n = vktEncodeNibblePair(gap, pos_bytes, out);
  if (n == 0) Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// CVktNumBuf

CVktNumBuf::CVktNumBuf() {
  data_ = static_cast<unsigned char*>(std::malloc(kVktNumBufInitial));
  if (data_ == nullptr) Throw(VKT_RC_MEMORY, kVktErrNumBufMemory);
  capacity_ = kVktNumBufInitial;
  rd_ = end_ = data_;
}

CVktNumBuf::~CVktNumBuf() { std::free(own_ != nullptr ? own_ : data_); }

void CVktNumBuf::Damaged() const { Throw(VKT_RC_UNEXPECTED, kVktErrPositionData); }

void CVktNumBuf::EndLend() {
  if (own_ == nullptr) return;
  data_ = rd_ = end_ = own_;
  capacity_ = own_capacity_;
  own_ = nullptr;
  pos_rd_ = pos_end_ = peek_at_ = nullptr;
  run_start = nullptr;
}

void CVktNumBuf::Clear() {
  EndLend();
  rd_ = end_ = data_;
  cur_doc = -1;
  doc_count = 0;
  last_doc = -1;
  refill_needed = deleted_hit = more_in_file = started = false;
  cur_pos = 0;
  ordinal = 1;
  dropped = 0;
  pos_rd_ = pos_end_ = nullptr;
  peek_at_ = nullptr;
  del_ = nullptr;
  del_left_ = 0;
  ClearSkipPoints();
}

void CVktNumBuf::Swap(CVktNumBuf* o) {
  Own();
  o->Own();
  std::swap(data_, o->data_);
  std::swap(capacity_, o->capacity_);
  std::swap(rd_, o->rd_);
  std::swap(end_, o->end_);
  std::swap(pos_rd_, o->pos_rd_);
  std::swap(pos_end_, o->pos_end_);
  peek_at_ = o->peek_at_ = nullptr;
  std::swap(del_, o->del_);
  std::swap(del_left_, o->del_left_);
  std::swap(skip_doc_, o->skip_doc_);
  std::swap(skip_off_, o->skip_off_);
  std::swap(cur_doc, o->cur_doc);
  std::swap(doc_count, o->doc_count);
  std::swap(last_doc, o->last_doc);
  std::swap(refill_needed, o->refill_needed);
  std::swap(deleted_hit, o->deleted_hit);
  std::swap(more_in_file, o->more_in_file);
  std::swap(started, o->started);
  std::swap(cur_pos, o->cur_pos);
  std::swap(ordinal, o->ordinal);
  std::swap(dropped, o->dropped);
}

void CVktNumBuf::Grow(size_t needed) {
  size_t cap = std::max(needed + 1, capacity_ + 4096);
  if (cap > 0x7fffffffu) Throw(VKT_RC_MEMORY, kVktErrNumBufGrow);
  unsigned char* grown = static_cast<unsigned char*>(std::realloc(data_, cap));
  if (grown == nullptr) Throw(VKT_RC_MEMORY, kVktErrNumBufGrow);
  ptrdiff_t rd = rd_ - data_, end = end_ - data_;
  ptrdiff_t prd = pos_rd_ != nullptr ? pos_rd_ - data_ : -1;
  ptrdiff_t pend = pos_end_ != nullptr ? pos_end_ - data_ : -1;
  data_ = grown;
  capacity_ = cap;
  peek_at_ = nullptr;
  rd_ = data_ + rd;
  end_ = data_ + end;
  if (prd >= 0) pos_rd_ = data_ + prd;
  if (pend >= 0) pos_end_ = data_ + pend;
}

void CVktNumBuf::Lend(const unsigned char* bytes, size_t n) {
  if (own_ == nullptr) {
    own_ = data_;
    own_capacity_ = capacity_;
  }
  // The buffer's data is only read while lent: the writes go to its own.
  auto* lent = const_cast<unsigned char*>(bytes);
  if (pos_rd_ != nullptr) pos_rd_ = lent + (pos_rd_ - data_);
  if (pos_end_ != nullptr) pos_end_ = lent + (pos_end_ - data_);
  data_ = rd_ = lent;
  end_ = lent + n;
  capacity_ = n + kVktNumBufMargin;
  peek_at_ = nullptr;
}

void CVktNumBuf::Own() {
  if (own_ == nullptr) return;
  const size_t used = static_cast<size_t>(end_ - data_);
  if (used + kVktNumBufMargin > own_capacity_) {
    const size_t cap = used + kVktNumBufMargin + 1;
    unsigned char* grown = static_cast<unsigned char*>(std::realloc(own_, cap));
    if (grown == nullptr) Throw(VKT_RC_MEMORY, kVktErrNumBufGrow);
    own_ = grown;
    own_capacity_ = cap;
  }
  std::memcpy(own_, data_, used);
  const ptrdiff_t rd = rd_ - data_;
  if (pos_rd_ != nullptr) pos_rd_ = own_ + (pos_rd_ - data_);
  if (pos_end_ != nullptr) pos_end_ = own_ + (pos_end_ - data_);
  if (run_start != nullptr) run_start = own_ + (run_start - data_);
  data_ = own_;
  capacity_ = own_capacity_;
  own_ = nullptr;
  rd_ = data_ + rd;
  end_ = data_ + used;
  peek_at_ = nullptr;
}

void CVktNumBuf::Reserve(size_t n) {
  Own();
  size_t used = static_cast<size_t>(end_ - data_);
  if (used + n + kVktNumBufMargin > capacity_) Grow(used + n + kVktNumBufMargin);
}

void CVktNumBuf::AppendRaw(const unsigned char* bytes, size_t n) {
  if (n == 0) return;
  Reserve(n);
  std::memcpy(end_, bytes, n);
  end_ += n;
}

void CVktNumBuf::Compact() {
  if (rd_ == data_) return;
  Own();
  peek_at_ = nullptr;
  size_t n = unread();
  ptrdiff_t shift = rd_ - data_;
  std::memmove(data_, rd_, n);
  rd_ = data_;
  end_ = data_ + n;
  if (pos_rd_ != nullptr) pos_rd_ -= shift;
  if (pos_end_ != nullptr) pos_end_ -= shift;
}

void CVktNumBuf::SetFilter(const uint32_t* list, uint32_t count) {
  del_ = count != 0 ? list : nullptr;
  del_left_ = list != nullptr ? count : 0;
}

void CVktNumBuf::AddSkipPoint(int32_t doc_before, uint16_t offset) {
  skip_doc_.push_back(doc_before);
  skip_off_.push_back(offset);
}

void CVktNumBuf::ApplySkipPoints(int32_t target) {
  size_t j = static_cast<size_t>(std::lower_bound(skip_doc_.begin(), skip_doc_.end(), target) -
                                 skip_doc_.begin());
  if (j > 0 && skip_doc_[j - 1] > cur_doc && skip_off_[j - 1] < end_ - data_) {
    cur_doc = skip_doc_[j - 1];
    rd_ = data_ + skip_off_[j - 1];
  }
}

void CVktNumBuf::SkipTo(unsigned char* p, int32_t doc_before) {
  if (p == nullptr) {
    rd_ = end_ = data_;
  } else {
    rd_ = p;
  }
  cur_doc = doc_before;
  started = false;
  pos_rd_ = pos_end_ = nullptr;
  peek_at_ = nullptr;
}

int32_t CVktNumBuf::NextDocEntered(int32_t target) {
  StartNextDoc(target);
  if (del_left_ != 0) {
    const int32_t d = NextDocFiltered(target);
    if (d != kVktEndDoc) NextPos(0);
    return d;
  }
  const int32_t d = NextDocUnfiltered(target);
  if (d == kVktEndDoc) return d;
  // The step checked the entry's header and its length against the data,
  // so the usual one-byte header is read inline.
  VktEntryHead found{};
  const unsigned b = rd_[0];
  if (b >= 16 && (b & 0x0F) != 0) {
    found.pos_bytes = b & 0x0F;
    found.head_bytes = 1;
  } else {
    vktDecodeEntryHead(rd_, unread(), &found);
  }
  EnterEntry(d, found);
  NextPos(0);
  return d;
}

int32_t CVktNumBuf::NextDocFiltered(int32_t target) {
  bool passed = false;
  while (rd_ < end_) {
    size_t avail = static_cast<size_t>(end_ - rd_);
    if (more_in_file && avail < kVktNumBufMargin) {
      refill_needed = true;
      return kVktEndDoc;
    }
    VktEntryHead h;
    if (!vktDecodeEntryHead(rd_, avail, &h) || h.pos_bytes > avail - h.head_bytes) {
      if (more_in_file) {
        refill_needed = true;
        return kVktEndDoc;
      }
      Damaged();
    }
    int64_t doc64 = static_cast<int64_t>(cur_doc) + h.gap;
    if (doc64 >= kVktEndDoc) Damaged();
    int32_t doc = static_cast<int32_t>(doc64);
    unsigned char* next = rd_ + h.head_bytes + h.pos_bytes;
    if (del_left_ != 0) {
      while (del_left_ != 0 && *del_ < static_cast<uint32_t>(doc)) {
        ++del_;
        --del_left_;
      }
      if (del_left_ != 0 && *del_ == static_cast<uint32_t>(doc)) {
        if (passed) {
          deleted_hit = true;
          return doc;
        }
        --doc_count;
        ++dropped;
        cur_doc = doc;
        rd_ = next;
        continue;
      }
    }
    if (doc >= target) return doc;
    if (!passed) {
      run_start = rd_;
      run_first_doc = doc;
    }
    cur_doc = doc;
    rd_ = next;
    passed = true;
  }
  refill_needed = more_in_file;
  if (!more_in_file) {
    del_ = nullptr;
    del_left_ = 0;
  }
  return kVktEndDoc;
}

bool CVktNumBuf::ConsumePos() {
  if (!started) Throw(VKT_RC_UNEXPECTED, kVktErrPositionNotStarted);
  if (pos_rd_ >= pos_end_) Throw(VKT_RC_UNEXPECTED, kVktErrPositionPastEntry);
  uint32_t gap;
  const int n = DecodePosCode(&gap);
  cur_pos = static_cast<int32_t>(cur_pos + gap);
  pos_rd_ += n;
  ++ordinal;
  return pos_rd_ < pos_end_;
}

void CVktNumBuf::AppendEntry(const unsigned char* run, size_t bytes, int32_t first_doc,
                             int32_t last) {
  if (bytes == 0) return;
  VktEntryHead h;
  if (!vktDecodeEntryHead(run, bytes, &h)) Damaged();
  unsigned char head[kVktNibblePairMax];
  int n = PutHead(head, static_cast<uint32_t>(first_doc - cur_doc), h.pos_bytes);
  size_t rest = bytes - static_cast<size_t>(h.head_bytes);
  // run may lie inside this buffer's own data: copy before growing.
  ptrdiff_t inside = (run >= data_ && run < data_ + capacity_) ? run - data_ : -1;
  Reserve(static_cast<size_t>(n) + rest);
  if (inside >= 0) run = data_ + inside;
  std::memcpy(end_, head, static_cast<size_t>(n));
  std::memmove(end_ + n, run + h.head_bytes, rest);
  end_ += static_cast<size_t>(n) + rest;
  cur_doc = last;
}

// ---------------------------------------------------------------------------
// CVktPostingStream

CVktPostingStream::~CVktPostingStream() = default;

void CVktPostingStream::Open(const PostingDesc& desc) {
  size_ = desc.list_length();
  cur_.doc_count = desc.doc_count;
  cur_.last_doc = desc.last_doc;
  changed_ = false;
  pos_ended_ = false;
}

void CVktPostingStream::Close(PostingDesc* out) {
  out->doc_count = cur_.doc_count;
  out->last_doc = cur_.doc_count != 0 ? cur_.last_doc : -1;
  out->kind = static_cast<uint8_t>(Kind());
}

void CVktPostingStream::InsertRun(const VktPostingRun&) {
  Throw(VKT_RC_UNEXPECTED, kVktErrStreamInsertRun);
}

void CVktPostingStream::SetDeleted(const uint32_t* list, uint32_t count) {
  cur_.SetFilter(list, count);
}

int32_t CVktPostingStream::Fetch(CVktNumBuf* buf, CVktPostingStream* owner, int32_t target,
                                 int errcode, bool enter) {
  for (;;) {
    int32_t d = enter ? buf->NextDocEntered(target) : buf->NextDoc(target);
    if (!buf->refill_needed) return d;
    if (owner == nullptr || !owner->HasMore()) Throw(VKT_RC_UNEXPECTED, errcode);
    owner->Refill(true);
  }
}

void CVktPostingStream::RefillForStep() {
  if (!HasMore()) Throw(VKT_RC_UNEXPECTED, kVktErrStreamNoData);
  Refill(true);
}

int CVktPostingStream::NextDoc(int32_t target, int32_t* doc) {
  // The entry found is entered, its first position made ready.
  int32_t d = Fetch(&cur_, this, target, kVktErrStreamNoData, true);
  pos_ended_ = false;
  *doc = d;
  return d == kVktEndDoc ? 1 : 0;
}

int CVktPostingStream::NextPos(int32_t target, int32_t* pos, int32_t* ordinal) {
  if (pos_ended_ || !cur_.started) {
    *pos = kVktEndPos;
    return 1;
  }
  int32_t p = cur_.NextPos(target);
  if (p == kVktEndPos) {
    pos_ended_ = true;
    *pos = kVktEndPos;
    return 1;
  }
  *pos = p;
  *ordinal = cur_.ordinal;
  if (!cur_.ConsumePos()) pos_ended_ = true;
  return 0;
}

CVktNumBuf* CVktPostingStream::OutputBuffer() {
  if (!out_) {
    out_.reset(new (std::nothrow) CVktNumBuf);
    if (!out_) Throw(VKT_RC_MEMORY, kVktErrMergeOutput);
  }
  out_->Clear();
  return out_.get();
}

CVktNumBuf* CVktPostingStream::BeginMergedList() { return OutputBuffer(); }

void CVktPostingStream::EndMergedList(CVktNumBuf* out, uint32_t doc_count, int32_t last_doc) {
  changed_ = true;
  out->doc_count = doc_count;
  out->last_doc = last_doc;
  FlushBuffer(out);
  cur_.Swap(out);
}

void CVktPostingStream::MergeEntries(CVktNumBuf* const* holders, int count, CVktNumBuf* out) {
  // The entry is assembled in the work area: positions input after input,
  // each later input's first gap re-coded from the previous last position.
  work_.clear();
  int32_t doc = -1;
  int64_t last_pos = -1;
  for (int k = 0; k < count; ++k) {
    CVktNumBuf* b = holders[k];
    unsigned char* p = b->read_ptr();
    VktEntryHead h;
    size_t avail = b->unread();
    if (!vktDecodeEntryHead(p, avail, &h) || h.pos_bytes > avail - h.head_bytes) {
      Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
    }
    doc = static_cast<int32_t>(b->cur_doc + static_cast<int64_t>(h.gap));
    const unsigned char* q = p + h.head_bytes;
    const unsigned char* e = q + h.pos_bytes;
    int64_t pos = 0;
    bool first = true;
    while (q < e) {
      uint32_t gap;
      int n = vktDecodeGapCode(q, static_cast<size_t>(e - q), &gap);
      if (n == 0) Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
      pos += gap;
      if (first && last_pos >= 0) {
        if (pos < last_pos) Throw(VKT_RC_UNEXPECTED, kVktErrPositionOrder);
        unsigned char code[kVktGapCodeMax];
        int m = vktEncodeGapCode(static_cast<uint32_t>(pos - last_pos), code);
        work_.insert(work_.end(), code, code + m);
      } else {
        work_.insert(work_.end(), q, q + n);
      }
      first = false;
      q += n;
    }
    if (pos > 0 || h.pos_bytes != 0) last_pos = pos;
    b->consume_to(const_cast<unsigned char*>(e));
    b->cur_doc = doc;
  }
  unsigned char head[kVktNibblePairMax];
  int n =
      PutHead(head, static_cast<uint32_t>(doc - out->cur_doc), static_cast<uint32_t>(work_.size()));
  out->AppendRaw(head, static_cast<size_t>(n));
  out->AppendRaw(work_.data(), work_.size());
  out->cur_doc = doc;
}

// Merge: inputs hold lists in ascending document order; input 0 may
// interleave with the others, which follow each other except that a
// document may continue from one into the next. The output is the union in
// document order: a document held by several inputs becomes one entry with
// their positions in input order; documents listed in an input's filter are
// left out. Runs of an input up to the next document of another are copied
// with one AppendEntry, and the rest of an unfiltered input whole (its file
// in raw chunks). The output's count is the sum of the inputs' counts less
// the documents they dropped and one for every extra holder of a merged
// document.
void CVktPostingStream::Merge(CVktPostingStream* const* inputs, int count) {
  // The work lists are the stream's, kept from merge to merge (a merge of
  // levels merges one list a key).
  std::vector<CVktNumBuf*>& bufs = merge_bufs_;
  std::vector<int32_t>& docs = merge_docs_;
  std::vector<CVktNumBuf*>& holders = merge_holders_;
  bufs.resize(static_cast<size_t>(count));
  docs.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) bufs[i] = inputs[i]->Buffer();
  changed_ = true;
  if (count == 1 && bufs[0] == &cur_ && !cur_.filter_active() && !HasMore()) return;

  CVktNumBuf* out = OutputBuffer();
  if (count == 0) {
    cur_.Swap(out);
    return;
  }
  // A merge passes every entry: no skip point may jump over any.
  for (int i = 0; i < count; ++i) bufs[i]->ClearSkipPoints();
  for (int i = 0; i < count; ++i) {
    docs[i] = Fetch(bufs[i], inputs[i], 0, kVktErrMergeFirstFetch);
  }
  uint32_t extras = 0;
  int32_t last_copied = -1;
  // A stream that takes raw chunks writes what it is given as it comes:
  // where the output is cut into writes changes no byte, so the output
  // gathers up to kMergeFlushBytes before it is written (a run-taking
  // stream gets every run as before).
  constexpr size_t kMergeFlushBytes = 32768;
  const bool raw = TakesRawChunks();
  auto flush = [&] {
    if (!raw || out->unread() >= kMergeFlushBytes) FlushBuffer(out);
  };
  for (;;) {
    // The first input of the smallest document, and the smallest document
    // of the others (the limit).
    int s = 0;
    int32_t d = docs[0];
    int32_t limit = kVktEndDoc;
    for (int i = 1; i < count; ++i) {
      if (docs[i] < d) {
        limit = d;
        d = docs[i];
        s = i;
      } else if (docs[i] < limit) {
        limit = docs[i];
      }
    }
    if (d == kVktEndDoc) break;
    CVktNumBuf* src = bufs[s];
    if (limit == d) {
      holders.clear();
      for (int i = 0; i < count; ++i) {
        if (docs[i] == d) holders.push_back(bufs[i]);
      }
      MergeEntries(holders.data(), static_cast<int>(holders.size()), out);
      extras += static_cast<uint32_t>(holders.size() - 1);
      last_copied = d;
      for (int i = 0; i < count; ++i) {
        if (docs[i] == d) docs[i] = Fetch(bufs[i], inputs[i], 0, kVktErrMergeRunInput);
      }
    } else if (!src->filter_active() && limit > src->last_doc && src->last_doc >= d) {
      // The rest of the source lies below every other input: copied whole.
      out->AppendEntry(src->read_ptr(), src->unread(), d, src->last_doc);
      src->consume_to(src->end());
      flush();
      while (inputs[s]->HasMore()) {
        inputs[s]->Refill(!raw);
        out->AppendRaw(src->read_ptr(), src->unread());
        src->consume_to(src->end());
        flush();
      }
      src->more_in_file = false;
      last_copied = src->last_doc;
      docs[s] = kVktEndDoc;
      continue;
    } else {
      // Advance the source to the limit, copying what it passes.
      for (;;) {
        int32_t next = src->NextDoc(limit);
        if (src->run_start != nullptr) {
          // The entries passed (deleted ones dropped before them excluded).
          out->AppendEntry(src->run_start, static_cast<size_t>(src->read_ptr() - src->run_start),
                           src->run_first_doc, src->cur_doc);
          last_copied = src->cur_doc;
        }
        if (src->refill_needed) {
          if (!inputs[s]->HasMore()) Throw(VKT_RC_UNEXPECTED, kVktErrMergeAdvance);
          inputs[s]->Refill(true);
          continue;
        }
        if (src->deleted_hit) {
          next = Fetch(src, inputs[s], 0, kVktErrMergeRefetch);
        }
        docs[s] = next;
        break;
      }
    }
    flush();
  }
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) total += bufs[i]->doc_count;
  EndMergedList(out, total - extras, last_copied);
}

// ---------------------------------------------------------------------------
// Record streams

void CVktTreeStream1::Open(const PostingDesc& desc) {
  kept_ = desc;
  cur_.Clear();
  if (desc.length != 0) {
    cur_.Reserve(desc.length);
    store_->ReadRecord(desc, cur_.end());
    cur_.set_end(cur_.end() + desc.length);
  }
  CVktPostingStream::Open(desc);
}

void CVktTreeStream1::StoreRecord(const unsigned char* record, uint32_t length, PostingDesc* out) {
  RecordRef ref = kept_;
  if (length == 0) {
    if (kept_.offset_low >= 0 && kept_.length != 0) store_->DeleteRecord(kept_);
    ref.offset_low = -1;
    ref.offset_high = 0;
    ref.length = 0;
  } else if (kept_.offset_low < 0 || kept_.length == 0) {
    ref.length = length;
    store_->InsertRecord(&ref, record);
  } else {
    ref.length = length;
    store_->UpdateRecord(&ref, record);
  }
  out->offset_low = ref.offset_low;
  out->offset_high = ref.offset_high;
  out->length = ref.length;
  out->length_high = 0;
  kept_ = *out;
}

void CVktTreeStream1::Close(PostingDesc* out) {
  if (!changed_) {
    *out = kept_;
    return;
  }
  *out = kept_;
  CVktPostingStream::Close(out);
  StoreRecord(cur_.read_ptr(), static_cast<uint32_t>(cur_.unread()), out);
  changed_ = false;
}

void CVktTreeStream1::DropStorage(PostingDesc* desc) {
  if (kept_.offset_low >= 0 && kept_.length != 0) store_->DeleteRecord(kept_);
  kept_.offset_low = -1;
  kept_.offset_high = 0;
  kept_.length = 0;
  if (desc != nullptr) *desc = kept_;
}

void CVktTreeStream2::Open(const PostingDesc& desc) {
  kept_ = desc;
  cur_.Clear();
  if (desc.length != 0) {
    area_.resize(desc.length);
    store_->ReadRecord(desc, area_.data());
    if (desc.length < 2) Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
    uint32_t k = vkt::LoadBE16(area_.data());
    uint32_t table = 6 * k + 2;
    if (table > desc.length) Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
    uint32_t data_len = desc.length - table;
    for (uint32_t i = 0; i < k; ++i) {
      const unsigned char* e = area_.data() + 2 + 6 * i;
      uint16_t off = vkt::LoadBE16(e + 4);
      if (off < data_len) cur_.AddSkipPoint(static_cast<int32_t>(vkt::LoadBE32(e)), off);
    }
    cur_.AppendRaw(area_.data() + table, data_len);
  }
  CVktPostingStream::Open(desc);
  size_ = cur_.unread();
}

void CVktTreeStream2::Close(PostingDesc* out) {
  if (!changed_) {
    *out = kept_;
    return;
  }
  *out = kept_;
  CVktPostingStream::Close(out);
  // The skip table: every 100th entry (counting from 0) of the data.
  uint32_t docs = cur_.doc_count;
  uint32_t k = docs > 0 ? (docs - 1) / kVktSkipEvery : 0;
  const unsigned char* p = cur_.read_ptr();
  const unsigned char* end = cur_.end();
  area_.assign(2 + 6 * static_cast<size_t>(k), 0);
  uint32_t marked = 0;
  int32_t doc = -1;
  for (uint32_t i = 0; p < end && marked < k; ++i) {
    VktEntryHead h;
    if (!vktDecodeEntryHead(p, static_cast<size_t>(end - p), &h)) {
      Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
    }
    if (i != 0 && i % kVktSkipEvery == 0) {
      unsigned char* e = area_.data() + 2 + 6 * marked;
      vkt::StoreBE32(e, static_cast<uint32_t>(doc));
      vkt::StoreBE16(e + 4, static_cast<uint16_t>(p - cur_.read_ptr()));
      ++marked;
    }
    doc = static_cast<int32_t>(doc + static_cast<int64_t>(h.gap));
    p += h.head_bytes + h.pos_bytes;
  }
  vkt::StoreBE16(area_.data(), static_cast<uint16_t>(marked));
  area_.resize(2 + 6 * static_cast<size_t>(marked));
  area_.insert(area_.end(), static_cast<const unsigned char*>(cur_.read_ptr()), end);
  StoreRecord(area_.data(), static_cast<uint32_t>(area_.size()), out);
  changed_ = false;
}

// ---------------------------------------------------------------------------
// File streams

bool vktBuildSkipTable(CVktFile* file, const PostingDesc& desc, VktSkipTable* out) {
  constexpr size_t kPiece = 65536;
  out->list_length = desc.list_length();
  out->doc_count = desc.doc_count;
  out->last_doc = desc.last_doc;
  out->points.clear();
  const int64_t len = desc.list_length();
  if (len <= 0 || len > int64_t{0xffffffff}) return false;
  std::vector<unsigned char> piece(static_cast<size_t>(std::min<int64_t>(len, kPiece)));
  // The points its document count allows: a list holding more entries
  // than it counts gets points for the first of them only.
  const size_t most = desc.doc_count / kVktSkipStride;
  out->points.reserve(most);
  int64_t piece_at = 0, piece_end = 0;  // list offsets of the piece's bytes
  int64_t at = 0;                       // the next entry
  int64_t doc = -1;
  uint32_t entries = 0;
  while (at < len) {
    if (piece_end - at < static_cast<int64_t>(kVktNibblePairMax) && piece_end < len) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(len - at, kPiece));
      file->Seek(desc.file_offset() + at, 0);
      file->Read(piece.data(), n);
      piece_at = at;
      piece_end = at + static_cast<int64_t>(n);
    }
    VktEntryHead h;
    if (!vktDecodeEntryHead(piece.data() + (at - piece_at), static_cast<size_t>(piece_end - at),
                            &h)) {
      return false;
    }
    const int64_t next = at + h.head_bytes + static_cast<int64_t>(h.pos_bytes);
    if (next > len || doc + h.gap >= kVktEndDoc) return false;
    if (entries != 0 && entries % kVktSkipStride == 0 && out->points.size() < most) {
      out->points.push_back(VktSkipPoint{static_cast<int32_t>(doc), static_cast<uint32_t>(at)});
    }
    doc += h.gap;
    at = next;
    ++entries;
  }
  return true;
}

CVktFileStream::~CVktFileStream() { vktReadCacheUnpin(pin_); }

void CVktFileStream::Unpin() {
  if (pin_ == nullptr) return;
  cur_.EndLend();
  vktReadCacheUnpin(pin_);
  pin_ = nullptr;
}

size_t CVktFileStream::LendList(size_t n) {
  VktReadPin* pin = nullptr;
  size_t got = 0;
  const unsigned char* bytes = file_->Lend(read_pos_, n, std::min(n, kVktLendLeast), &got, &pin);
  if (bytes == nullptr) return 0;
  cur_.Lend(bytes, got);
  vktReadCacheUnpin(pin_);
  pin_ = pin;
  read_pos_ += static_cast<int64_t>(got);
  return got;
}

void CVktFileStream::Open(const PostingDesc& desc) {
  read_pos_ = desc.file_offset();
  positioned_ = true;
  OpenExisting(desc);
  read_mode_ = true;
}

void CVktFileStream::OpenExisting(const PostingDesc& desc) {
  saved_ = desc;
  UseSkipTable(nullptr);
  Unpin();
  cur_.Clear();
  written_ = 0;
  remaining_ = desc.list_length();
  step_chunk_ = kVktChunk;
  CVktPostingStream::Open(desc);
  if (remaining_ != 0) Refill(true);
  read_mode_ = false;
}

void CVktFileStream::ReadList(unsigned char* dst, size_t n) {
  if (positioned_) {
    file_->ReadAt(read_pos_, dst, n);
  } else {
    file_->Read(dst, n);
  }
  read_pos_ += static_cast<int64_t>(n);
}

void CVktFileStream::ReadAt(int64_t offset, unsigned char* dst, size_t n) {
  read_pos_ = offset;
  positioned_ = true;
  ReadList(dst, n);
}

void CVktFileStream::Refill(bool complete) {
  cur_.Compact();
  size_t have = cur_.unread();
  const size_t chunk = lazy_ends_ ? step_chunk_ : chunk_;
  size_t want = have < chunk ? chunk - have : 0;
  if (lazy_ends_) step_chunk_ = std::min<size_t>(2 * step_chunk_, kVktChunkStepMax);
  if (complete && lazy_ends_) {
    // The entry at the read position whole; the stepping asks again at the
    // next entry the buffer ends inside.
    VktEntryHead h;
    size_t need;
    if (have == 0) {
      need = 0;
    } else if (vktDecodeEntryHead(cur_.read_ptr(), have, &h)) {
      need = h.head_bytes + static_cast<size_t>(h.pos_bytes);
    } else {
      if (have >= kVktNibblePairMax) Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
      need = kVktNibblePairMax;
    }
    if (need > have) want = std::max(want, need - have);
    complete = false;
  }
  if (static_cast<int64_t>(want) > remaining_) want = static_cast<size_t>(remaining_);
  if (want > 0) {
    // A search's reader takes what its file's read cache holds of the
    // chunk in place instead of a copy (the chunk, or its start).
    const size_t lent = lazy_ends_ && positioned_ && have == 0 && AsWindowReader() == nullptr
                            ? LendList(want)
                            : 0;
    if (lent != 0) {
      want = lent;
    } else {
      cur_.Reserve(want);
      ReadList(cur_.end(), want);
      cur_.set_end(cur_.end() + want);
    }
    remaining_ -= static_cast<int64_t>(want);
  }
  if (complete) {
    // Complete the last entry, so that the buffer ends at an entry boundary.
    unsigned char* p = cur_.read_ptr();
    for (;;) {
      size_t avail = static_cast<size_t>(cur_.end() - p);
      if (avail == 0 || remaining_ == 0) break;
      VktEntryHead h;
      size_t missing;
      if (!vktDecodeEntryHead(p, avail, &h)) {
        missing = std::min<size_t>(kVktNibblePairMax - avail, static_cast<size_t>(remaining_));
        if (avail >= kVktNibblePairMax) Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
      } else if (h.head_bytes + static_cast<size_t>(h.pos_bytes) <= avail) {
        p += h.head_bytes + h.pos_bytes;
        continue;
      } else {
        missing = h.head_bytes + static_cast<size_t>(h.pos_bytes) - avail;
        if (static_cast<int64_t>(missing) > remaining_) {
          Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
        }
      }
      ptrdiff_t at = p - cur_.data();
      cur_.Reserve(missing);
      p = cur_.data() + at;
      ReadList(cur_.end(), missing);
      cur_.set_end(cur_.end() + missing);
      remaining_ -= static_cast<int64_t>(missing);
    }
  }
  cur_.more_in_file = remaining_ > 0;
}

int CVktFileStream::NextDoc(int32_t target, int32_t* doc) {
  // Usually the next point lies at or beyond the target: no jump.
  if (skip_next_ < skip_count_ && skip_points_[skip_next_].doc_before < target) {
    JumpTowards(target);
  }
  return CVktPostingStream::NextDoc(target, doc);
}

void CVktFileStream::JumpTowards(int32_t target) {
  // Points the steps passed are passed here too.
  while (skip_points_[skip_next_].doc_before <= cur_.cur_doc && ++skip_next_ < skip_count_) {
  }
  if (skip_next_ < skip_count_ && skip_points_[skip_next_].doc_before < target) {
    SkipTowards(target);
  }
}

void CVktFileStream::SkipTowards(int32_t target) {
  if (cur_.filter_active()) return;
  const VktSkipPoint* const pts = skip_points_;
  const size_t n = skip_count_;
  const size_t j = skip_next_;
  // The last point below target, galloping from j: pts[lo] is below it.
  size_t lo = j, step = 1;
  while (lo + step < n && pts[lo + step].doc_before < target) {
    lo += step;
    step <<= 1;
  }
  size_t hi = std::min(lo + step, n);  // pts[hi] (when hi < n) is not below target
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (pts[mid].doc_before < target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  skip_next_ = lo + 1;
  const VktSkipPoint& p = pts[lo];
  // A point not ahead of the read position (the steps passed it) is of no use.
  if (p.doc_before <= cur_.cur_doc) return;
  const int64_t end_at = saved_.list_length() - remaining_;  // list offset of the buffer's end
  const int64_t rd_at = end_at - static_cast<int64_t>(cur_.unread());
  if (p.offset < rd_at) return;  // cannot happen with ascending documents
  if (p.offset < end_at) {
    // A short move within the buffer is left to the step.
    if (p.offset - rd_at >= kVktSkipNear) {
      cur_.SkipTo(cur_.read_ptr() + (p.offset - rd_at), p.doc_before);
    }
    return;
  }
  cur_.SkipTo(nullptr, p.doc_before);
  read_pos_ = saved_.file_offset() + p.offset;
  remaining_ = saved_.list_length() - p.offset;
  // A whole chunk: a shorter read here made many more distinct reads (a
  // phrase of a common and a rare word). The reads grow again from one
  // chunk.
  step_chunk_ = kVktChunk;
  Refill(true);
}

void CVktFileStream::FlushBuffer(CVktNumBuf* buffer) {
  size_t n = buffer->unread();
  if (n == 0) return;
  written_ += static_cast<int64_t>(n);
  if (written_ >= kVktListMax) throw CVktException(VKT_RC_KEY_LIMIT, kVktErrListTooLong);
  int64_t at = write_pos_ + written_ - static_cast<int64_t>(n);
  if (file_->Tell() != at) file_->Seek(at, 0);
  file_->Write(buffer->read_ptr(), n);
  buffer->consume_to(buffer->end());
  buffer->Compact();
}

void CVktFileStream::StartList() {
  UseSkipTable(nullptr);
  Unpin();
  cur_.Clear();
  saved_ = PostingDesc{};
  write_pos_ += written_;
  written_ = 0;
  read_mode_ = false;
  changed_ = false;
  remaining_ = 0;
}

void CVktFileStream::Close(PostingDesc* out) {
  Unpin();
  if (read_mode_) return;
  *out = saved_;
  CVktPostingStream::Close(out);
  FlushBuffer(&cur_);
  out->set_file_offset(write_pos_);
  out->kind = kVktStoreSequential;
  out->set_list_length(written_);
}

void CVktFileStreamExt::Attach(CVktFile* file) {
  file_ = file;
  file->Seek(0, 2);
  write_pos_ = file->Tell();
}

void CVktFileStreamExt::SetBase(int64_t base) {
  win_->base = base;
  win_->fill = 0;
}

void CVktFileStreamExt::SetReadAhead(int32_t length, unsigned char* area) {
  win_->area = length > 0 ? area : nullptr;
  win_->length = win_->area != nullptr ? length : 0;
  win_->fill = 0;
}

void CVktFileStreamExt::OpenExisting(const PostingDesc& desc) {
  read_pos_ = desc.file_offset();
  positioned_ = true;
  CVktFileStream::OpenExisting(desc);
}

// The window holds the file bytes [base - fill, base). A request inside it
// is copied; otherwise the window is refilled from the request's start in
// one read (what of it is still unread moved to the front), unless the
// request is larger than the area, which is read directly.
void CVktFileStreamExt::ReadList(unsigned char* dst, size_t n) {
  VktReadAheadWindow& w = *win_;
  if (w.area == nullptr || n > static_cast<size_t>(w.length)) {
    CVktFileStream::ReadList(dst, n);
    return;
  }
  int64_t win_start = w.base - w.fill;
  if (read_pos_ < win_start || read_pos_ + static_cast<int64_t>(n) > w.base) {
    int32_t keep = 0;
    if (read_pos_ >= win_start && read_pos_ < w.base) {
      keep = static_cast<int32_t>(w.base - read_pos_);
      std::memmove(w.area, w.area + (read_pos_ - win_start), static_cast<size_t>(keep));
    } else {
      w.base = read_pos_;
    }
    int64_t file_end = file_->Size();
    int64_t room = w.length - keep;
    if (room > file_end - w.base) room = file_end - w.base;
    if (room < static_cast<int64_t>(n) - keep) room = static_cast<int64_t>(n) - keep;
    if (file_->Tell() != w.base) file_->Seek(w.base, 0);
    if (room > 0) file_->Read(w.area + keep, static_cast<size_t>(room));
    w.base += room;
    w.fill = keep + static_cast<int32_t>(room);
    win_start = w.base - w.fill;
  }
  std::memcpy(dst, w.area + (read_pos_ - win_start), n);
  read_pos_ += static_cast<int64_t>(n);
}
