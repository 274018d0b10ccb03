// The changed rows of an incremental pass (incremental_pass.h): after the
// deletions, every 'U' entry re-reads its row from the base table,
// rewrites the row's cached values and replaces its engine document, and
// every 'I' entry reads its row, gives it the next inode number, stores its
// values and adds its document. And the cache functions they use: finding
// the inode of a key, and finding room for a row's values.
//
// Cached values of a changed row: result columns 1 to the last of the
// re-read statement (the key, the cached columns, then the numeric
// columns), each with every single quote doubled, back to back; value_size
// entry j - 1 holds the length of result column j (0 for NULL or empty). At
// most 25 values are stored; numeric values beyond them only reach the
// engine.
#ifndef KQ5_ADMIN_CHANGED_ROWS_H_
#define KQ5_ADMIN_CHANGED_ROWS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/shm_layout.h"

// Results of the cache functions (the pass's result codes).
inline constexpr int kRowNoInode = -8;   // no inode holds the key
inline constexpr int kRowNoRoom = -5;    // no room for the row's values
inline constexpr int kRowNotMapped = -7; // a data area or inode is not mapped

// The form in which keys are compared: without surrounding white space
// (the log's key is trimmed; a CHAR key is cached with its padding), and
// for the SQL types date, time and timestamp (9, 10, 11; 91, 92, 93) with
// every character that is not a digit made '-' (2001.08.16 and 2001-08-16
// are one date).
std::string comparedKey(std::string_view key, int16_t key_sqltype);

// The inode whose value at value_position holds `key` (quotes doubled, as
// cached), compared as comparedKey says: its number, kRowNoInode when none
// does, kRowNotMapped when a value lies outside the mapped areas. Empty
// inodes never match; the first match wins.
int64_t findInode(const ShmSegmentSet* set, std::string_view key, int value_position, int16_t key_sqltype);

// The inodes of all keys of a cache, for the many lookups of one pass:
// the same matching as findInode.
class KeyInodeMap {
 public:
  // 0, or kRowNotMapped.
  int Build(const ShmSegmentSet* set, int value_position, int16_t key_sqltype);
  // The inode of the key, or kRowNoInode.
  int64_t Find(std::string_view key) const;

 private:
  std::unordered_map<std::string, uint32_t> inodes_;
  int16_t key_sqltype_ = 0;
};

// Room for a new row of `size` bytes by the room rule of an incremental
// update (shmPlaceRow): its offset in *area, with *place pointing at it in
// the mapped area; the super block's cursor has advanced (a new data area
// created when the current one is full and another may be made, the old
// area's tail abandoned). kRowNoRoom when there is none or the new area
// cannot be made; kRowNotMapped when the area is not mapped.
int64_t allocateRowSpace(ShmSegmentSet* set, uint32_t size, char** place, uint16_t* area,
                         const char* marker_path);

// The sum of an inode's 25 value sizes.
uint32_t rowSize(const ShmInode& inode);

// Writes a row's values (quotes already doubled) back to back at `place`
// and their sizes into the inode (the sizes beyond the values 0). At most
// 25 values; the caller has room for their total.
void storeRowValues(ShmInode* inode, char* place, const std::vector<std::string>& values);

#endif  // KQ5_ADMIN_CHANGED_ROWS_H_
