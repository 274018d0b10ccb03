// A part opened through the engine for vktdrv's readers: file 0, the
// header, the key directory and the index object, so that a posting cursor
// reads the postings of either format (sequential lists, or the records
// and B-trees of a block-format part).
#ifndef VKT_DEV_VKTDRV_ENGINE_PART_H_
#define VKT_DEV_VKTDRV_ENGINE_PART_H_

#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "engine/storage/part_reader.h"
#include "vkt4base.h"

namespace vktdrv {

class EnginePart {
 public:
  EnginePart() = default;
  ~EnginePart();
  EnginePart(const EnginePart&) = delete;
  EnginePart& operator=(const EnginePart&) = delete;

  // Opens the part fs names for reading. False with st set on failure.
  bool Open(const FileSet& fs, ApiStatus* st);
  IndexPart* get() { return &part_; }

 private:
  IndexPart part_{};
};

// Prints the postings of the key of entry e through a posting cursor, one
// line a document ("  doc=D positions=P,P,..."). False with st set on
// failure.
bool PrintCursorPostings(EnginePart* part, const KeyEntry& e, ApiStatus* st);

}  // namespace vktdrv

#endif  // VKT_DEV_VKTDRV_ENGINE_PART_H_
