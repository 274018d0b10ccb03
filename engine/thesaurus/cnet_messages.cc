// vktCNETgetMessage: the one-line text of a thesaurus status record.
//
// Thesaurus errors read "vktC%03luE: Error: " and the text of the retcode's
// row; a row names in Args what its conversions take. Engine errors
// (10000 + n) are worded by VKTgetMessage after the 10000 is taken off
// again. Texts are the same for every code-page kind.
#include <cstdio>
#include <cstring>

#include "engine/thesaurus/cnet_status.h"
#include "vkt4base.h"

namespace {

// Picks the snprintf call that Thesaurus makes for a row. Row texts are passed as format strings
// with the compiler's check switched off, so the conversions in a text must match its Args value
// in number, order and type.
enum class Args {
  kNone,          // the text alone
  kErrcode,       // %lu errcode
  kNameErrcode,   // %s name 1, %lu errcode
  kName,          // %s name 1
  kTwoNames,      // %s name 1, %s name 2, %lu errcode
};

// The text doubles as the format string, except under kNone, where it is printed through "%s".
struct Row {
  uint32_t retcode;
  Args args;
  const char* text;
};

// Find scans this table from the top, so order matters only if a retcode is listed twice, when the
// first row wins. Retcode 567 has no row because its texts come from kReasons.
const Row kRows[] = {
    {501, Args::kErrcode, "Unexpected error.  errcode = %lu"},
    {502, Args::kNone, "The length of filename or directory name is out of range."},
    {503, Args::kErrcode, "Parameter error.  errcode = %lu"},
    {504, Args::kErrcode,
     "Reserved parameters and reserved fields must be specified as described.  errcode=%lu"},
    {510, Args::kNameErrcode, "%s Open error.  errcode = %lu"},
    {511, Args::kNameErrcode, "%s Read error.  errcode = %lu"},
    {512, Args::kNameErrcode, "%s Write error.  errcode = %lu"},
    {513, Args::kNameErrcode, "%s Seek errorr.  errcode = %lu"},
    {514, Args::kNameErrcode, "%s ftell error.  errcode = %lu"},
    {515, Args::kNameErrcode, "%s Delete error.  errcode = %lu"},
    {516, Args::kTwoNames, "Rename error.  From: %s  To: %s  errcode = %lu"},
    {517, Args::kNameErrcode, "%s Close error.  errcode = %lu"},
    {519, Args::kNone, "Unexpected end of file."},
    {520, Args::kErrcode, "Memory allocation error.  errcode = %lu"},
    {530, Args::kErrcode, "Locking error.  errcode = %lu"},
    {531, Args::kErrcode, "Locked.  Try again.  errcode = %lu"},
    {540, Args::kName, "Output file %s exists."},
    {541, Args::kErrcode, "Dictionary file integrity has been lost.  errcode = %lu"},
    {542, Args::kNone, "Dictionary version error."},
    {543, Args::kNone, "Dictionary does not exist."},
    {544, Args::kNone, "Dictionary exists."},
    {550, Args::kNone, "Character normalization error."},
    {551, Args::kNone, "Specified base word is not valid."},
    {552, Args::kNone, "The word was not found."},
};

// Reasons of retcode 567; 2..10 take the line.
const char* const kReasons[] = {
    nullptr,
    "Empty definition.",
    "line %lu: Syntax of the block head.",
    "line %lu: Syntax of the relation.",
    "line %lu: Syntax at the start of the user definition.",
    "line %lu: Syntax at the end of the user definition.",
    "line %lu: User definition number is out of range.",
    "line %lu: Invalid empty word.",
    "line %lu: Too long word.",
    "line %lu: Syntax of the strength.",
    "line %lu: Strength is out of range.",
};
// Eleven entries, so errcodes 1 to 10 have a reason. Entry 0 is null and must stay out of reach of
// snprintf.
constexpr uint32_t kReasonCount = sizeof kReasons / sizeof kReasons[0];

// Returns null for a retcode without a row, such as 518. Thesaurus must test for that before it
// reads row->args.
const Row* Find(uint32_t retcode) {
  for (const Row& r : kRows) {
    if (r.retcode == retcode) return &r;
  }
  return nullptr;
}

// A NUL-terminated copy of a name field that may lack its terminator.
void CopyName(char* out, const char* field) {
  // Copies the whole fixed-size field, so out must hold VKT_FNAME_SIZE bytes. A name that fills
  // the field loses its last character to the terminator.
  std::memcpy(out, field, VKT_FNAME_SIZE);
  out[VKT_FNAME_SIZE - 1] = '\0';
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void Thesaurus(const CnetStatus* st, char* out) {
  constexpr size_t cap = VKT_MESSAGE_BUFSIZE;
  // Widened to unsigned long because the formats use %lu, whatever the width of uint32_t's
  // underlying type.
  unsigned long rc = st->retcode;
  unsigned long ec = st->errcode;
  const Row* row = Find(st->retcode);
  // Both bounds protect the index into kReasons. Retcode 567 with errcode 0 or 11 fails here,
  // finds no row either, and gets the generic line below.
  bool reason_ok = st->retcode == CNET_RC_INPUT_FILE && st->errcode >= 1 && st->errcode < kReasonCount;
  if (row == nullptr && !reason_ok) {
    std::snprintf(out, cap, "Error has occurred. (retcode, errcode) = (%lu, %lu)", rc, ec);
    return;
  }
  // The prefix for 552 is "vktC552E: Error: ", 17 characters, so p points at its terminator and
  // the text written there joins on, with room reduced by the same 17.
  int n = std::snprintf(out, cap, "vktC%03luE: Error: ", rc);
  char* p = out + n;
  size_t room = cap - static_cast<size_t>(n);
  if (reason_ok) {
    n = std::snprintf(p, room, "%s", "Input file error.  REASON: ");
    std::snprintf(p + n, room - static_cast<size_t>(n), kReasons[st->errcode],
                  static_cast<unsigned long>(st->line));
    return;
  }
  char name1[VKT_FNAME_SIZE];
  char name2[VKT_FNAME_SIZE];
  CopyName(name1, st->errfname1);
  CopyName(name2, st->errfname2);
  // There is no default: an Args value added without a case here would leave only the prefix in
  // out.
  switch (row->args) {
    case Args::kNone:
      std::snprintf(p, room, "%s", row->text);
      break;
    case Args::kErrcode:
      std::snprintf(p, room, row->text, ec);
      break;
    case Args::kNameErrcode:
      std::snprintf(p, room, row->text, name1, ec);
      break;
    case Args::kName:
      std::snprintf(p, room, row->text, name1);
      break;
    case Args::kTwoNames:
      std::snprintf(p, room, row->text, name1, name2, ec);
      break;
  }
}
#pragma GCC diagnostic pop

}  // namespace

namespace {

void GetMessage(CodePageKind kind, const CnetStatus* status, char* out) {
  // Tested before the status, so a kind outside 1 to 36 yields this text even when status is null
  // or holds no failure.
  if (kind == 0 || kind > 36) {
    std::snprintf(out, VKT_MESSAGE_BUFSIZE, "%s", "Codepage parameter cannot be interpreted.");
    return;
  }
  out[0] = '\0';
  if (status == nullptr || status->retcode == 0) return;
  if (status->retcode >= CNET_RC_ENGINE_BASE) {
    ApiStatus engine;
    // Zeroed first so that the fields not filled below do not reach VKTgetMessage with stray
    // values.
    std::memset(&engine, 0, sizeof engine);
    // Undoes the offset added by vktCnetSetEngine: a stored 10012 goes to the engine as 12.
    engine.retcode = static_cast<int32_t>(status->retcode - CNET_RC_ENGINE_BASE);
    engine.errcode = static_cast<int32_t>(status->errcode - CNET_RC_ENGINE_BASE);
    CopyName(engine.errfname1, status->errfname1);
    CopyName(engine.errfname2, status->errfname2);
    VKTgetMessage(kind, &engine, out);
    return;
  }
  Thesaurus(status, out);
}

}  // namespace

extern "C" VKT_EXPORT void vktCNETgetMessage(CodePageKind kind, const CnetStatus* status,
                                             char* out) {
  if (out == nullptr) return;
  // No exception leaves the export: a text that could not be made is empty.
  CnetStatus failed{};
  // The guard's status is separate from the caller's, which is const and is the one being worded.
  // It serves only to show that an exception was caught, so the memory errcode can be 0.
  vktCnetGuard(&failed, 0, [&] { GetMessage(kind, status, out); });
  if (vktCnetFailed(&failed)) out[0] = '\0';
}
