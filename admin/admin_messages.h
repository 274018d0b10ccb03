// The numbered messages kq5qv prints, and the one helper that prints a
// message with a token and a code.
#ifndef KQ5_ADMIN_ADMIN_MESSAGES_H_
#define KQ5_ADMIN_ADMIN_MESSAGES_H_

#include <cstdint>

#include "common/msg/message_names.h"

// Shown in place of a password.
inline constexpr const char* kHiddenPassword = "********";

// Prints message `number` with token1 (at most 1024 characters of it; none:
// empty) and code1; returns what printMsg returns.
int printMsgToken(int number, int layout, const char* token1, int32_t code1 = 0);

#endif  // KQ5_ADMIN_ADMIN_MESSAGES_H_
