/*
 * Keeps the stop-word lists of an index: builds them from text files, stores them in a table file,
 * reads them back and answers whether a word is on a list. Building runs in a fixed order:
 * vktStopWordAlloc makes zeroed lists, vktStopWordAdd collects words in a loading array, and
 * vktStopWordSort turns that array into packed arrays by word length plus an array of long words.
 * vktStopWordWrite and vktStopWordRead move this sorted form to and from the table, and the
 * lookups search it by halving. The lists hang off the index work record, and list 0 also
 * remembers the stop words already met, whichever list they came from.
 */
#include "engine/index/stop_words.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/index/create_work.h"
#include "engine/index/index_work.h"
#include "os/byte_order.h"
#include "engine/text/case_fold.h"
#include "engine/text/code_page.h"
#include "engine/text/text_units.h"
#include "engine/text/word_break.h"
#include "engine/storage/file_names.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "engine/base/util.h"

namespace {

// The carriage return lets lines ending in CR LF load like those ending in LF. The blank makes a
// second word on a line a token of its own, which LoadListFile then refuses.
constexpr const char* kDelims = " \n\r";
constexpr NormFlags kListNormFlags = 0xE0;
constexpr int32_t kSeenMin = 256;
constexpr int32_t kSeenStep = 1024;
constexpr int32_t kLoadingStep = 32;

// Word order: by length, then by the bytes compared as unsigned.
int CompareWords(const uint8_t* a, int32_t alen, const uint8_t* b, int32_t blen) {
  // Putting length first keeps words of one length together and the long words at the end, which
  // GroupList needs to cut the sorted array into runs. A two-byte word thus stands before a
  // four-byte one whatever their bytes are.
  if (alen != blen) return alen < blen ? -1 : 1;
  return std::memcmp(a, b, static_cast<size_t>(alen));
}

// Binary search over n entries in word order; cmp(i) compares entry i with
// the word sought (negative: the entry sorts before it). True when found;
// *place is the entry, or where the word would stand.
template <class Cmp>
bool FindWord(int32_t n, Cmp cmp, int32_t* place) {
  // Entries before lo sort before the word and entries from hi on sort after it. With three
  // entries and a word belonging between entries 0 and 1, mid 1 sets hi to 1, mid 0 sets lo to 1,
  // and *place becomes 1, the index at which vktStopWordCheck inserts.
  int32_t lo = 0, hi = n;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = cmp(mid);
    if (c == 0) {
      *place = mid;
      return true;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *place = lo;
  return false;
}

// Gives null for a missing record, for a record without lists and for a number past the last list,
// so callers test one pointer instead of three conditions.
VktStopWordList* ListOf(IndexWork* w, uint8_t list) {
  if (w == nullptr || w->stop.lists == nullptr || list >= w->stop.count) return nullptr;
  return &w->stop.lists[list];
}

void FreeWords(VktStopWord* words, int32_t n) {
  if (words == nullptr) return;
  // An entry's bytes may be null, either because GroupList moved them to the long words or because
  // ReadLongWords stopped early; free ignores those.
  for (int32_t i = 0; i < n; ++i) std::free(words[i].bytes);
  std::free(words);
}

// Works on a half-built list too, since lists start zeroed and unused pointers are null. The final
// memset leaves no pointer behind that could be freed twice.
void FreeList(VktStopWordList* l) {
  for (uint8_t*& p : l->packed) std::free(p);
  FreeWords(l->long_words, l->long_count);
  std::free(l->work);
  FreeWords(l->seen, l->seen_count);
  std::free(l->seen_order);
  FreeWords(l->loading, l->loading_count);
  std::memset(l, 0, sizeof *l);
}

void FreeLists(VktStopWordList* lists, int count) {
  if (lists == nullptr) return;
  for (int i = 0; i < count; ++i) FreeList(&lists[i]);
  std::free(lists);
}

// The name of the table file: FileCode 7 of the output set, which lies in
// the index directory (the work part of an online addition does not: the
// new supplementary part's set stands for it).
bool TableName(IndexWork* w, char name[kVktFileNameSize], ApiStatus* st) {
  FileSet* fs = w->output;
  if (fs == nullptr || fs == &w->sets[kVktSetWork]) fs = &w->sets[kVktSetNewSupp];
  return vktIndexFileName(name, fs, kVktFileStopWords, st) >= 0;
}

// ---- Loading the list files ----------------------------------------------------

// Reads list n from the file name: one word a line.
int LoadListFile(IndexWork* w, uint8_t n, const char* name, CodePageInfo cp, uint8_t word_rule,
                 ApiStatus* st) {
  // No open is attempted without a name, so there is no errno to report and EINVAL stands in for
  // it.
  if (name == nullptr) {
    vktSetFileStatus(st, VKT_RC_OPEN, kVktErrStopListOpen, "", nullptr, EINVAL);
    return -1;
  }
  EngineStream* in = vktStreamOpenEx(name, "rb", 0);
  if (in == nullptr) {
    vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrStopListOpen, name);
    return -1;
  }
  const int width = vktUnitWidth(cp);
  const VktUnitBreakFn breaker = vktUnitBreakerFor(word_rule);
  // One units buffer serves the whole file: each line converts into it, vktStopWordAdd takes its
  // own copy, and it is freed once after the loop, also when a line fails.
  uint8_t* units = nullptr;
  int unit_len = 0;
  char line[kVktStopLineSize];
  int lineno = 0;
  bool ok = true;
  while (ok && vktStreamGets(line, sizeof line, in) != nullptr) {
    ++lineno;
    char* state = nullptr;
    char* token = vktNextToken(line, kDelims, &state);
    // Blank lines are skipped but already counted, so a line number in an error is the one in the
    // file.
    if (token == nullptr) continue;
    if (vktTextToUnits(reinterpret_cast<const uint8_t*>(token), static_cast<int>(std::strlen(token)),
                       cp, kListNormFlags, &units, &unit_len, nullptr, word_rule, st) != 0) {
      ok = false;
      break;
    }
    const uint8_t *ws = nullptr, *we = nullptr, *next = nullptr;
    const uint8_t* end = units + unit_len;
    int word = unit_len > 0 ? breaker(units, end, width, &ws, &we, &next) : 0;
    // The token must be exactly one word to the breaker: starting at its first unit and ending
    // behind its last. A token that would be split or trimmed is refused, and so is one that
    // converts to no units, as word is then 0.
    if (word != 1 || ws != units || we != end) {
      vktSetDetailStatus(st, VKT_RC_STOPWORD, kVktErrStopNotOneWord, name, lineno);
      ok = false;
      break;
    }
    // Folding comes before the add, so the duplicate test there sees the folded form: two
    // spellings that fold alike count as the same word.
    vktFoldLetterClass(units, unit_len, width);
    if (vktStopWordAdd(w, n, units, unit_len, st) != 0) {
      // vktStopWordAdd knows neither file nor line, so both are filled in here; a file name
      // already in the status is kept.
      st->detail = lineno;
      if (st->errfname1[0] == '\0') vktShortenName(st->errfname1, name);
      ok = false;
      break;
    }
    if (vktNextToken(nullptr, kDelims, &state) != nullptr) {
      vktSetDetailStatus(st, VKT_RC_STOPWORD, kVktErrStopTwoTokens, name, lineno);
      ok = false;
    }
  }
  // The read loop ends in the same way at the end of the file and on a read error; only this test
  // tells them apart, so a list cut short is not taken as complete.
  if (ok && vktStreamError(in) != 0) {
    vktSetFileStatus(st, VKT_RC_READ, kVktErrStopListOpen, name, nullptr, vktStreamError(in));
    ok = false;
  }
  vktStreamClose(in);
  std::free(units);
  return ok ? 0 : -1;
}

// ---- Sorting -------------------------------------------------------------------

// Groups the sorted words of l (the loading array, in word order) into the
// packed arrays and the long-word array.
int GroupList(VktStopWordList* l, int unit_width, ApiStatus* st) {
  VktStopWord* words = l->loading;
  const int32_t n = l->loading_count;
  // The loading array now belongs to this function, which frees it on success and on failure
  // alike. Clearing the list's fields first keeps a later FreeList from freeing it again.
  l->loading = nullptr;
  l->loading_count = l->loading_capacity = 0;
  int rc = 0;
  int32_t i = 0;
  int32_t longest = 0;
  // Each pass takes one run of equally long words. With two-byte units and lengths 2, 2 and 6, the
  // first pass sets counts[0] to 2, the second sets counts[2] to 1, and longest ends as 3.
  while (i < n) {
    const int32_t len = words[i].length;
    const int32_t b = len / unit_width;
    longest = b;
    if (b > kVktStopPackedLengths) {
      // The rest are long words: they move over with their bytes.
      const int32_t rest = n - i;
      l->long_words = static_cast<VktStopWord*>(std::malloc(sizeof(VktStopWord) * rest));
      if (l->long_words == nullptr) {
        vktSetStatus(st, VKT_RC_MEMORY, kVktErrStopLong);
        rc = -1;
        break;
      }
      // Ownership of the bytes passes to the long-word array; nulling the old pointers makes
      // FreeWords below skip them.
      for (int32_t k = 0; k < rest; ++k) {
        l->long_words[k] = words[i + k];
        words[i + k].bytes = nullptr;
      }
      l->long_count = rest;
      longest = words[n - 1].length / unit_width;
      i = n;
      break;
    }
    int32_t j = i;
    while (j < n && words[j].length == len) ++j;
    // A packed array holds neither lengths nor end marks: entry k starts at k times len, which is
    // how vktStopWordLookup addresses it.
    uint8_t* packed = static_cast<uint8_t*>(std::malloc(static_cast<size_t>((j - i) * len)));
    if (packed == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrStopPacked);
      rc = -1;
      break;
    }
    for (int32_t k = i; k < j; ++k) {
      std::memcpy(packed + static_cast<size_t>(k - i) * len, words[k].bytes,
                  static_cast<size_t>(len));
    }
    l->packed[b - 1] = packed;
    l->counts[b - 1] = j - i;
    i = j;
  }
  FreeWords(words, n);
  if (rc != 0) return rc;
  l->longest = longest;
  l->unit_width = static_cast<int16_t>(unit_width);
  // The work buffer holds the folded copy of a word being looked up, and its presence marks the
  // list as ready. The extra byte keeps the request above zero for an empty list, where malloc
  // could otherwise return null and look like a lack of memory.
  l->work = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(longest * unit_width) + 1));
  if (l->work == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrStopWork);
    return -1;
  }
  return 0;
}

// ---- The table file --------------------------------------------------------------

int64_t LongAreaSize(const VktStopWordList& l) {
  int64_t size = 0;
  // The added byte is the zero that vktStopWordWrite puts behind each long word: one of 11
  // two-byte units takes 23 bytes. The sum must match what is written, because ReadLongWords
  // requires the area to be used up exactly.
  for (int32_t i = 0; i < l.long_count; ++i) size += l.long_words[i].length + 1;
  return size;
}

bool WriteBytes(EngineStream* out, const void* p, size_t n, int errcode, const char* name,
                ApiStatus* st) {
  // The block is written as a single item, so a partial write counts as failure. Zero bytes
  // succeed without touching p, which is null for a length that has no words.
  if (n == 0 || vktStreamWrite(p, n, 1, out) == 1) return true;
  vktSetFileStatus(st, VKT_RC_WRITE, errcode, name, nullptr, vktStreamError(out));
  return false;
}

bool ReadBytes(EngineStream* in, void* p, size_t n, int errcode, const char* name,
               ApiStatus* st) {
  // A file that ends too early fails here as well, since fewer than n bytes do not make up the one
  // item asked for.
  if (n == 0 || vktStreamRead(p, n, 1, in) == 1) return true;
  vktSetFileStatus(st, VKT_RC_READ, errcode, name, nullptr, vktStreamError(in));
  return false;
}

// A table file whose contents contradict its headers.
bool Malformed(int errcode, const char* name, ApiStatus* st) {
  vktSetFileStatus(st, VKT_RC_READ, errcode, name, nullptr, 0);
  return false;
}

// The list header at p into l (counts, longest, unit width) and *long_area;
// checked against what the file can hold (remaining bytes after the
// headers) and the index's unit width.
bool DecodeListHeader(const unsigned char* p, int index_width, VktStopWordList* l,
                      int64_t* long_area, int64_t* remaining, const char* name, ApiStatus* st) {
  int64_t data = 0;
  int32_t longest_packed = 0;
  for (int b = 1; b <= kVktStopPackedLengths; ++b) {
    // The offsets mirror vktStopWordWrite: big-endian counts from 0 to 36, then the long-word
    // count at 40, longest at 44, the long area's size at 48 and a 16-bit unit width at 52. A
    // stored value of 2^31 or more comes out negative and is refused.
    l->counts[b - 1] = static_cast<int32_t>(vkt::LoadBE32(p + 4 * (b - 1)));
    if (l->counts[b - 1] < 0) return Malformed(kVktErrStopReadListHeaders, name, st);
    if (l->counts[b - 1] > 0) longest_packed = b;
  }
  l->long_count = static_cast<int32_t>(vkt::LoadBE32(p + 40));
  l->longest = static_cast<int32_t>(vkt::LoadBE32(p + 44));
  *long_area = static_cast<int32_t>(vkt::LoadBE32(p + 48));
  l->unit_width = static_cast<int16_t>(vkt::LoadBE16(p + 52));
  const int uw = l->unit_width;
  // Long words exist exactly when longest is above the packed lengths, and each takes at least 11
  // units and a zero byte, so two of them at width 2 need an area of 46 bytes or more. An index
  // width of 0 sets no demand of its own. The upper limit on longest bounds the buffers sized from
  // it.
  if ((uw != 2 && uw != 3) || (index_width != 0 && uw != index_width) || l->long_count < 0 ||
      *long_area < 0 || l->longest < longest_packed || l->longest > kVktMaxWordUnits ||
      (l->long_count > 0) != (l->longest > kVktStopPackedLengths) ||
      *long_area < static_cast<int64_t>(l->long_count) * ((kVktStopPackedLengths + 1) * uw + 1) ||
      (l->long_count == 0 && *long_area != 0)) {
    return Malformed(kVktErrStopReadListHeaders, name, st);
  }
  // The sum is kept in 64 bits because a count near 2^31 times the word size exceeds 32. Three
  // one-unit and two three-unit words at width 2 give 6 + 12 = 18 bytes. Taking each list's share
  // off *remaining makes the lists together fit the file before arrays are allocated from these
  // counts.
  for (int b = 1; b <= kVktStopPackedLengths; ++b) data += static_cast<int64_t>(l->counts[b - 1]) * b * uw;
  data += *long_area;
  if (data > *remaining) return Malformed(kVktErrStopReadListHeaders, name, st);
  *remaining -= data;
  return true;
}

// The packed arrays of l from the file, each in word order.
bool ReadPacked(EngineStream* in, VktStopWordList* l, const char* name, ApiStatus* st) {
  for (int b = 1; b <= kVktStopPackedLengths; ++b) {
    const int32_t count = l->counts[b - 1];
    if (count == 0) continue;
    const size_t len = static_cast<size_t>(b * l->unit_width);
    uint8_t* p = static_cast<uint8_t*>(std::malloc(len * static_cast<size_t>(count)));
    if (p == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrStopReadPackedMemory);
      return false;
    }
    // The array is hung on the list before it is filled, so that FreeLists in vktStopWordRead
    // releases it if the read or the order check fails.
    l->packed[b - 1] = p;
    if (!ReadBytes(in, p, len * static_cast<size_t>(count), kVktErrStopReadPacked, name, st)) {
      return false;
    }
    // FindWord needs ascending order, so a table out of order would miss words silently. Equal
    // neighbours are refused too, as vktStopWordAdd admits no duplicates.
    for (int32_t k = 1; k < count; ++k) {
      if (std::memcmp(p + (k - 1) * len, p + k * len, len) >= 0) {
        return Malformed(kVktErrStopReadPacked, name, st);
      }
    }
  }
  return true;
}

// The long-word area of l (area bytes), read in windows of the longest
// word and its zero byte, cut at the zero byte behind each word's units.
bool ReadLongWords(EngineStream* in, VktStopWordList* l, int64_t area, const char* name,
                   ApiStatus* st) {
  if (l->long_count == 0) return true;
  // Zeroed entries let FreeWords run over the full count even if reading stops after a few words.
  l->long_words =
      static_cast<VktStopWord*>(std::calloc(static_cast<size_t>(l->long_count), sizeof(VktStopWord)));
  if (l->long_words == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrStopReadLongArray);
    return false;
  }
  const int uw = l->unit_width;
  // A window of this size holds the longest permitted word with its zero byte, so a full window
  // without an end mark means a malformed table. With two-byte units and longest 12 it is 25
  // bytes.
  const size_t cap = static_cast<size_t>(l->longest * uw) + 1;
  uint8_t* window = static_cast<uint8_t*>(std::malloc(cap));
  if (window == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrStopReadWindow);
    return false;
  }
  size_t have = 0;
  int64_t left = area;
  int32_t words = 0;
  bool ok = true;
  while (ok && words < l->long_count) {
    // Capping the read at what is left of the area keeps it from running into the next list's
    // data. Near the end this may be 0, which ReadBytes accepts.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(cap - have), left));
    if (!ReadBytes(in, window + have, want, kVktErrStopReadLong, name, st)) {
      ok = false;
      break;
    }
    have += want;
    left -= static_cast<int64_t>(want);
    // The word ends at the first zero byte behind a whole number of units
    // (more than ten of them).
    size_t end = 0;
    // With two-byte units the offsets tested are 22, 24 and so on, with three-byte units 33, 36
    // and so on. A zero byte in the middle of a unit therefore does not end the word.
    for (size_t at = static_cast<size_t>((kVktStopPackedLengths + 1) * uw); at < have; at += uw) {
      if (window[at] == 0) {
        end = at;
        break;
      }
    }
    // Zero can mean "not found" because the smallest offset tested is well above it.
    if (end == 0) {
      ok = Malformed(kVktErrStopReadLong, name, st);
      break;
    }
    uint8_t* word = static_cast<uint8_t*>(std::malloc(end + 1));
    if (word == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrStopReadString);
      ok = false;
      break;
    }
    std::memcpy(word, window, end + 1);
    // The word is stored before its order is checked, so the list already owns it and frees it if
    // the check fails.
    l->long_words[words] = VktStopWord{word, static_cast<int32_t>(end)};
    ++words;
    if (words > 1) {
      const VktStopWord& a = l->long_words[words - 2];
      if (CompareWords(a.bytes, a.length, word, static_cast<int32_t>(end)) >= 0) {
        ok = Malformed(kVktErrStopReadLong, name, st);
        break;
      }
    }
    // The window may already hold the start of the next word, which moves to the front. In a
    // 25-byte window a 22-byte word and its zero leave 2 bytes, and the next read asks for up to
    // 23.
    std::memmove(window, window + end + 1, have - end - 1);
    have -= end + 1;
  }
  // The counted words must fill the area exactly; otherwise the next list would be read from the
  // wrong position or bytes would go unexplained.
  if (ok && (have != 0 || left != 0)) ok = Malformed(kVktErrStopReadLong, name, st);
  std::free(window);
  return ok;
}

}  // namespace

int vktLoadStopWordLists(CreateWork* cw, const StopWordList* lists, int count,
                         const CreateParm& parm, ApiStatus* gsp) {
  if (count == 0 || cw == nullptr || cw->full == nullptr) return 0;
  IndexWork* w = cw->full;
  // This test stands before the one for a null lists pointer, because reading the stored table
  // needs no list files.
  if (count == kVktStopUseTable) return vktStopWordRead(w, gsp);
  if (lists == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrStopNoLists);
    return -1;
  }
  if (vktStopWordAlloc(w, static_cast<uint8_t>(count), gsp) != 0) return -1;
  const CodePageInfo cp = vktMakeCodePageInfo(parm.codepage);
  for (int n = 0; n < count; ++n) {
    // A failure leaves the lists unsorted and without work buffers, so lookups in them find
    // nothing and vktStopWordWrite writes nothing.
    if (LoadListFile(w, static_cast<uint8_t>(n), lists[n].pszStopWordList, cp, parm.word_rule,
                     gsp) != 0) {
      return -1;
    }
  }
  return vktStopWordSort(w, vktUnitWidth(cp), gsp);
}

int vktStopWordAlloc(IndexWork* w, uint8_t count, ApiStatus* gsp) {
  // Lists from an earlier load are dropped first, so a count of 0 simply leaves the record without
  // any. The count is set only once the new array exists.
  vktFreeStopWords(&w->stop);
  if (count == 0) return 0;
  w->stop.lists = static_cast<VktStopWordList*>(std::calloc(count, sizeof(VktStopWordList)));
  if (w->stop.lists == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrStopAlloc);
    return -1;
  }
  w->stop.count = count;
  return 0;
}

int vktStopWordAdd(IndexWork* w, uint8_t list, const unsigned char* units, int bytes,
                   ApiStatus* gsp) {
  VktStopWordList* l = ListOf(w, list);
  if (l == nullptr || bytes <= 0) {
    vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrStopAddGrow);
    return -1;
  }
  // The loading array is in order of arrival until vktStopWordSort runs, so duplicates are sought
  // one by one; the cost of loading grows with the square of the list's length.
  for (int32_t i = 0; i < l->loading_count; ++i) {
    if (CompareWords(l->loading[i].bytes, l->loading[i].length, units, bytes) == 0) {
      vktSetStatus(gsp, VKT_RC_STOPWORD, kVktErrStopDuplicate);
      return -1;
    }
  }
  if (l->loading_count == l->loading_capacity) {
    const int32_t cap = l->loading_capacity + kLoadingStep;
    // The result goes to a separate pointer because a failed realloc leaves the old array valid,
    // and the list must go on owning it. Capacity runs 0, 32, 64 and so on.
    void* grown = std::realloc(l->loading, sizeof(VktStopWord) * static_cast<size_t>(cap));
    if (grown == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrStopAddGrow);
      return -1;
    }
    l->loading = static_cast<VktStopWord*>(grown);
    l->loading_capacity = cap;
  }
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes) + 1));
  if (copy == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrStopAddCopy);
    return -1;
  }
  std::memcpy(copy, units, static_cast<size_t>(bytes));
  copy[bytes] = 0;
  l->loading[l->loading_count++] = VktStopWord{copy, bytes};
  return 0;
}

int vktStopWordSort(IndexWork* w, int unit_width, ApiStatus* gsp) {
  if (w == nullptr || unit_width <= 0) return 0;
  for (uint8_t n = 0; n < w->stop.count; ++n) {
    VktStopWordList* l = &w->stop.lists[n];
    // GroupList relies on this order both for its runs of equal length and for the order inside
    // each packed array.
    if (vktQuickSortBy(l->loading, l->loading_count, [](const VktStopWord& a, const VktStopWord& b) {
          return CompareWords(a.bytes, a.length, b.bytes, b.length) < 0;
        }) != 0) {
      vktSetStatus(gsp, VKT_RC_MEMORY, 0);
      return -1;
    }
    if (GroupList(l, unit_width, gsp) != 0) return -1;
  }
  // Set only after the last list is grouped; vktStopWordWrite does nothing without it.
  w->stop.sorted = 1;
  return 0;
}

int vktStopWordLookup(IndexWork* w, uint8_t list, const unsigned char* units, int nunits,
                      VktFoldFn fold, ApiStatus*) {
  VktStopWordList* l = ListOf(w, list);
  // A null work buffer means the list was neither sorted nor read. The limit on nunits rejects
  // words longer than the list holds and also guarantees that the copy below fits the work buffer.
  if (l == nullptr || l->work == nullptr || nunits <= 0 || nunits > l->longest) return 0;
  const int32_t bytes = nunits * l->unit_width;
  const uint8_t* key = units;
  // Folding a copy leaves the caller's units as they are. The buffer belongs to the list, so two
  // lookups with a fold must not run on the same list at once.
  if (fold != nullptr) {
    std::memcpy(l->work, units, static_cast<size_t>(bytes));
    fold(l->work, bytes, l->unit_width);
    key = l->work;
  }
  int32_t place;
  // Words of one length are compared as plain bytes: three units of width 2 search packed[2], with
  // entry i at byte 6 * i. A length without words has count 0, so its null array is not touched.
  if (nunits <= kVktStopPackedLengths) {
    const uint8_t* packed = l->packed[nunits - 1];
    return FindWord(l->counts[nunits - 1], [&](int32_t i) {
             return std::memcmp(packed + static_cast<size_t>(i) * bytes, key,
                                static_cast<size_t>(bytes));
           }, &place)
               ? 1
               : 0;
  }
  return FindWord(l->long_count, [&](int32_t i) {
           const VktStopWord& e = l->long_words[i];
           return CompareWords(e.bytes, e.length, key, bytes);
         }, &place)
             ? 1
             : 0;
}

// The result is in units, not bytes, and 0 for a list that is absent or not ready.
int vktStopWordLongest(IndexWork* w, uint8_t list) {
  const VktStopWordList* l = ListOf(w, list);
  return l == nullptr || l->work == nullptr || l->longest < 0 ? 0 : l->longest;
}

// Returns 1 for a word not on the list, 2 for a stop word met for the first time, 4 for one met
// before, and -1 when memory runs out. The units are remembered as passed in, not folded, so two
// spellings that fold alike are each reported once with 2.
int vktStopWordCheck(IndexWork* w, uint8_t list, const unsigned char* units, int nunits,
                     VktFoldFn fold, ApiStatus* gsp) {
  if (vktStopWordLookup(w, list, units, nunits, fold, gsp) == 0) return 1;
  VktStopWordList* s = ListOf(w, 0);
  const int32_t bytes = nunits * ListOf(w, list)->unit_width;
  // The remembered words in word order.
  int32_t lo;
  if (FindWord(s->seen_count, [&](int32_t i) {
        // The words lie in seen in order of arrival, and seen_order lists their indexes in word
        // order. An insertion thus shifts small indexes instead of whole entries.
        const VktStopWord& e = s->seen[s->seen_order[i]];
        return CompareWords(e.bytes, e.length, units, bytes);
      }, &lo)) {
    return 4;
  }
  if (s->seen_count == s->seen_capacity) {
    // Capacity starts at 256, doubles to 2048 and from there grows by 1024 a time.
    int32_t cap = std::max(kSeenMin, std::min(2 * s->seen_capacity, s->seen_capacity + kSeenStep));
    void* seen = std::realloc(s->seen, sizeof(VktStopWord) * static_cast<size_t>(cap));
    if (seen == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrStopSeenGrow);
      return -1;
    }
    // The new pointer is stored at once, since the old one is no longer valid even if the second
    // realloc fails. The capacity changes only after both succeed, so after a failure the next
    // call grows both arrays again.
    s->seen = static_cast<VktStopWord*>(seen);
    void* order = std::realloc(s->seen_order, sizeof(int32_t) * static_cast<size_t>(cap));
    if (order == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrStopOrderGrow);
      return -1;
    }
    s->seen_order = static_cast<int32_t*>(order);
    s->seen_capacity = cap;
  }
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
  if (copy == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrStopSeenCopy);
    return -1;
  }
  std::memcpy(copy, units, static_cast<size_t>(bytes));
  s->seen[s->seen_count] = VktStopWord{copy, bytes};
  // Makes room at lo for the new index. With three words remembered and lo 1, two indexes move up
  // one place and seen_order[1] becomes 3, the slot the new word has just taken.
  std::memmove(s->seen_order + lo + 1, s->seen_order + lo,
               sizeof(int32_t) * static_cast<size_t>(s->seen_count - lo));
  s->seen_order[lo] = s->seen_count;
  ++s->seen_count;
  return 2;
}

int vktStopWordWrite(IndexWork* w, ApiStatus* gsp) {
  // Lists taken from the table by vktStopWordRead are not marked sorted, so they are not written
  // back.
  if (w == nullptr || w->stop.count == 0 || w->stop.sorted == 0) return 0;
  char name[kVktFileNameSize];
  if (!TableName(w, name, gsp)) return -1;
  EngineStream* out = vktStreamOpen(name, "wb");
  if (out == nullptr) {
    vktSetErrnoStatus(gsp, VKT_RC_OPEN, kVktErrStopWriteOpen, name);
    return -1;
  }
  const int count = w->stop.count;
  unsigned char head[kVktStopFileHeaderSize] = {0};
  head[0] = static_cast<unsigned char>(count);
  bool ok = WriteBytes(out, head, sizeof head, kVktErrStopWriteHeader, name, gsp);
  // The headers of all lists come before any words, which lets vktStopWordRead check the sizes of
  // the whole table before it allocates arrays for words.
  for (int n = 0; ok && n < count; ++n) {
    const VktStopWordList& l = w->stop.lists[n];
    unsigned char h[kVktStopListHeaderSize] = {0};
    for (int b = 0; b < kVktStopPackedLengths; ++b) {
      vkt::StoreBE32(h + 4 * b, static_cast<uint32_t>(l.counts[b]));
    }
    vkt::StoreBE32(h + 40, static_cast<uint32_t>(l.long_count));
    vkt::StoreBE32(h + 44, static_cast<uint32_t>(l.longest));
    vkt::StoreBE32(h + 48, static_cast<uint32_t>(LongAreaSize(l)));
    vkt::StoreBE16(h + 52, static_cast<uint16_t>(l.unit_width));
    ok = WriteBytes(out, h, sizeof h, kVktErrStopWriteLists, name, gsp);
  }
  for (int n = 0; ok && n < count; ++n) {
    const VktStopWordList& l = w->stop.lists[n];
    for (int b = 1; ok && b <= kVktStopPackedLengths; ++b) {
      ok = WriteBytes(out, l.packed[b - 1],
                      static_cast<size_t>(l.counts[b - 1]) * static_cast<size_t>(b * l.unit_width),
                      kVktErrStopWritePacked, name, gsp);
    }
    static const unsigned char kZero = 0;
    for (int32_t i = 0; ok && i < l.long_count; ++i) {
      ok = WriteBytes(out, l.long_words[i].bytes, static_cast<size_t>(l.long_words[i].length),
                      kVktErrStopWriteLong, name, gsp) &&
           WriteBytes(out, &kZero, 1, kVktErrStopWriteLong, name, gsp);
    }
  }
  // The stream is closed after a failed write too. The result comes from the status, which also
  // covers a failure of the close itself; a status already failed on entry would make the call
  // return -1.
  vktStreamCloseChecked(out, name, kVktErrStopWriteClose, gsp);
  return vktStatusFailed(gsp) ? -1 : 0;
}

int vktStopWordRead(IndexWork* w, ApiStatus* gsp) {
  char name[kVktFileNameSize];
  if (!TableName(w, name, gsp)) return -1;
  EngineStream* in = vktStreamOpen(name, "rb");
  if (in == nullptr) {
    vktSetErrnoStatus(gsp, VKT_RC_OPEN, kVktErrStopReadOpen, name);
    return -1;
  }
  int64_t remaining = vktStreamSize(in);
  unsigned char head[kVktStopFileHeaderSize];
  VktStopWordList* lists = nullptr;
  int64_t* areas = nullptr;
  int count = 0;
  bool ok = ReadBytes(in, head, sizeof head, kVktErrStopReadHeader, name, gsp);
  if (ok) {
    count = head[0];
    // A table with no lists is malformed, because vktStopWordWrite creates no file for a count of
    // 0.
    if (count == 0 || count > kVktStopListsMax) ok = Malformed(kVktErrStopReadHeader, name, gsp);
  }
  if (ok) {
    lists = static_cast<VktStopWordList*>(std::calloc(static_cast<size_t>(count), sizeof *lists));
    if (lists == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrStopReadLists);
      ok = false;
    }
  }
  if (ok) {
    areas = static_cast<int64_t*>(std::calloc(static_cast<size_t>(count), sizeof *areas));
    if (areas == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrStopReadSizes);
      ok = false;
    }
  }
  // What remains is the space for words, which DecodeListHeader then shares out among the lists; a
  // file too short for its headers gives a negative number.
  remaining -= kVktStopFileHeaderSize + static_cast<int64_t>(count) * kVktStopListHeaderSize;
  if (ok && remaining < 0) ok = Malformed(kVktErrStopReadListHeaders, name, gsp);
  for (int n = 0; ok && n < count; ++n) {
    unsigned char h[kVktStopListHeaderSize];
    VktStopWordList* l = &lists[n];
    ok = ReadBytes(in, h, sizeof h, kVktErrStopReadListHeaders, name, gsp) &&
         DecodeListHeader(h, w->header.unit_width, l, &areas[n], &remaining, name, gsp);
    if (ok) {
      // Lookups need this buffer as in GroupList, including the extra byte for a list whose
      // longest is 0.
      l->work = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(l->longest * l->unit_width) + 1));
      if (l->work == nullptr) {
        vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrStopReadWork);
        ok = false;
      }
    }
  }
  for (int n = 0; ok && n < count; ++n) {
    ok = ReadPacked(in, &lists[n], name, gsp) && ReadLongWords(in, &lists[n], areas[n], name, gsp);
  }
  std::free(areas);
  vktStreamCloseChecked(in, name, kVktErrStopReadClose, gsp);
  if (!ok || vktStatusFailed(gsp)) {
    FreeLists(lists, count);
    return -1;
  }
  // The new lists were built apart and replace the old ones only now, so a failed read leaves the
  // record's lists unchanged.
  vktFreeStopWords(&w->stop);
  w->stop.lists = lists;
  w->stop.count = static_cast<uint8_t>(count);
  // The words are in order already, as checked while reading; lookups do not consult this flag,
  // and 0 keeps vktStopWordWrite from rewriting the table.
  w->stop.sorted = 0;
  return 0;
}

int vktStoreStopWordLists(CreateWork* cw, ApiStatus* gsp) {
  if (cw == nullptr || cw->full == nullptr) return 0;
  return vktStopWordWrite(cw->full, gsp);
}

// Resetting the pointer and count leaves the record ready for vktStopWordAlloc and makes a second
// call harmless.
void vktFreeStopWords(VktStopWords* s) {
  FreeLists(s->lists, s->count);
  s->lists = nullptr;
  s->count = 0;
  s->sorted = 0;
}
