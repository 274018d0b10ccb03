/*
 * Translates between the SQLDA of a procedure call and the CallParams the procedures work with.
 * checkSqlda has to accept the descriptor first, because readParams and the output writers use its
 * entries without testing them again. readParams then fills CallParams, partly with pointers and
 * views into the caller's buffers, so these must outlive it. initOutputs sets both outputs to
 * their starting values, and writeTotalDocs and writeWordCounts replace them later.
 */
#include "procedures/procedure_params.h"

#include <cstring>

#include "common/identifier.h"

namespace {

using kq5::kSqlTypeChar;
using kq5::kSqlTypeInteger;
using kq5::kSqlTypeVarchar;

// Entries 0 to 9, those of every family, then each family's own.
constexpr int kHeadParams = 10;
// The order is the position in the SQLDA: the kParam constants index the same entries, so a move
// here has to be matched there.
const ParamSpec kHeadSpecs[kHeadParams] = {
    {"totalDocs", kSqlTypeInteger, true},     {"searchTerm", kSqlTypeVarchar, false},
    {"maxHitCount", kSqlTypeInteger, false},  {"maxIntermHitCount", kSqlTypeInteger, false},
    {"startRowNum", kSqlTypeInteger, false},  {"maxRowsToReturn", kSqlTypeInteger, false},
    {"indexname", kSqlTypeChar, false},       {"index_directory", kSqlTypeChar, false},
    {"tmp_directory", kSqlTypeChar, false},   {"sqlStatement", kSqlTypeVarchar, false}};
const ParamSpec kPlainTail[] = {{"dataSource", kSqlTypeInteger, false},
                                {"wordCounts", kSqlTypeChar, true}};
const ParamSpec kRankingTail[] = {{"rankOper", kSqlTypeInteger, false},
                                  {"dataSource", kSqlTypeInteger, false},
                                  {"wordCounts", kSqlTypeChar, true}};
const ParamSpec kUserExitTail[] = {{"rankOper", kSqlTypeInteger, false},
                                   {"dataSource", kSqlTypeInteger, false},
                                   {"userInfo", kSqlTypeVarchar, false},
                                   {"wordCounts", kSqlTypeChar, true}};

// After the tail and the total count come the positions of rankOper, dataSource, userInfo and
// wordCounts, with -1 where the family has no such parameter. The ranking family has 10 + 3 = 13
// entries, with wordCounts last at 12.
const FamilyParams kFamilies[] = {
    {kPlainTail, 12, -1, 10, -1, 11},
    {kRankingTail, 13, 10, 11, -1, 12},
    {kUserExitTail, 14, 10, 11, 12, 13},
};

uint16_t VarcharLength(const kq5::sqlvar& v) {
  uint16_t len = 0;
  std::memcpy(&len, v.sqldata, sizeof len);
  return len;
}

// Null is told by the data pointer alone; the indicator is not consulted here.
IntParam ReadInt(const kq5::sqlvar& v) {
  if (v.sqldata == nullptr) return {true, 0};
  int32_t n = 0;
  std::memcpy(&n, v.sqldata, sizeof n);
  return {false, n};
}

// The two-byte length comes first and the text starts at offset 2. The result is a view of the
// caller's buffer, not a copy.
std::string_view ReadVarchar(const kq5::sqlvar& v) {
  if (v.sqldata == nullptr) return {};
  return std::string_view(v.sqldata + 2, VarcharLength(v));
}

// A CHAR value up to its NUL or declared length, trailing blanks trimmed,
// into out (room for size - 1 characters and the NUL).
void ReadChar(const kq5::sqlvar& v, char* out, size_t size) {
  out[0] = '\0';
  if (v.sqldata == nullptr) return;
  // The value may fill its declared length without a NUL, so the scan is bounded. "AB" followed by
  // two blanks in a field of 4 gives n = 4, which the trimming below reduces to 2.
  size_t n = strnlen(v.sqldata, static_cast<size_t>(v.sqllen));
  if (n > size - 1) n = size - 1;
  while (n > 0 && v.sqldata[n - 1] == ' ') --n;
  std::memcpy(out, v.sqldata, n);
  out[n] = '\0';
}

bool IndicatorNull(const kq5::sqlvar& v) { return v.sqlind != nullptr && *v.sqlind == kq5::kSqlIndNull; }

}  // namespace

const FamilyParams& familyParams(Family family) { return kFamilies[static_cast<int>(family)]; }

const ParamSpec& paramSpec(const FamilyParams& family, int i) {
  // For the ranking family, i = 11 gives tail[1], dataSource.
  return i < kHeadParams ? kHeadSpecs[i] : family.tail[i - kHeadParams];
}

bool checkSqlda(Family family, const kq5::sqlda* da) {
  const FamilyParams& f = familyParams(family);
  if (da == nullptr || da->sqld != f.count || da->sqln < da->sqld) return false;
  for (int i = 0; i < f.count; ++i) {
    const kq5::sqlvar& v = da->sqlvar[i];
    const ParamSpec& p = paramSpec(f, i);
    if (v.sqltype != p.sqltype) return false;
    if (p.sqltype != kSqlTypeInteger && v.sqllen <= 0) return false;
    // The output writers store through both pointers unconditionally, so a missing one has to be
    // refused here. Inputs may lack data and are then read as null or empty.
    if (p.out && (v.sqldata == nullptr || v.sqlind == nullptr)) return false;
    // Keeps ReadVarchar from making a view longer than the declared buffer.
    if (p.sqltype == kSqlTypeVarchar && v.sqldata != nullptr && VarcharLength(v) > v.sqllen) return false;
  }
  return true;
}

void readParams(Family family, kq5::sqlda* da, CallParams* p) {
  const FamilyParams& f = familyParams(family);
  kq5::sqlvar* v = da->sqlvar;
  *p = CallParams();
  p->total_docs = &v[kParamTotalDocs];
  p->word_counts = &v[f.word_counts];
  p->search_term = ReadVarchar(v[kParamSearchTerm]);
  p->max_hit_count = ReadInt(v[kParamMaxHitCount]);
  p->max_interm_hit_count = ReadInt(v[kParamMaxIntermHitCount]);
  p->start_row_num = ReadInt(v[kParamStartRowNum]);
  p->max_rows_to_return = ReadInt(v[kParamMaxRowsToReturn]);
  p->rank_oper = f.rank_oper < 0 ? IntParam{false, 0} : ReadInt(v[f.rank_oper]);
  p->data_source = ReadInt(v[f.data_source]);
  ReadChar(v[kParamIndexName], p->index_name, sizeof p->index_name);
  upperIdentifier(p->index_name, p->index_name);
  ReadChar(v[kParamIndexDirectory], p->index_directory, sizeof p->index_directory);
  // A null indicator, a null data pointer and a value of blanks all count as missing, the last two
  // because ReadChar leaves an empty string.
  p->index_directory_missing = IndicatorNull(v[kParamIndexDirectory]) || p->index_directory[0] == '\0';
  ReadChar(v[kParamTmpDirectory], p->tmp_directory, sizeof p->tmp_directory);
  p->tmp_directory_missing = IndicatorNull(v[kParamTmpDirectory]) || p->tmp_directory[0] == '\0';
  p->sql_statement = ReadVarchar(v[kParamSqlStatement]);
  p->user_info = f.user_info < 0 ? nullptr : v[f.user_info].sqldata;
}

void initOutputs(const CallParams& params) {
  int32_t zero = 0;
  std::memcpy(params.total_docs->sqldata, &zero, sizeof zero);
  *params.total_docs->sqlind = kIndicatorNotCounted;
  params.word_counts->sqldata[0] = '\0';
  *params.word_counts->sqlind = 0;
}

void writeTotalDocs(const CallParams& params, int32_t count) {
  std::memcpy(params.total_docs->sqldata, &count, sizeof count);
  *params.total_docs->sqlind = kIndicatorCounted;
}

void writeWordCounts(const CallParams& params, std::string_view text) {
  size_t n = text.size();
  size_t declared = static_cast<size_t>(params.word_counts->sqllen);
  // With a declared length of 10, a text of 12 is cut to 10 characters and the NUL goes to index
  // 10, so the buffer needs one byte more than sqllen. The indicator receives the length actually
  // copied.
  if (n > declared) n = declared;
  std::memcpy(params.word_counts->sqldata, text.data(), n);
  params.word_counts->sqldata[n] = '\0';
  *params.word_counts->sqlind = static_cast<int16_t>(n);
}

bool isIndexIdentifier(const char* name) {
  size_t n = 0;
  for (; name[n] != '\0'; ++n) {
    char c = name[n];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    // A ninth character is met at n = 8 and refused, so names of 1 to 8 characters pass; the
    // return below rejects the empty name.
    if (!ok || n >= 8) return false;
  }
  return n > 0;
}
