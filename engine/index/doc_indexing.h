// Document indexing: what one document adds to the pattern buffer.
//
// Text (Full sub-index). Within a document every unit of a word and every
// unit of a non-word stretch takes one position, from 1 (or from the
// caller's *startpos + 1), in text order; blanks the word breaker skips take
// none. A text document gives:
//   - word keys ('V', code ')'): the units of a word at its first position
//     (a word of stop-word list 0 met first: a stop-word key, code '+');
//   - n-gram keys ('F'): ngram_length units from each unit of a non-word
//     stretch (fewer near its end, zero-padded), with prefix keys of 1 ..
//     ngram_length - 1 units at the first position of every stretch but one
//     that begins the text of the call;
//   - Hangul word-start keys ('F'): a mark unit {8, 0..} and the unit that
//     starts a Hangul run;
//   - sentence-end markers (code 0) at the position after a unit ending a
//     sentence; delimiter markers (1..32) where a caller's delimiter stands;
//     field-number keys ('D') at a field's start and end;
//   - the document-end marker '&' (its position: the positions the document
//     used), left pending so that a further call can continue the document.
//
// Items (Item sub-index): numeric keys ('V', code '*') at positions 1, 2, ..
// in the order of the numeric values; each text value normalised and cut into
// word and n-gram keys from its base position 130 x (item_number + 254 x
// occurrence) - 129 (each value owns 130 positions); '&' one above the
// highest position used.
//
// A replacement document (usDocType 2) also marks its number deleted in the
// existing parts, also when the new text or values add no key, so that the
// old content never stays searchable.
#ifndef VKT_ENGINE_INDEX_DOC_INDEXING_H_
#define VKT_ENGINE_INDEX_DOC_INDEXING_H_

#include "engine/index/create_parm.h"
#include "engine/index/index_work.h"
#include "vkt4base.h"

// The errcodes of this concept, by name.
inline constexpr int kVktErrBoundaryMemory = 1007;
inline constexpr int kVktErrHangulMarks = 1008;
inline constexpr int kVktErrBoundaryOrder = 1010;
inline constexpr int kVktErrDelimiterNumber = 1011;
inline constexpr int kVktErrItemBuffer = 1204;
inline constexpr int kVktErrItemTable = 1205;
inline constexpr int kVktErrItemValueReserved = 1708;

// The body of VKTcreateIndexOneDocExt after its checks. Returns 0, or -1 with
// the status set (11/1007, 2/1008, 2/1009, 109/1010, 24/1011, 120/docno and
// the codes of conversion and patterns).
int vktIndexTextDoc(IndexWork* w, const CreateParm& parm, const char* docmp, int doclen,
                    int docno, int* startpos, const BoundaryInfo* beip, const DocInfo* di,
                    ApiStatus* gsp);

// The body of VKTcreateItemIndexOneDocExt after its checks (item_num > 0,
// item not null). Returns 0, or -1 with the status set (128/1708,
// 114/docno, 117/docno, 11/1204, 11/1205, 119/docno, 118/docno).
int vktIndexItemDoc(IndexWork* w, const CreateParm& parm, int docno, int item_num,
                    const ItemValue* item, const DocInfo* di, ApiStatus* gsp);

// Marks docno deleted in the existing parts when di asks for a replacement
// (usDocType 2).
int vktReplaceDoc(IndexWork* w, int docno, const DocInfo* di, ApiStatus* gsp);

#endif  // VKT_ENGINE_INDEX_DOC_INDEXING_H_
