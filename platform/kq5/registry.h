// The server's catalogue of procedures and packages, kept in tables of the
// schema KQ5QV (none of whose names begins with FP, so that the programs'
// catalogue test does not count them):
//
//   KQ5QV.SYSPROCEDURES  SPECIFICNAME (key), PROCNAME, EXTERNALNAME,
//                        PARAMETERS, CREATETIME: one row per CREATE PROCEDURE
//   KQ5QV.SYSPACKAGES    PKGNAME (key), BINDFILE, STATEMENTS, BINDTIME:
//                        one row per bound package (BindPackage, services.h)
//   KQ5QV.SYSPACKAGEAUTH PKGNAME, GRANTEE (key): GRANT EXECUTE ON PACKAGE
//
// The tables are created with the first row, in the caller's transaction.
// Names are stored upper-cased.
#ifndef KQ5_PLATFORM_KQ5_REGISTRY_H_
#define KQ5_PLATFORM_KQ5_REGISTRY_H_

#include <sql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kq5 {

struct Diagnostic;

// When `statement` is one the registry answers (CREATE PROCEDURE, DROP
// SPECIFIC PROCEDURE, DROP PROCEDURE, GRANT EXECUTE ON PACKAGE), carries it
// out on hstmt, sets *rc and returns true. A DROP of a procedure that is not
// registered gives SQL_ERROR with SQLCODE -204 (SQLSTATE 42704), a CREATE of
// a specific name that is registered -601 (42710). Prepared statements are
// not answered here.
bool HandleRegistryStatement(SQLHSTMT hstmt, SQLHDBC hdbc, const std::string& statement,
                             bool prepare, SQLRETURN* rc);

// Records a bound package (replacing an earlier bind of the same name).
SQLRETURN RecordPackage(SQLHDBC hdbc, const std::string& name, const std::string& bind_file,
                        int statements, std::string* error);

// A registered procedure as KQ5QV.SYSPROCEDURES holds it. PARAMETERS is
// the text between the parentheses of its CREATE PROCEDURE, EXTERNALNAME
// the text of EXTERNAL NAME ("library!entry").
struct ProcedureRow {
  std::string specific_name;
  std::string name;
  std::string external_name;
  std::string parameters;
};

// The procedures registered under `name` (letter case ignored; every one
// when it is empty), by specific name. A database without the registry's
// table has none. False with the diagnostic when the query fails (the
// caller's transaction is then to be rolled back on PostgreSQL).
bool ListProcedures(SQLHDBC hdbc, const std::string& name, std::vector<ProcedureRow>* rows,
                    Diagnostic* diag);

// One declared parameter of a procedure.
enum class ParamMode { kIn, kOut, kInOut };
struct ParamDecl {
  ParamMode mode;
  std::string name;  // as written
  int16_t type;      // kSqlTypeInteger, kSqlTypeChar or kSqlTypeVarchar (sqlda.h)
  int16_t length;    // 4 for INTEGER, the declared length of CHAR and VARCHAR
};

// Parses a PARAMETERS text: "[IN|OUT|INOUT] name type, ..." with the types
// INTEGER (INT), CHAR[(n)] (CHARACTER) and VARCHAR(n) (CHARACTER VARYING,
// CHAR VARYING), n from 1 to 32767. False with the reason for anything
// else.
bool ParseParameters(std::string_view text, std::vector<ParamDecl>* params, std::string* reason);

// A parameter as the registration text writes it: "in searchTerm
// varchar(32000)".
std::string DescribeParameter(const ParamDecl& param);

// Splits an EXTERNALNAME "library!entry". The library must be a plain name
// (letters, digits, underscore) and the entry a C name; false with the
// reason otherwise.
bool SplitExternalName(std::string_view external, std::string* library, std::string* entry,
                       std::string* reason);

}  // namespace kq5

#endif  // KQ5_PLATFORM_KQ5_REGISTRY_H_
