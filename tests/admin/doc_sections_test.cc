// The sections of a document: which tag gives which field, where each
// section starts and ends, the badly formed documents, the order of the
// sections, and the two searches (byte scan and string search).
#include "admin/doc_sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Section {
  int field;
  std::string text;
  bool operator==(const Section& o) const { return field == o.field && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Section& s) {
  return os << "{" << s.field << ", \"" << s.text << "\"}";
}

struct Split {
  int result;
  std::vector<Section> sections;
};

void SetTags(const std::vector<std::string>& tags) {
  std::vector<char*> pointers;
  for (const std::string& t : tags) pointers.push_back(const_cast<char*>(t.c_str()));
  setSectionTags(pointers.data(), static_cast<int>(pointers.size()));
}

Split Sections(const std::string& doc, int kind, bool utf8 = false) {
  BoundaryInfo boundaries;
  std::memset(&boundaries, 0, sizeof boundaries);
  std::vector<FieldBoundary> entries(kSectionTags);
  std::memset(entries.data(), 0, entries.size() * sizeof(FieldBoundary));
  int32_t length = static_cast<int32_t>(doc.size());
  int result = utf8 ? splitUtf8Sections(doc.data(), length, &boundaries, entries.data())
                    : splitTextSections(doc.data(), length, &boundaries, entries.data(), kind);
  Split out{result, {}};
  EXPECT_EQ(entries.data(), boundaries.fld_boundary);
  for (int i = 0; i < boundaries.fld_count; ++i) {
    const FieldBoundary& f = boundaries.fld_boundary[i];
    EXPECT_LE(doc.data(), f.fld_start_ptr);
    EXPECT_LE(f.fld_end_ptr, doc.data() + doc.size());
    out.sections.push_back({f.fld_number, std::string(f.fld_start_ptr, f.fld_end_ptr)});
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> tags;
  std::string doc;
  int kind;
  int result;
  std::vector<Section> sections;
};

TEST(DocSections, Cases) {
  const std::vector<Case> cases = {
      {"two tags, the last to the end", {"TITLE:", "BODY:"}, "TITLE: a\n\nBODY: b", 6, 0, {{1, " a"}, {2, " b"}}},
      // BODY: is not the last tag: without an empty line after it, it
      // gives no section; NOTE: does not occur.
      {"not last without empty line", {"TITLE:", "BODY:", "NOTE:"}, "TITLE: a\n\nBODY: b", 6, -1, {{1, " a"}}},
      {"a tag that does not occur", {"A:", "B:"}, "A: x\n\nrest", 6, -1, {{1, " x"}}},
      {"ordered by position", {"BODY:", "TITLE:"}, "TITLE: t\n\nBODY: b\n\n", 6, 0, {{2, " t"}, {1, " b"}}},
      {"first occurrence only", {"A:", "B:"}, "A: one\n\nA: two\n\nB: z", 6, 0, {{1, " one"}, {2, " z"}}},
      {"CR LF empty line", {"A:", "B:"}, "A: x\r\n\r\nB: y", 6, 0, {{1, " x"}, {2, " y"}}},
      // The string search prefers a later "\n\n" to an earlier "\r\n\r\n";
      // the byte scan takes whichever comes first.
      {"string search", {"A:", "B:"}, "A: x\r\n\r\ny\n\nB: z", 6, 0, {{1, " x\r\n\r\ny"}, {2, " z"}}},
      {"byte scan", {"A:", "B:"}, "A: x\r\n\r\ny\n\nB: z", 1, 0, {{1, " x"}, {2, " z"}}},
      // The string search ends at the first NUL; the byte scan reads the
      // whole length, and its last section still ends at a NUL.
      {"string search stops at NUL", {"A:", "B:"}, std::string("A: x\n\n\0B: y", 11), 6, -1, {{1, " x"}}},
      {"byte scan past NUL", {"A:", "B:"}, std::string("A: x\n\n\0B: y\0z", 13), 9, 0, {{1, " x"}, {2, " y"}}},
      {"empty section", {"A:", "B:"}, "B: y\n\nA:", 6, -1, {{2, " y"}}},
      {"empty line right after the tag", {"A:", "B:"}, "A:\n\nB: y", 6, -1, {{2, " y"}}},
      {"no tag occurs", {"A:"}, "plain text", 35, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTags(c.tags);
    Split s = Sections(c.doc, c.kind);
    EXPECT_EQ(c.result, s.result);
    EXPECT_EQ(c.sections, s.sections);
  }
}

// Tags given in a single-byte page are found in text converted to UTF-8
// by their converted form.
TEST(DocSections, Utf8TagsFromTheDatabasePage) {
  SetTags({"\xC9T\xC9:", "B:"});  // ÉTÉ: in Latin-1
  ASSERT_EQ(0, convertSectionTags(819));
  EXPECT_STREQ("\xC3\x89T\xC3\x89:", sectionTagsUtf8()[0].text);
  EXPECT_EQ(6, sectionTagsUtf8()[0].length);
  Split s = Sections("\xC3\x89T\xC3\x89: chaud\n\nB: froid", 34, true);
  EXPECT_EQ(0, s.result);
  EXPECT_EQ((std::vector<Section>{{1, " chaud"}, {2, " froid"}}), s.sections);
}

TEST(DocSections, TableEntries) {
  EXPECT_FALSE(setSectionTags(nullptr, 0));
  std::string thirty(30, 'x');
  char* tags[] = {const_cast<char*>(thirty.c_str()), nullptr, const_cast<char*>("late")};
  EXPECT_TRUE(setSectionTags(tags, 3));
  EXPECT_EQ(thirty, sectionTags()[0].text);
  EXPECT_EQ(30, sectionTags()[0].length);
  // A missing entry ends the list.
  EXPECT_EQ(0, sectionTags()[1].length);
  EXPECT_EQ(0, sectionTags()[2].length);
}

}  // namespace
