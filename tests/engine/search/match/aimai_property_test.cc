// Properties of similarity search over a generated corpus: a few hundred
// documents of words drawn from a small vocabulary (and digit runs), built
// as code page kinds 8 and 34. The hits cannot be derived by hand; what
// must hold is:
//  - raising the precision never adds a hit;
//  - a term that is one dictionary word is found with weight 100 at every
//    precision below 100, wherever the word stands;
//  - every hit's weight is at least the precision;
//  - both kinds give the same hits.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

struct Hit {
  int32_t doc, pos;
  int len, weight;
  bool operator<(const Hit& o) const { return std::tie(doc, pos, len) < std::tie(o.doc, o.pos, o.len); }
  bool operator==(const Hit& o) const {
    return doc == o.doc && pos == o.pos && len == o.len && weight == o.weight;
  }
};

std::vector<Hit> Search(const std::string& dir, const std::string& query, uint8_t kind, ApiStatus* st) {
  std::vector<Hit> out;
  for (const Occurrence& o :
       vkttest::SearchEntries(nullptr, dir, "P", query, kind, VKT_DATAFORM_OCCURRENCES, st)) {
    out.push_back(Hit{o.doc, o.pos, o.len, o.weight});
  }
  return out;
}

struct Corpus {
  std::vector<std::string> words;
  std::vector<vkttest::TextDoc> docs;
};

Corpus Generate() {
  std::mt19937 rng(20261215);
  Corpus c;
  const char* letters = "aeinorstlcdmpu";
  for (int i = 0; i < 40; ++i) {
    std::string w;
    const int len = 4 + static_cast<int>(rng() % 7);
    for (int k = 0; k < len; ++k) w += letters[rng() % 14];
    c.words.push_back(w);
  }
  for (int d = 1; d <= 300; ++d) {
    std::string text;
    const int n = 2 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      if (!text.empty()) text += ' ';
      if (rng() % 6 == 0) {
        text += std::to_string(1000 + rng() % 9000);
      } else {
        text += c.words[rng() % c.words.size()];
      }
    }
    c.docs.push_back({d, text});
  }
  return c;
}

// Variants of a word: itself, a unit missing, one changed, two swapped.
std::vector<std::string> Variants(const std::string& w) {
  std::vector<std::string> out = {w};
  out.push_back(w.substr(0, w.size() / 2) + w.substr(w.size() / 2 + 1));
  std::string changed = w;
  changed[changed.size() - 2] = changed[changed.size() - 2] == 'z' ? 'y' : 'z';
  out.push_back(changed);
  std::string swapped = w;
  std::swap(swapped[1], swapped[2]);
  out.push_back(swapped);
  return out;
}

class AimaiPropertyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corpus_ = new Corpus(Generate());
    for (int i = 0; i < 2; ++i) {
      dirs_[i] = new vkttest::TempDir;
      vkttest::BuildOptions opts;
      opts.parm = vkttest::TextIndexParm(i == 0 ? 8 : 34);
      opts.parm.x_ngram_length = 3;
      vkttest::BuildOutcome b = vkttest::BuildTextIndex(dirs_[i]->path(), "P", corpus_->docs, opts);
      ASSERT_EQ(b.st.retcode, 0) << b.failed << " " << b.st.errcode;
    }
  }
  static void TearDownTestSuite() {
    for (auto*& d : dirs_) {
      delete d;
      d = nullptr;
    }
    delete corpus_;
    corpus_ = nullptr;
  }
  static Corpus* corpus_;
  static vkttest::TempDir* dirs_[2];
};

Corpus* AimaiPropertyTest::corpus_ = nullptr;
vkttest::TempDir* AimaiPropertyTest::dirs_[2] = {nullptr, nullptr};

const int kPrecisions[] = {30, 50, 70, 80, 90};

TEST_F(AimaiPropertyTest, PrecisionWeightsAndKinds) {
  std::vector<std::string> terms;
  for (size_t i = 0; i < corpus_->words.size(); i += 4) {
    for (const std::string& v : Variants(corpus_->words[i])) terms.push_back(v);
  }
  terms.push_back("12345");
  terms.push_back(corpus_->words[1] + corpus_->words[2]);
  int similar = 0;  // hits below 100: the properties are not vacuous
  for (const std::string& term : terms) {
    std::set<std::pair<int32_t, int32_t>> previous;
    bool first = true;
    for (int p : kPrecisions) {
      const std::string q = term + "%" + std::to_string(p);
      ApiStatus st8{}, st34{};
      std::vector<Hit> h8 = Search(dirs_[0]->path(), q, 8, &st8);
      std::vector<Hit> h34 = Search(dirs_[1]->path(), q, 34, &st34);
      ASSERT_EQ(st8.retcode, 0) << q << " " << st8.errcode;
      ASSERT_EQ(st34.retcode, 0) << q << " " << st34.errcode;
      EXPECT_EQ(h8, h34) << q << ": kinds 8 and 34 differ";
      std::set<std::pair<int32_t, int32_t>> now;
      for (const Hit& h : h8) {
        EXPECT_GE(h.weight, p) << q << " doc " << h.doc << " pos " << h.pos;
        if (h.weight < 100) ++similar;
        now.insert({h.doc, h.pos});
      }
      if (!first) {
        for (const auto& h : now) {
          EXPECT_TRUE(previous.count(h) == 1) << q << ": doc " << h.first << " pos " << h.second
                                              << " appears only at the higher precision";
        }
      }
      previous = now;
      first = false;
    }
  }
  EXPECT_GT(similar, 0);
}

TEST_F(AimaiPropertyTest, DictionaryWordsAreFoundWhole) {
  for (size_t i = 0; i < corpus_->words.size(); i += 3) {
    const std::string& w = corpus_->words[i];
    // How often the word stands in each document.
    std::map<int32_t, int> want;
    for (const vkttest::TextDoc& d : corpus_->docs) {
      size_t at = 0;
      while (at < d.text.size()) {
        size_t end = d.text.find(' ', at);
        if (end == std::string::npos) end = d.text.size();
        if (d.text.compare(at, end - at, w) == 0) ++want[d.docno];
        at = end + 1;
      }
    }
    ASSERT_FALSE(want.empty()) << w;
    for (int p : kPrecisions) {
      const std::string q = w + "%" + std::to_string(p);
      ApiStatus st{};
      std::map<int32_t, int> got;
      for (const Hit& h : Search(dirs_[0]->path(), q, 8, &st)) {
        if (h.weight == 100 && h.len == static_cast<int>(w.size())) ++got[h.doc];
      }
      ASSERT_EQ(st.retcode, 0) << q;
      EXPECT_EQ(got, want) << q;
    }
  }
}

}  // namespace
