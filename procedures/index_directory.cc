/*
 * Looks up one directory column for one identifier by preparing, opening, fetching and closing a
 * cursor. A single local SQLCA carries the outcome along: open and fetch run only while its code
 * is 0, and a nonzero code left at the end goes to the caller with a null result. The caller's
 * output is written only after a good fetch.
 */
#include "procedures/index_directory.h"

#include <cstring>

#include "platform/kq5/procedure.h"

namespace {

const char* const kDirectoryQuery = "SELECT DIRECTORY FROM KQ5QV.FPCOLUMN WHERE ID = ? FOR READ ONLY";
const char* const kTempDirectoryQuery = "SELECT TEMPDIRECTORY FROM KQ5QV.FPCOLUMN WHERE ID = ? FOR READ ONLY";

// A descriptor area of one entry.
struct OneEntry {
  kq5::sqlda head;
};

void InitOne(OneEntry* e, int16_t type, int16_t len, char* data, int16_t* ind) {
  std::memset(e, 0, sizeof *e);
  std::memcpy(e->head.sqldaid, "SQLDA   ", 8);
  e->head.sqldabc = static_cast<int32_t>(kq5::SqldaSize(1));
  e->head.sqln = e->head.sqld = 1;
  e->head.sqlvar[0] = kq5::sqlvar{type, len, data, ind};
}

}  // namespace

char* getIndexDirectory(const char* identifier, char* output, int which, kq5::sqlca* ca) {
  int statement = which == 1 ? kStatementDirectory : kStatementTempDirectory;
  kq5::sqlca st;
  std::memset(&st, 0, sizeof st);
  kq5EsqlPrepare(statement, which == 1 ? kDirectoryQuery : kTempDirectoryQuery, &st);
  if (st.sqlcode == 0) {
    char id[kDirectoryValueSize] = {0};
    std::strncpy(id, identifier, sizeof id - 1);
    int16_t id_ind = 0;
    OneEntry in;
    InitOne(&in, kq5::kSqlTypeChar, static_cast<int16_t>(std::strlen(id)), id, &id_ind);
    kq5EsqlOpen(statement, &in.head, &st);
    if (st.sqlcode == 0) {
      char value[kDirectoryValueSize] = {0};
      int16_t ind = 0;
      OneEntry out;
      // The declared length is 128, one less than the array, so the zeroed last byte still ends a
      // value of full length.
      InitOne(&out, kq5::kSqlTypeChar, static_cast<int16_t>(sizeof value - 1), value, &ind);
      kq5EsqlFetch(statement, &out.head, &st);
      if (st.sqlcode == 0) std::memcpy(output, value, sizeof value);
    }
    // Close reports into an SQLCA of its own, so the code of the open or fetch survives for the
    // test below.
    kq5::sqlca closed;
    kq5EsqlClose(statement, &closed);
  }
  if (st.sqlcode != 0) {
    std::memcpy(ca, &st, sizeof st);
    return nullptr;
  }
  return output;
}
