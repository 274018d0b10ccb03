/* The scanner of the kq5qv command language. At each position it takes the
 * longest text a rule matches; of rules matching the same length the
 * earlier one wins: keywords, the question mark, ( ) and the comma, a run
 * of blanks and tabs, names, schema.table, brace expressions, quoted
 * strings, other strings. So keywords are whole words only (DATABASEX is a
 * name), digits alone are a name, a lone tab separates while a tab followed
 * by other characters belongs to an other string, and any text with
 * characters outside letters, digits and underscore is an other string.
 * Its input is the prepared command line, read through readCommandBuffer;
 * a failure of the scanner's own (no memory for its buffer) is reported on
 * standard error and ends the program with status 2. */
%option prefix="kq5cmd"
%option noyywrap nounput noinput never-interactive case-insensitive
%option nodefault

%{
#include <cstdio>
#include <cstring>

#include "admin/command_language.h"
#include "admin/command_parser.hh"

#define YY_DECL static int scanRaw()
#define YY_INPUT(buf, result, max_size) \
  result = static_cast<int>(readCommandBuffer(buf, static_cast<size_t>(max_size)))
%}

NAMECHAR  [A-Za-z0-9_]
IDENT     [A-Za-z]{NAMECHAR}*

%%

DATABASE      return T_DATABASE;
TABLE         return T_TABLE;
COLUMN        return T_COLUMN;
INDEX         return T_INDEX;
HANDLE        return T_HANDLE;
TEXT          return T_TEXT;
ENABLE        return T_ENABLE;
DISABLE       return T_DISABLE;
UPDATE        return T_UPDATE;
GET           return T_GET;
STATUS        return T_STATUS;
USING         return T_USING;
USER          return T_USER;
ACTIVATE      return T_ACTIVATE;
DEACTIVATE    return T_DEACTIVATE;
HELP          return T_HELP;
TRACE         return T_TRACE;
FASTRECOVERY  return T_FASTRECOVERY;
INCREMENTAL   return T_INCREMENTAL;
REORG         return T_REORG;
TABLESPACE    return T_TABLESPACE;
COMMITCOUNT   return T_COMMITCOUNT;
RESET         return T_RESET;
ORDER         return T_ORDER;
BY            return T_BY;
DIRECTORY     return T_DIRECTORY;
TEMP          return T_TEMP;
TAGS          return T_TAGS;
OPTIMIZE      return T_OPTIMIZE;
NUMERIC       return T_NUMERIC;
ON            return T_ON;
ASC           return T_ASC;
DESC          return T_DESC;
"?"           return T_HELP;
[(),]         return yytext[0];
[ \t]+        std::fputs(" ", stdout);
{NAMECHAR}+   { kq5cmdlval = KeepTokenText(yytext, yyleng); return T_NAME; }
{IDENT}" "*"."" "*{IDENT} { kq5cmdlval = KeepTokenText(yytext, yyleng); return T_SCHEMA; }
"{"[^{}\n]*"}" { kq5cmdlval = KeepTokenText(yytext, yyleng); return T_CALC_COLUMN; }
"'"[^'\n]*"'" { kq5cmdlval = KeepTokenText(yytext, yyleng); return T_STRING; }
[^ ]+         { kq5cmdlval = KeepTokenText(yytext, yyleng); return T_STRING; }

%%

namespace {

// The text of the token returned last, for the syntax error message.
const char* lastToken = "";

}  // namespace

int scanToken() {
  int token = scanRaw();
  lastToken = token == 0 ? "" : yytext;
  return token;
}

const char* currentTokenText() { return lastToken; }

void restartCommandScanner() {
  kq5cmdlex_destroy();
  lastToken = "";
}
