// Statement handles of the migration steps: a handle of a step's own,
// freed on every way out, and the reset of a handle's cursor, bindings
// and parameters, so that no binding outlives the buffers it names.
#ifndef KQ5_TOOLS_QVUPD720_MIG_STATEMENT_H_
#define KQ5_TOOLS_QVUPD720_MIG_STATEMENT_H_

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "platform/kq5/cli.h"

inline SQLCHAR* SqlText(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}
inline SQLCHAR* SqlText(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

inline void ResetStatement(SQLHSTMT h) {
  ::SQLFreeStmt(h, SQL_CLOSE);
  ::SQLFreeStmt(h, SQL_UNBIND);
  ::SQLFreeStmt(h, SQL_RESET_PARAMS);
}

// Resets a handle when the scope ends.
class StatementReset {
 public:
  explicit StatementReset(SQLHSTMT h) : h_(h) {}
  ~StatementReset() { ResetStatement(h_); }
  StatementReset(const StatementReset&) = delete;
  StatementReset& operator=(const StatementReset&) = delete;

 private:
  SQLHSTMT h_;
};

class OwnStatement {
 public:
  OwnStatement() = default;
  ~OwnStatement() {
    if (h_ != SQL_NULL_HSTMT) kq5::SQLFreeHandle(SQL_HANDLE_STMT, h_);
  }
  OwnStatement(const OwnStatement&) = delete;
  OwnStatement& operator=(const OwnStatement&) = delete;
  SQLHSTMT* out() { return &h_; }
  SQLHSTMT get() const { return h_; }

 private:
  SQLHSTMT h_ = SQL_NULL_HSTMT;
};

#endif  // KQ5_TOOLS_QVUPD720_MIG_STATEMENT_H_
