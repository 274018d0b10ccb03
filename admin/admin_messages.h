// The numbered messages kq5qv prints, and the one helper that prints a
// message with a token and a code.
#ifndef KQ5_ADMIN_ADMIN_MESSAGES_H_
#define KQ5_ADMIN_ADMIN_MESSAGES_H_

#include <cstdint>

// GET INDEX STATUS: the definition of one index.
inline constexpr int kMsgIndexHeading = 50;
inline constexpr int kMsgIndexTable = 51;
inline constexpr int kMsgIndexTextColumn = 52;
inline constexpr int kMsgIndexDirectory = 53;
inline constexpr int kMsgIndexTempDirectory = 54;
inline constexpr int kMsgIndexKeyColumn = 55;
inline constexpr int kMsgIndexOrderBy = 56;
inline constexpr int kMsgIndexCachedColumns = 57;
inline constexpr int kMsgIndexNoCachedColumns = 59;
inline constexpr int kMsgIndexTags = 60;
inline constexpr int kMsgIndexNoTags = 61;
inline constexpr int kMsgIndexNumericColumns = 65;
inline constexpr int kMsgIndexNoNumericColumns = 66;
// GET STATUS: the indexes of the database, by table.
inline constexpr int kMsgStatusHeading = 100;
inline constexpr int kMsgStatusTable = 101;
inline constexpr int kMsgStatusIdHeading = 102;
inline constexpr int kMsgStatusColumnHeading = 103;
// The report of a bind's SQLCA.
inline constexpr int kMsgBindError = 6000;
inline constexpr int kMsgBindStep = 6001;
inline constexpr int kMsgBindSqlcode = 6002;
inline constexpr int kMsgBindEnd = 6003;
inline constexpr int kMsgBindWarning = 6004;
inline constexpr int kMsgNoConnection = 7000;
inline constexpr int kMsgIndexListFailed = 7001;
inline constexpr int kMsgNoMemory = 7101;
inline constexpr int kMsgSyntaxError = 7201;
inline constexpr int kMsgValueRefused = 7202;
inline constexpr int kMsgTooManyColumns = 7203;
inline constexpr int kMsgTooManyTags = 7204;
inline constexpr int kMsgUnknownIndex = 7207;
inline constexpr int kMsgNotEnabled = 7209;
inline constexpr int kMsgAlreadyEnabled = 7210;
inline constexpr int kMsgEnvironment = 7212;
inline constexpr int kMsgNoDatabase = 7213;
inline constexpr int kMsgDefinitionUnread = 7215;
inline constexpr int kMsgNoIndexDir = 7216;
inline constexpr int kMsgCodePageRefused = 7222;
inline constexpr int kMsgNoCodePageConverter = 7450;
inline constexpr int kMsgCompleted = 7800;
inline constexpr int kMsgFailed = 7801;
inline constexpr int kMsgUnknownCommand = 7999;

// Shown in place of a password.
inline constexpr const char* kHiddenPassword = "********";

// Prints message `number` with token1 (at most 1024 characters of it; none:
// empty) and code1; returns what printMsg returns.
int printMsgToken(int number, int layout, const char* token1, int32_t code1 = 0);

#endif  // KQ5_ADMIN_ADMIN_MESSAGES_H_
