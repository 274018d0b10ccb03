// The database part of the migration: the two packages bound again, the
// position columns the previous catalogue lacks (COLID of FPMEMORY and
// FPNUMBER, TAGID of FPTAGS) added, the six search procedures dropped and
// created again, and, per index, its catalogue rows numbered 1, 2, 3, ...
// in the order the database returns them.
//
// Everything runs on the frame's connection with automatic commit, except
// the numbering of one table of one index, which is one transaction.
//
// The numbering reads the rows FOR UPDATE and updates WHERE CURRENT OF the
// cursor; neither database takes that pair through its driver, so both get
// it the same way: one read of each row's identity (the dialect's row
// identity) and key in cursor order, still FOR UPDATE where the database
// has it, then one update by that identity per row, all in the table's
// transaction. The traces show the statements in their positioned form.
#ifndef KQ5_TOOLS_QVUPD720_CATALOGUE_MIGRATION_H_
#define KQ5_TOOLS_QVUPD720_CATALOGUE_MIGRATION_H_

#include "platform/kq5/services.h"
#include "tools/qvupd720/mig_context.h"

// Raises -4 when a bind gives any SQLCODE but 0.
void bind_packages(MIG_CONTEXT* ctx);
// Raises -3 when a catalogue query or an ALTER TABLE fails.
void alter_admin_tables(MIG_CONTEXT* ctx);
bool column_exists(MIG_CONTEXT* ctx, const char* schema, const char* table, const char* column);
// Raises -3 when a statement fails with an SQLCODE other than -204.
void install_procedures(MIG_CONTEXT* ctx);
void exec_procedure_statement(MIG_CONTEXT* ctx, const char* statement, const char* name,
                              const char* action);
// Numbers the FPMEMORY, FPNUMBER and FPTAGS rows of the current index.
void renumber_admin_tables(MIG_CONTEXT* ctx);

// Tests only: QVUPD720_TEST_BIND_SQLCODE=<n> makes every bind that succeeded
// answer SQLCODE n (the bind itself never gives a warning); nothing else
// reads that setting.
inline constexpr char kTestBindSqlcodeVariable[] = "QVUPD720_TEST_BIND_SQLCODE";

#endif  // KQ5_TOOLS_QVUPD720_CATALOGUE_MIGRATION_H_
