/* qtsfpuif.h: the interface of a user exit library for the search
 * procedures textSearch_u and textSearch_ut.
 *
 * A user exit gives a score to every document a search found; the
 * procedures then order the documents by that score, highest first, before
 * they cut the requested window of rows.
 *
 * The library is the file lib/libqtsfpuif.so under the installation
 * directory named by KQ5QVPATH. It is loaded by that absolute path for each
 * call of a user-exit procedure that found rows, its entry QtsQueryUserExit
 * is called once on the calling thread, and it is unloaded again before the
 * procedure goes on; nothing of it is kept between calls. The procedures
 * refuse the file (and fail the call with message 7212, as when the file or
 * its entry is missing) when the file or its directory can be written by
 * the group or by others, when either is owned by an account other than
 * root and the one the procedure host runs as, or when the file is not a
 * regular file.
 *
 * Several calls of the exit may run at the same time in one process, one
 * per thread of the procedure host.
 *
 * Layouts (x86-64, little-endian, packed: every field starts where the one
 * before it ends; pointers are 8 bytes, scores 32-bit IEEE floats):
 *
 *   HitTable    8 + 64 * (hitCount + 1) bytes
 *     0   int32      hitCount    the distinct live hits (totalDocs)
 *     4   int32      termCount   the parts of the search term, 1 to 10
 *     8   HitRecord  records[hitCount], in the order of the hit list,
 *                    then one record of zeros
 *
 *   HitRecord   64 bytes
 *     0   pointer    inode       the hit's inode in the cache (read-only)
 *     8   int32      docNumber   document number = inode number
 *    12   int32      reserved1   0
 *    16   int16      reserved2   0
 *    18   2 bytes    reserved    0
 *    20   float      userScore   0.0 on entry; the exit's score
 *    24   float[10]  termScore   entry t: the rank score term t gave the
 *                                document; 0.0 where term t found none,
 *                                from termCount on, and for every t when
 *                                the call does not rank (rankOper 0)
 *
 *   ValueTable  4 + 12 * hitCount * columnCount bytes, then one entry
 *               that is not set
 *     0   int32      columnCount the cached columns, at most 25; column 0
 *                                is the key
 *     4   ValueEntry values[hitCount * columnCount]: column c of record r
 *                                at index r * columnCount + c
 *
 *   ValueEntry  12 bytes
 *     0   pointer    value       first byte of the value in the cache
 *     8   int32      length      its length in bytes
 *
 * A value is the column's cached text: no terminator, every single quote
 * doubled (O'Brien arrives as the 8 bytes O''Brien), length 0 for a NULL or
 * empty value. The tables carry no column names and are never reordered.
 *
 * Arguments of QtsQueryUserExit:
 *   indexDirectory  the index directory of the call, NUL-terminated, ending
 *                   in one '/'
 *   searchTerms     ten slots of 3000 bytes; slot t (at byte 3000 * t)
 *                   holds part t of the search term, NUL-terminated, as the
 *                   search used it (converted to UTF-8 when the cache
 *                   records a database code page); only slots 0 to
 *                   termCount - 1 are defined
 *   hitTable, valueTable  as above
 *   userInfo        the data of the userInfo parameter as the database
 *                   passes a VARCHAR value: a 16-bit length, then that many
 *                   bytes, no terminator (length 0 for NULL)
 *
 * The exit sets userScore of any record; that is its only output. It
 * leaves everything else unchanged, and never writes to the cache memory
 * behind inode and value, which is mapped read-only. Everything it receives
 * is valid only until it returns. The procedures put no guard around the
 * call: a fault in the exit ends the procedure host.
 */
#ifndef KQ5_PROCEDURES_INCLUDE_QTSFPUIF_H_
#define KQ5_PROCEDURES_INCLUDE_QTSFPUIF_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define QTSFPUIF_ASSERT(cond, what) static_assert(cond, what)
#else
#define QTSFPUIF_ASSERT(cond, what) _Static_assert(cond, what)
#endif

#define QTSFPUIF_MAX_TERMS 10
#define QTSFPUIF_TERM_SLOT 3000
#define QTSFPUIF_MAX_COLUMNS 25
#define QTSFPUIF_ENTRY_NAME "QtsQueryUserExit"

/* The cache's inode of a hit; its layout is the cache's own. */
struct ShmInode;

#pragma pack(push, 1)

typedef struct HitRecord {
  const struct ShmInode* inode;
  int32_t docNumber;
  int32_t reserved1;
  int16_t reserved2;
  uint8_t reserved3[2];
  float userScore;
  float termScore[QTSFPUIF_MAX_TERMS];
} HitRecord;

typedef struct HitTable {
  int32_t hitCount;
  int32_t termCount;
  HitRecord records[1]; /* hitCount records, then the record of zeros */
} HitTable;

typedef struct ValueEntry {
  const char* value;
  int32_t length;
} ValueEntry;

typedef struct ValueTable {
  int32_t columnCount;
  ValueEntry values[1]; /* hitCount * columnCount entries, then one unset */
} ValueTable;

#pragma pack(pop)

QTSFPUIF_ASSERT(sizeof(void*) == 8, "the layouts are those of a 64-bit process");
QTSFPUIF_ASSERT(sizeof(HitRecord) == 64, "HitRecord is 64 bytes");
QTSFPUIF_ASSERT(offsetof(HitRecord, inode) == 0, "inode at 0");
QTSFPUIF_ASSERT(offsetof(HitRecord, docNumber) == 8, "docNumber at 8");
QTSFPUIF_ASSERT(offsetof(HitRecord, reserved1) == 12, "reserved1 at 12");
QTSFPUIF_ASSERT(offsetof(HitRecord, reserved2) == 16, "reserved2 at 16");
QTSFPUIF_ASSERT(offsetof(HitRecord, reserved3) == 18, "reserved bytes at 18");
QTSFPUIF_ASSERT(offsetof(HitRecord, userScore) == 20, "userScore at 20");
QTSFPUIF_ASSERT(offsetof(HitRecord, termScore) == 24, "termScore at 24");
QTSFPUIF_ASSERT(offsetof(HitTable, hitCount) == 0, "hitCount at 0");
QTSFPUIF_ASSERT(offsetof(HitTable, termCount) == 4, "termCount at 4");
QTSFPUIF_ASSERT(offsetof(HitTable, records) == 8, "records at 8");
QTSFPUIF_ASSERT(sizeof(HitTable) == 8 + 64, "the header and one record");
QTSFPUIF_ASSERT(sizeof(ValueEntry) == 12, "ValueEntry is 12 bytes");
QTSFPUIF_ASSERT(offsetof(ValueEntry, value) == 0, "value at 0");
QTSFPUIF_ASSERT(offsetof(ValueEntry, length) == 8, "length at 8");
QTSFPUIF_ASSERT(offsetof(ValueTable, columnCount) == 0, "columnCount at 0");
QTSFPUIF_ASSERT(offsetof(ValueTable, values) == 4, "values at 4");
QTSFPUIF_ASSERT(sizeof(ValueTable) == 4 + 12, "the count and one entry");

/* The entry a user exit library exports (by this undecorated name, visible
 * also when the library is built with hidden symbols). Its return value, if
 * it has one, is ignored. */
#if defined(__GNUC__)
#define QTSFPUIF_EXPORT __attribute__((visibility("default")))
#else
#define QTSFPUIF_EXPORT
#endif
typedef void (*QtsQueryUserExitFn)(const char* indexDirectory, const char* searchTerms, HitTable* hitTable,
                                   const ValueTable* valueTable, const void* userInfo);
QTSFPUIF_EXPORT void QtsQueryUserExit(const char* indexDirectory, const char* searchTerms, HitTable* hitTable,
                                      const ValueTable* valueTable, const void* userInfo);

#undef QTSFPUIF_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* KQ5_PROCEDURES_INCLUDE_QTSFPUIF_H_ */
