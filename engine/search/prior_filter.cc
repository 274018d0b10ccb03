/*
 * Walks the documents of an earlier search result in ascending order, so that a search can be
 * limited to them. Loading opens a private copy of the result's handle and, unless the result is
 * flagged ascending, builds a list of offsets sorted by document number. Skipping then moves one
 * way through that list, or straight through the offsets. Closing releases the handle and the
 * list, also after a failed load.
 */
#include "engine/search/prior_filter.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/status.h"
#include "engine/base/util.h"

namespace {

constexpr int kErrSortPairs = 289;
constexpr int kErrPairs = 290;

// The document at offset k of the result: 1 found, 0 beyond the end, -1
// failure (status set).
int DocAt(ResultHandle* h, int32_t k, int32_t* doc, ApiStatus* st) {
  if (k >= h->docs) return 0;
  Occurrence* occ = nullptr;
  int n = 0;
  // Reaching the end is reported through a status too; a scratch one keeps it out of the caller's,
  // which changes only on a real failure.
  VktScratchStatus scratch;
  const int r = vktResultLookDoc(h, k, &occ, &n, nullptr, scratch.get());
  if (scratch.st.retcode == VKT_RC_END_OF_RESULT) return 0;
  if (r < 0 || scratch.st.retcode != 0) {
    *st = scratch.st;
    return -1;
  }
  if (occ == nullptr || n <= 0) return 0;
  *doc = occ[0].doc;
  return 1;
}

// Fields not listed here stay value-initialised instead of taking over the source's state.
void ShareHandle(const ResultHandle& from, ResultHandle* to) {
  *to = ResultHandle{};
  to->hits = from.hits;
  to->held = from.held;
  to->total = from.total;
  to->docs = from.docs;
  to->max_doc_hits = from.max_doc_hits;
  std::memcpy(to->overflow.name, from.overflow.name, sizeof to->overflow.name);
  to->scores = from.scores;
  to->score_count = from.score_count;
  to->group_index = from.group_index;
  to->group_count = from.group_count;
}

// Reads every document of the scope and keeps its offsets in document
// order. 0 or -1.
int SortScope(PriorFilter* f, ApiStatus* st) {
  const int32_t n = f->copy.docs;
  // At least one element is requested, so a null pointer means lack of memory even for an empty
  // result.
  DocPair* pairs = static_cast<DocPair*>(std::malloc(sizeof(DocPair) * static_cast<size_t>(n > 0 ? n : 1)));
  f->order = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(n > 0 ? n : 1)));
  if (pairs == nullptr || f->order == nullptr) {
    std::free(pairs);
    vktSetStatus(st, VKT_RC_MEMORY, kErrPairs);
    return -1;
  }
  int32_t got = 0;
  for (int32_t k = 0; k < n; ++k) {
    int32_t doc = 0;
    const int r = DocAt(&f->copy, k, &doc, st);
    if (r < 0) {
      std::free(pairs);
      return -1;
    }
    if (r == 0) break;
    pairs[got++] = {k, doc};
  }
  if (vktSortDocPairs(pairs, got, st) != 0) {
    std::free(pairs);
    return -1;
  }
  // Documents 9, 4, 6 at offsets 0, 1, 2 give the order 1, 2, 0.
  for (int32_t k = 0; k < got; ++k) f->order[k] = pairs[k].offset;
  f->order_len = got;
  std::free(pairs);
  return 0;
}

}  // namespace

int vktSortDocPairs(DocPair* pairs, int32_t count, ApiStatus* st) {
  const int rc = vktQuickSortBy(pairs, count, [](const DocPair& a, const DocPair& b) {
    return static_cast<uint32_t>(a.doc) < static_cast<uint32_t>(b.doc);
  });
  if (rc != 0) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrSortPairs);
    return -1;
  }
  return 0;
}

int vktLoadPriorResult(const ResultSpec* scope, PriorFilter* f, ApiStatus* st) {
  *f = PriorFilter{};
  f->current = -1;
  f->end = 'N';
  const ResultHandle* h = scope->result_handle;
  if (h == nullptr) {
    f->end = 'Y';
    return 0;
  }
  ShareHandle(*h, &f->copy);
  if (vktResultOpen(&f->copy, st) != 0) return -1;
  f->own = &f->copy;
  if ((scope->result_flags & VKT_RESULT_ASCENDING) == 0) {
    if (SortScope(f, st) != 0) return -1;
    if (vktResultClose(&f->copy, st) != 0 || vktResultOpen(&f->copy, st) != 0) return -1;
  }
  return 0;
}

// Returns the first document not below target, or -1 at the end. With documents 3, 7, 12, target 5
// reads 3 and 7 and returns 7; target 6 then returns 7 again without reading. Targets must not
// decrease, since passed documents are not revisited.
int32_t vktPriorResultSkip(PriorFilter* f, int32_t target, ApiStatus* st) {
  if (f->end == 'Y' || f->own == nullptr) return -1;
  while (f->current < target) {
    int32_t offset = f->next;
    if (f->order != nullptr) {
      if (f->next >= f->order_len) {
        f->end = 'Y';
        return -1;
      }
      offset = f->order[f->next];
    }
    ++f->next;
    int32_t doc = 0;
    const int r = DocAt(f->own, offset, &doc, st);
    if (r <= 0) {
      // A failure ends the walk as well; only st tells it from the end.
      f->end = 'Y';
      return -1;
    }
    f->current = doc;
  }
  return f->current;
}

void vktClosePriorResult(PriorFilter* f, ApiStatus* st) {
  if (f->own != nullptr) vktResultClose(f->own, st);
  f->own = nullptr;
  std::free(f->order);
  f->order = nullptr;
  f->order_len = 0;
}
