// Reading a built part back through the engine's part readers and index
// objects (so that block-format parts read like sequential ones), for the
// indexing tests.
#ifndef VKT_TESTS_SUPPORT_PART_CONTENT_H_
#define VKT_TESTS_SUPPORT_PART_CONTENT_H_

#include <string>
#include <utility>
#include <vector>

#include "tests/support/postings_model.h"
#include "vkt4base.h"

namespace vkttest {

// The content of one part in file order: its marker entries 0..39 that
// hold documents ("m<k>") and its keys (the kind, ":", the key bytes in
// hex), each with its postings.
using PartContent = std::vector<std::pair<std::string, Postings>>;
struct PartRead {
  PartContent content;
  std::vector<std::string> entries;  // "<key> | <last_doc> <doc_count>"
  ApiStatus st{};
};
// part: 0 main, 1 supplementary; selector 1: its X-index.
PartRead ReadPart(const std::string& dir, const std::string& name, int part, int selector = 0,
                  const char* letters = "KPLQ", const char* subname = "Full");

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_PART_CONTENT_H_
