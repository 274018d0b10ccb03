// The options of qvupd720: defaults, the option scanner, the password
// prompt and the index list.
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kq5/dialect.h"
#include "tools/qvupd720/mig_context.h"

namespace {

// Turns the command line into a filled MIG_OPTIONS. parse_options calls next_option until it
// returns -1, then checks and upper-cases what was gathered and asks for a password if a user was
// given and none is held. The scan place is split between options->next_arg and
// Mig().scan_position, so set_option_defaults has to run before the first scan. prompt_password
// reads keys through KeyReader, which shares the saved terminal settings with the signal handler,
// and index_name later takes single names out of the joined list.
constexpr char kNoDatabaseText[] = "No database name given";
// -p would put the password into the process list and the shell's history.
constexpr char kPasswordOptionText[] =
    "Option -p is not accepted: the password is asked for at the prompt (give -u alone, "
    "or feed it on standard input)";

// Keys that end the prompt and keys that erase the last one.
constexpr int kEndOfInput = -1;
constexpr int kKeyBackspace = 0x08;
constexpr int kKeyDelete = 0x7f;
constexpr int kKeyEndOfText = 0x04;  // Ctrl-D on a terminal without line editing

// The terminal's settings while the prompt reads raw keys, restored on
// every way out: the reader's end, an exception through it, and the
// signals that end or stop the process.
struct termios g_saved_termios;
// Read by OnPromptSignal, hence the volatile sig_atomic_t: it tells the handler whether the
// terminal has to be put back, and made raw again after a stop.
volatile sig_atomic_t g_raw_active = 0;
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
// Entry i belongs to kPromptSignals[i]; constructor and destructor rely on the same order.
struct sigaction g_saved_actions[sizeof kPromptSignals / sizeof kPromptSignals[0]];

// Starts from the saved settings each time, so it can be repeated after a stop. ISIG is left as it
// was, so that Ctrl-C and Ctrl-Z can still arrive as signals.
void SetRaw() {
  struct termios raw = g_saved_termios;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // Without ICANON these two decide when read() returns: it waits without a time limit for one
  // byte.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

// Puts the terminal back before the default action takes effect, since for all but a stop there is
// no later chance. It calls only async-signal-safe functions, as it can interrupt the program
// anywhere.
void OnPromptSignal(int sig) {
  int saved_errno = errno;
  if (g_raw_active) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine;
  // Keeps this handler in mine, so that it can be installed again once a stopped process
  // continues.
  sigaction(sig, &dfl, &mine);
  // The signal is blocked while its handler runs: let it through now, so
  // that it ends (or stops) the process at once.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Only a stop comes back here, once the process continues.
  sigaction(sig, &mine, nullptr);
  // The shell may have changed the terminal during the stop, so raw mode is set anew.
  if (g_raw_active) SetRaw();
  errno = saved_errno;
}

class KeyReader {
 public:
  KeyReader() {
    // With a pipe or file on standard input nothing is changed, and the destructor has nothing to
    // undo. The settings are saved before any handler that needs them is installed.
    terminal_ = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &g_saved_termios) == 0;
    if (!terminal_) return;
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = OnPromptSignal;
    sigemptyset(&act.sa_mask);
    for (size_t i = 0; i < sizeof kPromptSignals / sizeof kPromptSignals[0]; ++i) {
      sigaction(kPromptSignals[i], &act, &g_saved_actions[i]);
    }
    // Set before SetRaw, so a signal between the two finds the flag up and restores the saved
    // settings.
    g_raw_active = 1;
    SetRaw();
  }
  ~KeyReader() {
    if (!terminal_) return;
    // Cleared first, so that a stop and continue from here on cannot make the terminal raw again.
    g_raw_active = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    for (size_t i = 0; i < sizeof kPromptSignals / sizeof kPromptSignals[0]; ++i) {
      sigaction(kPromptSignals[i], &g_saved_actions[i], nullptr);
    }
  }
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // The next key, or kEndOfInput.
  int Next() {
    // Unsigned, so byte 0xFF is returned as 255 and not mistaken for kEndOfInput.
    unsigned char c = 0;
    for (;;) {
      ssize_t n = read(STDIN_FILENO, &c, 1);
      if (n == 1) break;
      // The handlers are installed without SA_RESTART, so a stop and continue can interrupt the
      // read; it is simply tried again.
      if (n < 0 && errno == EINTR) continue;
      return kEndOfInput;
    }
    // From a pipe or file, byte 0x04 counts as part of the password.
    if (terminal_ && c == kKeyEndOfText) return kEndOfInput;
    return c;
  }

 private:
  bool terminal_ = false;
};

// explicit_bzero is not optimised away, as a memset on memory no longer read could be.
void WipePassword(MIG_OPTIONS* options) {
  explicit_bzero(options->password, sizeof options->password);
}

}  // namespace

MIG_OPTIONS::~MIG_OPTIONS() { explicit_bzero(password, sizeof password); }

void set_option_defaults(MIG_OPTIONS* options) {
  const char* database = std::getenv(kDefaultDatabaseVariable);
  options->database = database != nullptr ? database : "";
  options->all_indexes = 0;
  options->next_arg = 1;
  options->option_letter = 0;
  options->option_arg = nullptr;
  options->user.clear();
  WipePassword(options);
  options->index_list.clear();
  options->index_count = 0;
  // The place within an argument is kept outside the options, so a new scan has to reset it too; 1
  // is the letter after the dash.
  Mig().scan_position = 1;
}

// Returns one letter per call, '?' with message filled, or -1 with next_arg at the first operand.
// With "d:" declared, "-TdSALES" as argument 1 first gives T and moves pos to 2; the next call
// gives d with option_arg "SALES", next_arg 2 and pos back at 1.
int next_option(MIG_OPTIONS* options, int argc, char** argv, const char* option_string,
                char* message, size_t message_size) {
  int& pos = Mig().scan_position;
  int& next = options->next_arg;
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "qvupd720";
  options->option_arg = nullptr;
  if (pos == 1) {
    // A lone "-" is an operand and stays unread, while "--" is consumed.
    if (next >= argc || argv[next][0] != '-' || argv[next][1] == '\0') return -1;
    if (std::strcmp(argv[next], "--") == 0) {
      ++next;
      return -1;
    }
    // The long form of -h, as every program takes it.
    if (std::strcmp(argv[next], "--help") == 0) {
      ++next;
      return 'h';
    }
  }
  const char* arg = argv[next];
  int letter = static_cast<unsigned char>(arg[pos]);
  // A colon is only a marker in option_string and must not match as a letter. The letter is not
  // NUL, because pos returns to 1 as soon as an argument is used up.
  const char* declared = letter == ':' ? nullptr : std::strchr(option_string, letter);
  if (declared == nullptr) {
    std::snprintf(message, message_size, "%s: unknown option --%c", program, letter);
    if (arg[++pos] == '\0') {
      ++next;
      pos = 1;
    }
    return '?';
  }
  if (declared[1] == ':') {
    if (arg[pos + 1] != '\0') {
      options->option_arg = &arg[pos + 1];
      ++next;
    } else if (++next >= argc) {
      std::snprintf(message, message_size, "%s: option %c needs an argument", program, letter);
      pos = 1;
      return '?';
    } else {
      // The next argument is taken whatever it starts with: "-d -u" makes "-u" the value of d.
      options->option_arg = argv[next++];
    }
    pos = 1;
    return letter;
  }
  if (arg[++pos] == '\0') {
    ++next;
    pos = 1;
  }
  return letter;
}

void parse_options(MIG_OPTIONS* options, int argc, char** argv) {
  char message[kMigTextSize] = {0};
  for (;;) {
    int letter = next_option(options, argc, argv, kOptionString, message, sizeof message);
    if (letter == -1) break;
    options->option_letter = letter;
    switch (letter) {
      case '?':
        // Passed through "%s" because the text holds user input, which may contain a percent sign.
        RaiseMigError(kMigOptionError, "%s", message);
      case 'd':
        options->database = options->option_arg;
        break;
      case 'u':
        options->user = options->option_arg;
        break;
      case 'p':
        // What the command line showed of it goes at once.
        explicit_bzero(const_cast<char*>(options->option_arg), std::strlen(options->option_arg));
        RaiseMigError(kMigOptionError, "%s", kPasswordOptionText);
      case 'i':
        // -I wins in either order: it drops names already gathered, and later -i options are
        // ignored.
        if (options->all_indexes) break;
        if (!options->index_list.empty()) options->index_list += ",";
        options->index_list += options->option_arg;
        ++options->index_count;
        break;
      case 'I':
        options->all_indexes = 1;
        options->index_list.clear();
        options->index_count = 0;
        break;
      case 'T':
        Mig().trace = !Mig().trace;
        break;
      case 'X':
        Mig().test_files = true;
        break;
      case 'h':
        print_usage(stdout, nullptr);
        throw MIG_ERROR(kMigUsageShown, nullptr);
      default:
        break;
    }
  }
  // Checked only after the loop, as the name may come from the environment or from any -d.
  if (options->database.empty()) RaiseMigError(kMigOptionError, "%s", kNoDatabaseText);
  kq5::UpperAscii(&options->database);
  kq5::UpperAscii(&options->index_list);
  if (!options->user.empty() && options->password[0] == '\0') prompt_password(options);
  MigTrace("TRACE: Options:\n");
  MigTrace("TRACE: Database: %s\n", options->database.c_str());
  if (options->index_count > 0) MigTrace("TRACE: Index   : %s\n", options->index_list.c_str());
  if (options->all_indexes) MigTrace("TRACE: All Indices\n");
  if (!options->user.empty()) MigTrace("TRACE: UserID  : %s\n", options->user.c_str());
  if (options->password[0] != '\0') {
    // One star per stored byte, so the trace shows no password text.
    std::string stars(std::strlen(options->password), '*');
    MigTrace("TRACE: Password: %s\n", stars.c_str());
  }
}

// Leaves an empty password, without an error, if Enter or end of input comes first. Input is read
// bytewise, so what follows the line stays unread.
void prompt_password(MIG_OPTIONS* options) {
  std::printf("\nPlease enter password for user >%s<\n", options->user.c_str());
  std::fflush(stdout);
  WipePassword(options);
  size_t stored = 0;
  {
    // The inner block ends the reader, and so restores the terminal, before the last newline is
    // printed.
    KeyReader keys;
    for (;;) {
      int key = keys.Next();
      if (key == kEndOfInput || key == '\r' || key == '\n') break;
      if (key == kKeyBackspace || key == kKeyDelete) {
        if (stored > 0) {
          options->password[--stored] = '\0';
          std::fputs("\b \b", stdout);
          std::fflush(stdout);
        }
        continue;
      }
      // Tested after the ending and erasing keys, so a password of exactly kPasswordMax bytes can
      // still be finished or shortened.
      if (stored == kPasswordMax) {
        WipePassword(options);
        std::printf("\n");
        RaiseMigError(kMigOptionError, "The password may hold at most %zu characters",
                      kPasswordMax);
      }
      options->password[stored++] = static_cast<char>(key);
      std::putchar('*');
      std::fflush(stdout);
    }
  }
  std::printf("\n");
}

// Counts from 1. For "A,BC,D" and n = 2, begin moves past the comma at 1 to 2, end is 4, and the
// name is "BC".
bool index_name(const MIG_OPTIONS* options, int n, std::string* name) {
  if (n < 1 || n > options->index_count) return false;
  size_t begin = 0;
  for (int i = 1; i < n; ++i) {
    size_t comma = options->index_list.find(',', begin);
    if (comma == std::string::npos) return false;
    begin = comma + 1;
  }
  size_t end = options->index_list.find(',', begin);
  *name = options->index_list.substr(begin, end == std::string::npos ? std::string::npos
                                                                       : end - begin);
  // An empty entry counts as a failure, though name has been overwritten by then; the earlier
  // returns leave it alone.
  return !name->empty();
}
