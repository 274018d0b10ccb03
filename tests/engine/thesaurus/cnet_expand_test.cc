#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fault_alloc.h"
#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

constexpr uint8_t kKind = 8;
constexpr uint8_t kEbcdicKind = 15;

std::string Ws(size_t n) { return std::string(n, 'w'); }

// D (kind 8): car = automobile = auto; blue related to azure, strength 50;
// a word of 64 bytes with the synonym long.
const std::string kDefs =
    ":WORDS:SYNONYM\ncar\nautomobile\nauto\n"
    ":WORDS\nblue\n.RELATED_TO azure :50\n"
    ":WORDS:SYNONYM\n" +
    Ws(64) + "\nlong\n";
// E (kind 15): CAR = AUTO, in EBCDIC.
const char kEbcdicDefs[] =
    "\x7a\xe6\xd6\xd9\xc4\xe2\x7a\xe2\xe8\xd5\xd6\xd5\xe8\xd4\x25"
    "\xc3\xc1\xd9\x25\xc1\xe4\xe3\xd6\x25";

// A condition and the records it points to.
struct Cond {
  SearchCond cond{};
  std::deque<std::string> texts;
  std::vector<StructWord> words;
  std::vector<MixCondEntry> mix;
  std::string order;

  const char* Keep(const std::string& s) {
    texts.push_back(s);
    return texts.back().c_str();
  }
  StructWord Word(const std::string& text, int16_t weight = 100, char casesens = 'N') {
    StructWord w{};
    w.type = 'W';
    w.casesens = casesens;
    w.precision = 100;
    w.wordp = Keep(text);
    w.wordlen = static_cast<int16_t>(text.size());
    w.weight = weight;
    return w;
  }
};

using Build = std::function<void(Cond*)>;

Build Query(const std::string& q, uint8_t type = VKT_COND_QUERY) {
  return [=](Cond* c) {
    c->cond.type = type;
    c->cond.query = c->Keep(q);
  };
}

// Type 3: words with their weights and case, and the order.
struct W {
  std::string text;
  int16_t weight = 100;
  char casesens = 'N';
};
Build Words(std::vector<W> ws, const std::string& order) {
  return [=](Cond* c) {
    for (const W& w : ws) c->words.push_back(c->Word(w.text, w.weight, w.casesens));
    c->order = order;
    c->cond.type = VKT_COND_STRUCT;
    c->cond.struct_num = static_cast<int32_t>(c->words.size());
    c->cond.struct_word = c->words.data();
    c->cond.struct_order = c->order.c_str();
  };
}

// Type 5: a word and a numeric item N1 = 1..2, "1 * 2".
Build WordAndItem(const std::string& word) {
  return [=](Cond* c) {
    MixCondEntry e{};
    e.entry_kind = 1;
    e.entry.word = c->Word(word);
    c->mix.push_back(e);
    MixCondEntry i{};
    i.entry_kind = 2;
    i.entry.item.item_number = 1;
    i.entry.item.item_type = 'N';
    i.entry.item.num_min_value = 1;
    i.entry.item.num_max_value = 2;
    i.entry.item.num_min_equal = 'I';
    i.entry.item.num_max_equal = 'I';
    c->mix.push_back(i);
    c->order = "1 * 2";
    c->cond.type = VKT_COND_MIX;
    c->cond.mix_num = 2;
    c->cond.mix = c->mix.data();
    c->cond.mix_order = c->order.c_str();
  };
}

CnetReferOptions Options(uint32_t max = 64, uint8_t kinds = 0xF0) {
  CnetReferOptions o{};
  o.kinds = kinds;
  o.all_numbered = 0x70;
  o.max_depth = 1;
  o.max_results = max;
  return o;
}

bool AllZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// "TEXT:WEIGHT^PARENT ... | ORDER" of a result and its list: the parent
// item of a related word, "item" for an item entry, "!C" for a word of
// case sensitivity other than N, " flag" when the maximum cut a lookup.
std::string Describe(const SearchCond& r, const CnetExpansionList* list, const CnetStatus& st) {
  bool mix = r.type == VKT_COND_MIX;
  int n = mix ? r.mix_num : r.struct_num;
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (!out.empty()) out += " ";
    if (mix && r.mix[i].entry_kind != 1) {
      out += "item";
      continue;
    }
    const StructWord& w = mix ? r.mix[i].entry.word : r.struct_word[i];
    out += std::string(w.wordp, static_cast<size_t>(w.wordlen)) + ":" + std::to_string(w.weight);
    if (w.casesens != 'N') out += std::string("!") + w.casesens;
    if (list->items[i].parent >= 0) out += "^" + std::to_string(list->items[i].parent);
  }
  out += " | " + std::string(mix ? r.mix_order : r.struct_order);
  if (st.result_flag != 0) out += " flag";
  return out;
}

class Expansion : public testing::Test {
 protected:
  void SetUp() override {
    Regist("D", kDefs, kKind);
    Regist("E", kEbcdicDefs, kEbcdicKind);
  }
  void TearDown() override {
    CnetStatus st{};
    vktCNETexpandSearchCond_Release(&handle_, &st);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(st.retcode, 0u);
  }
  void Regist(const char* name, const std::string& defs, uint8_t kind) {
    std::string path = dir_.Path(std::string(name) + ".txt");
    vkttest::WriteFile(path, defs);
    CnetDefFile def{};
    def.kind = 2;
    def.path = &path[0];
    CnetCodePage cp{};
    cp.kind = kind;
    CnetOptions o{};
    CnetStatus st{};
    vktCNETregist(name, dir_.path().c_str(), &def, &cp, &o, 0, &st);
    ASSERT_EQ(st.retcode, 0u) << st.errcode;
  }

  // The description of an expansion, or "rc/errcode"; a failure must leave
  // the result zeroed and the list null.
  std::string Expand(const Build& build, CnetReferOptions o = Options(), uint8_t mode = 1,
                     uint8_t kind = kKind, const char* name = "D", const std::string* dir = nullptr,
                     int reserved = 0) {
    Cond c;
    c.cond.codepage = kind;
    build(&c);
    CnetExpandOptions m{};
    m.mode = mode;
    std::memset(&result_, 0x5A, sizeof result_);
    void* list = &result_;
    vktCNETexpandSearchCond(&handle_, name, dir != nullptr ? dir->c_str() : dir_.path().c_str(),
                            &c.cond, &o, &m, reserved, &result_, &list, &st_);
    if (st_.retcode != 0) {
      EXPECT_TRUE(AllZero(&result_, sizeof result_));
      EXPECT_EQ(list, nullptr);
      return std::to_string(st_.retcode) + "/" + std::to_string(st_.errcode);
    }
    return Describe(result_, static_cast<const CnetExpansionList*>(list), st_);
  }

  TempDir dir_;
  void* handle_ = nullptr;
  SearchCond result_{};
  CnetStatus st_{};
};

TEST_F(Expansion, Table) {
  const std::string w64 = Ws(64), w65 = Ws(65);
  struct Row {
    const char* what;
    Build cond;
    CnetReferOptions options;
    std::string want;
  } rows[] = {
      // A block's words are numbered in key-form order: auto, automobile.
      {"and of two words", Query("\"car\" * \"red\""), Options(),
       "CAR:100 RED:100 AUTO:100^0 AUTOMOBILE:100^0 | ( 1 + 3 + 4 ) * 2 "},
      {"a word not in the dictionary", Query("\"bus\" * \"red\""), Options(),
       "BUS:100 RED:100 | 1 * 2 "},
      {"the same word twice: each term gets its related words",
       Query("\"car\" * ( \"red\" + \"car\" )"), Options(),
       "CAR:100 RED:100 CAR:100 AUTO:100^0 AUTOMOBILE:100^0 AUTO:100^2 AUTOMOBILE:100^2 | "
       "( 1 + 4 + 5 ) * ( 2 + ( 3 + 6 + 7 ) ) "},
      {"a term of 64 bytes is looked up", Words({{w64}}, "1"), Options(),
       w64 + ":100 LONG:100^0 | ( 1 + 2 )"},
      {"a term of 65 bytes is not", Words({{w65}}, "1"), Options(), w65 + ":100 | 1"},
      // Weights: 0 is first raised to 100; a related word's weight is the
      // term's times the strength in hundredths, but never 0, which the
      // engine would read as 100.
      {"weight 0", Words({{"blue", 0}}, "1"), Options(), "blue:100 AZURE:50^0 | ( 1 + 2 )"},
      {"weight 100, strength 50", Words({{"blue", 100}}, "1"), Options(),
       "blue:100 AZURE:50^0 | ( 1 + 2 )"},
      {"weight 1, strength 50", Words({{"blue", 1}}, "1"), Options(),
       "blue:1 AZURE:1^0 | ( 1 + 2 )"},
      {"weight 333, strength 50", Words({{"blue", 333}}, "1"), Options(),
       "blue:333 AZURE:166^0 | ( 1 + 2 )"},
      {"a word term gets case N", Words({{"car", 100, 'C'}, {"bus", 100, 'C'}}, "1 + 2"), Options(),
       "car:100 bus:100 AUTO:100^0 AUTOMOBILE:100^0 | ( 1 + 3 + 4 ) + 2"},
      {"words and items", WordAndItem("car"), Options(),
       "car:100 item AUTO:100^0 AUTOMOBILE:100^0 | ( 1 + 3 + 4 ) * 2"},
      {"a query with an item", Query("car * `N1=[1,2]`", VKT_COND_QUERY_ITEMS), Options(),
       "CAR:100 item AUTO:100^0 AUTOMOBILE:100^0 | ( 1 + 3 + 4 ) * 2 "},
      {"the maximum cuts a lookup", Query("\"car\" * \"blue\""), Options(1),
       "CAR:100 BLUE:100 AUTO:100^0 AZURE:50^1 | ( 1 + 3 ) * ( 2 + 4 )  flag"},
      {"synonyms not selected", Query("\"car\" * \"blue\""), Options(64, 0x40),
       "CAR:100 BLUE:100 AZURE:50^1 | 1 * ( 2 + 3 ) "},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Expand(r.cond, r.options), r.want) << r.what;
    st_ = CnetStatus{};
  }
}

// EBCDIC-type kinds: the blank 0x40 lies above the digits of the engine's
// expression, so no reference is rewritten; the related words are still
// added.
TEST_F(Expansion, EbcdicExpressionStaysAsItIs) {
  EXPECT_EQ(
      Expand(Words({{"\xc3\xc1\xd9"}, {"\xd9\xc5\xc4"}}, "1 * 2"), Options(), 1, kEbcdicKind, "E"),
      "\xc3\xc1\xd9:100 \xd9\xc5\xc4:100 \xc1\xe4\xe3\xd6:100^0 | 1 * 2");
}

TEST_F(Expansion, Refusals) {
  const std::string empty, half(2048, 'd'),
      pair = std::string(2047, 'a') + "\t" + std::string(2047, 'b');
  CnetReferOptions reserved1 = Options(), reserved2 = Options(), no_list = Options(),
                   bad_kind = Options(), bad_n = Options();
  reserved1.reserved1[13] = 1;
  reserved2.reserved2[0] = 1;
  no_list.list_count = 1;
  CnetKindEntry kind9{}, n0{};
  kind9.kind = 9;
  kind9.n = 1;
  n0.kind = 5;
  bad_kind.list_count = bad_n.list_count = 1;
  bad_kind.list = &kind9;
  bad_n.list = &n0;
  const Build car = Query("\"car\"");
  struct Row {
    const char* what;
    std::string got;
    const char* want;
  } rows[] = {
      {"maximum results 65", Expand(car, Options(65)), "503/605"},
      {"maximum results 0", Expand(car, Options(0)), "503/605"},
      {"mode 2", Expand(car, Options(), 2), "503/606"},
      {"mode 0", Expand(car, Options(), 0), "503/606"},
      {"empty directory", Expand(car, Options(), 1, kKind, "D", &empty), "502/602"},
      {"empty name", Expand(car, Options(), 1, kKind, ""), "502/602"},
      {"a directory of 2048 bytes", Expand(car, Options(), 1, kKind, "D", &half), "502/602"},
      // Each half of a pair may take 2047 bytes; that pair holds no D.
      {"a pair of two 2047-byte halves", Expand(car, Options(), 1, kKind, "D", &pair), "543/601"},
      {"no dictionary", Expand(car, Options(), 1, kKind, "X"), "543/601"},
      {"reserved argument", Expand(car, Options(), 1, kKind, "D", nullptr, 1), "504/604"},
      {"options bytes 2-15", Expand(car, reserved1), "504/604"},
      {"options bytes 33-47", Expand(car, reserved2), "504/604"},
      {"a list count without a list", Expand(car, no_list), "503/310"},
      {"a list entry of kind 9", Expand(car, bad_kind), "503/310"},
      {"a list entry with n 0", Expand(car, bad_n), "503/309"},
      // The engine's refusal of the condition: 10000 + its codes.
      {"two operators in a row", Expand(Query("\"car\" * * \"red\"")), "10104/11130"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;

  // Null records, and mode bytes 1-31.
  Cond c;
  c.cond.codepage = kKind;
  car(&c);
  CnetReferOptions o = Options();
  CnetExpandOptions m{};
  m.mode = 1;
  SearchCond result;
  std::memset(&result, 0x5A, sizeof result);
  const char* dir = dir_.path().c_str();
  vktCNETexpandSearchCond(&handle_, "D", dir, nullptr, &o, &m, 0, &result, nullptr, &st_);
  EXPECT_EQ(st_.errcode, 603u);
  EXPECT_TRUE(AllZero(&result, sizeof result));
  vktCNETexpandSearchCond(&handle_, "D", dir, &c.cond, nullptr, &m, 0, &result, nullptr, &st_);
  EXPECT_EQ(st_.errcode, 603u);
  vktCNETexpandSearchCond(&handle_, "D", dir, &c.cond, &o, nullptr, 0, &result, nullptr, &st_);
  EXPECT_EQ(st_.errcode, 603u);
  vktCNETexpandSearchCond(&handle_, "D", dir, &c.cond, &o, &m, 0, nullptr, nullptr, &st_);
  EXPECT_EQ(st_.errcode, 603u);
  m.reserved[30] = 1;
  vktCNETexpandSearchCond(&handle_, "D", dir, &c.cond, &o, &m, 0, &result, nullptr, &st_);
  EXPECT_EQ(st_.retcode, 504u);
  EXPECT_EQ(st_.errcode, 604u);
}

// A second call through the handle frees the first call's blocks and reuses
// the expansion; release frees the rest (the sanitizer build checks both).
TEST_F(Expansion, HandleAcrossCalls) {
  EXPECT_EQ(Expand(Query("\"car\"")), "CAR:100 AUTO:100^0 AUTOMOBILE:100^0 | ( 1 + 2 + 3 ) ");
  void* first = handle_;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Expand(Query("\"blue\" + \"red\"")), "BLUE:100 RED:100 AZURE:50^0 | ( 1 + 3 ) + 2 ");
  EXPECT_EQ(handle_, first);
  EXPECT_EQ(Expand(Query("\"car\" * * \"red\"")), "10104/11130");
  EXPECT_EQ(handle_, first);
  EXPECT_EQ(Expand(Query("\"car\"")), "CAR:100 AUTO:100^0 AUTOMOBILE:100^0 | ( 1 + 2 + 3 ) ");
  CnetStatus st{};
  vktCNETexpandSearchCond_Release(&handle_, &st);
  EXPECT_EQ(handle_, nullptr);
  vktCNETexpandSearchCond_Release(&handle_, &st);
  vktCNETexpandSearchCond_Release(nullptr, &st);
  EXPECT_EQ(st.retcode, 0u);
}

// The expanded condition goes straight to the engine's search: it finds the
// text that says automobile where car alone finds nothing. A call without
// handle holder keeps its result alive (until the library is unloaded).
TEST_F(Expansion, FindsWhatTheWordAloneMisses) {
  vkttest::BuildOptions build;
  build.parm = vkttest::TextIndexParm(kKind);
  vkttest::BuildOutcome b = vkttest::BuildTextIndex(
      dir_.path(), "T", {{1, "a red automobile"}, {2, "a blue car"}, {3, "red wine"}}, build);
  ASSERT_EQ(b.st.retcode, 0) << b.failed;
  auto docs = [&](const SearchCond& cond) {
    ResultSpec req{};
    req.res_type = VKT_RESULT_MEMORY;
    req.res_dataform = VKT_DATAFORM_DOCUMENTS;
    ApiStatus st{};
    VKTsearchIndex(nullptr, "T", dir_.path().c_str(), nullptr, cond, nullptr, nullptr, nullptr,
                   &req, &st);
    EXPECT_EQ(st.retcode, 0) << st.errcode;
    if (req.result_handle != nullptr) VKTsearchIndex_ReleaseResult(req.result_handle, &st);
    return req.result_docnum;
  };
  Cond c;
  c.cond.codepage = kKind;
  Query("\"car\" * \"red\"")(&c);
  EXPECT_EQ(docs(c.cond), 0);
  CnetReferOptions o = Options();
  CnetExpandOptions m{};
  m.mode = 1;
  SearchCond wide;
  vktCNETexpandSearchCond(nullptr, "D", dir_.path().c_str(), &c.cond, &o, &m, 0, &wide, nullptr,
                          &st_);
  ASSERT_EQ(st_.retcode, 0u) << st_.errcode;
  EXPECT_STREQ(wide.struct_order, "( 1 + 3 + 4 ) * 2 ");
  EXPECT_EQ(docs(wide), 1);
}

// Every allocation of the expansion (and of the searches inside it) failed
// in turn: each call ends in a memory status with the result zeroed, and a
// call after it works.
TEST_F(Expansion, AllocationFailures) {
  const std::string want = "CAR:100 RED:100 AUTO:100^0 AUTOMOBILE:100^0 | ( 1 + 3 + 4 ) * 2 ";
  // The handle first holds an expansion, so that the sweep reaches the
  // blocks of the call.
  ASSERT_EQ(Expand(Query("\"car\" * \"red\"")), want);
  std::set<uint32_t> errcodes;
  for (int n = 1;; ++n) {
    std::string got;
    bool fired;
    {
      vkttest::AllocFaultInjector fault(n);
      got = Expand(Query("\"car\" * \"red\""));
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_EQ(got, want) << n;
      break;
    }
    EXPECT_TRUE(st_.retcode == CNET_RC_MEMORY || st_.retcode == CNET_RC_ENGINE_BASE + 11) << got;
    if (st_.retcode == CNET_RC_MEMORY) errcodes.insert(st_.errcode);
    st_ = CnetStatus{};
    EXPECT_EQ(Expand(Query("\"car\" * \"red\"")), want) << n;
  }
  // With a handle: the texts, the items, the per-term ranges, the new term
  // array and the list record.
  EXPECT_EQ(errcodes, (std::set<uint32_t>{607, 611, 614, 617})) << errcodes.size();
  // Without a handle holder the expansion record itself is allocated.
  CnetStatus st{};
  vktCNETexpandSearchCond_Release(&handle_, &st);
  Cond c;
  c.cond.codepage = kKind;
  Query("\"car\"")(&c);
  CnetReferOptions o = Options();
  CnetExpandOptions m{};
  m.mode = 1;
  {
    vkttest::AllocFaultInjector fault(1);
    vktCNETexpandSearchCond(nullptr, "D", dir_.path().c_str(), &c.cond, &o, &m, 0, &result_,
                            nullptr, &st_);
  }
  EXPECT_EQ(st_.retcode, CNET_RC_MEMORY);
  EXPECT_EQ(st_.errcode, 609u);
}

}  // namespace
