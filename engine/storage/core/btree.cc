/*
 * Keeps a posting list as a tree: leaves hold gap-coded documents with their positions, and
 * branches hold the first key and storage place of their children. CVktBTreeAccessor owns the root
 * node, loads children on demand and passes runs and delete lists down from it; a node reports a
 * split, a low fill or emptiness to its parent, which adjusts its entries. Nodes reach the
 * allocators, the record store and the root descriptor through one shared VktTreeShared. Children
 * are written when they are unloaded, the root at Close, so a changed tree is complete in storage
 * only after Close.
 */
#include "engine/storage/core/btree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "os/byte_order.h"
#include "engine/base/exception.h"
#include "engine/storage/core/first_error.h"
#include "engine/storage/part_format.h"

using vkt::LoadBE32;
using vkt::StoreBE32;

namespace {

[[noreturn]] void Throw(int retcode, int errcode) { throw CVktException(retcode, errcode); }

// Gets the size by encoding into a scratch buffer, so the room checks agree byte for byte with
// what PutHead appends. A result of 0 means the pair has no encoding and is thrown as an error.
int HeadBytes(uint32_t gap, uint32_t pos_bytes) {
  unsigned char tmp[kVktNibblePairMax];
  int n = vktEncodeNibblePair(gap, pos_bytes, tmp);
  if (n == 0) Throw(VKT_RC_UNEXPECTED, kVktErrLeafFull);
  return n;
}

void PutHead(std::vector<unsigned char>* out, uint32_t gap, uint32_t pos_bytes) {
  unsigned char tmp[kVktNibblePairMax];
  int n = vktEncodeNibblePair(gap, pos_bytes, tmp);
  if (n == 0) Throw(VKT_RC_UNEXPECTED, kVktErrLeafFull);
  out->insert(out->end(), tmp, tmp + n);
}

// One entry of a leaf's data or of a run.
struct Entry {
  // The document number is absolute, while codes points into the decoded buffer and owns nothing.
  // That buffer must outlive the entry and must not be rewritten while the entry is in use; bytes
  // leaves out the head.
  int32_t doc;
  const unsigned char* codes;
  uint32_t bytes;
};

// Decodes n bytes of entries (the first gap from base). Returns 0, or the
// damage found: kVktErrRunCode when a GapCode runs past the position bytes
// of its entry, kVktErrRunCut when the bytes end inside an entry's
// positions, kVktErrRunLength when they end inside an entry's head or a
// document number leaves the range.
int EntriesDamage(const unsigned char* p, size_t n, int32_t base, std::vector<Entry>* out) {
  out->clear();
  const unsigned char* end = p + n;
  // Summed in 64 bits so that a large gap is caught by the range test instead of wrapping. From
  // base 10, gaps of 5 and 3 give documents 15 and 18.
  int64_t doc = base;
  while (p < end) {
    VktEntryHead h;
    size_t avail = static_cast<size_t>(end - p);
    if (!vktDecodeEntryHead(p, avail, &h)) return kVktErrRunLength;
    // Compares with what is left after the head, by subtraction, so the sum cannot overflow. It
    // must come before the code walk below, which trusts pos_bytes as its limit.
    if (h.pos_bytes > avail - h.head_bytes) return kVktErrRunCut;
    doc += h.gap;
    if (doc < 0 || doc >= kVktEndDoc) return kVktErrRunLength;
    const unsigned char* codes = p + h.head_bytes;
    // The codes are walked just to prove that the last one ends exactly at the entry's end. Later
    // users can then step through codes without meeting a cut one.
    for (const unsigned char* q = codes; q < codes + h.pos_bytes;) {
      uint32_t g;
      int m = vktDecodeGapCode(q, static_cast<size_t>(codes + h.pos_bytes - q), &g);
      if (m == 0) return kVktErrRunCode;
      q += m;
    }
    out->push_back(Entry{static_cast<int32_t>(doc), codes, h.pos_bytes});
    p = codes + h.pos_bytes;
  }
  return 0;
}

// The same for a leaf's data: true when the entries are sound.
bool DecodeEntries(const unsigned char* p, size_t n, int32_t base, std::vector<Entry>* out) {
  // Leaf data is decoded from base -1, which is also where Filler starts its gaps.
  return EntriesDamage(p, n, base, out) == 0;
}

// Reads one code within avail bytes and gives its length in len. A cut or empty code throws, so a
// caller that advances by len makes progress on each round.
uint32_t CodeAt(const unsigned char* p, size_t avail, int* len) {
  uint32_t g;
  *len = vktDecodeGapCode(p, avail, &g);
  if (*len == 0) Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
  return g;
}

}  // namespace

// The decoded run being inserted, with the place reached in it: the current
// entry, the offset of its next code and, inside an entry, the absolute
// position of the last code taken and the positions taken so far.
class VktRunReader {
 public:
  // The entries point into the bytes of the run handed to InsertRun, which must stay in place
  // until the reader is done.
  std::vector<Entry> e;
  size_t at = 0;
  // Offset 0 doubles as the mark for a document not yet begun. It becomes nonzero once a leaf has
  // taken part of the entry.
  uint32_t off = 0;
  int64_t pos = 0;
  // Becomes cont_positions of the leaf that takes the next piece.
  uint32_t taken = 0;

  bool done() const { return at >= e.size(); }
  bool at_start() const { return off == 0; }
  const Entry& cur() const { return e[at]; }
  // Looks ahead without moving: with pos 40 and a next code of 5 it returns 45. There must be a
  // code left in the current entry.
  int32_t next_position() const {
    int len;
    return static_cast<int32_t>(pos + CodeAt(cur().codes + off, cur().bytes - off, &len));
  }
  // A document not yet begun has position 0 and so sorts before any later piece of itself. After a
  // cut the key carries the next absolute position, for example (12, 45), which leads the search
  // to the leaf where document 12 was broken off. The reader must not be done.
  VktTreeKey key() const {
    VktTreeKey k;
    k.doc = static_cast<uint32_t>(cur().doc);
    k.pos = at_start() ? 0 : next_position();
    return k;
  }
  void next_entry() {
    ++at;
    off = 0;
    pos = 0;
    taken = 0;
  }
};

namespace {

// Fills the data of one leaf under the room rules.
struct Filler {
  std::vector<unsigned char> data;
  uint32_t cap = 0;
  // Starting at -1 makes the first gap the document number plus one: document 7 is stored as gap
  // 8.
  int32_t prev = -1;   // document of the last entry written
  int32_t first = -1;  // document of the first entry
  // Stops further run entries only. Old entries of the leaf may still be added with PutWhole,
  // because their room was reserved beforehand.
  bool closed = false;
  bool first_is_cont = false;
  // Number of positions of the continued first document that lie in earlier leaves.
  uint32_t cont_positions = 0;
  int32_t first_pos = 0;  // first position of a continued first entry
  bool last_continues = false;
  bool is_new = false;

  // Both functions that append test their need against this first, so the unsigned difference does
  // not wrap.
  uint32_t room() const { return cap - static_cast<uint32_t>(data.size()); }
  uint32_t size() const { return static_cast<uint32_t>(data.size()); }

  // An entry as it stands (first code already absolute).
  void PutWhole(const Entry& en, int err) {
    // The head is sized anew because the gap depends on the entry now in front: document 105 has
    // gap 5 after 100 but gap 2 after 103. Entries must come in rising document order, since the
    // gap is an unsigned difference.
    uint32_t need =
        static_cast<uint32_t>(HeadBytes(static_cast<uint32_t>(en.doc - prev), en.bytes)) + en.bytes;
    if (need > room()) Throw(VKT_RC_UNEXPECTED, err);
    PutHead(&data, static_cast<uint32_t>(en.doc - prev), en.bytes);
    data.insert(data.end(), en.codes, en.codes + en.bytes);
    if (first < 0) first = en.doc;
    prev = en.doc;
  }
};

// Predicts what PutWhole would add if prev were the document in front, without writing anything.
uint32_t WholeSize(const Entry& en, int32_t prev) {
  return static_cast<uint32_t>(HeadBytes(static_cast<uint32_t>(en.doc - prev), en.bytes)) +
         en.bytes;
}

// Takes (part of) the run's current entry into f: its position codes one at
// a time while 20 bytes of room stay behind them (the first always). Returns
// true when the entry was taken whole. Counts a new document in *docs.
bool TakeRunEntry(Filler* f, VktRunReader* run, int64_t* docs) {
  const Entry& en = run->cur();
  bool fresh = run->at_start();
  // The gap is fixed for the whole call, but the head can still grow with the number of position
  // bytes, so its size is worked out again for each code.
  uint32_t gap = static_cast<uint32_t>(en.doc - f->prev);
  // The codes taken: the first one re-coded absolute when inside an entry.
  std::vector<unsigned char> codes;
  uint32_t off = run->off;
  int64_t pos = run->pos;
  uint32_t count = 0;
  int32_t first_abs = 0;
  while (off < en.bytes) {
    int len;
    uint32_t g = CodeAt(en.codes + off, en.bytes - off, &len);
    int64_t abs = pos + g;
    unsigned char tmp[kVktGapCodeMax];
    int tlen;
    // A piece that starts inside a document must open with an absolute position, because NextPos
    // restarts from 0 in a new leaf. After position 40, a gap of 5 is written as 45. In a fresh
    // entry the first code already counts from 0 and is copied as it stands.
    if (count == 0 && !fresh) {
      tlen = vktEncodeGapCode(static_cast<uint32_t>(abs), tmp);
    } else {
      std::memcpy(tmp, en.codes + off, static_cast<size_t>(len));
      tlen = len;
    }
    uint32_t after = static_cast<uint32_t>(codes.size()) + static_cast<uint32_t>(tlen);
    uint32_t need = static_cast<uint32_t>(HeadBytes(gap, after)) + after;
    // Tested for the last code too, so an entry that would fit but leave too little room is also
    // cut. With 100 bytes of room, a need of 80 leaves 20 and goes on, while a need of 85 leaves
    // 15 and stops.
    if (count > 0 && (need > f->room() || f->room() - need < kVktLeafPositionRoom)) break;
    if (count == 0) first_abs = static_cast<int32_t>(abs);
    codes.insert(codes.end(), tmp, tmp + tlen);
    pos = abs;
    off += static_cast<uint32_t>(len);
    ++count;
  }
  uint32_t need = static_cast<uint32_t>(HeadBytes(gap, static_cast<uint32_t>(codes.size()))) +
                  static_cast<uint32_t>(codes.size());
  // The loop has tested all codes but the first, so this can fail only when the head with the
  // first code, or an entry without positions, does not fit. Nothing has been changed by then.
  if (need > f->room()) Throw(VKT_RC_UNEXPECTED, kVktErrLeafFull);
  if (f->first < 0) {
    f->first = en.doc;
    if (!fresh) {
      f->first_is_cont = true;
      f->cont_positions = run->taken;
      f->first_pos = first_abs;
    }
  }
  PutHead(&f->data, gap, static_cast<uint32_t>(codes.size()));
  f->data.insert(f->data.end(), codes.begin(), codes.end());
  f->prev = en.doc;
  // Counted where the document begins, so one spread over several leaves adds one.
  if (fresh) ++*docs;
  if (off >= en.bytes) {
    run->next_entry();
    if (f->room() <= kVktLeafOpenRoom) f->closed = true;
    return true;
  }
  // The place reached is saved in the reader, and the next filler or a later InsertRun call goes
  // on from it.
  run->off = off;
  run->pos = pos;
  // Added up because a document can be cut more than once: 30 positions in the first leaf and 25
  // in the second give the third a cont_positions of 55.
  run->taken += count;
  f->closed = true;
  f->last_continues = true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// CVktNode

CVktNode::CVktNode(VktTreeShared* tree, uint8_t nodekind)
    : tree_(tree),
      alloc_(nodekind == kVktNodeLeaf ? tree->leaves : tree->branches),
      nodekind_(nodekind),
      block_size_(alloc_->BlockSize()) {}

// A node destroyed while its block is pinned gives the pin back with the dirty mark cleared, so
// unwritten changes are dropped. A private buffer is freed by its own pointer.
CVktNode::~CVktNode() {
  if (access_.data != nullptr) {
    VktFirstError ignored;
    ignored.Run([&] {
      access_.dirty = 0;
      int32_t b = block;
      alloc_->Release(&b, &access_);
    });
  }
}

void CVktNode::Fail(int retcode, int errcode) const { Throw(retcode, errcode); }

// A node with a block number works directly in the pinned block; one without, either new or read
// from a record, works in a private buffer. The caller must set block first. Loading twice is an
// error, since it would lose the first buffer or pin.
void CVktNode::LoadNode() {
  if (buf_ != nullptr) {
    Fail(VKT_RC_UNEXPECTED,
         nodekind_ == kVktNodeLeaf ? kVktErrLeafHasBuffer : kVktErrBranchHasBuffer);
  }
  if (block >= 0) {
    alloc_->ReadBlock(block, &access_);
    buf_ = access_.data;
    return;
  }
  private_.reset(new (std::nothrow) unsigned char[block_size_]);
  if (!private_) {
    Fail(VKT_RC_MEMORY, nodekind_ == kVktNodeLeaf ? kVktErrLeafNoMemory : kVktErrBranchNoMemory);
  }
  // A new node starts with zero bytes throughout, and a record shorter than the block leaves zeros
  // behind it.
  std::memset(private_.get(), 0, block_size_);
  buf_ = private_.get();
}

void CVktNode::ReleaseNode() {
  if (access_.data != nullptr) {
    int32_t b = block;
    // The members are cleared before the call, so if Release throws, the destructor does not give
    // the same pin back a second time.
    BlockAccess a = access_;
    access_ = BlockAccess{};
    buf_ = nullptr;
    alloc_->Release(&b, &a);
    block = b;
  } else if (private_) {
    private_.reset();
    buf_ = nullptr;
  } else {
    Fail(VKT_RC_UNEXPECTED,
         nodekind_ == kVktNodeLeaf ? kVktErrLeafNoBuffer : kVktErrBranchNoBuffer);
  }
}

// Gives the node's block back to the allocator and does nothing when it has none, as with a node
// kept as a record. A block still pinned is released first, without its changes. Records are
// removed separately by DropRecord.
void CVktNode::FreeNode() {
  if (block < 0) return;
  if (access_.data == nullptr && private_) {
    Fail(VKT_RC_MEMORY,
         nodekind_ == kVktNodeLeaf ? kVktErrLeafFreePrivate : kVktErrBranchFreePrivate);
  }
  if (access_.data != nullptr) {
    access_.dirty = 0;
    int32_t b = block;
    BlockAccess a = access_;
    access_ = BlockAccess{};
    buf_ = nullptr;
    alloc_->Release(&b, &a);
  }
  alloc_->Free(block);
  block = -1;
}

void CVktNode::WriteRecord(uint32_t length) {
  // Works on a copy so that the node keeps its old record place when the store throws. A negative
  // offset_low means that no record exists yet.
  RecordRef r = record;
  r.length = length;
  if (record.offset_low < 0) {
    tree_->store->InsertRecord(&r, buf_);
  } else {
    tree_->store->UpdateRecord(&r, buf_);
  }
  record = r;
}

void CVktNode::DropRecord() {
  // Makes the call harmless for a node without a record, and the reset afterwards keeps the record
  // from being deleted twice.
  if (record.offset_low < 0) return;
  tree_->store->DeleteRecord(record);
  record = RecordRef{};
}

// Moves the node to its one home, a record or a block, and gives the other up. The new copy is
// written first and the old place is freed afterwards. The buffer is gone on return.
void CVktNode::WriteOut(bool as_root, bool as_record, uint32_t length) {
  if (as_record) {
    WriteRecord(length);
    if (as_root) {
      // Only the place and length are copied; document count, last document and kind in the
      // descriptor are kept by other code.
      tree_->root->offset_low = record.offset_low;
      tree_->root->offset_high = record.offset_high;
      tree_->root->length = record.length;
    }
    // The buffer was written as a record: its block (if any) goes back.
    if (access_.data != nullptr) {
      // The contents went into the record, so the block's copy need not be kept. ReleaseNode must
      // run before the block is freed below.
      access_.dirty = 0;
      ReleaseNode();
    } else {
      private_.reset();
      buf_ = nullptr;
    }
    if (block >= 0) {
      alloc_->Free(block);
      block = -1;
    }
  } else {
    WriteBlock();
    DropRecord();
  }
  changed = false;
}

void CVktNode::WriteBlock() {
  // A node in a private buffer gets a block now, if it has none, and the whole buffer is copied
  // into it. A node already pinned was changed in place and needs only the dirty mark.
  if (access_.data == nullptr) {
    if (block < 0) block = alloc_->Allocate();
    BlockAccess a;
    alloc_->Pin(block, &a);
    std::memcpy(a.data, buf_, block_size_);
    private_.reset();
    access_ = a;
    buf_ = a.data;
  }
  alloc_->MarkDirty(&access_);
  int32_t b = block;
  BlockAccess a = access_;
  access_ = BlockAccess{};
  buf_ = nullptr;
  alloc_->Release(&b, &a);
  block = b;
}

// ---------------------------------------------------------------------------
// Leaf

Leaf::Leaf(VktTreeShared* tree) : CVktNode(tree, kVktNodeLeaf) {}

void Leaf::InitEmpty() {
  LoadNode();
  poslen = 0;
  entries = 0;
  first_doc = last_doc = -1;
  flg_continued = flg_continue = false;
  cont_positions = 0;
  pinpoints.clear();
  // Makes even an empty leaf count as changed; Open clears this again when no tree is stored yet.
  changed = true;
}

void Leaf::Check(bool on_write, const PostingDesc* place, bool from_record) const {
  unsigned char kind = buf_[0];
  unsigned char pins = buf_[1];
  unsigned char cd = buf_[2], c = buf_[3];
  int32_t len = static_cast<int32_t>(LoadBE32(buf_ + 16));
  // Before writing, the buffer still has the old header, so the values about to be stored are
  // tested instead.
  if (on_write) {
    kind = kVktNodeLeaf;
    pins = static_cast<unsigned char>(pinpoints.size());
    cd = flg_continued;
    c = flg_continue;
    len = static_cast<int32_t>(poslen);
  }
  // The length is tested for its sign before the cast: a stored value of 2^31 or more reads as
  // negative and is refused.
  if (kind == kVktNodeLeaf && pins <= kVktLeafPinpoints && cd <= 1 && c <= 1 && len >= 0 &&
      static_cast<uint32_t>(len) <= capacity()) {
    return;
  }
  if (on_write) {
    std::printf("\n BTREE error!! Leaf::ExternalizeNode::");
  } else {
    std::printf("\n ==================================BTREE error!! Leaf::InternalizeNode::");
    if (place != nullptr && from_record) {
      std::printf("\n L::Read S_Root   blockID=%6d offset=%6d leng=%6d", place->offset_low,
                  place->offset_high, static_cast<int>(place->length));
    } else if (place != nullptr) {
      std::printf("\n L::Read Leaf_end blockID=%6d offset=%6d leng=%6d", place->offset_low,
                  place->offset_high, static_cast<int>(place->length));
    } else {
      std::printf("\n L::Read leaf     blockID=%6d", block);
    }
  }
  std::printf("\n nodekind=%d", kind);
  std::printf("\n pos_block.numPinpoints=%d", pins);
  std::printf("\n flg_continued=%d", cd);
  std::printf("\n flg_continue=%d", c);
  std::printf("\n pos_block.poslen=%d", len);
  std::fflush(stdout);
  Fail(VKT_RC_UNEXPECTED, on_write ? kVktErrLeafWrite : kVktErrLeafRead);
}

void Leaf::InternalizeNode(const PostingDesc& place, int32_t blk, bool from_record) {
  const PostingDesc* shown = nullptr;
  if (from_record || place.offset_low >= 0) {
    // A record: the root, or the last leaf of a tree with branches.
    block = -1;
    LoadNode();
    record = place;
    shown = &place;
    // Tested before the read because the buffer holds just one block.
    if (place.length > block_size_ || place.length < kVktLeafHeaderSize) {
      buf_[0] = 0;  // no leaf: reported as damaged
    } else {
      tree_->store->ReadRecord(place, buf_);
      // A leaf record must be exactly as long as its header plus the data length in it. On a
      // mismatch the kind byte is cleared so that Check reports the leaf.
      if (LoadBE32(buf_ + 16) != place.length - kVktLeafHeaderSize) buf_[0] = 0;
    }
  } else {
    if (blk < 0) Fail(VKT_RC_UNEXPECTED, kVktErrLeafNoBlock);
    block = blk;
    LoadNode();
  }
  // Must pass before the fields are taken over, since poslen and the pinpoint count set how far
  // later code reads in the buffer.
  Check(false, shown, from_record);
  flg_continued = buf_[2] != 0;
  flg_continue = buf_[3] != 0;
  first_doc = static_cast<int32_t>(LoadBE32(buf_ + 8));
  last_doc = static_cast<int32_t>(LoadBE32(buf_ + 12));
  poslen = LoadBE32(buf_ + 16);
  cont_positions = LoadBE32(buf_ + 20);
  pinpoints.clear();
  for (int i = 0; i < buf_[1]; ++i) {
    const unsigned char* p = buf_ + 24 + 8 * i;
    uint32_t off = LoadBE32(p + 4);
    // A pinpoint at or past the end of the data is dropped, because LeafNextDoc would jump to it.
    if (off < poslen) pinpoints.push_back(Pinpoint{static_cast<int32_t>(LoadBE32(p)), off});
  }
  // The entries are not counted on loading; Recount does that when the leaf is changed.
  entries = 0;
  changed = false;
}

// Derives count, first and last document and pinpoints from the data itself, so poslen and the
// data must already be in place. Data that does not decode is refused here, before it can be
// stored.
void Leaf::Recount() {
  std::vector<Entry> es;
  if (!DecodeEntries(data(), poslen, -1, &es)) Fail(VKT_RC_UNEXPECTED, kVktErrLeafWrite);
  entries = static_cast<uint32_t>(es.size());
  first_doc = es.empty() ? -1 : es.front().doc;
  last_doc = es.empty() ? -1 : es.back().doc;
  pinpoints.clear();
  // Spreads the pinpoints evenly. With entries / kVktLeafPinpoints = 3 they stand at entries 1, 4,
  // 7 and so on; with a quotient below 2 the leaf gets none and is read from its start.
  uint32_t k = std::max<uint32_t>(1, entries / kVktLeafPinpoints);
  if (k > 1) {
    for (uint32_t j = 1; j < entries && pinpoints.size() < kVktLeafPinpoints; ++j) {
      if (j % k != 1) continue;
      uint32_t off = 0;
      // The entry's offset: its header starts where the previous ends.
      const Entry& prev = es[j - 1];
      off = static_cast<uint32_t>(prev.codes + prev.bytes - data());
      // Pairs the offset of an entry with the document before it, because that entry's gap can be
      // decoded only from there.
      pinpoints.push_back(Pinpoint{prev.doc, off});
    }
  }
}

// Gives the key under which the parent files this leaf. The position is filled in only for a leaf
// that begins inside a document, so a leaf continuing document 12 at position 45 has key (12, 45).
// An empty leaf gives the default key.
VktTreeKey Leaf::FirstKey() {
  VktTreeKey k;
  if (poslen == 0) return k;
  k.doc = static_cast<uint32_t>(first_doc);
  if (flg_continued) {
    VktEntryHead h{};
    vktDecodeEntryHead(data(), poslen, &h);
    int len;
    if (h.pos_bytes > 0) {
      k.pos = static_cast<int32_t>(CodeAt(data() + h.head_bytes, h.pos_bytes, &len));
    }
  }
  return k;
}

// Positions are stored as gaps, so the last one is found by adding up the codes of the last entry.
// Empty or undecodable data gives the default key.
VktTreeKey Leaf::LastKey() {
  VktTreeKey k;
  std::vector<Entry> es;
  if (poslen == 0 || !DecodeEntries(data(), poslen, -1, &es)) return k;
  k.doc = static_cast<uint32_t>(es.back().doc);
  int64_t pos = 0;
  for (const unsigned char* q = es.back().codes; q < es.back().codes + es.back().bytes;) {
    int len;
    pos += CodeAt(q, static_cast<size_t>(es.back().codes + es.back().bytes - q), &len);
    q += len;
  }
  k.pos = static_cast<int32_t>(pos);
  return k;
}

uint32_t Leaf::CountDocs() {
  std::vector<Entry> es;
  if (!DecodeEntries(data(), poslen, -1, &es)) Fail(VKT_RC_UNEXPECTED, kVktErrLeafRead);
  // A continued first entry was counted in the leaf where its document begins: ten entries in a
  // continued leaf count as nine.
  uint32_t n = static_cast<uint32_t>(es.size()) - (flg_continued && !es.empty() ? 1 : 0);
  std::printf(" blk=%4d/%5d", block, static_cast<int>(n));
  return n;
}

namespace {

// Writes a filler's data and flags into a leaf.
void Commit(Leaf* leaf, const Filler& f, unsigned char* buf) {
  if (!f.data.empty()) std::memcpy(buf + kVktLeafHeaderSize, f.data.data(), f.data.size());
  // Must be set before Recount, which decodes poslen bytes. The header in the buffer is not
  // touched until ExternalizeNode.
  leaf->poslen = f.size();
  leaf->flg_continued = f.first_is_cont;
  leaf->cont_positions = f.first_is_cont ? f.cont_positions : 0;
  leaf->flg_continue = f.last_continues;
  leaf->Recount();
  leaf->changed = true;
}

}  // namespace

// Takes as much of the run as belongs below bound and fits in this leaf and at most one new right
// leaf. The rest stays in the reader for another call from the root. A split hands the new leaf
// and its first key to the parent, which must file it right after this one.
int Leaf::InsertRun(VktRunReader* run, VktTreeKey bound, std::unique_ptr<CVktNode>* split_node,
                    VktTreeKey* split_key) {
  int64_t docs = 0;
  Filler fl;
  fl.cap = capacity();
  std::unique_ptr<Leaf> nl;
  Filler fn;
  fn.cap = capacity();
  fn.is_new = true;
  auto make_new = [&] {
    nl.reset(new (std::nothrow) Leaf(tree_));
    if (!nl) Fail(VKT_RC_MEMORY, kVktErrNodeNewLeaf);
    nl->InitEmpty();
  };
  // The bound is the first key of the next leaf, so an entry at or above it belongs further right.
  auto runs_here = [&] { return !run->done() && run->key() < bound; };

  if (!run->at_start()) {
    // The run goes on inside a document that ended this leaf: the piece
    // starts a new right leaf.
    make_new();
    while (runs_here() && !fn.closed) {
      if (fn.size() != 0 && fn.room() <= kVktLeafOpenRoom) {
        fn.closed = true;
        break;
      }
      TakeRunEntry(&fn, run, &docs);
    }
    // The data here stays as it is; only the flag must say that the last document now goes on in
    // the new leaf.
    flg_continue = true;
    changed = true;
  } else {
    // The leaf's entries and the run, merged by document and written back.
    std::vector<unsigned char> old_data(data(), data() + poslen);
    std::vector<Entry> old;
    if (!DecodeEntries(old_data.data(), old_data.size(), -1, &old)) {
      Fail(VKT_RC_UNEXPECTED, kVktErrLeafRead);
    }
    // Kept because the mark belongs to the last old entry and must follow it into whichever leaf
    // receives it.
    bool old_last_continues = flg_continue;
    size_t oi = 0;
    if (flg_continued && !old.empty()) {
      fl.first_is_cont = true;
      fl.cont_positions = cont_positions;
    }
    // Sizes of the old entries not yet written, as they stand.
    std::vector<uint32_t> tail(old.size() + 1, 0);
    for (size_t k = old.size(); k-- > 0;) {
      // A running sum from the back: entries of 10, 20 and 5 bytes give tails of 35, 25, 5 and 0.
      tail[k] = tail[k + 1] + WholeSize(old[k], k == 0 ? -1 : old[k - 1].doc);
    }
    Filler* t = &fl;
    bool stopped = false;
    // A round writes one entry, switches to the new leaf or stops the run. Old entries are written
    // even after the run has stopped, so none is lost.
    for (;;) {
      bool has_old = oi < old.size();
      bool has_run = !stopped && runs_here();
      if (!has_old && !has_run) break;
      if (has_old && (!has_run || static_cast<uint32_t>(old[oi].doc) < run->key().doc)) {
        t->PutWhole(old[oi], kVktErrLeafFullCopy);
        if (oi + 1 == old.size() && old_last_continues) t->last_continues = true;
        ++oi;
        continue;
      }
      // A run may bring only documents that the leaf does not hold yet; positions of one document
      // are not merged.
      if (has_old && static_cast<uint32_t>(old[oi].doc) == run->key().doc) {
        Fail(VKT_RC_UNEXPECTED, t == &fl ? kVktErrLeafSameDoc : kVktErrLeafSameDocNew);
      }
      // A run entry.
      if (!t->closed) {
        uint32_t full = WholeSize(run->cur(), t->prev);
        uint32_t rest = tail[oi];
        // A run entry is let in only if the old entries still to come fit behind it. At 600 bytes
        // used, an entry of 300 with 200 still to come exceeds a capacity of 1000, so the filler
        // is closed. The spare bytes allow for heads that change size when their gaps change.
        if ((rest != 0 && t->size() + full + rest + kVktLeafSpare > t->cap) ||
            (t->size() != 0 && t->room() <= kVktLeafOpenRoom)) {
          t->closed = true;
        }
      }
      if (t->closed) {
        if (t == &fl) {
          make_new();
          // From here both the remaining old entries and the run go to the new leaf.
          t = &fn;
          continue;
        }
        stopped = true;  // the rest of the run waits for the next call
        continue;
      }
      if (!TakeRunEntry(t, run, &docs)) {
        // Cut short: the document goes on in the next leaf.
        if (t == &fl) {
          make_new();
          t = &fn;
        } else {
          // When the new leaf is cut as well, a later call finds it by the reader's key and goes
          // on in the branch above for a run inside a document.
          stopped = true;
        }
      }
    }
    Commit(this, fl, buf_);
  }
  tree_->root->doc_count = static_cast<uint32_t>(tree_->root->doc_count + docs);
  if (!nl) return kVktNodeChanged;
  // Comes before FirstKey, which reads the data and flags that Commit fills in.
  Commit(nl.get(), fn, nl->buf_);
  *split_key = nl->FirstKey();
  *split_node = std::move(nl);
  return kVktNodeSplit;
}

// Collects both leaves in a filler and then overwrites this one, so this may be a or b. Documents
// of a must all lie before those of b. Callers test beforehand that the sizes fit and that b does
// not continue a document.
void Leaf::Join(Leaf* a, Leaf* b) {
  std::vector<Entry> ea, eb;
  if (!DecodeEntries(a->data(), a->poslen, -1, &ea) ||
      !DecodeEntries(b->data(), b->poslen, -1, &eb)) {
    Fail(VKT_RC_UNEXPECTED, kVktErrLeafRead);
  }
  Filler f;
  f.cap = capacity();
  for (const Entry& en : ea) f.PutWhole(en, kVktErrLeafFullCopy);
  // The first entry of b gets a new gap: document 105 had gap 106 at the start of its leaf and has
  // gap 5 behind document 100.
  for (const Entry& en : eb) f.PutWhole(en, kVktErrLeafFullCopy);
  // An empty side has no flags worth keeping, so they come from the side that holds data.
  Leaf* head = a->poslen != 0 ? a : b;
  Leaf* tail = b->poslen != 0 ? b : a;
  f.first_is_cont = head->flg_continued;
  f.cont_positions = head->cont_positions;
  f.last_continues = tail->flg_continue;
  Commit(this, f, buf_);
}

// Removes the listed documents by copying the others. The list must be sorted, as at moves only
// forward; numbers beyond this leaf's last document stay for the leaves to the right. Returns 0
// when nothing was removed.
int Leaf::RemoveDocs(std::vector<uint32_t>* list, size_t* at) {
  if (poslen == 0 || *at >= list->size()) return 0;
  std::vector<unsigned char> old_data(data(), data() + poslen);
  std::vector<Entry> es;
  if (!DecodeEntries(old_data.data(), old_data.size(), -1, &es))
    Fail(VKT_RC_UNEXPECTED, kVktErrLeafRead);
  Filler f;
  f.cap = capacity();
  bool removed = false;
  bool keep_cont = flg_continued;
  bool keep_last_cont = flg_continue;
  for (size_t k = 0; k < es.size(); ++k) {
    uint32_t d = static_cast<uint32_t>(es[k].doc);
    while (*at < list->size() && (*list)[*at] < d) ++*at;
    bool listed = *at < list->size() && (*list)[*at] == d;
    if (!listed) {
      f.PutWhole(es[k], kVktErrLeafFullCopy);
      continue;
    }
    removed = true;
    // A document cut across leaves is removed piece by piece. If 12 begins here and goes on to the
    // right, this leaf lowers the count and leaves 12 in the list; the next leaf drops its piece
    // without counting again.
    bool is_cont = k == 0 && flg_continued;
    bool continues = k + 1 == es.size() && flg_continue;
    if (is_cont) keep_cont = false;
    if (continues) keep_last_cont = false;
    // A document held in several leaves counts once, where it begins.
    if (!is_cont) --tree_->root->doc_count;
    // One that goes on in the next leaf stays listed for that leaf.
    if (!continues) {
      while (*at < list->size() && (*list)[*at] == d) ++*at;
    }
  }
  if (!removed) return 0;
  f.first_is_cont = keep_cont && f.size() != 0;
  f.cont_positions = f.first_is_cont ? cont_positions : 0;
  f.last_continues = keep_last_cont && f.size() != 0;
  Commit(this, f, buf_);
  if (poslen == 0) return kVktNodeEmpty;
  // Asks the parent to merge this leaf with a neighbour. With a capacity of 1000, 499 bytes is low
  // and 500 is not.
  if (poslen < capacity() / 2) return kVktNodeLeafLow;
  return kVktNodeChanged;
}

void Leaf::ExternalizeNode(bool as_root) {
  if (buf_ == nullptr) return;
  // In a tree being written a leaf that left the rightmost path leaves its
  // record for a block, and the new rightmost leaf becomes a record.
  if (!changed && !as_root && tree_->writing &&
      ((last && record.offset_low < 0) || (!last && record.offset_low >= 0))) {
    changed = true;
  }
  // Nothing to store: the buffer goes back and the parent keeps the place it already has.
  if (!changed) {
    ReleaseNode();
    return;
  }
  Check(true, nullptr, false);
  // Clears the whole header, so pinpoint slots no longer used hold zeros.
  std::memset(buf_, 0, kVktLeafHeaderSize);
  buf_[0] = kVktNodeLeaf;
  buf_[1] = static_cast<unsigned char>(pinpoints.size());
  buf_[2] = flg_continued;
  buf_[3] = flg_continue;
  StoreBE32(buf_ + 8, static_cast<uint32_t>(first_doc));
  StoreBE32(buf_ + 12, static_cast<uint32_t>(last_doc));
  StoreBE32(buf_ + 16, poslen);
  StoreBE32(buf_ + 20, cont_positions);
  for (size_t i = 0; i < pinpoints.size(); ++i) {
    StoreBE32(buf_ + 24 + 8 * i, static_cast<uint32_t>(pinpoints[i].doc_before));
    StoreBE32(buf_ + 28 + 8 * i, pinpoints[i].offset);
  }
  // Clears what is left of removed or moved entries behind the data before a block is written.
  std::memset(buf_ + kVktLeafHeaderSize + poslen, 0, capacity() - poslen);
  // The root and the rightmost leaf become records with just the bytes in use; other leaves take a
  // block.
  WriteOut(as_root, as_root || last, poslen + kVktLeafHeaderSize);
}

// ---------------------------------------------------------------------------
// CVktBranch

CVktBranch::CVktBranch(VktTreeShared* tree) : CVktNode(tree, kVktNodeBranch) {
  // At most 256 children, whatever the block size: more could not be
  // written (nchilds is checked against 256).
  split_ = std::min<size_t>((block_size_ - kVktBranchHeaderSize) / kVktBranchEntrySize,
                            kVktBranchMaxChildren);
}

void CVktBranch::InitWith(uint8_t l) {
  LoadNode();
  layer = l;
  changed = true;
}

void CVktBranch::Check(bool on_write) const {
  unsigned char kind = on_write ? kVktNodeBranch : buf_[0];
  unsigned char l = on_write ? layer : buf_[1];
  // Widened to 64 bits after a signed read, so a damaged count of 2^31 or more turns negative and
  // fails the test for at least one child.
  int64_t n = on_write ? static_cast<int64_t>(entries.size())
                       : static_cast<int64_t>(static_cast<int32_t>(LoadBE32(buf_ + 2)));
  int64_t room = (block_size_ - kVktBranchHeaderSize) / kVktBranchEntrySize;
  if (kind == kVktNodeBranch && (l == kVktLayerBranches || l == kVktLayerLeaves) && n >= 1 &&
      n <= kVktBranchMaxChildren && n <= room) {
    return;
  }
  std::printf(on_write ? "\n BTREE error!! CVktBranch::ExternalizeNode:: "
                       : "\n BTREE error!! CVktBranch::InternalizeNode:: ");
  std::printf("\n    nodekind=%d", kind);
  std::printf("\n    nodekind_childlayer=%d", l);
  std::printf("\n    nchilds=%d", static_cast<int>(n));
  std::fflush(stdout);
  Fail(VKT_RC_UNEXPECTED, on_write ? kVktErrBranchWrite : kVktErrBranchRead);
}

void CVktBranch::InternalizeNode(const PostingDesc& place, int32_t blk, bool from_record) {
  if (from_record) {
    block = -1;
    LoadNode();
    record = place;
    // Keeps the record from being read past the end of the block buffer.
    if (place.length > block_size_ || place.length < kVktBranchHeaderSize) {
      buf_[0] = 0;  // no branch: reported as damaged
    } else {
      tree_->store->ReadRecord(place, buf_);
    }
  } else {
    block = blk;
    LoadNode();
  }
  Check(false);
  layer = buf_[1];
  size_t n = LoadBE32(buf_ + 2);
  // Catches a record too short for the children it claims. The entries are still empty at this
  // point, so the write check sees a count of 0 and throws.
  if (from_record && kVktBranchHeaderSize + kVktBranchEntrySize * n > place.length) {
    Check(true);  // cannot pass: reports the counts
  }
  entries.clear();
  entries.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* p = buf_ + kVktBranchHeaderSize + kVktBranchEntrySize * i;
    Entry& e = entries[i];
    // The four values are stored big-endian: place, document, position and block. Place 0 means
    // that the child is a block; otherwise it is a record and block holds its offset_low. Children
    // are not loaded here.
    e.place = LoadBE32(p);
    e.key.doc = LoadBE32(p + 4);
    e.key.pos = static_cast<int32_t>(LoadBE32(p + 8));
    e.block = static_cast<int32_t>(LoadBE32(p + 12));
  }
  changed = false;
}

// Entry 0 is not compared, so a key below the others lands in child 0. With keys 10 and 20 in
// entries 1 and 2, document 15 gives 1 and document 5 gives 0.
size_t CVktBranch::ChildFor(VktTreeKey key) const {
  size_t lo = 1, hi = entries.size();
  // The highest i >= 1 with entries[i].key <= key.
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (key < entries[mid].key) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo - 1;
}

CVktNode* CVktBranch::Child(size_t i) {
  Entry& e = entries[i];
  if (e.node) {
    // Set again on each access, because inserting or erasing entries can change which child is the
    // rightmost.
    e.node->last = last && i + 1 == entries.size();
    return e.node.get();
  }
  std::unique_ptr<CVktNode> node;
  if (layer == kVktLayerLeaves) {
    node.reset(new (std::nothrow) Leaf(tree_));
  } else if (layer == kVktLayerBranches) {
    node.reset(new (std::nothrow) CVktBranch(tree_));
  } else {
    Fail(VKT_RC_UNEXPECTED, kVktErrChildLayer);
  }
  if (!node)
    Fail(VKT_RC_MEMORY, layer == kVktLayerLeaves ? kVktErrNodeNewLeaf : kVktErrNodeNewBranch);
  node->last = last && i + 1 == entries.size();
  PostingDesc place;
  if (e.place != 0) {
    place.offset_low = e.block;
    // Unpacks what Unload packed: 19660805 is a length of 300 in the upper 16 bits and an
    // offset_high of 5 in the lower.
    place.offset_high = static_cast<uint16_t>(e.place & 0xffff);
    place.length = e.place >> 16;
  }
  node->InternalizeNode(place, e.place != 0 ? -1 : e.block, false);
  // Stored only after loading succeeded, so a failed read leaves the entry unloaded. The pointer
  // returned holds until Unload or until the entry is erased.
  e.node = std::move(node);
  return e.node.get();
}

void CVktBranch::Unload(size_t i) {
  Entry& e = entries[i];
  if (!e.node) return;
  // Must be right before the child is written, as a leaf decides between record and block by it.
  e.node->last = last && i + 1 == entries.size();
  e.node->ExternalizeNode(false);
  // Read after the write, which may have moved the child. A record takes precedence over a block
  // number.
  int32_t b = e.node->record.offset_low >= 0 ? e.node->record.offset_low : e.node->block;
  uint32_t place = e.node->record.offset_low >= 0
                       ? (e.node->record.length << 16) | e.node->record.offset_high
                       : 0u;
  // A child that moved makes this branch changed too, so the new place is carried upwards until
  // the root is written.
  if (b != e.block || place != e.place) changed = true;
  e.block = b;
  e.place = place;
  e.node.reset();
}

void CVktBranch::ExternalizeNode(bool as_root) {
  if (buf_ == nullptr) return;
  // Children go first: their places are part of this branch's contents, and writing one may set
  // changed.
  for (size_t i = 0; i < entries.size(); ++i) Unload(i);
  if (!changed) {
    ReleaseNode();
    return;
  }
  Check(true);
  std::memset(buf_, 0, block_size_);
  buf_[0] = kVktNodeBranch;
  buf_[1] = layer;
  StoreBE32(buf_ + 2, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    unsigned char* p = buf_ + kVktBranchHeaderSize + kVktBranchEntrySize * i;
    const Entry& e = entries[i];
    StoreBE32(p, e.place);
    // The first key is stored as 0, since searches do not look at it.
    StoreBE32(p + 4, i == 0 ? 0 : e.key.doc);
    StoreBE32(p + 8, static_cast<uint32_t>(i == 0 ? 0 : e.key.pos));
    StoreBE32(p + 12, static_cast<uint32_t>(e.block));
  }
  WriteOut(
      as_root, as_root,
      static_cast<uint32_t>(kVktBranchHeaderSize + kVktBranchEntrySize * (entries.size() + 1)));
}

int32_t CVktBranch::LastDocument() {
  if (!last) Fail(VKT_RC_UNEXPECTED, kVktErrBranchNotLast);
  return Child(entries.size() - 1)->LastDocument();
}

VktTreeKey CVktBranch::FirstKey() { return Child(0)->FirstKey(); }

VktTreeKey CVktBranch::LastKey() { return Child(entries.size() - 1)->LastKey(); }

uint32_t CVktBranch::CountDocs() {
  uint32_t n = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    n += Child(i)->CountDocs();
    // Unloading straight after counting keeps one child per branch in memory, however large the
    // tree is.
    Unload(i);
  }
  return n;
}

int CVktBranch::InsertRun(VktRunReader* run, VktTreeKey bound,
                          std::unique_ptr<CVktNode>* split_node, VktTreeKey* split_key) {
  size_t i = ChildFor(run->key());
  CVktNode* child = Child(i);
  // The last child has no key to its right within this branch and so inherits the bound from
  // above.
  VktTreeKey child_bound = i + 1 < entries.size() ? entries[i + 1].key : bound;
  std::unique_ptr<CVktNode> made;
  VktTreeKey made_key;
  int r = child->InsertRun(run, child_bound, &made, &made_key);
  changed = true;
  if (r == kVktNodeSplit) {
    bool joined = false;
    if (layer == kVktLayerLeaves && i + 1 < entries.size()) {
      Leaf* nl = static_cast<Leaf*>(made.get());
      Leaf* nb = static_cast<Leaf*>(Child(i + 1));
      // Joining avoids a nearly empty leaf after a split. It is ruled out when a document crosses
      // either edge of the pair, as the flags describe only the first and last entry of a leaf.
      if (nl->poslen + nb->poslen < nl->capacity() - kVktLeafSpare && !nl->flg_continue &&
          !nb->flg_continue && !nb->flg_continued) {
        // The new leaf's postings go in front of its right neighbour's.
        nb->Join(nl, nb);
        // The neighbour now begins with the new leaf's postings, so its key must go down to that
        // leaf's first key.
        entries[i + 1].key = made_key;
        made.reset();
        joined = true;
      }
    }
    if (!joined) {
      Entry e;
      e.key = made_key;
      e.node = std::move(made);
      entries.insert(entries.begin() + static_cast<long>(i) + 1, std::move(e));
    }
  }
  // Keep only the children near the insertion loaded.
  for (size_t k = 0; k < entries.size(); ++k) {
    // Written as k + 2 < i because i - 2 would wrap for small i. With i = 5, children 3 to 7 stay
    // loaded.
    if (entries[k].node && (k + 2 < i || k > i + 2)) Unload(k);
  }
  // One call adds at most one entry, so the branch is at most one over the limit here and is split
  // before it can be written.
  if (entries.size() <= split_) return kVktNodeChanged;
  // Split: the left keeps half, the right the rest.
  size_t half = (split_ + 1) / 2;
  std::unique_ptr<CVktBranch> right(new (std::nothrow) CVktBranch(tree_));
  if (!right) Fail(VKT_RC_MEMORY, kVktErrNodeNewBranch);
  right->InitWith(layer);
  // Loaded children move along with their entries. With a limit of 256, 257 entries leave 128 on
  // the left and 129 on the right.
  for (size_t k = half; k < entries.size(); ++k) right->entries.push_back(std::move(entries[k]));
  entries.resize(half);
  *split_key = right->entries[0].key;
  // The real key went up to the parent through split_key; entry 0 of a branch keeps none.
  right->entries[0].key = VktTreeKey{};
  *split_node = std::move(right);
  return kVktNodeSplit;
}

// Removing documents can move a leaf's beginning, so loaded leaves give their keys anew. Unloaded
// children and branch children keep the key they have. Whichever child has come to the front loses
// its key.
void CVktBranch::RefreshKeys() {
  for (size_t i = 1; i < entries.size(); ++i) {
    CVktNode* n = entries[i].node.get();
    if (n != nullptr && n->nodekind() == kVktNodeLeaf) {
      Leaf* l = static_cast<Leaf*>(n);
      if (l->poslen != 0) entries[i].key = l->FirstKey();
    }
  }
  if (!entries.empty()) entries[0].key = VktTreeKey{};
}

// Pairs the low child with its left neighbour, or child 0 with child 1, and returns the index to
// visit next. An only child cannot be helped here and is passed over.
size_t CVktBranch::Rebalance(size_t i, int report) {
  if (entries.size() < 2) return i + 1;
  size_t li = i == 0 ? 0 : i - 1;
  size_t ri = li + 1;
  // With the first child, the right neighbour's entries (not yet visited)
  // may move into it: it is visited again.
  size_t resume = i == 0 ? 0 : i + 1;
  if (report == kVktNodeLeafLow) {
    Leaf* l = static_cast<Leaf*>(Child(li));
    Leaf* r = static_cast<Leaf*>(Child(ri));
    // The right leaf must not begin inside a document: joined, that document would stand twice in
    // one leaf.
    if (l->poslen + r->poslen < l->capacity() - kVktLeafSpare && !r->flg_continued) {
      l->Join(l, r);
      // The joined data lives in the left leaf now, so the right one gives up its buffer, block
      // and record before its entry goes.
      r->ReleaseNode();
      r->FreeNode();
      r->DropRecord();
      entries.erase(entries.begin() + static_cast<long>(ri));
      changed = true;
      // After the erase, slot i holds the next child not yet visited. For i = 0, the first leaf
      // has taken in unvisited postings and must be gone through again.
      return i == 0 ? 0 : i;
    }
    return i + 1;
  }
  // Branches: even out, or merge the right into the left.
  CVktBranch* l = static_cast<CVktBranch*>(Child(li));
  CVktBranch* r = static_cast<CVktBranch*>(Child(ri));
  // Needed before entries move, since a branch's own entry 0 has no key and would be misplaced
  // once it is no longer first.
  r->entries[0].key = entries[ri].key;  // its real first key
  size_t total = l->entries.size() + r->entries.size();
  if (total > split_) {
    // Evens out when one branch cannot hold both. With a limit of 256, branches of 100 and 200
    // children both end with 150.
    size_t keep = total / 2;
    while (l->entries.size() > keep) {
      r->entries.insert(r->entries.begin(), std::move(l->entries.back()));
      l->entries.pop_back();
    }
    while (l->entries.size() < keep) {
      l->entries.push_back(std::move(r->entries.front()));
      r->entries.erase(r->entries.begin());
    }
    // The boundary between the two has shifted, so the right branch's new first key goes up to the
    // parent.
    entries[ri].key = r->entries[0].key;
    r->entries[0].key = VktTreeKey{};
    l->changed = r->changed = true;
  } else {
    for (auto& e : r->entries) l->entries.push_back(std::move(e));
    r->entries.clear();
    l->changed = true;
    r->ReleaseNode();
    r->FreeNode();
    r->DropRecord();
    entries.erase(entries.begin() + static_cast<long>(ri));
    if (i != 0) resume = i;
  }
  changed = true;
  return resume;
}

int CVktBranch::RemoveDocs(std::vector<uint32_t>* list, size_t* at) {
  if (*at >= list->size()) return 0;
  bool any = false;
  // Position 0 leads to the leaf where the document begins, not to a later piece of it.
  size_t i = ChildFor(VktTreeKey{(*list)[*at], 0});
  int guard = 0;
  while (*at < list->size() && i < entries.size()) {
    uint32_t d = (*list)[*at];
    if (i + 1 < entries.size()) {
      const VktTreeKey& next = entries[i + 1].key;
      // Child i ends before next; a document continued into child i + 1
      // (next.pos > 0) belongs to both.
      if (d > next.doc || (d == next.doc && next.pos == 0)) {
        if (entries[i].node) Unload(i);
        // Taking at least i + 1 guarantees progress even if the search would lead back to the same
        // child.
        i = std::max(i + 1, ChildFor(VktTreeKey{d, 0}));
        continue;
      }
    }
    int r = Child(i)->RemoveDocs(list, at);
    if (r != 0) {
      any = true;
      changed = true;
    }
    if (r == kVktNodeEmpty) {
      CVktNode* n = entries[i].node.get();
      n->ReleaseNode();
      n->FreeNode();
      n->DropRecord();
      // The next child slides into slot i, so i is not advanced.
      entries.erase(entries.begin() + static_cast<long>(i));
    } else if (r == kVktNodeLeafLow || r == kVktNodeBranchLow) {
      size_t resume = Rebalance(i, r);
      // Visiting the first child again makes progress only while merges
      // shrink the branch.
      if (resume == i && ++guard > static_cast<int>(kVktBranchMaxChildren) * 2) resume = i + 1;
      i = resume;
    } else {
      ++i;
    }
  }
  RefreshKeys();
  if (entries.empty()) return kVktNodeEmpty;
  if (!any) return 0;
  // Fewer than half the limit, rounded up, asks the parent to rebalance. The empty case is
  // answered before, because an empty branch must be removed and not evened out.
  if (entries.size() < (split_ + 1) / 2) return kVktNodeBranchLow;
  return kVktNodeChanged;
}

// ---------------------------------------------------------------------------
// CVktBTreeAccessor

CVktBTreeAccessor::CVktBTreeAccessor(CVktBlockAllocator* branches, CVktBlockAllocator* leaves,
                                     CVktRecordStore* store)
    : store_(store) {
  shared_.branches = branches;
  shared_.leaves = leaves;
  shared_.store = store;
  // Nodes change the document count and the root's place directly in desc_ through this pointer,
  // so the accessor must stay at its address while nodes exist.
  shared_.root = &desc_;
}

CVktBTreeAccessor::~CVktBTreeAccessor() {
  // Unwinding: nodes give their pins back without writing.
  root_.reset();
}

// Loads the root alone; deeper nodes follow when a search reaches them.
void CVktBTreeAccessor::Open(const PostingDesc& desc) {
  desc_ = desc;
  root_.reset();
  leaf_ = nullptr;
  path_.clear();
  end_ = end_after_ = false;
  // 5 stands for open and unchanged. InsertRun sets 6, DeleteDocs does so when a removal took
  // place, and Close then stores the tree.
  state_ = 5;
  if (desc.offset_low < 0) {
    std::unique_ptr<Leaf> leaf(new (std::nothrow) Leaf(&shared_));
    if (!leaf) Throw(VKT_RC_MEMORY, kVktErrTreeLeaf);
    leaf->InitEmpty();
    // Keeps a tree that receives no postings from being stored.
    leaf->changed = false;
    desc_.offset_high = 0;
    desc_.length = 0;
    desc_.doc_count = 0;
    desc_.last_doc = -1;
    root_ = std::move(leaf);
  } else if (desc.kind == kVktStoreTreeBranchRoot) {
    std::unique_ptr<CVktBranch> b(new (std::nothrow) CVktBranch(&shared_));
    if (!b) Throw(VKT_RC_MEMORY, kVktErrTreeBranch);
    b->InternalizeNode(desc, -1, true);
    root_ = std::move(b);
  } else {
    std::unique_ptr<Leaf> leaf(new (std::nothrow) Leaf(&shared_));
    if (!leaf) Throw(VKT_RC_MEMORY, kVktErrTreeLeaf);
    leaf->InternalizeNode(desc, -1, true);
    root_ = std::move(leaf);
  }
  // The root has nothing to its right; Child passes this mark on down the right edge.
  root_->last = true;
}

// Ends the use of the tree and returns its descriptor. After reading only, nodes just give their
// buffers back; after changes the root is written last, when its children's places are known. A
// second call returns the same descriptor again.
void CVktBTreeAccessor::Close(PostingDesc* out) {
  leaf_ = nullptr;
  path_.clear();
  if (!root_) {
    *out = desc_;
    return;
  }
  root_->last = true;
  bool branch = root_->nodekind() == kVktNodeBranch;
  // Taken while the nodes are still loaded or loadable, since writing the root releases them.
  if (state_ == 6) desc_.last_doc = root_->LastDocument();
  if (state_ == 6 && desc_.doc_count == 0) {
    // Empty: every node and record goes back.
    if (branch) {
      CVktBranch* b = static_cast<CVktBranch*>(root_.get());
      for (size_t i = 0; i < b->entries.size(); ++i) {
        CVktNode* n = b->Child(i);
        n->ReleaseNode();
        n->FreeNode();
        n->DropRecord();
        b->entries[i].node.reset();
      }
    }
    root_->ReleaseNode();
    root_->FreeNode();
    // The root's record belongs to the descriptor and not to the node here, so it is deleted
    // through desc_.
    if (desc_.offset_low >= 0 && desc_.length != 0) store_->DeleteRecord(desc_);
    desc_.offset_low = -1;
    desc_.offset_high = 0;
    desc_.length = 0;
    desc_.last_doc = -1;
    desc_.kind = kVktStoreTreeLeafRoot;
  } else {
    desc_.kind = branch ? kVktStoreTreeBranchRoot : kVktStoreTreeLeafRoot;
    // Lets the write update the existing root record in place instead of adding another.
    root_->record = desc_;
    if (state_ != 6) root_->changed = false;
    root_->ExternalizeNode(true);
  }
  root_.reset();
  *out = desc_;
}

void CVktBTreeAccessor::DropStorage(PostingDesc* desc) {
  // Removes every document: the tree gives back its nodes at Close.
  (void)desc;
}

void CVktBTreeAccessor::InsertRun(const VktPostingRun& run) {
  VktRunReader reader;
  // The whole run is decoded before anything changes, so a damaged run leaves the tree as it was.
  int damage = EntriesDamage(run.bytes, run.length, run.base_doc, &reader.e);
  if (damage != 0) Throw(VKT_RC_UNEXPECTED, damage);
  // The read position is dropped because the insertion may unload or rewrite the leaf it points
  // to.
  leaf_ = nullptr;
  path_.clear();
  state_ = 6;
  shared_.writing = true;
  int idle = 0;
  while (!reader.done()) {
    size_t at = reader.at;
    uint32_t off = reader.off;
    std::unique_ptr<CVktNode> made;
    VktTreeKey key;
    // One call fills at most one leaf and its new neighbour, so a long run takes several descents.
    // The root has no right neighbour, hence the highest key as bound.
    int r = root_->InsertRun(&reader, kVktTreeKeyMax, &made, &key);
    if (r == kVktNodeSplit) {
      std::unique_ptr<CVktBranch> top(new (std::nothrow) CVktBranch(&shared_));
      if (!top) Throw(VKT_RC_MEMORY, kVktErrTreeBranch);
      top->InitWith(root_->nodekind() == kVktNodeLeaf ? kVktLayerLeaves : kVktLayerBranches);
      top->last = true;
      // The old root loses its root place: its record is the descriptor's,
      // which the new root takes over.
      root_->last = false;
      // The new root will overwrite the old root's record, and the old root gets a place of its
      // own when it is unloaded.
      top->record = desc_;
      root_->record = RecordRef{};
      CVktBranch::Entry first, second;
      first.node = std::move(root_);
      first.block = -1;
      second.key = key;
      second.node = std::move(made);
      top->entries.push_back(std::move(first));
      top->entries.push_back(std::move(second));
      root_ = std::move(top);
    }
    bool moved = reader.at != at || reader.off != off;
    // A call may only make room, by splitting, without taking a code. Three such calls in a row
    // mean that the entry cannot be placed, and the loop ends with an error.
    idle = moved ? 0 : idle + 1;
    if (idle > 2) Throw(VKT_RC_UNEXPECTED, kVktErrLeafFull);
  }
}

// With a committed map the documents are removed from the tree at once. Without one the list only
// filters reading: it is not copied, so it must stay in memory, and it must be sorted because
// LeafNextDoc steps through it once.
void CVktBTreeAccessor::SetDeleted(const uint32_t* list, uint32_t count) {
  if (store_->committed_map() != nullptr) {
    DeleteDocs(list, count);
  } else {
    skip_ = list;
    skip_left_ = count;
  }
}

void CVktBTreeAccessor::DeleteDocs(const uint32_t* list, uint32_t count) {
  if (count == 0 || !root_) return;
  // Sorted in a private copy, since RemoveDocs walks the list forward together with the leaves.
  std::vector<uint32_t> docs(list, list + count);
  std::sort(docs.begin(), docs.end());
  leaf_ = nullptr;
  path_.clear();
  shared_.writing = true;
  size_t at = 0;
  while (at < docs.size()) {
    size_t before = at;
    int r = root_->RemoveDocs(&docs, &at);
    if (r != 0) state_ = 6;
    // A branch root with a single child gives way to that child.
    while (root_->nodekind() == kVktNodeBranch &&
           static_cast<CVktBranch*>(root_.get())->entries.size() == 1) {
      CVktBranch* b = static_cast<CVktBranch*>(root_.get());
      CVktNode* child = b->Child(0);
      // Taken out before the entries are cleared, as clearing them would destroy the child.
      std::unique_ptr<CVktNode> keep = std::move(b->entries[0].node);
      b->entries.clear();
      // The child takes over the root's record and gives up its own. Being marked changed, it is
      // written there at Close, and WriteOut then frees the block it may have had.
      child->DropRecord();
      child->record = desc_;
      child->last = true;
      child->changed = true;
      root_->ReleaseNode();
      root_ = std::move(keep);
      state_ = 6;
    }
    if (r == kVktNodeEmpty && root_->nodekind() == kVktNodeBranch) {
      CVktBranch* b = static_cast<CVktBranch*>(root_.get());
      if (b->entries.empty()) {
        root_->ReleaseNode();
        std::unique_ptr<Leaf> leaf(new (std::nothrow) Leaf(&shared_));
        if (!leaf) Throw(VKT_RC_MEMORY, kVktErrTreeLeaf);
        leaf->InitEmpty();
        // The new empty leaf inherits the root's record, so Close can find and delete it.
        leaf->record = desc_;
        leaf->last = true;
        root_ = std::move(leaf);
      }
    }
    // Numbers above the last document in the tree are not consumed by any leaf; without this test
    // they would keep the loop running.
    if (at == before) break;
  }
}

uint32_t CVktBTreeAccessor::CountDocs() {
  uint32_t n = root_ ? root_->CountDocs() : 0;
  std::fflush(stdout);
  return n;
}

// --- reading ---------------------------------------------------------------

Leaf* CVktBTreeAccessor::FindLeaf(VktTreeKey key) {
  path_.clear();
  CVktNode* n = root_.get();
  while (n->nodekind() == kVktNodeBranch) {
    CVktBranch* b = static_cast<CVktBranch*>(n);
    size_t i = b->ChildFor(key);
    // Once the tree has been changed, nodes stay loaded here; while it is unchanged, siblings off
    // the path are unloaded to keep memory small.
    if (state_ != 6) {
      // A reader keeps only its path loaded.
      for (size_t k = 0; k < b->entries.size(); ++k) {
        if (k != i && b->entries[k].node) b->Unload(k);
      }
    }
    path_.emplace_back(b, i);
    n = b->Child(i);
  }
  return static_cast<Leaf*>(n);
}

Leaf* CVktBTreeAccessor::NextLeaf() {
  // Up the path to the first branch with a child to the right, then down
  // its leftmost leaves.
  while (!path_.empty()) {
    CVktBranch* b = path_.back().first;
    size_t i = path_.back().second;
    if (i + 1 < b->entries.size()) {
      // This destroys the leaf the caller was reading, so the caller must replace its pointer by
      // the result. When there is no next leaf, null is returned and the old leaf stays loaded.
      if (state_ != 6) b->Unload(i);
      path_.back().second = i + 1;
      CVktNode* m = b->Child(i + 1);
      while (m->nodekind() == kVktNodeBranch) {
        CVktBranch* mb = static_cast<CVktBranch*>(m);
        path_.emplace_back(mb, 0);
        m = mb->Child(0);
      }
      return static_cast<Leaf*>(m);
    }
    path_.pop_back();
  }
  return nullptr;
}

int32_t CVktBTreeAccessor::LeafNextDoc(int32_t target) {
  const unsigned char* d = leaf_->data();
  uint32_t len = leaf_->poslen;
  // Start near the target: the last pinpoint whose document is below it.
  for (auto it = leaf_->pinpoints.rbegin(); it != leaf_->pinpoints.rend(); ++it) {
    // Strictly below, because the pinpoint's own document ends before the offset. With pinpoints
    // (50, 200) and (90, 400), target 95 starts at offset 400 and target 90 at offset 200.
    if (it->doc_before < target) {
      // Jumps only forward, so documents already returned are not read again.
      if (it->offset > rd_ && it->doc_before >= cur_doc_) {
        rd_ = it->offset;
        cur_doc_ = it->doc_before;
      }
      break;
    }
  }
  while (rd_ < len) {
    VktEntryHead h;
    // Loading checks only the header, so entry bounds are tested here before the positions are
    // handed to NextPos.
    if (!vktDecodeEntryHead(d + rd_, len - rd_, &h) || h.pos_bytes > len - rd_ - h.head_bytes) {
      Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
    }
    int32_t doc = static_cast<int32_t>(cur_doc_ + static_cast<int64_t>(h.gap));
    uint32_t next = rd_ + static_cast<uint32_t>(h.head_bytes) + h.pos_bytes;
    bool skipped = false;
    // Both the list and the documents rise, so numbers passed here are not needed again. This also
    // catches up after a pinpoint jump.
    while (skip_left_ != 0 && *skip_ < static_cast<uint32_t>(doc)) {
      ++skip_;
      --skip_left_;
    }
    if (skip_left_ != 0 && *skip_ == static_cast<uint32_t>(doc)) skipped = true;
    // A continued piece belongs to a document already met in an earlier leaf, so it is not
    // returned as a new one.
    bool cont_piece = rd_ == 0 && leaf_->flg_continued;
    if (doc >= target && !skipped && !cont_piece) {
      // Leaves the position range for NextPos and already moves rd_ past the entry, so a caller
      // may skip the positions.
      pos_rd_ = rd_ + static_cast<uint32_t>(h.head_bytes);
      pos_end_ = next;
      rd_ = next;
      cur_doc_ = doc;
      return doc;
    }
    cur_doc_ = doc;
    rd_ = next;
  }
  return kVktEndDoc;
}

// Returns the next document at or above target from the current place on; it does not go back.
// When the list is used up it returns the end value and keeps doing so.
int CVktBTreeAccessor::NextDoc(int32_t target, int32_t* doc) {
  if (target < 0) target = 0;
  if (end_ || !root_) {
    *doc = kVktEndDoc;
    return kVktTreeEnd;
  }
  if (end_after_) {
    end_ = true;
    *doc = kVktEndDoc;
    return kVktTreeEnd;
  }
  // Descends again only when the target lies beyond this leaf. A root leaf is left out, since the
  // search would lead back to it.
  if (leaf_ == nullptr ||
      (leaf_->poslen != 0 && target > leaf_->last_doc && leaf_ != root_.get())) {
    leaf_ = FindLeaf(VktTreeKey{static_cast<uint32_t>(target), 0});
    rd_ = 0;
    // Gap decoding in a leaf starts from -1, so this goes together with resetting rd_.
    cur_doc_ = -1;
  }
  for (;;) {
    int32_t d = LeafNextDoc(target);
    if (d != kVktEndDoc) {
      doc_ = d;
      started_ = true;
      cur_pos_ = 0;
      ordinal_ = 0;
      *doc = d;
      return 0;
    }
    Leaf* next = NextLeaf();
    if (next == nullptr) {
      end_ = true;
      doc_ = kVktEndDoc;
      *doc = kVktEndDoc;
      return kVktTreeEnd;
    }
    leaf_ = next;
    rd_ = 0;
    cur_doc_ = -1;
  }
}

// Returns the next position at or above target in the current document and consumes it. The
// ordinal counts passed positions too: for positions 3, 8 and 20, target 10 returns 20 with
// ordinal 3.
int CVktBTreeAccessor::NextPos(int32_t target, int32_t* pos, int32_t* ordinal) {
  if (!started_ || end_) {
    *pos = kVktEndPos;
    return end_ ? kVktTreeEnd : kVktTreeDocEnd;
  }
  for (;;) {
    // Fetched again on each round because moving to the next leaf unloads the old buffer.
    const unsigned char* d = leaf_->data();
    while (pos_rd_ < pos_end_) {
      int len;
      uint32_t g = CodeAt(d + pos_rd_, pos_end_ - pos_rd_, &len);
      int64_t p = static_cast<int64_t>(cur_pos_) + g;
      pos_rd_ += static_cast<uint32_t>(len);
      cur_pos_ = static_cast<int32_t>(p);
      ++ordinal_;
      if (p >= target) {
        *pos = cur_pos_;
        *ordinal = ordinal_;
        return 0;
      }
    }
    // The document may go on in the next leaf.
    if (pos_end_ != leaf_->poslen || !leaf_->flg_continue) break;
    Leaf* next = NextLeaf();
    if (next == nullptr) {
      // The path is used up and cannot be followed again, so NextDoc is told that nothing comes
      // after this document.
      end_after_ = true;
      break;
    }
    leaf_ = next;
    rd_ = 0;
    cur_doc_ = -1;
    // The next leaf does not take the document up. With rd_ at 0, NextDoc will read that leaf from
    // its start.
    if (!next->flg_continued || next->first_doc != doc_ || next->poslen == 0) break;
    VktEntryHead h;
    if (!vktDecodeEntryHead(leaf_->data(), leaf_->poslen, &h)) {
      Throw(VKT_RC_UNEXPECTED, kVktErrPositionData);
    }
    pos_rd_ = static_cast<uint32_t>(h.head_bytes);
    pos_end_ = pos_rd_ + h.pos_bytes;
    // Places the document reader behind the continued piece, with cur_doc_ as the base for the
    // next gap. The ordinal runs on across leaves.
    rd_ = pos_end_;
    cur_doc_ = doc_;
    cur_pos_ = 0;  // a continued piece's first position is absolute
  }
  // Further calls report the end of the document until NextDoc finds another one.
  started_ = false;
  *pos = kVktEndPos;
  return kVktTreeDocEnd;
}
