// Errcodes of the index module that more than one place sets.
#ifndef VKT_ENGINE_INDEX_INDEX_ERRORS_H_
#define VKT_ENGINE_INDEX_INDEX_ERRORS_H_

// The flush (retcode in brackets): [1] not a work record; [11] its work
// memory; [17] a pattern of no known kind, a key's documents or a
// document's positions out of order.
inline constexpr int kVktErrFlushHandle = 16;
inline constexpr int kVktErrFlushMemory = 19;
inline constexpr int kVktErrFlushKind = 20;
inline constexpr int kVktErrFlushDocOrder = 22;
inline constexpr int kVktErrFlushPosOrder = 23;

// [129] a pattern, a key's postings or a grown buffer beyond its limit.
inline constexpr int kVktErrWorkTooLarge = 296;

// Sessions: [11] a work record or its headers, the session handle; [35]
// the index name with its directory, the work directory too long; [1] not a
// work record; [2] the delimiter and boundary arrays of a document.
inline constexpr int kVktErrWorkRecord = 1;
inline constexpr int kVktErrIndexNameLength = 2;
inline constexpr int kVktErrWorkDirLength = 8;
inline constexpr int kVktErrNotIndexWork = 12;
inline constexpr int kVktErrBoundaries = 1009;
inline constexpr int kVktErrSessionMemory = 1811;

// Item documents: [21] the session is no item session; [15] a document
// number not above the last; [128] reserved bytes of a document record.
inline constexpr int kVktErrItemNotItemIndex = 1201;
inline constexpr int kVktErrItemDocOrder = 1201;
inline constexpr int kVktErrDocReserved = 1753;

// Levels and sections: [17] the level table full, [6] the key file's end
// not reached; the output position of a section not told; a seek in the
// X-index postings.
inline constexpr int kVktErrLevelTableFull = 2298;
inline constexpr int kVktErrLevelKeySeek = 2298;
inline constexpr int kVktErrSectionTell = 2230;
inline constexpr int kVktErrXPostingSeek = 610;

// [9] renaming an index directory into or out of place (deletion, move).
inline constexpr int kVktErrIndexRename = 2314;

#endif  // VKT_ENGINE_INDEX_INDEX_ERRORS_H_
