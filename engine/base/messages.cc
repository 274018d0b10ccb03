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

// A status with a text of its own (the arguments of its retcode's row).
struct VktStatusRow {
  int retcode;
  int errcode;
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

template <size_t N>
const char* LookupStatus(const VktStatusRow (&rows)[N], const ApiStatus* st) {
  for (const VktStatusRow& r : rows) {
    if (r.retcode == st->retcode && r.errcode == st->errcode) return r.text;
  }
  return nullptr;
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
    case VKT_RC_HANDLE: case VKT_RC_PARAM: case VKT_RC_MEMORY: case VKT_RC_DOC_ORDER:
    case VKT_RC_INTEGRITY: case VKT_RC_UNEXPECTED: case VKT_RC_BASIC_INFO: case VKT_RC_BAD_CALL:
    case VKT_RC_NO_QUERY: case VKT_RC_OPERATOR: case VKT_RC_UNSUPPORTED: case VKT_RC_ITEM_NUMBER:
    case VKT_RC_ITEM: case VKT_RC_ITEM_TYPE: case VKT_RC_ITEM_TOO_LONG: case VKT_RC_ITEM_COUNT:
    case VKT_RC_FIELD: case VKT_RC_SCOPE: case VKT_RC_RESERVED: case VKT_RC_WORK_DATA:
    case VKT_RC_WORK_HITS: case VKT_RC_CALLBACK: case VKT_RC_KEY_LIMIT:
      args[0] = Num(st->errcode);
      return 1;
    case VKT_RC_OPEN: case VKT_RC_READ: case VKT_RC_WRITE: case VKT_RC_SEEK: case VKT_RC_TELL:
    case VKT_RC_DELETE: case VKT_RC_CLOSE: case VKT_RC_MKDIR: case VKT_RC_RMDIR:
      args[0] = Text(st->errfname1);
      args[1] = Num(st->errcode);
      args[2] = Num(st->system_errno);
      return 3;
    case VKT_RC_RENAME:
      args[0] = Text(st->errfname1);
      args[1] = Text(st->errfname2);
      args[2] = Num(st->errcode);
      args[3] = Num(st->system_errno);
      return 4;
    case VKT_RC_EOF: case VKT_RC_NO_INDEX: case VKT_RC_BACKREF: case VKT_RC_SEPARATING_RULE:
    case VKT_RC_MATCH_LEVEL: case VKT_RC_RANGE: case VKT_RC_INDEX_NAME: case VKT_RC_START_OPTION:
    case VKT_RC_NAME_LENGTH: case VKT_RC_END_OF_RESULT: case VKT_RC_START_OF_RESULT:
    case VKT_RC_ALREADY_OPEN: case VKT_RC_NOT_OPEN:
      return 0;
    case VKT_RC_VERSION:
      args[0] = Text(vktVersionTag());
      return 1;
    case VKT_RC_DOCNO_TOO_LARGE:
      args[0] = Num(st->errcode);
      args[1] = Num(kMaxDocumentNumber);
      return 2;
    case VKT_RC_DOC_TOO_LARGE:
      args[0] = Num(st->errcode);
      args[1] = Num(kMaxDocumentLength);
      return 2;
    case VKT_RC_STOPWORD: case VKT_RC_UBM:
      args[0] = Text(st->errfname1);
      args[1] = Num(st->detail);
      args[2] = Num(st->errcode);
      return 3;
    case VKT_RC_DUP_DOC:
      args[0] = Num(st->detail);
      args[1] = Num(st->errcode);
      return 2;
    default:
      // The query-string errors (101-113) say no more than their text.
      if (st->retcode >= VKT_RC_NORMALIZE && st->retcode <= VKT_RC_BACKREF_RANK) return 0;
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
  const char* own = japanese ? LookupStatus(kJapaneseRowsByStatus, status) : LookupStatus(kEnglishRowsByStatus, status);

  char work[kWorkBufferSize];
  work[0] = '\0';
  if (status->retcode == VKT_RC_OK) {
    if (status->retrieve_status == 1) {
      std::snprintf(text, VKT_MESSAGE_BUFSIZE, "%s", Lookup(rows, nrows, fallback, 0));
    }
    return;
  }
  // A status of its own text (a refused second maintenance run, 21/2335)
  // takes it, else its retcode's row.
  std::snprintf(work, sizeof work, "%s", own != nullptr ? own : Lookup(rows, nrows, fallback, status->retcode));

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
