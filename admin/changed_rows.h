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

#include "common/msg/message_names.h"
#include "common/shm_layout.h"
#include "vkt4base.h"

struct IiuRun;
struct LogEntry;

// Results of the cache functions (the pass's result codes).
inline constexpr int kRowNoInode = -8;    // no inode holds the key
inline constexpr int kRowNoRoom = -5;     // no room for the row's values
inline constexpr int kRowNotMapped = -7;  // a data area or inode is not mapped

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
int64_t findInode(const ShmSegmentSet* set, std::string_view key, int value_position,
                  int16_t key_sqltype);

// The inodes of the keys of a cache, for the many lookups of one pass:
// the same matching as findInode.
class KeyInodeMap {
 public:
  // Every inode is read (a value outside the mapped areas fails the whole
  // map); with `only`, just the keys that compare equal to one of those
  // keys are kept, so that a pass keeps the keys of its log and no more.
  // 0, or kRowNotMapped.
  int Build(const ShmSegmentSet* set, int value_position, int16_t key_sqltype,
            const std::vector<std::string_view>* only = nullptr);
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

// DocInfo usDocType of a new document and of a replacement.
inline constexpr uint16_t kDocNew = 1;
inline constexpr uint16_t kDocReplaced = 2;

// The re-read statement of an index's rows, from the load statement in the
// super block: the part before FROM upper-cased, with ", <name>" of every
// numeric column inserted in front of " FROM", then FROM and the table as
// stored (the rest cut): SELECT text, key, cached columns, numeric columns
// FROM table. Empty when the load statement has no FROM.
std::string rereadStatement(const ShmSuperBlock& sb);
// The condition that selects one row by its key, bound as one text
// parameter: "<key> = TYPE(?)" when the dialects cast the key's type (its
// declaration cut before '(' and before a lower-case letter, normalized),
// else "CHAR(<key>) = ?".
std::string rereadCondition(const char* key_column, const char* key_typedecl);
// The same for `keys` keys, each bound as one text parameter:
// "<key> IN (TYPE(?),...)", else "CHAR(<key>) IN (?,...)".
std::string rereadListCondition(const char* key_column, const char* key_typedecl, size_t keys);
// The keys a pass re-reads with one statement.
inline constexpr size_t kRereadBlock = 100;
// The inserts whose React rows one commit writes: the blocks of a group
// are read one after the other, their React rows written and committed
// with the reads, and only then do their rows get their inodes. A group
// ends after this many keys or once its rows hold this many bytes.
inline constexpr size_t kInsertGroupKeys = 10 * kRereadBlock;
inline constexpr size_t kInsertGroupBytes = size_t{16} << 20;

// The text given to the engine for a changed row: converted to UTF-8 when
// the database needs a converter (toIndexText), with the sections of the
// index's tags found in it. 1; 0 when the conversion failed (7451
// printed); -1 when a tag gave no section (the document is still given).
// *converted is the text to give (the converted one, to be freed with
// std::free, or `text` itself) of *converted_length bytes.
int prepareChangedDocument(const char* text, int32_t length, BoundaryInfo* boundaries,
                           FieldBoundary* entries, int codepage_kind, char** converted,
                           int32_t* converted_length, bool* owned);

// The 'U' entries (inode found, ascending inode order) and the 'I' entries
// (ascending key, new inodes from inode_count on) of a pass: 0, or -3, -4,
// -5, -7, -10, -11 or -12. A row that is no longer in the base table is
// skipped (its log rows wait for the next pass). The log rows of both are
// marked STATUS 1 first, by markApplying.
int applyUpdates(IiuRun* run, std::vector<LogEntry>* entries);
int applyInserts(IiuRun* run, std::vector<LogEntry>* entries);
// Marks the log rows of the entries applyUpdates and applyInserts apply
// STATUS 1, with one series of statements and one commit.
void markApplying(IiuRun* run, const std::vector<LogEntry>& entries);

#endif  // KQ5_ADMIN_CHANGED_ROWS_H_
