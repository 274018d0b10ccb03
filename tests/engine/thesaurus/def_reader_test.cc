/*
 * Runs small definition files, written out as bytes, through the reader and compares short text
 * summaries of what comes back. Read does the whole cycle: it stores the bytes in a temporary
 * file, opens it, reads block after block until the end or a failure, and closes the reader.
 * Describe turns a block into one line of text with the help of Text and Letter, and Warnings
 * boils the captured standard error down to numbers and lines. A failure is added after the blocks
 * read before it, so one string shows both how far the reader got and why it stopped.
 */
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/def_reader.h"
#include "engine/thesaurus/word_form.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::TempDir;

// A word as text, its key form turned back, in lower case for reading.
// The item key form comes back in upper case; EBCDIC letters (037 layout)
// are shown as their ASCII letters.
char Letter(unsigned char c) {
  // The EBCDIC letters lie in three separate runs, all above the ASCII letters, so one function
  // serves both without knowing the kind. For example 0xC3 0xC1 0xD9 becomes c, a, r: 0xD9 is 8
  // above 0xD1, and j + 8 is r.
  if (c >= 0xC1 && c <= 0xC9) return static_cast<char>('a' + (c - 0xC1));
  if (c >= 0xD1 && c <= 0xD9) return static_cast<char>('j' + (c - 0xD1));
  if (c >= 0xE2 && c <= 0xE9) return static_cast<char>('s' + (c - 0xE2));
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return static_cast<char>(c);
}

// The word is not terminated: its bytes start at offset in the block's shared text and run for
// length bytes.
std::string Text(CodePageKind kind, const CnetDefBlock& b, const CnetDefWord& w) {
  unsigned char out[512];
  size_t n = 0;
  ApiStatus engine{};
  EXPECT_TRUE(vktCnetTextForm(kind, b.text + w.offset, w.length, out, sizeof out, &n, &engine));
  std::string s;
  for (size_t i = 0; i < n; ++i) s += Letter(out[i]);
  return s;
}

// "C,c@LINE[member member:strength relation=C,c ...]" per block, blocks
// separated by "; ". A failure ends the text with "E<reason>@<line>" (or
// "E<retcode>/<errcode>" for others).
std::string Describe(CodePageKind kind, const CnetDefBlock& b) {
  std::string s = std::to_string(b.head_class) + "," + std::to_string(b.head_code) + "@" +
                  std::to_string(b.head_line) + "[";
  // One array holds the members and the relations. Strength 100 is left out as the default, and
  // rel_class 255 marks a word without a relation, that is a member. The words come in sorted
  // order, not in the order of the lines: automobile is shown before car although car was read
  // first.
  for (uint32_t i = 0; i < b.member_count + b.relation_count; ++i) {
    const CnetDefWord& w = b.words[i];
    if (i > 0) s += " ";
    s += Text(kind, b, w);
    if (w.strength != 100) s += ":" + std::to_string(w.strength);
    if (w.rel_class != 255) s += "=" + std::to_string(w.rel_class) + "," + std::to_string(w.rel_code);
  }
  return s + "]";
}

// The warnings on standard error as "701@L", "705@L/L2", ...
std::string Warnings(const std::string& err) {
  std::string out;
  std::regex re("vktC(70[0-9])W: Warning: (?:line ([0-9]+))?[^\\n]*?(?:line ([0-9]+))?\\.  ");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), re); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    if (!out.empty()) out += " ";
    out += m[1].str();
    if (m[2].matched) out += "@" + m[2].str();
    if (m[3].matched) out += "/" + m[3].str();
  }
  return out;
}

struct Outcome {
  std::string blocks;
  std::string warnings;
};

// Null options are passed to the reader, which leaves its warnings on; the rows depend on that.
Outcome Read(const std::string& bytes, CodePageKind kind) {
  TempDir dir;
  std::string path = dir.Path("defs.txt");
  vkttest::WriteFile(path, bytes);
  CnetDefReader r;
  CnetStatus st{};
  Outcome o;
  // Capturing starts before the open and ends after the close, so warnings from any of the steps
  // are caught.
  testing::internal::CaptureStderr();
  if (vktCnetDefOpen(&r, path.c_str(), kind, &st)) {
    for (;;) {
      CnetDefBlock b;
      bool end = false;
      // A failure and the normal end both leave the loop; only the retcode, looked at below, tells
      // them apart.
      if (!vktCnetDefRead(&r, nullptr, &b, &end, &st) || end) break;
      if (!o.blocks.empty()) o.blocks += "; ";
      o.blocks += Describe(kind, b);
    }
  }
  // Runs after a failed open too, so close has to accept a reader that holds no file.
  vktCnetDefClose(&r, &st);
  o.warnings = Warnings(testing::internal::GetCapturedStderr());
  if (st.retcode != 0) {
    if (!o.blocks.empty()) o.blocks += "; ";
    // Input file errors must carry the path and the line. Other failures have no line to show, so
    // both codes are printed instead.
    if (st.retcode == CNET_RC_INPUT_FILE) {
      o.blocks += "E" + std::to_string(st.errcode) + "@" + std::to_string(st.line);
      EXPECT_EQ(std::string(st.errfname1), path);
    } else {
      o.blocks += "E" + std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
    }
  }
  return o;
}

struct Row {
  const char* what;
  std::string bytes;
  std::string blocks;
  std::string warnings;
  // The rows with words of 64 and 65 bytes use kind 8, because in kind 34 a w takes three bytes of
  // key form: 43 of them already make 129 bytes, which is refused.
  CodePageKind kind = 34;
};

// Pads a line from the left so that the word at its end falls on the 255-byte limit. 251 blanks
// and car make 254 bytes, which pass quietly; 250 blanks and carxxxxx make 258, of which carxx is
// left.
std::string Blanks(size_t n) { return std::string(n, ' '); }

// In the summaries a relation number n from 1 to 128 becomes the code 127 + n: 3 gives 130 and 128
// gives 255, the most a byte can hold. Codes below 128 are thus left to relations without a
// number, such as 3,1 for a synonym.
TEST(DefReader, AsciiTable) {
  // Two outcomes are kept apart here. A block with too few words is dropped with warning 702 or
  // 703 and reading goes on, while a syntax error ends the reading, though the blocks before it
  // still count.
  const std::vector<Row> rows = {
      {"synonym head, strength", ":WORDS:SYNONYM\ncar\nautomobile :80\n",
       "3,1@1[automobile:80 car]", ""},
      {"blank before the head keyword: no head", ":WORDS :SYNONYM\ncar\nauto\n", "", "703@1"},
      {"numbered relation", ":WORDS\ncar\n.RELATED_TO(3) engine\n", "0,0@1[car engine=3,130]",
       ""},
      {"number 0", ":WORDS\ncar\n.RELATED_TO(0) engine\n", "E6@3", ""},
      {"number 129", ":WORDS\ncar\n.LOWER_THAN(129) engine\n", "E6@3", ""},
      {"number 128, bytes after it unread", ":WORDS\ncar\n.LOWER_THAN(128x)y engine\n",
       "0,0@1[car engine=2,255]", ""},
      {"number without opening", ":WORDS\ncar\n.RELATED_TO3 engine\n", "E4@3", ""},
      {"opening without closing", ":WORDS\ncar\n.RELATED_TO(3 engine\n", "E5@3", ""},
      {"synonym head takes no number", ":WORDS:SYNONYM(2)\na\nb\n", "E3@1", ""},
      {"numbered related head", ":WORDS:RELATED(5)\na\nb\n", "3,132@1[a b]", ""},
      {"unknown head keyword", ":WORDS:OTHER\na\nb\n", "E3@1", ""},
      {"unknown relation keyword", ":WORDS\na\n.BROADER x\n", "E3@3", ""},
      {"relation keywords", ":WORDS\na\n.SYNONYM_OF s\n.HIGHER_THAN(1) h\n.LOWER_THAN l\n",
       "0,0@1[a h=1,128 l=2,1 s=3,1]", ""},
      {"strength 0", ":WORDS:SYNONYM\nword :0\nb\n", "E10@2", ""},
      {"strength 101", ":WORDS:SYNONYM\nword :101\nb\n", "E10@2", ""},
      {"lone strength separator", ":WORDS:SYNONYM\nword :\nb\n", "E9@2", ""},
      {"strength not a number", ":WORDS:SYNONYM\nword :1x\nb\n", "E9@2", ""},
      {"strength with a blank before its digits", ":WORDS:SYNONYM\nword : 7\nb\n",
       "3,1@1[b word:7]", ""},
      {"separator inside a word", ":WORDS:SYNONYM\nnew york\na:b\n", "3,1@1[a:b new york]", ""},
      {"member line starting with the strength separator", ":WORDS:SYNONYM\na\nb\n:80\n",
       "3,1@1[a b]; E2@4", ""},
      {"member before any head", "car\n:WORDS\n", "E2@1", ""},
      {"relation without word", ":WORDS\na\n.SYNONYM_OF\n", "E7@3", ""},
      {"strength without word", ":WORDS\na\n.SYNONYM_OF :50\n", "E7@3", ""},
      {"word of 64 bytes", ":WORDS:SYNONYM\n" + std::string(64, 'w') + "\nb\n",
       "3,1@1[b " + std::string(64, 'w') + "]", "", 8},
      {"word of 65 bytes", ":WORDS:SYNONYM\n" + std::string(65, 'w') + "\nb\n", "E8@2", "", 8},
      {"key form of 129 bytes", ":WORDS:SYNONYM\n" + std::string(43, 'w') + "\nb\n", "E8@2", ""},
      {"comment mark after blanks is a word", ":WORDS:SYNONYM\n  *car\n#x\nauto\n",
       "3,1@1[*car auto]", ""},
      {"one member and no relation", ":WORDS:SYNONYM\na\n", "", "703@1"},
      {"no member", ":WORDS\n.SYNONYM_OF x\n:WORDS:SYNONYM\na\nb\n", "3,1@3[a b]", "702@1"},
      {"repeated word: the latest line stays", ":WORDS:SYNONYM\nb\na\nb :50\n",
       "3,1@1[a b:50]", "705@2/4"},
      {"a block that loses its members is ignored, the rest is read",
       ":WORDS\na\n.HIGHER_THAN a\n:WORDS:SYNONYM\nb\nc\n", "3,1@4[b c]", "705@2/3 702@1"},
      {"CR LF counts once, lone CR ends a line",
       ":WORDS:SYNONYM\r\na\r\n\r\nb\rc\r\n:WORDS:SYNONYM(2)\r\n", "3,1@1[a b c]; E3@6", ""},
      {"comments and blank lines only", "* one\n\n# two\n   \n", "", ""},
      {"no line end at the end of the file", ":WORDS:SYNONYM\na\nb", "3,1@1[a b]", ""},
      {"254 bytes and LF", ":WORDS:SYNONYM\n" + Blanks(251) + "car\nbus\n", "3,1@1[bus car]", ""},
      {"255 bytes and LF", ":WORDS:SYNONYM\n" + Blanks(248) + "car :80\nbus\n",
       "3,1@1[bus car:80]", "701@2"},
      {"255 bytes and CR LF", ":WORDS:SYNONYM\r\n" + Blanks(252) + "car\r\nbus\r\n:WORDS:X\n",
       "3,1@1[bus car]; E3@4", "701@2"},
      {"a longer line is cut at 255 bytes", ":WORDS:SYNONYM\n" + Blanks(250) + "carxxxxx\nbus\n",
       "3,1@1[bus carxx]", "701@2"},
      {"a long comment line gives no warning", "*" + std::string(300, 'c') + "\n:WORDS\na\n",
       "", "703@2"},
  };
  // Both strings are compared in full, so an empty warnings field means that the row must not warn
  // at all.
  for (const Row& row : rows) {
    Outcome o = Read(row.bytes, row.kind);
    EXPECT_EQ(o.blocks, row.blocks) << row.what;
    EXPECT_EQ(o.warnings, row.warnings) << row.what;
  }
}

TEST(DefReader, EbcdicSyntax) {
  const unsigned char kWordsSynonym[] = {0x7A, 0xE6, 0xD6, 0xD9, 0xC4, 0xE2, 0x7A, 0xE2,
                                         0xE8, 0xD5, 0xD6, 0xD5, 0xE8, 0xD4};
  const unsigned char kHigherThan[] = {0x4B, 0xC8, 0xC9, 0xC7, 0xC8, 0xC5, 0xD9,
                                       0x6D, 0xE3, 0xC8, 0xC1, 0xD5};
  // Joins pieces given as byte values, since the literals in this source are ASCII and could not
  // spell EBCDIC text.
  auto bytes = [](std::initializer_list<std::vector<unsigned char>> parts) {
    std::string s;
    for (const auto& p : parts) s.append(p.begin(), p.end());
    return s;
  };
  std::vector<unsigned char> head(kWordsSynonym, kWordsSynonym + sizeof kWordsSynonym);
  // The first 6 bytes stop before the second 0x7A, which gives a head without a relation keyword.
  std::vector<unsigned char> head_plain(kWordsSynonym, kWordsSynonym + 6);
  std::vector<unsigned char> higher(kHigherThan, kHigherThan + sizeof kHigherThan);
  const std::vector<unsigned char> kNL = {0x15}, kLF = {0x25}, kCR = {0x0D}, kBlank = {0x40};
  const std::vector<unsigned char> kCar = {0xC3, 0xC1, 0xD9}, kBus = {0xC2, 0xE4, 0xE2};
  const std::vector<unsigned char> kComment = {0x5C, 0xC3};  // *C

  // Blanks 0x40 and NL, LF and CR LF as line ends; 0x5C a comment.
  Outcome o = Read(bytes({head, kNL, kBlank, kCar, kBlank, kLF, kComment, kCR, kLF, kBus, kNL,
                          head_plain, kNL, kCar, kNL, higher, kBlank, kBus, kNL}),
                   15);
  EXPECT_EQ(o.blocks, "3,1@1[bus car]; 0,0@5[car bus=1,1]");
  EXPECT_EQ(o.warnings, "");

  // The ASCII keyword is nothing in EBCDIC; a strength in ASCII digits is
  // separators only.
  o = Read(":WORDS\na\n", 15);
  EXPECT_EQ(o.blocks, "E2@1");
  o = Read(bytes({head, kNL, kCar, kBlank, {0x7A, '8', '0'}, kNL, kBus, kNL}), 15);
  EXPECT_EQ(o.blocks, "E9@2");

  // Numbers in EBCDIC digits (0xF0-0xF9) with the signs 0x4E and 0x60,
  // refused as their ASCII spellings would be.
  const std::vector<unsigned char> kSep = {0x7A};
  struct NumberRow {
    const char* what;
    std::vector<unsigned char> number;  // after "CAR :"
    const char* blocks;
  } numbers[] = {
      {"80", {0xF8, 0xF0}, "3,1@1[bus car:80]"},
      {"+80", {0x4E, 0xF8, 0xF0}, "3,1@1[bus car:80]"},
      {"blank, 7", {0x40, 0xF7}, "3,1@1[bus car:7]"},
      {"-5", {0x60, 0xF5}, "E10@2"},
      {"0", {0xF0}, "E10@2"},
      {"101", {0xF1, 0xF0, 0xF1}, "E10@2"},
      {"1 and a letter", {0xF1, 0xC1}, "E9@2"},
      {"1 and an ASCII 1", {0xF1, '1'}, "3,1@1[bus car:1]"},
  };
  for (const NumberRow& row : numbers) {
    o = Read(bytes({head, kNL, kCar, kBlank, kSep, row.number, kNL, kBus, kNL}), 15);
    EXPECT_EQ(o.blocks, row.blocks) << row.what;
  }
  const std::vector<unsigned char> kOpen = {0x4D}, kClose = {0x5D};
  o = Read(bytes({head_plain, kNL, kCar, kNL, higher, kOpen, {0xF3}, kClose, kBlank, kBus, kNL}),
           15);
  // The same rule as in ASCII: number 3 becomes code 130, here with class 1 of the higher
  // relation.
  EXPECT_EQ(o.blocks, "0,0@1[car bus=1,130]");
  o = Read(bytes({head_plain, kNL, kCar, kNL, higher, kOpen, {0xF0}, kClose, kBlank, kBus, kNL}),
           15);
  EXPECT_EQ(o.blocks, "E6@3");
  // An ASCII digit is a separator: the keyword token ends at it, unclosed.
  o = Read(bytes({head_plain, kNL, kCar, kNL, higher, kOpen, {'3'}, kClose, kBlank, kBus, kNL}),
           15);
  EXPECT_EQ(o.blocks, "E5@3");

  // Comment mark 2 differs for kinds 28 and 33.
  std::vector<unsigned char> c28 = {0xEC, 0xC3}, c33 = {0x63, 0xC3}, c15 = {0x7B, 0xC3};
  EXPECT_EQ(Read(bytes({c28, kNL, head, kNL, kCar, kNL, kBus, kNL}), 28).blocks, "3,1@2[bus car]");
  EXPECT_EQ(Read(bytes({c33, kNL, head, kNL, kCar, kNL, kBus, kNL}), 33).blocks, "3,1@2[bus car]");
  EXPECT_EQ(Read(bytes({c15, kNL, head, kNL, kCar, kNL, kBus, kNL}), 15).blocks, "3,1@2[bus car]");
  // The mark of kind 15 means nothing special in kind 28: the line is taken as a word before any
  // head, which is reason 2.
  EXPECT_EQ(Read(bytes({c15, kNL, head, kNL, kCar, kNL, kBus, kNL}), 28).blocks, "E2@1");
}

// An open that fails must fill in the codes and the file name by itself. The close at the end
// checks that a reader that was never opened and a null status are both accepted.
TEST(DefReader, OpenFailureNamesTheFile) {
  CnetDefReader r;
  CnetStatus st{};
  EXPECT_FALSE(vktCnetDefOpen(&r, "/nonexistent/defs.txt", 34, &st));
  EXPECT_EQ(st.retcode, 510u);
  EXPECT_EQ(st.errcode, 450u);
  EXPECT_STREQ(st.errfname1, "/nonexistent/defs.txt");
  vktCnetDefClose(&r, nullptr);
}

}  // namespace
