// What a document adds to the pattern buffer: word, n-gram, marker, field
// and item keys with their positions.
#include "engine/index/doc_indexing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/index/create_work.h"
#include "engine/index/index_work.h"
#include "engine/storage/del_list.h"
#include "engine/storage/part_dump.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::TempDir;

// One pattern as text: kind, code, document, position, flag, key bytes (and
// the continuation bytes of a 'V' key).
std::string Describe(const VktPattern* p) {
  // A slot holds six key bytes. For a 'V' key, p->code counts its slots, so code 2 means one
  // continuation slot, with the length in byte 1 and the bytes from byte 2 on. For the 'F' and 'D'
  // patterns the code is no slot count, hence the test on the kind.
  std::string key = vktHexBytes(p->key, 6);
  if (p->kind == 'V') {
    for (int i = 1; i < p->code; ++i) {
      const unsigned char* c = vktPatternBytes(p + i);
      key += "+" + vktHexBytes(c + 2, c[1]);
    }
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, "%c %d %d@%d %s%s", p->kind, p->code, p->docno, p->pos,
                key.c_str(), p->flag == 2 ? " stop" : "");
  return buf;
}

// Keeps one index creation open, so that a test can read the handle's pattern buffer before the
// work is finished. The handle is owned here until a call fails: the failing call frees it, and h_
// must then be null or the destructor would end it a second time. Doc clears it itself; code that
// passes h() to a VKT function has to call Forget after a failure.
class Session {
 public:
  // Purpose 1 is used with full(), purpose 2 with item().
  explicit Session(IndexParm parm, char purpose = 1) {
    parm.index_purpose = purpose;
    SysParm sys{};
    sys.displaylog = 'N';
    ApiStatus st{};
    int maxdoc = 0;
    VKTcreateIndexInit(&h_, "IDX", dir_.path().c_str(), dir_.path().c_str(), 'N', 'B', &parm,
                       &sys, &maxdoc, &st);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(st.retcode, 0) << st.errcode;
  }
  ~Session() {
    // The work is cancelled, not committed. This body runs before dir_ is destroyed, so the
    // directory is still there for it.
    if (h_ != nullptr) {
      ApiStatus st{};
      VKTcreateIndexTerm(h_, 'C', &st);
    }
  }
  CreateWork* h() { return h_; }
  void Forget() { h_ = nullptr; }
  IndexWork* full() { return h_->full; }
  IndexWork* item() { return h_->item; }

  // *startpos goes in as the last position already used by the document and comes back as the new
  // last one. Type 1 adds a document, type 2 replaces one.
  ApiStatus Doc(int docno, const std::string& text, int* startpos, const BoundaryInfo* beip = nullptr,
                int type = 1) {
    // The call takes a writable buffer, so it gets a copy. Pointers in beip would have to point
    // into that copy, which a caller cannot see; tests with boundaries therefore call the function
    // themselves.
    std::string copy = text;
    DocInfo di{};
    di.usDocType = static_cast<uint16_t>(type);
    ApiStatus st{};
    VKTcreateIndexOneDocExt(h_, copy.empty() ? nullptr : &copy[0], static_cast<int>(copy.size()),
                            docno, startpos, const_cast<BoundaryInfo*>(beip), &di, &st);
    if (st.retcode != 0) h_ = nullptr;  // cancelled and freed
    return st;
  }

  // Lists the patterns in the order they were added, not sorted, and the expected lists depend on
  // that order.
  static std::vector<std::string> Patterns(const IndexWork* w) {
    std::vector<std::string> out;
    for (const VktPattern* p = w->patt.begin; p < w->patt.cur; ++p) {
      // A 'C' slot continues the 'V' key before it, and Describe has already printed its bytes
      // there.
      if (p->kind != 'C') out.push_back(Describe(p));
    }
    return out;
  }

 private:
  TempDir dir_;
  CreateWork* h_ = nullptr;
};

// The tests use two values of disable: 1 folds the case of letters, 2 leaves out the sentence
// markers. With index_type 2 an n-gram key pairs two units.
IndexParm Parm(uint8_t kind, uint8_t disable = 0, uint8_t type = 2) {
  IndexParm p{};
  p.codepage = kind;
  p.disable = disable;
  p.index_type = type;
  p.block_threshold = -1;
  p.block_size = -1;
  return p;
}

// A blank takes no position: a and b are 1 and 2, c and d are 3 and 4, so the call gives back 4. A
// word is one key at the position of its first unit. Each letter is its capital plus a class byte,
// which is 03 when case is folded.
TEST(DocIndexing, WordsOfKind8FoldedText) {
  Session s(Parm(8, 1));
  int startpos = 0;
  ASSERT_EQ(s.Doc(1, "ab cd", &startpos).retcode, 0);
  EXPECT_EQ(startpos, 4);
  EXPECT_EQ(Session::Patterns(s.full()),
            (std::vector<std::string>{"V 1 1@1 410342030000", "V 1 1@3 430344030000"}));
  // The document stays pending after the call, since more text for it may follow; its end marker
  // is not in the buffer yet.
  EXPECT_EQ(s.full()->pend_doc, 1);
  EXPECT_EQ(s.full()->pend_last, 4);
  EXPECT_EQ(s.full()->pend_count, 4);
}

// Without folding the class byte tells the case: 'A' gives 41 01 and 'b' gives 42 02, so "Ab" and
// "ab" have different keys.
TEST(DocIndexing, WordsKeepTheirCase) {
  Session s(Parm(8));
  int startpos = 0;
  ASSERT_EQ(s.Doc(1, "Ab cd", &startpos).retcode, 0);
  EXPECT_EQ(Session::Patterns(s.full()),
            (std::vector<std::string>{"V 1 1@1 410142020000", "V 1 1@3 430244020000"}));
}

// A non-word stretch gives n-grams from each unit, the last one padded; a
// stretch that does not begin the text also gives its prefix keys.
TEST(DocIndexing, NgramsAndPrefixKeys) {
  Session s(Parm(8));
  int startpos = 0;
  ASSERT_EQ(s.Doc(1, "#$%", &startpos).retcode, 0);
  EXPECT_EQ(Session::Patterns(s.full()),
            (std::vector<std::string>{"F 41 1@1 230424040000", "F 41 1@2 240425040000",
                                      "F 41 1@3 250400000000"}));
  // Here '#' stands at position 2 and is keyed twice: alone as the prefix key, then together with
  // '$'.
  Session t(Parm(8));
  startpos = 0;
  ASSERT_EQ(t.Doc(1, "a #$%", &startpos).retcode, 0);
  EXPECT_EQ(Session::Patterns(t.full()),
            (std::vector<std::string>{"V 1 1@1 410200000000", "F 41 1@2 230400000000",
                                      "F 41 1@2 230424040000", "F 41 1@3 240425040000",
                                      "F 41 1@4 250400000000"}));
  EXPECT_EQ(startpos, 4);
  // Three-byte units (kind 34): the same keys of 6 bytes, and a broken
  // last unit padded.
  Session u(Parm(34));
  startpos = 0;
  // The two bytes of the broken end count as a unit each, at positions 5 and 6, after a, #, $ and
  // % at 1 to 4. That is why startpos ends at 6.
  ASSERT_EQ(u.Doc(1, "a #$%\xe3\x80", &startpos).retcode, 0);
  EXPECT_EQ(Session::Patterns(u.full()),
            (std::vector<std::string>{"V 1 1@1 218100000000", "F 41 1@2 212304000000",
                                      "F 41 1@2 212304212404", "F 41 1@3 212404212504",
                                      "F 41 1@4 212504ffffff", "F 41 1@5 ffffff80ffff",
                                      "F 41 1@6 80ffff000000"}));
  EXPECT_EQ(startpos, 6);
}

// Kind 1, bigrams, three ideographs XYZ: XY at p, YZ at p + 1, Z padded at
// p + 2; not at the start of the text, X padded at p too.
TEST(DocIndexing, IdeographBigrams) {
  Session s(Parm(1));
  int startpos = 0;
  ASSERT_EQ(s.Doc(1, "\x93\x8c\x8b\x9e\x93\x73", &startpos).retcode, 0);
  EXPECT_EQ(Session::Patterns(s.full()),
            (std::vector<std::string>{"F 41 1@1 938c8b9e0000", "F 41 1@2 8b9e93730000",
                                      "F 41 1@3 937300000000"}));
  Session t(Parm(1));
  startpos = 0;
  // The word takes position 1 and the blank none, so the first ideograph is at 2.
  ASSERT_EQ(t.Doc(1, "a \x93\x8c\x8b\x9e\x93\x73", &startpos).retcode, 0);
  EXPECT_EQ(Session::Patterns(t.full()),
            (std::vector<std::string>{"V 1 1@1 410200000000", "F 41 1@2 938c00000000",
                                      "F 41 1@2 938c8b9e0000", "F 41 1@3 8b9e93730000",
                                      "F 41 1@4 937300000000"}));
}

// Korean (kind 3): the blank between two syllables is dropped, and each run
// start gets the key {8, 0} + its syllable.
TEST(DocIndexing, HangulWordStarts) {
  // The dropped blank leaves a trace in the third syllable: its lead byte be is stored as 5e, so
  // the pair b1b9 5eee differs from the same syllables written together. Runs start at 1 and 3,
  // and their keys come after the n-grams of the stretch.
  Session s(Parm(3));
  int startpos = 0;
  ASSERT_EQ(s.Doc(1, "\xc7\xd1\xb1\xb9 \xbe\xee", &startpos).retcode, 0);
  EXPECT_EQ(Session::Patterns(s.full()),
            (std::vector<std::string>{"F 41 1@1 c7d1b1b90000", "F 41 1@2 b1b95eee0000",
                                      "F 41 1@3 5eee00000000", "F 41 1@1 0800c7d10000",
                                      "F 41 1@3 08005eee0000"}));
}

// The same in UTF-8 (kind 34): the joined form (lead + 0x10) of the syllable
// after the dropped blank starts a run as well; ASCII and other units start
// none.
TEST(DocIndexing, HangulWordStartsUtf8) {
  // The syllable at 3 has its lead ec turned into fc because a blank between two syllables was
  // dropped before it. The last one, at 6, follows an accented letter, so it keeps its lead ea,
  // yet it still starts a run. The run key is {8, 0, 0} here, as units are three bytes wide.
  Session s(Parm(34));
  int startpos = 0;
  ASSERT_EQ(
      s.Doc(1, "\xed\x95\x9c\xea\xb5\xad \xec\x95\x85, \xc3\xa9 \xea\xb0\x80", &startpos).retcode,
      0);
  EXPECT_EQ(Session::Patterns(s.full()),
            (std::vector<std::string>{
                "F 41 1@1 ed959ceab5ad", "F 41 1@2 eab5adfc9585", "F 41 1@3 fc9585212c04",
                "F 41 1@4 212c04000000", "F 41 1@1 080000ed959c", "F 41 1@3 080000fc9585",
                "V 1 1@5 c38900000000", "F 41 1@6 eab080000000", "F 41 1@6 080000eab080"}));
}

// The marker stands at the first unit after the sentence end. In "ab. cd? e" the units before it
// fill positions 1 to 3 and 4 to 6, which gives 4 and 7. In the last row the stop inside "c.d" has
// no blank behind it and gives no marker, while the ideographic full stop needs none: it is unit
// 9, so its marker is at 10.
TEST(DocIndexing, SentenceEnds) {
  // The last text is split into two literals because a hex escape takes in every hex digit that
  // follows, and the 'f' would become part of \x82.
  const struct {
    uint8_t kind;
    const char* text;
    std::vector<std::string> markers;
  } rows[] = {
      {8, "ab. cd? e", {"D 0 1@4 000000000000", "D 0 1@7 000000000000"}},
      {34, "ab. cd? e", {"D 0 1@4 000000000000", "D 0 1@7 000000000000"}},
      {34,
       "ab! c.d, e\xe3\x80\x82"
       "f",
       {"D 0 1@4 000000000000", "D 0 1@10 000000000000"}},
  };
  for (const auto& r : rows) {
    Session s(Parm(r.kind));
    int startpos = 0;
    ASSERT_EQ(s.Doc(1, r.text, &startpos).retcode, 0);
    std::vector<std::string> markers;
    for (const std::string& p : Session::Patterns(s.full())) {
      if (p[0] == 'D') markers.push_back(p);
    }
    EXPECT_EQ(markers, r.markers) << r.text << " kind " << int{r.kind};
  }
  // The same text with disable 2 must give no marker at all.
  Session t(Parm(8, 2));
  int startpos = 0;
  ASSERT_EQ(t.Doc(1, "ab. cd? e", &startpos).retcode, 0);
  for (const std::string& p : Session::Patterns(t.full())) EXPECT_NE(p[0], 'D') << p;
}

// A document given in two calls continues its positions; a smaller start
// position fails and cancels the creation.
TEST(DocIndexing, DocumentInTwoCalls) {
  // The first call ends at position 4, so "ef" starts at 5 and the pending count grows to 6.
  Session s(Parm(8));
  int startpos = 0;
  ASSERT_EQ(s.Doc(3, "ab cd", &startpos).retcode, 0);
  ASSERT_EQ(s.Doc(3, "ef", &startpos).retcode, 0);
  EXPECT_EQ(startpos, 6);
  EXPECT_EQ(s.full()->pend_count, 6);
  EXPECT_EQ(Session::Patterns(s.full()).back(), "V 1 3@5 450246020000");
  // A new document starts again from 0. Its first call is also what closes document 3, so the end
  // marker appears now, behind the three words.
  ASSERT_EQ(s.Doc(4, "gh", &(startpos = 0)).retcode, 0);
  std::vector<std::string> all = Session::Patterns(s.full());
  EXPECT_EQ(all[3], "D 38 3@6 000000000000") << "one '&' for both calls";
  // Document 4 has already reached position 2, so going on from 1 would use a position twice.
  int back = 1;
  ApiStatus st = s.Doc(4, "ij", &back);
  EXPECT_EQ(st.retcode, 34);
  EXPECT_EQ(st.errcode, 1006);
}

// Mended: a replacement whose text gives no unit still hides the old
// document.
TEST(DocIndexing, EmptyReplacementMarksDeleted) {
  // No document 7 was ever added here; its number goes into the deletion list all the same.
  Session s(Parm(8));
  int startpos = 0;
  ApiStatus st = s.Doc(7, "", &startpos, nullptr, 2);
  ASSERT_EQ(st.retcode, 0);
  EXPECT_EQ(startpos, 0);
  EXPECT_TRUE(Session::Patterns(s.full()).empty());
  const CVktDelList* list = s.full()->sets[0].del_list;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 1u);
  EXPECT_EQ(list->numbers()[0], 7u);
  // Blanks give no unit either, so document 8 joins 7 in the list.
  ASSERT_EQ(s.Doc(8, "   ", &startpos, nullptr, 2).retcode, 0);
  EXPECT_EQ(s.full()->sets[0].del_list->count(), 2u);
}

TEST(DocIndexing, DelimitersAndFields) {
  Session s(Parm(8));
  std::string text = "ab  cd ef";
  std::string copy = text;
  int16_t numbers[2] = {5, 6};
  // A delimiter in a blank stretch belongs to the next unit: index 3 lies before 'c', position 3.
  // The one at the end of the text gets 7, one past the last unit.
  char* ptrs[2] = {&copy[3], &copy[9]};  // into the blanks; at the end
  FieldBoundary fields[1] = {};
  // The field covers "cd", its end pointer lying one past the last character. It gives a marker at
  // 3 and one at 5, both with the same key: 300 is 0x012c, stored as 01 and 2c with 0e after each.
  fields[0].fld_number = 300;
  fields[0].fld_start_ptr = &copy[4];
  fields[0].fld_end_ptr = &copy[6];
  BoundaryInfo b{};
  b.delimiter_count = 2;
  b.delimiter_NO = numbers;
  b.boundary_ptr = ptrs;
  b.fld_count = 1;
  b.fld_boundary = fields;
  DocInfo di{};
  di.usDocType = 1;
  ApiStatus st{};
  int startpos = 0;
  VKTcreateIndexOneDocExt(s.h(), &copy[0], static_cast<int>(copy.size()), 1, &startpos, &b, &di,
                          &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_EQ(Session::Patterns(s.full()),
            (std::vector<std::string>{"V 1 1@1 410242020000", "V 1 1@3 430244020000",
                                      "D 5 1@3 000000000000", "D 41 1@3 010e2c0e0000",
                                      "D 41 1@5 010e2c0e0000", "V 1 1@5 450246020000",
                                      "D 6 1@7 000000000000"}));
}

// Each row spoils one thing and leaves the rest valid, so that the status can come from that check
// alone: the hangul_marks flag, a pointer before or behind the text, delimiters in descending
// order, two refused delimiter numbers, and field number 0.
TEST(DocIndexing, BoundaryChecks) {
  struct Row {
    int16_t no;
    int at;      // index into the text, -1: before it
    int at2;     // second delimiter
    uint8_t hangul;
    int16_t field;
    int rc, ec;
  } rows[] = {
      {1, 1, 2, 1, 1, 2, 1008},   {1, -1, 2, 0, 1, 2, 1009},  {1, 1, 99, 0, 1, 2, 1009},
      {1, 3, 2, 0, 1, 109, 1010}, {33, 1, 2, 0, 1, 24, 1011}, {39, 1, 2, 0, 1, 24, 1011},
      {1, 1, 2, 0, 0, 120, 9},
  };
  for (const Row& r : rows) {
    // A failure frees the work, so every row needs a session of its own.
    Session s(Parm(8));
    std::string copy = "abcdef";
    int16_t numbers[2] = {r.no, 1};
    char* ptrs[2] = {r.at < 0 ? &copy[0] - 1 : &copy[static_cast<size_t>(r.at)],
                     r.at2 > 6 ? &copy[0] + r.at2 : &copy[static_cast<size_t>(r.at2)]};
    FieldBoundary f{};
    f.fld_number = r.field;
    f.fld_start_ptr = &copy[0];
    f.fld_end_ptr = &copy[1];
    BoundaryInfo b{};
    b.delimiter_count = 2;
    b.delimiter_NO = numbers;
    b.boundary_ptr = ptrs;
    b.hangul_marks = r.hangul;
    b.fld_count = 1;
    b.fld_boundary = &f;
    int startpos = 0;
    DocInfo di{};
    di.usDocType = 1;
    ApiStatus st{};
    VKTcreateIndexOneDocExt(s.h(), &copy[0], static_cast<int>(copy.size()), 9, &startpos, &b, &di,
                            &st);
    s.Forget();  // cancelled and freed by the failure
    EXPECT_EQ(st.retcode, r.rc) << r.no << " " << r.at;
    EXPECT_EQ(st.errcode, r.ec) << r.no << " " << r.at;
  }
}

// ---- items ----

struct Values {
  // The text values point into texts, so a copy of a filled object would still refer to the
  // strings of the original. Pass it by reference, as ItemDoc does.
  std::vector<ItemValue> v;
  std::vector<std::string> texts;
  Values& Num(int item, double value) {
    ItemValue x{};
    x.item_number = static_cast<int16_t>(item);
    x.item_type = 'N';
    x.num_value = value;
    v.push_back(x);
    return *this;
  }
  Values& Text(int item, const char* text) {
    // Keeps the strings in place while up to 1000 are added. A short std::string may hold its
    // characters inside the object, so a reallocation would leave the earlier char_ptr values
    // dangling.
    texts.reserve(1000);
    texts.emplace_back(text);
    ItemValue x{};
    x.item_number = static_cast<int16_t>(item);
    x.item_type = 'C';
    x.char_ptr = &texts.back()[0];
    x.char_len = static_cast<int16_t>(texts.back().size());
    v.push_back(x);
    return *this;
  }
};

ApiStatus ItemDoc(Session* s, int docno, Values& values, int type = 1) {
  DocInfo di{};
  di.usDocType = static_cast<uint16_t>(type);
  ApiStatus st{};
  VKTcreateItemIndexOneDocExt(s->h(), docno, static_cast<int>(values.v.size()), values.v.data(),
                              &di, &st);
  if (st.retcode != 0) s->Forget();
  return st;
}

// A double is stored so that its bytes sort by value: the sign bit of a positive number is flipped
// (1.0, 3ff0..., becomes bff0...), and all bits of a negative one (-2.0, c000..., becomes
// 3fff...). The trailing zeros of 1.0 and 2.0 need no second slot, the ff bytes of -2.0 do. Item
// 300, 0x012c, is split around the 1f as 81 and 2c.
TEST(ItemIndexing, NumericKeys) {
  Session s(Parm(8), 2);
  Values v;
  v.Num(3, 1.0).Num(3, 2.0).Num(300, -2.0);
  ASSERT_EQ(ItemDoc(&s, 1, v).retcode, 0);
  EXPECT_EQ(Session::Patterns(s.item()),
            (std::vector<std::string>{"V 1 1@1 031fbff00000", "V 1 1@2 031fc0000000",
                                      "V 2 1@3 811f2c3fffff+ffffffffff00",
                                      "D 38 1@4 000000000000"}));
}

// The second value of item 1 starts at 33021, which is 254 * 130 + 1: a full round of 254 items
// with 130 positions each lies before it. Inside a value the start mark, the units and the end
// mark follow one another, so "ab" takes 2 and 3 and its end mark 4.
TEST(ItemIndexing, TextValuesOwn130Positions) {
  Session s(Parm(8), 2);
  Values v;
  v.Text(1, "ab").Num(2, 1.0).Text(1, "cd");
  ASSERT_EQ(ItemDoc(&s, 4, v).retcode, 0);
  EXPECT_EQ(Session::Patterns(s.item()),
            (std::vector<std::string>{
                "V 1 4@1 021fbff00000",   // the numeric value comes first
                "F 41 4@1 010a00000000",  // the start mark of the first text value
                "V 1 4@2 410242020000", "F 41 4@4 010b00000000",
                "F 41 4@33021 010a00000000",  // the second occurrence of item 1
                "V 1 4@33022 430244020000", "F 41 4@33024 010b00000000",
                "D 38 4@33025 000000000000"}));
}

TEST(ItemIndexing, Checks) {
  struct Row {
    const char* what;
    int rc, ec;
  } rows[] = {{"type", 117, 5}, {"number", 114, 5}, {"reserved", 128, 1708}, {"many", 119, 5}};
  for (const Row& r : rows) {
    Session s(Parm(8), 2);
    Values v;
    std::string w = r.what;
    if (w == "type") {
      v.Num(1, 1.0);
      v.v[0].item_type = 'X';
    } else if (w == "number") {
      // The number is refused for a text value; NumericKeys shows that a numeric value may have
      // item number 300.
      v.Text(255, "a");
    } else if (w == "reserved") {
      v.Num(1, 1.0);
      v.v[0].reserved2[3] = 1;
    } else {
      for (int i = 0; i < 1025; ++i) v.Text(7, "x");
    }
    ApiStatus st = ItemDoc(&s, 5, v);
    EXPECT_EQ(st.retcode, r.rc) << r.what;
    EXPECT_EQ(st.errcode, r.ec) << r.what;
  }
}

TEST(ItemIndexing, EmptyReplacementMarksDeleted) {
  Session s(Parm(8), 2);
  Values none;
  DocInfo di{};
  di.usDocType = 2;
  ApiStatus st{};
  // No values at all, passed as count 0 and a null array, is valid for a replacement.
  VKTcreateItemIndexOneDocExt(s.h(), 6, 0, nullptr, &di, &st);
  ASSERT_EQ(st.retcode, 0);
  EXPECT_TRUE(Session::Patterns(s.item()).empty()) << "not even a document end";
  ASSERT_NE(s.item()->sets[0].del_list, nullptr);
  EXPECT_EQ(s.item()->sets[0].del_list->numbers()[0], 6u);
}

}  // namespace
