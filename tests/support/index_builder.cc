/*
 * Drives the engine's creation, verify and search exports for tests and reads the results back. A
 * Session holds one creation handle and the status of its latest call; a null handle means the
 * session is over, and its further steps return false without calling the engine. BuildTextIndex
 * runs a whole session in the order deletions, documents, Last, Term. DocsInPostings goes below
 * the exports and reads one part's files itself, while Snapshot records a directory tree for
 * comparison.
 */
#include "tests/support/index_builder.h"

#include <cstring>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "engine/storage/core/index_object.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"
#include "tests/support/temp_dir.h"

namespace vkttest {

IndexParm TextIndexParm(uint8_t kind, uint8_t purpose) {
  IndexParm p{};
  p.codepage = kind;
  p.index_purpose = purpose;
  p.block_threshold = -1;
  p.block_size = -1;
  return p;
}

BuildOptions Addition(char batchonline) {
  BuildOptions opts;
  opts.operation = 'A';
  opts.batchonline = batchonline;
  return opts;
}

BuildOutcome BuildTextIndex(const std::string& dir, const std::string& name,
                            const std::vector<TextDoc>& docs, BuildOptions opts) {
  // A codepage of 0 stands for parameters not set: the whole struct is replaced, other fields
  // included.
  if (opts.parm.codepage == 0) opts.parm = TextIndexParm();
  Session s(dir, name, opts.operation, opts.batchonline, opts.parm, opts.pool, opts.display,
            opts.wrkdir);
  // Delete does not record a failed step itself, so its name is set here.
  if (s.ok() && !opts.deletes.empty() && !s.Delete(opts.deletes)) s.failed_ = "delete";
  // Finish runs only when every document was taken; otherwise the outcome keeps the status of the
  // call that failed.
  if (s.ok() && s.Add(docs, opts.doc_type)) s.Finish(opts.term);
  BuildOutcome r;
  r.st = s.status();
  r.failed = s.failed_;
  r.currmaxdoc = s.maxdoc();
  return r;
}

Session::Session(const std::string& dir, const std::string& name, char operation,
                 char batchonline, IndexParm parm, int pool, char displaylog,
                 const std::string& wrkdir) {
  SysParm sys{};
  sys.displaylog = displaylog;
  sys.poolsize = pool;
  const std::string& work = wrkdir.empty() ? dir : wrkdir;
  VKTcreateIndexInit(&h_, name.c_str(), dir.c_str(), work.c_str(), operation, batchonline, &parm,
                     &sys, &maxdoc_, &st_);
  // Clearing the handle after a failed Init keeps the destructor from passing it to Term.
  if (st_.retcode != 0) {
    h_ = nullptr;
    failed_ = "init";
  }
}

// Ends a session that was not finished, with 'C'. Its status is local and dropped, so a test that
// cares about the result must call Term itself.
Session::~Session() {
  if (h_ != nullptr) {
    ApiStatus st{};
    VKTcreateIndexTerm(h_, 'C', &st);
  }
}

bool Session::Add(int docno, const std::string& text, uint16_t type) {
  if (h_ == nullptr) return false;
  // The start position carries over between calls with the same docno, so a document can be given
  // in several pieces. Adding to 5, 5 and then 6 resets it at the change to 6; going back to 5
  // would start from 0 again.
  if (docno != last_doc_) startpos_ = 0;
  last_doc_ = docno;
  // The export gets a pointer to this copy, so the caller's text is never handed out as writable
  // memory. Empty text goes in as null with length 0.
  std::string copy = text;
  DocInfo di{};
  di.usDocType = type;
  VKTcreateIndexOneDocExt(h_, copy.empty() ? nullptr : &copy[0], static_cast<int>(copy.size()),
                          docno, &startpos_, nullptr, &di, &st_);
  if (st_.retcode != 0) {
    h_ = nullptr;  // cancelled and freed
    failed_ = "doc";
  }
  return h_ != nullptr;
}

// Stops at the first document that fails; by then the session is over and the remaining documents
// are not tried.
bool Session::Add(const std::vector<TextDoc>& docs, uint16_t type) {
  for (const TextDoc& d : docs) {
    if (!Add(d.docno, d.text, type)) return false;
  }
  return true;
}

// Adds one numeric value as item number 1. A failure ends the session but, unlike in Add, leaves
// failed_ as it was, so look at the status.
bool Session::AddItem(int docno, double value, uint16_t type) {
  if (h_ == nullptr) return false;
  ItemValue v{};
  v.item_number = 1;
  v.item_type = 'N';
  v.num_value = value;
  DocInfo di{};
  di.usDocType = type;
  VKTcreateItemIndexOneDocExt(h_, docno, 1, &v, &di, &st_);
  if (st_.retcode != 0) h_ = nullptr;
  return h_ != nullptr;
}

bool Session::AddItems(int docno, std::vector<ItemValue> values, uint16_t type) {
  if (h_ == nullptr) return false;
  DocInfo di{};
  di.usDocType = type;
  VKTcreateItemIndexOneDocExt(h_, docno, static_cast<int>(values.size()), values.data(), &di, &st_);
  if (st_.retcode != 0) h_ = nullptr;
  return h_ != nullptr;
}

// A failure here keeps the handle, unlike one in Add, so the destructor still ends the session.
bool Session::Delete(const std::vector<int>& docs) {
  if (h_ == nullptr) return false;
  std::vector<int> copy = docs;
  VKTdeleteDocs(h_, static_cast<int>(copy.size()), copy.empty() ? nullptr : copy.data(), 0, &st_);
  return st_.retcode == 0;
}

bool Session::Finish(char go_or_cancel) {
  if (h_ == nullptr) return false;
  VKTcreateIndexLast(h_, &st_);
  if (st_.retcode != 0) {
    // After a failed Last the handle must not be used again, so Term is skipped and the destructor
    // finds null.
    h_ = nullptr;
    failed_ = "last";
    return false;
  }
  return Term(go_or_cancel);
}

bool Session::Term(char go_or_cancel) {
  if (h_ == nullptr) return false;
  VKTcreateIndexTerm(h_, go_or_cancel, &st_);
  // Cleared whether or not Term succeeded, so the destructor cannot end the same session twice.
  h_ = nullptr;
  if (st_.retcode != 0) failed_ = "term";
  return st_.retcode == 0;
}

ApiStatus Verify(const std::string& dir, const std::string& name, VerifyInfo* info, bool full) {
  ApiStatus st{};
  char flags = static_cast<char>(VKT_VERIFY_SILENT | (full ? VKT_VERIFY_FULL : 0));
  VKTverifyIndex(name.c_str(), dir.c_str(), nullptr, flags, info, &st);
  return st;
}

int SearchCount(const std::string& dir, const std::string& name, const char* query,
                ApiStatus* st, uint8_t kind, int type) {
  SearchCond cond;
  std::memset(&cond, 0, sizeof cond);
  cond.codepage = kind;
  cond.type = static_cast<uint8_t>(type);
  cond.query = query;
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_DOCUMENTS;
  *st = ApiStatus{};
  VKTsearchIndex(nullptr, name.c_str(), dir.c_str(), nullptr, cond, nullptr, nullptr, nullptr,
                 &req, st);
  // A failed search gives -1, which keeps it apart from a search that finds 0 documents.
  const int n = st->retcode == 0 ? req.result_docnum : -1;
  if (req.result_handle != nullptr) {
    // The release has its own status so that *st still tells how the search went.
    ApiStatus rst{};
    VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  }
  return n;
}

std::vector<Occurrence> SearchEntries(SearchHandle** h, const std::string& dir,
                                      const std::string& name, const std::string& query,
                                      uint8_t kind, uint8_t form, ApiStatus* st, int* docs,
                                      int* occs) {
  SearchCond cond;
  std::memset(&cond, 0, sizeof cond);
  cond.codepage = kind;
  cond.type = VKT_COND_QUERY;
  cond.query = query.c_str();
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = form;
  VKTsearchIndex(h, name.c_str(), dir.c_str(), nullptr, cond, nullptr, nullptr, nullptr, &req, st);
  // Both counts are filled before the early return, so they are set even when there is no result
  // handle.
  if (docs != nullptr) *docs = req.result_docnum;
  if (occs != nullptr) *occs = req.result_occnum;
  std::vector<Occurrence> out;
  if (req.result_handle == nullptr) return out;
  ApiStatus rst{};
  VKTsearchIndex_OpenResult(req.result_handle, nullptr, &rst);
  Occurrence occ[64];
  int base = 0;
  while (rst.retcode == 0) {
    const int cur = VKTsearchIndex_GetResult(req.result_handle, -1, 64, occ, nullptr, nullptr, &rst);
    // GetResult returns a running total, so the new entries are the difference to the previous
    // one: totals of 64, 128 and 150 append 64, 64 and 22. The status is tested only at the top of
    // the loop, so entries that come with the final call are still copied.
    for (int i = 0; i < cur - base && i < 64; ++i) out.push_back(occ[i]);
    base = cur;
  }
  VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  return out;
}

namespace {

// Adds the documents of the posting list of entry e.
void CollectDocs(FileSet* fs, const KeyEntry& e, std::set<int32_t>* out) {
  // Entries without postings, or marked as left out, have no list to walk.
  if (e.posting_length == 0 || e.storage_kind == kVktStoreLeftOut) return;
  PostingCursor c{};
  ApiStatus st{};
  // The gtest ASSERT macros return from the function they are in, so it is void and hands its
  // result out through a pointer. A failure ends this entry only; the caller goes on with the
  // next.
  ASSERT_EQ(vktPostingCursorOpen(&c, &e, 0, &st), 0);
  for (;;) {
    // Each step asks for a document from current_doc + 1 on, so the walk moves forward. The end
    // mark is tested before the insert, because current_doc is then no further document.
    ASSERT_EQ(vktPostingNextDoc(fs, &c, c.current_doc + 1, &st), 0) << st.retcode << "/"
                                                                     << st.errcode;
    if (c.doc_end == 'Y') break;
    out->insert(c.current_doc);
  }
  vktPostingCursorClose(&c, &st);
}

}  // namespace

std::set<int32_t> DocsInPostings(const std::string& dir, const std::string& name,
                                 const std::string& subname, int part_kind, int selector) {
  std::set<int32_t> docs;
  std::unique_ptr<FileSet> fs(new FileSet);
  ApiStatus st{};
  const char* letters = subname == "Full" ? "KPLQ" : "MRNS";
  EXPECT_EQ(vktInitFileSet(fs.get(), name.c_str(), dir.c_str(), static_cast<char>(part_kind),
                           static_cast<char>(selector), letters, subname.c_str(), &st),
            0);
  // The answer is in the low byte. A part whose files are not there gives an empty set, not a test
  // failure.
  if ((vktCheckIndexFiles(fs.get(), nullptr, &st) & 0xFF) != kVktFilesExist) return docs;
  fs->flags |= kVktSetHeaderUnread;
  if (vktOpenIndexFiles(fs.get(), "rb", &st) == nullptr) {
    ADD_FAILURE() << "open " << st.retcode << "/" << st.errcode;
    return docs;
  }
  IndexHeader h;
  if (vktReadIndexHeader(fs.get(), &h, nullptr, &st) < 0) {
    ADD_FAILURE() << "header " << st.retcode << "/" << st.errcode;
  } else {
    for (int m = 0; m < 40; ++m) CollectDocs(fs.get(), h.markers[m], &docs);
    std::vector<KeyEntry> entries(kVktMaxKeyEntries);
    // The 40 marker entries come from the header above; this total covers the key entries alone.
    int total = h.df_entries + h.v_entries;
    for (int n = 0; n < total;) {
      int got = vktReadKeyEntry(fs.get(), entries.data(), n, &st);
      if (got <= 0) {
        ADD_FAILURE() << "entry " << n << " " << st.retcode << "/" << st.errcode;
        break;
      }
      CollectDocs(fs.get(), entries[0], &docs);
      // One read can cover several entries, so n moves by got and the buffer has room for the
      // largest group. The break on got <= 0 keeps a failed read from looping forever.
      n += got;
    }
  }
  // A separate status keeps the close from overwriting the one used for reading.
  ApiStatus close_st{};
  vktCloseIndexFiles(fs.get(), &close_st);
  return docs;
}

namespace {

void SnapshotWalk(const std::string& dir, const std::string& rel,
                  std::map<std::string, std::vector<unsigned char>>* out) {
  for (const std::string& n : ListDir(dir)) {
    std::string path = dir + "/" + n;
    // Keys are relative to the starting directory, so snapshots of two different places can be
    // compared. A directory gets a key ending in "/" with empty contents, for instance "a/" beside
    // "a/b", which makes even an empty directory show up.
    std::string r = rel.empty() ? n : rel + "/" + n;
    struct stat sb;
    // An entry that cannot be examined is left out of the snapshot without a failure.
    if (stat(path.c_str(), &sb) != 0) continue;
    if (S_ISDIR(sb.st_mode)) {
      (*out)[r + "/"] = {};
      SnapshotWalk(path, r, out);
    } else {
      (*out)[r] = ReadFile(path);
    }
  }
}

}  // namespace

std::map<std::string, std::vector<unsigned char>> Snapshot(const std::string& dir) {
  std::map<std::string, std::vector<unsigned char>> out;
  SnapshotWalk(dir, "", &out);
  return out;
}

}  // namespace vkttest
