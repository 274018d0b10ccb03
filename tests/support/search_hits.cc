/*
 * Reduces search entries to document, position and length for comparison, and runs one check over
 * an index in three states. CheckThroughChanges brings the caller's *docs and *deleted up to date
 * after each successful build and before the next check, so the callback can work out its expected
 * result from them.
 */
#include "tests/support/search_hits.h"

#include <gtest/gtest.h>

namespace vkttest {

std::ostream& operator<<(std::ostream& os, const Hit& h) {
  return os << "{" << h.doc << " " << h.pos << " " << h.len << "}";
}

std::vector<Hit> SearchHits(SearchHandle** h, const std::string& dir, const std::string& name,
                            const std::string& query, uint8_t kind, uint8_t form, ApiStatus* st) {
  std::vector<Hit> out;
  for (const Occurrence& o : SearchEntries(h, dir, name, query, kind, form, st)) {
    out.push_back({o.doc, o.pos, o.len});
  }
  return out;
}

std::vector<Hit> FirstHitOfEachDocument(const std::vector<Hit>& hits) {
  std::vector<Hit> firsts;
  for (const Hit& h : hits) {
    // Compares only with the last hit kept, so the hits of a document must be adjacent: documents
    // 3, 3, 7 give two hits.
    if (firsts.empty() || firsts.back().doc != h.doc) firsts.push_back(h);
  }
  return firsts;
}

void CheckThroughChanges(const std::string& dir, const std::string& name, const IndexParm& parm,
                         const std::vector<int>& deletes, const std::vector<TextDoc>& more,
                         std::vector<TextDoc>* docs, std::set<int>* deleted,
                         const std::function<void(const char* stage)>& check) {
  check("main part");
  // Deleted documents stay in the lists.
  BuildOptions del = Addition();
  del.parm = parm;
  del.deletes = deletes;
  // A failed assertion leaves only this function: the later stages are skipped and the caller runs
  // on.
  ASSERT_EQ(BuildTextIndex(dir, name, {}, del).st.retcode, 0);
  // Deleted documents also remain in *docs, so a check has to leave them out itself.
  deleted->insert(deletes.begin(), deletes.end());
  check("deletions");
  // Additions go to the supplementary part.
  BuildOptions add = Addition();
  add.parm = parm;
  ASSERT_EQ(BuildTextIndex(dir, name, more, add).st.retcode, 0);
  docs->insert(docs->end(), more.begin(), more.end());
  check("additions");
}

}  // namespace vkttest
