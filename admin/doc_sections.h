// The sections of a document: an index may name up to 250 section tags
// (the TAGS clause); the section of tag j is the text that follows the
// tag's first occurrence up to the next empty line, and the engine indexes
// it as field j + 1 of the document, so that a search can be limited to it.
//
// Two process-wide tag tables of 250 entries (TagEntry, 36 bytes: the tag
// NUL-terminated in 32 bytes and its length; length 0 is an empty entry):
// the first holds the tags as the command gave them (the database code
// page), the second the same tags in UTF-8, for text that is converted to
// UTF-8 before it is indexed.
//
// For each tag j whose entry is not empty:
//  1. its first occurrence: UTF-8 text and text of code-page kinds 1, 2, 3,
//     4, 9, 35 and 36 are scanned byte by byte over their length; text of
//     any other kind is searched as a string that ends at its first NUL;
//  2. the section starts right after the tag;
//  3. it ends at the first empty line after its start: the byte scan takes
//     whichever of "\n\n" and "\r\n\r\n" begins first, the string search
//     the first "\n\n" and only without one the first "\r\n\r\n";
//  4. without an empty line the section of the last tag (entry j + 1 empty,
//     or j = 249) runs to the end of the text (its first NUL); any other
//     tag then gives no section;
//  5. a tag that gives a non-empty section adds a FieldBoundary (field j +
//     1, start, end); one that does not occur or gives no section makes the
//     document badly formed (result -1) and never takes another tag's text.
// The sections are then ordered by their start (sections that start at
// the same byte keep their tag order) and described in the BoundaryInfo.
#ifndef KQ5_ADMIN_DOC_SECTIONS_H_
#define KQ5_ADMIN_DOC_SECTIONS_H_

#include <cstdint>

#include "common/icu_convert.h"
#include "common/cache_loader.h"
#include "vkt4base.h"

inline constexpr int kSectionTags = 250;

// The two tag tables.
TagEntry* sectionTags();
TagEntry* sectionTagsUtf8();

// Fills the first table from tags (count entries, none ends the list; at
// most 250, each at most 30 characters as the parser allows) and empties
// the second. True when at least one tag was set.
bool setSectionTags(char* const* tags, int count);
// Converts every used entry of the first table into the second from code
// page ccsid: 0 or the conversion's result (its message printed).
int convertSectionTags(int32_t ccsid);

// The sections of text (length bytes) by the first table, for CodePageKind
// kind; entries has room for 250 and is cleared by the caller before each
// document, as is *boundaries, of which only fld_count and fld_boundary
// are set. 0, or -1 when some tag gave no section.
int splitTextSections(const char* text, int32_t length, BoundaryInfo* boundaries,
                      FieldBoundary* entries, int kind);
// The same for UTF-8 text with the second table.
int splitUtf8Sections(const char* text, int32_t length, BoundaryInfo* boundaries,
                      FieldBoundary* entries);

// The cache load's wrappers: the fetched text of row `row` of the block
// (with commandOptions.codepage_kind), and the converted text of the
// current row. Each adds 1 to *badly_formed when the splitter gives -1.
void splitRowSections(const LoadBuffers* load, BoundaryInfo* boundaries, FieldBoundary* entries,
                      int row, int* badly_formed);
void splitConvertedSections(const LoadBuffers* load, BoundaryInfo* boundaries,
                            FieldBoundary* entries, int* badly_formed);

#endif  // KQ5_ADMIN_DOC_SECTIONS_H_
