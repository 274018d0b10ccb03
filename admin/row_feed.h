// The row feed of the cache load: the rows of each fetched block handed
// to the engine, the indexed text of row i as the document whose number
// is the row's inode number (converted from the database code page where
// the page needs it, split into the sections of the index's tags), the
// numeric columns as its item values.
//
// Messages (layout 3): 7114 a text longer than its fetch buffer, 7451 a
// text or a tag cannot be converted; an engine failure as the index build
// reports it (index_build.h).
#ifndef KQ5_ADMIN_ROW_FEED_H_
#define KQ5_ADMIN_ROW_FEED_H_

#include <cstdint>

#include "admin/doc_sections.h"
#include "admin/index_build.h"
#include "common/cache_loader.h"

// Converts the fetched text of row `row` into load->converted_text (the
// previous row's buffer freed first): 0 or the conversion's result.
int convertRowText(LoadBuffers* load, int row);

class RowFeed {
 public:
  // react: the rows come from a join with the React table, whose rows of
  // deleted base rows have no text.
  RowFeed(LoadBuffers* load, IndexTarget* text, IndexTarget* item, int16_t mode, bool react)
      : load_(load), text_(text), item_(item), mode_(mode), react_(react) {}

  // The documents of the rows of one block (in a build of the index; a
  // cache-only load reads no text); false after a failure (reported).
  bool FeedTexts(int rows, uint32_t first_doc, uint32_t loaded);
  // The item values of the rows of one block of the numeric statement.
  bool FeedItems(int rows, uint32_t first_doc);

  void SetTags(bool have) { have_tags_ = have; }
  int BadlyFormed() const { return badly_formed_; }

 private:
  // The document of row r: its sections, the engine call.
  bool FeedText(int r, uint32_t doc, char* row_text, SQLLEN length);
  void TraceRow(int r, uint32_t doc, const char* row_text, SQLLEN length);

  LoadBuffers* load_;
  IndexTarget* text_;
  IndexTarget* item_;
  int16_t mode_;
  bool react_;
  bool have_tags_ = false;
  bool tags_converted_ = false;
  int badly_formed_ = 0;
  BoundaryInfo boundaries_;
  FieldBoundary entries_[kSectionTags];
};

#endif  // KQ5_ADMIN_ROW_FEED_H_
