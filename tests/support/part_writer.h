// A writer of small synthetic index parts for tests: the caller lists the
// keys with their documents and positions, the writer lays out the posting
// lists, the key entries (with continuations), the key directory and the
// header as the part format gives them, and writes the key file and the
// posting file of a FileSet (as piece directories, like the engine's own
// writers).
#ifndef VKT_TESTS_SUPPORT_PART_WRITER_H_
#define VKT_TESTS_SUPPORT_PART_WRITER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"

namespace vkttest {

struct SynthDoc {
  int32_t doc;
  std::vector<int32_t> positions;  // ascending
};

struct SynthKey {
  uint8_t kind;                // 'D', 'F' or 'V'
  std::vector<uint8_t> key;    // the key bytes (at most 6 for 'D' and 'F')
  std::vector<SynthDoc> docs;  // ascending documents
  bool stop_word = false;      // storage kind 16, no postings
};

struct SynthPart {
  // The caller's header fields. The writer computes the key counts
  // (df_keys, df_entries, v_keys, v_entries, d_keys, dir_rows) and
  // highest_key_doc, and applies the rules of a written header.
  IndexHeader header{};
  // Keys in file order: 'D' keys, then 'F' keys, then 'V' keys, each kind
  // ascending by its key bytes (the writer does not sort).
  std::vector<SynthKey> keys;
  // Postings of marker entries (entry k), written before the keys'.
  std::map<int, std::vector<SynthDoc>> markers;
  uint8_t marker_kind = 0x0B;
  bool with_directory = true;  // a key directory over the 'D' and 'F' keys
  bool x_index = false;        // letter pair 1: doc_count written as 0
  uint32_t time = 0;
};

struct SynthImage {
  std::vector<unsigned char> key_file;
  std::vector<unsigned char> posting_file;
  IndexHeader header{};           // as written
  std::vector<KeyEntry> entries;  // the key area, in order
  std::vector<KeyDirEntry> directory;
};

// The posting list of one key: per document a NibbleNumber pair (gap, byte
// length of the positions) and the GapCodes of the position gaps.
std::vector<unsigned char> EncodePostings(const std::vector<SynthDoc>& docs);

// Lays the part out in memory. Throws std::runtime_error on input the format
// cannot hold.
SynthImage BuildSynthPart(const SynthPart& part);

// Writes the image to the key file and posting file of fs (FileCodes 0 and
// 1), making the index directory and the part directory first. Throws
// std::runtime_error on failure.
void WriteSynthPart(const FileSet& fs, const SynthImage& image);

// An empty part of the text sub-index: n-gram length, unit width, code page
// kind 34 (UTF-8), index purpose 1.
SynthPart NgramPart(int ngram_length = 2, int unit_width = 2);

// The name of file code of fs (throws std::runtime_error when it cannot be
// built).
std::string FileName(const FileSet& fs, FileCode code);

// A FileSet for index name in dir: sub-index "Full" (letters K P L Q) or
// "Item" (M R N S), the given part kind and letter pair.
FileSet MakeFileSet(const std::string& dir, const std::string& name, const std::string& subname,
                    PartKind kind = kVktPartMain, int selector = 0);

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_PART_WRITER_H_
