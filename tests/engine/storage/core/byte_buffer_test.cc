/*
 * Pins down the growth rule of the byte buffer, its text form and its refusal to grow past 2 GiB.
 */
#include "engine/storage/core/byte_buffer.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/engine_file.h"

namespace {

TEST(ByteBuffer, GrowsByItsRule) {
  CVktByteBuffer b(3052);
  struct {
    uint32_t reserve, capacity;
  } resets[] = {{100, 256}, {300, 600}, {500, 600}, {100000, 165536}};
  // 300 gives max(256, min(600, 65836)) = 600; 500 still fits and changes nothing; 100000 gives
  // 100000 + 65536.
  for (const auto& r : resets) {
    b.Reset(r.reserve);
    EXPECT_EQ(b.capacity(), r.capacity) << r.reserve;
    EXPECT_EQ(b.size(), 0u);
  }
  CVktByteBuffer c(7);
  EXPECT_EQ(c.Append("abc", 3), 3u);
  EXPECT_EQ(c.capacity(), 256u);  // max(256, min(2 x 3, 3 + 65536))
  std::string big(300, 'x');
  // Growth here starts from the capacity of 256, not from the 3 bytes in use.
  EXPECT_EQ(c.Append(big.data(), 300), 303u);
  EXPECT_EQ(c.capacity(), 1112u);  // 2 x (256 + 300)
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data()), 3), "abc");
}

TEST(ByteBuffer, TextsAndItsOwnErrcode) {
  CVktByteBuffer b(3151);
  EXPECT_STREQ(b.text(), "");
  b.SetText("name");
  EXPECT_STREQ(b.text(), "name");
  // The size counts the terminating zero.
  EXPECT_EQ(b.size(), 5u);
  b.SetText("");
  EXPECT_STREQ(b.text(), "");
  // Growth past 2 GiB is refused with the buffer's errcode, never wrapped.
  b.Reset(16);
  b.Append("x", 1);
  vkttest::ExpectCoreError([&] { b.Reset(0x80000000u); }, VKT_RC_MEMORY, 3151);
}

}  // namespace
