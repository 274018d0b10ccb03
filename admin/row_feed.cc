/*
 * Hands the rows of a fetched block to the engine, one row at a time. FeedTexts numbers the
 * documents, passes over rows without text and refuses a cut one; FeedText then converts the text,
 * splits it into sections and makes the engine call. FeedItems does the like for the numeric
 * columns. Both count from first_doc, so a row's text and its item values share a number only when
 * both blocks start at the same row. The first failure ends the block with false.
 */
#include "admin/row_feed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/catalog_lookups.h"
#include "admin/command_options.h"
#include "admin/engine_calls.h"
#include "common/cli_trace.h"
#include "common/icu_convert.h"
#include "common/qtsfpmsg.h"
#include "platform/kq5/dialect.h"

// The result belongs to load and lasts until the next call, which frees it; pointer and length are
// reset before the conversion, so no freed address is left in load. Rows lie widths[0] bytes
// apart: with a width of 101, row 2 starts at byte 202. The row's length must be a real one, not
// SQL_NULL_DATA.
int convertRowText(LoadBuffers* load, int row) {
  std::free(load->converted_text);
  load->converted_text = nullptr;
  load->converted_length = 0;
  const char* text = load->text_buffer + static_cast<size_t>(row) * static_cast<size_t>(load->widths[0]);
  int32_t length = static_cast<int32_t>(load->text_lengths[row]);
  return toIndexText(databaseConverter(), text, length, &load->converted_text, &load->converted_length);
}

bool RowFeed::FeedTexts(int rows, uint32_t first_doc, uint32_t loaded) {
  // Only a build of the index reads the texts.
  if (mode_ != kBuildIndexAndCache) return true;
  for (int r = 0; r < rows; ++r) {
    SQLLEN length = load_->text_lengths[r];
    // A skipped row uses up its number too, which keeps document and inode numbers equal: with
    // first_doc 200, row 3 is document 203 even if rows 0 to 2 have no text.
    uint32_t doc = first_doc + static_cast<uint32_t>(r);
    if (length == SQL_NULL_DATA) continue;
    if (length == 0) {
      if (!react_) {
        Trace("\n[IndexDB] Found NULL-Value for indexed Column at row %d\n",
              static_cast<int>(loaded + static_cast<uint32_t>(r)));
      }
      continue;
    }
    char* row_text = load_->text_buffer + static_cast<size_t>(r) * static_cast<size_t>(load_->widths[0]);
    // One byte of the buffer is the NUL's, so a length equal to the width already means a cut
    // text: with a width of 101, 100 bytes pass and 101 are refused.
    if (length == SQL_NO_TOTAL || length < 0 || length >= load_->widths[0]) {
      char number[24];
      std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(loaded + r + 1));
      printMsgWith(kMsgTextCut, kMsgNewlineBoth, load_->text_column, number, load_->widths[0] - 1);
      return false;
    }
    if (cliTrace()) TraceRow(r, doc, row_text, length);
    if (!FeedText(r, doc, row_text, length)) return false;
  }
  return true;
}

bool RowFeed::FeedText(int r, uint32_t doc, char* row_text, SQLLEN length) {
  const CommandOptions& o = commandOptions;
  char* doc_text = row_text;
  int32_t doc_length = static_cast<int32_t>(length);
  // The boundaries and entries are members shared by the rows; without the clearing, sections of
  // the previous document could reach this one.
  std::memset(&boundaries_, 0, sizeof boundaries_);
  if (have_tags_) std::memset(entries_, 0, sizeof entries_);
  if (databaseConverter() != nullptr) {
    int rc = convertRowText(load_, r);
    if (rc != kIcuOk) {
      printMsgWith(kMsgTextNotConverted, kMsgNewlineBoth, icuErrorName(rc), nullptr, 0);
      return false;
    }
    // The tags are converted once for the life of the feed, before the first converted text is
    // split. The flag is set only after success.
    if (have_tags_ && !tags_converted_) {
      rc = convertSectionTags(o.db_ccsid);
      if (rc != kIcuOk) {
        printMsgWith(kMsgTextNotConverted, kMsgNewlineBoth, icuErrorName(rc), nullptr, 0);
        return false;
      }
      tags_converted_ = true;
    }
    if (have_tags_) splitConvertedSections(load_, &boundaries_, entries_, &badly_formed_);
    doc_text = load_->converted_text;
    doc_length = load_->converted_length;
  } else if (have_tags_) {
    splitRowSections(load_, &boundaries_, entries_, r, &badly_formed_);
  }
  text_->start_position = 0;
  engine().createIndexOneDoc(text_->handle, doc_text, doc_length, static_cast<int>(doc), &text_->start_position,
                             &boundaries_, text_->status);
  if (text_->status->retcode != 0) {
    reportEngineFailure(text_, __LINE__, true);
    return false;
  }
  return true;
}

bool RowFeed::FeedItems(int rows, uint32_t first_doc) {
  int count = NumericColumnCount();
  for (int r = 0; r < rows; ++r) {
    ItemValue items[kLoadItems];
    std::memset(items, 0, sizeof items);
    std::memset(item_->status, 0, sizeof(ApiStatus));
    for (int k = 0; k < count; ++k) {
      // Item numbers count from 1, so column 0 is item 1. count must not exceed kLoadItems, the
      // size of the array.
      items[k].item_number = static_cast<int16_t>(k + 1);
      items[k].item_type = 'N';
      items[k].num_value = loadItemValue(load_, k, r);
      // Zeroed once read, so that this row's number does not stay in the slot for the next block.
      load_->numeric_values[k][r] = 0;
    }
    engine().createItemIndexOneDoc(item_->handle, static_cast<int>(first_doc + r), count, items, item_->status);
    if (item_->status->retcode != 0) {
      reportEngineFailure(item_, __LINE__, true);
      return false;
    }
  }
  return true;
}

void RowFeed::TraceRow(int r, uint32_t doc, const char* row_text, SQLLEN length) {
  Trace("iNode %lu, name: %s, data size max %lu, actual %lu, [%s]\n", static_cast<unsigned long>(doc),
        load_->text_column, static_cast<unsigned long>(load_->widths[0]), static_cast<unsigned long>(length),
        row_text);
  for (int k = 0; k < kLoadColumns && load_->cached_columns[k] != nullptr; ++k) {
    if (!kq5::IEquals(load_->cached_columns[k], load_->text_column) || load_->value_buffers[k] == nullptr) continue;
    // widths[0] is the text column's, so cached column k has its width at k + 1.
    const char* value = load_->value_buffers[k] + static_cast<size_t>(r) * static_cast<size_t>(load_->widths[k + 1]);
    Trace("%d szM:%d, pctM:%d, pM: [%s]\n", k, load_->widths[k + 1], static_cast<int>(load_->value_lengths[k][r]),
          value);
  }
}
