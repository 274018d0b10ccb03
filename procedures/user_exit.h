// The user exit of the user-exit procedures (textSearch_u, textSearch_ut):
// once the hits of a call are built, the customer's library scores them
// and the hits are re-sorted by that score before the window is cut.
//
// The tables (procedures/include/qtsfpuif.h): the HitTable is the hit
// list's own; the ValueTable is built over the open cache, entry
// r * columnCount + c pointing at value c of record r's inode in place,
// with one entry more, zeroed.
//
// The library: lib/libqtsfpuif.so under KQ5QVPATH, by its absolute path
// (never by a bare name, which would let the loader's search order choose
// the code that runs in the server). The file, after its links are
// resolved, must be a regular file, and it and its directory must be
// owned by root or by the account the host runs as and writable by
// neither group nor others; a file that fails a check counts as missing.
// Once per call: loaded, QtsQueryUserExit looked up, called with the
// directory (the index directory with one separator appended when it has
// none), the ten parts' slots, the two tables and the userInfo data
// pointer, and unloaded.
//
// Re-sort: the window's order (the hit list's pointer table) by userScore,
// highest first, stable (equal scores keep their order), a score that is
// not a number after every number. The tables are not reordered.
#ifndef KQ5_PROCEDURES_USER_EXIT_H_
#define KQ5_PROCEDURES_USER_EXIT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "common/shm_layout.h"
#include "procedures/hit_list.h"
#include "procedures/include/qtsfpuif.h"

struct SearchCall;

inline constexpr const char* kUserExitFile = "libqtsfpuif.so";

enum class ExitResult {
  kCalled,
  kMissing,     // no library, no entry, or a file that fails the checks: 7212
  kNoMemory,    // the ValueTable: -86
  kCacheFault,  // a value outside its data area: 7300
};

// Calls the exit with the call's hits and re-sorts them.
ExitResult runUserExit(SearchCall& call);

// The ValueTable of `hits` over `cache`: 4 + 12 * hits * columns bytes and
// one entry more. False when a value lies outside its data area.
bool buildValueTable(const HitList& hits, const ShmSegmentSet* cache, std::vector<unsigned char>* table);

// The library's path under KQ5QVPATH with its links resolved, when the
// checks pass; false (and why) otherwise.
bool userExitLibrary(std::string* path, std::string* why);

// The re-sort of the window's order.
void sortByUserScore(std::vector<HitRecord*>* order);

#endif  // KQ5_PROCEDURES_USER_EXIT_H_
