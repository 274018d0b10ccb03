// A memory result of one entry per document holds, for each document, the
// first entry that the occurrence form of the same search gives it: the
// document step may stop at a term's first hit only where nothing else of
// the window changes what is recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

struct Entry {
  int doc, pos, len, weight, word_rule;
  bool operator==(const Entry& o) const {
    return doc == o.doc && pos == o.pos && len == o.len && weight == o.weight &&
           word_rule == o.word_rule;
  }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.doc << " " << e.pos << " " << e.len << " " << e.weight << " " << e.word_rule
            << "}";
}

// The entries of a memory result in the given form, through a kept handle;
// the status and counts land in *st, *docs, *occs.
std::vector<Entry> Search(SearchHandle** h, const std::string& dir, const std::string& query,
                          uint8_t form, ApiStatus* st, int* docs, int* occs) {
  std::vector<Entry> out;
  for (const Occurrence& o : vkttest::SearchEntries(h, dir, "IDX", query, 34, form, st, docs, occs)) {
    out.push_back({o.doc, o.pos, o.len, o.weight, o.word_rule});
  }
  return out;
}

struct Index {
  uint8_t ngram, word_rule;
};

// Every query over an index of docs of each kind: the documents form holds
// each document's first entry of the occurrences form, one entry each.
void ExpectFirstOccurrences(const std::vector<vkttest::TextDoc>& docs,
                            const std::vector<Index>& indexes,
                            const std::vector<const char*>& queries) {
  for (const Index& ix : indexes) {
    SCOPED_TRACE("n-gram " + std::to_string(ix.ngram) + " word rule " + std::to_string(ix.word_rule));
    TempDir dir;
    vkttest::BuildOptions opts;
    opts.parm = vkttest::TextIndexParm(34, 1);
    opts.parm.index_type = ix.ngram;
    opts.parm.word_rule = ix.word_rule;
    ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
    SearchHandle* kept = nullptr;
    for (const char* q : queries) {
      SCOPED_TRACE(q);
      ApiStatus st{};
      int d1 = 0, o1 = 0, d2 = 0, o2 = 0;
      const std::vector<Entry> all = Search(&kept, dir.path(), q, VKT_DATAFORM_OCCURRENCES, &st, &d1, &o1);
      ASSERT_EQ(st.retcode, 0) << st.errcode;
      const std::vector<Entry> firsts = Search(&kept, dir.path(), q, VKT_DATAFORM_DOCUMENTS, &st, &d2, &o2);
      ASSERT_EQ(st.retcode, 0) << st.errcode;
      std::vector<Entry> want;
      for (const Entry& e : all) {
        if (want.empty() || want.back().doc != e.doc) want.push_back(e);
      }
      EXPECT_EQ(firsts, want);
      EXPECT_EQ(d2, d1);
      EXPECT_EQ(o2, d1) << "one entry a document";
      EXPECT_GE(o1, d1);
    }
    ApiStatus st{};
    VKTsearchIndex_Release(&kept, &st);
  }
}

TEST(DocumentForm, EachDocumentHoldsItsFirstOccurrence) {
  const std::vector<vkttest::TextDoc> docs = {
      {1, "apple pie and apple tart, apple again"},
      {2, "tart with apple; pie pie pie"},
      {3, "pie alone, then pie"},
      {4, "applesauce apple pie apple pie"},
      {5, "tart tart apple"},
      {6, "nothing here"},
      {7, "apple"},
      {8, "pie apple tart pie apple"},
      // The terms meet in one sentence only after their first hits.
      {9, "apple. tart. pie apple"},
      {10, "pie. tart. apple pie"},
  };
  // Words by their bigram pieces (and the X-index), and by single units
  // under word rule 1.
  ExpectFirstOccurrences(docs, {Index{2, 0}, Index{1, 1}},
                         {"apple", "pie", "tart", "apple * pie", "apple + tart", "apple - tart",
                          "pie - apple", "(apple + tart) * pie", "pie * (apple - tart)",
                          "apple * pie * tart", "\"apple pie\"", "app*", "apple *0 pie",
                          "apple%80", "apple + \"pie pie\""});
}

// Terms of two bigram pieces in documents that hold every piece of both
// without the terms (pieces apart, out of order, overlapping), one of the
// terms, both, or both only late in the document; terms of unlike
// frequency in either order.
TEST(DocumentForm, TermsOfPiecesEachDocumentHoldsItsFirstOccurrence) {
  const std::vector<vkttest::TextDoc> docs = {
      {1, "書かれている。ない場合もある"},
      {2, "れて、ていない。場合"},
      {3, "されていない場合"},
      {4, "ない場合だけ"},
      {5, "されている"},
      {6, "れてていないな場合"},
      {7, "場合ないれていれてい"},
      {8, "れて場合てい。ない"},
      {9, "ない場合、されている、ない場合"},
      {10, "いれて場合ないてい、ない場合のれてい"},
      {11, "れてい"},
      {12, "ない場合"},
  };
  ExpectFirstOccurrences(docs, {Index{2, 0}},
                         {"れてい * ない場合", "ない場合 * れてい", "れて * てい * ない * 場合",
                          "れてい * ない場合 * され", "ない場合 * 場合", "場合 * れてい",
                          "されている * ない場合", "れてい * ない"});
}

// The same over 900 documents: a rare term's documents far apart (gaps of
// 256 documents and more take the long entry header), a piece with so many
// positions in one document that its entry's header is long, a term of
// more pieces than a walk reads the positions of, and documents that hold
// the pieces without the terms.
TEST(DocumentForm, TermsOfPiecesFarApartOrOfLongEntries) {
  const std::string long_term = "これはとても長い文字列の例ですよね";  // 17 characters, 9 pieces
  std::vector<vkttest::TextDoc> docs;
  for (int i = 1; i <= 900; ++i) {
    std::string text = "あかさたな";
    if (i % 97 == 0) text = "書かれている。ない場合もある";
    if (i % 89 == 0) text = "れて、ていない。場合";
    if (i % 13 == 0) text += "ない場合";
    if (i % 17 == 0) text += "されている";
    if (i == 2 || i == 3 || i == 400 || i == 401 || i == 899) text = "れてい、ない場合";
    if (i == 300 || i == 700) {
      text.clear();
      for (int k = 0; k < 12; ++k) text += "れてれていて";
      text += "ない場合";
    }
    if (i == 3 || i == 450 || i == 451 || i == 898) text += long_term;
    // A rare term: its pieces' entries lie 256 and more documents apart.
    if (i == 5 || i == 290 || i == 600 || i == 880) text += "渡された";
    if (i == 290 || i == 880) text += "ない場合";
    docs.push_back({i, text});
  }
  const std::string with_long = long_term + " * ない場合";
  const std::string long_first = "れてい * " + long_term;
  ExpectFirstOccurrences(docs, {Index{2, 0}},
                         {"れてい * ない場合", "ない場合 * れてい", "れて * てい * ない * 場合",
                          "れてい", "ない場合", "場合 * れてい", with_long.c_str(), long_first.c_str(),
                          long_term.c_str(), "渡され * ない場合", "ない場合 * 渡され", "渡され"});
}

}  // namespace
