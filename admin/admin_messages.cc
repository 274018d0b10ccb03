#include "admin/admin_messages.h"

#include <cstring>

#include "common/qtsfpmsg.h"

int printMsgToken(int number, int layout, const char* token1, int32_t code1) {
  MsgTokens t;
  std::memset(&t, 0, sizeof(t));
  t.number = static_cast<uint16_t>(number);
  if (token1 != nullptr) {
    size_t n = strnlen(token1, sizeof(t.token1) - 1);
    std::memcpy(t.token1, token1, n);
  }
  t.code1 = code1;
  return printMsg(number, layout, &t);
}
