// Index objects: the storage core's object of one open part, through which
// the engine reads and writes posting lists, and the bridge functions that
// are the plain layer's only way to them.
//
//   CVktIndexSeq     postings appended as sequential lists in the part's
//                    postings file (FileCode 1);
//   CVktIndexShared  the same for a FileSet whose postings file is shared
//                    with another FileSet (sections of a level work file);
//   CVktIndexTree    the block format: short lists as records (kinds 1 and 2),
//                    long lists as position B-trees (kinds 4 and 8), in one
//                    transaction from opening to closing.
//
// Block-format files of a part (names by vktMakeFileName):
//   FileCode 2, 3, 4      the record file, branch and leaf block files in the
//                         index directory ("vkt.PSB", "vkt.PND", "vkt.PLF");
//   FileCode 18, 19, 20   the space map and the two free lists read at opening
//                         (in the part directory: "vkt.PSC", "vkt.PNC",
//                         "vkt.PLC");
//   FileCode 82, 83, 84   the same in the new generation ("#" directory),
//                         written at closing (and read while the FileSet's
//                         block files are being created, flag 0x20).
// Block sizes are the FileSet's three sizes in KB (record, branch, leaf).
//
// Kind choice when a block-format list is written: from the total size of
// the inputs, below 2048 bytes a record (kind 1), at or above the tree
// threshold floor(0.968 x leaf block size) (or beyond 32 bits) a B-tree,
// else a record with a skip table (kind 2). A kind-1 list grows into the
// tree only above the threshold (exactly at it: kind 2); a kind-2 list that
// must change goes to the tree.
//
// Every bridge catches CVktException into the ApiStatus passed to it and
// returns normally; none throws. Errcodes: 11/3501, 11/3502 work buffers;
// 11/3503 file object; 11/3504 inputs; 11/3505 reader; 140/3401, 140/3405 directories; 8/3091 removal of
// a block file.
#ifndef VKT_ENGINE_STORAGE_CORE_INDEX_OBJECT_H_
#define VKT_ENGINE_STORAGE_CORE_INDEX_OBJECT_H_

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/storage/core/block_allocator.h"
#include "engine/storage/core/btree.h"
#include "engine/storage/core/posting_stream.h"
#include "engine/storage/core/record_store.h"
#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "engine/storage/part_reader.h"
#include "engine/base/util.h"
#include "vkt4base.h"

inline constexpr int kVktErrIndexWork1 = 3501;
inline constexpr int kVktErrIndexWork2 = 3502;
inline constexpr int kVktErrIndexFile = 3503;
inline constexpr int kVktErrIndexInputs = 3504;
inline constexpr int kVktErrIndexReader = 3505;
inline constexpr int kVktErrIndexPartDir = 3401;
inline constexpr int kVktErrIndexDir = 3405;

// File codes of the block-format files (on disk naming: never change).
inline constexpr FileCode kVktFileRecords = 2;
inline constexpr FileCode kVktFileBranches = 3;
inline constexpr FileCode kVktFileLeaves = 4;
inline constexpr FileCode kVktFileSpaceMap = 18;
inline constexpr FileCode kVktFileBranchFree = 19;
inline constexpr FileCode kVktFileLeafFree = 20;
inline constexpr int kVktNewGenCodes = 0x40;  // 82, 83, 84
inline constexpr int kVktKindRecordLimit = 2048;
// Skip tables of a kept part: lists of at least this many documents get
// one, while the part's tables take at most kVktSkipTablesMax bytes.
inline constexpr uint32_t kVktSkipListMin = 256;
inline constexpr size_t kVktSkipTablesMax = size_t{4} << 20;
// The most bytes of lists a merge of lists that follow each other copies
// without readers.
inline constexpr size_t kVktMergeFollowingMax = 32768;

// The descriptor of a key entry's postings, and back (the kind byte too).
PostingDesc vktDescFromEntry(const KeyEntry& e);
void vktDescToEntry(const PostingDesc& d, KeyEntry* e);

class CVktIndexSeq;
struct MergeRecord;

class CVktIndex {
 public:
  CVktIndex() = default;
  virtual ~CVktIndex();
  CVktIndex(const CVktIndex&) = delete;
  CVktIndex& operator=(const CVktIndex&) = delete;

  virtual void Open(FileSet* fs, const char* mode) = 0;
  virtual void Close() = 0;
  // A writer for an existing list of the part, or for a new list.
  virtual CVktReader* OpenWriter(const KeyEntry& e) = 0;
  virtual CVktReader* OpenWriter() = 0;
  virtual CVktReader* OpenReader(const KeyEntry& e) = 0;
  // Merges the inputs into the writer and fills out.
  virtual void Finish(PostingDesc* out) = 0;
  virtual int64_t Size() = 0;
  virtual void Begin() {}
  virtual void Commit() {}
  virtual void Rollback() {}
  // The object as a sequential one (CVktIndexShared too), or null.
  virtual CVktIndexSeq* AsSeq() { return nullptr; }

  // Takes a reader (of this or another object) as the next merge input;
  // the object owns it until the merge.
  void AddInput(CVktReader* reader);

 protected:
  // The inputs as posting streams (B-tree readers wrapped), in streams_
  // (kept from key to key).
  std::vector<CVktPostingStream*>& Inputs();
  void DropInputs();

  struct Input {
    CVktReader* reader;
    std::unique_ptr<CVktPostingStream> wrapper;  // for a B-tree reader
    bool owned;
  };
  std::vector<Input> inputs_;
  std::vector<CVktPostingStream*> streams_;
  CVktReader* writer_ = nullptr;
  PostingDesc desc_;
};

class CVktIndexSeq : public CVktIndex {
 public:
  CVktIndexSeq();
  ~CVktIndexSeq() override;

  void Open(FileSet* fs, const char* mode) override;
  void Close() override;
  CVktReader* OpenWriter(const KeyEntry& e) override;
  CVktReader* OpenWriter() override;
  CVktReader* OpenReader(const KeyEntry& e) override;
  void Finish(PostingDesc* out) override;
  int64_t Size() override;
  CVktIndexSeq* AsSeq() override { return this; }
  // The merge of short lists that follow each other into a new list of
  // this object, without readers (see the .cc); false, with nothing
  // written, when the sources do not qualify.
  bool MergeFollowing(const MergeRecord* sources, int count, PostingDesc* out);

  void Read(void* buffer, size_t length) { file_->Read(buffer, length); }
  void Write(const void* buffer, size_t length) { file_->Write(buffer, length); }
  void Seek(int64_t offset, int whence) { file_->Seek(offset, whence); }
  int64_t Tell() { return file_->Tell(); }
  CVktFile* file() { return file_; }

  // The part is kept open from search to search (its set's reader pool
  // serves the readers): from now on the readers of its long lists get the
  // lists' skip tables, each built at the first opening of its list and
  // kept, keyed by the list's offset, until the object closes.
  void KeepSkipTables() { keep_skip_tables_ = pool_ != nullptr; }
  // The bytes the part's skip tables take.
  size_t skip_table_bytes() const { return skip_bytes_; }

 protected:
  // The skip table of the list d, built when missing and the cap allows;
  // null when the list gets none.
  const VktSkipTable* SkipTableFor(const PostingDesc& d);
  // Opens the postings file of fs (file_ owned) and sets up the writer.
  void OpenFile(FileSet* fs, const char* mode);
  // A reader through the writer's read-ahead window (the FileSet's
  // read-ahead area, lent by a merge), or null when the set has none.
  CVktFileStream* NewWindowReader();
  void SetUpWriter(FileSet* fs, int64_t base);

  CVktFileStreamExt writer_stream_;
  VktPointerStack* pool_ = nullptr;
  CVktFile* file_ = nullptr;
  std::unique_ptr<CVktFile> own_file_;
  bool keep_skip_tables_ = false;
  std::unordered_map<int64_t, std::unique_ptr<VktSkipTable>> skip_tables_;
  size_t skip_bytes_ = 0;
  // MergeFollowing's reads of the sources' lists (each through its
  // source's window, as the source's readers read; made at the first), and
  // the list read last.
  std::unique_ptr<CVktFileStreamExt> copier_;
  std::vector<unsigned char> piece_;
};

class CVktIndexShared : public CVktIndexSeq {
 public:
  void Open(FileSet* fs, const char* mode) override;
  void Close() override;
  CVktReader* OpenReader(const KeyEntry& e) override;

 private:
  bool owns_file_ = false;
};

class CVktIndexTree : public CVktIndex {
 public:
  CVktIndexTree();
  ~CVktIndexTree() override;

  void Open(FileSet* fs, const char* mode) override;
  void Close() override;
  CVktReader* OpenWriter(const KeyEntry& e) override;
  CVktReader* OpenWriter() override;
  CVktReader* OpenReader(const KeyEntry& e) override;
  void Finish(PostingDesc* out) override;
  int64_t Size() override { return 0; }
  void Begin() override;
  void Commit() override;
  void Rollback() override;

  uint32_t threshold() const { return threshold_; }
  CVktRecordStore* store() { return &store_; }
  CVktBlockAllocator* branches() { return &branches_; }
  CVktBlockAllocator* leaves() { return &leaves_; }

 private:
  CVktRecordStore store_;
  CVktBlockAllocator branches_;
  CVktBlockAllocator leaves_;
  uint32_t threshold_ = 0;
  std::unique_ptr<CVktTreeStream1> ts1_;
  std::unique_ptr<CVktTreeStream2> ts2_;
  std::unique_ptr<CVktBTreeAccessor> accessor_;
  std::unique_ptr<CVktNumBuf> work1_, work2_;
  bool read_only_ = true;
  bool in_tx_ = false;
  bool open_ = false;
};

// One part's record in a merge of one key.
struct MergeRecord {
  FileSet* set;      // with its index object and deleted-document list
  KeyEntry entry;    // the key's entry in this part (host order)
  char key_present;  // 'Y' when the part holds the key
};

// ---- Bridge functions -------------------------------------------------------

// Chooses, makes and opens the index object of fs (null with st set on
// failure). A block-format set gets a CVktIndexTree, in a transaction unless
// the set is written in place; a set sharing another set's postings file a
// CVktIndexShared; any other a CVktIndexSeq.
CVktIndex* vktOpenIndexObject(FileSet* fs, const char* mode, ApiStatus* st);
// Commits and closes the object, and destroys it in every case.
void vktCloseIndexObject(CVktIndex* obj, ApiStatus* st);
int64_t vktIndexObjectSize(CVktIndex* obj, ApiStatus* st);
// Sequential objects only. errcode is the caller's and unused: failures carry
// the file layer's codes (6/3355, 4/3353, 5/3354, 7/3356) and the file name.
int vktIndexSeek(FileSet* fs, int64_t offset, ApiStatus* st, int errcode);
int vktIndexRead(void* buffer, int32_t length, FileSet* fs, ApiStatus* st, int errcode);
int vktIndexWrite(const void* buffer, int32_t length, FileSet* fs, ApiStatus* st, int errcode);
int64_t vktIndexTell(FileSet* fs, ApiStatus* st, int errcode);
// Reads length bytes of a sequential object's postings file at offset
// (through the file's read cache when it keeps its reads), whatever the
// readers of the object did to the file's position. 0, or -1 with the
// file layer's failure (also 17/3503 for an object that is not sequential).
int vktIndexReadAt(FileSet* fs, int64_t offset, void* buffer, int64_t length, ApiStatus* st);
void vktCreateTreeFiles(FileSet* fs, ApiStatus* st);
void vktRemoveTreeFiles(FileSet* fs, ApiStatus* st);
int vktEnsureIndexDir(FileSet* fs, ApiStatus* st);
void vktMergeIndexReaders(MergeRecord* target, MergeRecord* sources, PostingDesc* out, int count,
                          int64_t* counter, ApiStatus* st);
int vktPostingNextDoc(FileSet* fs, PostingCursor* c, int32_t target, ApiStatus* st);
int vktPostingNextPos(FileSet* fs, PostingCursor* c, int32_t target, ApiStatus* st);
// Closes the reader; a sequential reader goes back to the pool (when given
// and it takes it), any other is destroyed. 0 when a failure was stored.
int vktPostingRelease(CVktReader* reader, VktPointerStack* pool, ApiStatus* st);
// A part that a search handle keeps open: see CVktIndexSeq::KeepSkipTables
// (nothing for other objects, or a set without a reader pool).
void vktIndexKeepSkipTables(FileSet* fs);
// Destroys the readers a pool holds and frees the pool's array.
void vktFreeReaderPool(VktPointerStack* pool);

#endif  // VKT_ENGINE_STORAGE_CORE_INDEX_OBJECT_H_
