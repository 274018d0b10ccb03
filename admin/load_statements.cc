/*
 * Assembles SQL text from commandOptions and runs none of it. buildSelect leaves a gap that
 * loadStatement later fills without changing the length, so the text column name must stay the
 * same between the two calls.
 */
#include "admin/load_statements.h"

#include <cstring>

#include "admin/command_options.h"

std::string ItemStatement(const std::string& order) {
  const CommandOptions& o = commandOptions;
  std::string s = "SELECT ";
  for (int k = 0; k < NumericColumnCount(); ++k) {
    if (k > 0) s += ",";
    s += o.numeric_columns[k];
  }
  return s + " FROM " + o.qualified_table + " ORDER BY " + order + " FOR READ ONLY";
}

std::string LoadOrder() {
  const CommandOptions& o = commandOptions;
  if (o.order_by[0] == '\0') return o.columns[0];
  return std::string(o.order_by) + " , " + o.columns[0];
}

std::string buildSelect(const char* react_name) {
  CommandOptions& o = commandOptions;
  std::string s = "SELECT ";
  s.append(std::strlen(o.text_column) + 1, ' ');
  for (int i = 0; i < kMaxColumns && o.columns[i] != nullptr; ++i) {
    char* name = o.columns[i];
    size_t n = std::strlen(name);
    // Blanking in place keeps the name's length, and LoadOrder and the join below then read the
    // key without its quotes.
    if (n >= 2 && name[0] == '\'' && name[n - 1] == '\'') {
      name[0] = ' ';
      name[n - 1] = ' ';
    }
    // The key column is in both joined tables, so it alone needs the qualifier.
    if (react_name != nullptr && i == 0) s += "T.";
    s += name;
    s += ", ";
  }
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ", ") == 0) s.resize(s.size() - 2);
  s += " FROM ";
  s += o.qualified_table;
  if (react_name != nullptr) {
    // The outer join keeps React rows that match no table row, so their inodes still get a row.
    s += " T RIGHT OUTER JOIN KQ5QV.";
    s += react_name;
    s += " R ON T.";
    s += o.columns[0];
    s += " = R.";
    s += o.columns[0];
    s += " ORDER BY R.INODE_INX FOR READ ONLY";
  } else {
    s += " ORDER BY " + LoadOrder() + " FOR READ ONLY";
  }
  return s;
}

std::string loadStatement(const std::string& sizing) {
  const char* text = commandOptions.text_column;
  std::string s = sizing;
  size_t n = std::strlen(text);
  // Offset 7 follows "SELECT "; for DOC, four blanks become "DOC,".
  if (s.size() >= 7 + n + 1) s.replace(7, n + 1, std::string(text) + ",");
  return s;
}

std::string TextsStatement() {
  const CommandOptions& o = commandOptions;
  return std::string("SELECT ") + o.text_column + " FROM " + o.qualified_table;
}
