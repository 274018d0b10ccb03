// Test helpers over the indexing exports: small indexes built through the
// creation exports (Init, the documents, Last and Term, stopping at the
// first failure), a session driven document by document (additions,
// deletions, items), verification of a sub-index, the documents a part's
// postings hold, and a snapshot of every file under a directory (to show
// that an operation changed nothing).
#ifndef VKT_TESTS_SUPPORT_INDEX_BUILDER_H_
#define VKT_TESTS_SUPPORT_INDEX_BUILDER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vkt4base.h"

namespace vkttest {

struct TextDoc {
  int docno;
  std::string text;
};

struct BuildOptions {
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
// parameters; purpose 1 Full, 2 Item, 3 both.
IndexParm TextIndexParm(uint8_t kind = 8, uint8_t purpose = 1);

BuildOutcome BuildTextIndex(const std::string& dir, const std::string& name,
                            const std::vector<TextDoc>& docs, BuildOptions opts = BuildOptions());

// The opts of an addition ('A') in batchonline mode.
BuildOptions Addition(char batchonline = 'B');

// One creation session (Init in the constructor, quiet unless displaylog is
// 'D'; the work directory is the index directory unless wrkdir is given).
// After a failure of a document export or of Finish the handle is
// gone, as the exports say; the destructor cancels a handle still held.
class Session {
 public:
  Session(const std::string& dir, const std::string& name, char operation, char batchonline = 'B',
          IndexParm parm = TextIndexParm(), int pool = 0, char displaylog = 'N',
          const std::string& wrkdir = std::string());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return st_.retcode == 0; }
  const ApiStatus& status() const { return st_; }
  int maxdoc() const { return maxdoc_; }
  CreateWork* handle() const { return h_; }

  // A text document of usDocType type (1 new, 2 replacement, 0 plain); a
  // number repeated continues its document.
  bool Add(int docno, const std::string& text, uint16_t type = 1);
  bool Add(const std::vector<TextDoc>& docs, uint16_t type = 1);
  // One numeric value (item 1) as the item document docno.
  bool AddItem(int docno, double value, uint16_t type = 1);
  // The values of one item document.
  bool AddItems(int docno, std::vector<ItemValue> values, uint16_t type = 1);
  bool Delete(const std::vector<int>& docs);
  // Last, then Term with go_or_cancel.
  bool Finish(char go_or_cancel = 'G');
  // Term alone.
  bool Term(char go_or_cancel);

 private:
  CreateWork* h_ = nullptr;
  ApiStatus st_{};
  int maxdoc_ = 0;
  int last_doc_ = -1;
  int startpos_ = 0;
  const char* failed_ = nullptr;
  friend BuildOutcome BuildTextIndex(const std::string&, const std::string&,
                                     const std::vector<TextDoc>&, BuildOptions);
};

// VKTverifyIndex of Full (or Item) without report and display log.
ApiStatus Verify(const std::string& dir, const std::string& name, VerifyInfo* info,
                 bool full = true);

// The number of documents a query finds in (name, dir) through
// VKTsearchIndex (memory result; a query string of code page kind 8 unless
// kind and type say otherwise); the status in *st.
int SearchCount(const std::string& dir, const std::string& name, const char* query,
                ApiStatus* st, uint8_t kind = 8, int type = VKT_COND_QUERY);

// The entries of a memory result of query (code page kind, result form
// form) through the search handle *h (the caller's kept handle; null
// for none), read through the result exports; the status in *st,
// the result's counts in *docs and *occs when given.
std::vector<Occurrence> SearchEntries(SearchHandle** h, const std::string& dir,
                                      const std::string& name, const std::string& query,
                                      uint8_t kind, uint8_t form, ApiStatus* st,
                                      int* docs = nullptr, int* occs = nullptr);

// The documents listed in every posting list (markers 0..39 and all keys)
// of one part of a sub-index ("Full"/"Item", part kind 0 or 1, letter pair
// 0 or 1). A missing part gives an empty set; a read failure fails the test.
std::set<int32_t> DocsInPostings(const std::string& dir, const std::string& name,
                                 const std::string& subname, int part_kind, int selector = 0);

// Every file under dir (relative path -> bytes) and every directory
// (relative path with a trailing '/' -> empty).
std::map<std::string, std::vector<unsigned char>> Snapshot(const std::string& dir);

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_INDEX_BUILDER_H_
