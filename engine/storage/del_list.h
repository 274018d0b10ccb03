// CVktDelList and its file DelList: the deleted-document list of one part.
//
// DelList file (all integers big-endian):
//
//   offset  size       field
//   0       4          count: number of document numbers that follow
//   4       28         reserved: zero when created, kept as read when a loaded
//                      list is written again
//   32      4 x count  document numbers, strictly ascending (unsigned),
//                      each at most 0x7ffffffe
//
// A list with no numbers is never written: an absent file is an empty list.
// Lists are never changed in place; a changed list is written into the new
// generation of its part.
//
// Invariant between operations: the numbers are strictly ascending and
// each one a document number (0 to 0x7ffffffe). A list that breaks it on
// disk is damaged: loading it fails with 16/3454 naming the file, so that
// neither a search nor the verification goes on with documents hidden or
// shown by a damaged list. Adding keeps it: a number given twice is kept
// once, one no document can have (a negative document number) is dropped.
// A saved list holds no number above its part's highest document (those
// name no document of the part); readers that know the part's header treat
// such a number as damage too (vktCheckDelListRange).
//
// Errcodes: 11/3451 numbers of a list being loaded, 11/3452 growing a list,
// 11/3201 and 11/3202 the sort; 16/3454 a damaged list; the file errors of
// CVktFile (a file shorter than its count announces is 4/3353).
#ifndef VKT_ENGINE_STORAGE_DEL_LIST_H_
#define VKT_ENGINE_STORAGE_DEL_LIST_H_

#include <cstdint>

#include "engine/storage/core/file.h"
#include "engine/storage/file_names.h"
#include "vkt4base.h"

inline constexpr int kVktErrDelListLoadMemory = 3451;
inline constexpr int kVktErrDelListGrowMemory = 3452;
inline constexpr int kVktErrDelListNewDir = 3453;
inline constexpr int kVktErrDelListDamaged = 3454;
// The largest document number a list may hold.
inline constexpr uint32_t kVktDelListDocMax = 0x7ffffffe;
inline constexpr int kVktDelListHeaderSize = 32;
inline constexpr uint32_t kVktDelListGrowMin = 256;

class CVktDelList : public CVktFile {
 public:
  CVktDelList();
  ~CVktDelList() override;

  // Fills the list from path; an absent file leaves it empty.
  void Load(const char* path);
  // Writes the list to path; an empty list writes nothing.
  void Save(const char* path);
  // Appends n numbers and keeps the list strictly ascending (each number
  // once, numbers above kVktDelListDocMax dropped).
  void Add(const uint32_t* numbers, uint32_t n);
  // Drops the numbers above highest (a part of no document, highest -1,
  // keeps none).
  void KeepUpTo(int64_t highest);

  uint32_t count() const { return count_; }
  const uint32_t* numbers() const { return numbers_; }

 private:
  // Room for n more numbers (11/3452 when there is none).
  void Reserve(uint32_t n);
  // Appends and merges in order, repeats included.
  void AddNumbers(const uint32_t* numbers, uint32_t n);

  unsigned char header_[kVktDelListHeaderSize];
  uint32_t count_ = 0;
  uint32_t* numbers_ = nullptr;
  uint32_t capacity_ = 0;
};

// The plain layer's use of the lists; each catches the core's exceptions
// into st.

// A new list loaded from the part's current list file (file code 8; an
// absent file is an empty list); a null part gives an empty list. With
// create 0 an empty list is destroyed and null returned; on failure null
// with st set.
CVktDelList* vktOpenDelList(FileSet* part, char create, ApiStatus* st);
// The ascending numbers (null for a null list) and their count.
const uint32_t* vktDelListData(const CVktDelList* list, ApiStatus* st);
uint32_t vktDelListCount(const CVktDelList* list, ApiStatus* st);
// Writes list into the new generation of part ("#" prefix: its directory,
// file code 0x68, made when missing, 140/3453; the file, code 0x48) when
// part is given and its files exist (vktCheckIndexFiles 'E'), without the
// numbers above the part's highest document; an empty list writes nothing. Destroys the list in every case; a null list is ignored.
// The caller clears the part's pointer afterwards.
void vktSaveDelList(CVktDelList* list, FileSet* part, ApiStatus* st);
// 0 when no number of part's loaded list lies above highest_doc (the
// highest document of the part's header); else -1 with 16/3454 naming the
// list file. A null list passes.
int vktCheckDelListRange(const CVktDelList* list, FileSet* part, int32_t highest_doc,
                         ApiStatus* st);

#endif  // VKT_ENGINE_STORAGE_DEL_LIST_H_
