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

#include <string>

namespace kq5 {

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

}  // namespace kq5

#endif  // KQ5_PLATFORM_KQ5_REGISTRY_H_
