// qvclean <DB-NAME>: deletes the cache marker files of every text index of
// one database (tools/qvclean/qtsfpcln.h).
#include <clocale>
#include <csignal>

#include "tools/qvclean/qtsfpcln.h"

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  std::signal(SIGXFSZ, SIG_IGN);
  return qvcleanMain(argc, argv);
}
