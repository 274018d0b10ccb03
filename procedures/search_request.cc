/*
 * Builds, fills and takes down the heap record that carries one part of a search to the engine.
 * allocSearchRequest makes the record, the two fill functions complete its conditions and results,
 * and useItemResultAsText makes one result serve both roles. That sharing (text_result ==
 * item_result) is tested wherever results are freed, released or looked up. releaseResults hands
 * the engine's handles back and has to run before freeSearchRequest, which frees memory only.
 */
#include "procedures/search_request.h"

#include <cstdlib>
#include <cstring>

#include "procedures/engine_calls.h"

namespace {

// A count of 0 still asks for one element: calloc may return null for an empty request, and the
// callers take null to mean that memory ran out.
void* Zeroed(size_t count, size_t size) { return std::calloc(count > 0 ? count : 1, size); }

// The memory result of a search: kept in memory, one counter per word.
void PrepareResult(ResultSpec* result, uint8_t dataform, int32_t* counts, int32_t capacity) {
  result->res_type = VKT_RESULT_MEMORY;
  result->res_dataform = dataform;
  result->res_handle_memory = kResultMemory;
  result->count_array_size = capacity;
  result->count_array = counts;
}

// The flag and the handle are cleared before the engine is called, so a repeated call finds a null
// handle and returns, even after a failure. A failed close does not prevent the release, and only
// the first failure reaches *failed because ok turns false with it.
void ReleaseOne(ResultSpec* result, bool* opened, ApiStatus* failed, bool* ok) {
  if (result == nullptr || result->result_handle == nullptr) return;
  const EngineCalls& engine = engineCalls();
  ApiStatus st;
  if (*opened) {
    *opened = false;
    engine.close_result(result->result_handle, nullptr, &st);
    if (st.retcode != 0) {
      if (*ok && failed != nullptr) *failed = st;
      *ok = false;
    }
  }
  ResultHandle* handle = result->result_handle;
  result->result_handle = nullptr;
  engine.release_result(handle, &st);
  if (st.retcode != 0) {
    if (*ok && failed != nullptr) *failed = st;
    *ok = false;
  }
}

}  // namespace

SearchRequest* allocSearchRequest(int32_t rank_operation, int32_t rank_count, RankDoc* ranked) {
  auto* r = static_cast<SearchRequest*>(Zeroed(1, sizeof(SearchRequest)));
  if (r == nullptr) return nullptr;
  r->size = static_cast<int32_t>(sizeof(SearchRequest));
  r->text_result = static_cast<ResultSpec*>(Zeroed(1, sizeof(ResultSpec)));
  r->item_result = static_cast<ResultSpec*>(Zeroed(1, sizeof(ResultSpec)));
  r->status = static_cast<ApiStatus*>(Zeroed(1, sizeof(ApiStatus)));
  r->message = static_cast<char*>(Zeroed(VKT_MESSAGE_BUFSIZE, 1));
  bool ok = r->text_result != nullptr && r->item_result != nullptr && r->status != nullptr &&
            r->message != nullptr;
  if (ok && rank_operation != 0) {
    r->rank = static_cast<RankInfo*>(Zeroed(1, sizeof(RankInfo)));
    if (r->rank == nullptr || ranked == nullptr) {
      ok = false;
    } else {
      r->rank->rankcount = rank_count;
      r->rank->rankdoc = ranked;
      r->rank->weight_option = kWeightOptionDefault;
      r->rank->howto_operate = rank_operation == 2 ? 'S' : 'F';
    }
  }
  // Whatever was not allocated is still null from the zeroed record, and free ignores null, so a
  // half-built record can go through the normal path.
  if (!ok) {
    freeSearchRequest(r);
    return nullptr;
  }
  return r;
}

void freeSearchRequest(SearchRequest* r) {
  if (r == nullptr) return;
  std::free(r->rank);
  // A shared result is freed once, through item_result; without this test it would be freed twice.
  if (r->text_result != r->item_result) std::free(r->text_result);
  std::free(r->item_result);
  std::free(r->status);
  std::free(r->message);
  std::free(r->items);
  std::free(r->text_counts);
  std::free(r->item_counts);
  std::free(r);
}

bool fillItemCondition(SearchRequest* r, const AttributeRanges& ranges, int32_t range_count,
                       int32_t discon_count, uint8_t kind) {
  // Both arrays belong to the record at once, so after a false return freeSearchRequest still
  // frees them. A second call on the same record would lose the first pair.
  r->items = static_cast<ItemCond*>(Zeroed(static_cast<size_t>(range_count), sizeof(ItemCond)));
  r->item_counts = static_cast<int32_t*>(Zeroed(static_cast<size_t>(range_count), sizeof(int32_t)));
  if (r->items == nullptr || r->item_counts == nullptr) return false;
  for (int32_t i = 0; i < range_count; ++i) {
    ItemCond& c = r->items[i];
    c.item_number = static_cast<int16_t>(ranges.attr_number[i]);
    c.item_type = 'N';
    c.num_min_value = ranges.min_value[i];
    c.num_max_value = ranges.max_value[i];
    c.num_min_equal = ranges.min_kind[i];
    c.num_max_equal = ranges.max_kind[i];
  }
  SearchCond& cond = r->item_cond;
  std::memset(&cond, 0, sizeof cond);
  cond.discon_count = discon_count;
  cond.codepage = kind;
  cond.type = VKT_COND_ITEMS;
  cond.item_num = range_count;
  cond.item = r->items;
  // This keeps the address of the caller's text, not a copy, so ranges must outlive every use of
  // the condition.
  cond.item_order = ranges.relation;
  PrepareResult(r->item_result, VKT_DATAFORM_OCCURRENCES, r->item_counts, range_count);
  return true;
}

bool fillTextCondition(SearchRequest* r, const char* query, int32_t word_count, bool scoped,
                       int32_t discon_count, uint8_t kind) {
  r->text_counts = static_cast<int32_t*>(Zeroed(static_cast<size_t>(word_count), sizeof(int32_t)));
  if (r->text_counts == nullptr) return false;
  SearchCond& cond = r->text_cond;
  std::memset(&cond, 0, sizeof cond);
  cond.scope = scoped ? r->item_result : nullptr;
  cond.discon_count = discon_count;
  cond.codepage = kind;
  cond.type = VKT_COND_QUERY;
  cond.query = query;
  PrepareResult(r->text_result, VKT_DATAFORM_DOCUMENTS, r->text_counts, word_count);
  return true;
}

// The separate text result is freed without a release, so this must happen before a search has
// given it a handle. A second call changes nothing.
void useItemResultAsText(SearchRequest* r) {
  if (r->text_result != r->item_result) std::free(r->text_result);
  r->text_result = r->item_result;
}

// A shared result is tracked by item_opened alone, the flag that releaseResults passes on for it.
bool* resultOpenedFlag(SearchRequest* r) {
  return r->text_result == r->item_result ? &r->item_opened : &r->text_opened;
}

bool releaseResults(SearchRequest* r, ApiStatus* failed) {
  bool ok = true;
  if (r == nullptr) return ok;
  if (r->text_result != r->item_result) ReleaseOne(r->text_result, &r->text_opened, failed, &ok);
  ReleaseOne(r->item_result, &r->item_opened, failed, &ok);
  return ok;
}
