/*
 * Forwards to printMsgWith with a null second token and returns its result.
 */
#include "admin/admin_messages.h"

#include "common/qtsfpmsg.h"

int printMsgToken(int number, int layout, const char* token1, int32_t code1) {
  return printMsgWith(number, layout, token1, nullptr, code1);
}
