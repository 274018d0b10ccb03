// qtsfpcln: the cache clean-up tool qvclean.
//
//   qvclean <DB-NAME>
//   qvclean -h | --help      the usage, on standard output; connects to nothing
//
// Deletes the cache marker file of every text index of one database, so
// that every program treats those indexes as having no active cache. The
// keeper is not asked for anything: the segments it holds stay.
//
// The catalogue gives each index's directory and identifier
// ("SELECT DIRECTORY, ID FROM KQ5QV.FPCOLUMN"). The marker path of a row is
// the directory and the identifier joined with nothing between (the
// directory ends with its separator), cut at the first blank (which drops
// the blanks padding the CHAR(9) identifier), followed by ".SHM".
//
// Messages: 251 (layout 1) and the line " QVCLEAN <DB-NAME> " for a wrong
// command line, 7000 (layout 3) when the connection fails, 7800 (layout 3)
// after the disconnection. Exit status 0 when the run completed and the
// disconnection succeeded, and after the help; 1 otherwise.
#ifndef KQ5_TOOLS_QVCLEAN_QTSFPCLN_H_
#define KQ5_TOOLS_QVCLEAN_QTSFPCLN_H_

#include <cstddef>

// The longest database name taken; a longer one is refused with the usage
// message (a cut name would name another data source).
inline constexpr size_t kClnDatabaseMax = 128;

// Bytes the catalogue's DIRECTORY (VARCHAR(128)) and ID (CHAR(9)) are
// fetched into, the NUL included.
inline constexpr size_t kClnDirectorySize = 129;
inline constexpr size_t kClnIdSize = 19;

// Source lines checkCliRc reports for the statement and the two bindings.
inline constexpr int kClnLineExecute = 83;
inline constexpr int kClnLineBindDirectory = 85;
inline constexpr int kClnLineBindId = 86;

inline constexpr int kClnMsgUsage = 251;
inline constexpr int kClnMsgNoConnection = 7000;
inline constexpr int kClnMsgCompleted = 7800;

// The marker path of one catalogue row into marker (cap bytes). False, with
// marker empty, when the row names no marker inside its directory: the cut
// falls inside the directory (it holds a blank), the identifier holds a
// separator, or the path does not fit.
bool clnMarkerPath(const char* directory, const char* id, char* marker, size_t cap);

// The whole program: its exit status.
int qvcleanMain(int argc, char** argv);

#endif  // KQ5_TOOLS_QVCLEAN_QTSFPCLN_H_
