// Builds small indexes through the creation exports for tests: Init, the
// deletions, the text documents, Last and Term, stopping at the first
// failure.
#ifndef VKT_TESTS_SUPPORT_INDEX_BUILDER_H_
#define VKT_TESTS_SUPPORT_INDEX_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "vkt4base.h"

namespace vkttest {

struct TextDoc {
  int docno;
  std::string text;
};

struct BuildSpec {
  IndexParm parm{};   // see TextIndexParm
  char operation = 'N';
  char batchonline = 'B';
  char term = 'G';
  char display = 'N';  // SysParm displaylog
  int pool = 0;        // SysParm poolsize (0: the default)
  uint16_t doc_type = 1;
  std::string wrkdir;        // the index directory when empty
  std::vector<int> deletes;  // given to VKTdeleteDocs before the documents
};

struct BuildOutcome {
  ApiStatus st{};
  const char* failed = nullptr;  // "init", "delete", "doc", "last" or "term"
  int currmaxdoc = 0;
};

// A text index of code page kind, bigrams, word rule 0, default block
// parameters.
IndexParm TextIndexParm(uint8_t kind = 8);

BuildOutcome BuildTextIndex(const std::string& dir, const std::string& name,
                            const std::vector<TextDoc>& docs, BuildSpec spec = BuildSpec());

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_INDEX_BUILDER_H_
