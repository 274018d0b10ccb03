// qvupd720: brings a database and its text indexes from the two previous
// releases to the current one (mig_context.h).
#include <csignal>

#include "tools/qvupd720/mig_context.h"

int main(int argc, char** argv) {
  // An oversized write fails with EFBIG instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  return RunMigration(argc, argv);
}
