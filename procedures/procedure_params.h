// The parameters of the six search procedures: the parameter list of each
// family, the check of the descriptor area a call receives, how each value
// is read, and how the two output parameters are written.
//
// Parameter lists (entry index = position; searchTerm VARCHAR(32000)):
//   pos  plain (textSearch, _t)   ranking (_r, _rt)      user exit (_u, _ut)
//    0   out totalDocs INTEGER    out totalDocs          out totalDocs
//    1   in searchTerm VARCHAR    in searchTerm          in searchTerm
//    2   in maxHitCount INTEGER   in maxHitCount         in maxHitCount
//    3   in maxIntermHitCount     in maxIntermHitCount   in maxIntermHitCount
//    4   in startRowNum           in startRowNum         in startRowNum
//    5   in maxRowsToReturn       in maxRowsToReturn     in maxRowsToReturn
//    6   in indexname CHAR(50)    in indexname           in indexname
//    7   in index_directory CHAR(100) ...                ...
//    8   in tmp_directory CHAR(100)   ...                ...
//    9   in sqlStatement VARCHAR(500) ...                ...
//   10   in dataSource INTEGER    in rankOper INTEGER    in rankOper
//   11   out wordCounts CHAR(250) in dataSource          in dataSource
//   12   -                        out wordCounts         in userInfo VARCHAR(1024)
//   13   -                        -                      out wordCounts
//
// Reading: integers through their data pointers (a NULL data pointer reads
// as 0 and is remembered; indicators of integers are not consulted);
// VARCHAR values as a 16-bit length and that many bytes; CHAR values up to
// a NUL or their declared length, trailing blanks trimmed; index_directory
// and tmp_directory also count as missing with indicator -1 or when empty.
// The values are copied into the call's own record: the caller's buffers
// are never written except the two output parameters.
//
// Writing: at entry totalDocs := 0 with indicator 4 and wordCounts := ""
// with indicator 0; the word counts text is cut to the declared length of
// wordCounts, its indicator is the copied length and a NUL follows it;
// totalDocs := the count of hits with indicator 2.
#ifndef KQ5_PROCEDURES_PROCEDURE_PARAMS_H_
#define KQ5_PROCEDURES_PROCEDURE_PARAMS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/kq5/sqlda.h"

enum class Family { kPlain, kRanking, kUserExit };

inline constexpr int kParamTotalDocs = 0;
inline constexpr int kParamSearchTerm = 1;
inline constexpr int kParamMaxHitCount = 2;
inline constexpr int kParamMaxIntermHitCount = 3;
inline constexpr int kParamStartRowNum = 4;
inline constexpr int kParamMaxRowsToReturn = 5;
inline constexpr int kParamIndexName = 6;
inline constexpr int kParamIndexDirectory = 7;
inline constexpr int kParamTmpDirectory = 8;
inline constexpr int kParamSqlStatement = 9;

// Declared lengths of the CHAR parameters.
inline constexpr int kIndexNameLength = 50;
inline constexpr int kDirectoryLength = 100;
inline constexpr int kWordCountsLength = 250;

// Indicators of the output parameters.
inline constexpr int16_t kIndicatorNotCounted = 4;
inline constexpr int16_t kIndicatorCounted = 2;

// One entry of a family's parameter list.
struct ParamSpec {
  const char* name;
  int16_t sqltype;
  bool out;
};

// The parameter list of a family (entries 10 on in `tail`) and the
// positions of its own entries (-1 where the family has none).
struct FamilyParams {
  const ParamSpec* tail;
  int count;
  int rank_oper;
  int data_source;
  int user_info;
  int word_counts;
};
const FamilyParams& familyParams(Family family);
// Entry i of a family's list.
const ParamSpec& paramSpec(const FamilyParams& family, int i);

// An integer input: its value, 0 when the data pointer is NULL.
struct IntParam {
  bool null_pointer;
  int32_t value;
};

// The values of one call, as read.
struct CallParams {
  kq5::sqlvar* total_docs;
  kq5::sqlvar* word_counts;
  std::string_view search_term;
  IntParam max_hit_count;
  IntParam max_interm_hit_count;
  IntParam start_row_num;
  IntParam max_rows_to_return;
  IntParam rank_oper;    // 0 in the plain family
  IntParam data_source;
  char index_name[kIndexNameLength + 1];  // trimmed and upper-cased
  char index_directory[kDirectoryLength + 1];
  bool index_directory_missing;
  char tmp_directory[kDirectoryLength + 1];
  bool tmp_directory_missing;
  std::string_view sql_statement;
  const char* user_info;  // the data pointer, handed on unread
};

// Whether the descriptor area fits the family: its entry count, the type of
// every entry, a declared length above 0 for CHAR and VARCHAR, a VARCHAR
// length within its declared length, and data and indicator pointers for
// the output entries.
bool checkSqlda(Family family, const kq5::sqlda* da);

// Reads the parameters of a checked descriptor area.
void readParams(Family family, kq5::sqlda* da, CallParams* params);

// The first values of the output parameters.
void initOutputs(const CallParams& params);
// totalDocs := count, indicator 2.
void writeTotalDocs(const CallParams& params, int32_t count);
// wordCounts := text cut to its declared length, indicator = the copied
// length, a NUL behind it.
void writeWordCounts(const CallParams& params, std::string_view text);

// Whether an index identifier is one of the command language: 1 to 8
// letters, digits and underscores.
bool isIndexIdentifier(const char* name);

#endif  // KQ5_PROCEDURES_PROCEDURE_PARAMS_H_
