/*
 * Checks an index on disk for consistency by walking the posting lists of its parts and comparing
 * what they hold with the part headers. VKTverifyIndex picks the sub-index and goes through
 * VKTcheckDocno to CheckSubIndex, which takes the main part, its X-index, the supplementary part
 * and its X-index in that order and stops at the first failure. For a main or supplementary part,
 * PartCheck builds a table of document numbers, reads the entries through a PostingWalk, compares
 * the totals with the header and then reports the numbers that are not deleted. The status passed
 * down carries the outcome.
 */
#include "engine/index/verify_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "engine/index/display_log.h"
#include "engine/base/bridge.h"
#include "engine/text/code_page.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/base/export_frame.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/index_guard.h"
#include "engine/storage/part_reader.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "engine/base/trace.h"
#include "engine/base/util.h"

namespace {

// The file letters of both sub-indexes; the item sub-index's start at
// byte 4 ("MRNSFull").
constexpr char kLetterString[] = "KPLQMRNSFull";
constexpr char kSubFull[] = "Full";
constexpr char kSubItem[] = "Item";

constexpr int kFirstKeyEntry = 41;  // entry numbers of the loop: markers 0-39, keys from 41

// Hands a local status on to the caller's, but only when the caller's holds no failure yet, so the
// first failure is the one reported. A zero retcode changes nothing.
void Pass(ApiStatus* st, const ApiStatus& from) {
  if (!vktStatusFailed(st) && from.retcode != 0) *st = from;
}

void Damaged(ApiStatus* st, int errcode, const char* name) {
  vktSetFileStatus(st, VKT_RC_INTEGRITY, errcode, name, nullptr, 0);
}

// ---- The postings of one entry ------------------------------------------------
//
// A posting cursor over the part's index object; every document is visited
// with all its positions, so a damaged list shows wherever it is damaged.
// The posting lists of a sequential part must lie inside its posting file.
class PostingWalk {
 public:
  PostingWalk() = default;
  // Closes with a scratch status, so an early return in the owner still detaches pool_ from the
  // part without touching the reported outcome.
  ~PostingWalk() {
    VktScratchStatus scratch;
    Close(scratch.get());
  }
  // Not copyable: the part points at this object's pool_, and a copy would close the same cursor a
  // second time.
  PostingWalk(const PostingWalk&) = delete;
  PostingWalk& operator=(const PostingWalk&) = delete;

  // part is open with its index object.
  bool Open(FileSet* part, ApiStatus* st) {
    // Set before the first step that can fail, because Close uses part_ to tell whether there is
    // anything to undo.
    part_ = part;
    part_->reader_pool = &pool_;
    sequential_ = (part->flags & kVktSetBlockFormat) == 0;
    // The extent test in Start applies to the sequential format alone, so a block-format part
    // needs neither the posting file's name nor its size.
    if (!sequential_) return true;
    if (vktIndexFileName(name_, part, kVktFilePosting, st) < 0) return false;
    size_ = vktIndexObjectSize(part->index_object, st);
    return !vktStatusFailed(st);
  }

  // May be called repeatedly: part_ is null after the first call. The cursor is closed before the
  // pool is freed, and the part's pointer is cleared because the pool is a member and ends with
  // this object.
  void Close(ApiStatus* st) {
    if (part_ == nullptr) return;
    vktPostingCursorClose(&c_, st);
    vktFreeReaderPool(&pool_);
    part_->reader_pool = nullptr;
    part_ = nullptr;
  }

  // Opens the cursor at the postings of e.
  bool Start(const KeyEntry& e, ApiStatus* st) {
    if (sequential_) {
      const int64_t offset = vktEntryPostingOffset(e);
      const int64_t length = vktEntryPostingLength(e);
      // Written as a subtraction so that a damaged offset and length cannot overflow when added.
      // With a posting file of 100 bytes, offset 90 and length 20 fail because 20 is more than the
      // 10 bytes left.
      if (offset > size_ || length > size_ - offset) {
        Damaged(st, kVktErrPartExtent, name_);
        return false;
      }
    }
    return vktPostingCursorOpen(&c_, &e, 0, st) == 0;
  }

  // 1 with the next document, 0 at the end of the list, -1 on failure.
  int NextDoc(ApiStatus* st) {
    if (c_.doc_end == 'Y') return 0;
    // The target is one above the current document, so each call moves to a higher number.
    // Reaching the end is no failure; it shows in doc_end, which is why that field is tested again
    // after the call.
    if (vktPostingNextDoc(part_, &c_, c_.current_doc + 1, st) != 0) return -1;
    return c_.doc_end == 'Y' ? 0 : 1;
  }

  // 1 with the next position of the document, 0 after its last, -1.
  int NextPos(int32_t* pos, ApiStatus* st) {
    if (c_.pos_end == 'Y') return 0;
    // Target 0: every position in turn, repeated ones too.
    if (vktPostingNextPos(part_, &c_, 0, st) != 0) return -1;
    // The step itself may have reached the end of the document; *pos is then left as it was.
    if (c_.pos_end == 'Y') return 0;
    *pos = c_.current_pos;
    return 1;
  }

  int32_t doc() const { return c_.current_doc; }

 private:
  FileSet* part_ = nullptr;
  PostingCursor c_{};
  VktPointerStack pool_;
  bool sequential_ = true;
  int64_t size_ = 0;
  char name_[kVktFileNameSize] = {0};
};

// ---- Reading a part's entries ---------------------------------------------------

// Opens the part fs with its index object, reads its header into *h and
// checks the tag. 0 or -1 (the part then closed again).
int OpenPart(FileSet* fs, IndexHeader* h, char* key_name, ApiStatus* st) {
  // The name is built first because the callers keep key_name to name the file in their own damage
  // messages.
  if (vktIndexFileName(key_name, fs, kVktFileKey, st) < 0) return -1;
  if (vktOpenIndexFiles(fs, "rb", st) == nullptr) return -1;
  // The tag is looked at only after a successful header read; both kinds of failure then leave
  // through the same closing path below.
  if (vktReadIndexHeader(fs, h, nullptr, st) == 0 && !vktIndexHeaderTagValid(*h)) {
    vktSetFileStatus(st, VKT_RC_VERSION, kVktErrCopyHeaderTag, key_name, nullptr, 0);
  }
  if (!vktStatusFailed(st)) return 0;
  VktScratchStatus scratch;
  vktCloseIndexFiles(fs, scratch.get());
  return -1;
}

// Reads the next key of the key file (the first one when first is set) into
// entries; a key file that ends before gives 16/end_errcode. 0 or -1.
int NextKey(FileSet* fs, bool first, KeyEntry* entries, int end_errcode, const char* key_name,
            ApiStatus* st) {
  // A status of its own, so that the end of the file can be told apart and turned into an
  // integrity error: the header promised more keys than the file holds. Other read failures are
  // passed on as they are.
  ApiStatus rs{};
  if (vktReadKeyEntry(fs, entries, first ? 0 : -1, &rs) >= 0) return 0;
  if (rs.retcode == VKT_RC_EOF) {
    Damaged(st, end_errcode, key_name);
  } else {
    Pass(st, rs);
  }
  return -1;
}

// The percentage line of the display log, printed when it changes.
class Progress {
 public:
  Progress(const IndexHeader& h, char logdisp) : logdisp_(logdisp) {
    // One more than the highest entry number the loops reach. With 59 keys the total is 100 and
    // the last entry is 99, so At ends at 99% and Done prints the 100%.
    total_ = static_cast<long>(h.df_keys) + h.v_keys + kFirstKeyEntry;
    // Damaged key counts can make the sum zero or negative; the total is the divisor in At.
    if (total_ < 1) total_ = 1;
  }
  void At(long m) {
    if (logdisp_ != 'D') return;
    long pct = m * 100 / total_;
    // last_ starts at -1, so 0% is printed too; after that a line appears only when the whole
    // percentage moves.
    if (pct == last_) return;
    last_ = pct;
    std::printf("          %3ld%% \r", pct);
    std::fflush(stdout);
  }
  void Done() const {
    if (logdisp_ != 'D') return;
    std::printf("          100%%");
    std::fflush(stdout);
  }

 private:
  char logdisp_;
  long total_;
  long last_ = -1;
};

// ---- One main or supplementary part ------------------------------------------------

class PartCheck {
 public:
  // The part is borrowed: it must outlive this object, which opens its files in Run and closes
  // them again.
  PartCheck(FileSet* part, char logdisp, VktClassIsFn class_is)
      : part_(part), logdisp_(logdisp), class_is_(class_is) {}

  // Run closes everything on both of its ways out, so this normally finds nothing left to do.
  ~PartCheck() {
    VktScratchStatus scratch;
    CloseAll(scratch.get());
  }

  // The steps depend on their order. The item table must stand before the entries are read, since
  // positions are looked up in it; Check compares totals that ReadEntries gathers; LiveDocuments
  // then replaces the first, last and count that Check stored. The short-circuit stops at the
  // first step that fails.
  int Run(const char* outfn, const char* mode, VktVerifyRecord* rec, ApiStatus* st) {
    if (!Open(outfn, mode, st) || !LoadItemTable(st) || !ReadEntries(st) || !Check(rec, st) ||
        !LiveDocuments(rec, st)) {
      CloseAll(st);
      return -1;
    }
    // Copied only once the checks above have passed; after a failure these fields keep what the
    // caller put in them.
    std::memcpy(rec->tag, h_.tag, sizeof rec->tag);
    rec->partition_length = h_.partition_length;
    rec->codes[0] = h_.codepage;
    rec->codes[1] = h_.index_purpose;
    rec->codes[2] = h_.disable;
    rec->codes[3] = h_.word_rule;
    rec->header_word = h_.header_word;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<VktDocRow>().swap(rows_);
    vktVerifyDKeys(part_, h_, st);
    CloseAll(st);
    return vktStatusFailed(st) ? -1 : 0;
  }

 private:
  // Step 1-2: the part, the report file, the cursor buffer.
  bool Open(const char* outfn, const char* mode, ApiStatus* st) {
    if (OpenPart(part_, &h_, key_name_, st) != 0) return false;
    part_open_ = true;
    // The item window functions take an IndexPart, so the header just read and the key length
    // derived from it are put into one that belongs to this check.
    window_part_.header = h_;
    window_part_.key_length = static_cast<int16_t>(vktHeaderKeyLength(h_));
    // A null or empty name means no report; the documents are still counted.
    if (outfn != nullptr && outfn[0] != '\0') {
      std::snprintf(report_name_, sizeof report_name_, "%s", outfn);
      report_ = vktStreamOpenEx(outfn, mode, 0);
      if (report_ == nullptr) {
        vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrVerifyReportOpen, outfn);
        return false;
      }
    }
    // A negative count in a damaged header is treated as 0. The count is the limit of the table,
    // and a table at its limit accepts no new number.
    capacity_ = h_.doc_count > 0 ? h_.doc_count : 0;
    items_ = h_.partition_length > 0;
    try {
      // The reservation is capped at 65536 rows so that a damaged count cannot demand a huge block
      // up front. For a count of 2,000,000 the table starts at 65536 and grows as rows arrive.
      rows_.reserve(static_cast<size_t>(std::min<int64_t>(capacity_, 65536)));
    } catch (const std::bad_alloc&) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrVerifyTableMemory);
      return false;
    }
    try {
      // The buffer has room for the largest key read; only its first element is examined
      // afterwards.
      entries_.resize(kVktMaxKeyEntries);
    } catch (const std::bad_alloc&) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrVerifyCursorMemory);
      return false;
    }
    return walk_.Open(part_, st);
  }

  // Step 3: in a part with items the table holds one row per item boundary.
  bool LoadItemTable(ApiStatus* st) {
    // Without items the table starts empty and is filled from the entries. The document number the
    // postings must reach then comes from the header instead of the boundary list.
    if (!items_) {
      ref_largest_ = h_.highest_key_doc;
      return true;
    }
    const KeyEntry& e = h_.markers[kVktItemBoundaryMarker];
    if (vktEntryPostingLength(e) != 0) {
      if (!walk_.Start(e, st)) return false;
      int32_t number = 0;
      int r;
      while ((r = walk_.NextDoc(st)) > 0) {
        int32_t pos;
        while ((r = walk_.NextPos(&pos, st)) > 0) {
          // Tested before the append, so the table never exceeds the header's count; a surplus
          // boundary is damage.
          if (static_cast<int64_t>(rows_.size()) >= capacity_) {
            Damaged(st, kVktErrVerifyItemRowsMore, key_name_);
            return false;
          }
          // Rows are numbered from 1 in list order. If document 5 has boundaries at 10 and 40 and
          // document 6 one at 10, the rows are (1, 5, 10), (2, 5, 40) and (3, 6, 10).
          if (!Append(VktDocRow{++number, walk_.doc(), pos}, st)) return false;
        }
        if (r < 0) return false;
      }
      if (r < 0) return false;
    }
    // Also catches an empty boundary list in a part whose header counts documents. Past this point
    // the table is exactly full, so AddDocument can only look numbers up.
    if (static_cast<int64_t>(rows_.size()) != capacity_) {
      Damaged(st, kVktErrVerifyItemRowsFewer, key_name_);
      return false;
    }
    sorted_ = true;
    ref_largest_ = rows_.empty() ? -1 : rows_.back().doc;
    return true;
  }

  // Steps 4-6: every marker entry but 40 and every key with its postings.
  bool ReadEntries(ApiStatus* st) {
    Progress progress(h_, logdisp_);
    // The number of the last key. With 10 fixed and 5 variable keys it is 55, so entries 41 to 55
    // are the 15 keys.
    const long last = kFirstKeyEntry - 1 + static_cast<long>(h_.df_keys) + h_.v_keys;
    for (long m = 0; m <= last; ++m) {
      if (m == kVktItemBoundaryMarker) continue;
      // For a key the index falls back to 0, which keeps the access inside the marker array; e is
      // pointed at the key's own entry before it is used.
      const KeyEntry* e = &h_.markers[m < kVktMarkerCount ? m : 0];
      const bool key = m >= kFirstKeyEntry;
      if (key) {
        if (NextKey(part_, m == kFirstKeyEntry, entries_.data(), kVktErrVerifyKeyEnd, key_name_,
                    st) != 0) {
          return false;
        }
        e = &entries_[0];
        if (!CountKey(*e, m, st)) return false;
      }
      // An entry without postings is still counted as a key, but its window count and last
      // document are not compared.
      if (vktEntryPostingLength(*e) != 0 && !WalkEntry(*e, key, st)) return false;
      progress.At(m);
    }
    // Check and LiveDocuments take the first and last rows as the smallest and largest numbers, so
    // the table must be in order from here on. Item rows were numbered in ascending order at
    // loading and are never sorted.
    if (!sorted_) {
      if (items_) {
        Damaged(st, kVktErrVerifyItemOrder, key_name_);
        return false;
      }
      if (vktSortDocTable(rows_.data(), static_cast<int>(rows_.size()), st) != 0) return false;
      sorted_ = true;
    }
    progress.Done();
    return true;
  }

  bool CountKey(const KeyEntry& e, long m, ApiStatus* st) {
    switch (e.kind) {
      case kVktKeyNumbered:
        // Numbered keys come before the others in the key file. With d_keys at 3 they may be
        // entries 41 to 43; one at entry 44 is out of place.
        if (m >= kFirstKeyEntry + static_cast<long>(h_.d_keys)) {
          Damaged(st, kVktErrVerifyDKeyPlace, key_name_);
          return false;
        }
        // A numbered key counts in both totals, so the header's df_keys includes its d_keys.
        ++fixed_keys_;
        ++d_keys_;
        break;
      case kVktKeyFixed:
        ++fixed_keys_;
        break;
      case kVktKeyVariable:
        ++variable_keys_;
        // Counts the variable keys that the X-index leaves out. Without an X class or a class
        // function the count stays 0, and Check then accepts only a header that also says 0.
        if (h_.x_class != 0 && class_is_ != nullptr &&
            class_is_('X', e.key, h_.x_class, h_.fixed_unit_width) != 0) {
          ++left_out_keys_;
        }
        break;
      default:
        break;  // counted nowhere: the counts then disagree with the header
    }
    return true;
  }

  // The postings of one entry, every position located in its item window.
  bool WalkEntry(const KeyEntry& e, bool key, ApiStatus* st) {
    // The boundary cursor is opened anew for each entry because the entry's postings start again
    // at their first document. It is closed whether or not the walk succeeds.
    if (!walk_.Start(e, st)) return false;
    vktOpenItemBoundary(&window_part_, &boundary_, &boundary_set_, &window_, st);
    bool ok = WalkPostings(e, key, st);
    vktCloseItemBoundary(&boundary_, &boundary_set_);
    return ok;
  }

  bool WalkPostings(const KeyEntry& e, bool key, ApiStatus* st) {
    // Positions are tested against the item table, except in numbered entries, whose documents go
    // through AddDocument instead.
    const bool item_positions = items_ && e.kind != kVktKeyNumbered;
    int32_t entry_largest = -1;
    int64_t windows = 0;
    bool any_window = false;
    int r;
    while ((r = walk_.NextDoc(st)) > 0) {
      const int32_t doc = walk_.doc();
      entry_largest = doc;
      // Numbered entries are left out, so they cannot raise the maximum that Check compares with
      // ref_largest_.
      if (e.kind != kVktKeyNumbered) part_largest_ = std::max(part_largest_, doc);
      int32_t pos;
      while ((r = walk_.NextPos(&pos, st)) > 0) {
        const int32_t hit[2] = {doc, pos};
        // The item before this position, kept because the locate call overwrites window_.
        const int32_t previous = window_.item;
        if (vktLocateItemWindow(&window_part_, &boundary_, &boundary_set_, hit, &window_, st) != 0) {
          return false;
        }
        // Counts changes of item, not positions: items 4, 4, 5, 5, 7 give 3 windows. any_window
        // makes the first position count even when window_ still holds the same item from an
        // earlier entry.
        if (!any_window || window_.item != previous) ++windows;
        any_window = true;
        if (!item_positions) continue;
        if (!InItem(doc, pos)) {
          Damaged(st, kVktErrVerifyPosition, key_name_);
          return false;
        }
        // Only the highest key document matters here; Check compares its largest position with the
        // header's partition_counter.
        if (doc == h_.highest_key_doc) max_item_pos_ = std::max(max_item_pos_, pos);
      }
      if (r < 0) return false;
      // A 'D' entry of a part with items names its documents by window.
      const int32_t number = items_ && e.kind == kVktKeyNumbered && any_window ? window_.item : doc;
      if (!item_positions && !AddDocument(number, st)) return false;
    }
    if (r < 0) return false;
    // For a key, doc_count is a number of item windows, so in a part with items it can exceed the
    // number of documents visited. Markers are exempt from this test.
    if (key && windows != e.doc_count) {
      Damaged(st, kVktErrVerifyWindows, key_name_);
      return false;
    }
    // An entry whose list gave no document leaves -1 here, which the entry's last_doc must then
    // match.
    if (entry_largest != e.last_doc) {
      Damaged(st, kVktErrVerifyEntryLast, key_name_);
      return false;
    }
    return true;
  }

  // A position of doc lies in one of its items: after the boundary of one of
  // the document's rows (the rows of a document follow each other, their
  // boundaries ascending).
  bool InItem(int32_t doc, int32_t pos) const {
    // The search by document works because rows_ was filled in the order of the boundary list. It
    // finds the document's first row, which has the lowest boundary, so comparing with that row
    // alone is enough: with boundaries 10 and 40, position 11 passes and position 10 does not.
    auto it = std::lower_bound(rows_.begin(), rows_.end(), doc,
                               [](const VktDocRow& r, int32_t d) { return r.doc < d; });
    return it != rows_.end() && it->doc == doc && it->position < pos;
  }

  // The end of a document of an entry. While the table has room, a number
  // not yet in it is added; once it is full (sorted then), the number must
  // be one of its rows.
  bool AddDocument(int32_t number, ApiStatus* st) {
    if (static_cast<int64_t>(rows_.size()) >= capacity_) {
      // The sort happens once, at the first call that finds the table full. From then on numbers
      // are found by binary search, so the hash set is given up.
      if (!sorted_) {
        if (vktSortDocTable(rows_.data(), static_cast<int>(rows_.size()), st) != 0) return false;
        sorted_ = true;
        std::unordered_set<int32_t>().swap(seen_);
      }
      auto it = std::lower_bound(rows_.begin(), rows_.end(), number,
                                 [](const VktDocRow& r, int32_t n) { return r.number < n; });
      // The postings name more distinct documents than the header counts, or one that has no item
      // row.
      if (it == rows_.end() || it->number != number) {
        Damaged(st, kVktErrVerifyDocument, key_name_);
        return false;
      }
      return true;
    }
    try {
      // A number seen in an earlier entry already has its row; most documents occur under many
      // keys, and each gets one row.
      if (!seen_.insert(number).second) return true;
    } catch (const std::bad_alloc&) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrVerifyTableMemory);
      return false;
    }
    // Comparing with the last row is enough, since that is the largest while the table is in
    // order. Numbers 3, 7, 5 clear the flag at 5.
    if (!rows_.empty() && number < rows_.back().number) sorted_ = false;
    // In a part without items a document is its own single item, so number and document are the
    // same.
    return Append(VktDocRow{number, number, 1}, st);
  }

  bool Append(const VktDocRow& row, ApiStatus* st) {
    try {
      rows_.push_back(row);
    } catch (const std::bad_alloc&) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrVerifyTableMemory);
      return false;
    }
    return true;
  }

  // Step 7: the table and the keys against the header.
  bool Check(VktVerifyRecord* rec, ApiStatus* st) {
    const int32_t largest_row = rows_.empty() ? -1 : rows_.back().number;
    // These three values still include deleted documents; LiveDocuments overwrites them.
    rec->count = static_cast<int32_t>(rows_.size());
    rec->first = rows_.empty() ? -1 : rows_.front().number;
    rec->last = largest_row;
    rec->ngram_length = h_.ngram_length;
    // A zero in the header stands for 3, so two parts of which one says 0 and the other 3 compare
    // as equal later.
    rec->x_ngram_length = h_.x_ngram_length != 0 ? h_.x_ngram_length : 3;
    rec->unit_width = h_.unit_width;
    // A document that holds only stop words has postings in the markers
    // alone: with stop words the keys may end below the header's largest.
    const bool stop_words = h_.stop_word_flag == kVktStopWordsGiven;
    const bool key_last_ok = part_largest_ == ref_largest_ ||
                             (!items_ && stop_words && part_largest_ < ref_largest_);
    // The first rule broken decides the error code. In a part with items partition_counter must
    // also be at least 32 above the largest position found: a position of 500 needs 532 or more.
    int errcode = 0;
    if (largest_row != h_.highest_doc) {
      errcode = kVktErrVerifyTableLast;
    } else if (!key_last_ok) {
      errcode = kVktErrVerifyKeyLast;
    } else if (items_ && part_largest_ > h_.highest_key_doc) {
      errcode = kVktErrVerifyKeyLast;
    } else if (items_ && static_cast<int64_t>(h_.partition_counter) <
                             static_cast<int64_t>(max_item_pos_) + 32) {
      errcode = kVktErrVerifyItemPosition;
    } else if (static_cast<int64_t>(rows_.size()) != h_.doc_count) {
      errcode = kVktErrVerifyDocCount;
    } else if (fixed_keys_ != h_.df_keys || variable_keys_ != h_.v_keys ||
               left_out_keys_ != h_.v_keys_outside_x || d_keys_ != h_.d_keys) {
      errcode = kVktErrVerifyKeyCounts;
    }
    if (errcode == 0) return true;
    Damaged(st, errcode, key_name_);
    return false;
  }

  // Step 8: the rows not in the deleted-document list, written to the report.
  bool LiveDocuments(VktVerifyRecord* rec, ApiStatus* st) {
    // Once the list has been opened, both the refused range and the normal end, including a failed
    // report write, pass through vktSaveDelList.
    CVktDelList* list = vktOpenDelList(part_, 0, st);
    if (vktStatusFailed(st)) return false;
    if (vktCheckDelListRange(list, part_, h_.highest_doc, st) != 0) {
      vktSaveDelList(list, nullptr, st);
      return false;
    }
    const uint32_t* del = vktDelListData(list, st);
    const uint32_t ndel = vktDelListCount(list, st);
    // Start again from "none" so that only live rows count. With rows 1 to 5 and 2 and 5 deleted,
    // the result is first 1, last 4, count 3.
    rec->first = rec->last = -1;
    rec->count = 0;
    bool ok = true;
    for (const VktDocRow& row : rows_) {
      // The deleted numbers must be in ascending order for this search; with an empty list the
      // pointer is not used at all.
      if (ndel != 0 && std::binary_search(del, del + ndel, static_cast<uint32_t>(row.number))) {
        continue;
      }
      if (rec->count == 0) rec->first = row.number;
      rec->last = row.number;
      ++rec->count;
      if (report_ == nullptr) continue;
      unsigned char b[4];
      // Each live number is written as four bytes in host byte order, without a header or
      // separator, so a reader on a machine of the other byte order must swap them.
      vkt::StoreHost32(b, static_cast<uint32_t>(row.number));
      if (vktStreamWrite(b, sizeof b, 1, report_) != 1) {
        vktSetFileStatus(st, VKT_RC_WRITE, kVktErrVerifyReportWrite, report_name_, nullptr,
                         vktStreamError(report_));
        ok = false;
        break;
      }
    }
    vktSaveDelList(list, nullptr, st);
    return ok && !vktStatusFailed(st);
  }

  // Step 10, always: the report, the posting file, the key file.
  void CloseAll(ApiStatus* st) {
    // Each resource is tested and marked as closed by itself, so this can run after a partial Open
    // and a second time from the destructor.
    if (report_ != nullptr) {
      vktStreamCloseChecked(report_, report_name_, kVktErrVerifyReportClose, st);
      report_ = nullptr;
    }
    // The cursor and its readers end before the part's files are closed under them.
    walk_.Close(st);
    if (part_open_) {
      part_open_ = false;
      vktCloseIndexFiles(part_, st);
    }
  }

  FileSet* part_;
  char logdisp_;
  VktClassIsFn class_is_;
  IndexHeader h_{};
  char key_name_[kVktFileNameSize] = {0};
  bool part_open_ = false;
  EngineStream* report_ = nullptr;
  char report_name_[kVktNameMax + 1] = {0};
  PostingWalk walk_;
  // The item window of the positions (the part's header in window_part_).
  IndexPart window_part_{};
  PostingCursor boundary_{};
  FileSet boundary_set_{};
  ItemWindow window_{};
  std::vector<KeyEntry> entries_;
  // The document table.
  std::vector<VktDocRow> rows_;
  std::unordered_set<int32_t> seen_;  // its numbers while it has room
  int64_t capacity_ = 0;
  bool sorted_ = true;
  bool items_ = false;
  int32_t ref_largest_ = -1;
  int32_t part_largest_ = -1;
  int32_t max_item_pos_ = 0;
  int32_t fixed_keys_ = 0, variable_keys_ = 0, left_out_keys_ = 0, d_keys_ = 0;
};

// ---- The sub-index ------------------------------------------------------------------

// The X-index rules of step 5 for part (header ph) and its X-index x.
// Errcodes: missing, header, range.
struct XRule {
  int missing, header, range;
  const char* line;
};

// Compares the settings that an X-index must share with its part. Key and document counts are not
// compared, since the two indexes hold different keys.
bool SameCodes(const IndexHeader& a, const IndexHeader& b) {
  return a.codepage == b.codepage && a.index_purpose == b.index_purpose &&
         a.disable == b.disable && a.word_rule == b.word_rule && a.header_word == b.header_word &&
         a.mark_class1 == b.mark_class1 && a.mark_class2 == b.mark_class2 &&
         a.hangul_class == b.hangul_class && a.x_class == b.x_class;
}

void CheckXIndex(FileSet* x, const IndexHeader& ph, const XRule& rule, char logdisp,
                 ApiStatus* st) {
  IndexHeader xh{};
  char name[kVktFileNameSize];
  if (vktIndexFileName(name, x, kVktFileKey, st) < 0) return;
  if (vktCheckIndexFiles(x, &xh, st) != kVktFilesExist) {
    if (vktStatusFailed(st)) return;
    // A missing X-index is in order when no variable key belongs in it. With 30 variable keys, 30
    // outside X need no X-index, while 29 outside X leave one key that does.
    if (ph.v_keys == ph.v_keys_outside_x) return;
    // The name of the file that is missing: the key file, else the posting
    // file.
    VktScratchStatus probe;
    if (vktIndexFileExists(x, kVktFileKey, probe.get()) == 0 &&
        vktIndexFileName(name, x, kVktFilePosting, st) < 0) {
      return;
    }
    Damaged(st, rule.missing, name);
    return;
  }
  if (vktStatusFailed(st)) return;
  // Compared before the walk, so a mismatched X-index is refused without reading its postings.
  if (!SameCodes(ph, xh)) {
    Damaged(st, rule.header, name);
    return;
  }
  vktPrintTimedLine(rule.line, logdisp);
  if (vktVerifyXPart(x, logdisp, st) != 0) return;
  // The X-index numbers entries of the part from 0, so its highest number must stay below
  // v_entries: with 200 entries, 199 is the largest allowed.
  if (xh.highest_doc >= ph.v_entries) Damaged(st, rule.range, name);
}

void CheckSubIndex(const char* idxname, const char* idxdir, const char* letters,
                   const char* subname, const char* outfn, char logdisp, VktVerifyRecord* dip,
                   VktClassIsFn class_is, ApiStatus* st) {
  // Lengths are tested before the names are put into the file sets.
  if (idxname == nullptr || std::strlen(idxname) > kVktVerifyNameMax) {
    vktSetStatus(st, VKT_RC_INDEX_NAME, kVktErrVerifyName);
    return;
  }
  if (outfn != nullptr && std::strlen(outfn) > kVktVerifyNameMax) {
    vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrVerifyReportName);
    return;
  }
  if (logdisp != 'D' && logdisp != 'N') {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrVerifyDisplay);
    return;
  }
  // A null directory is the current directory.
  const char* dir = idxdir != nullptr ? idxdir : ".";
  // Four sets in the order main, supplementary, main X, supplementary X; the two number arguments
  // below select the part and the X-index.
  std::unique_ptr<FileSet[]> sets(new FileSet[4]);
  FileSet* main = &sets[0];
  FileSet* supp = &sets[1];
  FileSet* main_x = &sets[2];
  FileSet* supp_x = &sets[3];
  if (vktInitFileSet(main, idxname, dir, 0, 0, letters, subname, st) != 0 ||
      vktInitFileSet(supp, idxname, dir, 1, 0, letters, subname, st) != 0 ||
      vktInitFileSet(main_x, idxname, dir, 0, 1, letters, subname, st) != 0 ||
      vktInitFileSet(supp_x, idxname, dir, 1, 1, letters, subname, st) != 0) {
    return;
  }
  for (int i = 0; i < 4; ++i) sets[i].flags |= kVktSetHeaderUnread;

  IndexHeader mh{};
  // The main part must exist; an absent one gives the no-index code, unless the check itself
  // already failed with another.
  if (vktCheckIndexFiles(main, &mh, st) != kVktFilesExist) {
    if (!vktStatusFailed(st)) vktSetStatus(st, VKT_RC_NO_INDEX, 0);
    return;
  }
  if (vktStatusFailed(st)) return;

  vktPrintTimedLine("Verify primary index...\n", logdisp);
  if (vktVerifyPart(main, outfn, "wb", logdisp, dip, class_is, st) != 0) return;
  CheckXIndex(main_x, mh,
              XRule{kVktErrVerifyXMissing, kVktErrVerifyXHeader, kVktErrVerifyXRange,
                    "Verify primary X-index...\n"},
              logdisp, st);
  if (vktStatusFailed(st)) return;

  IndexHeader sh{};
  if (vktCheckIndexFiles(supp, &sh, st) != kVktFilesExist) {
    if (vktStatusFailed(st)) return;
    // An index without a supplementary part is valid: the range is -1 to -1 and the count 0.
    dip->supp_first = dip->supp_last = -1;
    dip->supp_count = 0;
    return;
  }
  if (vktStatusFailed(st)) return;
  if (vktTextTraceOn()) vktTrace(stderr, "DELTA CHECK", nullptr, nullptr, 0);
  vktPrintTimedLine("Verify secondary index...\n", logdisp);
  // A separate record, so that the main part's values in dip are not overwritten.
  VktVerifyRecord srec{};
  // Opened for appending, so the report holds the main part's numbers followed by those of the
  // supplementary part.
  if (vktVerifyPart(supp, outfn, "ab", logdisp, &srec, class_is, st) != 0) return;
  // Both parts must have been built with the same gram lengths and unit width, as one record
  // describes them together.
  if (srec.ngram_length != dip->ngram_length || srec.x_ngram_length != dip->x_ngram_length ||
      srec.unit_width != dip->unit_width) {
    vktSetStatus(st, VKT_RC_BASIC_INFO, kVktErrVerifyLengths);
    return;
  }
  dip->supp_first = srec.first;
  dip->supp_last = srec.last;
  dip->supp_count = srec.count;
  CheckXIndex(supp_x, sh,
              XRule{kVktErrVerifySuppXMissing, kVktErrVerifySuppXHeader, kVktErrVerifySuppXRange,
                    "Verify secondary X-index...\n"},
              logdisp, st);
}

}  // namespace

void VKTcheckDocno(const char* idxname, const char* idxdir, const char* letters,
                   const char* subname, const char* outfn, char logdisp, VktVerifyRecord* dip,
                   VktClassIsFn class_is, ApiStatus* st) {
  VktExportFrame f("VKTcheckDocno", st, VktFrameKind::kContinues);
  f.ShowProcessedIndex();
  f.ParamString("idxname", idxname);
  f.ParamString("idxdir", idxdir);
  if (outfn != nullptr) f.ParamString("outfn", outfn);
  f.Param("logdisp", &logdisp, 1);
  f.ParamPointer("dip", dip);
  f.ParamPointer("gsp", st);
  f.ClearStatus();
  std::memset(dip, 0, sizeof *dip);
  // -1 stands for "no document", so the ranges read as empty if the check fails before it fills
  // them.
  dip->first = dip->last = dip->supp_first = dip->supp_last = -1;
  CheckSubIndex(idxname, idxdir, letters, subname, outfn, logdisp, dip, class_is, st);
  vktPrintTimedLine("End\n", logdisp);
}

int vktVerifyPart(FileSet* part, const char* outfn, const char* mode, char logdisp,
                  VktVerifyRecord* rec, VktClassIsFn class_is, ApiStatus* st) {
  // Allocated without exceptions so that lack of memory becomes a status. The part's files are
  // closed by the time this function returns.
  std::unique_ptr<PartCheck> check(new (std::nothrow) PartCheck(part, logdisp, class_is));
  if (check == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrVerifyTableMemory);
    return -1;
  }
  return check->Run(outfn, mode, rec, st);
}

// The smaller counterpart of PartCheck for an X-index: no document table, item windows or report.
// After OpenPart succeeds, failures only clear ok, so the closing calls at the end are always
// reached.
int vktVerifyXPart(FileSet* x, char logdisp, ApiStatus* st) {
  IndexHeader h{};
  char key_name[kVktFileNameSize];
  if (OpenPart(x, &h, key_name, st) != 0) return -1;
  PostingWalk walk;
  std::vector<KeyEntry> entries;
  bool ok = true;
  // An X-index has neither items nor variable keys; a header that claims either belongs to another
  // kind of part.
  if (h.partition_length != 0 || h.v_keys != 0) {
    Damaged(st, kVktErrVerifyXKind, key_name);
    ok = false;
  }
  if (ok) {
    try {
      entries.resize(kVktMaxKeyEntries);
    } catch (const std::bad_alloc&) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrVerifyXCursorMemory);
      ok = false;
    }
  }
  ok = ok && walk.Open(x, st);
  int32_t largest = -1;
  if (ok) {
    Progress progress(h, logdisp);
    const long last = kFirstKeyEntry - 1 + static_cast<long>(h.df_keys) + h.v_keys;
    for (long m = 0; ok && m <= last; ++m) {
      if (m == kVktItemBoundaryMarker) continue;
      const KeyEntry* e = &h.markers[m < kVktMarkerCount ? m : 0];
      if (m >= kFirstKeyEntry) {
        if (NextKey(x, m == kFirstKeyEntry, entries.data(), kVktErrVerifyXKeyEnd, key_name, st) !=
            0) {
          ok = false;
          break;
        }
        e = &entries[0];
      }
      if (vktEntryPostingLength(*e) != 0) {
        int32_t entry_largest = -1;
        int r;
        ok = walk.Start(*e, st);
        while (ok && (r = walk.NextDoc(st)) > 0) {
          entry_largest = walk.doc();
          int32_t pos;
          // The positions are read and dropped; the loop is there so that a damaged position list
          // comes out as a read failure.
          while ((r = walk.NextPos(&pos, st)) > 0) {
          }
          if (r < 0) ok = false;
        }
        // r is looked at only while ok holds: when Start has failed, the loop never gave it a
        // value.
        if (ok && r < 0) ok = false;
        if (ok && entry_largest != e->last_doc) {
          Damaged(st, kVktErrVerifyEntryLast, key_name);
          ok = false;
        }
        largest = std::max(largest, entry_largest);
      }
      progress.At(m);
    }
    if (ok) {
      progress.Done();
      // The largest document over markers and keys must equal both header maxima, so an X-index
      // without postings must carry -1 in each.
      if (largest != h.highest_doc || largest != h.highest_key_doc) {
        Damaged(st, kVktErrVerifyXLast, key_name);
        ok = false;
      }
    }
  }
  if (ok) vktVerifyDKeys(x, h, st);
  walk.Close(st);
  vktCloseIndexFiles(x, st);
  // The status decides, not ok, so a failure while closing also makes the result -1.
  return vktStatusFailed(st) ? -1 : 0;
}

int vktVerifyDKeys(FileSet* part, const IndexHeader& header, ApiStatus* st) {
  // Zero means that the header records no count, and there is nothing to compare.
  if (header.reserved84 == 0) return 0;
  // The recorded count includes the 41 entry numbers before the first key: with 3 numbered keys it
  // must be 44. Widening to 64 bits keeps a damaged d_keys from overflowing the sum.
  if (static_cast<int64_t>(header.reserved84) != static_cast<int64_t>(header.d_keys) + 41) {
    char name[kVktFileNameSize];
    if (vktIndexFileName(name, part, kVktFileKey, st) < 0) return -1;
    Damaged(st, kVktErrVerifyDTableCount, name);
    return -1;
  }
  // The engine writes no 'D' document tables; a count that matches the
  // 'D' keys is accepted as it stands.
  return 0;
}

// Orders the rows by number alone, which is the order the binary searches by number rely on. Fewer
// than two rows need no work; a failing sort is reported as lack of memory.
int vktSortDocTable(VktDocRow* rows, int count, ApiStatus* st) {
  if (count < 2) return 0;
  if (vktQuickSortBy(rows, count, [](const VktDocRow& a, const VktDocRow& b) {
        return a.number < b.number;
      }) != 0) {
    vktSetStatus(st, VKT_RC_MEMORY, 0);
    return -1;
  }
  return 0;
}

VKT_EXPORT void VKTverifyIndex(const char* idxname, const char* idxdir, const char* outfn,
                               char displaylog, VerifyInfo* docip, ApiStatus* gsp) {
  // Without a status block there is nowhere to report a result, so nothing is done.
  if (gsp == nullptr) return;
  VktExportFrame f("VKTverifyIndex", gsp, VktFrameKind::kOpensUnit);
  f.ShowProcessedIndex();
  if (idxname != nullptr) f.ParamString("idxname", idxname);
  if (idxdir != nullptr) f.ParamString("idxdir", idxdir);
  if (outfn != nullptr) f.ParamString("outfn", outfn);
  f.Param("displaylog", &displaylog, 1);
  f.ParamPointer("docip", docip);
  f.ParamPointer("gsp", gsp);
  vktBinTraceVerifyIndex(idxname, idxdir, outfn, displaylog, docip, gsp);
  f.ClearStatus();
  if (docip != nullptr) std::memset(docip, 0, sizeof *docip);

  // displaylog is a set of flag bits; the cast keeps a negative char from being sign-extended
  // before the test.
  const bool full = (static_cast<unsigned char>(displaylog) & VKT_VERIFY_FULL) != 0;
  const char logdisp = (static_cast<unsigned char>(displaylog) & VKT_VERIFY_SILENT) != 0 ? 'N' : 'D';
  VktVerifyRecord rec{};
  vktBridge(gsp, [&] {
    // Verification reads the parts throughout: no commit renames them
    // meanwhile (a commit waits for it).
    VktReaderGate gate(idxname, idxdir);
    VKTcheckDocno(idxname, idxdir, full ? kLetterString : kLetterString + 4,
                  full ? kSubFull : kSubItem, outfn, logdisp, &rec, vktClassByteIs, gsp);
  });
  // Set after the check and on failure too, so the caller can see which sub-index the status
  // refers to.
  gsp->processed_index = full ? VKT_PROCESSED_FULL : VKT_PROCESSED_ITEM;
  // Copied even after a failed check, with whatever the record held by then; the values count only
  // when gsp reports success.
  if (docip != nullptr) {
    std::memcpy(docip->tag, rec.tag, sizeof docip->tag);
    docip->main_first = rec.first;
    docip->main_last = rec.last;
    docip->main_count = rec.count;
    docip->supp_first = rec.supp_first;
    docip->supp_last = rec.supp_last;
  }
  if (docip != nullptr) f.Result("*docip", docip, static_cast<int>(sizeof(VerifyInfo)));
  f.End();
  vktBinTraceStatus(nullptr, nullptr, gsp);
}
