// kq5qv: the administration program. One command per run.
#include <clocale>
#include <csignal>

#include "admin/program_main.h"

int main(int argc, char** argv) {
  // Messages are decoded in the user's locale; an oversized write fails
  // with EFBIG instead of ending the program.
  std::setlocale(LC_CTYPE, "");
  std::signal(SIGXFSZ, SIG_IGN);
  return programMain(argc, argv);
}
