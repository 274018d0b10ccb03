// The index directory of an index from the catalogue: statement 2 of the
// procedures' package (bnd/qtsfpssp.bnd) reads the DIRECTORY column of the
// KQ5QV.FPCOLUMN row whose ID is the identifier, bound as a value; the
// TEMPDIRECTORY column is statement 3.
#ifndef KQ5_PROCEDURES_INDEX_DIRECTORY_H_
#define KQ5_PROCEDURES_INDEX_DIRECTORY_H_

#include <cstddef>

#include "platform/kq5/sqlca.h"

inline constexpr int kStatementResult = 1;
inline constexpr int kStatementDirectory = 2;
inline constexpr int kStatementTempDirectory = 3;
// The host variable of the fetch: 128 characters and the NUL.
inline constexpr size_t kDirectoryValueSize = 129;

// Reads the column (which 1: DIRECTORY, 0: TEMPDIRECTORY) of the row of
// `identifier` into output (kDirectoryValueSize bytes) and returns output.
// On any SQLCODE but 0 (100 for no row included) the statement's SQLCA is
// copied over *ca and the result is null. The cursor is closed either way.
char* getIndexDirectory(const char* identifier, char* output, int which, kq5::sqlca* ca);

#endif  // KQ5_PROCEDURES_INDEX_DIRECTORY_H_
