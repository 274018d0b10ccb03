// Test helpers over the indexing exports: a creation or addition session
// driven document by document, verification of a sub-index, the documents
// that a part's postings hold, and a snapshot of every file under a
// directory (to show that an operation changed nothing).
#ifndef VKT_TESTS_SUPPORT_INDEX_SESSION_H_
#define VKT_TESTS_SUPPORT_INDEX_SESSION_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vkt4base.h"

namespace vkttest {

// Text parameters: code-page kind 8, the given purpose, default blocks.
IndexParm TextParm(uint8_t purpose = 1);

struct SessionDoc {
  int docno;
  std::string text;
  uint16_t type = 1;  // usDocType: 1 new, 2 replacement, 0 plain
};

// One creation session (Init in the constructor). After a failure of a
// document export or of Finish the handle is gone, as the exports say; the
// destructor cancels a handle still held.
class Session {
 public:
  // displaylog 'N' (quiet) or 'D'.
  Session(const std::string& dir, const std::string& name, char operation, char batchonline = 'B',
          IndexParm parm = TextParm(), int pool = 0, char displaylog = 'N');
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return st_.retcode == 0; }
  const ApiStatus& status() const { return st_; }
  int maxdoc() const { return maxdoc_; }
  CreateWork* handle() const { return h_; }

  // A text document (a number repeated continues its document).
  bool Add(int docno, const std::string& text, uint16_t type = 1);
  bool Add(const std::vector<SessionDoc>& docs);
  // One numeric value (item 1) as the item document docno.
  bool AddItem(int docno, double value, uint16_t type = 1);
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
};

// A new index (or, with operation 'A', an addition) of docs, committed.
ApiStatus BuildIndex(const std::string& dir, const std::string& name,
                     const std::vector<SessionDoc>& docs, char operation = 'N',
                     char batchonline = 'B', IndexParm parm = TextParm(), int pool = 0);

// VKTverifyIndex of Full (or Item) without report and display log.
ApiStatus Verify(const std::string& dir, const std::string& name, VerifyInfo* info,
                 bool full = true);

// The documents listed in every posting list (markers 0..39 and all keys)
// of one part of a sub-index ("Full"/"Item", part kind 0 or 1, letter pair
// 0 or 1). A missing part gives an empty set; a read failure fails the test.
std::set<int32_t> DocsInPostings(const std::string& dir, const std::string& name,
                                 const std::string& subname, int part_kind, int selector = 0);

// Every file under dir (relative path -> bytes) and every directory
// (relative path -> empty, marked by a trailing '/').
std::map<std::string, std::vector<unsigned char>> Snapshot(const std::string& dir);

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_INDEX_SESSION_H_
