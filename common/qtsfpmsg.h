// qtsfpmsg: numbered messages from the message file.
//
// Every program speaks to its user by message number. The texts live in
// "qtsfpapi.dat" in the folder msg/ under the installation directory named
// by KQ5QVPATH. The file is text, one message a line:
//
//   characters 1-8   the message number in decimal (leading blanks allowed,
//                    anything after the digits ignored)
//   character 9 on   the text, up to the end of the line
//
// The first line with the number wins. Lines longer than the 1024-byte read
// buffer are skipped whole; a CR before the newline is dropped. Double quotes
// are removed from the text (decoded as multibyte characters of the current
// locale, so a second byte that looks like '"' stays), and the end of the
// line becomes one blank, so a printed message ends with a blank and no
// newline of its own.
//
// Placeholders of printMsg (filled from MsgTokens):
//   %s1 %s2 %s3 (or %S1...)  token1, token2, token3
//   %d1 %d2 (or %D1, %D2)     code1, code2 as " <signed decimal> "
//   any other % and the two characters after it vanish.
// Placeholders of printApiMsg: '%', one character, a decimal argument number
// n (the first argument is 1); n missing or beyond the arguments given
// inserts nothing.
//
// Texts are printed as data, never used as a format. Nothing is kept from one
// call to the next; every call opens and closes the file.
#ifndef KQ5_COMMON_QTSFPMSG_H_
#define KQ5_COMMON_QTSFPMSG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The message record a caller zeroes, fills and hands to printMsg.
struct MsgTokens {
  uint16_t number;    // the message printed
  char token1[1025];  // %s1 (callers copy at most 1024 characters)
  char token2[1025];  // %s2
  char token3[1025];  // %s3
  int32_t code1;      // %d1
  int32_t code2;      // %d2
};

// Return value of the message routines when nothing was printed.
inline constexpr int kMsgNotPrinted = 101;

// Results of getMsgText.
inline constexpr int kMsgFound = 0;
inline constexpr int kMsgFileMissing = 1;
inline constexpr int kMsgNumberMissing = 2;

// Room of the message file's path (the NUL included), of the KQ5QVPATH
// value read for it, and of the prepared output of printMsg.
inline constexpr size_t kMsgPathSize = 256;
inline constexpr size_t kMsgEnvSize = 257;
inline constexpr size_t kMsgOutSize = 1024;

inline constexpr const char* kMsgFileName = "qtsfpapi.dat";

// Layouts of printMsg.
inline constexpr int kMsgNewlineBefore = 1;
inline constexpr int kMsgNewlineAfter = 2;
inline constexpr int kMsgNewlineBoth = 3;

// Prints message `number` (or tokens->number when tokens is given) with its
// placeholders filled from tokens (empty without a record); layout 1 prints a
// newline before it, 2 after it, 3 both. Returns 0, or 101 when the message
// could not be printed (the reason is already printed).
int printMsg(int number, int layout, const MsgTokens* tokens);

// printMsg with a record holding token1, token2 (each may be none, cut at
// 1024 characters) and code1.
int printMsgWith(int number, int layout, const char* token1, const char* token2, int32_t code1);

// Prints message `number` with its numbered placeholders filled from the
// argument strings that follow, up to a null pointer, and a newline. On
// failure prints "QTS0099E Cannot open message file qtsfpapi.dat".
void printApiMsg(int number, ...);

// Looks up `number` in the message file at `path` and leaves its prepared
// text in *output (its length is output->size()). With `substitute` the
// numbered placeholders are replaced by args (args[0] is argument 1).
// Returns kMsgFound, kMsgFileMissing (QTS7404N printed) or kMsgNumberMissing
// (QTS7400N printed).
int getMsgText(int number, bool substitute, const std::vector<const char*>& args,
               const char* path, std::string* output);

// Fills the placeholders of `text` from tokens (none: empty) into *output,
// which stays shorter than kMsgOutSize - 1 characters: a piece that would
// make it longer is left out and the scan goes on.
void fillMsgTokens(const MsgTokens* tokens, const char* text, std::string* output);

// The message file's path: KQ5QVPATH, "/msg/", file_name, into output of
// output_size bytes. Returns 0, or 101 when KQ5QVPATH is missing or too long
// or the path has kMsgPathSize characters or more (message printed).
int getMsgFilePath(char* output, size_t output_size, const char* file_name);

// Copies the value of environment variable `name`, with its NUL, into output
// of `size` bytes. Returns 0, or 101 when the arguments are missing, the
// variable is not set or its value does not fit (message printed; output is
// left empty).
int getEnvChecked(const char* name, size_t size, char* output);

#endif  // KQ5_COMMON_QTSFPMSG_H_
