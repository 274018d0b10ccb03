/*
 * Reads one index part back as named keys with their postings. ReadPart opens the part's files,
 * walks the marker entries in the header and then the key entries, and hands each one to
 * ReadPostings, which drives a posting cursor over documents and positions. One status runs
 * through the calls: the first failure ends the walk, and what was read before it stays in the
 * result.
 */
#include "tests/support/part_content.h"

#include <memory>

#include "engine/storage/core/index_object.h"
#include "engine/storage/file_names.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_dump.h"
#include "engine/storage/part_format.h"
#include "engine/storage/part_reader.h"

namespace vkttest {

namespace {

// The postings of entry e of the open part fs.
bool ReadPostings(FileSet* fs, const KeyEntry& e, Postings* out, ApiStatus* st) {
  PostingCursor c{};
  if (vktPostingCursorOpen(&c, &e, 0, st) != 0) return false;
  int32_t next = 0;
  while (vktPostingNextDoc(fs, &c, next, st) == 0 && c.doc_end != 'Y') {
    // Indexing the map here creates the document before any position is read, so a document
    // without positions still appears, with an empty list.
    std::vector<int32_t>& pos = (*out)[c.current_doc];
    while (vktPostingNextPos(fs, &c, 0, st) == 0 && c.pos_end != 'Y') pos.push_back(c.current_pos);
    // next is the lowest document number still wanted, so the step past the current document moves
    // the cursor on.
    next = c.current_doc + 1;
  }
  vktPostingCursorClose(&c, st);
  return st->retcode == 0;
}

std::string Counts(const KeyEntry& e) {
  return " | " + std::to_string(e.last_doc) + " " + std::to_string(e.doc_count);
}

}  // namespace

PartRead ReadPart(const std::string& dir, const std::string& name, int part, int selector,
                  const char* letters, const char* subname) {
  PartRead r;
  std::unique_ptr<FileSet> fs(new FileSet());
  if (vktInitFileSet(fs.get(), name.c_str(), dir.c_str(), static_cast<char>(part),
                     static_cast<char>(selector), letters, subname, &r.st) != 0) {
    return r;
  }
  fs->flags |= kVktSetHeaderUnread;
  if (vktOpenIndexFiles(fs.get(), "rb", &r.st) == nullptr) return r;
  IndexHeader h;
  std::vector<KeyEntry> e(kVktMaxKeyEntries);
  if (vktReadIndexHeader(fs.get(), &h, nullptr, &r.st) >= 0) {
    for (int k = 0; k < kVktItemBoundaryMarker && r.st.retcode == 0; ++k) {
      const KeyEntry& m = h.markers[k];
      // Both tests are needed: an X-index stores a doc_count of 0, so only the posting length
      // shows that its marker has a list.
      if (vktEntryPostingLength(m) == 0 && m.doc_count == 0) continue;
      Postings p;
      if (!ReadPostings(fs.get(), m, &p, &r.st)) break;
      std::string key = "m" + std::to_string(k);
      r.content.emplace_back(key, p);
      r.entries.push_back(key + Counts(m));
    }
    const int64_t entries = static_cast<int64_t>(h.df_entries) + h.v_entries;
    for (int64_t n = 0; n < entries && r.st.retcode == 0;) {
      int count = vktReadKeyEntry(fs.get(), e.data(), static_cast<int>(n), &r.st);
      // A count of 0 would leave n where it is and the loop would not end.
      if (count <= 0) break;
      uint8_t bytes[kVktMaxKeyLength];
      int len = vktKeyBytes(e.data(), count, h.unit_width, bytes, sizeof bytes);
      std::string key = std::string(1, static_cast<char>(e[0].kind)) + ":" +
                        (len < 0 ? "?" : vktHexBytes(bytes, static_cast<size_t>(len)));
      Postings p;
      if (!ReadPostings(fs.get(), e[0], &p, &r.st)) break;
      r.content.emplace_back(key, p);
      r.entries.push_back(key + Counts(e[0]));
      // n counts entries, not keys: a key of 3 entries at n = 5 puts the next read at 8, past its
      // continuations.
      n += count;
    }
  }
  // Closing gets its own status so that it cannot overwrite an earlier read error; it is reported
  // only when the reading succeeded.
  ApiStatus closing{};
  vktCloseIndexFiles(fs.get(), &closing);
  if (r.st.retcode == 0) r.st = closing;
  return r;
}

}  // namespace vkttest
