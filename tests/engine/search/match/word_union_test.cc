// The steps of an English word over the keys of its case forms (webster,
// Webster, WEBSTER, WebSter: one list each, read as one union) against a scan of
// the texts: every hit in both result forms, and the documents of AND, OR
// and NOT of two such words, where the forms' lists share documents, run
// over several read chunks, end far apart, hold deleted documents and sit
// in a main and a supplementary part, searched through a kept handle (its
// parts' long lists get skip tables from the second search on) and
// without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;
using vkttest::TextDoc;

struct Hit {
  int doc, pos, len;
  bool operator==(const Hit& o) const { return doc == o.doc && pos == o.pos && len == o.len; }
};

std::ostream& operator<<(std::ostream& os, const Hit& h) {
  return os << "{" << h.doc << " " << h.pos << " " << h.len << "}";
}

// The words of the texts: case forms of the two terms (each a key of its
// own), a longer word that starts with a term, and fillers.
const char* const kWords[] = {"webster", "Webster", "WEBSTER", "WebSter", "websters",
                              "other",   "Other",   "OTHER",   "of",      "the",
                              "a",       "dictionary"};

std::string Lower(std::string w) {
  for (char& ch : w) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return w;
}

// Every hit of term (lower case) in the documents not deleted, in any
// case: a position counts the characters of the words before it (the
// spaces between them take none) from 1.
std::vector<Hit> Scan(const std::vector<TextDoc>& docs, const std::set<int>& deleted,
                      const std::string& term) {
  std::vector<Hit> out;
  for (const TextDoc& d : docs) {
    if (deleted.count(d.docno) != 0) continue;
    size_t at = 0;
    int pos = 1;
    while (at < d.text.size()) {
      size_t end = d.text.find(' ', at);
      if (end == std::string::npos) end = d.text.size();
      if (Lower(d.text.substr(at, end - at)) == term) {
        out.push_back({d.docno, pos, static_cast<int>(term.size())});
      }
      pos += static_cast<int>(end - at);
      at = end + 1;
    }
  }
  return out;
}

std::vector<int> DocsOf(const std::vector<Hit>& hits) {
  std::vector<int> out;
  for (const Hit& h : hits) {
    if (out.empty() || out.back() != h.doc) out.push_back(h.doc);
  }
  return out;
}

std::vector<Hit> Search(SearchHandle** h, const std::string& dir, const std::string& query,
                        uint8_t form, ApiStatus* st) {
  std::vector<Hit> out;
  for (const Occurrence& o : vkttest::SearchEntries(h, dir, "IDX", query, 34, form, st)) {
    out.push_back({o.doc, o.pos, o.len});
  }
  return out;
}

// Documents of 3 to 30 words from a seeded walk; the upper-case forms
// appear only in the first and the last 300 documents, so that their lists
// end (or start) far from the others'.
std::vector<TextDoc> MakeDocs(int first, int count, uint32_t seed) {
  std::vector<TextDoc> docs;
  uint32_t x = seed;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  };
  for (int i = 0; i < count; ++i) {
    const int len = 3 + static_cast<int>(next() % 28);
    const bool edge = i < 300 || i >= count - 300;
    std::string text;
    for (int k = 0; k < len; ++k) {
      size_t w = next() % (sizeof kWords / sizeof kWords[0]);
      if (!edge && (w == 2 || w == 7)) w = 8;
      if (!text.empty()) text += ' ';
      text += kWords[w];
    }
    docs.push_back({first + i, text});
  }
  return docs;
}

std::vector<int> Both(const std::vector<int>& a, const std::vector<int>& b, char op) {
  std::vector<int> out;
  if (op == '*') std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  if (op == '+') std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  if (op == '-') std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

TEST(WordUnionSteps, EveryHitOfEveryCaseFormAsTheTextsHoldIt) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  std::vector<TextDoc> docs = MakeDocs(1, 8000, 5);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
  std::set<int> deleted;
  SearchHandle* kept = nullptr;
  auto check_all = [&](const char* stage) {
    SCOPED_TRACE(stage);
    for (SearchHandle** h : {&kept, &kept, static_cast<SearchHandle**>(nullptr)}) {
      const std::vector<Hit> web = Scan(docs, deleted, "webster");
      const std::vector<Hit> other = Scan(docs, deleted, "other");
      ASSERT_FALSE(web.empty());
      ApiStatus st{};
      EXPECT_EQ(Search(h, dir.path(), "webster", VKT_DATAFORM_OCCURRENCES, &st), web);
      ASSERT_EQ(st.retcode, 0) << st.errcode;
      std::vector<Hit> firsts;
      for (const Hit& x : web) {
        if (firsts.empty() || firsts.back().doc != x.doc) firsts.push_back(x);
      }
      EXPECT_EQ(Search(h, dir.path(), "webster", VKT_DATAFORM_DOCUMENTS, &st), firsts);
      ASSERT_EQ(st.retcode, 0) << st.errcode;
      for (char op : {'*', '+', '-'}) {
        SCOPED_TRACE(op);
        const std::string q = std::string("webster ") + op + " other";
        const std::vector<int> want = Both(DocsOf(web), DocsOf(other), op);
        EXPECT_EQ(DocsOf(Search(h, dir.path(), q, VKT_DATAFORM_DOCUMENTS, &st)), want);
        ASSERT_EQ(st.retcode, 0) << st.errcode;
      }
    }
  };
  check_all("main part");
  vkttest::BuildOptions del = vkttest::Addition();
  del.parm = opts.parm;
  del.deletes = {1, 2, 3, 299, 300, 301, 4000, 7701, 7999, 8000};
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", {}, del).st.retcode, 0);
  deleted.insert(del.deletes.begin(), del.deletes.end());
  check_all("deletions");
  const std::vector<TextDoc> more = MakeDocs(8001, 2000, 9);
  vkttest::BuildOptions add = vkttest::Addition();
  add.parm = opts.parm;
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", more, add).st.retcode, 0);
  docs.insert(docs.end(), more.begin(), more.end());
  check_all("additions");
  ApiStatus st{};
  VKTsearchIndex_Release(&kept, &st);
}

}  // namespace
