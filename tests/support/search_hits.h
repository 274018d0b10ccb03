// The hits of a search as (document, position, length), and the run of a
// test's checks over an index as it changes: built, with documents
// deleted, with documents added to the supplementary part.
#ifndef VKT_TESTS_SUPPORT_SEARCH_HITS_H_
#define VKT_TESTS_SUPPORT_SEARCH_HITS_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "vkt4base.h"

namespace vkttest {

struct Hit {
  int doc, pos, len;
  bool operator==(const Hit& o) const { return doc == o.doc && pos == o.pos && len == o.len; }
};

std::ostream& operator<<(std::ostream& os, const Hit& h);

// The entries of a memory result of query (code page kind, result form
// form) as SearchEntries reads them; the status in *st.
std::vector<Hit> SearchHits(SearchHandle** h, const std::string& dir, const std::string& name,
                            const std::string& query, uint8_t kind, uint8_t form, ApiStatus* st);

// The first hit of each document (hits in document order).
std::vector<Hit> FirstHitOfEachDocument(const std::vector<Hit>& hits);

// check("main part") on the index (dir, name) as built from *docs; then
// the documents deletes deleted by an addition (they join *deleted) and
// check("deletions"); then more added (they join *docs) and
// check("additions"). parm: the index's parameters.
void CheckThroughChanges(const std::string& dir, const std::string& name, const IndexParm& parm,
                         const std::vector<int>& deletes, const std::vector<TextDoc>& more,
                         std::vector<TextDoc>* docs, std::set<int>* deleted,
                         const std::function<void(const char* stage)>& check);

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_SEARCH_HITS_H_
