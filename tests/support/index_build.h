// Building an index through the creation exports and reading a built part
// back through the engine's part readers and index objects (so that block-
// format parts read like sequential ones), for the indexing tests.
#ifndef VKT_TESTS_SUPPORT_INDEX_BUILD_H_
#define VKT_TESTS_SUPPORT_INDEX_BUILD_H_

#include <map>
#include <string>
#include <vector>

#include "tests/support/postings_model.h"
#include "vkt4base.h"

namespace vkttest {

struct BuildDoc {
  int docno;
  std::string text;
};

// What one creation session does.
struct BuildSpec {
  std::string dir;     // index directory
  std::string wrkdir;  // work directory; the index directory when empty
  std::string name = "IDX";
  char operation = 'N';
  char batchonline = 'B';
  char term = 'G';
  char display = 'N';
  int pool = 0;              // 0: the default
  uint16_t doc_type = 1;     // DocInfo usDocType of every document
  std::vector<int> deletes;  // given to VKTdeleteDocs before the documents
  IndexParm parm = TextParm();

  // Kind 8, text, default block threshold and size.
  static IndexParm TextParm();
};

struct BuildOutcome {
  ApiStatus st{};
  const char* failed = nullptr;  // the export that failed
  int maxdoc = 0;                // currmaxdoc of the Init
};

// Init, the deletions, the documents, Last and Term.
BuildOutcome BuildIndex(const BuildSpec& spec, const std::vector<BuildDoc>& docs);

// The content of one part: its marker entries 0..39 ("m<k>") and its keys
// (the key bytes in hex, with "D:", "F:" or "V:" in front), each with its
// postings (documents with their positions) and, after " | ", the
// entry's last document and document count. Read through the part's
// index object, in file order.
using PartContent = std::vector<std::pair<std::string, Postings>>;
struct PartRead {
  PartContent content;
  std::vector<std::string> entries;  // "<key> | last_doc doc_count"
  ApiStatus st{};
};
// part: 0 main, 1 supplementary; selector 1: the X-index.
PartRead ReadPart(const std::string& dir, const std::string& name, int part, int selector = 0,
                  const char* letters = "KPLQ", const char* subname = "Full");

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_INDEX_BUILD_H_
