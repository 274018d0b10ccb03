// The one place where integers become bytes and back, for the engine and
// the programs alike.
//
// Engine files (index parts, deleted-document lists, storage-core files,
// the stop-word table, binary trace records) are big-endian: StoreBE*/LoadBE*.
// Result files, the verification report and what only this machine reads
// (the named objects' headers, the service manager's control channel, the
// cache segments) are in host order: StoreHost*/LoadHost*. The cache files
// of the previous releases are little-endian: StoreLE*/LoadLE*. Every value
// is moved byte by byte (or through memcpy for the host forms), so alignment
// never matters.
#ifndef VKT_OS_BYTE_ORDER_H_
#define VKT_OS_BYTE_ORDER_H_

#include <cstdint>
#include <cstring>

namespace vkt {

inline void StoreBE16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void StoreBE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline void StoreBE64(unsigned char* p, uint64_t v) {
  StoreBE32(p, static_cast<uint32_t>(v >> 32));
  StoreBE32(p + 4, static_cast<uint32_t>(v));
}
inline uint16_t LoadBE16(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t LoadBE32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t LoadBE64(const unsigned char* p) {
  return (static_cast<uint64_t>(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}

// IEEE doubles travel as the big-endian image of their bit pattern.
inline void StoreBEDouble(unsigned char* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  StoreBE64(p, bits);
}
inline double LoadBEDouble(const unsigned char* p) {
  uint64_t bits = LoadBE64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline void StoreHost16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void StoreHost32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void StoreHost64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint16_t LoadHost16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t LoadHost32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t LoadHost64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint16_t LoadLE16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreLE16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void StoreLE32(unsigned char* p, uint32_t v) {
  StoreLE16(p, static_cast<uint16_t>(v));
  StoreLE16(p + 2, static_cast<uint16_t>(v >> 16));
}

// A pointer stored in a 4-byte layout field: its low 32 bits, host order.
// The value only identifies the object; it is never read back as a pointer.
inline void StorePointer32(unsigned char* p, const void* ptr) {
  StoreHost32(p, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
}

}  // namespace vkt

#endif  // VKT_OS_BYTE_ORDER_H_
