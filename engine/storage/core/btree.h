// The position B-tree: the postings of one key too large for one record.
//
// Leaves hold runs of posting entries (the codes of the part format); the
// branches index the leaves by the key (document, position) of their first
// posting, ordered by document (unsigned), then position. Nodes live in the
// blocks of two block allocators (one file of branch blocks, one of leaf
// blocks), except two kinds of node that are records of the record store:
// the root (its place is the root descriptor S_Root) and, in a tree with
// branches, the rightmost leaf (its place is the last entry of its parent).
// All integers are big-endian.
//
// Branch node (a block, or a record of 16 (n + 1) bytes as root):
//
//   offset  size  content
//   0       1     nodekind = 1
//   1       1     child layer: 2 the children are leaves, 1 branches
//   2       4     n, children, 1 to 256
//   6       1     0
//   7       9     zero
//   16      16 n  child entries; unused entries up to the block end zero
//
// Child entry (16 bytes): place word (record length << 16 | record offset;
// 0 for a child in a block), first document of the child, its first
// position (0 unless it starts inside a document), block number (of the
// child's file, or the record block when the place word is not 0). The first
// entry of a branch carries the key (0, 0).
//
// Leaf node (a block, or a record of poslen + 280 bytes):
//
//   offset  size    content
//   0       1       nodekind = 2
//   1       1       pinpoints, 0 to 32
//   2       1       1 when the first entry continues the previous leaf's last
//                   document (flg_continued)
//   3       1       1 when the last document continues in the next leaf
//                   (flg_continue)
//   4       4       0
//   8       4       first document
//   12      4       last document
//   16      4       poslen: bytes of posting data, at most block size - 280
//   20      4       positions of the first document held by earlier leaves
//   24      256     32 pinpoints of 8 bytes: the document before the entry,
//                   the entry's byte offset in the posting data (unused zero)
//   280     poslen  posting data; zero up to the block end
//
// Posting data: entries, the first one's gap counted from -1; a continued
// piece's first position is coded from 0 (its absolute value). Pinpoints:
// with k = max(1, floor(entries / 32)), every entry j with j mod k = 1
// (entries 1, 1 + k, ...; none when k = 1), at most 32.
//
// Invariants: documents ascend through the leaves from left to right; a
// document occurs in one leaf, or in consecutive leaves linked by the two
// flags; every node on the rightmost path is "last"; the root descriptor
// counts each document once.
//
// Errcodes (retcode/errcode): 11/6115, 11/6120 nodes of the accessor;
// 17/6210, 17/6220 a run's position data ends inside an entry
// (6210 inside a position code, 6220 inside the positions an entry's head
// announces);
// 11/6310, 11/6320 new leaf or branch; 17/6322 child layer neither 1 nor 2;
// 17/6327, 17/6329 branch check on write / read; 17/6340, 17/6341 the same
// document in the leaf and the run; 17/6345, 17/6350 leaf capacity exceeded;
// 17/6361, 17/6366 leaf check on write / read; 17/6369 run length does not
// match its entries (the run ends inside an entry's head); 11/6371, 11/6372 freeing a node that holds only a
// private buffer; 17/6373 - 17/6379 buffer handling; 17/6381 LastDocument
// off the rightmost path.
#ifndef VKT_ENGINE_STORAGE_CORE_BTREE_H_
#define VKT_ENGINE_STORAGE_CORE_BTREE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/core/block_allocator.h"
#include "engine/storage/core/posting_stream.h"
#include "engine/storage/core/record_store.h"

inline constexpr int kVktLeafHeaderSize = 280;
inline constexpr int kVktLeafPinpoints = 32;
inline constexpr int kVktBranchHeaderSize = 16;
inline constexpr int kVktBranchEntrySize = 16;
inline constexpr int kVktBranchMaxChildren = 256;
inline constexpr uint8_t kVktNodeBranch = 1;
inline constexpr uint8_t kVktNodeLeaf = 2;
inline constexpr uint8_t kVktLayerBranches = 1;
inline constexpr uint8_t kVktLayerLeaves = 2;
// Room rules of a leaf being filled.
inline constexpr uint32_t kVktLeafPositionRoom = 20;  // kept behind taken positions
inline constexpr uint32_t kVktLeafOpenRoom = 79;      // more than this keeps a leaf open
inline constexpr uint32_t kVktLeafSpare = 80;         // old entries must fit with this to spare

inline constexpr int kVktErrTreeLeaf = 6115;
inline constexpr int kVktErrTreeBranch = 6120;
inline constexpr int kVktErrRunCode = 6210;  // a position code runs past its entry
inline constexpr int kVktErrRunCut = 6220;   // the run ends inside an entry's positions
inline constexpr int kVktErrNodeNewLeaf = 6310;
inline constexpr int kVktErrNodeNewBranch = 6320;
inline constexpr int kVktErrChildLayer = 6322;
inline constexpr int kVktErrBranchWrite = 6327;
inline constexpr int kVktErrBranchRead = 6329;
inline constexpr int kVktErrLeafSameDoc = 6340;
inline constexpr int kVktErrLeafSameDocNew = 6341;
inline constexpr int kVktErrLeafFull = 6345;
inline constexpr int kVktErrLeafFullCopy = 6350;
inline constexpr int kVktErrLeafWrite = 6361;
inline constexpr int kVktErrLeafRead = 6366;
inline constexpr int kVktErrRunLength = 6369;
inline constexpr int kVktErrBranchFreePrivate = 6371;
inline constexpr int kVktErrLeafFreePrivate = 6372;
inline constexpr int kVktErrBranchNoBuffer = 6373;
inline constexpr int kVktErrBranchHasBuffer = 6374;
inline constexpr int kVktErrBranchNoMemory = 6375;
inline constexpr int kVktErrLeafNoBuffer = 6376;
inline constexpr int kVktErrLeafHasBuffer = 6377;
inline constexpr int kVktErrLeafNoMemory = 6378;
inline constexpr int kVktErrLeafNoBlock = 6379;
inline constexpr int kVktErrBranchNotLast = 6381;

// Results of the node operations.
inline constexpr int kVktNodeChanged = 1;
inline constexpr int kVktNodeEmpty = 2;
inline constexpr int kVktNodeBranchLow = 3;
inline constexpr int kVktNodeLeafLow = 4;
inline constexpr int kVktNodeSplit = 5;
inline constexpr int kVktNodeNoNext = 9;
inline constexpr int kVktTreeDocEnd = 97;
inline constexpr int kVktTreeLeafEnd = 98;
inline constexpr int kVktTreeEnd = 99;

struct VktTreeKey {
  uint32_t doc = 0;
  int32_t pos = 0;
};
inline bool operator<(const VktTreeKey& a, const VktTreeKey& b) {
  return a.doc != b.doc ? a.doc < b.doc : a.pos < b.pos;
}
inline bool operator==(const VktTreeKey& a, const VktTreeKey& b) {
  return a.doc == b.doc && a.pos == b.pos;
}
inline constexpr VktTreeKey kVktTreeKeyMax{0xffffffffu, 0x7fffffff};

class CVktBTreeAccessor;
class VktRunReader;
struct VktTreeShared;

class CVktNode {
 public:
  CVktNode(VktTreeShared* tree, uint8_t nodekind);
  virtual ~CVktNode();
  CVktNode(const CVktNode&) = delete;
  CVktNode& operator=(const CVktNode&) = delete;

  // Gives the node's block back to its allocator.
  void FreeNode();
  // Deletes documents of the ascending list (consumed from the front);
  // returns 0 (unchanged), 1 (changed), 2 (empty), 3 (branch below half) or
  // 4 (leaf below half).
  virtual int RemoveDocs(std::vector<uint32_t>* list, size_t* at) = 0;
  // Adds postings below bound; 5 when the node split (*split_node, *split_key).
  virtual int InsertRun(VktRunReader* run, VktTreeKey bound, std::unique_ptr<CVktNode>* split_node,
                        VktTreeKey* split_key) = 0;
  // Loads the node from its place (a record when from_record).
  virtual void InternalizeNode(const PostingDesc& place, int32_t block, bool from_record) = 0;
  // Writes the node; as_root, into the root descriptor's record.
  virtual void ExternalizeNode(bool as_root) = 0;
  virtual int32_t LastDocument() = 0;
  virtual VktTreeKey FirstKey() = 0;
  virtual VktTreeKey LastKey() = 0;
  virtual uint32_t CountDocs() = 0;
  // Gives the buffer back (a block through its allocator: it may move).
  void ReleaseNode();
  // Deletes the node's own record, if it has one.
  void DropRecord();
  // Pins the node's block, or takes a private buffer without one.
  void LoadNode();

  uint8_t nodekind() const { return nodekind_; }
  bool last = false;
  bool changed = false;
  int32_t block = -1;  // in the node's block file
  RecordRef record;    // its record (offset_low -1 when none)

 protected:
  // Writes buf_ as the node's record of `length` bytes (insert or update).
  void WriteRecord(uint32_t length);
  // Moves buf_ into a block of its allocator and releases it there.
  void WriteBlock();
  // Writes the built node: as a record (the root's into the descriptor) or
  // into a block, giving back the place it no longer uses.
  void WriteOut(bool as_root, bool as_record, uint32_t length);
  [[noreturn]] void Fail(int retcode, int errcode) const;

  VktTreeShared* tree_;
  CVktBlockAllocator* alloc_;
  uint8_t nodekind_;
  BlockAccess access_;
  std::unique_ptr<unsigned char[]> private_;
  unsigned char* buf_ = nullptr;
  uint32_t block_size_;
};

class Leaf : public CVktNode {
 public:
  explicit Leaf(VktTreeShared* tree);

  int RemoveDocs(std::vector<uint32_t>* list, size_t* at) override;
  int InsertRun(VktRunReader* run, VktTreeKey bound, std::unique_ptr<CVktNode>* split_node,
                VktTreeKey* split_key) override;
  void InternalizeNode(const PostingDesc& place, int32_t block, bool from_record) override;
  void ExternalizeNode(bool as_root) override;
  int32_t LastDocument() override { return poslen != 0 ? last_doc : -1; }
  VktTreeKey FirstKey() override;
  VktTreeKey LastKey() override;
  uint32_t CountDocs() override;
  // An empty leaf with a private buffer.
  void InitEmpty();
  // This leaf's data becomes the entries of a followed by those of b (b's
  // documents all later); either may be this leaf.
  void Join(Leaf* a, Leaf* b);

  const unsigned char* data() const { return buf_ + kVktLeafHeaderSize; }
  uint32_t capacity() const { return block_size_ - kVktLeafHeaderSize; }

  bool flg_continued = false;
  bool flg_continue = false;
  int32_t first_doc = -1;
  int32_t last_doc = -1;
  uint32_t poslen = 0;
  uint32_t cont_positions = 0;  // positions of the first document in earlier leaves
  uint32_t entries = 0;
  struct Pinpoint {
    int32_t doc_before;
    uint32_t offset;
  };
  std::vector<Pinpoint> pinpoints;

  // Recomputes first/last document, entry count and pinpoints from the data.
  void Recount();

 private:
  void Check(bool on_write, const PostingDesc* place, bool from_record) const;
};

class CVktBranch : public CVktNode {
 public:
  explicit CVktBranch(VktTreeShared* tree);

  int RemoveDocs(std::vector<uint32_t>* list, size_t* at) override;
  int InsertRun(VktRunReader* run, VktTreeKey bound, std::unique_ptr<CVktNode>* split_node,
                VktTreeKey* split_key) override;
  void InternalizeNode(const PostingDesc& place, int32_t block, bool from_record) override;
  void ExternalizeNode(bool as_root) override;
  int32_t LastDocument() override;
  VktTreeKey FirstKey() override;
  VktTreeKey LastKey() override;
  uint32_t CountDocs() override;
  // A new branch over the given children (entries with their keys).
  void InitWith(uint8_t layer);

  struct Entry {
    uint32_t place = 0;  // record length << 16 | offset, 0 for a block
    VktTreeKey key;
    int32_t block = -1;
    std::unique_ptr<CVktNode> node;  // loaded child
  };
  std::vector<Entry> entries;
  uint8_t layer = kVktLayerLeaves;

  // The child for key: the highest entry i >= 1 whose key is not above it,
  // else 0.
  size_t ChildFor(VktTreeKey key) const;
  CVktNode* Child(size_t i);
  // Writes and unloads a loaded child other than the one in use.
  void Unload(size_t i);
  size_t split_size() const { return split_; }

 private:
  void Check(bool on_write) const;
  void RefreshKeys();
  // Evens out or merges child i with a neighbour after removal; returns the
  // child to visit next.
  size_t Rebalance(size_t i, int report);
  size_t split_;
};

// What the nodes of one tree share: the allocators, the record store, the
// root descriptor and the leaf reader's place.
struct VktTreeShared {
  CVktBlockAllocator* branches;
  CVktBlockAllocator* leaves;
  CVktRecordStore* store;
  S_Root* root;          // the descriptor being built
  bool writing = false;  // the tree is being changed
};

class CVktBTreeAccessor : public CVktReader {
 public:
  CVktBTreeAccessor(CVktBlockAllocator* branches, CVktBlockAllocator* leaves,
                    CVktRecordStore* store);
  ~CVktBTreeAccessor() override;

  void Open(const PostingDesc& desc) override;
  void Close(PostingDesc* out) override;
  // Inserts a run of entries (run.length bytes; the first gap from
  // run.base_doc).
  void InsertRun(const VktPostingRun& run) override;
  // A writable tree deletes the listed documents; a read-only one skips them.
  void SetDeleted(const uint32_t* list, uint32_t count) override;
  void DeleteDocs(const uint32_t* list, uint32_t count);
  int NextDoc(int32_t target, int32_t* doc) override;
  int NextPos(int32_t target, int32_t* pos, int32_t* ordinal) override;
  int Kind() const override { return kVktStoreTreeBranchRoot; }
  void DropStorage(PostingDesc* desc) override;
  // Documents counted by walking the leaves (prints " blk=%4d/%5d" per leaf).
  uint32_t CountDocs();

  CVktNode* root() const { return root_.get(); }
  // Hands the read filter over (to a stream that reads this tree).
  void TakeReadFilter(const uint32_t** list, uint32_t* count) {
    *list = skip_;
    *count = skip_left_;
    skip_ = nullptr;
    skip_left_ = 0;
  }
  const S_Root& desc() const { return desc_; }

 private:
  // The first leaf holding a posting at or above key (loads the path).
  Leaf* FindLeaf(VktTreeKey key);
  // The leaf after the current one, or null at the end.
  Leaf* NextLeaf();
  bool LoadedForWriting() const { return state_ == 6; }
  // Reader: moves to the first document at or above target within leaf.
  int32_t LeafNextDoc(int32_t target);

  CVktRecordStore* store_;
  S_Root desc_;
  VktTreeShared shared_;
  std::unique_ptr<CVktNode> root_;
  int state_ = 0;  // 5 open, 6 changed
  bool end_ = false;
  bool end_after_ = false;  // the last leaf was passed
  // The branches from the root to the current leaf, with the child taken.
  std::vector<std::pair<CVktBranch*, size_t>> path_;
  // Leaf reader.
  Leaf* leaf_ = nullptr;
  uint32_t rd_ = 0;       // offset of the next entry in the leaf's data
  int32_t cur_doc_ = -1;  // the last document consumed
  int32_t doc_ = -1;      // the document found, kVktEndDoc at the end
  bool started_ = false;  // its positions are being read
  uint32_t pos_rd_ = 0, pos_end_ = 0;
  int32_t cur_pos_ = 0;
  int32_t ordinal_ = 0;
  const uint32_t* skip_ = nullptr;  // read-only filter
  uint32_t skip_left_ = 0;
};

#endif  // VKT_ENGINE_STORAGE_CORE_BTREE_H_
