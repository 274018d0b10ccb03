/*
 * Builds an index part in memory from listed keys and documents, then writes it out as a key file
 * and a posting file. BuildSynthPart appends the marker lists and then the key lists to the
 * posting bytes, noting each list's place in its entry. From the entries it derives the directory
 * and the header counts, and it encodes header, entries and directory rows in that order.
 * WriteSynthPart stores the image under the names that FileName gives for a FileSet.
 */
#include "tests/support/part_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "engine/base/stream.h"

namespace vkttest {

// Documents are stored as gaps from -1 and positions as gaps from 0. Document 0 with positions 2
// and 5, then document 3 with position 4, gives document gaps 1 and 3 and position gaps 2, 3 and
// 4.
std::vector<unsigned char> EncodePostings(const std::vector<SynthDoc>& docs) {
  std::vector<unsigned char> out;
  int64_t last_doc = -1;
  for (const SynthDoc& d : docs) {
    if (d.doc <= last_doc) throw std::runtime_error("documents not ascending");
    // The position codes are collected apart because the pair in front of them holds their length
    // in bytes.
    std::vector<unsigned char> gaps;
    int32_t last_pos = 0;
    for (int32_t p : d.positions) {
      // A repeated position passes as gap 0. A smaller one would turn into a huge unsigned gap,
      // and a negative first position is refused here too.
      if (p < last_pos) throw std::runtime_error("positions going back");
      unsigned char buf[kVktGapCodeMax];
      int n = vktEncodeGapCode(static_cast<uint32_t>(p - last_pos), buf);
      gaps.insert(gaps.end(), buf, buf + n);
      last_pos = p;
    }
    unsigned char pair[kVktNibblePairMax];
    int n = vktEncodeNibblePair(static_cast<uint32_t>(d.doc - last_doc),
                                static_cast<uint32_t>(gaps.size()), pair);
    if (n == 0) throw std::runtime_error("pair out of range");
    out.insert(out.end(), pair, pair + n);
    out.insert(out.end(), gaps.begin(), gaps.end());
    last_doc = d.doc;
  }
  return out;
}

namespace {

// Fills the posting fields of head e with the list of docs appended to the
// posting file.
void PlacePostings(const std::vector<SynthDoc>& docs, bool stop_word, KeyEntry* e,
                   std::vector<unsigned char>* posting_file) {
  // A stop word adds nothing to the posting file, and its entry's length and document count are
  // left as they came.
  if (stop_word) {
    e->storage_kind = kVktStoreLeftOut;
    e->offset_low = 0xFFFFFFFFu;
    e->last_doc = -1;
    return;
  }
  std::vector<unsigned char> list = EncodePostings(docs);
  // The offset has to be taken before the list is appended, while the file size is still the
  // list's start.
  vktSetEntryPostingOffset(e, static_cast<int64_t>(posting_file->size()));
  vktSetEntryPostingLength(e, static_cast<int64_t>(list.size()));
  e->last_doc = docs.empty() ? -1 : docs.back().doc;
  e->doc_count = static_cast<int32_t>(docs.size());
  posting_file->insert(posting_file->end(), list.begin(), list.end());
}

// Makes one row for each run of entries that share a leading unit. Only the last row is compared,
// so equal units must be adjacent, which the key order provides.
std::vector<KeyDirEntry> BuildDirectory(const std::vector<KeyEntry>& entries, int df_entries,
                                        int unit_width) {
  std::vector<KeyDirEntry> rows;
  for (int i = 0; i < df_entries; ++i) {
    uint8_t unit[4];
    vktKeyDirUnit(entries[i].key, unit_width, unit);
    if (rows.empty() || std::memcmp(rows.back().unit, unit, 4) != 0) {
      KeyDirEntry row{};
      std::memcpy(row.unit, unit, 4);
      row.first_entry = i;
      rows.push_back(row);
    }
    rows.back().posting_total += entries[i].posting_length;
  }
  std::vector<int> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  // Ranks go by ascending posting total, and the stable sort leaves ties in row order: totals 30,
  // 10, 30 get ranks 1, 0, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return rows[a].posting_total < rows[b].posting_total; });
  for (size_t r = 0; r < order.size(); ++r) rows[order[r]].rank = static_cast<int32_t>(r);
  return rows;
}

}  // namespace

SynthImage BuildSynthPart(const SynthPart& part) {
  SynthImage img;
  IndexHeader h = part.header;
  // Cleared so that counts the caller left in the header cannot add to the computed ones.
  h.df_keys = h.df_entries = h.v_keys = h.v_entries = h.d_keys = h.dir_rows = 0;
  h.highest_key_doc = -1;

  // Every marker is rebuilt, so markers set in the caller's header are dropped; one without
  // documents keeps just its kind.
  for (int k = 0; k < kVktMarkerCount; ++k) {
    KeyEntry& m = h.markers[k];
    m = KeyEntry{};
    m.kind = part.marker_kind;
    auto it = part.markers.find(k);
    if (it != part.markers.end()) PlacePostings(it->second, false, &m, &img.posting_file);
  }

  for (const SynthKey& key : part.keys) {
    KeyEntry entries[kVktMaxKeyEntries];
    int n = vktBuildKeyEntries(key.kind, key.key.data(), static_cast<int>(key.key.size()), entries,
                               kVktMaxKeyEntries);
    if (n == 0) throw std::runtime_error("key does not fit the format");
    // Only a key's first entry carries the postings, however many continuations follow.
    PlacePostings(key.docs, key.stop_word, &entries[0], &img.posting_file);
    // A 'V' key may span several entries: one of 3 entries adds 1 to v_keys and 3 to v_entries.
    if (key.kind == kVktKeyVariable) {
      h.v_keys += 1;
      h.v_entries += n;
    } else {
      h.df_keys += 1;
      h.df_entries += 1;
      if (key.kind == kVktKeyNumbered) h.d_keys += 1;
    }
    // Numbered keys, stop words and markers do not raise highest_key_doc; with no other key it
    // stays -1.
    if (key.kind != kVktKeyNumbered && !key.stop_word) {
      h.highest_key_doc = std::max(h.highest_key_doc, entries[0].last_doc);
    }
    img.entries.insert(img.entries.end(), entries, entries + n);
  }

  if (part.with_directory && h.df_keys > 0) {
    // The directory reads the first df_entries entries, so the 'D' and 'F' keys must be listed
    // before the 'V' keys.
    img.directory = BuildDirectory(img.entries, h.df_entries, h.unit_width);
    h.dir_rows = static_cast<int32_t>(img.directory.size());
  }

  img.key_file.resize(kVktIndexHeaderSize);
  // The header can be encoded only now, when the key counts and dir_rows are final.
  vktEncodeIndexHeaderForWrite(h, part.x_index, part.time, img.key_file.data());
  // Decoding the bytes just written gives callers the header as a reader would see it, with the
  // write rules applied.
  vktDecodeIndexHeader(img.key_file.data(), img.key_file.size(), &img.header);
  for (const KeyEntry& e : img.entries) {
    unsigned char buf[kVktKeyEntrySize];
    vktEncodeKeyEntry(e, buf);
    img.key_file.insert(img.key_file.end(), buf, buf + sizeof buf);
  }
  for (const KeyDirEntry& d : img.directory) {
    unsigned char buf[kVktKeyDirEntrySize];
    vktEncodeKeyDirEntry(d, buf);
    img.key_file.insert(img.key_file.end(), buf, buf + sizeof buf);
  }
  return img;
}

namespace {

void MakeDir(const std::string& path) {
  // An existing directory is accepted, so several parts can be written into the same index.
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make " + path);
  }
}


void WriteStream(const std::string& path, const std::vector<unsigned char>& bytes) {
  EngineStream* s = vktStreamOpen(path.c_str(), "wb");
  if (s == nullptr) throw std::runtime_error("cannot open " + path);
  size_t n = bytes.empty() ? 0 : vktStreamWrite(bytes.data(), 1, bytes.size(), s);
  // The close comes first in the test, so the stream is closed even after a short write.
  if (vktStreamClose(s) != 0 || n != bytes.size()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void WriteSynthPart(const FileSet& fs, const SynthImage& image) {
  MakeDir(FileName(fs, kVktFileDirectory | 2));  // the index directory
  // Part kinds from kVktPartWork up get no part directory here.
  if (fs.part_kind < kVktPartWork) MakeDir(FileName(fs, kVktFileDirectory));
  WriteStream(FileName(fs, kVktFileKey), image.key_file);
  WriteStream(FileName(fs, kVktFilePosting), image.posting_file);
}

SynthPart NgramPart(int ngram_length, int unit_width) {
  SynthPart part;
  part.header.ngram_length = static_cast<int16_t>(ngram_length);
  part.header.unit_width = static_cast<int16_t>(unit_width);
  part.header.codepage = 34;
  part.header.index_purpose = 1;
  return part;
}

std::string FileName(const FileSet& fs, FileCode code) {
  char name[kVktFileNameSize];
  if (vktMakeFileName(name, sizeof name, &fs, code) < 0) throw std::runtime_error("name");
  return name;
}

FileSet MakeFileSet(const std::string& dir, const std::string& name, const std::string& subname,
                    PartKind kind, int selector) {
  FileSet fs;
  const char* letters = subname == "Item" ? "MRNS" : "KPLQ";
  ApiStatus st{};
  if (vktInitFileSet(&fs, name.c_str(), dir.c_str(), 0, static_cast<char>(selector), letters,
                     subname.c_str(), &st) != 0) {
    throw std::runtime_error("vktInitFileSet failed");
  }
  // The set is initialised with part 0 whatever the kind; the real kind goes in afterwards and
  // applies to names built from then on.
  fs.part_kind = kind;
  return fs;
}

}  // namespace vkttest
