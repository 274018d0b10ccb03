/*
 * Converts the map model of postings to encoded list bytes and to short text, and back, and makes
 * random postings. The encoding stores gaps, so it relies on the map's document order and on
 * ascending positions. DecodePostings reports damage as a test failure and still returns what it
 * read, so a round trip can be compared map against map.
 */
#include "tests/support/postings_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine/storage/part_format.h"

namespace vkttest {

// With base_doc 9, documents 10 and 14 are stored as gaps 1 and 4; a list that continues another
// can thus start from that one's last document.
std::vector<unsigned char> EncodePostings(const Postings& p, int32_t base_doc) {
  std::vector<unsigned char> out;
  int32_t prev = base_doc;
  for (const auto& [doc, positions] : p) {
    std::vector<unsigned char> codes;
    int32_t last = 0;
    for (int32_t pos : positions) {
      unsigned char c[kVktGapCodeMax];
      int n = vktEncodeGapCode(static_cast<uint32_t>(pos - last), c);
      codes.insert(codes.end(), c, c + n);
      last = pos;
    }
    unsigned char head[kVktNibblePairMax];
    int n = vktEncodeNibblePair(static_cast<uint32_t>(doc - prev),
                                static_cast<uint32_t>(codes.size()), head);
    out.insert(out.end(), head, head + n);
    out.insert(out.end(), codes.begin(), codes.end());
    prev = doc;
  }
  return out;
}

Postings DecodePostings(const std::vector<unsigned char>& bytes) {
  Postings p;
  PostingListReader r;
  vktPostingListBegin(&r, bytes.data(), bytes.size());
  ApiStatus st{};
  int rc;
  while ((rc = vktPostingListNextDoc(&r, "list", &st)) > 0) {
    std::vector<int32_t>& pos = p[r.doc];
    int32_t v;
    while ((rc = vktPostingListNextPos(&r, &v, "list", &st)) > 0) pos.push_back(v);
    // The outer loop overwrites rc on its next call, so a damaged position list has to be noticed
    // here.
    EXPECT_GE(rc, 0) << "damaged positions";
  }
  EXPECT_EQ(rc, 0) << "damaged list";
  return p;
}

// A document without positions prints as "7:", which ParsePostings turns back into an empty list.
std::string PostingsText(const Postings& p) {
  std::string out;
  for (const auto& [doc, positions] : p) {
    if (!out.empty()) out += "; ";
    out += std::to_string(doc) + ":";
    for (size_t i = 0; i < positions.size(); ++i) {
      if (i != 0) out += ",";
      out += std::to_string(positions[i]);
    }
  }
  return out;
}

Postings ParsePostings(const std::string& text) {
  Postings p;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ';')) {
    size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    // The blank after each ';' is still in the piece; std::stoi skips it, and throws when no
    // number follows.
    int32_t doc = std::stoi(item.substr(0, colon));
    std::vector<int32_t>& pos = p[doc];
    std::stringstream ps(item.substr(colon + 1));
    std::string v;
    while (std::getline(ps, v, ',')) {
      if (!v.empty()) pos.push_back(std::stoi(v));
    }
  }
  return p;
}

Postings RandomPostings(std::mt19937* rng, int n, int32_t first_doc, int max_positions,
                        int32_t doc_step) {
  Postings p;
  int32_t doc = first_doc;
  for (int i = 0; i < n; ++i) {
    std::vector<int32_t>& pos = p[doc];
    int k = max_positions > 0 ? static_cast<int>((*rng)() % (max_positions + 1)) : 0;
    int32_t at = 0;
    for (int j = 0; j < k; ++j) {
      uint32_t r = (*rng)();
      // One step in eight may be large, up to 300000, and the others are at most 40, so short and
      // long gaps both occur. The added 1 keeps positions strictly ascending.
      at += 1 + ((r % 8 == 0) ? static_cast<int32_t>(r % 300000) : static_cast<int32_t>(r % 40));
      pos.push_back(at);
    }
    // The document number grows by 1 to doc_step, so the n documents are distinct; doc_step must
    // not be 0.
    doc += 1 + static_cast<int32_t>((*rng)() % doc_step);
  }
  return p;
}

}  // namespace vkttest
