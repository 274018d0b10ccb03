// The one place where the programs' integers become bytes and back. Host
// order for what only this machine reads (the named objects' headers, the
// service manager's control channel, the cache segments); little-endian
// for the cache files of the previous releases. Every value goes through
// memcpy or byte by byte, so alignment never matters.
#ifndef KQ5_PLATFORM_BYTE_ORDER_H_
#define KQ5_PLATFORM_BYTE_ORDER_H_

#include <cstdint>
#include <cstring>

namespace byteorder {

inline void StoreHost32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void StoreHost64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }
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

}  // namespace byteorder

#endif  // KQ5_PLATFORM_BYTE_ORDER_H_
