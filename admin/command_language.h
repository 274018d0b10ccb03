// The command language of kq5qv: its scanner, its parser and the actions
// that check and store each clause's value in commandOptions.
//
// programMain hands the prepared command line (every argument followed by
// a blank, and each of , ( ) [ ] ' surrounded by blanks) to setCommandInput;
// parseCommand then recognises exactly one command. The scanner writes one
// blank to standard output for every run of blanks and tabs it passes.
#ifndef KQ5_ADMIN_COMMAND_LANGUAGE_H_
#define KQ5_ADMIN_COMMAND_LANGUAGE_H_

#include <cstddef>

// Results of parseCommand.
inline constexpr int kParseOk = 0;
inline constexpr int kParseRefused = 1;    // syntax error, refused value, no memory
inline constexpr int kParseExhausted = 2;  // the parser's stacks are full

// Sets the byte range the scanner reads next and starts a fresh scan.
void setCommandInput(const char* begin, const char* end);

// Recognises one command from the input and fills commandOptions.
int parseCommand();

// The code of the next token, 0 at the end of the input. The token's text
// is the semantic value of names, schema.table, brace expressions and
// strings.
int scanToken();

// Copies up to `capacity` not yet read bytes of the input into destination;
// returns their number, 0 at the end.
size_t readCommandBuffer(char* destination, size_t capacity);

// Prints message 7201 with the current token's text; `text` (the parser's
// own wording) is not shown.
void commandSyntaxError(const char* text);

// Drops the scanner's buffer and state (setCommandInput calls it).
void restartCommandScanner();

// The text of the token the scanner returned last ("" at the end).
const char* currentTokenText();

// Keeps a copy of a token's text for the parser's value stack; it stays
// valid until the next setCommandInput.
const char* KeepTokenText(const char* text, size_t length);

// The clause actions: each checks its value and stores it; false when the
// value was refused (its message printed), which ends the parse.
bool ClauseDatabase(const char* text);
bool ClauseUser(const char* text);
bool ClausePassword(const char* text);
bool ClauseTablespace(const char* text);
bool ClauseIndexId(const char* text);
bool ClauseTable(const char* text);
bool ClauseSchemaTable(const char* text);
bool ClauseTextColumn(const char* text);
bool ClauseKeyColumn(const char* text);
bool ClauseCachedColumn(const char* text, bool expression);
bool ClauseNumericColumn(const char* text, bool expression);
bool ClauseTag(const char* text);
bool ClauseOrderItem(const char* text);
// direction: 0 none, 1 ASC, 2 DESC.
bool ClauseOrderDirection(int direction);
bool ClauseDirectory(const char* text);
bool ClauseTempDirectory(const char* text);
bool ClauseCommitCount(const char* text);
void ClauseFastRecovery();
void ClauseIncremental(bool enable_column);
void ClauseTrace();
void ClauseCommand(int code);

#endif  // KQ5_ADMIN_COMMAND_LANGUAGE_H_
