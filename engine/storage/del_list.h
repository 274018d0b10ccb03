// CVktDelList and its file DelList: the deleted-document list of one part.
//
// DelList file (all integers big-endian):
//
//   offset  size       field
//   0       4          count: number of document numbers that follow
//   4       28         reserved: zero when created, kept as read when a loaded
//                      list is written again
//   32      4 x count  document numbers, ascending (unsigned); a number may
//                      occur more than once
//
// A list with no numbers is never written: an absent file is an empty list.
// Lists are never changed in place; a changed list is written into the new
// generation of its part.
//
// Invariant between operations: the numbers are ascending (unsigned).
//
// Errcodes: 11/3451 numbers of a list being loaded, 11/3452 growing a list,
// 11/3201 and 11/3202 the sort; the file errors of CVktFile (a file shorter
// than its count announces is 4/3353).
#ifndef VKT_ENGINE_STORAGE_DEL_LIST_H_
#define VKT_ENGINE_STORAGE_DEL_LIST_H_

#include <cstdint>

#include "engine/storage/core/file.h"
#include "engine/storage/file_names.h"
#include "vkt4base.h"

inline constexpr int kVktErrDelListLoadMemory = 3451;
inline constexpr int kVktErrDelListGrowMemory = 3452;
inline constexpr int kVktErrDelListNewDir = 3453;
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
  // Appends n numbers and keeps the list ascending.
  void Add(const uint32_t* numbers, uint32_t n);

  uint32_t count() const { return count_; }
  const uint32_t* numbers() const { return numbers_; }

 private:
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
// part is given and its files exist (vktCheckIndexFiles 'E'); an empty list
// writes nothing. Destroys the list in every case; a null list is ignored.
// The caller clears the part's pointer afterwards.
void vktSaveDelList(CVktDelList* list, FileSet* part, ApiStatus* st);

#endif  // VKT_ENGINE_STORAGE_DEL_LIST_H_
