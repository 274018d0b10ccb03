/*
 * Builds a dictionary from a definition file, or removes one. Regist drives the steps on one Build
 * object: blocks and words go into arrays and sort work files, equal key forms get one word
 * number, repeated blocks are dropped, and words, groups and header are written to file set 1.
 * That set is read back to fill the word index, then Swap commits the index and puts set 1 in the
 * place of set 0. Each step relies on the array order the previous one left, so they cannot be
 * rearranged. The first failure stops them and leads to CleanUp.
 */
#include "engine/thesaurus/dict_build.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/thesaurus/cnet_buffer.h"
#include "engine/thesaurus/cnet_console.h"
#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/def_reader.h"
#include "engine/thesaurus/dict_files.h"
#include "engine/thesaurus/dict_format.h"
#include "engine/thesaurus/dict_lock.h"
#include "engine/thesaurus/sort_file.h"
#include "engine/thesaurus/word_form.h"

namespace {

// Errcodes of the checks in this file.
constexpr uint32_t kErrNoBlocks = 1;  // a definition file without word blocks
constexpr uint32_t kErrNames = 100;
constexpr uint32_t kErrNullArg = 101;
constexpr uint32_t kErrReserved = 102;
constexpr uint32_t kErrKindOne = 103;
constexpr uint32_t kErrNoPath = 104;
constexpr uint32_t kErrKind = 105;
constexpr uint32_t kErrFormat = 106;
constexpr uint32_t kErrCodePage = 107;
constexpr uint32_t kErrOccurrences = 108;
constexpr uint32_t kErrExists = 109;
constexpr uint32_t kErrBlocks = 110;
constexpr uint32_t kErrBlockOrder = 111;
constexpr uint32_t kErrGroupNumbers = 112;
constexpr uint32_t kErrEntries = 113;
constexpr uint32_t kErrEntryCount = 114;
constexpr uint32_t kErrWordBuffers = 115;
constexpr uint32_t kErrNoGroup = 116;
constexpr uint32_t kErrGroupBuffer = 117;
constexpr uint32_t kErrClearNames = 118;
// The sort work files did not give back what was added.
constexpr uint32_t kErrSortOrder = 119;
constexpr uint32_t kErrSortPaths = 120;
constexpr uint32_t kErrSetPaths = 121;
constexpr uint32_t kErrPathLength = 135;
constexpr uint32_t kErrTextLength = 311;

constexpr uint8_t kDefKindText = 2;
constexpr uint8_t kDefKindRefused = 1;
constexpr size_t kBlockStep = 4096;
constexpr size_t kOccurrenceStep = 65536;

constexpr int32_t kPoolSize = 0x200000;
constexpr int32_t kPoolDelta = 0x100000;
constexpr int32_t kFileMax = 24;

// Null selects vktCreateIndexTermWith in Swap. The variable is process-wide, so a replacement
// holds for later builds until null is set again.
CnetCommitFn g_commit = nullptr;

// One accepted block (28 bytes of state).
struct BlockDesc {
  uint32_t first;      // its first occurrence
  // Starting at first, the members come before the relation words, without gaps. Loops over the
  // whole block run to members + relations.
  uint32_t members;
  uint32_t relations;
  uint8_t head_class;
  uint8_t head_code;
  uint32_t head_line;
  int32_t equivalent;  // the block it repeats, -1 when kept
  int32_t group;
};

// One word of one block.
struct Occurrence {
  uint32_t first;  // the first occurrence of the same key form
  // Filled together with first by NumberWords; both are 0 until then.
  uint32_t word;
  uint8_t strength;
  uint8_t rel_class;
  uint8_t rel_code;
};

// One word's place in one block; group -1 when the block was discarded.
struct Entry {
  uint32_t word;
  // Entry i belongs to occurrence i until DiscardEquivalents sorts the array. Code that reaches
  // entries through BlockDesc::first must run before that sort.
  int32_t group;
  uint8_t rel_class;
  uint8_t rel_code;
};

template <size_t N>
bool AllZero(const uint8_t (&b)[N]) {
  for (uint8_t c : b) {
    if (c != 0) return false;
  }
  return true;
}

// All state of one run. The names, the paths, opts and st are borrowed from the entry point, which
// deletes this object before it returns. reader_open, sort_ready, locks and index tell CleanUp
// what still has to be released.
struct Build {
  const char* name = nullptr;
  const char* dir = nullptr;
  CnetDirs dirs;
  const CnetOptions* opts = nullptr;
  CodePageKind kind = 0;
  const char* def_path = nullptr;
  SysParm sysparm{};
  // Set 0 is the dictionary in use and set 1 the one being written. Set 2 gets its paths and is
  // closed and removed, but nothing here writes it.
  CnetFileSet set[3];
  CnetLockState locks;
  CnetDefReader reader;
  bool reader_open = false;
  CnetSortFile sort;
  bool sort_ready = false;
  CnetArray<BlockDesc> blocks;
  CnetArray<Occurrence> occs;
  CnetArray<Entry> entries;
  uint32_t word_count = 0;
  // Set only while an uncommitted index is open. Calls that end or lose the index must be followed
  // by a reset to null, or CleanUp would cancel a handle that is gone.
  CreateWork* index = nullptr;
  CnetStatus* st = nullptr;
};

bool Failed(const Build& b) { return vktCnetFailed(b.st); }

void Stamp(const Build& b, const char* text, bool warn_too) {
  vktCnetStampLine(b.opts, nullptr, text);
  if (warn_too) vktCnetWarning(b.opts, nullptr, "%s", text);
}

// The argument checks, in their order.
bool CheckArgs(const char* name, const char* dir, const CnetDefFile* def, const CnetCodePage* cp,
               const CnetOptions* opts, int reserved, CnetDirs* dirs, CnetStatus* st) {
  // The order of the tests decides which errcode a call with several bad arguments gets. The null
  // test has to stay ahead of the first use of def and cp.
  if (!vktCnetCheckNames(name, dir, kErrNames, dirs, st)) return false;
  auto fail = [st](uint32_t rc, uint32_t ec) {
    vktCnetSet(st, rc, ec);
    return false;
  };
  if (def == nullptr || cp == nullptr) return fail(CNET_RC_PARAM, kErrNullArg);
  if (def->kind == kDefKindRefused) return fail(CNET_RC_PARAM, kErrKindOne);
  if (def->kind != kDefKindText) return fail(CNET_RC_PARAM, kErrKind);
  if (def->path == nullptr || def->path[0] == '\0') return fail(CNET_RC_PARAM, kErrNoPath);
  if (def->format != 0) return fail(CNET_RC_PARAM, kErrFormat);
  // A path of exactly kCnetNameLimit characters is already too long, since the reader's path array
  // needs one byte for the NUL. Paths that pass are therefore not cut in messages.
  if (std::strlen(def->path) >= kCnetNameLimit) return fail(CNET_RC_PARAM, kErrPathLength);
  if (cp->kind == 0 || cp->kind > 36) return fail(CNET_RC_PARAM, kErrCodePage);
  if (reserved != 0 || !AllZero(def->reserved1) || !AllZero(def->reserved2) ||
      !AllZero(def->reserved3) || !AllZero(cp->reserved) ||
      !vktCnetCheckOptions(opts, kErrReserved, st)) {
    return fail(CNET_RC_RESERVED, kErrReserved);
  }
  return true;
}

// Step 1: every accepted block into the descriptors, every word into the
// occurrences and the sort work files.
bool ReadDefinitions(Build* b) {
  CnetStatus* st = b->st;
  Stamp(*b, "Step1 start...\n", false);
  if (!vktCnetDefOpen(&b->reader, b->def_path, b->kind, st)) return false;
  b->reader_open = true;
  if (!vktCnetSortInit(&b->sort, b->dirs.a, b->name)) {
    vktCnetSet(st, CNET_RC_NAME_LENGTH, kErrSortPaths);
    return false;
  }
  b->sort_ready = true;
  // The work files go through three phases: 'W' takes the words in, 'S' gives them back by key
  // form for NumberWords, and 'R' gives them back in arrival order for WriteWords.
  if (!vktCnetSortStart(&b->sort, 'W', st)) return false;
  for (;;) {
    CnetDefBlock blk;
    bool end = false;
    if (!vktCnetDefRead(&b->reader, b->opts, &blk, &end, st)) return false;
    if (end) break;
    // Built before any word of the block is pushed, so the current size of occs is the index of
    // its first occurrence. The group starts as the block's own index and changes only when blocks
    // are discarded.
    BlockDesc d{static_cast<uint32_t>(b->occs.size()),
                blk.member_count,
                blk.relation_count,
                blk.head_class,
                blk.head_code,
                blk.head_line,
                -1,
                static_cast<int32_t>(b->blocks.size())};
    if (!b->blocks.Push(d, kBlockStep)) {
      vktCnetSet(st, CNET_RC_MEMORY, kErrBlocks);
      return false;
    }
    uint32_t count = blk.member_count + blk.relation_count;
    for (uint32_t i = 0; i < count; ++i) {
      const CnetDefWord& w = blk.words[i];
      const uint8_t code[2] = {w.rel_class, w.rel_code};
      int32_t occ = static_cast<int32_t>(b->occs.size());
      if (!b->occs.Push(Occurrence{0, 0, w.strength, w.rel_class, w.rel_code}, kOccurrenceStep)) {
        vktCnetSet(st, CNET_RC_MEMORY, kErrOccurrences);
        return false;
      }
      // blk.text leads into the reader and is reused by the next read, so the key form has to be
      // handed over now. occs keeps no text, only the strength and the codes.
      if (!vktCnetSortAdd(&b->sort, occ, blk.text + w.offset, w.length, w.strength, code, st)) {
        return false;
      }
    }
  }
  vktCnetDefClose(&b->reader, st);
  b->reader_open = false;
  // vktCnetDefClose returns nothing, so a failed close shows only in the status.
  if (Failed(*b)) return false;
  if (b->blocks.size() == 0) {
    vktCnetSetFile(st, CNET_RC_INPUT_FILE, kErrNoBlocks, b->def_path);
    return false;
  }
  return true;
}

// Step 2: word numbers in order of first appearance, and the entries.
bool NumberWords(Build* b) {
  CnetStatus* st = b->st;
  Stamp(*b, "Step2 start...\n", false);
  if (!vktCnetSortStart(&b->sort, 'S', st)) return false;
  unsigned char prev[kCnetMaxWord], text[kCnetMaxWord];
  uint32_t prev_len = 0;
  uint32_t run_first = 0;
  bool any = false;
  size_t seen = 0;
  for (;;) {
    CnetSortItem item;
    if (!vktCnetSortNext(&b->sort, &item, text, sizeof text, st)) return false;
    if (item.length == 0) break;
    uint32_t occ = static_cast<uint32_t>(item.occurrence);
    // Both values come from a work file: occ is used as an index and length as a copy size into
    // prev, so they are checked before either use.
    if (occ >= b->occs.size() || item.length > kCnetMaxWord) {
      vktCnetSet(st, CNET_RC_UNEXPECTED, kErrSortOrder);
      return false;
    }
    // A changed key form starts a new run, whose first item supplies the number for the whole run.
    // This relies on equal forms coming back with the lowest occurrence first.
    if (!any || item.length != prev_len || std::memcmp(text, prev, prev_len) != 0) {
      run_first = occ;
      std::memcpy(prev, text, item.length);
      prev_len = item.length;
      any = true;
    }
    b->occs[occ].first = run_first;
    ++seen;
  }
  // A missing occurrence would keep first at 0 and silently pass for a repeat of occurrence 0.
  if (seen != b->occs.size()) {
    vktCnetSet(st, CNET_RC_UNEXPECTED, kErrSortOrder);
    return false;
  }
  uint32_t next = 0;
  for (size_t i = 0; i < b->occs.size(); ++i) {
    Occurrence& o = b->occs[i];
    // Works in one pass because first is never larger than i, so the word looked up is already
    // numbered. For the words a, b, a the first values are 0, 1, 0, and the word numbers become 0,
    // 1, 0.
    o.word = o.first == i ? next++ : b->occs[o.first].word;
  }
  b->word_count = next;
  if (!b->entries.Reserve(b->occs.size())) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrEntries);
    return false;
  }
  for (size_t g = 0; g < b->blocks.size(); ++g) {
    const BlockDesc& d = b->blocks[g];
    for (uint32_t i = 0; i < d.members + d.relations; ++i) {
      const Occurrence& o = b->occs[d.first + i];
      // Blocks and occurrences were appended in the same order, which makes entry and occurrence
      // numbers equal here. The result of Push is not tested; the size comparison after the loops
      // notices a missing entry.
      b->entries.Push(Entry{o.word, static_cast<int32_t>(g), o.rel_class, o.rel_code}, 0);
    }
  }
  if (b->entries.size() != b->occs.size()) {
    vktCnetSet(st, CNET_RC_UNEXPECTED, kErrEntryCount);
    return false;
  }
  return true;
}

// Compares two blocks entry by entry (word, code, class); heads and
// strengths do not count.
int CompareBlocks(const Build& b, uint32_t x, uint32_t y) {
  const BlockDesc& dx = b.blocks[x];
  const BlockDesc& dy = b.blocks[y];
  uint32_t nx = dx.members + dx.relations, ny = dy.members + dy.relations;
  if (nx != ny) return nx < ny ? -1 : 1;
  // Comparing by position is enough because the reader delivers each block in key form order,
  // members first, so equal blocks list their words in the same sequence. A different split into
  // members and relation words shows up in rel_class, as members carry kCnetClassMember.
  for (uint32_t i = 0; i < nx; ++i) {
    const Entry& ex = b.entries[dx.first + i];
    const Entry& ey = b.entries[dy.first + i];
    if (ex.word != ey.word) return ex.word < ey.word ? -1 : 1;
    if (ex.rel_code != ey.rel_code) return ex.rel_code < ey.rel_code ? -1 : 1;
    if (ex.rel_class != ey.rel_class) return ex.rel_class < ey.rel_class ? -1 : 1;
  }
  return 0;
}

// Discards every block equal to an earlier one (vktC704W) and numbers the
// groups; then sorts the entries by word.
bool DiscardEquivalents(Build* b) {
  CnetStatus* st = b->st;
  size_t n = b->blocks.size();
  CnetArray<uint32_t> order;
  if (!order.Reserve(n)) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrBlockOrder);
    return false;
  }
  for (size_t i = 0; i < n; ++i) order.Push(static_cast<uint32_t>(i), 0);
  std::sort(order.data(), order.data() + n, [b](uint32_t x, uint32_t y) {
    int c = CompareBlocks(*b, x, y);
    // The index breaks ties, so the earliest of several equal blocks leads its run and is the one
    // kept.
    return c != 0 ? c < 0 : x < y;
  });
  bool discarded = false;
  size_t run = 0;
  for (size_t i = 1; i < n; ++i) {
    // Equal blocks are neighbours in order, so comparing with the previous one suffices; run
    // remembers where the current run began. If blocks 1 and 3 are equal, block 3 gets equivalent
    // 1.
    if (CompareBlocks(*b, order[i - 1], order[i]) != 0) {
      run = i;
      continue;
    }
    BlockDesc& d = b->blocks[order[i]];
    const BlockDesc& first = b->blocks[order[run]];
    d.equivalent = static_cast<int32_t>(order[run]);
    vktCnetWarning(b->opts, b->def_path, kCnetWarn704, static_cast<unsigned long>(d.head_line),
                   static_cast<unsigned long>(first.head_line));
    // Marking by d.first + k needs the entries in occurrence order, so it must come before the
    // sort at the end of this function.
    for (uint32_t k = 0; k < d.members + d.relations; ++k) b->entries[d.first + k].group = -1;
    discarded = true;
  }
  if (discarded) {
    CnetArray<int32_t> number;
    if (!number.Reserve(n)) {
      vktCnetSet(st, CNET_RC_MEMORY, kErrGroupNumbers);
      return false;
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      // number maps old block indexes to new ones: with block 3 of five dropped it holds 0, 1, 2,
      // -1, 3. kept never passes i, so moving descriptors down overwrites none that is still to be
      // read. first is left alone; the occurrences of a dropped block simply go unused.
      number.Push(b->blocks[i].equivalent < 0 ? static_cast<int32_t>(kept) : -1, 0);
      if (b->blocks[i].equivalent < 0) {
        BlockDesc d = b->blocks[i];
        d.group = static_cast<int32_t>(kept);
        b->blocks[kept++] = d;
      }
    }
    b->blocks.Truncate(kept);
    for (size_t i = 0; i < b->entries.size(); ++i) {
      Entry& e = b->entries[i];
      if (e.group >= 0) e.group = number[static_cast<size_t>(e.group)];
    }
  }
  // Discarded entries go to the end, so later loops can stop at the first negative group. The live
  // ones lie by word, which lets SizeWordBuffers and WriteWords take each word as one unbroken
  // stretch.
  std::sort(b->entries.data(), b->entries.data() + b->entries.size(),
            [](const Entry& x, const Entry& y) {
              bool dx = x.group < 0, dy = y.group < 0;
              if (dx != dy) return dy;
              if (x.word != y.word) return x.word < y.word;
              if (x.rel_code != y.rel_code) return x.rel_code < y.rel_code;
              if (x.rel_class != y.rel_class) return x.rel_class < y.rel_class;
              return x.group < y.group;
            });
  return true;
}

// Turns a relation round for the word at its other end: higher becomes lower and the reverse.
// Other classes read the same from both ends.
uint8_t Exchange12(uint8_t cls) {
  if (cls == kCnetClassHigher) return kCnetClassLower;
  if (cls == kCnetClassLower) return kCnetClassHigher;
  return cls;
}

// The text of a key form for messages and the word index: false with
// 501/311 when it takes more than 128 bytes, or the engine's failure.
bool TextOf(const Build& b, const unsigned char* key, size_t len, char* out, size_t* out_len) {
  // The work buffer is larger than the accepted length, so an overlong text can be converted first
  // and then refused by its length. The caller's out must hold kCnetMaxWord + 1 bytes because of
  // the NUL.
  unsigned char text[4 * kCnetMaxWord];
  ApiStatus engine{};
  size_t n = 0;
  if (!vktCnetTextForm(b.kind, key, len, text, sizeof text, &n, &engine)) {
    vktCnetSetEngine(b.st, &engine);
    return false;
  }
  if (n > kCnetMaxWord) {
    vktCnetSet(b.st, CNET_RC_UNEXPECTED, kErrTextLength);
    return false;
  }
  std::memcpy(out, text, n);
  out[n] = '\0';
  *out_len = n;
  return true;
}

struct WordState {
  CnetArray<uint32_t> groups;
  CnetArray<CnetRelation> relations;
  CnetHeader header{};
};

// Sizes the work buffers from the largest group count of a word and the
// largest sum of group sizes over one word's groups.
bool SizeWordBuffers(Build* b, WordState* ws) {
  size_t most_groups = 0, most_words = 0;
  size_t i = 0, n = b->entries.size();
  while (i < n && b->entries[i].group >= 0) {
    uint32_t w = b->entries[i].word;
    size_t groups = 0, words = 0;
    for (; i < n && b->entries[i].group >= 0 && b->entries[i].word == w; ++i) {
      const BlockDesc& d = b->blocks[static_cast<size_t>(b->entries[i].group)];
      ++groups;
      // An upper bound: from one group a member takes at most the other members and the relation
      // words, and a relation word takes the members. DeriveRelations pushes without testing the
      // result, so it must not add more than is counted here.
      words += d.members + d.relations;
    }
    most_groups = std::max(most_groups, groups);
    most_words = std::max(most_words, words);
  }
  if (!ws->groups.Reserve(std::max<size_t>(most_groups, 1)) ||
      !ws->relations.Reserve(std::max<size_t>(most_words, 1))) {
    vktCnetSet(b->st, CNET_RC_MEMORY, kErrWordBuffers);
    return false;
  }
  return true;
}

// The relations word w (strength s_w) takes from the live entries
// [from, to), sorted, exact repeats dropped, with vktC706W for a target that
// is both higher and lower.
void DeriveRelations(const Build& b, uint32_t w, uint8_t s_w, size_t from, size_t to,
                     WordState* ws, const unsigned char* key, uint32_t key_len, bool* ok) {
  CnetArray<CnetRelation>& rel = ws->relations;
  rel.Truncate(0);
  ws->groups.Truncate(0);
  for (size_t i = from; i < to; ++i) {
    const Entry& e = b.entries[i];
    const BlockDesc& d = b.blocks[static_cast<size_t>(e.group)];
    // The reader leaves a word only once in a block, so no group is pushed twice. The order is
    // that of the entries, by code and class before group number.
    ws->groups.Push(static_cast<uint32_t>(e.group), 0);
    auto add = [&](const Occurrence& x, uint8_t cls, uint8_t code) {
      rel.Push(CnetRelation{x.word, cls, code, vktCnetRelationStrength(x.strength, s_w)}, 0);
    };
    if (e.rel_class == kCnetClassMember) {
      // A head class relates the members to one another; without one this loop does not run. The
      // word itself is among the members and has to be left out.
      for (uint32_t k = 0; k < d.members && d.head_class != kCnetClassNone; ++k) {
        const Occurrence& x = b.occs[d.first + k];
        if (x.word != w) add(x, d.head_class, d.head_code);
      }
      for (uint32_t k = d.members; k < d.members + d.relations; ++k) {
        const Occurrence& x = b.occs[d.first + k];
        // The class is exchanged for members and kept for relation words. In a block with member a
        // and the line .LOWER_THAN b, a gets b with kCnetClassHigher, while b gets a with
        // kCnetClassLower from the branch below.
        add(x, Exchange12(x.rel_class), x.rel_code);
      }
    } else {
      for (uint32_t k = 0; k < d.members; ++k) add(b.occs[d.first + k], e.rel_class, e.rel_code);
    }
  }
  CnetRelation* r = rel.data();
  size_t n = rel.size();
  // Packs word, class, code and strength into 56 bits, so one integer comparison serves both order
  // and equality. The strength is part of the key: the same relation with two different strengths
  // stays in the list twice.
  auto key_of = [](const CnetRelation& x) {
    return (uint64_t{x.word} << 24) | (uint64_t{x.rel_class} << 16) |
           (uint64_t{x.rel_code} << 8) | x.strength;
  };
  std::sort(r, r + n, [&](const CnetRelation& x, const CnetRelation& y) {
    return key_of(x) < key_of(y);
  });
  n = static_cast<size_t>(std::unique(r, r + n, [&](const CnetRelation& x, const CnetRelation& y) {
                            return key_of(x) == key_of(y);
                          }) - r);
  rel.Truncate(n);
  // Class ranks above code and strength in the sort key, so for one target the higher relations
  // lie directly before the lower ones. Looking at neighbours therefore finds each such target
  // once.
  for (size_t i = 1; i < n; ++i) {
    if (r[i].word == r[i - 1].word && r[i - 1].rel_class == kCnetClassHigher &&
        r[i].rel_class == kCnetClassLower) {
      char text[kCnetMaxWord + 1];
      size_t tl = 0;
      if (!TextOf(b, key, key_len, text, &tl)) {
        *ok = false;
        return;
      }
      vktCnetWarning(b.opts, b.def_path, kCnetWarn706, text);
    }
  }
}

// Step 3: the words of set 1, read back from the occurrences in arrival
// order.
bool WriteWords(Build* b, WordState* ws) {
  CnetStatus* st = b->st;
  CnetFileSet* out = &b->set[1];
  if (!SizeWordBuffers(b, ws)) return false;
  if (!vktCnetSortStart(&b->sort, 'R', st)) return false;
  size_t e = 0, ne = b->entries.size();
  CnetHeader& h = ws->header;
  // Three sequences advance together: word numbers, first occurrences in arrival order, and the
  // entries sorted by word. The checks in the loop stop the build as soon as they drift apart.
  for (uint32_t w = 0; w < b->word_count; ++w) {
    CnetSortItem item;
    unsigned char key[kCnetMaxWord];
    for (;;) {
      if (!vktCnetSortNextArrival(&b->sort, &item, key, sizeof key, st)) return false;
      uint32_t occ = static_cast<uint32_t>(item.occurrence);
      if (item.length == 0 || occ >= b->occs.size()) {
        vktCnetSet(st, CNET_RC_UNEXPECTED, kErrSortOrder);
        return false;
      }
      // Repeats of earlier words are passed over. For the occurrences a, b, a the loop stops at 0
      // for word 0 and at 1 for word 1, and the third is not needed.
      if (b->occs[occ].first == occ) break;
    }
    if (b->occs[static_cast<uint32_t>(item.occurrence)].word != w) {
      vktCnetSet(st, CNET_RC_UNEXPECTED, kErrSortOrder);
      return false;
    }
    size_t from = e;
    while (e < ne && b->entries[e].group >= 0 && b->entries[e].word == w) ++e;
    // Unexpected even after blocks were discarded: a discarded block has a kept twin with the same
    // words, so each word should still have a live entry.
    if (e == from) {
      vktCnetSet(st, CNET_RC_UNEXPECTED, kErrNoGroup);
      return false;
    }
    bool ok = true;
    DeriveRelations(*b, w, item.strength, from, e, ws, key, item.length, &ok);
    if (!ok) return false;
    uint32_t g = static_cast<uint32_t>(ws->groups.size());
    uint32_t r = static_cast<uint32_t>(ws->relations.size());
    if (!vktCnetWriteWord(out, key, item.length, ws->groups.data(), g, ws->relations.data(), r, 0,
                          st)) {
      return false;
    }
    // The maxima over all words are gathered here and reach the file with the header that
    // WriteGroups writes last.
    h.max_word_groups = std::max(h.max_word_groups, g);
    h.max_word_relations = std::max(h.max_word_relations, r);
  }
  return true;
}

// The kept blocks as group records, then the final header.
bool WriteGroups(Build* b, WordState* ws) {
  CnetStatus* st = b->st;
  CnetFileSet* out = &b->set[1];
  CnetHeader& h = ws->header;
  CnetArray<CnetGroupEntry> buf;
  for (size_t g = 0; g < b->blocks.size(); ++g) {
    const BlockDesc& d = b->blocks[g];
    uint32_t count = d.members + d.relations;
    buf.Truncate(0);
    // Room for the whole block is made first, which is why the pushes below are not tested.
    if (!buf.Reserve(count)) {
      vktCnetSet(st, CNET_RC_MEMORY, kErrGroupBuffer);
      return false;
    }
    for (uint32_t k = 0; k < count; ++k) {
      const Occurrence& o = b->occs[d.first + k];
      buf.Push(CnetGroupEntry{o.word, o.strength, o.rel_class, o.rel_code}, 0);
    }
    if (!vktCnetWriteGroup(out, buf.data(), d.members, d.relations, d.head_class, d.head_code, 0,
                           st)) {
      return false;
    }
    h.max_group_members = std::max(h.max_group_members, d.members);
    h.max_group_relations = std::max(h.max_group_relations, d.relations);
  }
  // Counts come from the arrays after discarding, so group_count covers the kept blocks only.
  h.word_count = b->word_count;
  h.group_count = static_cast<uint32_t>(b->blocks.size());
  h.codepage = b->kind;
  return vktCnetWriteHeader(out, h, st);
}

bool WriteDictionary(Build* b) {
  CnetStatus* st = b->st;
  Stamp(*b, "Step3 start...\n", false);
  if (!vktCnetSetOpen(&b->set[1], "wb", st)) return false;
  WordState ws;
  // A zeroed header goes out first because counts and maxima are known only after the last group.
  // A set whose writing broke off thus does not carry the final header.
  CnetHeader empty{};
  if (vktCnetWriteHeader(&b->set[1], empty, st) && WriteWords(b, &ws)) WriteGroups(b, &ws);
  vktCnetSetClose(&b->set[1], st);
  // The results of WriteGroups and of the close are not looked at directly; both report through
  // the status, which decides here.
  return !Failed(*b);
}

// Step 10: the word item index, built and left uncommitted in b->index.
bool IndexWords(Build* b) {
  CnetStatus* st = b->st;
  Stamp(*b, "Indexing start...\n", true);
  // Works from the files just written rather than from the arrays, so the index gets the words as
  // they stand in set 1.
  CnetFileSet* in = &b->set[1];
  CnetHeader h{};
  bool ok = vktCnetSetOpen(in, "rb", st) && vktCnetReadHeader(in, &h, st);
  if (ok) {
    IndexParm ip{};
    ip.index_type = 2;
    ip.codepage = h.codepage;
    ip.index_purpose = 2;
    ip.disable = 1;
    int current_max = -1;
    ApiStatus engine{};
    VKTcreateIndexInit(&b->index, b->name, b->dirs.a, b->dirs.a, 'N', 'B', &ip, &b->sysparm,
                       &current_max, &engine);
    if (engine.retcode != 0) {
      // Cleared after a failed start so that CleanUp does not try to cancel it.
      b->index = nullptr;
      vktCnetSetEngine(st, &engine);
      ok = false;
    }
    for (uint32_t w = 0; ok && w < h.word_count; ++w) {
      unsigned char key[kCnetMaxWord];
      CnetWordView view;
      int r = vktCnetReadWord(in, w, key, &view, st);
      if (r < 0) {
        ok = false;
        break;
      }
      if (r == 1) continue;
      char text[kCnetMaxWord + 1];
      size_t tl = 0;
      if (!TextOf(*b, key, view.rec.length, text, &tl)) {
        // Here the index is still open, unlike after an engine failure. b->index stays set, and
        // CleanUp cancels it.
        ok = false;
        break;
      }
      ItemValue item{};
      item.item_number = 1;
      item.item_type = 'C';
      item.char_ptr = text;
      item.char_len = static_cast<int16_t>(tl);
      // The number passed along is the word's number in the set, which ties the index entry to its
      // word record.
      VKTcreateItemIndexOneDoc(b->index, static_cast<int>(w), 1, &item, &engine);
      if (engine.retcode != 0) {
        b->index = nullptr;  // the engine has cancelled and freed it
        vktCnetSetEngine(st, &engine);
        ok = false;
      }
    }
    if (ok) {
      VKTcreateIndexLast(b->index, &engine);
      if (engine.retcode != 0) {
        b->index = nullptr;
        vktCnetSetEngine(st, &engine);
        ok = false;
      }
    }
  }
  // After a failure the close gets no status, so it cannot replace the error that is to be
  // reported.
  vktCnetSetClose(in, ok ? st : nullptr);
  return ok && !Failed(*b);
}

// Steps 11 and 12: under lock kind 2 the index is committed and set 1
// replaces set 0 in the same commit; the release marks the dictionary
// complete.
bool Swap(Build* b) {
  CnetStatus* st = b->st;
  if (!vktCnetLock(kCnetLockSwap, b->opts, b->name, b->dir, &b->locks, st)) return false;
  std::vector<VktSideFile> files;
  if (b->dirs.pair) {
    if (!vktCnetRenameSet(&b->set[1], &b->set[0], st)) return false;
  } else {
    for (int i = 0; i < kCnetFileCount; ++i) {
      // Without dirs.pair nothing is renamed here; the path pairs, set 1 first and set 0 second,
      // are handed to the commit.
      files.push_back({b->set[1].files[i].path, b->set[0].files[i].path});
    }
  }
  ApiStatus engine{};
  CnetCommitFn commit = g_commit != nullptr ? g_commit : vktCreateIndexTermWith;
  commit(b->index, files, &engine);
  // Cleared whatever the outcome, because the commit call ends the use of this handle and CleanUp
  // must not cancel it afterwards.
  b->index = nullptr;
  if (engine.retcode != 0) {
    vktCnetSetEngine(st, &engine);
    return false;
  }
  vktCnetUnlock(kCnetLockSwap, b->opts, b->name, b->dir, &b->locks, st);
  return !Failed(*b);
}

// What a failure leaves behind: the index cancelled, the work files and
// sets 1 and 2 removed, the lock files this build holds closed and removed
// (the use lock of a failed swap closed only).
void CleanUp(Build* b) {
  // Reached from any step, so each part is released only if it was set up. The calls get a null or
  // a local status, which leaves the original failure in b->st for the caller.
  if (b->index != nullptr) {
    ApiStatus scratch{};
    VKTcreateIndexTerm(b->index, 'C', &scratch);
    b->index = nullptr;
  }
  if (b->reader_open) vktCnetDefClose(&b->reader, nullptr);
  b->reader_open = false;
  // Closed before the removal further down; sets that were not opened pass through here as well.
  for (CnetFileSet& s : b->set) vktCnetSetClose(&s, nullptr);
  if (b->sort_ready) {
    vktCnetSortClose(&b->sort, nullptr);
    vktCnetSortRemove(&b->sort, nullptr);
    b->sort_ready = false;
  }
  vktCnetRemoveSet(&b->set[1], nullptr);
  vktCnetRemoveSet(&b->set[2], nullptr);
  // A failed swap leaves the dictionary as it was, readable: its use lock
  // is let go, not removed.
  if (b->locks.fd[0] >= 0) {
    vktCnetUnlock(kCnetLockSwap, b->opts, b->name, b->dir, &b->locks, nullptr);
  }
  CnetStatus local{};
  vktCnetUnlock(kCnetLockDelete, b->opts, b->name, b->dir, &b->locks, &local);
  vktCnetUnlock(kCnetLockSwap, b->opts, b->name, b->dir, &b->locks, nullptr);
  // The build lock goes last, since removing sets 1 and 2 must happen while other builds are kept
  // out.
  vktCnetUnlock(kCnetLockBuild, b->opts, b->name, b->dir, &b->locks, nullptr);
}

void Regist(Build* b) {
  CnetStatus* st = b->st;
  SysParm& sp = b->sysparm;
  sp.poolsize = kPoolSize;
  sp.poolsizedelta = kPoolDelta;
  sp.filemax = kFileMax;
  sp.displaylog = vktCnetProgress(b->opts) ? 'D' : 'N';
  Stamp(*b, "Regist start...\n", true);
  for (int s = 0; s < 3; ++s) {
    if (!vktCnetSetPaths(&b->set[s], b->dirs, b->name, s, kErrSetPaths, st)) return;
  }
  if (!vktCnetLock(kCnetLockBuild, b->opts, b->name, b->dir, &b->locks, st)) {
    // Leaves without CleanUp, which would remove sets 1 and 2 although this build did not get the
    // lock that covers them.
    vktCnetUnlock(kCnetLockBuild, b->opts, b->name, b->dir, &b->locks, nullptr);
    return;
  }
  bool ok = ReadDefinitions(b) && NumberWords(b) && DiscardEquivalents(b) && WriteDictionary(b);
  if (ok) {
    // The sort files are not needed after WriteDictionary. Clearing sort_ready keeps CleanUp from
    // closing and removing them again if a later step fails.
    vktCnetSortClose(&b->sort, st);
    vktCnetSortRemove(&b->sort, st);
    b->sort_ready = false;
    ok = !Failed(*b) && IndexWords(b) && Swap(b);
  }
  if (!ok) {
    CleanUp(b);
    return;
  }
  Stamp(*b, "Regist end\n", true);
  // The new dictionary is already in place. Trouble with removing the work sets or releasing the
  // lock still goes to st, but nothing is rolled back.
  vktCnetRemoveSet(&b->set[1], st);
  vktCnetRemoveSet(&b->set[2], st);
  vktCnetUnlock(kCnetLockBuild, b->opts, b->name, b->dir, &b->locks, st);
}

}  // namespace

// Scales the product of two strengths back to 1..100 in whole numbers, rounding down; both inputs
// must lie in that range. A strength of 100 leaves the other one unchanged: 50 and 100 give 49 *
// 99 / 99 + 1 = 50. Two of 50 give 2401 / 99 + 1 = 25, and a 1 on either side gives 1.
uint8_t vktCnetRelationStrength(uint8_t s_x, uint8_t s_w) {
  return static_cast<uint8_t>((s_x - 1) * (s_w - 1) / 99 + 1);
}

void vktCnetSetCommitForTest(CnetCommitFn fn) { g_commit = fn; }

namespace {

void vktCNETregistUnguarded(const char* name, const char* directory,
                                         const CnetDefFile* definition,
                                         const CnetCodePage* codepage, const CnetOptions* options,
                                         int reserved, CnetStatus* status) {
  vktCnetClear(status);
  CnetStatus scratch{};
  CnetStatus* st = status != nullptr ? status : &scratch;
  // Kept on the heap because the file sets, the reader with its line buffers and the arrays make a
  // large object; nothrow turns a shortage into a retcode.
  Build* b = new (std::nothrow) Build;
  if (b == nullptr) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrBlocks);
    return;
  }
  b->st = st;
  if (CheckArgs(name, directory, definition, codepage, options, reserved, &b->dirs, st)) {
    b->name = name;
    b->dir = directory;
    b->opts = options;
    b->kind = codepage->kind;
    b->def_path = definition->path;
    // Below 0 means that a check failed and st tells why, 0 that the build may go on, above 0 that
    // the dictionary exists. With the replace option the existence test is left out.
    int exists = !vktCnetResolve(name, directory, st) ? -1
                 : vktCnetReplace(options)           ? 0
                                                     : vktCnetExists(b->dirs, name, st);
    if (exists > 0) vktCnetSet(st, CNET_RC_EXISTS, kErrExists);
    if (exists == 0) Regist(b);
  }
  delete b;
}

}  // namespace

extern "C" VKT_EXPORT void vktCNETregist(const char* name, const char* directory,
                                         const CnetDefFile* definition,
                                         const CnetCodePage* codepage, const CnetOptions* options,
                                         int reserved, CnetStatus* status) {
  // Gives the guard a status to report to when the caller passes null; the inner function still
  // receives the caller's own pointer.
  CnetStatus scratch{};
  vktCnetGuard(status != nullptr ? status : &scratch, kErrBlocks,
               [&] { vktCNETregistUnguarded(name, directory, definition, codepage, options, reserved, status); });
}

namespace {

void vktCNETclearUnguarded(const char* name, const char* directory,
                                        CnetStatus* status) {
  vktCnetClear(status);
  CnetStatus scratch{};
  CnetStatus* st = status != nullptr ? status : &scratch;
  CnetDirs dirs;
  if (!vktCnetCheckNames(name, directory, kErrClearNames, &dirs, st)) return;
  CnetLockState locks;
  // As in Regist, a failed lock is given back at once and no file is touched.
  if (!vktCnetLock(kCnetLockDelete, nullptr, name, directory, &locks, st)) {
    vktCnetUnlock(kCnetLockDelete, nullptr, name, directory, &locks, nullptr);
    return;
  }
  CnetFileSet* sets = new (std::nothrow) CnetFileSet[3];
  if (sets == nullptr) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrClearNames);
  } else {
    for (int s = 0; s < 3; ++s) {
      // Set 0 is removed as soon as its paths are known. Sets 1 and 2 only get their paths here
      // and are removed after the index is deleted.
      if (vktCnetSetPaths(&sets[s], dirs, name, s, kErrSetPaths, st) && s == 0) {
        vktCnetRemoveSet(&sets[0], st);
      }
    }
    ApiStatus engine{};
    VKT_deleteIndex(3, name, directory, &engine);
    vktCnetSetEngine(st, &engine);
    // Removes work sets that a build may have left behind, so that nothing under this name stays
    // on disk next to the deleted dictionary.
    vktCnetRemoveSet(&sets[1], st);
    vktCnetRemoveSet(&sets[2], st);
    delete[] sets;
  }
  vktCnetUnlock(kCnetLockDelete, nullptr, name, directory, &locks, st);
}

}  // namespace

extern "C" VKT_EXPORT void vktCNETclear(const char* name, const char* directory,
                                        CnetStatus* status) {
  CnetStatus scratch{};
  vktCnetGuard(status != nullptr ? status : &scratch, kErrClearNames,
               [&] { vktCNETclearUnguarded(name, directory, status); });
}
