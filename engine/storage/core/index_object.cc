/*
 * Opens, reads and merges the posting lists of an index, kept either one after another in a single
 * file or in a record store with B-tree branch and leaf files. A merge runs in a fixed order:
 * OpenWriter drops old inputs and prepares the target, AddInput hands over one reader per source,
 * and Finish merges them and returns the descriptor of the new list. Inputs of both forms meet as
 * posting streams, tree readers being wrapped for it. Cursors open a reader at their first step
 * and give it up at the end of the list. The bridge functions at the end run the throwing work
 * inside vktBridge and go by its result.
 */
#include "engine/storage/core/index_object.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "engine/base/bridge.h"
#include "engine/base/exception.h"
#include "engine/storage/core/first_error.h"
#include "engine/storage/del_list.h"
#include "engine/storage/part_format.h"
#include "engine/base/status.h"
#include "engine/base/sys_io.h"

namespace {

[[noreturn]] void Throw(int retcode, int errcode) { throw CVktException(retcode, errcode); }

// The name of file code of fs; a name that cannot be built throws its status.
void FileName(char out[kVktFileNameSize], const FileSet* fs, FileCode code) {
  ApiStatus st{};
  if (vktIndexFileName(out, fs, code, &st) < 0) {
    CVktException e(st.retcode, st.errcode, st.errfname1);
    throw e;
  }
}

uint32_t BlockBytes(const FileSet* fs, int which) {
  // A size of 4 KB gives 4096; zero or a negative size gives 0 and does not wrap to a huge
  // unsigned value.
  return static_cast<uint32_t>(fs->block_kb[which] > 0 ? fs->block_kb[which] : 0) * 1024u;
}

// Entries of a B-tree read as a posting stream (a merge input): documents
// are pulled from the tree and coded into the buffer a chunk at a time.
class CVktTreeInput : public CVktPostingStream {
 public:
  explicit CVktTreeInput(CVktBTreeAccessor* tree) : tree_(tree) {}
  void Start(const PostingDesc& d) {
    // The qualified call reaches the base's Open, since this class overrides Open to do nothing; a
    // stream is started through Start only.
    CVktPostingStream::Open(d);
    cur_.Clear();
    cur_.doc_count = d.doc_count;
    cur_.last_doc = d.last_doc;
    Refill(true);
  }
  void Open(const PostingDesc&) override {}
  void Close(PostingDesc* out) override { CVktPostingStream::Close(out); }
  int Kind() const override { return tree_->Kind(); }
  void DropStorage(PostingDesc*) override {}
  bool HasMore() const override { return more_; }
  // Codes entries until kVktChunk unread bytes are waiting or the tree has no more documents. An
  // entry is a head, holding the document gap and the byte count of its positions, followed by the
  // position gaps. Gaps count from -1 for documents and from 0 for positions: documents 3 and 7
  // get gaps 4 and 4, positions 5 and 9 get 5 and 4.
  void Refill(bool) override {
    cur_.Compact();
    std::vector<unsigned char> codes;
    while (more_ && cur_.unread() < kVktChunk) {
      int32_t doc;
      if (tree_->NextDoc(next_, &doc) != 0) {
        more_ = false;
        break;
      }
      // The position codes are gathered first because the head in front of them must hold their
      // total length.
      codes.clear();
      int32_t pos, ord, last = 0;
      while (tree_->NextPos(0, &pos, &ord) == 0) {
        unsigned char c[kVktGapCodeMax];
        int n = vktEncodeGapCode(static_cast<uint32_t>(pos - last), c);
        codes.insert(codes.end(), c, c + n);
        last = pos;
      }
      unsigned char head[kVktNibblePairMax];
      int n = vktEncodeNibblePair(static_cast<uint32_t>(doc - coded_),
                                  static_cast<uint32_t>(codes.size()), head);
      // No bytes from the encoder means the pair could not be coded; going on would leave
      // positions in the buffer without a head.
      if (n == 0) Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
      cur_.AppendRaw(head, static_cast<size_t>(n));
      cur_.AppendRaw(codes.data(), codes.size());
      coded_ = doc;
      next_ = doc + 1;
    }
    cur_.more_in_file = more_;
  }

 private:
  CVktBTreeAccessor* tree_;
  bool more_ = true;
  int32_t coded_ = -1;
  int32_t next_ = 0;
};

// The merge output of a B-tree writer: every flushed run goes into the tree.
class CVktTreeSink : public CVktPostingStream {
 public:
  explicit CVktTreeSink(CVktBTreeAccessor* tree) : tree_(tree) {}
  void Open(const PostingDesc&) override {}
  void Close(PostingDesc*) override {}
  int Kind() const override { return kVktStoreTreeBranchRoot; }
  void DropStorage(PostingDesc*) override {}
  // Runs of whole entries only.
  bool TakesRawChunks() const override { return false; }
  // Hands the unread bytes to the tree as one run, together with the last document before it, then
  // walks the entry heads to move base_ forward. With base_ at -1 and gaps 1, 4 and 2 the
  // documents are 0, 4 and 6, so the next run starts from 6.
  void FlushBuffer(CVktNumBuf* buffer) override {
    size_t n = buffer->unread();
    if (n == 0) return;
    VktPostingRun run;
    run.base_doc = base_;
    run.length = static_cast<uint32_t>(n);
    run.bytes = buffer->read_ptr();
    tree_->InsertRun(run);
    // The next run counts from this run's last document (a raw copy leaves
    // the buffer's current document at the end of the whole list).
    const unsigned char* p = run.bytes;
    const unsigned char* end = p + n;
    while (p < end) {
      VktEntryHead h;
      if (!vktDecodeEntryHead(p, static_cast<size_t>(end - p), &h)) break;
      base_ += static_cast<int32_t>(h.gap);
      p += h.head_bytes + h.pos_bytes;
    }
    // The run points into the buffer itself, so the bytes may be given up only after both the
    // insert and the walk over the heads.
    buffer->consume_to(buffer->end());
    buffer->Compact();
  }

 private:
  CVktBTreeAccessor* tree_;
  int32_t base_ = -1;
};

// Window readers that shared a window and served their key: the next key's
// readers of the same thread (a merge opens one a key and input) take them
// instead of new ones. Only readers that never owned a window of their own
// wait here.
struct SpareWindowReaders {
  std::vector<CVktFileStreamExt*> readers;
  // The holder is thread_local, so this frees the waiting readers when their thread ends.
  ~SpareWindowReaders() {
    for (CVktFileStreamExt* r : readers) delete r;
  }
};
thread_local SpareWindowReaders t_spare;
constexpr size_t kSpareWindowReaders = 256;

CVktFileStreamExt* TakeSpareWindowReader() {
  if (t_spare.readers.empty()) return nullptr;
  CVktFileStreamExt* r = t_spare.readers.back();
  t_spare.readers.pop_back();
  return r;
}

// Gives up a reader, which need not mean deleting it: one that shares a window is parked in
// t_spare while fewer than kSpareWindowReaders wait there. Either way the caller must not use the
// pointer again. If the parking list cannot grow, the reader is deleted like the others.
void DestroyReader(CVktReader* r) {
  if (r == nullptr) return;
  CVktFileStreamExt* w = r->AsWindowReader();
  if (w != nullptr && w->shares_window() && t_spare.readers.size() < kSpareWindowReaders) {
    try {
      t_spare.readers.push_back(w);
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  delete r;
}

}  // namespace

// Copies the entry's fields one for one, and vktDescToEntry copies them back. Only the signedness
// of some fields differs: an offset_low of 0xffffffff is -1 in the descriptor and becomes
// 0xffffffff again on the way back.
PostingDesc vktDescFromEntry(const KeyEntry& e) {
  PostingDesc d;
  d.offset_low = static_cast<int32_t>(e.offset_low);
  d.offset_high = e.offset_high;
  d.kind = e.storage_kind;
  d.length = e.posting_length;
  d.doc_count = static_cast<uint32_t>(e.doc_count);
  d.last_doc = e.last_doc;
  d.length_high = e.length_high;
  return d;
}

void vktDescToEntry(const PostingDesc& d, KeyEntry* e) {
  e->offset_low = static_cast<uint32_t>(d.offset_low);
  e->offset_high = d.offset_high;
  e->storage_kind = d.kind;
  e->posting_length = d.length;
  e->doc_count = static_cast<int32_t>(d.doc_count);
  e->last_doc = d.last_doc;
  e->length_high = d.length_high;
}

// ---------------------------------------------------------------------------
// CVktIndex

CVktIndex::~CVktIndex() { DropInputs(); }

// Owns the reader from the call on: it is deleted here if the list cannot grow, and by way of
// DropInputs otherwise. The caller has nothing to free in either case.
void CVktIndex::AddInput(CVktReader* reader) {
  if (inputs_.size() == inputs_.capacity()) {
    try {
      // Room is made ahead, 30 inputs at a time, so that the push_back below needs no allocation
      // and cannot lose the reader by throwing.
      inputs_.reserve(inputs_.capacity() + 30);
    } catch (const std::bad_alloc&) {
      delete reader;
      Throw(VKT_RC_MEMORY, kVktErrIndexInputs);
    }
  }
  Input in{reader, nullptr, true};
  inputs_.push_back(std::move(in));
}

// Builds the stream list for a merge in the order of the inputs. The pointers are borrowed from
// the readers and their wrappers, and the vector is the member streams_, so the result holds only
// until DropInputs or the next call.
std::vector<CVktPostingStream*>& CVktIndex::Inputs() {
  std::vector<CVktPostingStream*>& out = streams_;
  out.clear();
  for (Input& in : inputs_) {
    CVktPostingStream* s = in.reader->AsPostingStream();
    if (s == nullptr) {
      // A B-tree reader: its documents are coded into a stream.
      auto* tree = static_cast<CVktBTreeAccessor*>(in.reader);
      auto wrap = std::make_unique<CVktTreeInput>(tree);
      // Deleted documents are dropped (and counted) by the stream.
      const uint32_t* list;
      uint32_t n;
      tree->TakeReadFilter(&list, &n);
      wrap->Start(tree->desc());
      wrap->SetDeleted(list, n);
      s = wrap.get();
      // The wrapper moves into the input it belongs to, which keeps the borrowed pointer s valid
      // for the whole merge.
      in.wrapper = std::move(wrap);
    }
    out.push_back(s);
  }
  return out;
}

void CVktIndex::DropInputs() {
  for (Input& in : inputs_) {
    // The wrapper goes first because it holds a bare pointer to the reader. An input that is not
    // owned, such as a tree writer's own stream, stays alive.
    in.wrapper.reset();
    if (in.owned) DestroyReader(in.reader);
  }
  inputs_.clear();
}

// ---------------------------------------------------------------------------
// CVktIndexSeq

CVktIndexSeq::CVktIndexSeq() {
  own_file_.reset(new (std::nothrow) CVktFile);
  if (!own_file_) Throw(VKT_RC_MEMORY, kVktErrIndexFile);
  // file_ is the file in use and own_file_ the one that is owned; they differ once CVktIndexShared
  // borrows another object's file.
  file_ = own_file_.get();
}

CVktIndexSeq::~CVktIndexSeq() = default;

void CVktIndexSeq::OpenFile(FileSet* fs, const char* mode) {
  char name[kVktFileNameSize];
  FileName(name, fs, kVktFilePosting);
  file_ = own_file_.get();
  file_->Open(name, mode);
  // This must follow Open, because KeepReads works on the stream that Open has just made.
  if ((fs->flags & kVktSetKeepReads) != 0) file_->KeepReads(fs->read_cache);
}

// Ties the writer to the current file_, so file_ must be settled and open first. The base is the
// file's size for CVktIndexSeq and fs->phase_bytes for CVktIndexShared.
void CVktIndexSeq::SetUpWriter(FileSet* fs, int64_t base) {
  writer_stream_.Attach(file_);
  writer_stream_.SetBase(base);
  writer_stream_.SetReadAhead(fs->readahead_capacity, fs->readahead);
  writer_ = &writer_stream_;
}

void CVktIndexSeq::Open(FileSet* fs, const char* mode) {
  OpenFile(fs, mode);
  SetUpWriter(fs, file_->Size());
  pool_ = fs->reader_pool;
}

void CVktIndexSeq::Close() { file_->Close(); }

CVktReader* CVktIndexSeq::OpenWriter(const KeyEntry& e) {
  desc_ = vktDescFromEntry(e);
  // Inputs can be left from a merge that threw before its end; they must not take part in the next
  // key's merge.
  DropInputs();
  writer_stream_.OpenExisting(desc_);
  return &writer_stream_;
}

CVktReader* CVktIndexSeq::OpenWriter() {
  desc_ = PostingDesc{};
  DropInputs();
  writer_stream_.StartList();
  return &writer_stream_;
}

// Returns null when there is no window to share or when readers are pooled; OpenReader then makes
// a plain stream instead.
CVktFileStream* CVktIndexSeq::NewWindowReader() {
  // Pooled readers outlive a merge: they never share a lent window.
  if (writer_stream_.window()->area == nullptr || pool_ != nullptr) return nullptr;
  CVktFileStreamExt* r = TakeSpareWindowReader();
  if (r == nullptr) r = new (std::nothrow) CVktFileStreamExt;
  if (r == nullptr) Throw(VKT_RC_MEMORY, kVktErrIndexReader);
  // A spare reader may last have shared the window of another index object, so it is pointed at
  // this one's window every time.
  r->ShareWindow(writer_stream_.window());
  return r;
}

// Looks for a reader in three places: the pool, then the window readers, then a new plain stream.
// The caller owns the result and gives it up through the pool or DestroyReader, or hands it to
// AddInput.
CVktReader* CVktIndexSeq::OpenReader(const KeyEntry& e) {
  CVktFileStream* r = nullptr;
  if (pool_ != nullptr) r = static_cast<CVktFileStream*>(vktPointerStackPop(pool_));
  if (r == nullptr) r = NewWindowReader();
  if (r == nullptr) {
    r = new (std::nothrow) CVktFileStream;
    if (r == nullptr) Throw(VKT_RC_MEMORY, kVktErrIndexReader);
  }
  try {
    const PostingDesc d = vktDescFromEntry(e);
    const VktSkipTable* table = keep_skip_tables_ ? SkipTableFor(d) : nullptr;
    r->CVktFileStream::Attach(file_);
    // The readers of a pool are a search's: they only step.
    r->SetLazyEnds(pool_ != nullptr);
    r->Open(d);
    // A null table is passed on too, since a reader from the pool may have served another list
    // before.
    r->UseSkipTable(table);
  } catch (...) {
    // A reader that failed to open is deleted even if it came from the pool, so a half-opened one
    // does not go back there.
    delete r;
    throw;
  }
  return r;
}

// Finds or builds the skip table of a list, keyed by the list's file offset and owned by
// skip_tables_. Null means the list is read without a table: it is short, of another kind, over
// the memory budget, or no memory was left. The caller only borrows the pointer.
const VktSkipTable* CVktIndexSeq::SkipTableFor(const PostingDesc& d) {
  if (d.doc_count < kVktSkipListMin || d.kind != kVktStoreSequential) return nullptr;
  const int64_t at = d.file_offset();
  auto found = skip_tables_.find(at);
  if (found != skip_tables_.end()) {
    const VktSkipTable* t = found->second.get();
    // A table serves only the list it was built from.
    return t->list_length == d.list_length() && t->doc_count == d.doc_count &&
                   t->last_doc == d.last_doc
               ? t
               : nullptr;
  }
  const size_t cost = sizeof(VktSkipTable) + (d.doc_count / kVktSkipStride) * sizeof(VktSkipPoint);
  // The budget is checked against an estimate from the document count before the list is walked;
  // what is added to skip_bytes_ below is the size really held.
  if (skip_bytes_ + cost > kVktSkipTablesMax) return nullptr;
  std::unique_ptr<VktSkipTable> t(new (std::nothrow) VktSkipTable);
  if (!t) return nullptr;
  try {
    // A list that cannot be walked (damaged, or a read of it failed) keeps
    // an empty table, so that it is not walked again; its reader meets the
    // fault where it reads.
    bool built = false;
    try {
      built = vktBuildSkipTable(file_, d, t.get());
    } catch (const CVktException&) {
    }
    if (!built) t->points.clear();
    t->points.shrink_to_fit();
    const size_t bytes = sizeof(VktSkipTable) + t->points.capacity() * sizeof(VktSkipPoint);
    // Taken before the move, after which t is empty.
    const VktSkipTable* kept = t.get();
    skip_tables_.emplace(at, std::move(t));
    // Counted only after the insert, so an emplace that runs out of memory leaves the total
    // unchanged.
    skip_bytes_ += bytes;
    return kept;
  } catch (const std::bad_alloc&) {
    // Without memory the list is read without a table.
    return nullptr;
  }
}

// Needs an open writer and all inputs added. The readers are dropped before the writer closes, and
// closing fills desc_, which is what the caller receives.
void CVktIndexSeq::Finish(PostingDesc* out) {
  std::vector<CVktPostingStream*>& in = Inputs();
  writer_stream_.Merge(in.data(), static_cast<int>(in.size()));
  DropInputs();
  writer_stream_.Close(&desc_);
  *out = desc_;
}

namespace {

// A source of a merge that holds the key with postings.
bool Contributes(const MergeRecord& m) {
  return m.key_present == 'Y' && vktEntryPostingLength(m.entry) != 0;
}

}  // namespace

// The merge copies lists that follow each other (every list's documents
// above the last document of the list before it) whole, each first
// entry's gap counted anew from the last document before it. The same is
// done here without readers for short lists (at most kVktChunk bytes, read
// in one piece as a reader's opening reads them) of sequential sources
// without deleted documents, together at most kVktMergeFollowingMax bytes
// (the source's readers' reads: through the source's window). Anything else (a list that does not follow,
// a first entry the merge would find damaged) returns false before a byte
// is written, and the merge of readers does it.
bool CVktIndexSeq::MergeFollowing(const MergeRecord* sources, int count, PostingDesc* out) {
  // The first pass looks only at the entries, so a source that does not qualify turns the whole
  // key over to the merge of readers before anything is read.
  int taken = 0;
  int64_t total = 0;
  for (int k = 0; k < count; ++k) {
    const MergeRecord& m = sources[k];
    if (!Contributes(m)) continue;
    const CVktIndexSeq* seq = m.set->index_object->AsSeq();
    const int64_t length = vktEntryPostingLength(m.entry);
    if (seq == nullptr || seq->pool_ != nullptr || m.entry.storage_kind != kVktStoreSequential ||
        length > static_cast<int64_t>(kVktChunk) ||
        (m.set->del_list != nullptr && m.set->del_list->count() != 0)) {
      return false;
    }
    total += length;
    ++taken;
  }
  // The merged list is held whole before it is written: a longer one is
  // the merge's, which writes it as it goes.
  if (taken == 0 || total > static_cast<int64_t>(kVktMergeFollowingMax)) return false;
  // The copier is kept for later keys. Without memory for it the key is still merged, by way of
  // readers.
  if (!copier_) copier_.reset(new (std::nothrow) CVktFileStreamExt);
  if (!copier_) return false;
  CVktNumBuf* buf = writer_stream_.BeginMergedList();
  // A list is read behind room for a longer head, which takes the place
  // of its own head there, so that the list goes on in one piece.
  if (piece_.size() < kVktNibblePairMax + kVktChunk) piece_.resize(kVktNibblePairMax + kVktChunk);
  unsigned char* const piece = piece_.data() + kVktNibblePairMax;
  int32_t last = -1;  // the last document of the lists so far
  uint32_t docs = 0;
  for (int k = 0; k < count; ++k) {
    const MergeRecord& m = sources[k];
    if (!Contributes(m)) continue;
    const PostingDesc d = vktDescFromEntry(m.entry);
    const size_t length = static_cast<size_t>(d.list_length());
    // AsSeq cannot be null here, since the first pass returned false for any contributing source
    // that is not sequential.
    CVktIndexSeq* seq = m.set->index_object->AsSeq();
    copier_->CVktFileStream::Attach(seq->file_);
    copier_->ShareWindow(seq->writer_stream_.window());
    copier_->ReadAt(d.file_offset(), piece, length);
    VktEntryHead h;
    // The subtraction is done on the bytes behind the decoded head, so a position count larger
    // than the list is caught before the copy.
    if (!vktDecodeEntryHead(piece, length, &h) || h.pos_bytes > length - h.head_bytes) return false;
    // A list counts its first gap from -1, so a gap of 11 means document 10. If the lists before
    // it end at document 6, the copy needs a gap of 4 instead. Later gaps count from their
    // neighbour inside the list and stay as they are.
    const int64_t first = int64_t{-1} + h.gap;
    if (first < 0 || first >= kVktEndDoc || first <= last || d.last_doc < first ||
        d.last_doc >= kVktEndDoc) {
      return false;
    }
    // The head is coded behind kVktNibblePairMax bytes, so that the room's
    // kVktNibblePairMax bytes up to the list's own head end take it whole.
    unsigned char head[2 * kVktNibblePairMax] = {};
    const int n = vktEncodeNibblePair(static_cast<uint32_t>(first - last), h.pos_bytes,
                                      head + kVktNibblePairMax);
    if (n == 0) return false;
    // Copies the kVktNibblePairMax bytes that end with the new head onto those that end with the
    // old one, so the new head touches the first entry's positions. If the old head has 3 bytes,
    // the new one 2 and the list 100, the result starts at piece + 1 and is 99 bytes long.
    std::memcpy(piece + h.head_bytes - kVktNibblePairMax, head + n, kVktNibblePairMax);
    buf->AppendRaw(piece + h.head_bytes - n,
                   length + static_cast<size_t>(n) - static_cast<size_t>(h.head_bytes));
    last = d.last_doc;
    docs += d.doc_count;
  }
  writer_stream_.EndMergedList(buf, docs, last);
  writer_stream_.Close(&desc_);
  *out = desc_;
  return true;
}

// Measures by moving to the end and then to the start; the position the file had before is not
// restored.
int64_t CVktIndexSeq::Size() {
  file_->Seek(0, 2);
  int64_t size = file_->Tell();
  file_->Seek(0, 0);
  return size;
}

// Borrows the file of the shared set's index object when that one is already there, and opens its
// own otherwise. A borrowed file belongs to the lender, which must stay open as long as this
// object reads or writes.
void CVktIndexShared::Open(FileSet* fs, const char* mode) {
  FileSet* other = fs->shared_set;
  if (other != nullptr && other->index_object != nullptr) {
    CVktIndexSeq* seq = dynamic_cast<CVktIndexSeq*>(other->index_object);
    // The lender has to be a sequential index; a tree has no single posting file to lend.
    if (seq == nullptr) Throw(VKT_RC_UNEXPECTED, kVktErrIndexFile);
    file_ = seq->file();
    owns_file_ = false;
  } else {
    OpenFile(fs, mode);
    owns_file_ = true;
  }
  SetUpWriter(fs, fs->phase_bytes);
  // Without a pool, NewWindowReader is free to lend the writer's window to this object's readers.
  pool_ = nullptr;
}

void CVktIndexShared::Close() {
  // A borrowed file is left open for its owner.
  if (owns_file_) file_->Close();
}

// Uses neither the pool nor skip tables, unlike the sequential form. The unique_ptr frees the
// reader if attaching or opening throws.
CVktReader* CVktIndexShared::OpenReader(const KeyEntry& e) {
  std::unique_ptr<CVktFileStream> r(NewWindowReader());
  if (!r) r.reset(new (std::nothrow) CVktFileStream);
  if (!r) Throw(VKT_RC_MEMORY, kVktErrIndexReader);
  r->CVktFileStream::Attach(file_);
  r->Open(vktDescFromEntry(e));
  return r.release();
}

// ---------------------------------------------------------------------------
// CVktIndexTree

CVktIndexTree::CVktIndexTree() = default;

CVktIndexTree::~CVktIndexTree() {
  // The readers hold pointers to the record store and the block files, so they go before those
  // members are destroyed.
  DropInputs();
  accessor_.reset();
}

// Opens the record, branch and leaf files, for writing each with a pair of map names: one to load
// from and one to save to. A read-only index opens them without maps.
void CVktIndexTree::Open(FileSet* fs, const char* mode) {
  read_only_ = std::strcmp(mode, "rb") == 0 || std::strcmp(mode, "r") == 0;
  uint32_t record_bs = BlockBytes(fs, 0), branch_bs = BlockBytes(fs, 1),
           leaf_bs = BlockBytes(fs, 2);
  char rec[kVktFileNameSize], br[kVktFileNameSize], lf[kVktFileNameSize];
  FileName(rec, fs, kVktFileRecords);
  FileName(br, fs, kVktFileBranches);
  FileName(lf, fs, kVktFileLeaves);
  if (read_only_) {
    store_.Open(rec, record_bs, nullptr, nullptr);
    branches_.Open(br, branch_bs, nullptr, nullptr);
    leaves_.Open(lf, leaf_bs, nullptr, nullptr);
  } else {
    bool creating = (fs->flags & kVktSetCreatingBlocks) != 0;
    // While the files are being created, the maps exist only under the new-generation names
    // vktCreateTreeFiles wrote, so they are loaded from there; otherwise they are loaded from the
    // current names. Saving uses the new names in both cases.
    int in_gen = creating ? kVktNewGenCodes : 0;
    char map_in[kVktFileNameSize], map_out[kVktFileNameSize];
    char bf_in[kVktFileNameSize], bf_out[kVktFileNameSize];
    char lf_in[kVktFileNameSize], lf_out[kVktFileNameSize];
    FileName(map_in, fs, kVktFileSpaceMap | in_gen);
    FileName(map_out, fs, kVktFileSpaceMap | kVktNewGenCodes);
    FileName(bf_in, fs, kVktFileBranchFree | in_gen);
    FileName(bf_out, fs, kVktFileBranchFree | kVktNewGenCodes);
    FileName(lf_in, fs, kVktFileLeafFree | in_gen);
    FileName(lf_out, fs, kVktFileLeafFree | kVktNewGenCodes);
    store_.Open(rec, record_bs, map_in, map_out);
    branches_.Open(br, branch_bs, bf_in, bf_out);
    leaves_.Open(lf, leaf_bs, lf_in, lf_out);
  }
  open_ = true;
  // The size in bytes at which Finish turns to a tree: with 8 KB leaf blocks, 0.968 x 8192 is
  // 7929.856, cut to 7929.
  threshold_ = static_cast<uint32_t>(0.968 * leaf_bs);
  work1_.reset(new (std::nothrow) CVktNumBuf);
  if (!work1_) Throw(VKT_RC_MEMORY, kVktErrIndexWork1);
  work2_.reset(new (std::nothrow) CVktNumBuf);
  if (!work2_) Throw(VKT_RC_MEMORY, kVktErrIndexWork2);
  ts1_ = std::make_unique<CVktTreeStream1>(&store_);
  ts2_ = std::make_unique<CVktTreeStream2>(&store_);
  accessor_ = std::make_unique<CVktBTreeAccessor>(&branches_, &leaves_, &store_);
}

void CVktIndexTree::Close() {
  if (!open_) return;
  // Cleared before the work, so the second Close that vktCloseIndexObject makes after a failure
  // returns at once.
  open_ = false;
  DropInputs();
  accessor_.reset();
  VktFirstError first;
  // All three files are closed even when one of them fails; the first failure is thrown
  // afterwards.
  first.Run([&] { store_.Close(); });
  first.Run([&] { branches_.Close(); });
  first.Run([&] { leaves_.Close(); });
  first.Throw();
}

// Continues the list of a key in the form it is stored in. A record's list is read back and merged
// again as an input, whereas a tree takes new entries in place and so is not an input. For other
// kinds a new list is begun.
CVktReader* CVktIndexTree::OpenWriter(const KeyEntry& e) {
  DropInputs();
  desc_ = vktDescFromEntry(e);
  switch (e.storage_kind) {
    case kVktStoreShortRecord:
    case kVktStoreSkipRecord: {
      CVktTreeStream1* w = e.storage_kind == kVktStoreShortRecord ? ts1_.get() : ts2_.get();
      w->Open(desc_);
      writer_ = w;
      // Its own list takes part in the merge.
      inputs_.push_back(Input{w, nullptr, false});
      return w;
    }
    case kVktStoreTreeLeafRoot:
    case kVktStoreTreeBranchRoot:
      accessor_->Open(desc_);
      writer_ = accessor_.get();
      return writer_;
    default:
      return OpenWriter();
  }
}

CVktReader* CVktIndexTree::OpenWriter() {
  DropInputs();
  desc_ = PostingDesc{};
  // A new list begins in the short-record form; Finish moves it to another form once the total
  // size is known.
  ts1_->Open(desc_);
  writer_ = ts1_.get();
  return writer_;
}

CVktReader* CVktIndexTree::OpenReader(const KeyEntry& e) {
  std::unique_ptr<CVktReader> r;
  switch (e.storage_kind) {
    case kVktStoreShortRecord:
      r.reset(new (std::nothrow) CVktTreeStream1(&store_));
      break;
    case kVktStoreSkipRecord:
      r.reset(new (std::nothrow) CVktTreeStream2(&store_));
      break;
    case kVktStoreTreeLeafRoot:
    case kVktStoreTreeBranchRoot:
      r.reset(new (std::nothrow) CVktBTreeAccessor(&branches_, &leaves_, &store_));
      break;
    default:
      Throw(VKT_RC_UNEXPECTED, kVktErrIndexReader);
  }
  if (!r) Throw(VKT_RC_MEMORY, kVktErrIndexReader);
  r->Open(vktDescFromEntry(e));
  return r.release();
}

// Picks the storage form from the summed size of the inputs, changes the writer if its form does
// not fit, then merges. A writer that is already a tree stays one. The choice has to come before
// the merge because the merge writes straight into the chosen form.
void CVktIndexTree::Finish(PostingDesc* out) {
  std::vector<CVktPostingStream*>& in = Inputs();
  if (writer_ != accessor_.get()) {
    int64_t total = 0;
    for (CVktPostingStream* s : in) total += s->Size();
    int wanted = total < kVktKindRecordLimit                     ? kVktStoreShortRecord
                 : (total >= threshold_ || total > 0xffffffffLL) ? kVktStoreTreeBranchRoot
                                                                 : kVktStoreSkipRecord;
    int kind = writer_->Kind();
    if (wanted != kind) {
      // A skip-record writer that no longer fits goes to the tree whatever the total: with a
      // threshold of 7929, a total of 7929 bytes takes it there. A short-record writer may become
      // either of the other two.
      bool to_tree = kind == kVktStoreSkipRecord || total > threshold_ || total > 0xffffffffLL;
      CVktTreeStream1* old = static_cast<CVktTreeStream1*>(writer_);
      PostingDesc dropped;
      // Gives up the stored place of the old list. The stream itself stays among the inputs, and
      // the merge still reads the old entries from it.
      old->DropStorage(&dropped);
      if (to_tree) {
        // The tree starts from an empty descriptor, since the old list arrives through the merge
        // like the other inputs.
        accessor_->Open(PostingDesc{});
        writer_ = accessor_.get();
      } else {
        // The kind-2 stream takes over the kind-1 buffer (and its place as
        // an input).
        ts2_->Open(PostingDesc{});
        ts2_->TakeOver(ts1_->Buffer());
        for (Input& i : inputs_) {
          if (i.reader == ts1_.get()) i.reader = ts2_.get();
        }
        // The stream list was gathered before the change, so it needs the same replacement as
        // inputs_; otherwise the merge would read the stream whose buffer was taken.
        for (CVktPostingStream*& s : in) {
          if (s == ts1_.get()) s = ts2_.get();
        }
        writer_ = ts2_.get();
      }
    }
  }
  if (writer_ == accessor_.get()) {
    // The accessor is not a posting stream and cannot run the merge itself; the sink runs it and
    // inserts the runs. Its own Close does nothing, so the descriptor comes from writer_->Close
    // below.
    CVktTreeSink sink(accessor_.get());
    sink.Merge(in.data(), static_cast<int>(in.size()));
  } else {
    static_cast<CVktPostingStream*>(writer_)->Merge(in.data(), static_cast<int>(in.size()));
  }
  DropInputs();
  writer_->Close(&desc_);
  *out = desc_;
}

void CVktIndexTree::Begin() {
  if (read_only_) return;
  store_.Begin();
  branches_.Begin();
  leaves_.Begin();
  // Set only when all three have begun; without it Commit and Rollback do nothing.
  in_tx_ = true;
}

void CVktIndexTree::Commit() {
  if (read_only_ || !in_tx_) return;
  store_.Commit();
  branches_.Commit();
  leaves_.Commit();
  // Cleared only after all three commits, so when one of them throws, vktCloseIndexObject can
  // still roll back.
  in_tx_ = false;
}

void CVktIndexTree::Rollback() {
  if (read_only_ || !in_tx_) return;
  store_.Rollback();
  branches_.Rollback();
  leaves_.Rollback();
  in_tx_ = false;
}

// ---------------------------------------------------------------------------
// Bridge functions

CVktIndex* vktOpenIndexObject(FileSet* fs, const char* mode, ApiStatus* st) {
  std::unique_ptr<CVktIndex> obj;
  if (vktBridge(st, [&] {
        if ((fs->flags & kVktSetBlockFormat) != 0) {
          obj = std::make_unique<CVktIndexTree>();
          obj->Open(fs, mode);
          // The transaction begun here is committed in vktCloseIndexObject; with in_place set none
          // is begun here.
          if (fs->in_place == 0) obj->Begin();
        } else if (fs->share_postings == 1) {
          obj = std::make_unique<CVktIndexShared>();
          obj->Open(fs, mode);
        } else {
          obj = std::make_unique<CVktIndexSeq>();
          obj->Open(fs, mode);
        }
      }) != 0) {
    if (obj) {
      // The clean-up reports into a scratch status, so st keeps the error that made the open fail.
      VktScratchStatus scratch;
      vktBridge(scratch.get(), [&] { obj->Close(); });
    }
    return nullptr;
  }
  return obj.release();
}

// Commits, closes and destroys the object, which is gone after the call even on failure. If the
// commit or the close throws, the changes are rolled back and the close tried again, with the
// first error kept in st.
void vktCloseIndexObject(CVktIndex* obj, ApiStatus* st) {
  if (obj == nullptr) return;
  std::unique_ptr<CVktIndex> owned(obj);
  if (vktBridge(st, [&] {
        obj->Commit();
        obj->Close();
      }) != 0) {
    VktScratchStatus scratch;
    vktBridge(scratch.get(), [&] {
      obj->Rollback();
      obj->Close();
    });
  }
}

// Zero stands for a missing object and for a failure as well as for an empty file; a failure is
// told apart by st.
int64_t vktIndexObjectSize(CVktIndex* obj, ApiStatus* st) {
  if (obj == nullptr) return 0;
  int64_t size = 0;
  if (vktBridge(st, [&] { size = obj->Size(); }) != 0) return 0;
  return size;
}

namespace {

CVktIndexSeq* SeqObject(FileSet* fs) {
  // A null index object casts to null, so a set without an object and a set with a tree end in the
  // same error.
  CVktIndexSeq* seq = dynamic_cast<CVktIndexSeq*>(fs->index_object);
  if (seq == nullptr) throw CVktException(VKT_RC_UNEXPECTED, kVktErrIndexFile);
  return seq;
}

}  // namespace

// Moves the file unless kept_pos[1] says it is there already. An offset of -1 means the end of the
// file, and the position found there is recorded.
int vktIndexSeek(FileSet* fs, int64_t offset, ApiStatus* st, int) {
  return vktBridge(st, [&] {
    CVktIndexSeq* seq = SeqObject(fs);
    if (offset == -1) {
      seq->Seek(0, 2);
      fs->kept_pos[1] = seq->Tell();
    } else if (offset != fs->kept_pos[1]) {
      seq->Seek(offset, 0);
      fs->kept_pos[1] = offset;
    }
  });
}

int vktIndexRead(void* buffer, int32_t length, FileSet* fs, ApiStatus* st, int) {
  return vktBridge(st, [&] {
    // An empty transfer would count as a failure in the file class, so it ends here as a success.
    if (length <= 0) return;
    SeqObject(fs)->Read(buffer, static_cast<size_t>(length));
    // Reached only when the read went through, because a failed one throws and leaves kept_pos[1]
    // as it was.
    fs->kept_pos[1] += length;
  });
}

int vktIndexWrite(const void* buffer, int32_t length, FileSet* fs, ApiStatus* st, int) {
  return vktBridge(st, [&] {
    if (length <= 0) return;
    SeqObject(fs)->Write(buffer, static_cast<size_t>(length));
    fs->kept_pos[1] += length;
  });
}

int64_t vktIndexTell(FileSet* fs, ApiStatus* st, int) {
  int64_t pos = 0;
  if (vktBridge(st, [&] { pos = SeqObject(fs)->Tell(); }) != 0) return 0;
  return pos;
}

int vktIndexReadAt(FileSet* fs, int64_t offset, void* buffer, int64_t length, ApiStatus* st) {
  return vktBridge(st, [&] {
    CVktIndexSeq* seq = SeqObject(fs);
    // Seeks without comparing kept_pos[1], then records where the read ended: offset 100 and
    // length 20 leave it at 120.
    seq->Seek(offset, 0);
    if (length > 0) seq->Read(buffer, static_cast<size_t>(length));
    fs->kept_pos[1] = offset + (length > 0 ? length : 0);
  });
}

void vktCreateTreeFiles(FileSet* fs, ApiStatus* st) {
  // Opening the tree for writing checks this flag and then loads the maps under the new-generation
  // names used below.
  fs->flags |= kVktSetCreatingBlocks;
  vktBridge(st, [&] {
    char a[kVktFileNameSize], b[kVktFileNameSize];
    FileName(a, fs, kVktFileRecords);
    FileName(b, fs, kVktFileSpaceMap | kVktNewGenCodes);
    CVktRecordStore().Create(a, b, BlockBytes(fs, 0));
    FileName(a, fs, kVktFileBranches);
    FileName(b, fs, kVktFileBranchFree | kVktNewGenCodes);
    CVktBlockAllocator().Create(a, b, BlockBytes(fs, 1), true);
    FileName(a, fs, kVktFileLeaves);
    FileName(b, fs, kVktFileLeafFree | kVktNewGenCodes);
    CVktBlockAllocator().Create(a, b, BlockBytes(fs, 2), true);
  });
}

void vktRemoveTreeFiles(FileSet* fs, ApiStatus* st) {
  vktBridge(st, [&] {
    for (FileCode code : {kVktFileRecords, kVktFileBranches, kVktFileLeaves}) {
      char name[kVktFileNameSize];
      FileName(name, fs, code);
      // A file that is not there is passed over, so a partly created set can be removed as well.
      if (vktFileAccess(name, 0) == 0) vktRemoveBlockFile(name);
    }
  });
}

// Makes two directories, the outer one before the one inside it. Returns 0, or -1 with the reason
// in st.
int vktEnsureIndexDir(FileSet* fs, ApiStatus* st) {
  char dir[kVktFileNameSize];
  if (vktIndexFileName(dir, fs, kVktFileDirectory | kVktFileRecords, st) < 0) return -1;
  // Another session of the index may make it at the same time.
  if (vktFileAccess(dir, 0) != 0 && vktSys().mkdir(dir, kVktDirMode) != 0 && errno != EEXIST) {
    vktSetErrnoStatus(st, VKT_RC_MKDIR, kVktErrIndexDir, dir);
    return -1;
  }
  if (vktIndexFileName(dir, fs, kVktFileDirectory, st) < 0) return -1;
  // Here an existing directory is an error, unlike above: the part's own directory must be new.
  if (vktSys().mkdir(dir, kVktDirMode) != 0) {
    vktSetErrnoStatus(st, VKT_RC_MKDIR, kVktErrIndexPartDir, dir);
    return -1;
  }
  return 0;
}

// Merges one key's lists from several sources into the target and returns the descriptor in out. A
// list marked as left out, in the target or any source, makes the whole result left out. Otherwise
// the short copy of MergeFollowing is tried first, and the merge of readers does what it declines.
// The counter grows by one for each source with postings and one for a present target.
void vktMergeIndexReaders(MergeRecord* target, MergeRecord* sources, PostingDesc* out, int count,
                          int64_t* counter, ApiStatus* st) {
  vktBridge(st, [&] {
    auto present = [](const MergeRecord& m) { return m.key_present == 'Y'; };
    bool left_out = present(*target) && target->entry.storage_kind == kVktStoreLeftOut;
    for (int k = 0; k < count; ++k) {
      if (Contributes(sources[k])) ++*counter;
      if (present(sources[k]) && sources[k].entry.storage_kind == kVktStoreLeftOut) left_out = true;
    }
    if (present(*target)) ++*counter;
    if (left_out) {
      // No merge: the sources are read to their ends.
      for (int k = 0; k < count; ++k) {
        if (!Contributes(sources[k])) continue;
        std::unique_ptr<CVktReader> r(sources[k].set->index_object->OpenReader(sources[k].entry));
        int32_t doc;
        r->NextDoc(kVktEndDoc, &doc);
      }
      *out = PostingDesc{};
      out->length = 0;
      out->kind = kVktStoreLeftOut;
      // An empty length with offset -1: no place in the index belongs to a list that was left out.
      out->offset_low = -1;
      return;
    }
    CVktIndex* obj = target->set->index_object;
    CVktReader* writer = present(*target) ? obj->OpenWriter(target->entry) : obj->OpenWriter();
    if (!present(*target) &&
        (target->set->del_list == nullptr || target->set->del_list->count() == 0)) {
      CVktIndexSeq* seq = obj->AsSeq();
      // This relies on the OpenWriter() call above, which readied the writer stream. After a false
      // the same writer goes on into the merge of readers.
      if (seq != nullptr && seq->MergeFollowing(sources, count, out)) return;
    }
    if (target->set->del_list != nullptr) {
      // Deleted documents are set per list: the target's on its writer, each source's on that
      // source's reader.
      writer->SetDeleted(target->set->del_list->numbers(), target->set->del_list->count());
    }
    for (int k = 0; k < count; ++k) {
      if (!Contributes(sources[k])) continue;
      CVktReader* r = sources[k].set->index_object->OpenReader(sources[k].entry);
      if (sources[k].set->del_list != nullptr) {
        r->SetDeleted(sources[k].set->del_list->numbers(), sources[k].set->del_list->count());
      }
      // The index owns the reader from here on and frees it after the merge.
      obj->AddInput(r);
    }
    obj->Finish(out);
  });
}

namespace {

// A reader leaves a cursor: a sequential one back to its pool when there is
// one, any other destroyed.
void ReleaseReader(CVktReader* r, VktPointerStack* pool, ApiStatus* st) {
  // Only sequential readers may enter the pool, since OpenReader casts what it pops to
  // CVktFileStream. If the push fails, the reader is destroyed like the rest.
  if (r->Kind() == kVktStoreSequential && pool != nullptr &&
      vktPointerStackPush(pool, r, st) == 0) {
    return;
  }
  DestroyReader(r);
}

}  // namespace

// Moves the cursor to a document chosen by target, with -1 standing for 0. The end of the list is
// not an error: the result is 0, doc_end is 'Y' and current_doc is kVktEndDoc, and further calls
// return at once. At the end, or on a failure to step, the reader is closed and released here.
int vktPostingNextDoc(FileSet* fs, PostingCursor* c, int32_t target, ApiStatus* st) {
  if (c->doc_end == 'Y') return 0;
  int32_t t = target == -1 ? 0 : target;
  if (c->reader == nullptr) {
    if (c->entry.storage_kind == kVktStoreLeftOut) {
      c->doc_end = 'Y';
      c->current_doc = kVktEndDoc;
      return 0;
    }
    if (vktBridge(st, [&] { c->reader = fs->index_object->OpenReader(c->entry); }) != 0) return -1;
    // The pool is remembered in the cursor, so the reader can be given back without asking the
    // file set again.
    c->reader_pool = fs->reader_pool;
  }
  int32_t doc = kVktEndDoc;
  int rc = 1;
  int failed = vktBridge(st, [&] { rc = c->reader->NextDoc(t, &doc); });
  if (failed == 0 && rc == 0) {
    c->current_doc = doc;
  } else {
    c->doc_end = 'Y';
    CVktReader* r = c->reader;
    // The cursor lets go of the pointer before the release, after which the reader may be pooled
    // or deleted.
    c->reader = nullptr;
    PostingDesc ignored;
    VktScratchStatus scratch;
    // After a failed step the close reports into the scratch status, so st keeps the first error.
    vktBridge(failed != 0 ? scratch.get() : st, [&] { r->Close(&ignored); });
    ReleaseReader(r, c->reader_pool, st);
    c->current_doc = kVktEndDoc;
  }
  c->pos_end = 'N';
  // Positions belong to one document, so a step to another starts them afresh.
  c->current_pos = 0;
  return failed;
}

// Steps within the current document. The cursor's positions are shifted by position_base against
// the reader's: with base 1000, target 1005 asks the reader for 5, and an answer of 7 becomes
// 1007. A cursor without a reader has no positions left.
int vktPostingNextPos(FileSet*, PostingCursor* c, int32_t target, ApiStatus* st) {
  if (c->reader == nullptr) {
    c->pos_end = 'Y';
    return 0;
  }
  int32_t pos = kVktEndPos, ord = 0;
  int rc = 1;
  int failed =
      vktBridge(st, [&] { rc = c->reader->NextPos(target - c->position_base, &pos, &ord); });
  if (failed == 0 && rc == 0) {
    c->current_pos = pos + c->position_base;
    c->pos_ordinal = ord;
  } else {
    c->pos_end = 'Y';
  }
  return failed;
}

// Returns 1 on success and 0 when the close failed, the reverse of the cursor functions above. The
// reader is released either way, and null counts as success.
int vktPostingRelease(CVktReader* reader, VktPointerStack* pool, ApiStatus* st) {
  if (reader == nullptr) return 1;
  PostingDesc ignored;
  int failed = vktBridge(st, [&] { reader->Close(&ignored); });
  ReleaseReader(reader, pool, st);
  return failed == 0 ? 1 : 0;
}

void vktIndexKeepSkipTables(FileSet* fs) {
  CVktIndexSeq* seq = fs->index_object != nullptr ? fs->index_object->AsSeq() : nullptr;
  // Only a sequential index builds skip tables; for a tree or a missing object the call does
  // nothing.
  if (seq != nullptr) seq->KeepSkipTables();
}

void vktFreeReaderPool(VktPointerStack* pool) {
  // The pool holds bare pointers, so it is emptied reader by reader before it is freed itself.
  if (pool == nullptr) return;
  while (void* r = vktPointerStackPop(pool)) DestroyReader(static_cast<CVktReader*>(r));
  vktPointerStackFree(pool);
}
