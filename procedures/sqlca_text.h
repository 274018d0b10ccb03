// What the search procedures put into a communication area.
//
// Outcomes a caller receives:
//   result set opened           as the open returned it
//   hits, none in the window    0, "00000"
//   nothing found               100, "02000"
//   a product message           -438, SQLSTATE left as it was, the message
//                               text cut to 70 bytes and one byte 0xFF
//                               behind it (with 70 bytes, the byte after the
//                               message field)
//   an engine error             -438, "QTS7302N  <engine text>; rc = <retcode>"
//                               cut to 70 bytes, 0xFF behind it
//   a cache of an older layout  -438, "[QTS7222N] Index has not been
//                               migrated" with length 38, no 0xFF added
//   no memory for a buffer      -86, SQLSTATE left as it was
// An answer (a result set, hits none in the window, nothing found) whose
// search the engine cut at one of its limits (a mask matching more
// dictionary words than it takes, maxIntermHitCount) also carries the
// warning flags sqlwarn[0] and sqlwarn[7] 'W'; SQLCODE, SQLSTATE and the
// counts are those of the answer.
#ifndef KQ5_PROCEDURES_SQLCA_TEXT_H_
#define KQ5_PROCEDURES_SQLCA_TEXT_H_

#include <cstdint>
#include <string>

#include "common/msg/message_names.h"
#include "common/qtsfpmsg.h"
#include "platform/kq5/sqlca.h"
#include "vkt4base.h"

inline constexpr int32_t kSqlcodeMessage = -438;
inline constexpr int32_t kSqlcodeNoMemory = -86;
inline constexpr int32_t kSqlcodeNotFound = 100;

inline constexpr const char* kMsgUnreadableText = "QTS0000 Internal error occured. Message could not be read";
inline constexpr const char* kNotMigratedText = "[QTS7222N] Index has not been migrated";
inline constexpr size_t kSqlcaTextMax = 70;

// Message `number` (tokens->number is not read) into the SQLCA: the text
// from the message file with the tokens filled in (none: taken as read),
// or the QTS0000 text when the file or the number cannot be read. The
// whole text is left in *full_text for the diagnostic log.
void setSqlcaMessage(kq5::sqlca* ca, int number, const MsgTokens* tokens, std::string* full_text);

// The engine's error in `status` into the SQLCA, its text in the code-page
// kind `kind` (the low byte counts).
void setEngineError(kq5::sqlca* ca, const ApiStatus& status, int kind, std::string* full_text);

// SQLCODE -438 with `text` cut to 70 bytes and 0xFF behind it.
void setSqlcaText(kq5::sqlca* ca, const std::string& text);

// The text of a cache of an older layout in place of the message's.
void setNotMigrated(kq5::sqlca* ca, std::string* full_text);

// The flag of an answer the engine cut, and the status bit that tells it.
inline constexpr int kSqlwarnResultCut = 7;
inline constexpr uint8_t kRetrieveStopped = 0x01;

// Sets warning flag `flag` and sqlwarn[0], which tells that one is set.
void setSqlcaWarning(kq5::sqlca* ca, int flag);

void setSqlcaCode(kq5::sqlca* ca, int32_t code);
void setSqlcaState(kq5::sqlca* ca, int32_t code, const char* state);

#endif  // KQ5_PROCEDURES_SQLCA_TEXT_H_
