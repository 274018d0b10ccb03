// The phrases of a word index (a word term of several word pieces, each the
// set of its case variants' keys) against a scan of the texts: every hit,
// in both result forms, through a kept handle and without, where the
// lists of common words run over many read chunks, hold deleted
// documents, and sit in a main and a supplementary part; and a phrase
// whose piece stands for words of different lengths (a mask), which joins
// the other way.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/read_fault_sweep.h"
#include "tests/support/search_hits.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;
using vkttest::Hit;
using vkttest::TextDoc;

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// One word of a phrase: exactly that word in any letter case, or (a
// trailing '*') any word that begins with it.
bool WordMatches(const std::string& pattern, const std::string& word) {
  const std::string w = Lower(word);
  if (!pattern.empty() && pattern.back() == '*') {
    const std::string stem = pattern.substr(0, pattern.size() - 1);
    return w.compare(0, stem.size(), stem) == 0;
  }
  return w == pattern;
}

// Every occurrence of the phrase (lower-case words) in the documents not
// deleted, overlapping ones too: a word's position is its first letter's
// index from 1 with the blanks not counted, a hit spans the words'
// letters.
std::vector<Hit> Scan(const std::vector<TextDoc>& docs, const std::set<int>& deleted,
                      const std::vector<std::string>& phrase) {
  std::vector<Hit> out;
  for (const TextDoc& d : docs) {
    if (deleted.count(d.docno) != 0) continue;
    const std::vector<std::string> w = Words(d.text);
    std::vector<int> pos(w.size() + 1, 1);
    for (size_t i = 0; i < w.size(); ++i) pos[i + 1] = pos[i] + static_cast<int>(w[i].size());
    for (size_t i = 0; i + phrase.size() <= w.size(); ++i) {
      bool same = true;
      for (size_t k = 0; k < phrase.size() && same; ++k) same = WordMatches(phrase[k], w[i + k]);
      if (same) out.push_back({d.docno, pos[i], pos[i + phrase.size()] - pos[i]});
    }
  }
  return out;
}

std::vector<Hit> Search(SearchHandle** h, const std::string& dir, const std::string& query,
                        uint8_t form, ApiStatus* st) {
  return vkttest::SearchHits(h, dir, "IDX", query, 34, form, st);
}

// Documents of 3 to 40 words from a seeded walk: the common "of" and "the"
// in three letter cases each (their lists long, several keys a word),
// "cat" and "cats" (one mask, two lengths), and the rare "zebra" only in
// the first and the last 30 documents, so that its list starts and ends
// far from the others'.
std::vector<TextDoc> MakeDocs(int first, int count, uint32_t seed) {
  static const char* const kCommon[] = {"of", "the", "Of", "The", "OF", "THE", "of", "the",
                                        "cat", "cats", "dog", "a"};
  std::vector<TextDoc> docs;
  uint32_t x = seed;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  };
  for (int i = 0; i < count; ++i) {
    const int words = 3 + static_cast<int>(next() % 38);
    const bool rare = i < 30 || i >= count - 30;
    std::string text;
    for (int k = 0; k < words; ++k) {
      const uint32_t r = next();
      if (!text.empty()) text += ' ';
      text += rare && r % 5 == 0 ? "zebra" : kCommon[r % 12];
    }
    docs.push_back({first + i, text});
  }
  return docs;
}

vkttest::BuildOptions WordIndex(int16_t block_threshold) {
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  opts.parm.index_type = 2;
  opts.parm.x_ngram_length = 3;
  opts.parm.block_threshold = block_threshold;
  return opts;
}

const char* const kPhrases[] = {"\"of the\"", "\"the of\"", "\"the the\"", "\"of the of\"",
                                "\"a cat\"",  "\"the cat*\"", "\"zebra of\"", "\"of zebra\"",
                                "\"zebra zebra\"", "\"dog the cats\""};

std::vector<std::string> PhraseWords(const std::string& query) {
  return Words(query.substr(1, query.size() - 2));
}

// The parts of a sequential index (lists read in chunks that grow) and of
// one in the block format (short lists as records, long ones as B-trees).
class PhraseSteps : public ::testing::TestWithParam<int16_t> {};

TEST_P(PhraseSteps, EveryHitOfEveryPhraseAsTheTextsHoldIt) {
  TempDir dir;
  const vkttest::BuildOptions opts = WordIndex(GetParam());
  // 16,000 documents: the lists of "of" and "the" run past 64 KB.
  std::vector<TextDoc> docs = MakeDocs(1, 16000, 5);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);
  std::set<int> deleted;
  SearchHandle* kept = nullptr;
  auto check_all = [&](const char* stage) {
    SCOPED_TRACE(stage);
    for (const std::string query : kPhrases) {
      SCOPED_TRACE(query);
      const std::vector<Hit> want = Scan(docs, deleted, PhraseWords(query));
      // Twice with the kept handle (the second search reuses its parts and
      // readers), once without.
      for (SearchHandle** h : {&kept, &kept, static_cast<SearchHandle**>(nullptr)}) {
        ApiStatus st{};
        EXPECT_EQ(Search(h, dir.path(), query, VKT_DATAFORM_OCCURRENCES, &st), want);
        ASSERT_EQ(st.retcode, 0) << st.errcode;
        EXPECT_EQ(Search(h, dir.path(), query, VKT_DATAFORM_DOCUMENTS, &st),
                  vkttest::FirstHitOfEachDocument(want));
        ASSERT_EQ(st.retcode, 0) << st.errcode;
      }
    }
  };
  // Deletions (the first, some inside, the last of the rare word's), then
  // additions.
  vkttest::CheckThroughChanges(dir.path(), "IDX", opts.parm,
                               {1, 2, 29, 700, 701, 5000, 15971, 15999, 16000},
                               MakeDocs(16001, 2000, 9), &docs, &deleted, check_all);
  ApiStatus st{};
  VKTsearchIndex_Release(&kept, &st);
}

INSTANTIATE_TEST_SUITE_P(Formats, PhraseSteps, ::testing::Values(int16_t{-1}, int16_t{1}));

// A read that fails anywhere in a phrase search (of the key directory, the
// dictionary, or a list while its documents are stepped through) fails it
// with a status; the search after it finds every document again.
TEST(PhraseStepsFaults, AFailedReadFailsTheSearchAndNothingElse) {
  TempDir dir;
  const std::vector<TextDoc> docs = MakeDocs(1, 12000, 5);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, WordIndex(-1)).st.retcode, 0);
  const std::string query = "\"of the\"";
  const std::vector<Hit> want = vkttest::FirstHitOfEachDocument(Scan(docs, {}, PhraseWords(query)));
  const int failures = vkttest::SweepSearchReadFaults(
      [&](ApiStatus* st) { return Search(nullptr, dir.path(), query, VKT_DATAFORM_DOCUMENTS, st); },
      want);
  EXPECT_GT(failures, 6) << "reads of the key directory, the dictionary and the lists";
}

}  // namespace
