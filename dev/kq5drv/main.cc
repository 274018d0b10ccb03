/*
 * Returns the shared driver's result as the process exit status.
 */
#include "dev/kq5drv/command.h"

int main(int argc, char** argv) { return devdrv::RunDriver("kq5drv", argc, argv); }
