// kq5msgc: compiles the message source into the message file.
//
//   kq5msgc SOURCE OUTPUT [NAMES]
//
// The source has one message a line: the number in decimal, blanks, the
// message's name in the programs where they use it ("kMsg" and more letters
// and digits) and blanks, then the text, which starts with the message's
// identifier ("QTS", the number in at least four digits, a severity letter).
// Empty lines and lines starting with '#' are comments. Numbers ascend
// strictly and a name is given once, so two texts or two names for one
// number, one name for two, or a misplaced addition are found here rather
// than by a user.
//
// The output has one line per message: the number left-aligned in
// characters 1-8, the text from character 9, a newline. A text that would not
// fit the readers' 1024-byte line buffer is refused. The output is written to
// a temporary file and renamed over OUTPUT, so a stopped build leaves no
// half-written message file.
//
// NAMES, when given, is the header of the names: one constant a named
// message, its number. It is rewritten only when its contents change, so
// that a new text recompiles nothing.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr size_t kNumberWidth = 8;
// A line with its newline must fit 1023 bytes (the reader's buffer less NUL).
constexpr size_t kMaxText = 1023 - kNumberWidth - 1;
constexpr long kMaxNumber = 65535;

int fail(const std::string& source, int line, const std::string& why) {
  std::cerr << source << ":" << line << ": " << why << "\n";
  return 1;
}

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Writes `text` to `path` through a temporary file renamed over it; true
// when done.
bool WriteFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    f.flush();
    if (!f) {
      std::cerr << tmp << ": cannot write\n";
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::cerr << path << ": cannot rename: " << std::strerror(errno) << "\n";
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// What `path` holds, or "" when it cannot be read.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return f ? s.str() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::cout << "usage: kq5msgc SOURCE OUTPUT [NAMES]\n"
                 "  SOURCE      the message texts, one a line (common/msg/qtsfpapi.txt)\n"
                 "  OUTPUT      the message file to write (qtsfpapi.dat)\n"
                 "  NAMES       the header of the message names to write\n"
                 "  -h, --help  this text\n";
    return 0;
  }
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: kq5msgc SOURCE OUTPUT [NAMES] | -h\n";
    return 2;
  }
  const std::string source = argv[1];
  const std::string output = argv[2];
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::cerr << source << ": cannot open: " << std::strerror(errno) << "\n";
    return 1;
  }
  std::ostringstream out;
  std::ostringstream names;
  std::set<std::string> names_given;
  std::string line;
  int line_no = 0;
  long last = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    if (i == 0 || i > 5) return fail(source, line_no, "a line must start with a message number");
    long number = std::strtol(line.substr(0, i).c_str(), nullptr, 10);
    if (number < 1 || number > kMaxNumber) {
      return fail(source, line_no, "message number out of range 1-65535");
    }
    if (number <= last) {
      return fail(source, line_no,
                  "message " + std::to_string(number) + " after " + std::to_string(last) +
                      ": numbers must ascend, each once");
    }
    size_t t = i;
    while (t < line.size() && (line[t] == ' ' || line[t] == '\t')) ++t;
    if (t == i) return fail(source, line_no, "blank expected after the number");
    if (line.compare(t, 4, "kMsg") == 0) {
      size_t n = t + 4;
      while (n < line.size() && NameChar(line[n])) ++n;
      std::string name = line.substr(t, n - t);
      if (n == t + 4) return fail(source, line_no, "a name needs letters after kMsg");
      t = n;
      while (t < line.size() && (line[t] == ' ' || line[t] == '\t')) ++t;
      if (t == n) return fail(source, line_no, "blank expected after the name " + name);
      if (!names_given.insert(name).second) {
        return fail(source, line_no, "the name " + name + " is given twice");
      }
      names << "inline constexpr int " << name << " = " << number << ";\n";
    }
    std::string text = line.substr(t);
    for (unsigned char c : text) {
      if (c < 0x20 && c != '\t') return fail(source, line_no, "control character in the text");
    }
    char id[16];
    std::snprintf(id, sizeof(id), "QTS%04ld", number);
    size_t id_len = std::strlen(id);
    if (text.compare(0, id_len, id) != 0 || text.size() < id_len + 1 ||
        !std::isupper(static_cast<unsigned char>(text[id_len])) ||
        (text.size() > id_len + 1 && text[id_len + 1] != ' ')) {
      return fail(source, line_no,
                  std::string("the text must begin with its identifier ") + id +
                      " and a severity letter");
    }
    if (text.size() > kMaxText) {
      return fail(source, line_no, "text longer than " + std::to_string(kMaxText) + " bytes");
    }
    char num[kNumberWidth + 1];
    std::snprintf(num, sizeof(num), "%-8ld", number);
    out << num << text << '\n';
    last = number;
  }
  if (!WriteFile(output, out.str())) return 1;
  if (argc == 4) {
    const std::string header = argv[3];
    const std::string text =
        "// The names of the numbered messages, one a number; written by kq5msgc\n"
        "// from common/msg/qtsfpapi.txt, do not edit.\n"
        "#ifndef KQ5_COMMON_MSG_MESSAGE_NAMES_H_\n"
        "#define KQ5_COMMON_MSG_MESSAGE_NAMES_H_\n\n" +
        names.str() + "\n#endif  // KQ5_COMMON_MSG_MESSAGE_NAMES_H_\n";
    if (ReadFile(header) != text && !WriteFile(header, text)) return 1;
  }
  return 0;
}
