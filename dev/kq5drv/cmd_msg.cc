// kq5drv msg: prints a numbered message from the message file under
// KQ5QVPATH, as the programs do.
#include <cstdio>
#include <cstring>

#include "common/qtsfpmsg.h"
#include "dev/kq5drv/command.h"

namespace {

int CmdMsg(const kq5drv::Args& args) {
  long number = 0;
  long layout = 0;
  if (args.size() < 2 || args.size() > 7 || !kq5drv::ParseInt(args[0], &number) ||
      !kq5drv::ParseInt(args[1], &layout)) {
    return kq5drv::Usage("msg");
  }
  MsgTokens t;
  // Tokens and codes not given on the command line stay empty and 0.
  std::memset(&t, 0, sizeof(t));
  // Only the low 16 bits are kept: 65537 becomes message 1.
  t.number = static_cast<uint16_t>(number);
  char* tokens[] = {t.token1, t.token2, t.token3};
  // Arguments 2 to 4 fill tokens 1 to 3; longer texts are cut to the field.
  for (size_t i = 2; i < args.size() && i < 5; ++i) {
    std::snprintf(tokens[i - 2], sizeof(t.token1), "%s", args[i].c_str());
  }
  long code = 0;
  // A code that does not parse is left at 0 rather than refused, unlike NUMBER and LAYOUT.
  if (args.size() > 5 && kq5drv::ParseInt(args[5], &code)) t.code1 = static_cast<int32_t>(code);
  if (args.size() > 6 && kq5drv::ParseInt(args[6], &code)) t.code2 = static_cast<int32_t>(code);
  int rc = printMsg(0, static_cast<int>(layout), &t);
  std::printf("\n");
  return rc == 0 ? 0 : 1;
}

}  // namespace

KQ5DRV_COMMAND("msg", "NUMBER LAYOUT [TOKEN1 [TOKEN2 [TOKEN3 [CODE1 [CODE2]]]]]", CmdMsg);
