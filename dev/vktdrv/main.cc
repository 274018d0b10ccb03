#include <cstdio>

#include "dev/vktdrv/command.h"

namespace vktdrv {

void PrintStatus(const ApiStatus& st) {
  std::printf("status %d/%d\n", st.retcode, st.errcode);
  if (st.retcode != 0 || st.retrieve_status != 0) {
    char text[VKT_MESSAGE_BUFSIZE];
    VKTgetMessage(6, &st, text);
    std::printf("%s\n", text);
  }
}

}  // namespace vktdrv

int main(int argc, char** argv) { return devdrv::RunDriver("vktdrv", argc, argv); }
