/*
 * Turns a text bind file into a recorded package, and answers code page queries about a
 * connection. BindPackage runs ReadBindFile into a fresh BindFile, passes the name and statement
 * count to RecordPackage, and then writes the outcome to the message file. GetDatabaseConfig tries
 * a data source setting, the dialect and the server's encoding in turn, the last mapped by
 * CcsidOfEncoding. Both clear the caller's sqlca first and report through it alone, so callers
 * must read it afterwards.
 */
#include "platform/kq5/services.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/kq5/cli.h"
#include "platform/kq5/dialect.h"
#include "platform/kq5/esql.h"
#include "platform/kq5/registry.h"

namespace kq5 {

namespace {

bool ValidPackageName(const std::string& n) {
  if (n.empty() || n.size() > 8) return false;
  for (char c : n) {
    // The casts matter: passing a negative char to the ctype functions is undefined.
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          c == '_'))
      return false;
  }
  return true;
}

// Writes the bind's message file anew. Its directory is outside input: the
// name is unlinked first (a symbolic link goes as a link, its target is not
// touched) and the file created exclusively, without following a link or
// blocking on what else may appear under the name, readable by the owner's
// group at most.
bool WriteMessageFile(const char* path, const std::string& text) {
  // ENOENT is the normal first bind; other failures stop here, because O_EXCL below needs the name
  // to be free.
  if (::unlink(path) != 0 && errno != ENOENT) return false;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  struct stat st;
  // The checks use the open descriptor, not the path, so they describe the very file that is
  // written.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t done = 0;
  // write may take only part of the text, so done advances by what was accepted. EINTR retries,
  // while a zero return counts as failure and keeps the loop from spinning.
  while (ok && done < text.size()) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += static_cast<size_t>(w);
  }
  // close can report a delayed write error, so it also decides the result.
  if (::close(fd) != 0) ok = false;
  return ok;
}

std::string Now() {
  char buf[64];
  std::time_t t = std::time(nullptr);
  std::tm tm;
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

// Expects an empty *out: an empty package means no PACKAGE line yet, and the size of statements
// gives the next number. After a failure *out may be partly filled.
int32_t ReadBindFile(const std::string& path, BindFile* out, std::string* reason) {
  std::ifstream in(path);
  if (!in) {
    *reason = "The bind file " + path + " could not be opened: " + std::strerror(errno);
    return kSqlcodeBindFileMissing;
  }
  std::string line;
  int number = 0;
  bool header = false, ended = false;
  auto bad = [&](const std::string& why) {
    *reason = "Line " + std::to_string(number) + " of " + path + ": " + why;
    return kSqlcodeBindFileInvalid;
  };
  while (std::getline(in, line)) {
    ++number;
    // Accepts CRLF files; otherwise the exact comparisons below would fail on the trailing
    // carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // Indentation is tolerated only for comments and blank lines. Other lines are matched from
    // column 0, so "  END" ends up as an unknown line.
    if (first == std::string::npos || line[first] == '#') continue;
    // Comments and blank lines were skipped above, so they may still follow END.
    if (ended) return bad("text after END");
    if (!header) {
      if (line != "KQ5BND 1") return bad("the file does not begin with \"KQ5BND 1\"");
      header = true;
      continue;
    }
    if (line.compare(0, 8, "PACKAGE ") == 0) {
      if (!out->package.empty()) return bad("a second PACKAGE line");
      out->package = line.substr(8);
      if (!ValidPackageName(out->package)) return bad("the package name is not 1 to 8 characters A-Z, 0-9 or _");
      continue;
    }
    if (line.compare(0, 10, "STATEMENT ") == 0) {
      if (out->package.empty()) return bad("STATEMENT before PACKAGE");
      size_t sp = line.find(' ', 10);
      // For "STATEMENT 1 DYNAMIC", sp is 11, n is "1" and the text starts at 12. Without a second
      // space n takes the rest of the line and the text is empty, which is refused.
      std::string n = line.substr(10, sp == std::string::npos ? std::string::npos : sp - 10);
      // Compared as text, so "01" is refused as well as a gap or a repeat.
      if (n != std::to_string(out->statements.size() + 1)) return bad("statement numbers must run 1, 2, 3, ...");
      std::string text = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (text.empty()) return bad("a statement without text");
      out->statements.push_back(text == "DYNAMIC" ? "" : text);
      continue;
    }
    if (line == "END") {
      ended = true;
      continue;
    }
    return bad("unknown line");
  }
  // These checks run at end of file, so the reason carries the number of the last line read, 0 for
  // a file without lines.
  if (!header) return bad("the file is empty");
  if (out->package.empty()) return bad("no PACKAGE line");
  if (!ended) return bad("no END line");
  return 0;
}

void BindPackage(SQLHDBC hdbc, const char* bind_file, const char* message_file,
                 const BindOptions* options, sqlca* ca) {
  (void)options;  // no option changes what this bind does
  ClearSqlca(ca);
  std::string path = bind_file == nullptr ? "" : bind_file;
  BindFile bf;
  std::string reason;
  int32_t code = ReadBindFile(path, &bf, &reason);
  std::string summary;
  if (code == 0) {
    std::string error;
    SQLRETURN rc = RecordPackage(hdbc, bf.package, path, static_cast<int>(bf.statements.size()), &error);
    if (!SQL_SUCCEEDED(rc)) {
      Diagnostic d;
      SqlcaFromResult(hdbc, SQL_NULL_HSTMT, rc, ca);
      // Keeps a failed recording from being reported as success when the diagnostics gave no code.
      if (ca->sqlcode == 0) SetSqlca(ca, kSqlcodeFailed, "HY000", error.c_str());
      reason = "The package " + bf.package + " could not be recorded: " + error;
      code = ca->sqlcode;
    } else {
      summary = "Package " + bf.package + " bound from " + path + ": " +
                std::to_string(bf.statements.size()) + " statements.";
    }
  } else {
    SetSqlca(ca, code, code == kSqlcodeBindFileMissing ? "58031" : "58033", reason.c_str());
  }
  if (message_file != nullptr && message_file[0] != '\0') {
    std::string text = Now() + "  Bind of " + path + "\n";
    if (code == 0) {
      text += "  " + summary + "\n  The bind completed successfully.\n";
    } else {
      text += "  SQLCODE " + std::to_string(code) + ": " + reason + "\n  The bind ended with an error.\n";
    }
    // A failed message file is reported only after a good bind, so it never hides the bind's own
    // error. The package stays recorded either way.
    if (!WriteMessageFile(message_file, text) && code == 0) {
      SetSqlca(ca, kSqlcodeMessageFile, "58032", message_file);
    }
  }
}

uint16_t CcsidOfEncoding(const std::string& encoding) {
  struct Row {
    const char* name;
    uint16_t ccsid;
  };
  static constexpr Row kRows[] = {
      {"UTF8", 1208},     {"UNICODE", 1208},   {"SQL_ASCII", 367},   {"LATIN1", 819},
      {"LATIN2", 912},    {"LATIN5", 920},     {"LATIN9", 923},      {"WIN1250", 1250},
      {"WIN1251", 1251},  {"WIN1252", 1252},   {"WIN1253", 1253},    {"WIN1254", 1254},
      {"WIN1255", 1255},  {"WIN1256", 1256},   {"WIN1257", 1257},    {"WIN1258", 1258},
      {"WIN866", 866},    {"WIN874", 874},     {"EUC_JP", 954},      {"EUC_JIS_2004", 954},
      {"SJIS", 943},      {"SHIFT_JIS_2004", 943}, {"EUC_KR", 970}, {"UHC", 1363},
      {"EUC_CN", 1383},   {"GBK", 1386},       {"GB18030", 5488},    {"BIG5", 950},
      {"EUC_TW", 964},    {"KOI8R", 878},      {"KOI8U", 1168},      {"ISO_8859_5", 915},
      {"ISO_8859_6", 1089}, {"ISO_8859_7", 813}, {"ISO_8859_8", 916},
  };
  std::string e = encoding;
  // The table holds upper-case names, so the copy is upper-cased before the exact comparison.
  UpperAscii(&e);
  for (const Row& r : kRows) {
    if (e == r.name) return r.ccsid;
  }
  return 0;
}

void GetDatabaseConfig(SQLHDBC hdbc, const char* database, ConfigItem* items, int count,
                       sqlca* ca) {
  (void)database;  // the connection names the database
  ClearSqlca(ca);
  uint16_t codepage = 0;
  std::string dsn = ConnectionDsn(hdbc);
  char setting[32] = {0};
  if (!dsn.empty() &&
      SQLGetPrivateProfileString(dsn.c_str(), "CodePage", "", setting, sizeof setting, "odbc.ini") > 0 &&
      setting[0] != '\0') {
    char* end = nullptr;
    long v = std::strtol(setting, &end, 10);
    // The whole setting must be a number that fits 16 bits: "1208" passes, "1208x" and "70000" do
    // not. A bad setting ends the query instead of falling through to the next source.
    if (end == nullptr || *end != '\0' || v <= 0 || v > 65535) {
      std::string why = "The CodePage setting of " + dsn + " is not a code page number";
      SetSqlca(ca, kSqlcodeFailed, "HY000", why.c_str());
      return;
    }
    codepage = static_cast<uint16_t>(v);
  }
  Dialect d = ConnectionDialect(hdbc);
  // From here on 0 means not yet known, so each later source runs only if the earlier ones gave
  // nothing.
  if (codepage == 0 && d == Dialect::kSqlite) codepage = 1208;
  if (codepage == 0 && TextEncodingQuery(d) != nullptr) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    char enc[64] = {0};
    SQLLEN ind = 0;
    SQLRETURN rc = kq5::SQLAllocStmt(hdbc, &h);
    if (SQL_SUCCEEDED(rc)) {
      rc = ::SQLExecDirect(h, SqlChars(TextEncodingQuery(d)), SQL_NTS);
      if (SQL_SUCCEEDED(rc)) rc = ::SQLBindCol(h, 1, SQL_C_CHAR, enc, sizeof enc, &ind);
      if (SQL_SUCCEEDED(rc)) rc = ::SQLFetch(h);
      // Must come before the handle is freed, since its diagnostics go with it. An empty result
      // also lands here, because SQL_NO_DATA is not a success.
      if (!SQL_SUCCEEDED(rc)) SqlcaFromResult(hdbc, h, rc, ca);
      kq5::SQLFreeStmt(h, SQL_DROP);
    } else {
      SqlcaFromResult(hdbc, SQL_NULL_HSTMT, rc, ca);
    }
    if (!SQL_SUCCEEDED(rc)) return;
    codepage = CcsidOfEncoding(enc);
    if (codepage == 0) {
      std::string why = std::string("The encoding ") + enc + " has no code page number";
      SetSqlca(ca, kSqlcodeFailed, "HY000", why.c_str());
      return;
    }
  }
  if (codepage == 0) {
    SetSqlca(ca, kSqlcodeFailed, "HY000", "The database's code page is not known");
    return;
  }
  // Reached only with a known code page, so on failure no item is written, not even the territory.
  // Unknown tokens are left untouched.
  for (int i = 0; i < count; ++i) {
    if (items[i].value == nullptr) continue;
    if (items[i].token == kCfgCodePage) *items[i].value = codepage;
    if (items[i].token == kCfgTerritory) *items[i].value = 1;
  }
}

}  // namespace kq5
