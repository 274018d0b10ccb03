// The document and position steps of an exact token (the aligned
// intersection of its bigram lists) and of an English word (the union of
// its case forms' keys) against a scan of the texts: every hit of every
// term, in both result forms, where the lists end at different documents,
// run past a read chunk, hold deleted documents, sit in a main and a
// supplementary part, and (the token's) have positions that almost align;
// a mask of many words the same way; an AND of tokens; a read that fails
// fails the search with a status and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/read_fault_sweep.h"
#include "tests/support/search_hits.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::FirstHitOfEachDocument;
using vkttest::Hit;
using vkttest::TempDir;
using vkttest::TextDoc;

// A seeded walk of 15-bit numbers.
struct Walk {
  uint32_t x;
  uint32_t operator()() {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  }
};

// The texts are made of kana of 3 bytes each: a position is the
// character's index from 1.
const char* const kKana[] = {"あ", "い", "う", "え", "お", "か"};

std::vector<std::string> Chars(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 3 <= text.size(); i += 3) out.push_back(text.substr(i, 3));
  return out;
}

// Every occurrence of term in the documents not deleted, in document
// order (overlapping ones too).
std::vector<Hit> Scan(const std::vector<TextDoc>& docs, const std::set<int>& deleted,
                      const std::string& term) {
  const std::vector<std::string> t = Chars(term);
  std::vector<Hit> out;
  for (const TextDoc& d : docs) {
    if (deleted.count(d.docno) != 0) continue;
    const std::vector<std::string> c = Chars(d.text);
    for (size_t i = 0; i + t.size() <= c.size(); ++i) {
      bool same = true;
      for (size_t k = 0; k < t.size() && same; ++k) same = c[i + k] == t[k];
      if (same) out.push_back({d.docno, static_cast<int>(i) + 1, static_cast<int>(t.size())});
    }
  }
  return out;
}

std::vector<Hit> Search(SearchHandle** h, const std::string& dir, const std::string& term,
                        uint8_t form, ApiStatus* st) {
  return vkttest::SearchHits(h, dir, "IDX", term, 34, form, st);
}

// Documents of 4 to longest characters, a seeded random walk over four
// kana, with the fifth (お)
// only in the first 40 and the last 40 of them, so that its lists end (or
// start) far from the others'. With sparse_every, the sixth (か) is one
// character in sparse_every, so that its lists step over tens of
// documents at a time; with long_every, every long_every-th document is
// ten times as long: its entries hold more than 15 bytes of positions.
std::vector<TextDoc> MakeDocs(int first, int count, uint32_t seed, int longest = 43,
                              int sparse_every = 0, int long_every = 0) {
  std::vector<TextDoc> docs;
  Walk next{seed};
  for (int i = 0; i < count; ++i) {
    int len = 4 + static_cast<int>(next() % static_cast<uint32_t>(longest - 3));
    if (long_every > 0 && i % long_every == long_every - 1) len *= 10;
    const bool rare = i < 40 || i >= count - 40;
    std::string text;
    for (int k = 0; k < len; ++k) {
      const uint32_t r = next();
      const bool sparse = sparse_every > 0 && r % static_cast<uint32_t>(sparse_every) == 5;
      text += kKana[rare && r % 7 == 0 ? 4 : sparse ? 5 : r % 4];
    }
    docs.push_back({first + i, text});
  }
  return docs;
}

// The parts of a sequential index (lists read in chunks) and of one in
// the block format (short lists as records, long ones as B-trees).
class TokenSteps : public ::testing::TestWithParam<int16_t> {};

TEST_P(TokenSteps, EveryHitOfEveryTermAsTheTextsHoldIt) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  opts.parm.block_threshold = GetParam();
  // 6,000 documents: a bigram list runs over several read chunks; the
  // long ones give the entries of a list headers of every length.
  std::vector<TextDoc> docs = MakeDocs(1, 6000, 7, 43, 32, 97);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
  std::set<int> deleted;
  // The terms: one list, two lists (3 and 4 characters), three and four
  // lists (5 and 7), the same key twice, terms with the rare kana and with
  // the sparse one, and single characters (the union of every key that
  // begins with one: runs of several keys merged, of one document's first
  // hits alone in the documents form).
  const std::vector<std::string> terms = {
      "あ",         "お",           "か",
      "あい",       "あいう",       "ういあ",         "ああ",   "あいうえ", "えええ",   "ああああ",
      "いうえあい", "あいうえあい", "あいうえあいう", "おあ",   "あお",     "おあい",   "いおう",
      "おお",       "おおおお",     "うおえあ",       "あかい", "かあか",   "えかあい", "かあい"};
  SearchHandle* kept = nullptr;
  auto check_all = [&](const char* stage) {
    SCOPED_TRACE(stage);
    for (const std::string& term : terms) {
      SCOPED_TRACE(term);
      const std::vector<Hit> want = Scan(docs, deleted, term);
      ApiStatus st{};
      EXPECT_EQ(Search(&kept, dir.path(), term, VKT_DATAFORM_OCCURRENCES, &st), want);
      ASSERT_EQ(st.retcode, 0) << st.errcode;
      EXPECT_EQ(Search(&kept, dir.path(), term, VKT_DATAFORM_DOCUMENTS, &st),
                FirstHitOfEachDocument(want));
      ASSERT_EQ(st.retcode, 0) << st.errcode;
    }
  };
  // Deletions (the first, some inside, the last of the rare kana's), then
  // additions.
  vkttest::CheckThroughChanges(dir.path(), "IDX", opts.parm,
                               {1, 2, 17, 500, 501, 502, 1999, 5961, 5999, 6000},
                               MakeDocs(6001, 1500, 11), &docs, &deleted, check_all);
  ApiStatus st{};
  VKTsearchIndex_Release(&kept, &st);
}

INSTANTIATE_TEST_SUITE_P(Formats, TokenSteps, ::testing::Values(int16_t{-1}, int16_t{1}));

// Single characters over more documents than one block of the union that
// holds its keys' lists at once (16,384 documents a block): the lists give
// each block's entries in turn, the lists of the rare kana ending in the
// first block and starting again in the last; two characters (one list)
// alike, each entry's first position read by the walk of its list.
TEST(TokenStepsManyDocuments, SingleCharactersOverSeveralBlocksOfDocuments) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  const std::vector<TextDoc> docs = MakeDocs(1, 40000, 5, 12, 29);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
  SearchHandle* kept = nullptr;
  for (const std::string term : {"あ", "お", "か", "かあ", "おい"}) {
    SCOPED_TRACE(term);
    ApiStatus st{};
    EXPECT_EQ(Search(&kept, dir.path(), term, VKT_DATAFORM_DOCUMENTS, &st),
              FirstHitOfEachDocument(Scan(docs, {}, term)));
    ASSERT_EQ(st.retcode, 0) << st.errcode;
  }
  ApiStatus st{};
  VKTsearchIndex_Release(&kept, &st);
}

// The words of the texts: case forms of the two terms (each a key of its
// own), a longer word that starts with a term, and fillers.
const char* const kWords[] = {"webster", "Webster", "WEBSTER", "WebSter", "websters", "other",
                              "Other",   "OTHER",   "of",      "the",     "a",        "dictionary"};

std::string Lower(std::string w) {
  for (char& ch : w) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return w;
}

// Every hit of term (lower case) in the documents not deleted, in any
// case: a position counts the characters of the words before it (the
// spaces between them take none) from 1.
std::vector<Hit> ScanWords(const std::vector<TextDoc>& docs, const std::set<int>& deleted,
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

// Documents of 3 to 30 words from a seeded walk; the upper-case forms
// appear only in the first and the last 300 documents, so that their lists
// end (or start) far from the others'.
std::vector<TextDoc> MakeWordDocs(int first, int count, uint32_t seed) {
  std::vector<TextDoc> docs;
  Walk next{seed};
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
  if (op == '*')
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  if (op == '+') std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  if (op == '-')
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// An English word's case forms read as one union (webster, Webster,
// WEBSTER, WebSter: one list each), alone and in an AND, OR and NOT of two
// such words, through a kept handle (its parts' long lists get skip
// tables from the second search on) and without one.
TEST(WordUnionSteps, EveryHitOfEveryCaseFormAsTheTextsHoldIt) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  std::vector<TextDoc> docs = MakeWordDocs(1, 8000, 5);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
  std::set<int> deleted;
  SearchHandle* kept = nullptr;
  auto check_all = [&](const char* stage) {
    SCOPED_TRACE(stage);
    for (SearchHandle** h : {&kept, &kept, static_cast<SearchHandle**>(nullptr)}) {
      const std::vector<Hit> web = ScanWords(docs, deleted, "webster");
      const std::vector<Hit> other = ScanWords(docs, deleted, "other");
      ASSERT_FALSE(web.empty());
      ApiStatus st{};
      EXPECT_EQ(Search(h, dir.path(), "webster", VKT_DATAFORM_OCCURRENCES, &st), web);
      ASSERT_EQ(st.retcode, 0) << st.errcode;
      EXPECT_EQ(Search(h, dir.path(), "webster", VKT_DATAFORM_DOCUMENTS, &st),
                FirstHitOfEachDocument(web));
      ASSERT_EQ(st.retcode, 0) << st.errcode;
      // A document of the combination records the earliest first hit of
      // the terms it keeps (the negated one's are not kept).
      for (char op : {'*', '+', '-'}) {
        SCOPED_TRACE(op);
        const std::string q = std::string("webster ") + op + " other";
        std::map<int, Hit> first;
        for (const Hit& x : FirstHitOfEachDocument(web)) first.emplace(x.doc, x);
        for (const Hit& x : op == '-' ? std::vector<Hit>() : FirstHitOfEachDocument(other)) {
          auto at = first.emplace(x.doc, x).first;
          if (x.pos < at->second.pos) at->second = x;
        }
        std::vector<Hit> want;
        for (int doc : Both(DocsOf(web), DocsOf(other), op)) want.push_back(first.at(doc));
        EXPECT_EQ(Search(h, dir.path(), q, VKT_DATAFORM_DOCUMENTS, &st), want);
        ASSERT_EQ(st.retcode, 0) << st.errcode;
      }
      // The same word twice: its hits are equal.
      EXPECT_EQ(Search(h, dir.path(), "webster * WEBSTER", VKT_DATAFORM_DOCUMENTS, &st),
                FirstHitOfEachDocument(web));
      EXPECT_EQ(Search(h, dir.path(), "webster + WEBSTER", VKT_DATAFORM_DOCUMENTS, &st),
                FirstHitOfEachDocument(web));
      EXPECT_EQ(Search(h, dir.path(), "webster - WEBSTER", VKT_DATAFORM_DOCUMENTS, &st),
                std::vector<Hit>());
      ASSERT_EQ(st.retcode, 0) << st.errcode;
    }
  };
  vkttest::CheckThroughChanges(dir.path(), "IDX", opts.parm,
                               {1, 2, 3, 299, 300, 301, 4000, 7701, 7999, 8000},
                               MakeWordDocs(8001, 2000, 9), &docs, &deleted, check_all);
  ApiStatus st{};
  VKTsearchIndex_Release(&kept, &st);
}

// Words of the mask test: 40 words that begin with "con" (each a key of
// its own, in two case forms, the upper-case ones only in the first and
// the last 200 documents), two that only contain it, and fillers.
std::vector<std::string> MaskWords() {
  std::vector<std::string> w;
  for (int i = 0; i < 20; ++i) {
    const std::string tail(1 + i % 5, static_cast<char>('a' + i));
    w.push_back("con" + tail);
    w.push_back("Con" + tail + "s");
  }
  for (const char* f : {"icon", "bacon", "of", "the", "a", "dictionary", "word"}) w.push_back(f);
  return w;
}

std::vector<TextDoc> MakeMaskDocs(int first, int count, uint32_t seed) {
  const std::vector<std::string> words = MaskWords();
  std::vector<TextDoc> docs;
  Walk next{seed};
  for (int i = 0; i < count; ++i) {
    const int len = 2 + static_cast<int>(next() % 12);
    const bool edge = i < 200 || i >= count - 200;
    std::string text;
    for (int k = 0; k < len; ++k) {
      size_t w = next() % words.size();
      if (!edge && w < 40 && w % 2 == 1) w = 40 + w % 7;
      if (!text.empty()) text += ' ';
      text += words[w];
    }
    docs.push_back({first + i, text});
  }
  return docs;
}

// Every hit of the words that begin with prefix (in any case): a position
// counts the characters of the words before it from 1, the length is the
// word's.
std::vector<Hit> ScanPrefix(const std::vector<TextDoc>& docs, const std::set<int>& deleted,
                            const std::string& prefix) {
  std::vector<Hit> out;
  for (const TextDoc& d : docs) {
    if (deleted.count(d.docno) != 0) continue;
    size_t at = 0;
    int pos = 1;
    while (at < d.text.size()) {
      size_t end = d.text.find(' ', at);
      if (end == std::string::npos) end = d.text.size();
      const std::string word = Lower(d.text.substr(at, end - at));
      if (word.compare(0, prefix.size(), prefix) == 0) {
        out.push_back({d.docno, pos, static_cast<int>(word.size())});
      }
      pos += static_cast<int>(end - at);
      at = end + 1;
    }
  }
  return out;
}

// A mask of many words (more than the plain union of a word's case forms
// takes: each document's first hit then comes from the words' lists read
// together), in both result forms, through a kept handle and without one,
// in sequential and block-format parts, with deletions and additions.
class MaskSteps : public ::testing::TestWithParam<int16_t> {};

TEST_P(MaskSteps, EveryHitOfEveryWordOfTheMaskAsTheTextsHoldIt) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  opts.parm.block_threshold = GetParam();
  std::vector<TextDoc> docs = MakeMaskDocs(1, 5000, 3);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
  std::set<int> deleted;
  SearchHandle* kept = nullptr;
  auto check_all = [&](const char* stage) {
    SCOPED_TRACE(stage);
    for (SearchHandle** h : {&kept, &kept, static_cast<SearchHandle**>(nullptr)}) {
      for (const char* term : {"con*", "conc*", "Con*"}) {
        SCOPED_TRACE(term);
        std::string prefix = Lower(term);
        prefix.pop_back();
        const std::vector<Hit> want = ScanPrefix(docs, deleted, prefix);
        ASSERT_FALSE(want.empty());
        ApiStatus st{};
        EXPECT_EQ(Search(h, dir.path(), term, VKT_DATAFORM_OCCURRENCES, &st), want);
        ASSERT_EQ(st.retcode, 0) << st.errcode;
        EXPECT_EQ(Search(h, dir.path(), term, VKT_DATAFORM_DOCUMENTS, &st), FirstHitOfEachDocument(want));
        ASSERT_EQ(st.retcode, 0) << st.errcode;
      }
    }
  };
  vkttest::CheckThroughChanges(dir.path(), "IDX", opts.parm, {1, 2, 199, 200, 2500, 4801, 4999, 5000},
                               MakeMaskDocs(5001, 1000, 8), &docs, &deleted, check_all);
  ApiStatus st{};
  VKTsearchIndex_Release(&kept, &st);
}

INSTANTIATE_TEST_SUITE_P(Formats, MaskSteps, ::testing::Values(int16_t{-1}, int16_t{1}));

// A document added in several calls numbers its positions on across
// them: a term whose two pieces meet at a call's end is a hit there, as in
// the text the calls make together (the bigram across the boundary is in
// no list); a blank between them takes a position, so no hit there.
TEST(TokenStepsAcrossCalls, ATermWhosePiecesMeetWhereACallEnds) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  // Every document holds あい and うえ, and あいうえ only where its text is
  // cut into two calls (every 10th) or joined with a blank (every 15th,
  // not a hit).
  std::vector<TextDoc> docs;
  std::vector<Hit> want;
  for (int i = 1; i <= 1500; ++i) {
    std::string head;
    for (int k = 0; k < i % 7 + 1; ++k) head += "うえおあいお";
    const std::string tail = "うえおあいお";
    const int at = static_cast<int>(head.size() / 3) - 1;  // あ of the last あい
    if (i % 10 == 0) {
      docs.push_back({i, head.substr(0, head.size() - 3)});  // "...あい"
      docs.push_back({i, tail});
      want.push_back({i, at - 1, 4});
    } else if (i % 15 == 0) {
      docs.push_back({i, head.substr(0, head.size() - 3) + " " + tail});
    } else {
      docs.push_back({i, head + tail});
    }
  }
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
  SearchHandle* kept = nullptr;
  for (uint8_t form : {VKT_DATAFORM_OCCURRENCES, VKT_DATAFORM_DOCUMENTS}) {
    ApiStatus st{};
    EXPECT_EQ(Search(&kept, dir.path(), "あいうえ", form, &st), want);
    EXPECT_EQ(st.retcode, 0) << st.errcode;
  }
  ApiStatus st{};
  VKTsearchIndex_Release(&kept, &st);
}

// An AND of tokens in the documents form: each document where every term
// has a hit, with the earliest of the terms' first hits there (the shorter
// of two at one position), through deletions and additions; terms of one,
// two and three lists, with the rare and the sparse kana.
TEST(TokenStepsAnd, EachDocumentOfEveryTermWithTheEarliestFirstHit) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  std::vector<TextDoc> docs = MakeDocs(1, 3000, 5, 43, 32, 97);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
  std::set<int> deleted;
  const std::vector<std::vector<std::string>> queries = {
      {"あいう", "うえ"}, {"いう", "ああ"}, {"あいうえ", "えかあい"}, {"おあ", "あいう"},
      {"あい", "うえ", "えあ"}, {"いうえあい", "かあ"}};
  SearchHandle* kept = nullptr;
  auto check_all = [&](const char* stage) {
    SCOPED_TRACE(stage);
    for (const std::vector<std::string>& terms : queries) {
      std::string query;
      std::map<int, std::vector<Hit>> firsts;  // document: each term's first hit
      for (const std::string& term : terms) {
        query += (query.empty() ? "" : " * ") + term;
        for (const Hit& h : FirstHitOfEachDocument(Scan(docs, deleted, term))) firsts[h.doc].push_back(h);
      }
      SCOPED_TRACE(query);
      std::vector<Hit> want;
      for (const auto& f : firsts) {
        if (f.second.size() != terms.size()) continue;
        Hit first = f.second[0];
        for (const Hit& h : f.second) {
          if (h.pos < first.pos || (h.pos == first.pos && h.len < first.len)) first = h;
        }
        want.push_back(first);
      }
      ApiStatus st{};
      EXPECT_EQ(Search(&kept, dir.path(), query, VKT_DATAFORM_DOCUMENTS, &st), want);
      ASSERT_EQ(st.retcode, 0) << st.errcode;
    }
  };
  vkttest::CheckThroughChanges(dir.path(), "IDX", opts.parm, {1, 2, 17, 500, 1999, 2999, 3000},
                               MakeDocs(3001, 800, 11), &docs, &deleted, check_all);
  ApiStatus st{};
  VKTsearchIndex_Release(&kept, &st);
}

// The same with a term of four whose middle bigram (いう) is rare, held
// whole in some documents and cut by a call's end in others (its い the
// last unit of the call): every document of both, the term's hit first.
TEST(TokenStepsAnd, ATermWhoseMiddleIsCutWhereACallEnds) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  std::vector<TextDoc> docs;
  std::vector<Hit> want;
  for (int i = 1; i <= 1500; ++i) {
    std::string base;
    for (int k = 0; k < i % 5 + 1; ++k) base += "あいおうえお";
    const int at = static_cast<int>(base.size() / 3) + 1;  // あ of the appended あい
    if (i % 20 == 0) {
      docs.push_back({i, base + "あいうえかか"});
      want.push_back({i, at, 4});
    } else if (i % 30 == 0) {
      docs.push_back({i, base + "あい"});
      docs.push_back({i, "うえかか"});
      want.push_back({i, at, 4});
    } else {
      docs.push_back({i, base + "かか"});
    }
  }
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
  SearchHandle* kept = nullptr;
  ApiStatus st{};
  EXPECT_EQ(Search(&kept, dir.path(), "あいうえ * かか", VKT_DATAFORM_DOCUMENTS, &st), want);
  EXPECT_EQ(st.retcode, 0) << st.errcode;
  VKTsearchIndex_Release(&kept, &st);
}

// A read that fails anywhere in a search (of the key directory, or of a
// list, read in several chunks, while its documents are stepped through;
// a term of one piece, one of two, and a word of several case forms) fails
// it with a status; the search after it finds every document again.
TEST(TokenStepsFaults, AFailedReadFailsTheSearchAndNothingElse) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  // 32,000 documents: a search reads a list in chunks that grow from 8 KB
  // to 64 KB, and the bigram lists here take several of the largest.
  const std::vector<TextDoc> docs = MakeDocs(1, 32000, 7, 200);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
  for (const std::string term : {"あい", "あいう"}) {
    SCOPED_TRACE(term);
    const std::vector<Hit> want = FirstHitOfEachDocument(Scan(docs, {}, term));
    const int failures = vkttest::SweepSearchReadFaults(
        [&](ApiStatus* st) {
          return Search(nullptr, dir.path(), term, VKT_DATAFORM_DOCUMENTS, st);
        },
        want);
    EXPECT_GT(failures, 6) << "reads of the key directory and of the lists";
  }
  TempDir words;
  const std::vector<TextDoc> texts = MakeWordDocs(1, 6000, 3);
  ASSERT_EQ(vkttest::BuildTextIndex(words.path(), "IDX", texts, opts).st.retcode, 0);
  const std::vector<Hit> want = FirstHitOfEachDocument(ScanWords(texts, {}, "webster"));
  EXPECT_GT(vkttest::SweepSearchReadFaults(
                [&](ApiStatus* st) {
                  return Search(nullptr, words.path(), "webster", VKT_DATAFORM_DOCUMENTS, st);
                },
                want),
            6);
}

}  // namespace
