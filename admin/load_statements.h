// The statements of the cache load, as text, made from commandOptions.
//
// The load statement is
//   SELECT <text>,<key>, <col>, ... FROM <schema.table> ORDER BY <order>
//   FOR READ ONLY
// where <order> is the ORDER BY text followed by " , " and the key column,
// or the key column alone; the numeric columns are read by a second
// statement in the same order, so that row i of both is one table row.
// The statement is kept in the super block's select_text (1023 characters
// at most; a longer one is refused before anything is built). When the
// cache of an inactive index is rebuilt with its React table (mode 0), the
// rows come in inode order from a join with the React table.
#ifndef KQ5_ADMIN_LOAD_STATEMENTS_H_
#define KQ5_ADMIN_LOAD_STATEMENTS_H_

#include <cstddef>
#include <string>

// Room of the super block's select_text without its NUL.
inline constexpr size_t kSelectTextMax = 1023;

// The load statement's sizing form: "SELECT", blanks where the text column
// goes, the key and cached columns of commandOptions (a name between single
// quotes has them turned into blanks, in commandOptions itself), FROM and
// the ORDER BY part; with a React table name the join with it.
std::string buildSelect(const char* react_name);
// The load statement of a sizing statement: the text column and a comma
// written over its blanks.
std::string loadStatement(const std::string& sizing);

// The ORDER BY of the load: the ORDER BY text, then the key, so that ties
// come in one order in both statements; the key alone without a text.
std::string LoadOrder();
// The numeric-column statement, in the order given.
std::string ItemStatement(const std::string& order);
// The indexed column of every row, for the measure of its longest text.
std::string TextsStatement();

#endif  // KQ5_ADMIN_LOAD_STATEMENTS_H_
