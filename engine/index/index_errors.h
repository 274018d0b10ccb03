// Errcodes of the index module that more than one place sets.
#ifndef VKT_ENGINE_INDEX_INDEX_ERRORS_H_
#define VKT_ENGINE_INDEX_INDEX_ERRORS_H_

// The flush (retcode in brackets): [1] not a work record; [11] its work
// memory; [17] a pattern of no known kind, the kinds' counts disagree, a
// key's documents or a document's positions out of order.
inline constexpr int kVktErrFlushHandle = 16;
inline constexpr int kVktErrFlushMemory = 19;
inline constexpr int kVktErrFlushKind = 20;
inline constexpr int kVktErrFlushCount = 21;
inline constexpr int kVktErrFlushDocOrder = 22;
inline constexpr int kVktErrFlushPosOrder = 23;

// [129] a pattern, a key's postings or a grown buffer beyond its limit.
inline constexpr int kVktErrWorkTooLarge = 296;

#endif  // VKT_ENGINE_INDEX_INDEX_ERRORS_H_
