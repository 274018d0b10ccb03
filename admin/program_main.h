// kq5qv's frame: one command per run, from the command line to the exit
// status.
//
// Exit status: 0 the command succeeded (also help and a call without
// arguments), 1 a start-up check failed, 4 the command failed or its text
// was refused, 2 the scanner failed on its own.
#ifndef KQ5_ADMIN_PROGRAM_MAIN_H_
#define KQ5_ADMIN_PROGRAM_MAIN_H_

#include <cstddef>

inline constexpr int kExitOk = 0;
inline constexpr int kExitStartup = 1;
inline constexpr int kExitFailed = 4;

// Room of the joined and of the prepared command line, the NUL included.
inline constexpr size_t kCommandLineSize = 4096;

// Runs the command of argv[1..argc-1] and returns the exit status.
int programMain(int argc, char** argv);

// Copies KQ5DBDFT, KQ5QV_INSTOWNERHOMEDIR and KQ5QVPATH, where set and
// where they fit, into commandOptions; a value that does not fit is
// remembered and refused with the start-up checks.
void readEnvironment();

// The start-up checks every command shares (a database, the home
// directory, the environment's lengths) and the index directory and paths:
// index_dir gets its separator or the default home_dir + "/indices/", and
// must exist; index_path, marker_path and temp_dir follow. Returns 0, or the
// exit status with its message printed.
int checkStartUp();

// Prints the help; 1, or 0 when its first message could not be printed.
int showHelp();

// Joins argv[1..argc-1], each followed by a blank, into out (cap bytes)
// with each of , ( ) [ ] ' surrounded by blanks. *length is the prepared
// text's length; false when it does not fit (out is then empty).
bool prepareCommandLine(int argc, char** argv, char* out, size_t cap, size_t* length);

// A command handler: works on commandOptions, non-zero for success.
using CommandHandler = int (*)();

// The handler of a command code; null for a code without one.
CommandHandler commandHandler(int code);

#endif  // KQ5_ADMIN_PROGRAM_MAIN_H_
