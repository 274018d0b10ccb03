// The reserved-byte checks: one byte of each reserved array gives retcode
// 128 with the record's errcode; a byte of any other field does not.
#include "engine/search/condition_checks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the reserved-byte checks from a table instead of one test per record. Each table row
// joins a record's size, its errcode, its check function and a list of fields given as byte
// ranges, and one loop sets single bytes in a zeroed buffer and compares the outcome with the
// field's reserved flag. Two further tests cover what single bytes cannot show: the order in which
// linked records are checked, and that a status which already holds a failure is left alone.
struct Field {
  const char* name;
  size_t offset;
  size_t size;
  bool reserved;
};

// The sizeof operand is not evaluated, so the null pointer is never followed. The stringized f
// keeps the whole member path, so a nested field shows up in a failure message as
// "Operator.reserved1".
#define RSV(T, f) Field{#f, offsetof(T, f), sizeof(static_cast<T*>(nullptr)->f), true}
#define FLD(T, f) Field{#f, offsetof(T, f), sizeof(static_cast<T*>(nullptr)->f), false}

struct RecordCase {
  const char* record;
  size_t size;
  int errcode;
  // Takes an untyped pointer so that checks of different record types fit in one table.
  int (*check)(const void*, ApiStatus*);
  std::vector<Field> fields;
};

// Turns a typed check into the table's signature. The check is a template argument, so every
// instantiation is an ordinary function whose address fits a plain pointer, and no function is
// called through a pointer of the wrong type.
template <class T, int (*Fn)(const T*, ApiStatus*)>
int Call(const void* p, ApiStatus* st) {
  return Fn(static_cast<const T*>(p), st);
}

// The errcode belongs to the record handed to the check, not to the nested one: a reserved byte
// inside simple_option gives 1700 through SearchCond but 1701 when SimpleOption is checked by
// itself. RankInfo's rank_callback must stay out of its list, because the check follows that
// pointer and a single set byte would make it a wild address.
std::vector<RecordCase> Records() {
  return {
      {"SearchCond", sizeof(SearchCond), 1700, Call<SearchCond, vktCheckRsvSearchCond>,
       {FLD(SearchCond, scope), FLD(SearchCond, discon_count), FLD(SearchCond, count_hint),
        FLD(SearchCond, skip_callback), FLD(SearchCond, codepage), FLD(SearchCond, type),
        RSV(SearchCond, reserved1), FLD(SearchCond, simple_query),
        FLD(SearchCond, simple_option.Operator.op), RSV(SearchCond, simple_option.Operator.reserved1),
        FLD(SearchCond, simple_option.Operator.op_dlmno), FLD(SearchCond, simple_option.Operator.op_discon),
        RSV(SearchCond, simple_option.Operator.reserved2), FLD(SearchCond, simple_option.casesens),
        RSV(SearchCond, simple_option.reserved1), FLD(SearchCond, simple_option.precision),
        FLD(SearchCond, simple_option.collect_flag), RSV(SearchCond, simple_option.reserved2),
        RSV(SearchCond, reserved2), FLD(SearchCond, query), RSV(SearchCond, reserved3),
        FLD(SearchCond, struct_num), FLD(SearchCond, frqfn), RSV(SearchCond, reserved4),
        FLD(SearchCond, item_num), FLD(SearchCond, item_order), FLD(SearchCond, spare),
        FLD(SearchCond, mix_num), FLD(SearchCond, mix_order), RSV(SearchCond, reserved5)}},
      {"SimpleOption", sizeof(SimpleOption), 1701, Call<SimpleOption, vktCheckRsvSimpleOption>,
       {FLD(SimpleOption, Operator.op), RSV(SimpleOption, Operator.reserved1),
        FLD(SimpleOption, Operator.op_dlmno), FLD(SimpleOption, Operator.op_discon),
        RSV(SimpleOption, Operator.reserved2), FLD(SimpleOption, casesens),
        RSV(SimpleOption, reserved1), FLD(SimpleOption, precision), FLD(SimpleOption, rangenum),
        FLD(SimpleOption, range), FLD(SimpleOption, range_dlmno), FLD(SimpleOption, start_option),
        FLD(SimpleOption, stemming), FLD(SimpleOption, mask), FLD(SimpleOption, fld_number),
        FLD(SimpleOption, collect_flag), RSV(SimpleOption, reserved2)}},
      {"RankInfo", sizeof(RankInfo), 1702, Call<RankInfo, vktCheckRsvRankInfo>,
       {FLD(RankInfo, rankcount), FLD(RankInfo, rankdoc), FLD(RankInfo, weight_option),
        FLD(RankInfo, howto_operate), RSV(RankInfo, reserved1), RSV(RankInfo, reserved2)}},
      {"RankCallback", sizeof(RankCallback), 1752, Call<RankCallback, vktCheckRsvRankExt>,
       {FLD(RankCallback, rank_func), FLD(RankCallback, user_data), FLD(RankCallback, flags),
        RSV(RankCallback, reserved)}},
      {"ResultSpec", sizeof(ResultSpec), 1703, Call<ResultSpec, vktCheckRsvResultSpec>,
       {FLD(ResultSpec, res_type), FLD(ResultSpec, res_dataform), RSV(ResultSpec, reserved1),
        FLD(ResultSpec, result_flags), FLD(ResultSpec, result_docnum), RSV(ResultSpec, reserved2),
        FLD(ResultSpec, res_fname), RSV(ResultSpec, reserved3), FLD(ResultSpec, result_handle),
        FLD(ResultSpec, res_handle_memory), FLD(ResultSpec, count_array),
        RSV(ResultSpec, reserved4)}},
      {"StructWord", sizeof(StructWord), 1709, Call<StructWord, vktCheckRsvStructWord>,
       {FLD(StructWord, type), FLD(StructWord, stemming), FLD(StructWord, wordp),
        FLD(StructWord, fld_number), RSV(StructWord, reserved1), FLD(StructWord, mask),
        RSV(StructWord, reserved2), FLD(StructWord, weight), RSV(StructWord, reserved3),
        FLD(StructWord, hit_count), FLD(StructWord, collect_flag), RSV(StructWord, reserved4)}},
      {"ItemCond", sizeof(ItemCond), 1710, Call<ItemCond, vktCheckRsvItemCond>,
       {FLD(ItemCond, item_type), RSV(ItemCond, reserved1), FLD(ItemCond, char_ptr),
        FLD(ItemCond, char_casesens), RSV(ItemCond, reserved2), FLD(ItemCond, num_min_value),
        FLD(ItemCond, num_max_equal), RSV(ItemCond, reserved3), FLD(ItemCond, backref_ptr),
        FLD(ItemCond, backref_len), RSV(ItemCond, reserved4), FLD(ItemCond, set_num)}},
      {"MixCondEntry", sizeof(MixCondEntry), 1754, Call<MixCondEntry, vktCheckRsvMixCondEntry>,
       {FLD(MixCondEntry, entry_kind), RSV(MixCondEntry, reserved1),
        FLD(MixCondEntry, entry.word.type), FLD(MixCondEntry, entry.item.set_values),
        RSV(MixCondEntry, reserved2)}},
      {"KeyInfo", sizeof(KeyInfo), 1715, Call<KeyInfo, vktCheckRsvKeyInfo>,
       {FLD(KeyInfo, pszWord), FLD(KeyInfo, lNumKeyRec), FLD(KeyInfo, ucCodepage),
        RSV(KeyInfo, reserved)}},
      {"SkippingCallback", sizeof(SkippingCallback), 1751,
       Call<SkippingCallback, vktCheckRsvCondExt>,
       {FLD(SkippingCallback, skip_func), FLD(SkippingCallback, flags),
        FLD(SkippingCallback, unchecked), FLD(SkippingCallback, user_data),
        RSV(SkippingCallback, reserved)}},
  };
}

TEST(ReservedBytesTest, EachFieldOfEachRecord) {
  for (const RecordCase& rc : Records()) {
    std::vector<unsigned char> rec(rc.size, 0);
    ApiStatus st{};
    EXPECT_EQ(rc.check(rec.data(), &st), 0) << rc.record;
    // A null record counts as having nothing to complain about.
    EXPECT_EQ(rc.check(nullptr, &st), 0) << rc.record;
    for (const Field& f : rc.fields) {
      // Only the first and last byte of a field are tried, which catches a check that starts late
      // or stops early. For a one-byte field both offsets are the same and the probe simply runs
      // twice.
      for (size_t at : {f.offset, f.offset + f.size - 1}) {
        // Clears the byte of the previous probe, so that a failure can only come from the one set
        // next.
        std::fill(rec.begin(), rec.end(), 0);
        rec[at] = 0x01;
        // Has to be new for each probe, since a check does not overwrite a failure already in the
        // status.
        ApiStatus s{};
        int r = rc.check(rec.data(), &s);
        if (f.reserved) {
          EXPECT_EQ(r, -1) << rc.record << "." << f.name << " byte " << at;
          EXPECT_EQ(s.retcode, 128) << rc.record << "." << f.name;
          EXPECT_EQ(s.errcode, rc.errcode) << rc.record << "." << f.name;
        } else {
          EXPECT_EQ(r, 0) << rc.record << "." << f.name << " byte " << at;
          EXPECT_EQ(s.retcode, 0) << rc.record << "." << f.name;
        }
      }
    }
  }
}

// The RankInfo check reads its RankCallback first.
TEST(ReservedBytesTest, RankCallbackBeforeRankInfo) {
  RankCallback cb{};
  RankInfo info{};
  info.rank_callback = &cb;
  ApiStatus st{};
  EXPECT_EQ(vktCheckRsvRankInfo(&info, &st), 0);
  // Both records now hold a set reserved byte, so the errcode tells which one was looked at first:
  // 1752 is the callback's, 1702 would be RankInfo's.
  cb.reserved[22] = 1;
  info.reserved2[0] = 1;
  EXPECT_EQ(vktCheckRsvRankInfo(&info, &st), -1);
  EXPECT_EQ(st.errcode, 1752);
}

// The first failure wins.
TEST(ReservedBytesTest, KeepsAnEarlierFailure) {
  KeyInfo info{};
  info.reserved[0] = 1;
  ApiStatus st{};
  st.retcode = 2;
  st.errcode = 99;
  // The check still returns -1 for the set byte, but the status keeps 2 and 99 instead of taking
  // 128 and 1715.
  EXPECT_EQ(vktCheckRsvKeyInfo(&info, &st), -1);
  EXPECT_EQ(st.retcode, 2);
  EXPECT_EQ(st.errcode, 99);
}

}  // namespace
