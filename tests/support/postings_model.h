// The plain model of postings for tests: document -> ascending positions,
// with its encoding through the part format's codec and its decoding.
#ifndef VKT_TESTS_SUPPORT_POSTINGS_MODEL_H_
#define VKT_TESTS_SUPPORT_POSTINGS_MODEL_H_

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vkttest {

using Postings = std::map<int32_t, std::vector<int32_t>>;

// Entries of the documents in order, the first gap from `base_doc`.
std::vector<unsigned char> EncodePostings(const Postings& p, int32_t base_doc = -1);
// The postings of a list (fails the test on a malformed list).
Postings DecodePostings(const std::vector<unsigned char>& bytes);
// "3:1,5; 7:2"
std::string PostingsText(const Postings& p);
Postings ParsePostings(const std::string& text);
// Random postings: about n documents from first_doc on, up to max_pos
// positions each (some with none).
Postings RandomPostings(std::mt19937* rng, int n, int32_t first_doc, int max_positions,
                        int32_t doc_step = 5);

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_POSTINGS_MODEL_H_
