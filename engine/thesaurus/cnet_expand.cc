// vktCNETexpandSearchCond and vktCNETexpandSearchCond_Release: a search
// condition widened with the related words of its word terms.
//
// The engine first converts the caller's condition into its explicit form:
// n terms (type 3: StructWord records; type 5: MixCondEntry records, of
// which the word entries count) and an expression that names the terms by
// number from 1, separated by blanks. Every word term of type 'W' and at
// most 64 bytes is then looked up with the word lookup's breadth-first walk
// (cnet_lookup.h). Its related words become the terms after the n converted
// ones, in term order: each a copy of its term with the related word's text
// and the weight term weight x strength / 100. Every reference k to such a
// term in the expression becomes "( k + a + b )" with the numbers of its
// related terms.
//
// The expansion (CnetExpansion, behind the caller's handle) owns every block
// the new condition points to:
//   texts    the converted terms' texts one after the other, then the
//            converted expression (NUL-terminated)
//   ranges   the converted terms' range lists one after the other (none
//            when no term has one)
//   items    one CnetReferItem per new term: 0 .. n-1 for the converted
//            terms, then the related words; a related term's text points
//            into its item
//   terms or entries (the new term array), order (the new expression) and
//            list (the expansion list, when it was asked for)
// Item entries of a words-and-items condition are copied unchanged: what
// they point to is the caller's, as for the engine's own conversion.
//
// A call through a handle frees the blocks of the call before it, so the
// condition that call returned is no longer valid; the lookup (with the
// engine's search handle of the word index) stays for the next lookups.
// A call without a handle holder cannot hand its expansion to anyone: the
// expansion joins one list that is freed when the library is unloaded, and
// its search handle is released before the call returns.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/base/alloc.h"
#include "engine/text/blank_trim.h"
#include "engine/text/code_page.h"
#include "engine/thesaurus/cnet_buffer.h"
#include "engine/thesaurus/cnet_lookup.h"
#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/def_reader.h"
#include "engine/thesaurus/word_form.h"

namespace {

constexpr uint32_t kErrAbsent = 601;
constexpr uint32_t kErrNames = 602;
constexpr uint32_t kErrNull = 603;
constexpr uint32_t kErrReserved = 604;
constexpr uint32_t kErrMaxResults = 605;
constexpr uint32_t kErrMode = 606;
constexpr uint32_t kErrList = 607;
// The dictionary's paths do not fit.
constexpr uint32_t kErrPaths = 608;
// The expansion record or the file set.
constexpr uint32_t kErrExpansion = 609;

// The errcodes of the steps that differ by the condition's type: 610-621
// for a word condition (type 3), 630-639 for words and items (type 5). A
// words-and-items expression's growth shares 638 with its first block, as
// the code 20 above 620 would lie outside the expansion's range.
struct TypeCodes {
  uint32_t nothing;   // 503: no term or no expression to copy
  uint32_t texts;     // 520: the block of texts and expression
  uint32_t ranges;    // 520: the block of range lists
  uint32_t no_terms;  // 501: no term to expand
  uint32_t items;     // 520: the item array and the per-term ranges
  uint32_t room;      // 501: more items than the array holds
  uint32_t shrink;    // 520: the item array cut to its items
  uint32_t array;     // 520: the new term array
  uint32_t order;     // 520: the new expression's first block
  uint32_t number;    // 503: a term number outside 1..n
  uint32_t grow;      // 520: the new expression's growth
};
constexpr TypeCodes kStructCodes = {610, 611, 612, 613, 614, 615, 616, 617, 618, 619, 620};
constexpr TypeCodes kMixCodes = {630, 631, 632, 633, 634, 635, 636, 637, 638, 639, 638};

constexpr uint8_t kMode = 1;
constexpr uint32_t kMostResults = 64;
constexpr int kMostTermBytes = 64;
constexpr int16_t kFullWeight = 100;
constexpr int16_t kPrecision = 100;
constexpr int32_t kParentTerm = -1;
constexpr int32_t kParentItemEntry = -2;
constexpr unsigned char kShiftOut = 0x0E;
constexpr unsigned char kShiftIn = 0x0F;
constexpr size_t kFirstOrder = 512;
constexpr size_t kOrderStep = 256;
constexpr size_t kKeyRoom = 192;
const char kNoMask[2] = {0, 0};

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// An expansion with the link of the list of handle-less expansions. The
// caller's handle points at exp, the first member.
struct ExpansionNode {
  CnetExpansion exp;
  ExpansionNode* next;
};

void FreeBlocks(CnetExpansion* e) {
  std::free(e->order);
  std::free(e->terms);
  std::free(e->entries);
  std::free(e->items);
  std::free(e->list);
  std::free(e->texts);
  std::free(e->ranges);
  void* lookup = e->lookup;
  std::memset(e, 0, sizeof *e);
  e->lookup = lookup;
}

void ReleaseLookup(CnetExpansion* e, CnetStatus* st) {
  CnetLookup* lk = static_cast<CnetLookup*>(e->lookup);
  if (lk == nullptr) return;
  vktCnetLookupRelease(lk, st);
  delete lk;
  e->lookup = nullptr;
}

void FreeExpansion(CnetExpansion* e) {
  if (e == nullptr) return;
  FreeBlocks(e);
  ReleaseLookup(e, nullptr);
  std::free(reinterpret_cast<ExpansionNode*>(e));
}

// The expansions of calls without a handle holder, freed when the library
// is unloaded.
class Orphans {
 public:
  constexpr Orphans() = default;
  ~Orphans() {
    while (head_ != nullptr) {
      ExpansionNode* next = head_->next;
      FreeExpansion(&head_->exp);
      head_ = next;
    }
  }
  Orphans(const Orphans&) = delete;
  Orphans& operator=(const Orphans&) = delete;
  void Keep(ExpansionNode* n) {
    std::lock_guard<std::mutex> hold(mutex_);
    n->next = head_;
    head_ = n;
  }

 private:
  std::mutex mutex_;
  ExpansionNode* head_ = nullptr;
};
Orphans g_orphans;

// The first and the last + 1 item (and new term) of one term's related words.
struct TermRange {
  uint32_t start;
  uint32_t end;
};

// One call: the dictionary, the converted condition and what the steps hand
// on to each other.
struct Expand {
  const char* name;
  CnetDirs dirs;
  const CnetReferOptions* options;
  CnetStatus* st;
  CnetFileSet* fs;
  CnetHeader h;
  CnetExpansion* e;
  bool mix;
  const TypeCodes* codes;
  SearchCond conv;                     // the converted condition (the engine's memory)
  uint32_t n = 0;                      // its terms
  const char* copied_order = nullptr;  // the converted expression in e->texts
  TermRange* ranges = nullptr;         // per converted term
  uint32_t t = 0;                      // terms of the new condition
  bool cut = false;                    // a lookup's result was cut by the maximum

  bool Fail(uint32_t retcode, uint32_t errcode) {
    vktCnetSet(st, retcode, errcode);
    return false;
  }

  // The word of converted term i, or null for an item entry.
  const StructWord* Word(uint32_t i) const {
    if (!mix) return &conv.struct_word[i];
    const MixCondEntry& m = conv.mix[i];
    return m.entry_kind == 1 ? &m.entry.word : nullptr;
  }
  StructWord* NewWord(uint32_t i) { return mix ? &e->entries[i].entry.word : &e->terms[i]; }

  // Calls place(i, word, text offset, range offset) for each word term in
  // order, with the offsets of its text in the texts block and of its
  // ranges in the ranges block.
  template <typename Fn>
  void Placements(Fn place) const {
    size_t text_at = 0, range_at = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const StructWord* w = Word(i);
      if (w == nullptr) continue;
      place(i, *w, text_at, range_at);
      text_at += TextBytes(*w);
      range_at += RangeCount(*w);
    }
  }
  static size_t TextBytes(const StructWord& w) {
    return w.wordp != nullptr && w.wordlen > 0 ? static_cast<size_t>(w.wordlen) : 0;
  }
  static size_t RangeCount(const StructWord& w) {
    return w.range != nullptr && w.rangenum > 0 ? static_cast<size_t>(w.rangenum) : 0;
  }

  bool CopyBlocks();
  bool Expandable(const StructWord* w) const;
  bool ExpandTerms();
  bool BuildTerms();
  bool Rewrite();
};

// The converted terms' texts and range lists, and the converted expression,
// into blocks of the expansion.
bool Expand::CopyBlocks() {
  int32_t count = mix ? conv.mix_num : conv.struct_num;
  const void* array = mix ? static_cast<const void*>(conv.mix) : conv.struct_word;
  const char* order = mix ? conv.mix_order : conv.struct_order;
  if (count <= 0 || array == nullptr || order == nullptr) {
    return Fail(CNET_RC_PARAM, codes->nothing);
  }
  n = static_cast<uint32_t>(count);
  size_t texts = 0, ranges = 0;
  Placements([&](uint32_t, const StructWord& w, size_t, size_t) {
    texts += TextBytes(w);
    ranges += RangeCount(w);
  });
  size_t order_len = std::strlen(order);
  e->texts = static_cast<char*>(vktCalloc(texts + order_len + 1, 1));
  if (e->texts == nullptr) return Fail(CNET_RC_MEMORY, codes->texts);
  if (ranges > 0) {
    e->ranges = static_cast<DelimRange*>(vktCalloc(ranges, sizeof(DelimRange)));
    if (e->ranges == nullptr) return Fail(CNET_RC_MEMORY, codes->ranges);
  }
  Placements([&](uint32_t, const StructWord& w, size_t text_at, size_t range_at) {
    if (TextBytes(w) > 0) std::memcpy(e->texts + text_at, w.wordp, TextBytes(w));
    if (RangeCount(w) > 0) {
      std::memcpy(e->ranges + range_at, w.range, RangeCount(w) * sizeof(DelimRange));
    }
  });
  std::memcpy(e->texts + texts, order, order_len + 1);
  copied_order = e->texts + texts;
  return true;
}

// A word term is looked up unless it is no word, its text is empty or
// longer than 64 bytes, or (UTF-8) its key form is longer than a stored one.
bool Expand::Expandable(const StructWord* w) const {
  if (w == nullptr || w->type != 'W' || TextBytes(*w) == 0 || w->wordlen > kMostTermBytes) {
    return false;
  }
  if (h.codepage == kCpUtf8) {
    unsigned char key[kKeyRoom];
    size_t key_len = 0;
    ApiStatus engine{};
    // A failed key form is left to the walk, which reports it.
    if (vktCnetKeyForm(h.codepage, reinterpret_cast<const unsigned char*>(w->wordp), TextBytes(*w),
                       key, sizeof key, &key_len, &engine) &&
        key_len > kCnetMaxWord) {
      return false;
    }
  }
  return true;
}

// The items: one per converted term, then the related words of each
// expandable term through the lookup's walk.
bool Expand::ExpandTerms() {
  if (n == 0) return Fail(CNET_RC_UNEXPECTED, codes->no_terms);
  uint32_t most = options->max_results;
  size_t room = static_cast<size_t>(n) * (most + 1);
  e->items = static_cast<CnetReferItem*>(vktCalloc(room, sizeof(CnetReferItem)));
  ranges = static_cast<TermRange*>(vktCalloc(n, sizeof(TermRange)));
  if (e->items == nullptr || ranges == nullptr) return Fail(CNET_RC_MEMORY, codes->items);
  CnetLookup* lk = static_cast<CnetLookup*>(e->lookup);
  t = n;
  for (uint32_t i = 0; i < n; ++i) {
    const StructWord* w = Word(i);
    CnetReferItem& term = e->items[i];
    term.parent = w != nullptr ? kParentTerm : kParentItemEntry;
    ranges[i] = TermRange{t, t};
    if (!Expandable(w)) continue;
    std::memcpy(term.text, w->wordp, TextBytes(*w));
    term.length = static_cast<uint16_t>(w->wordlen);
    if (t + static_cast<size_t>(most) > room) return Fail(CNET_RC_UNEXPECTED, codes->room);
    CnetStatus found{};
    uint32_t count = 0;
    vktCnetWalk(lk, name, dirs, fs, h, reinterpret_cast<const unsigned char*>(w->wordp),
                TextBytes(*w), kPrecision, kNoMask, *options, e->items + t, &count, &found);
    if (found.retcode == CNET_RC_NOT_FOUND) {
      count = 0;
    } else if (vktCnetFailed(&found)) {
      found.result_flag = 0;
      if (!vktCnetFailed(st)) *st = found;
      return false;
    }
    if (found.result_flag != 0) cut = true;
    for (uint32_t k = t; k < t + count; ++k) {
      CnetReferItem& it = e->items[k];
      it.parent =
          it.parent == kParentTerm ? static_cast<int32_t>(i) : it.parent + static_cast<int32_t>(t);
    }
    t += count;
    ranges[i].end = t;
  }
  return true;
}

// The related word's weight: the term's weight times the strength, in
// hundredths, truncated; at least 1, as the engine reads 0 as the full
// weight 100.
int16_t RelatedWeight(int16_t term_weight, uint8_t strength) {
  long w = static_cast<long>(term_weight) * strength / 100;
  return static_cast<int16_t>(w < 1 ? 1 : w);
}

// The new term array: the converted terms pointing into the expansion's
// blocks, then each term's related words.
bool Expand::BuildTerms() {
  void* shrunk = std::realloc(e->items, static_cast<size_t>(t) * sizeof(CnetReferItem));
  if (shrunk == nullptr) return Fail(CNET_RC_MEMORY, codes->shrink);
  e->items = static_cast<CnetReferItem*>(shrunk);
  size_t record = mix ? sizeof(MixCondEntry) : sizeof(StructWord);
  void* array = vktCalloc(t, record);
  if (array == nullptr) return Fail(CNET_RC_MEMORY, codes->array);
  if (mix) {
    e->entries = static_cast<MixCondEntry*>(array);
    std::memcpy(e->entries, conv.mix, n * record);
  } else {
    e->terms = static_cast<StructWord*>(array);
    std::memcpy(e->terms, conv.struct_word, n * record);
  }
  e->term_count = t;
  Placements([&](uint32_t i, const StructWord& w, size_t text_at, size_t range_at) {
    StructWord* nw = NewWord(i);
    if (TextBytes(w) > 0) nw->wordp = e->texts + text_at;
    if (RangeCount(w) > 0) nw->range = e->ranges + range_at;
    // The engine reads a weight of 0 or below as 100.
    if (nw->weight <= 0) nw->weight = kFullWeight;
    if (nw->type == 'W') nw->casesens = 'N';
  });
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t k = ranges[i].start; k < ranges[i].end; ++k) {
      if (mix) {
        e->entries[k] = e->entries[i];
      } else {
        e->terms[k] = e->terms[i];
      }
      StructWord* nw = NewWord(k);
      const CnetReferItem& it = e->items[k];
      nw->wordp = it.text;
      nw->wordlen = static_cast<int16_t>(it.length);
      nw->weight = RelatedWeight(NewWord(i)->weight, it.strength);
    }
  }
  return true;
}

// The new expression: the converted one with every term number k of a term
// with related words a, b, ... written "( k + a + b )". Before a token, the
// bytes that are at most the code page's blank (as signed bytes) are
// copied, except the shifts; a token runs up to the next blank. For the
// EBCDIC-type kinds (blank 0x40) every byte of the engine's expression is
// such a byte, so it comes through unchanged.
bool Expand::Rewrite() {
  const signed char blank = static_cast<signed char>(vktIsEbcdicKind(h.codepage) ? 0x40 : 0x20);
  const char* in = copied_order;
  size_t len = std::strlen(in);
  CnetBuffer out;
  if (!out.Resize(len + 1 > kFirstOrder ? len + 1 : kFirstOrder)) {
    return Fail(CNET_RC_MEMORY, codes->order);
  }
  size_t used = 0;
  auto append = [&](const char* p, size_t k) {
    if (used + k + 1 > out.size()) {
      size_t short_by = used + k + 1 - out.size();
      if (!out.Resize(out.size() + (short_by > kOrderStep ? short_by : kOrderStep))) {
        return Fail(CNET_RC_MEMORY, codes->grow);
      }
    }
    std::memcpy(out.data() + used, p, k);
    used += k;
    return true;
  };
  auto number = [&](const char* before, unsigned long v, const char* after) {
    char text[32];
    int k = std::snprintf(text, sizeof text, "%s%lu%s", before, v, after);
    return append(text, static_cast<size_t>(k));
  };
  const char* p = in;
  while (*p != '\0') {
    const char* q = p;
    while (*q != '\0' && static_cast<signed char>(*q) <= blank && *q != kShiftOut &&
           *q != kShiftIn) {
      ++q;
    }
    if (!append(p, static_cast<size_t>(q - p))) return false;
    if (*q == '\0') break;
    const char* r = q;
    while (*r != '\0' && static_cast<signed char>(*r) != blank) ++r;
    p = r;
    if (*q < '0' || *q > '9') {
      if (!append(q, static_cast<size_t>(r - q))) return false;
      continue;
    }
    unsigned long k = 0;
    for (const char* d = q; d < r && *d >= '0' && *d <= '9' && k <= n; ++d) {
      k = k * 10 + static_cast<unsigned long>(*d - '0');
    }
    if (k < 1 || k > n) return Fail(CNET_RC_PARAM, codes->number);
    const TermRange& range = ranges[k - 1];
    if (range.start == range.end) {
      if (!number("", k, "")) return false;
      continue;
    }
    if (!number("( ", k, " ")) return false;
    for (uint32_t j = range.start; j < range.end; ++j) {
      if (!number("+ ", j + 1ul, " ")) return false;
    }
    if (!append(")", 1)) return false;
  }
  out.data()[used] = '\0';
  e->order = reinterpret_cast<char*>(out.Release());
  return true;
}

// The checks before the dictionary is opened (502/602 ... 543/601).
bool Checks(const char* name, const char* directory, const SearchCond* condition,
            const CnetReferOptions* options, const CnetExpandOptions* mode, int reserved,
            SearchCond* result, CnetDirs* dirs, CnetStatus* st) {
  // Name and directory by the rule every thesaurus export keeps: an empty
  // directory would put the dictionary files at the root, and a pair of
  // two directories is as long as its halves allow.
  if (!vktCnetCheckNames(name, directory, kErrNames, dirs, st)) return false;
  if (condition == nullptr || result == nullptr || options == nullptr || mode == nullptr) {
    vktCnetSet(st, CNET_RC_PARAM, kErrNull);
    return false;
  }
  std::memset(result, 0, sizeof *result);
  if (reserved != 0 || !AllZero(options->reserved1, sizeof options->reserved1) ||
      !AllZero(options->reserved2, sizeof options->reserved2) ||
      !AllZero(mode->reserved, sizeof mode->reserved)) {
    vktCnetSet(st, CNET_RC_RESERVED, kErrReserved);
    return false;
  }
  if (options->max_results == 0 || options->max_results > kMostResults) {
    vktCnetSet(st, CNET_RC_PARAM, kErrMaxResults);
    return false;
  }
  if (mode->mode != kMode) {
    vktCnetSet(st, CNET_RC_PARAM, kErrMode);
    return false;
  }
  CnetStatus probe{};
  if (vktCnetExists(*dirs, name, &probe) != 1) {
    vktCnetSet(st, CNET_RC_NO_DICTIONARY, kErrAbsent);
    return false;
  }
  return true;
}

// The engine's conversion, then the steps; the result and the list when
// all went well.
bool Run(Expand* x, const SearchCond& condition, ConvertHandle** ch, SearchCond* result,
         void** list) {
  ApiStatus engine{};
  if (x->mix) {
    VKTconvertSearchCond_Mix(ch, condition, &x->conv, &engine);
  } else {
    VKTconvertSearchCond(ch, condition, &x->conv, &engine);
  }
  if (engine.retcode != 0) {
    vktCnetSetEngine(x->st, &engine);
    return false;
  }
  if (!x->CopyBlocks() || !x->ExpandTerms() || !x->BuildTerms() || !x->Rewrite()) return false;
  CnetExpansion* e = x->e;
  *result = condition;
  if (x->mix) {
    result->type = VKT_COND_MIX;
    result->mix_num = static_cast<int32_t>(e->term_count);
    result->mix = e->entries;
    result->mix_order = e->order;
  } else {
    result->type = VKT_COND_STRUCT;
    result->struct_num = static_cast<int32_t>(e->term_count);
    result->struct_word = e->terms;
    result->struct_order = e->order;
  }
  if (list != nullptr) {
    e->list = static_cast<CnetExpansionList*>(vktCalloc(1, sizeof(CnetExpansionList)));
    if (e->list == nullptr) {
      vktCnetSet(x->st, CNET_RC_MEMORY, kErrList);
      return false;
    }
    e->list->items = e->items;
    e->list->count = e->term_count;
    *list = e->list;
  }
  if (x->cut) x->st->result_flag = 1;
  return true;
}

}  // namespace

namespace {

void vktCNETexpandSearchCondUnguarded(
    void** handle, const char* name, const char* directory, const SearchCond* condition,
    const CnetReferOptions* options, const CnetExpandOptions* mode, int reserved,
    SearchCond* result, void** list, CnetStatus* status) {
  vktCnetClear(status);
  CnetStatus scratch{};
  CnetStatus* st = status != nullptr ? status : &scratch;
  if (list != nullptr) *list = nullptr;
  CnetExpansion* e = handle != nullptr ? static_cast<CnetExpansion*>(*handle) : nullptr;
  if (e != nullptr) {
    FreeBlocks(e);
  } else {
    ExpansionNode* node = static_cast<ExpansionNode*>(vktCalloc(1, sizeof(ExpansionNode)));
    if (node == nullptr) {
      if (result != nullptr) std::memset(result, 0, sizeof *result);
      return vktCnetSet(st, CNET_RC_MEMORY, kErrExpansion);
    }
    e = &node->exp;
    if (handle != nullptr) *handle = e;
  }
  if (e->lookup == nullptr) e->lookup = new (std::nothrow) CnetLookup;

  Expand x{};
  x.name = name;
  x.options = options;
  x.st = st;
  x.e = e;
  ConvertHandle* ch = nullptr;
  CnetLockState ls;
  bool opened = false;
  if (e->lookup == nullptr) {
    if (result != nullptr) std::memset(result, 0, sizeof *result);
    vktCnetSet(st, CNET_RC_MEMORY, kErrExpansion);
  } else if (Checks(name, directory, condition, options, mode, reserved, result, &x.dirs, st)) {
    x.mix = condition->type == VKT_COND_MIX || condition->type == VKT_COND_QUERY_ITEMS;
    x.codes = x.mix ? &kMixCodes : &kStructCodes;
    x.fs = new (std::nothrow) CnetFileSet;
    if (x.fs == nullptr) {
      vktCnetSet(st, CNET_RC_MEMORY, kErrExpansion);
    } else {
      opened = true;
      // What the expansion holds is let go below whatever happens here.
      vktCnetGuard(st, kErrExpansion, [&] {
        if (vktCnetOpenLive(name, directory, x.dirs, nullptr, kErrPaths, &ls, x.fs, &x.h, st)) {
          Run(&x, *condition, &ch, result, list);
        }
      });
    }
  }
  bool failed = vktCnetFailed(st);
  if (failed) {
    FreeBlocks(e);
    if (result != nullptr) std::memset(result, 0, sizeof *result);
    if (list != nullptr) *list = nullptr;
  }
  VKTconvertSearchCond_Release(&ch);
  std::free(x.ranges);
  if (opened) vktCnetCloseLive(name, directory, nullptr, &ls, x.fs, st);
  delete x.fs;
  if (handle == nullptr) {
    // Nobody can hand this expansion back: a failed one goes at once, a
    // successful one stays with the result until the library is unloaded.
    ReleaseLookup(e, nullptr);
    if (failed) {
      FreeExpansion(e);
    } else {
      g_orphans.Keep(reinterpret_cast<ExpansionNode*>(e));
    }
  }
}

}  // namespace

extern "C" VKT_EXPORT void vktCNETexpandSearchCond(
    void** handle, const char* name, const char* directory, const SearchCond* condition,
    const CnetReferOptions* options, const CnetExpandOptions* mode, int reserved,
    SearchCond* result, void** list, CnetStatus* status) {
  CnetStatus scratch{};
  vktCnetGuard(status != nullptr ? status : &scratch, kErrExpansion,
               [&] { vktCNETexpandSearchCondUnguarded(handle, name, directory, condition, options, mode, reserved, result, list, status); });
}

namespace {

void vktCNETexpandSearchCond_ReleaseUnguarded(void** handle, CnetStatus* status) {
  vktCnetClear(status);
  if (handle == nullptr || *handle == nullptr) return;
  CnetExpansion* e = static_cast<CnetExpansion*>(*handle);
  FreeBlocks(e);
  ReleaseLookup(e, status);
  std::free(reinterpret_cast<ExpansionNode*>(e));
  *handle = nullptr;
}

}  // namespace

extern "C" VKT_EXPORT void vktCNETexpandSearchCond_Release(void** handle, CnetStatus* status) {
  CnetStatus scratch{};
  vktCnetGuard(status != nullptr ? status : &scratch, kErrExpansion,
               [&] { vktCNETexpandSearchCond_ReleaseUnguarded(handle, status); });
}
