/*
 * Finds tagged sections in a document and reports them as pointer ranges in text order.
 * setSectionTags fills the first tag table and convertSectionTags derives the second from it, so
 * both must run before UTF-8 text is split. The public splitters differ only in the table and scan
 * mode they hand to splitSections, and the row wrappers add a count of badly formed documents.
 */
#include "admin/doc_sections.h"

#include <algorithm>
#include <cstring>

#include "admin/command_options.h"

namespace {

// Entry j is the same tag in both tables, so a section gets the same field number from either.
TagEntry g_tags[kSectionTags];
TagEntry g_tags_utf8[kSectionTags];

// The kinds whose text is scanned byte by byte (double-byte pages, whose
// second bytes may look like a NUL-free ASCII tag's bytes).
bool byteScanKind(int kind) {
  switch (kind) {
    case 1: case 2: case 3: case 4: case 9: case 35: case 36:
      return true;
    default:
      return false;
  }
}

// Bytes of text before its first NUL, at most length.
int32_t textEnd(const char* text, int32_t length) {
  const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
  return nul == nullptr ? length : static_cast<int32_t>(static_cast<const char*>(nul) - text);
}

// The first position at or after `from` where `what` (n bytes) begins
// within [0, length), or -1.
int32_t findBytes(const char* text, int32_t length, int32_t from, const char* what, int32_t n) {
  if (n <= 0) return -1;
  // The last start tried is length - n: with 10 bytes and a 3-byte tag, position 7.
  for (int32_t p = from; p + n <= length; ++p) {
    if (text[p] == what[0] && std::memcmp(text + p, what, static_cast<size_t>(n)) == 0) return p;
  }
  return -1;
}

// The end of the section starting at `start`: the first empty line, or -1.
int32_t sectionEnd(const char* text, int32_t length, int32_t start, bool byte_scan) {
  if (byte_scan) {
    for (int32_t p = start; p < length - 1; ++p) {
      if (text[p] == '\n' && text[p + 1] == '\n') return p;
      if (text[p] == '\r' && p + 3 < length && std::memcmp(text + p, "\r\n\r\n", 4) == 0) return p;
    }
    return -1;
  }
  // For "a\r\n\r\nb\n\nc" this gives 6, where the byte scan above gives 1.
  int32_t end = findBytes(text, length, start, "\n\n", 2);
  return end >= 0 ? end : findBytes(text, length, start, "\r\n\r\n", 4);
}

int splitSections(const TagEntry* table, const char* text, int32_t length, BoundaryInfo* boundaries,
                  FieldBoundary* entries, bool byte_scan) {
  // A negative length must stop here, before textEnd casts it to size_t; the outputs stay
  // untouched.
  if (text == nullptr || boundaries == nullptr || entries == nullptr || length < 0) return -1;
  // The string search ends at the first NUL; so does a section that runs
  // to the end of the text.
  int32_t searched = byte_scan ? length : textEnd(text, length);
  FieldBoundary found[kSectionTags];
  int count = 0;
  int result = 0;
  for (int j = 0; j < kSectionTags; ++j) {
    const TagEntry& tag = table[j];
    if (tag.length <= 0) continue;
    int32_t n = std::min<int32_t>(tag.length, static_cast<int32_t>(sizeof(tag.text)));
    int32_t at = findBytes(text, searched, 0, tag.text, n);
    if (at < 0) {
      // The loop goes on, so sections of the other tags are still reported along with the -1.
      result = -1;
      continue;
    }
    int32_t start = at + n;
    int32_t end = sectionEnd(text, searched, start, byte_scan);
    if (end < 0) {
      // The index test comes first and keeps table[j + 1] inside the table.
      bool last = j == kSectionTags - 1 || table[j + 1].length <= 0;
      // A byte scan may have passed a NUL, so the end is cut at the first one after start.
      if (last) end = start + textEnd(text + start, searched - start);
    }
    // A tag directly followed by an empty line, as in "A:\n\nxyz", has start and end both 2 and
    // gives no section.
    if (end <= start) {
      result = -1;
      continue;
    }
    FieldBoundary& f = found[count++];
    std::memset(&f, 0, sizeof(f));
    f.fld_number = static_cast<int16_t>(j + 1);
    // The pointers lead into the caller's text, which must outlive the boundaries; the end is
    // exclusive. With tags "A:" and "B:", "A:one\n\nB:two" gives field 1 at 2 to 5 and field 2 at
    // 9 to 12.
    f.fld_start_ptr = const_cast<char*>(text + start);
    f.fld_end_ptr = const_cast<char*>(text + end);
  }
  std::stable_sort(found, found + count, [](const FieldBoundary& a, const FieldBoundary& b) {
    return a.fld_start_ptr < b.fld_start_ptr;
  });
  // Only the first count entries are written; the rest of the caller's array keeps its content.
  std::copy(found, found + count, entries);
  boundaries->fld_count = count;
  boundaries->fld_boundary = entries;
  return result;
}

void fillTable(TagEntry* table, char* const* tags, int count, bool* any) {
  std::memset(table, 0, sizeof(TagEntry) * kSectionTags);
  for (int j = 0; j < count && j < kSectionTags && tags[j] != nullptr; ++j) {
    // Stopping one byte short leaves the zero from the memset as terminator.
    size_t n = strnlen(tags[j], sizeof(table[j].text) - 1);
    std::memcpy(table[j].text, tags[j], n);
    table[j].length = static_cast<int32_t>(n);
    if (n > 0) *any = true;
  }
}

}  // namespace

TagEntry* sectionTags() { return g_tags; }
TagEntry* sectionTagsUtf8() { return g_tags_utf8; }

bool setSectionTags(char* const* tags, int count) {
  bool any = false;
  fillTable(g_tags, tags, count, &any);
  // Conversions of earlier tags must not survive; until convertSectionTags runs, a UTF-8 split
  // finds no sections and returns 0.
  std::memset(g_tags_utf8, 0, sizeof(g_tags_utf8));
  return any;
}

int convertSectionTags(int32_t ccsid) {
  std::memset(g_tags_utf8, 0, sizeof(g_tags_utf8));
  for (int j = 0; j < kSectionTags; ++j) {
    if (g_tags[j].length <= 0) continue;
    int rc = convertTagToUtf8(&g_tags[j], &g_tags_utf8[j], ccsid);
    // The first failure ends the conversion, leaving later entries empty.
    if (rc != kIcuOk) return rc;
  }
  return kIcuOk;
}

int splitTextSections(const char* text, int32_t length, BoundaryInfo* boundaries,
                      FieldBoundary* entries, int kind) {
  return splitSections(g_tags, text, length, boundaries, entries, byteScanKind(kind));
}

int splitUtf8Sections(const char* text, int32_t length, BoundaryInfo* boundaries,
                      FieldBoundary* entries) {
  return splitSections(g_tags_utf8, text, length, boundaries, entries, true);
}

void splitRowSections(const LoadBuffers* load, BoundaryInfo* boundaries, FieldBoundary* entries,
                      int row, int* badly_formed) {
  // Rows lie at a fixed width: with widths[0] of 1000, row 3 starts at byte 3000. Casting before
  // multiplying keeps large blocks from overflowing int.
  const char* text = load->text_buffer + static_cast<size_t>(row) * static_cast<size_t>(load->widths[0]);
  int32_t length = static_cast<int32_t>(load->text_lengths[row]);
  if (splitTextSections(text, length, boundaries, entries, commandOptions.codepage_kind) != 0) {
    ++*badly_formed;
  }
}

void splitConvertedSections(const LoadBuffers* load, BoundaryInfo* boundaries,
                            FieldBoundary* entries, int* badly_formed) {
  if (splitUtf8Sections(load->converted_text, load->converted_length, boundaries, entries) != 0) {
    ++*badly_formed;
  }
}
