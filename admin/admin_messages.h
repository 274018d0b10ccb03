// The numbered messages kq5qv prints, and the one helper that prints a
// message with a token and a code.
#ifndef KQ5_ADMIN_ADMIN_MESSAGES_H_
#define KQ5_ADMIN_ADMIN_MESSAGES_H_

#include <cstdint>

inline constexpr int kMsgNoMemory = 7101;
inline constexpr int kMsgSyntaxError = 7201;
inline constexpr int kMsgValueRefused = 7202;
inline constexpr int kMsgTooManyColumns = 7203;
inline constexpr int kMsgTooManyTags = 7204;
inline constexpr int kMsgEnvironment = 7212;
inline constexpr int kMsgNoDatabase = 7213;
inline constexpr int kMsgNoIndexDir = 7216;
inline constexpr int kMsgCompleted = 7800;
inline constexpr int kMsgFailed = 7801;
inline constexpr int kMsgUnknownCommand = 7999;

// Shown in place of a password.
inline constexpr const char* kHiddenPassword = "********";

// Prints message `number` with token1 (at most 1024 characters of it; none:
// empty) and code1; returns what printMsg returns.
int printMsgToken(int number, int layout, const char* token1, int32_t code1 = 0);

#endif  // KQ5_ADMIN_ADMIN_MESSAGES_H_
