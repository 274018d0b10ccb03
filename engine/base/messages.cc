// VKTgetMessage: the text of a status record, from the English or the
// Japanese (Shift-JIS) message table.
//
// Each table maps a retcode to a printf-style template; a retcode without a
// row takes the table's default row. Both tables have the same rows and
// conversions in the same order, so one argument list serves both. The
// arguments depend on the retcode's group (ArgumentsFor). Formatting is
// bounded by VKT_MESSAGE_BUFSIZE and reads each argument with the type its
// conversion names.
#include <cstdio>
#include <cstring>

#include "engine/base/status.h"
#include "engine/base/version.h"
#include "vkt4base.h"

namespace {

struct VktMessageRow {
  int retcode;
  const char* text;
};

#include "engine/base/message_tables.inc"

constexpr int kWorkBufferSize = 1088;
constexpr long kMaxDocumentNumber = 2147483646L;
constexpr long kMaxDocumentLength = 1073741823L;

const char* Lookup(const VktMessageRow* rows, size_t n, const char* fallback, int retcode) {
  for (size_t i = 0; i < n; ++i) {
    if (rows[i].retcode == retcode) return rows[i].text;
  }
  return fallback;
}

// One argument of a message: a number or a string.
struct MsgArg {
  bool is_text;
  long number;
  const char* text;
};

MsgArg Num(long v) { return MsgArg{false, v, nullptr}; }
MsgArg Text(const char* s) { return MsgArg{true, 0, s}; }

int ArgumentsFor(const ApiStatus* st, MsgArg* args) {
  switch (st->retcode) {
    case 1: case 2: case 11: case 15: case 16: case 17: case 18: case 21: case 25: case 28:
    case 50: case 114: case 116: case 117: case 118: case 119: case 120: case 127: case 128:
    case 129: case 130: case 150: case 154:
      args[0] = Num(st->errcode);
      return 1;
    case 3: case 4: case 5: case 6: case 7: case 8: case 10: case 140: case 141:
      args[0] = Text(st->errfname1);
      args[1] = Num(st->errcode);
      args[2] = Num(st->system_errno);
      return 3;
    case 9:
      args[0] = Text(st->errfname1);
      args[1] = Text(st->errfname2);
      args[2] = Num(st->errcode);
      args[3] = Num(st->system_errno);
      return 4;
    case 19: case 20: case 22: case 24: case 26: case 27: case 29: case 32: case 35:
    case 123: case 124: case 125: case 126:
      return 0;
    case 23:
      args[0] = Text(vktVersionTag());
      return 1;
    case 30:
      args[0] = Num(st->errcode);
      args[1] = Num(kMaxDocumentNumber);
      return 2;
    case 31:
      args[0] = Num(st->errcode);
      args[1] = Num(kMaxDocumentLength);
      return 2;
    case 151: case 152:
      args[0] = Text(st->errfname1);
      args[1] = Num(st->detail);
      args[2] = Num(st->errcode);
      return 3;
    case 153:
      args[0] = Num(st->detail);
      args[1] = Num(st->errcode);
      return 2;
    default:
      if (st->retcode >= 101 && st->retcode <= 113) return 0;
      args[0] = Num(st->retcode);
      args[1] = Num(st->errcode);
      return 2;
  }
}

// A NUL-terminated copy of a name field that may lack its terminator.
void CopyField(char* out, const char* field) {
  std::memcpy(out, field, VKT_FNAME_SIZE);
  out[VKT_FNAME_SIZE - 1] = '\0';
}

// printf-style formatting of tmpl with args into out (cap bytes). Each
// conversion consumes the next argument, read as the conversion's type.
void FormatMessage(char* out, size_t cap, const char* tmpl, const MsgArg* args, int nargs) {
  size_t len = 0;
  int next = 0;
  auto room = [&]() { return cap - len; };
  for (const char* p = tmpl; *p != '\0' && len + 1 < cap;) {
    if (*p != '%') {
      out[len++] = *p++;
      continue;
    }
    if (p[1] == '%') {
      out[len++] = '%';
      p += 2;
      continue;
    }
    // Copy one conversion specification, e.g. "%ld" or "%s".
    char fmt[16];
    size_t k = 0;
    fmt[k++] = *p++;
    while (*p != '\0' && std::strchr("-+ #0123456789.hl", *p) != nullptr && k < sizeof fmt - 2) {
      fmt[k++] = *p++;
    }
    char conv = *p != '\0' ? *p++ : 'd';
    fmt[k++] = conv;
    fmt[k] = '\0';
    MsgArg a = next < nargs ? args[next++] : Num(0);
    int n;
    if (conv == 's') {
      n = std::snprintf(out + len, room(), "%s", a.is_text ? a.text : "");
    } else if (std::strchr(fmt, 'l') != nullptr) {
      n = std::snprintf(out + len, room(), "%ld", a.is_text ? 0L : a.number);
    } else {
      n = std::snprintf(out + len, room(), "%d", a.is_text ? 0 : static_cast<int>(a.number));
    }
    if (n < 0) break;
    len += static_cast<size_t>(n) < room() ? static_cast<size_t>(n) : room() - 1;
  }
  out[len] = '\0';
}

}  // namespace

extern "C" VKT_EXPORT void VKTgetMessage(int kind, const ApiStatus* status, char* text) {
  if (text == nullptr) return;
  int cp = kind & 0xFF;
  if (cp == 0 || cp > 36) {
    std::snprintf(text, VKT_MESSAGE_BUFSIZE, "%s", "Codepage parameter cannot be interpreted.");
    return;
  }
  text[0] = '\0';
  if (status == nullptr) return;
  bool japanese = cp == 1;
  const VktMessageRow* rows = japanese ? kJapaneseRows : kEnglishRows;
  size_t nrows = japanese ? sizeof kJapaneseRows / sizeof kJapaneseRows[0]
                          : sizeof kEnglishRows / sizeof kEnglishRows[0];
  const char* fallback = japanese ? kJapaneseRows_default : kEnglishRows_default;

  char work[kWorkBufferSize];
  work[0] = '\0';
  if (status->retcode == 0) {
    if (status->retrieve_status == 1) {
      std::snprintf(text, VKT_MESSAGE_BUFSIZE, "%s", Lookup(rows, nrows, fallback, 0));
    }
    return;
  }
  std::snprintf(work, sizeof work, "%s", Lookup(rows, nrows, fallback, status->retcode));
  // A refused second maintenance run has a text of its own (the same one
  // argument as its retcode's row).
  if (!japanese && status->retcode == VKT_RC_BAD_CALL && status->errcode == kVktErrIndexInUse) {
    std::snprintf(work, sizeof work, "%s",
                  "The index is in use by another maintenance run. errcode = %d");
  }

  // Name fields are copied so that a record without terminators cannot make
  // the formatter read past them.
  ApiStatus st;
  std::memcpy(&st, status, sizeof st);
  CopyField(st.errfname1, status->errfname1);
  CopyField(st.errfname2, status->errfname2);
  MsgArg args[4];
  int nargs = ArgumentsFor(&st, args);
  FormatMessage(text, VKT_MESSAGE_BUFSIZE, work, args, nargs);
}
