/*
 * Runs a search from argument check to shaped result. vktSearchCleared checks the request, takes
 * the cursor arrays and result sets kept in the handle's frame, and makes one pass over the main
 * part and, if present, one over the supplement. A pass opens a matcher per word, hands the
 * cursors to vktSearchMain and releases them again. Matchers are reached through a cursor's
 * next_fn: vktTermAdvance moves them, vktReleaseCursor ends them. vktBuildQueryTree turns the
 * operator list into scoring nodes and packs the cursors those nodes use. Errors travel in the
 * shared ApiStatus, where the first failure must survive the cleanup.
 */
#include "engine/search/search_driver.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/search/combine.h"
#include "engine/search/loop_prepare.h"
#include "engine/search/match/aimai.h"
#include "engine/search/match/item_matchers.h"
#include "engine/search/prior_filter.h"
#include "engine/search/search_loops.h"
#include "engine/search/match/matchers.h"
#include "engine/search/match/word_matchers.h"
#include "engine/search/plan.h"
#include "engine/search/result_set.h"
#include "engine/storage/del_list.h"
#include "engine/base/alloc.h"
#include "engine/base/export_frame.h"
#include "engine/base/status.h"
#include "engine/base/trace.h"
#include "engine/base/util.h"

namespace {

// Highest document number a cursor may deliver; vktTermAdvance takes anything above it as the end
// of the stream.
constexpr int32_t kHighestDocMax = 0x7FFFFFFE;
constexpr uint8_t kRankBitsNeedCallback = 0x02 | 0x04 | 0x08 | 0x40 | 0x80;
constexpr int kMaxDelimiter = 32;

void NotSupported(ApiStatus* st) { vktSetStatus(st, VKT_RC_UNSUPPORTED, kVktErrNotSupported); }

bool PartEmpty(const IndexPart* p) {
  return p == nullptr || (p->header.df_keys == 0 && p->header.v_keys <= 0);
}

void TraceEnd(const ResultSpec* resp, const ApiStatus* st) {
  if (!vktTextTraceOn()) return;
  vktTrace(stderr, "VKT_Search end", nullptr, nullptr, 0);
  vktTrace(stderr, nullptr, "resp->result_docnum", &resp->result_docnum, 4);
  vktTrace(stderr, nullptr, "resp->result_occnum", &resp->result_occnum, 4);
  vktTraceStatusBlock(st, kVktProcessedNone);
}

}  // namespace

// Stands in for a matcher that has ended. It ignores the target and reports the end again on each
// call, so a released cursor can still be advanced.
void vktStreamEndNext(TermCursor* c, IndexPart* /*part*/, IndexPart* /*companion*/,
                      ResultSet* /*store*/, int32_t /*doc*/, int32_t /*pos*/, ApiStatus* /*st*/) {
  c->next.doc = kVktDocEnd;
  c->end = 'Y';
  std::memset(&c->hit, 0, sizeof c->hit);
  c->hit.doc = kVktDocEnd;
}

// Gives the matcher one last call with kVktDocEnd as target. The state pointer is then dropped
// without being freed here, so that call is the matcher's last chance to give up what it holds. A
// second release returns at once, because next_fn is vktStreamEndNext by then.
void vktReleaseCursor(TermCursor* c, ResultSet* store, int32_t pos, ApiStatus* st) {
  if (c->next_fn == nullptr || c->next_fn == vktStreamEndNext) return;
  if (vktStatusFailed(st)) {
    // The search has already failed: the matcher reports into a scratch status so that its last
    // call cannot overwrite the first error.
    VktScratchStatus scratch;
    c->next_fn(c, c->part, c->companion, store, kVktDocEnd, pos, scratch.get());
  } else {
    c->next_fn(c, c->part, c->companion, store, kVktDocEnd, pos, st);
  }
  c->next_fn = vktStreamEndNext;
  c->state = nullptr;
}

// Works out a target (d, p) from the mode, calls the matcher, then copies its answer to hit. Mode
// 2 seeks the window's start, mode 3 goes past the window, mode 4 goes to the resume point, and
// other modes pass (-1, 1) to take the next hit. Past the end, hit is cleared and its doc set to
// kVktDocEnd, so no old position stays visible.
void vktTermAdvance(TermCursor* c, int mode, const ItemWindow* w, ResultSet* store,
                    ApiStatus* st) {
  if (c->next_fn == nullptr) {
    vktStreamEndNext(c, nullptr, nullptr, store, 0, 0, st);
    return;
  }
  int32_t d = -1, p = 1;
  switch (mode) {
    case 2:
      // Cursors with an item_cursor seek by item number where the window has one, and fall back to
      // its document number when w->item is negative.
      d = c->item_cursor != nullptr ? (w->item >= 0 ? w->item : w->doc) : w->doc;
      p = c->item_cursor != nullptr ? 1 : w->start;
      break;
    case 3:
      if (c->item_cursor != nullptr) {
        d = (w->item >= 0 ? w->item : w->doc) + 1;
        p = 1;
      } else if (w->end == kVktWindowEndMax && w->doc >= 0 && w->doc < kHighestDocMax) {
        // A window that is the whole document is left for the next
        // document: the matcher moves on by document, passing the
        // remaining positions by their stored length instead of stepping
        // through them to the window's end.
        d = w->doc + 1;
        p = 1;
      } else {
        d = w->doc;
        p = w->end;
      }
      break;
    case 4:
      // A resume point that does not lie beyond the current hit would
      // deliver that hit again: take the next one instead.
      if (c->next.doc > c->resume_doc ||
          (c->resume_doc == c->hit.doc && c->resume_pos <= c->hit.pos)) {
        d = -1;
      } else if (c->item_cursor != nullptr) {
        // The resume point is compared with the mapped hit, but the matcher counts in its own
        // positions, so the step starts from the raw hit saved before mapping.
        d = c->raw.doc;
        p = c->raw.pos + 1;
      } else {
        d = c->resume_doc;
        p = c->resume_pos;
      }
      break;
    default:
      break;
  }
  c->next_fn(c, c->part, c->companion, store, d, p, st);
  if (c->next.doc > kHighestDocMax) {
    c->end = 'Y';
    std::memset(&c->hit, 0, sizeof c->hit);
    c->hit.doc = kVktDocEnd;
  } else if (c->item_cursor != nullptr) {
    // Saved before vktMapItemWindow runs, because mode 4 needs the matcher's own position to go on
    // from.
    c->raw = c->next;
    if (vktMapItemWindow(c, c->part, st) != 0) {
      c->end = 'Y';
      std::memset(&c->hit, 0, sizeof c->hit);
      c->hit.doc = kVktDocEnd;
    }
  } else {
    c->hit = c->next;
  }
}

// Clears the counts before checking, so that a refused request shows zeros rather than the numbers
// of an earlier search. A counts-only result returns early: it delivers no entries, so
// res_dataform is not checked for it.
int vktCheckResultSpecKind(ResultSpec* resp, ApiStatus* st) {
  if (resp == nullptr) {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrNoResultSpec);
    return -1;
  }
  resp->result_docnum = 0;
  resp->result_occnum = 0;
  switch (resp->res_type) {
    case VKT_RESULT_FILE:
    case VKT_RESULT_FILE_HEADER:
      if (resp->res_fname[0] == '\0') {
        vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrResultFileName);
        return -1;
      }
      break;
    case VKT_RESULT_MEMORY:
      // The old pointer is dropped, not freed: a caller that still owns an earlier memory result
      // must hold it elsewhere.
      resp->result_handle = nullptr;
      break;
    case VKT_RESULT_COUNTS:
      return 0;
    default:
      vktSetStatus(st, VKT_RC_PARAM, kVktErrResultType);
      return -1;
  }
  if (resp->res_dataform != VKT_DATAFORM_OCCURRENCES &&
      resp->res_dataform != VKT_DATAFORM_DOCUMENTS) {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrDataForm);
    return -1;
  }
  return 0;
}

// Stops at the first fault, sets its status and returns -1. The later code relies on these checks:
// word_count and operator_count are positive, operator codes are known, and a ranked search has a
// positive rankcount and no frequency file.
int vktCheckSearchArgs(ResultSpec* resp, int word_count, const PlanWord* words,
                       int operator_count, const PlanOperator* operators,
                       const RankSetting* rank, const ResultSpec* scope, const char* frqfn,
                       const SkippingCallback* skip, ApiStatus* st) {
  if (vktCheckResultSpecKind(resp, st) != 0) return -1;
  if (frqfn != nullptr) {
    size_t n = std::strlen(frqfn);
    if (n == 0 || n > kVktSearchNameMax) {
      vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrFrequencyName);
      return -1;
    }
  }
  if (word_count <= 0 || words == nullptr) {
    vktSetStatus(st, VKT_RC_NO_QUERY, kVktErrNoWords);
    return -1;
  }
  // Even a single word needs an operator, and then exactly one.
  if (operator_count <= 0 || operators == nullptr || (word_count == 1 && operator_count != 1)) {
    vktSetStatus(st, VKT_RC_OPERATOR, kVktErrOperators);
    return -1;
  }
  for (int i = 0; i < operator_count; ++i) {
    char op = operators[i].op.op;
    if (op != kOpAnd && op != kOpOr && op != kOpNot && op != kOpAndUnit) {
      vktSetStatus(st, VKT_RC_OPERATOR, kVktErrOperatorCode);
      return -1;
    }
    if (op == kOpAndUnit && (operators[i].op.op_dlmno < 0 ||
                             operators[i].op.op_dlmno > kMaxDelimiter)) {
      vktSetStatus(st, VKT_RC_OPERATOR, kVktErrOperatorDelimiter);
      return -1;
    }
  }
  for (int i = 0; i < word_count; ++i) {
    const StructWord& w = words[i].wi;
    // strchr also finds the terminating zero of its string, so a type of '\0' would pass without
    // the second test.
    if (std::strchr("WBDEFS", w.type) == nullptr || w.type == '\0') {
      vktSetStatus(st, VKT_RC_PARAM, kVktErrPlanWordType);
      return -1;
    }
    if (w.collect_flag != 0 && w.collect_flag != 1) {
      vktSetStatus(st, VKT_RC_PARAM, kVktErrCollectFlag);
      return -1;
    }
    if (w.type == 'D') continue;
    // Types F and S may come without text; D has already left the loop above.
    if (w.type != 'F' && w.type != 'S' && (w.wordp == nullptr || w.wordlen <= 0)) {
      vktSetStatus(st, VKT_RC_PARAM, kVktErrWordWithoutText);
      return -1;
    }
    if (w.type == 'B' && w.wordlen > static_cast<int>(kVktSearchNameMax)) {
      vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrBackrefNameLength);
      return -1;
    }
    if ((w.type == 'W' || w.type == 'E') && (w.precision < 1 || w.precision > 100)) {
      vktSetStatus(st, VKT_RC_MATCH_LEVEL, kVktErrPrecision);
      return -1;
    }
    if (w.type == 'W') {
      // A rangenum of -1 is accepted, but like any other nonzero value it needs a delimiter number
      // from 0 to 32.
      if (w.rangenum < -1 ||
          (w.rangenum != 0 && (w.range_dlmno < 0 || w.range_dlmno > kMaxDelimiter))) {
        vktSetStatus(st, VKT_RC_RANGE, kVktErrWordRanges);
        return -1;
      }
      if (w.start_option != 0 && w.start_option != 'S') {
        vktSetStatus(st, VKT_RC_START_OPTION, kVktErrStartOption);
        return -1;
      }
      // A word may be limited by a field or by ranges, not both; the status detail carries the
      // word's index instead of an error constant.
      if (w.fld_number != 0 && w.rangenum != 0) {
        vktSetStatus(st, VKT_RC_FIELD, i);
        return -1;
      }
    }
  }
  if (rank != nullptr) {
    if ((rank->weight_option & kRankBitsNeedCallback) != 0 && rank->callback == nullptr) {
      vktSetStatus(st, VKT_RC_PARAM, kVktErrRankCallback);
      return -1;
    }
    if (rank->howto_operate != kUnitStrict && rank->howto_operate != kUnitFuzzy) {
      vktSetStatus(st, VKT_RC_PARAM, kVktErrRankHowTo);
      return -1;
    }
    if (frqfn != nullptr) {
      vktSetStatus(st, VKT_RC_PARAM, kVktErrRankWithFrequency);
      return -1;
    }
    if (rank->rankcount <= 0) {
      vktSetStatus(st, VKT_RC_PARAM, kVktErrRankCount);
      return -1;
    }
  }
  if (scope != nullptr) {
    // A scope that holds documents must be a memory result with a handle. An empty one needs just
    // the memory type, since vktSearchCleared answers it without loading it.
    if (scope->result_docnum > 0) {
      if (scope->res_type != VKT_RESULT_MEMORY) {
        vktSetStatus(st, VKT_RC_SCOPE, kVktErrScopeResultType);
        return -1;
      }
      if (scope->result_handle == nullptr) {
        vktSetStatus(st, VKT_RC_SCOPE, kVktErrScopeHandle);
        return -1;
      }
    } else if (scope->res_type != VKT_RESULT_MEMORY) {
      vktSetStatus(st, VKT_RC_SCOPE, kVktErrScopeType);
      return -1;
    }
  }
  if (skip != nullptr && skip->skip_func == nullptr) {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrSkipFunction);
    return -1;
  }
  return 0;
}

// Takes a local result set through the same init, finish and shape steps as a real search, so the
// caller gets a well-formed result with no entries. The set is closed whether or not a step
// failed.
int vktEmptyResult(SearchHandle* handle, ResultSpec* resp, ApiStatus* st) {
  if (vktCheckResultSpecKind(resp, st) != 0) return -1;
  ResultSet rs;
  int rc = vktResultSetInit(&rs, handle != nullptr ? handle->outdir : nullptr, 0, 0, resp, 0,
                            nullptr, st);
  if (rc == 0) rc = vktResultSetFinishFile(&rs, st);
  if (rc == 0) rc = vktResultSetShape(&rs, resp, nullptr, 0, st);
  if (rc == 0 && !rs.out_of_order) resp->result_flags |= VKT_RESULT_ASCENDING;
  vktResultSetClose(&rs);
  return rc;
}

// Returns 1 for fuzzy matching and 0 for exact. Precision 100 is exact, and a phrase without mask
// units is fuzzy. Otherwise one mask unit at the edge of a segment makes the whole phrase exact.
// With a unit width of 2, an 8-byte segment is tested at bytes 0 and 6; a mask at byte 2 alone
// does not count.
int vktChooseFuzzy(const PlanWord* word, int unit_width) {
  const StructWord& wi = word->wi;
  if (wi.precision >= 100) return 0;
  if ((wi.mask[0] == 0 && wi.mask[1] == 0) || word->break_fn == nullptr || wi.wordp == nullptr) return 1;
  const auto* p = reinterpret_cast<const uint8_t*>(wi.wordp);
  const uint8_t* end = p + wi.wordlen;
  auto is_mask = [&](const uint8_t* u) {
    for (int m = 0; m < 2; ++m) {
      if (wi.mask[m] != 0 && std::memcmp(u, word->mask_unit[m], static_cast<size_t>(unit_width)) == 0) return true;
    }
    return false;
  };
  while (p < end) {
    const uint8_t *ws = nullptr, *we = nullptr, *next = nullptr;
    // Words (answer 1) and the stretches between them (0) alike.
    word->break_fn(p, end, unit_width, &ws, &we, &next);
    // The we > ws test keeps we - unit_width from being read for an empty segment, where it would
    // lie before the segment's start.
    if (ws != nullptr && we != nullptr && we > ws && (is_mask(ws) || is_mask(we - unit_width))) return 0;
    // A break function that does not move forward would otherwise loop forever.
    if (next == nullptr || next <= p) break;
    p = next;
  }
  return 1;
}

// True when nothing needs more than the first hit of a document. Each condition rules out a user
// of the others: several words to combine, an occurrence list, a frequency file, ranking, a scope,
// an active skip callback, ranges, a field, or a partitioned part.
bool vktFirstHitsOnly(const ResultSet* rs, int word_count, const PlanWord* words,
                      const RankSetting* rank, const ResultSpec* scope,
                      const SkippingCallback* skip, const IndexPart* part) {
  const bool skipping = skip != nullptr && (skip->flags & 0x01) != 0 && skip->skip_func != nullptr;
  return word_count == 1 && rs->res_dataform == VKT_DATAFORM_DOCUMENTS && rs->frq_file == nullptr &&
         rank == nullptr && scope == nullptr && !skipping && words[0].wi.rangenum == 0 &&
         words[0].wi.fld_number == 0 && part != nullptr && part->header.partition_length == 0;
}

// Fills one cursor per word for one pass, choosing the matcher by word type, token length and
// precision. Without a full part the item part stands in for it. If both are empty it returns 0
// and leaves the cursors untouched, so on cleared cursors next_fn stays null and the caller skips
// the pass. On failure, cursors opened earlier stay open and the caller must release them.
int vktOpenTermMatchers(IndexPart* full, IndexPart* full_comp, IndexPart* item,
                        IndexPart* item_comp, int word_count, PlanWord* words,
                        TermCursor* cursors, ResultSet* store, bool first_hits, ApiStatus* st) {
  if (full == nullptr) {
    full = item;
    full_comp = item_comp;
  }
  if (PartEmpty(full) && PartEmpty(item)) return 0;
  for (int i = 0; i < word_count; ++i) {
    PlanWord* w = &words[i];
    TermCursor* c = &cursors[i];
    vktZeroBytes(c, sizeof *c);
    c->next.doc = -1;
    c->next.pos = 1;
    c->m_resume_doc = -1;
    c->m_resume_pos = 1;
    c->part = full;
    c->companion = full_comp;
    switch (w->wi.type) {
      case 'B':
        vktMatchResultFile(w, c, full, store, st);
        break;
      case 'D':
        vktMatchAllDocs(c, full, store, st);
        break;
      case 'W': {
        if (w->break_fn == nullptr) {
          NotSupported(st);
          break;
        }
        const auto* start = reinterpret_cast<const uint8_t*>(w->wi.wordp);
        const uint8_t* end = start + w->wi.wordlen;
        const uint8_t *ws = nullptr, *we = nullptr, *next = nullptr;
        int width = w->unit_width > 0 ? w->unit_width : full->header.unit_width;
        int r = w->break_fn(start, end, width, &ws, &we, &next);
        // The text is a single token only if the first break succeeds and uses up the whole text;
        // anything else is matched as a phrase by one of the two Mix matchers.
        bool single = r == 0 && next == end;
        if (!single) {
          if (vktChooseFuzzy(w, width) != 0) {
            AimaiMix(w, c, full, full_comp, store, st);
          } else {
            ExactMix(w, c, full, full_comp, store, st, first_hits);
            c->est_df = vktEstimateDfSets(c);
          }
          break;
        }
        // With key_length 4 and precision 80, a token of length 3 goes to vktMatchShortToken, one
        // of length 4 is matched exactly, and one of length 5 is matched fuzzily.
        const bool fuzzy = w->wi.precision < 100 && w->wi.wordlen > full->key_length;
        if (w->wi.wordlen < full->key_length) {
          vktMatchShortToken(w, c, full, store, 0, st, first_hits);
          // est_df is more than a statistic: vktTermWeights derives the idf from it, and
          // vktSearchCleared uses it to reserve result space and to fill count_array.
          c->est_df = vktCountHitDocs(c);
        } else if (w->variants != nullptr || w->wi.start_option == 'S') {
          if (fuzzy) {
            vktMatchVariantsFuzzy(w, c, full, store, st);
          } else {
            vktMatchVariants(w, c, full, store, st);
          }
          c->est_df = vktEstimateDfSets(c);
        } else if (fuzzy) {
          vktMatchTokenFuzzy(w, c, full, store, st);
          c->est_df = vktEstimateDfMin(c);
        } else {
          vktMatchToken(w, c, full, store, 0, st);
          c->est_df = vktEstimateDfMin(c);
        }
        break;
      }
      case 'E':
      case 'F':
      case 'S':
        vktOpenItemMatcher(w, c, item, item_comp, store, st);
        break;
      default:
        NotSupported(st);
        break;
    }
    if (vktStatusFailed(st)) return -1;
  }
  return 0;
}

// Works in three steps: it emits a node per operator that still has operands, marks and packs the
// cursors those nodes name, then points the nodes at the packed cursors. Operators must come with
// children before parents, because a parent reads the ignorable flag its child operator sets here.
// On return, map gives the old number for each new cursor number.
int vktBuildQueryTree(const PlanOperator* operators, int operator_count, TermCursor* cursors,
                      int* map, int* cursor_count, PlanWord** words, int* word_count,
                      QueryNode** nodes, int* node_count, ResultSet* store, ApiStatus* st) {
  *nodes = nullptr;
  *node_count = 0;
  const int total = *cursor_count;
  const int nwords = *word_count;
  int children = 0;
  for (int i = 0; i < operator_count; ++i) children += operators[i].operand_count;
  // Nodes, child pointers and child numbers share one block, so a single free of *nodes ends them
  // all. The pointers come before the 32-bit numbers to keep them aligned.
  size_t bytes = sizeof(QueryNode) * static_cast<size_t>(operator_count) +
                 (sizeof(TermCursor*) + sizeof(int32_t)) * static_cast<size_t>(children);
  char* block = static_cast<char*>(vktCalloc(1, bytes > 0 ? bytes : 1));
  if (block == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrTreeNodes);
    return -1;
  }
  QueryNode* out = reinterpret_cast<QueryNode*>(block);
  TermCursor** kid_ptrs =
      reinterpret_cast<TermCursor**>(block + sizeof(QueryNode) * operator_count);
  int32_t* kid_nos = reinterpret_cast<int32_t*>(kid_ptrs + children);
  int emitted = 0;
  for (int i = 0; i < operator_count; ++i) {
    const PlanOperator& op = operators[i];
    TermCursor* own = &cursors[op.own_number];
    if (op.operand_count <= 0) {
      own->ignorable = 1;
      continue;
    }
    QueryNode& n = out[emitted];
    n.kids = kid_ptrs;
    n.kid_no = kid_nos;
    int kept = 0;
    for (int k = 0; k < op.operand_count; ++k) {
      int child = op.children[k];
      if (child < 0 || child >= total) continue;
      bool keep = cursors[child].ignorable == 0;
      // An ignorable operand of a NOT stays if the operand after it counts. In "A NOT B" with A
      // ignorable, dropping A would move B to position 0, where NodeScore no longer inverts it.
      if (!keep && op.op.op == kOpNot && k + 1 < op.operand_count) {
        int after = op.children[k + 1];
        keep = after >= 0 && after < total && cursors[after].ignorable == 0;
      }
      if (keep) n.kid_no[kept++] = child;
    }
    // An operator that lost all its operands becomes ignorable itself, which lets the effect climb
    // to its parents. Its slot and child space are used by the next operator.
    if (kept == 0) {
      own->ignorable = 1;
      continue;
    }
    n.kind = op.op.op;
    n.dlmno = op.op.op_dlmno;
    n.kept = kept;
    n.own_no = op.own_number;
    n.unit = op.unit;
    kid_ptrs += kept;
    kid_nos += kept;
    ++emitted;
  }
  // Number the cursors an emitted node names (1 marks one); release the
  // others. On failure nothing is released or moved yet: the caller
  // releases every cursor.
  int* renumber = static_cast<int*>(vktCalloc(total > 0 ? total : 1, sizeof(int)));
  if (renumber == nullptr) {
    std::free(block);
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrTreeNumbers);
    return -1;
  }
  for (int e = 0; e < emitted; ++e) {
    renumber[out[e].own_no] = 1;
    for (int k = 0; k < out[e].kept; ++k) renumber[out[e].kid_no[k]] = 1;
  }
  int next = 0;
  int words_left = 0;
  for (int i = 0; i < total; ++i) {
    if (renumber[i] == 0) {
      vktReleaseCursor(&cursors[i], store, 1, st);
      renumber[i] = -1;
      continue;
    }
    // Packing keeps the order, and next never exceeds i, so no cursor is overwritten before it is
    // moved. With cursor 1 of 0 to 3 unused, 2 becomes 1, 3 becomes 2, and map reads 0, 2, 3.
    renumber[i] = next;
    map[next] = i;
    if (i < nwords) words[words_left++] = words[i];
    if (next != i) cursors[next] = cursors[i];
    ++next;
  }
  for (int e = 0; e < emitted; ++e) {
    out[e].own_no = renumber[out[e].own_no];
    out[e].own = &cursors[out[e].own_no];
    float sum = 0;
    for (int k = 0; k < out[e].kept; ++k) {
      out[e].kid_no[k] = renumber[out[e].kid_no[k]];
      // Pointers are set only now, since the cursors have just moved.
      out[e].kids[k] = &cursors[out[e].kid_no[k]];
      // A child without a positive query weight counts as 1, so weights 2 and 0 sum to 3.
      // NodeScore divides by this sum.
      sum += out[e].kids[k]->qweight > 0 ? out[e].kids[k]->qweight : 1.0f;
    }
    out[e].weight_sum = sum;
  }
  std::free(renumber);
  *cursor_count = next;
  *word_count = words_left;
  *nodes = out;
  *node_count = emitted;
  return 0;
}

void VKT_Search(SearchHandle* handle, ResultSpec* resp, int word_count, PlanWord* words,
                int operator_count, PlanOperator* operators, RankSetting* rank,
                ResultSpec* scope, int32_t discon_count, int32_t count_hint, int32_t spare,
                int32_t count_size, const char* frqfn, SkippingCallback* skip, ApiStatus* st) {
  vktStatusClear(st);
  vktSearchCleared(handle, resp, word_count, words, operator_count, operators, rank, scope,
                   discon_count, count_hint, spare, count_size, frqfn, skip, st);
}

// Expects st to be cleared by the caller, as VKT_Search does: vktOpenTermMatchers tests it after
// each word, so a failure left from earlier would end the search at the first one.
void vktSearchCleared(SearchHandle* handle, ResultSpec* resp, int word_count, PlanWord* words,
                      int operator_count, PlanOperator* operators, RankSetting* rank,
                      ResultSpec* scope, int32_t discon_count, int32_t count_hint,
                      int32_t /*spare*/, int32_t count_size, const char* frqfn,
                      SkippingCallback* skip, ApiStatus* st) {
  if (resp != nullptr) {
    resp->result_docnum = 0;
    resp->result_occnum = 0;
    resp->result_flags = 0;
  }
  vktNop();  // "Start of VKT_Search"
  if (vktCheckSearchArgs(resp, word_count, words, operator_count, operators, rank, scope, frqfn,
                         skip, st) != 0) {
    if (resp != nullptr) TraceEnd(resp, st);
    return;
  }
  // Nothing can match inside an empty scope, so the answer is shaped without opening a matcher.
  if (scope != nullptr && scope->result_docnum <= 0) {
    vktEmptyResult(handle, resp, st);
    TraceEnd(resp, st);
    return;
  }
  const int total = word_count + operator_count;
  // The frame stays with the handle between searches. Its cursor arrays are replaced only when a
  // query needs more room than cursor_capacity and are otherwise reused.
  VktSearchFrame* frame = handle->frame;
  if (frame == nullptr) {
    frame = handle->frame = static_cast<VktSearchFrame*>(vktCalloc(1, sizeof(VktSearchFrame)));
  } else {
    vktResultSetClear(&frame->rs);
    vktResultSetClear(&frame->store);
  }
  if (frame != nullptr && static_cast<size_t>(total) > frame->cursor_capacity) {
    for (TermCursor*& c : frame->cursors) {
      std::free(c);
      c = static_cast<TermCursor*>(vktCalloc(static_cast<size_t>(total), sizeof(TermCursor)));
    }
    // If either allocation failed, capacity becomes 0: this search ends with a memory error, and
    // the next one tries to allocate again.
    frame->cursor_capacity =
        frame->cursors[0] != nullptr && frame->cursors[1] != nullptr ? static_cast<size_t>(total) : 0;
  } else if (frame != nullptr) {
    // The second array serves only the pass over a supplement part: it is
    // cleared when that pass will use it.
    const int used = handle->parts.supp_present != 0 ? 2 : 1;
    for (int k = 0; k < used; ++k) {
      std::memset(frame->cursors[k], 0, static_cast<size_t>(total) * sizeof(TermCursor));
    }
  }
  if (frame == nullptr || frame->cursor_capacity == 0) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrCursorArrays);
    TraceEnd(resp, st);
    return;
  }
  TermCursor* const cursors[2] = {frame->cursors[0], frame->cursors[1]};
  ResultSet* const rs = &frame->rs;
  ResultSet* const store = &frame->store;
  // Reset here because each pass adds its windows_seen to hit_count.
  for (int i = 0; i < word_count; ++i) words[i].wi.hit_count = 0;
  int32_t counted = std::min(word_count, count_size);
  if (resp->count_array != nullptr) {
    for (int i = 0; i < counted; ++i) resp->count_array[i] = 0;
  }
  if (rank != nullptr && rank->rankdoc != nullptr) {
    // rankdoc must have room for rankcount entries; each starts out numbered with its own index.
    for (int32_t j = 0; j < rank->rankcount; ++j) rank->rankdoc[j].occ_offset = j;
  }

  bool stopped = false;
  int32_t docs = 0, occs = 0;
  // Made (zeroed) only for a scope, the one search that uses it: its
  // result record holds a name of 2 KB. Raw storage, not std::optional,
  // whose empty storage the compiler zeroes on every search.
  static_assert(std::is_trivially_destructible<PriorFilter>::value, "nothing to end");
  alignas(PriorFilter) unsigned char filter_area[sizeof(PriorFilter)];
  PriorFilter* const filter = scope != nullptr ? new (filter_area) PriorFilter() : nullptr;
  bool filter_loaded = false;
  int rc = vktResultSetInit(rs, handle->outdir, discon_count, count_hint, resp,
                            rank != nullptr ? rank->rankcount : 0, frqfn, st);
  if (rc == 0 && rank == nullptr) vktResultSetUseStore(rs, handle->hit_store);
  SearchParts& sp = handle->parts;
  const bool full = (sp.opened & kVktSearchFullOpened) != 0;
  const bool item = (sp.opened & kVktSearchItemOpened) != 0;
  SearchPartArea* fa = full ? &sp.full : nullptr;
  SearchPartArea* ia = item ? &sp.item : nullptr;
  // The full-text area leads when both are open; its main part's highest document sets the border
  // between the passes. With neither open the loop is skipped and an empty result is shaped.
  SearchPartArea* first = fa != nullptr ? fa : ia;
  const int passes = sp.supp_present != 0 ? 2 : 1;
  const int32_t main_high = first != nullptr ? first->parts[kVktSearchMain].header.highest_doc : -1;
  for (int pass = 0; rc == 0 && first != nullptr && pass < passes; ++pass) {
    if (pass == 0) {
      store->window_low = 0;
      store->window_high = passes == 2 ? main_high : kHighestDocMax;
    } else {
      // If the main part ends at document 999, pass 0 covers 0 to 999 and pass 1 starts at 1000,
      // so no document number falls into both windows.
      store->window_low = main_high + 1;
      store->window_high = kHighestDocMax;
    }
    IndexPart* fp = fa != nullptr ? &fa->parts[pass] : nullptr;
    // Each area holds main and supplement at indexes 0 and 1, with their companions two places
    // further on.
    IndexPart* fc = fa != nullptr ? &fa->parts[pass + 2] : nullptr;
    IndexPart* ip = ia != nullptr ? &ia->parts[pass] : nullptr;
    IndexPart* ic = ia != nullptr ? &ia->parts[pass + 2] : nullptr;
    TermCursor* cur = cursors[pass];
    const bool first_hits = vktFirstHitsOnly(rs, word_count, words, rank, scope, skip, fp != nullptr ? fp : ip);
    if (vktOpenTermMatchers(fp, fc, ip, ic, word_count, words, cur, store, first_hits, st) != 0) rc = -1;
    if (rc == 0 && pass == 0 && word_count == 1 && rank == nullptr && cur[0].est_df > 0) {
      // One term: its estimated documents foretell the result's size (at
      // least one entry each); the main part's documents bound it.
      const int32_t bound = main_high >= 0 && main_high < kHighestDocMax ? main_high + 1 : 0;
      const int32_t entries = cur[0].est_df < bound ? cur[0].est_df : bound;
      if (vktResultSetReserve(rs, entries, st) != 0) rc = -1;
    }
    if (rc == 0 && cur[0].next_fn != nullptr && scope != nullptr) {
      // The scope's filter, rebuilt for each part.
      if (filter_loaded) vktClosePriorResult(filter, st);
      filter_loaded = vktLoadPriorResult(scope, filter, st) == 0;
      if (!filter_loaded) rc = -1;
    }
    // A null next_fn in the first cursor means no matcher was opened, as with empty parts, and the
    // pass has nothing to search.
    if (rc == 0 && cur[0].next_fn != nullptr) {
      IndexPart* part = fp != nullptr ? fp : ip;
      // docs and occs are passed by address and declared outside the loop, so the totals run on
      // from the main part into the supplement.
      PartSearch ps{part, rank, word_count, cur, words, operator_count, operators, store, rs,
                    filter, &docs, &occs, skip, &frame->boundary};
      ps.work_area = &frame->work;
      rc = vktSearchMain(ps, st);
      if (rs->stopped == 'Y') stopped = true;
      // Restarts in each pass, so count_array_used counts words, not words times passes, while the
      // estimates themselves add up over both parts.
      int32_t k = 0;
      for (int i = 0; i < word_count; ++i) {
        words[i].wi.hit_count += cur[i].windows_seen;
        if (k >= count_size || resp->count_array == nullptr) continue;
        int no = words[i].plan_word_no;
        if (no < 0 || no >= count_size) continue;
        resp->count_array[no] += cur[i].est_df;
        ++k;
      }
      resp->count_array_used = k;
    }
    for (int i = 0; i < total; ++i) vktReleaseCursor(&cur[i], store, kVktReleasePos, st);
    // Placed after the release loop, so a pass cut short still ends its matchers before the search
    // leaves.
    if (stopped) break;
  }
  // A masked word cut at its count limit leaves the result incomplete as
  // surely as a result limit does.
  if (rc == 0 && (stopped || store->stopped == 'Y')) st->retrieve_status |= 0x01;
  if (filter_loaded) {
    // After a failure the filter closes into a scratch status, which keeps the original error for
    // the caller.
    VktScratchStatus scratch;
    vktClosePriorResult(filter, rc == 0 ? st : scratch.get());
  }
  if (rc == 0) rc = vktResultSetFinishFile(rs, st);
  if (rc == 0) {
    // A ranked result is written out through the caller's rankdoc array; an unranked one is shaped
    // directly from the result set.
    if (rank != nullptr) {
      int32_t occ_total = 0;
      rc = vktResultSetToOutput(rs, handle->outdir, resp, rank->rankdoc, rank->rankcount,
                                &occ_total, st);
    } else {
      rc = vktResultSetShape(rs, resp, nullptr, 0, st);
    }
  }
  if (rc == 0 && !rs->out_of_order) resp->result_flags |= VKT_RESULT_ASCENDING;
  // Reached on success and failure alike. Both sets are closed here, but they stay part of the
  // frame for the next search.
  vktResultSetClose(rs);
  vktResultSetClose(store);
  TraceEnd(resp, st);
  vktNop();  // "End of VKT_Search"
}

// Frees the arrays and the frame itself. It closes no result set and releases no cursor, as each
// search does that before it ends, and it cannot reset the handle's frame pointer, which the
// caller must not use afterwards.
void vktFreeSearchFrame(VktSearchFrame* frame) {
  if (frame == nullptr) return;
  std::free(frame->cursors[0]);
  std::free(frame->cursors[1]);
  vktFreeWorkArrays(&frame->work);
  std::free(frame);
}
