/*
 * Checks the byte forms of a stored part against hand-written hex: the two number codes used in
 * posting lists, key entries and the keys chained from them, item keys, directory rows, the header
 * and whole posting lists. Encoders are compared with the hex and decoders are run on that same
 * hex, so a pair that agrees on a wrong layout still fails. Where a reader takes a status, damaged
 * input must give a failing result, an integrity code and the file name passed in. DistinctHeader
 * and DistinctHeaderBytes describe one header twice and have to change together. The tests share
 * only constant tables and helpers, so they can run in any order.
 */
#include "engine/storage/part_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/part_dump.h"
#include "engine/base/status.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::Hex;
using vkttest::ToHex;
using Bytes = std::vector<unsigned char>;

// ---- GapCode and NibbleNumber -------------------------------------------------

struct GapRow {
  uint32_t value;
  // The complete code and nothing after it, because the tests take its byte count as the expected
  // length.
  const char* hex;
};

// From the GapCode table: the shortest form of each value, the lengths'
// boundaries, and the worked examples 63, 64, 16384 and 268435456.
const GapRow kGapRows[] = {
    {0, "c0"},
    {1, "c1"},
    {63, "ff"},
    {64, "80 40"},
    {300, "81 2c"},
    {16383, "bf ff"},
    {16384, "40 40 00"},
    {4194303, "7f ff ff"},
    {4194304, "00 40 00 00"},
    {268435455, "0f ff ff ff"},
    {268435456, "10 10 00 00 00"},
    {4294967295u, "10 ff ff ff ff"},
};

// The top bits of the first byte give the length. 11 means one byte with six value bits, so 63 is
// ff; 10 means two bytes, so 300 (0x12c) is 81 2c; 01 means three bytes; 0000 means four. From
// 268435456 on, the byte 10 is followed by the full 32-bit value.
TEST(GapCode, EncodesTheShortestForm) {
  for (const GapRow& r : kGapRows) {
    unsigned char out[kVktGapCodeMax] = {};
    int n = vktEncodeGapCode(r.value, out);
    EXPECT_EQ(ToHex(Bytes(out, out + n)), ToHex(Hex(r.hex))) << r.value;
    // The length worked out without encoding has to equal the number of bytes written, at both
    // sides of each boundary in the table.
    EXPECT_EQ(vktGapCodeLength(r.value), n) << r.value;
  }
}

TEST(GapCode, Decodes) {
  for (const GapRow& r : kGapRows) {
    Bytes in = Hex(r.hex);
    // No row has the value 7, so a decoder that reports a length but leaves the result unset is
    // caught.
    uint32_t v = 7;
    EXPECT_EQ(vktDecodeGapCode(in.data(), in.size(), &v), static_cast<int>(in.size())) << r.hex;
    EXPECT_EQ(v, r.value) << r.hex;
    // Every shorter piece of the code is refused.
    for (size_t cut = 0; cut < in.size(); ++cut) {
      // The cuts start at 0, so empty input is refused too. A cut code returns 0 rather than a
      // value made from the bytes present.
      EXPECT_EQ(vktDecodeGapCode(in.data(), cut, &v), 0) << r.hex << " cut " << cut;
    }
  }
  // Five-byte codes may begin with 0x1_, 0x2_ or 0x3_; the low nibble is not
  // part of the value.
  const GapRow five[] = {
      {0x12345678u, "2f 12 34 56 78"}, {1, "3f 00 00 00 01"}, {5, "10 00 00 00 05"}};
  // These rows are for decoding only: the encoder begins a five-byte code with 10, and it would
  // write 1 as c1, not as 3f 00 00 00 01.
  for (const GapRow& r : five) {
    Bytes in = Hex(r.hex);
    uint32_t v = 0;
    EXPECT_EQ(vktDecodeGapCode(in.data(), in.size(), &v), 5);
    EXPECT_EQ(v, r.value);
  }
}

// A pair is packed nibble by nibble, a first and then b, with no padding between them. In 01 43
// the nibbles 0 1 4 are a = 20 (0x14) and the last nibble is b = 3.
struct PairRow {
  uint32_t a, b;
  const char* hex;
};

// From the NibbleNumber table: the worked examples (5,3), (20,3), (1,20),
// (300,1), and each length's boundaries written out nibble by nibble.
const PairRow kPairRows[] = {
    {5, 3, "53"},
    {20, 3, "01 43"},
    {1, 20, "10 14"},
    {300, 1, "00 12 c1"},
    {15, 15, "ff"},
    {16, 16, "01 00 10"},
    {255, 255, "0f f0 ff"},
    {256, 256, "00 10 00 01 00"},
    {4095, 4095, "00 ff f0 0f ff"},
    {4096, 4096, "00 01 00 00 00 10 00"},
    {65535, 65535, "00 0f ff f0 00 ff ff"},
    {65536, 65536, "00 00 00 00 10 00 00 00 00 01 00 00"},
    {2147483647u, 268435455u, "00 00 07 ff ff ff f0 00 0f ff ff ff"},
    {0, 0, "00 00 00 00 00 00 00 00"},
    {0, 5, "00 00 00 00 05"},
    {7, 0, "70 00 00 00"},
    {1, 65536, "10 00 00 01 00 00"},
    {70000, 1, "00 00 00 00 11 17 01"},
    {6, 2, "62"},
    // The encoder's own ways: one digit each whose a - 1 and b - 1 together
    // set the low four bits, and four and three digits that together set
    // the low sixteen.
    {8, 9, "89"},
    {65281, 256, "00 0f f0 10 01 00"},
};

// Leading zero nibbles tell how many digits follow: none before one digit, one before two, two
// before three, three before four. So 300 (0x12c) takes 0 0 1 2 c, and with b = 1 the pair is 00
// 12 c1.
TEST(NibbleNumber, EncodesTheShortestForm) {
  for (const PairRow& r : kPairRows) {
    unsigned char out[kVktNibblePairMax] = {};
    int n = vktEncodeNibblePair(r.a, r.b, out);
    EXPECT_EQ(ToHex(Bytes(out, out + n)), ToHex(Hex(r.hex))) << r.a << "," << r.b;
  }
  unsigned char out[kVktNibblePairMax];
  // These are the first values past each limit: a may go up to 2^31-1 and b up to 2^28-1. The
  // encoder refuses them by returning 0.
  EXPECT_EQ(vktEncodeNibblePair(2147483648u, 1, out), 0);
  EXPECT_EQ(vktEncodeNibblePair(1, 268435456u, out), 0);
}

// Every pair of numbers at the lengths' boundaries (and between them) reads
// back from the bytes the encoder gives, in as many nibbles as the table of
// lengths says, without a byte written past the room.
TEST(NibbleNumber, RoundTripsAtEveryLength) {
  const uint32_t values[] = {0,     1,       7,           8,           15,         16,
                             255,   256,     4095,        4096,        0xFF01,     65535,
                             65536, 1000000, 0x0FFFFFFFu, 0x10000000u, 2147483647u};
  // Gives the nibble count of one number. Above 65535 and at zero the count differs between a and
  // b, so the caller passes both: 13 and 9 for a, 11 and 7 for b. Each count is odd, so two of
  // them always add up to whole bytes.
  auto nibbles = [](uint32_t v, int eight_digits, int zero) {
    if (v == 0) return zero;
    if (v > 65535u) return eight_digits;
    return v < 16u ? 1 : v < 256u ? 3 : v < 4096u ? 5 : 7;
  };
  for (uint32_t a : values) {
    for (uint32_t b : values) {
      // Such a b has no encoding, so the two largest values of the list are used for a only.
      if (b > kVktNibbleBMax) continue;
      // Four bytes more than the longest pair, filled with 0xEE, so a write past the allowed room
      // shows up in the check below.
      unsigned char out[kVktNibblePairMax + 4];
      std::memset(out, 0xEE, sizeof out);
      int n = vktEncodeNibblePair(a, b, out);
      // For a = 255 and b = 4096 this gives 3 + 7 = 10 nibbles, or 5 bytes.
      ASSERT_EQ(n, (nibbles(a, 13, 9) + nibbles(b, 11, 7)) / 2) << a << "," << b;
      for (size_t i = kVktNibblePairMax; i < sizeof out; ++i) {
        ASSERT_EQ(out[i], 0xEE) << a << "," << b;
      }
      uint32_t ra = 1, rb = 1;
      ASSERT_EQ(vktDecodeNibblePair(out, static_cast<size_t>(n), &ra, &rb), n) << a << "," << b;
      EXPECT_EQ(ra, a);
      EXPECT_EQ(rb, b);
    }
  }
}

TEST(NibbleNumber, Decodes) {
  for (const PairRow& r : kPairRows) {
    Bytes in = Hex(r.hex);
    in.push_back(0xEE);  // the data after the pair is not read into it
    uint32_t a = 1, b = 1;
    EXPECT_EQ(vktDecodeNibblePair(in.data(), in.size(), &a, &b), static_cast<int>(in.size() - 1))
        << r.hex;
    EXPECT_EQ(a, r.a) << r.hex;
    EXPECT_EQ(b, r.b) << r.hex;
    // The added byte is part of in.size(), so the longest cut tried is one byte short of the pair
    // itself.
    for (size_t cut = 0; cut + 1 < in.size(); ++cut) {
      EXPECT_EQ(vktDecodeNibblePair(in.data(), cut, &a, &b), 0) << r.hex << " cut " << cut;
    }
  }
  // A of eight nibbles keeps 32 bits.
  Bytes big = Hex("00 00 0f ff ff ff f1");
  uint32_t a, b;
  EXPECT_EQ(vktDecodeNibblePair(big.data(), big.size(), &a, &b), 7);
  EXPECT_EQ(a, 0xFFFFFFFFu);
  EXPECT_EQ(b, 1u);
}

// ---- key entries ------------------------------------------------------------

KeyEntry Head(uint8_t kind, const char* key_hex) {
  // Zeroing the entry leaves the fields not set here at 0, so tests state only those they care
  // about.
  KeyEntry e{};
  e.kind = kind;
  Bytes k = Hex(key_hex);
  // Copies as many bytes as key_hex holds, so it must not give more than the six that key has room
  // for.
  std::memcpy(e.key, k.data(), k.size());
  return e;
}

Bytes Encode(const KeyEntry& e) {
  Bytes out(kVktKeyEntrySize);
  vktEncodeKeyEntry(e, out.data());
  return out;
}

// The hex climbs byte by byte from the storage kind to the last document, so a field read from the
// wrong place or in the wrong byte order gives a different number.
TEST(KeyEntry, HeadLayout) {
  KeyEntry e = Head('F', "30 06 31 06 00 00");
  e.storage_kind = 0;
  // The 40-bit length is split: its top byte 01 goes to byte 9 of the entry, and the low 32 bits,
  // 08090a0b, go to bytes 16 to 19.
  vktSetEntryPostingLength(&e, 0x0108090a0bLL);
  // The 48-bit offset is split as well, with the top 16 bits, 0203, at bytes 10 and 11 and the low
  // 32 bits at bytes 12 to 15.
  vktSetEntryPostingOffset(&e, 0x020304050607LL);
  e.last_doc = 0x0c0d0e0f;
  e.doc_count = -1;
  const char* hex =
      "46 00 30 06 31 06 00 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ff ff ff ff";
  EXPECT_EQ(ToHex(Encode(e)), ToHex(Hex(hex)));
  KeyEntry d;
  vktDecodeKeyEntry(Hex(hex).data(), &d);
  EXPECT_EQ(d.kind, 'F');
  EXPECT_EQ(d.length_high, 1);
  EXPECT_EQ(d.offset_high, 0x0203);
  EXPECT_EQ(d.offset_low, 0x04050607u);
  EXPECT_EQ(d.posting_length, 0x08090a0bu);
  EXPECT_EQ(vktEntryPostingOffset(d), 0x020304050607LL);
  EXPECT_EQ(vktEntryPostingLength(d), 0x0108090a0bLL);
  EXPECT_EQ(d.last_doc, 0x0c0d0e0f);
  EXPECT_EQ(d.doc_count, -1);
  EXPECT_EQ(ToHex(Bytes(d.key, d.key + 6)), ToHex(Hex("300631060000")));
}

// The head keeps the first six key bytes and starts with last document -1. The continuation
// carries the entry count 2 again, its sequence number 1, the length 7 of the whole key, and the
// seventh byte.
const char* kSevenByteKey[] = {
    "56 02 61 62 63 64 65 66 00 00 00 00 00 00 00 00 00 00 00 00 ff ff ff ff 00 00 00 00",
    "43 02 01 00 00 07 67 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
};

TEST(KeyEntry, SevenByteKeyTakesOneContinuation) {
  Bytes key = Hex("61 62 63 64 65 66 67");
  KeyEntry e[4];
  ASSERT_EQ(vktBuildKeyEntries('V', key.data(), 7, e, 4), 2);
  EXPECT_EQ(ToHex(Encode(e[0])), ToHex(Hex(kSevenByteKey[0])));
  EXPECT_EQ(ToHex(Encode(e[1])), ToHex(Hex(kSevenByteKey[1])));

  Bytes file = Hex(std::string(kSevenByteKey[0]) + kSevenByteKey[1]);
  KeyEntry d[4];
  ApiStatus st{};
  // The result is the number of entries used, not the number of key bytes. Four were offered and
  // two taken, as the head's count says.
  ASSERT_EQ(vktDecodeKey(file.data(), file.size(), d, 4, "k", &st), 2);
  EXPECT_EQ(d[1].kind, 'C');
  EXPECT_EQ(d[1].entry_count, 2);
  EXPECT_EQ(d[1].sequence, 1);
  EXPECT_EQ(d[1].key_length, 7);
  uint8_t bytes[64];
  EXPECT_EQ(vktKeyBytes(d, 2, 2, bytes, sizeof bytes), 7);
  EXPECT_EQ(ToHex(Bytes(bytes, bytes + 7)), ToHex(key));
  EXPECT_EQ(vktKeyBytes(d, 2, 2, bytes, 6), -1);  // does not fit: refused
}

// A head holds 6 key bytes and a continuation 22, so 30 bytes split as 6 + 22 + 2. The total
// length, 1e, stands only in the first continuation; the second has 0 there and is filled up with
// zeros.
TEST(KeyEntry, ThirtyByteKeyTakesTwoContinuations) {
  Bytes key(30);
  for (int i = 0; i < 30; ++i) key[i] = static_cast<unsigned char>(0x80 + i);
  KeyEntry e[4];
  ASSERT_EQ(vktBuildKeyEntries('V', key.data(), 30, e, 4), 3);
  EXPECT_EQ(ToHex(Encode(e[0])), ToHex(Hex("56 03 80 81 82 83 84 85 00 00 00 00 00 00 00 00"
                                           "00 00 00 00 ff ff ff ff 00 00 00 00")));
  EXPECT_EQ(ToHex(Encode(e[1])), ToHex(Hex("43 03 01 00 00 1e 86 87 88 89 8a 8b 8c 8d 8e 8f"
                                           "90 91 92 93 94 95 96 97 98 99 9a 9b")));
  EXPECT_EQ(ToHex(Encode(e[2])), ToHex(Hex("43 03 02 00 00 00 9c 9d 00 00 00 00 00 00 00 00"
                                           "00 00 00 00 00 00 00 00 00 00 00 00")));
  uint8_t bytes[64];
  EXPECT_EQ(vktKeyBytes(e, 3, 2, bytes, sizeof bytes), 30);
  EXPECT_EQ(ToHex(Bytes(bytes, bytes + 30)), ToHex(key));
}

TEST(KeyEntry, BuildLimits) {
  // One byte longer than the longest key, so the last call below, with a length over the limit,
  // still has that many bytes behind its pointer.
  Bytes key(kVktMaxKeyLength + 1, 0x41);
  KeyEntry e[kVktMaxKeyEntries];
  EXPECT_EQ(vktBuildKeyEntries('F', key.data(), 7, e, 4), 0);  // 'F' keys hold 6 bytes
  // Six bytes fit the head alone. A 'V' key then has entry count 1, while an 'F' key, which cannot
  // be continued, has 0.
  EXPECT_EQ(vktBuildKeyEntries('V', key.data(), 6, e, 4), 1);
  EXPECT_EQ(e[0].entry_count, 1);
  EXPECT_EQ(vktBuildKeyEntries('F', key.data(), 4, e, 4), 1);
  EXPECT_EQ(e[0].entry_count, 0);
  // 28 bytes are exactly 6 + 22 and fill two entries, so the 29th byte calls for a third.
  EXPECT_EQ(vktBuildKeyEntries('V', key.data(), 28, e, 4), 2);
  EXPECT_EQ(vktBuildKeyEntries('V', key.data(), 29, e, 4), 3);
  EXPECT_EQ(vktBuildKeyEntries('V', key.data(), 29, e, 2), 0);  // capacity
  EXPECT_EQ(vktBuildKeyEntries('V', key.data(), kVktMaxKeyLength, e, kVktMaxKeyEntries),
            kVktMaxKeyEntries);
  // A key over the limit is refused whole, not shortened.
  EXPECT_EQ(vktBuildKeyEntries('V', key.data(), kVktMaxKeyLength + 1, e, kVktMaxKeyEntries), 0);
}

// A key in one entry has no stored length, so it is found by dropping the zero units at the end.
// Units count whole: at width 2, 30 00 is kept although its second byte is zero, and zero units
// before a nonzero one stay, which makes 00 00 00 00 00 41 six bytes long.
TEST(KeyEntry, OneEntryKeyLength) {
  struct Row {
    const char* key;
    int unit_width;
    int length;
  } rows[] = {
      {"30 06 00 00 00 00", 2, 2}, {"30 06 31 06 00 00", 2, 4}, {"30 00 00 00 00 00", 2, 2},
      {"00 00 00 00 00 00", 2, 0}, {"00 00 00 00 00 41", 2, 6}, {"e3 80 82 00 00 00", 3, 3},
      {"e3 80 82 e3 80 00", 3, 6}, {"01 0e 2c 0e 00 00", 2, 4},
  };
  for (const Row& r : rows) {
    KeyEntry e = Head('F', r.key);
    uint8_t out[8];
    EXPECT_EQ(vktKeyBytes(&e, 1, r.unit_width, out, sizeof out), r.length) << r.key;
  }
}

// A number key holds the high byte, 0e, the low byte, 0e and two zeros, so 300 (0x012c) becomes 01
// 0e 2c 0e 00 00. A marker key holds the marker number in its first byte and zeros after it.
TEST(KeyEntry, NumberedAndMarkerKeys) {
  struct Row {
    int n;
    const char* hex;
  } rows[] = {{300, "01 0e 2c 0e 00 00"},
              {0, "00 0e 00 0e 00 00"},
              {65535, "ff 0e ff 0e 00 00"},
              {255, "00 0e ff 0e 00 00"}};
  for (const Row& r : rows) {
    uint8_t key[6];
    // The filler makes the function write all six bytes itself; a trailing zero it left out would
    // stay 77.
    std::memset(key, 0x77, sizeof key);
    vktMakeNumberKey(r.n, key);
    EXPECT_EQ(ToHex(Bytes(key, key + 6)), ToHex(Hex(r.hex)));
    EXPECT_EQ(vktNumberKeyValue(key), r.n);
  }
  uint8_t key[6];
  std::memset(key, 0x77, sizeof key);
  vktMakeMarkerKey(38, key);
  EXPECT_EQ(ToHex(Bytes(key, key + 6)), ToHex(Hex("260000000000")));
}

// An item up to 127 takes one byte before 1f. A larger one puts its high byte, with the top bit
// set, before 1f and its low byte after, so 300 gives 81 1f 2c. The double follows big-endian with
// trailing zero bytes dropped: 1.0 is 3f f0 and is written bf f0. The key is then filled with a
// zero to an even length.
TEST(ItemKey, NumericValues) {
  struct Row {
    int item;
    double value;
    const char* hex;
  } rows[] = {
      {3, 1.0, "03 1f bf f0"},
      {5, 1.0, "05 1f bf f0"},
      {5, 2.0, "05 1f c0 00"},  // rounded up to whole units
      {5, -1.0, "05 1f 40 0f ff ff ff ff ff ff"},
      {5, 0.0, "05 1f 80 00"},
      {127, 0.5, "7f 1f bf e0"},
      {300, 1.0, "81 1f 2c bf f0 00"},
      {32767, -2.0, "ff 1f ff 3f ff ff ff ff ff ff ff 00"},
  };
  for (const Row& r : rows) {
    unsigned char out[kVktItemKeyMax + 1];
    std::memset(out, 0xEE, sizeof out);
    int n = vktEncodeItemKey(&r.value, r.item, 2, out);
    // A failed encoding returns a negative length, which would make a bad range here; it is turned
    // into an empty one so that the comparison fails cleanly.
    EXPECT_EQ(ToHex(Bytes(out, out + (n < 0 ? 0 : n))), ToHex(Hex(r.hex)))
        << r.item << " " << r.value;
    int16_t item = 0;
    // Neither this 99 nor the item 0 above occurs in the rows, so results that were not set are
    // noticed.
    double value = 99;
    Bytes key = Hex(r.hex);
    ASSERT_EQ(vktDecodeItemKey(key.data(), static_cast<int>(key.size()), &item, &value), 0);
    EXPECT_EQ(item, r.item);
    EXPECT_EQ(value, r.value);
  }
  double one = 1.0;
  unsigned char out[kVktItemKeyMax];
  EXPECT_EQ(vktEncodeItemKey(&one, 3, 3, out), -1);  // unit width 2 only
  int16_t item;
  double value;
  // The first byte announces a two-byte item number, but the key ends before its low byte. The
  // next key ends before the 1f.
  EXPECT_EQ(vktDecodeItemKey(Hex("81 1f").data(), 2, &item, &value), -1);
  EXPECT_EQ(vktDecodeItemKey(Hex("05").data(), 1, &item, &value), -1);
  EXPECT_EQ(vktDecodeItemKey(Hex("05 1f").data(), 2, &item, &value), 0);  // no value bytes
  EXPECT_EQ(item, 5);
}

// A nonnegative double has its sign bit set, and a negative one has all its bits inverted.
// Negative values thus sort first and those of greater size before smaller ones: -2.5 begins 3f
// fb, -1.0 begins 40 0f, and 1.0 begins bf f0.
TEST(ItemKey, ByteOrderIsNumericOrder) {
  const double values[] = {-1e300, -2.5, -1.0, -1e-300, 0.0, 1e-300, 0.5, 1.0, 2.0, 1e300};
  Bytes last;
  for (double v : values) {
    unsigned char out[kVktItemKeyMax];
    // Using one item number throughout gives the keys equal leading bytes, so the value bytes
    // decide the comparison.
    int n = vktEncodeItemKey(&v, 7, 2, out);
    Bytes key(out, out + n);
    if (!last.empty()) {
      EXPECT_LT(last, key) << v;
    }
    last = key;
  }
}

// Starts from a sound key of a head and two continuations, then damages one thing in each row. The
// strings have three characters per byte, so substr(5) drops the first two bytes, substr(8) three,
// and substr(17) six. Three entries hold at most 6 + 22 + 22 = 50 key bytes, so the total length
// 33 (51) has to be refused.
TEST(KeyEntry, DamagedKeysGiveAStatus) {
  const std::string head3 =
      "56 03 61 62 63 64 65 66 00 00 00 00 00 00 00 00 00 00 00 00 ff ff ff ff 00 00 00 00";
  const std::string c1 =
      "43 03 01 00 00 1e 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41";
  const std::string c2 =
      "43 03 02 00 00 00 41 41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  struct Row {
    const char* what;
    std::string hex;
    int capacity;
    int errcode;  // 0: the key decodes
  } rows[] = {
      {"whole key", head3 + c1 + c2, 4, 0},
      {"head cut short", head3.substr(0, head3.size() - 3), 4, kVktErrKeyTruncated},
      {"continuations missing", head3 + c1, 4, kVktErrKeyTruncated},
      {"more entries than the buffer", head3 + c1 + c2, 2, kVktErrKeyCapacity},
      {"count 255 in a short file", "56 ff" + head3.substr(5) + c1, kVktMaxKeyEntries,
       kVktErrKeyTruncated},
      {"continuation of another kind", head3 + "46" + c1.substr(2) + c2, 4, kVktErrKeyContinuation},
      {"continuation with another count", head3 + "43 04" + c1.substr(5) + c2, 4,
       kVktErrKeyContinuation},
      {"continuation out of sequence", head3 + c1 + "43 03 03" + c2.substr(8), 4,
       kVktErrKeyContinuation},
      {"total length beyond the entries", head3 + "43 03 01 00 00 33" + c1.substr(17) + c2, 4,
       kVktErrKeyContinuation},
      {"a continuation where a head belongs", c1 + c2, 4, kVktErrKeyContinuation},
  };
  for (const Row& r : rows) {
    Bytes in = Hex(r.hex);
    // Sized to exactly the capacity passed on, which is also the most the decoder may fill.
    std::vector<KeyEntry> out(static_cast<size_t>(r.capacity));
    ApiStatus st{};
    int n = vktDecodeKey(in.data(), in.size(), out.data(), r.capacity, "dir/vkt.KEY", &st);
    if (r.errcode == 0) {
      EXPECT_EQ(n, 3) << r.what;
      EXPECT_EQ(st.retcode, 0) << r.what;
      continue;
    }
    // The same key bytes may fail for different reasons: with a buffer of two entries the whole
    // key gives the capacity code, while with a missing continuation it counts as truncated.
    EXPECT_EQ(n, 0) << r.what;
    EXPECT_EQ(st.retcode, VKT_RC_INTEGRITY) << r.what;
    EXPECT_EQ(st.errcode, r.errcode) << r.what;
    EXPECT_STREQ(st.errfname1, "dir/vkt.KEY") << r.what;
  }
}

// ---- key directory ----------------------------------------------------------

TEST(KeyDirEntry, Layout) {
  KeyDirEntry d{};
  // Only the first unit is taken from the six bytes offered. At width 3 that is e3 80 82, and the
  // fourth byte of the field stays zero.
  vktKeyDirUnit(Hex("e3 80 82 41 42 43").data(), 3, d.unit);
  d.first_entry = 5;
  d.posting_total = 0x01020304;
  d.rank = 2;
  unsigned char out[kVktKeyDirEntrySize];
  vktEncodeKeyDirEntry(d, out);
  const char* hex = "e3 80 82 00 00 00 00 05 01 02 03 04 00 00 00 02";
  EXPECT_EQ(ToHex(Bytes(out, out + 16)), ToHex(Hex(hex)));
  KeyDirEntry back;
  vktDecodeKeyDirEntry(Hex(hex).data(), &back);
  EXPECT_EQ(vktFormatKeyDirEntry(back),
            "unit=e3808200 first_entry=5 posting_total=16909060 rank=2");
}

// Two rows fill the 32 bytes exactly. Three rows would need 48 bytes, an output of one row is too
// small for two, and a negative count is refused; all three give the same error code.
TEST(KeyDirEntry, RowCountsAreBounded) {
  Bytes rows =
      Hex("30 06 00 00 00 00 00 00 00 00 00 10 00 00 00 01"
          "31 06 00 00 00 00 00 03 00 00 00 08 00 00 00 00");
  KeyDirEntry out[2];
  ApiStatus st{};
  EXPECT_TRUE(vktDecodeKeyDirectory(rows.data(), rows.size(), 2, out, 2, "k", &st));
  EXPECT_EQ(out[1].first_entry, 3);
  EXPECT_FALSE(vktDecodeKeyDirectory(rows.data(), rows.size(), 3, out, 3, "k", &st));
  EXPECT_EQ(st.retcode, VKT_RC_INTEGRITY);
  EXPECT_EQ(st.errcode, kVktErrPartExtent);
  // Without clearing, the code left by the previous call would satisfy the next check even if that
  // call set nothing.
  vktStatusClear(&st);
  EXPECT_FALSE(vktDecodeKeyDirectory(rows.data(), rows.size(), 2, out, 1, "k", &st));
  EXPECT_EQ(st.errcode, kVktErrPartExtent);
  vktStatusClear(&st);
  EXPECT_FALSE(vktDecodeKeyDirectory(rows.data(), rows.size(), -1, out, 2, "k", &st));
  EXPECT_EQ(st.errcode, kVktErrPartExtent);
}

// ---- header -----------------------------------------------------------------

Bytes HostBytes32(uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// Holds the same header as DistinctHeaderBytes, set field by field. Values of neighbours differ
// where a swap could otherwise pass, such as df_keys 0x0708 beside df_entries 0x0709, and
// multi-byte values show a wrong byte order.
IndexHeader DistinctHeader() {
  IndexHeader h{};
  std::memcpy(h.tag, "V4_0", 4);
  h.ngram_length = 2;
  h.unit_width = 3;
  h.codepage = 34;
  h.index_purpose = 3;
  h.disable = 1;
  h.word_rule = 1;
  h.header_word = 0x11223344;
  h.mark_class1 = 0x11;
  h.mark_class2 = 0x12;
  h.hangul_class = 8;
  h.x_class = 3;
  // Only the first and last of the ten reserved bytes are set, which shows a copy that starts late
  // or stops early. The 44 bytes of reserved104 are marked the same way.
  h.reserved20[0] = 0xA1;
  h.reserved20[9] = 0xA2;
  h.x_ngram_length = 3;
  h.highest_key_doc = 0x01020304;
  h.highest_doc = -1;
  h.partition_counter = 5;
  h.partition_length = 6;
  h.df_keys = 0x0708;
  h.df_entries = 0x0709;
  h.v_keys = 0x0a0b0c0d;
  h.v_entries = 0x0a0b0c0e;
  h.dir_rows = 0x10;
  h.size_mb = 0x11;
  h.doc_count = 0x123456;
  h.v_keys_outside_x = 0x13;
  h.d_keys = 0x14;
  h.reserved84 = 0x15;
  h.time = 0x5f5e1000;
  h.fixed_unit_width = 2;
  h.record_block_size = 64;
  h.first_block_size = 32;
  h.block_size = 16;
  h.block_threshold = 1500;
  h.block_flags = 1;
  h.stop_word_flag = 0xFF;
  h.reserved104[0] = 0xB1;
  h.reserved104[43] = 0xB2;
  h.markers[0].kind = 0x0b;
  h.markers[0].last_doc = -1;
  KeyEntry& m = h.markers[38];
  m.kind = 0x0b;
  vktMakeMarkerKey(38, m.key);
  m.length_high = 1;
  m.offset_high = 2;
  m.offset_low = 3;
  m.posting_length = 4;
  m.last_doc = 5;
  m.doc_count = 6;
  h.markers[40].kind = 0x0c;
  vktMakeMarkerKey(40, h.markers[40].key);
  h.markers[40].storage_kind = 16;
  return h;
}

// DistinctHeader() written out from the layout table.
Bytes DistinctHeaderBytes() {
  Bytes b =
      Hex("56 34 5f 30"                  // 0 tag
          "00 02"                        // 4 ngram_length
          "00 03"                        // 6 unit_width
          "22 03 01 01");                // 8 codepage, index_purpose, disable, word_rule
  Bytes word = HostBytes32(0x11223344);  // 12 header_word, host order
  b.insert(b.end(), word.begin(), word.end());
  Bytes rest =
      Hex("11 12 08 03"                    // 16 mark_class1, mark_class2, hangul_class, x_class
          "a1 00 00 00 00 00 00 00 00 a2"  // 20 reserved
          "00 03"                          // 30 x_ngram_length
          "01 02 03 04"                    // 32 highest_key_doc
          "ff ff ff ff"                    // 36 highest_doc
          "00 00 00 05"                    // 40 partition_counter
          "00 00 00 06"                    // 44 partition_length
          "00 00 07 08"                    // 48 df_keys
          "00 00 07 09"                    // 52 df_entries
          "0a 0b 0c 0d"                    // 56 v_keys
          "0a 0b 0c 0e"                    // 60 v_entries
          "00 00 00 10"                    // 64 dir_rows
          "00 00 00 11"                    // 68 size_mb
          "00 12 34 56"                    // 72 doc_count
          "00 00 00 13"                    // 76 v_keys_outside_x
          "00 00 00 14"                    // 80 d_keys
          "00 00 00 15"                    // 84 reserved
          "5f 5e 10 00"                    // 88 time
          "00 02"                          // 92 fixed_unit_width
          "00 40"                          // 94 record_block_size
          "00 20"                          // 96 first_block_size
          "00 10"                          // 98 block_size
          "05 dc"                          // 100 block_threshold
          "01 ff"                          // 102 block_flags, stop_word_flag
          "b1 b2");                        // 104 reserved (44 bytes, the middle below)
  // Puts 42 zeros before the final b2, so b1 and b2 become the two ends of the 44 reserved bytes
  // and the marker table starts at 148.
  rest.insert(rest.end() - 1, 42, 0);
  b.insert(b.end(), rest.begin(), rest.end());
  EXPECT_EQ(b.size(), kVktMarkerTableOffset);
  // The groups in the strings follow the entry's fields from kind to document count. A marker that
  // DistinctHeader leaves alone is 28 zero bytes; number 40 is 28 in hex, and its storage kind 16
  // is 10.
  for (int k = 0; k < kVktMarkerCount; ++k) {
    const char* entry = "00 00 000000000000 00 00 0000 00000000 00000000 00000000 00000000";
    if (k == 0) entry = "0b 00 000000000000 00 00 0000 00000000 00000000 ffffffff 00000000";
    if (k == 38) entry = "0b 00 260000000000 00 01 0002 00000003 00000004 00000005 00000006";
    if (k == 40) entry = "0c 00 280000000000 10 00 0000 00000000 00000000 00000000 00000000";
    Bytes e = Hex(entry);
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

TEST(IndexHeader, LayoutFieldByField) {
  Bytes expected = DistinctHeaderBytes();
  ASSERT_EQ(expected.size(), kVktIndexHeaderSize);
  Bytes out(kVktIndexHeaderSize);
  vktEncodeIndexHeader(DistinctHeader(), out.data());
  EXPECT_EQ(ToHex(out), ToHex(expected));

  // Decoded from the bytes, every field is the one set (compared by name).
  IndexHeader back;
  ASSERT_TRUE(vktDecodeIndexHeader(expected.data(), expected.size(), &back));
  // Comparing the printed form makes a failure name the field that differs.
  EXPECT_EQ(vktFormatIndexHeader(back), vktFormatIndexHeader(DistinctHeader()));
  EXPECT_EQ(back.header_word, 0x11223344u);
  EXPECT_TRUE(vktIndexHeaderTagValid(back));
  EXPECT_EQ(vktHeaderKeyLength(back), 6);
  // The decoder needs the full 1296 bytes and refuses one byte less.
  EXPECT_FALSE(vktDecodeIndexHeader(expected.data(), kVktIndexHeaderSize - 1, &back));
  back.tag[3] = '1';
  EXPECT_FALSE(vktIndexHeaderTagValid(back));
}

// Two headers are the same exactly when their images are: any one byte of
// the image changed (a field, a reserved byte, a marker entry) makes them
// differ, and a header decoded from its own image equals itself.
TEST(IndexHeader, SameHeaderMeansTheSameImage) {
  const Bytes image = DistinctHeaderBytes();
  IndexHeader a;
  ASSERT_TRUE(vktDecodeIndexHeader(image.data(), image.size(), &a));
  EXPECT_TRUE(vktSameIndexHeader(a, DistinctHeader()));
  int missed = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    Bytes changed = image;
    // Flips one bit in each byte in turn. Decoding must succeed even when the tag is hit, since
    // the tag is judged separately by vktIndexHeaderTagValid.
    changed[i] ^= 0x01;
    IndexHeader b;
    ASSERT_TRUE(vktDecodeIndexHeader(changed.data(), changed.size(), &b));
    // Encoding the changed header again shows whether the decoded form kept the change, and that
    // decides what the comparison should say.
    Bytes back(kVktIndexHeaderSize);
    vktEncodeIndexHeader(b, back.data());
    // A byte the decoded form does not keep (the pad byte of a
    // continuation entry) changes nothing.
    const bool images_differ = back != image;
    // Two equal flags here mean a wrong answer: either "same" for images that differ, or
    // "different" for images that match.
    if (vktSameIndexHeader(a, b) == images_differ) {
      ++missed;
      ADD_FAILURE() << "byte " << i;
    }
  }
  EXPECT_EQ(missed, 0);
}

// Encoding for a write corrects some fields instead of copying them, so the header is first filled
// with values that must not reach the file, such as the tag XXXX.
TEST(IndexHeader, WrittenHeaderRules) {
  IndexHeader h = DistinctHeader();
  std::memcpy(h.tag, "XXXX", 4);
  // With partition length 0 the highest document is taken from highest_key_doc, so 100 replaces 5,
  // and the partition counter 7 is written as 0.
  h.partition_length = 0;
  h.partition_counter = 7;
  h.highest_key_doc = 100;
  h.highest_doc = 5;
  h.fixed_unit_width = 2;
  h.doc_count = 9;
  KeyEntry& m3 = h.markers[3];  // empty: last_doc -1, offset_low 0, key 3 0 0 0 0 0
  m3.kind = 0x0b;
  std::memcpy(m3.key, "\x55\x55\x55\x55\x55\x55", 6);
  m3.offset_low = 77;
  m3.last_doc = 4;

  Bytes out(kVktIndexHeaderSize);
  vktEncodeIndexHeaderForWrite(h, true, 0x01020304, out.data());
  EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + 4)), ToHex(Hex("56345f30")));
  EXPECT_EQ(ToHex(Bytes(out.begin() + 36, out.begin() + 44)), ToHex(Hex("0000006400000000")));
  EXPECT_EQ(ToHex(Bytes(out.begin() + 72, out.begin() + 76)),
            ToHex(Hex("00000000")));  // X-index file
  // The time comes from the argument, not from the header. The two bytes after it are
  // fixed_unit_width, written as 0 although the header holds 2.
  EXPECT_EQ(ToHex(Bytes(out.begin() + 88, out.begin() + 94)), ToHex(Hex("010203040000")));
  const size_t at3 = kVktMarkerTableOffset + 3 * kVktKeyEntrySize;
  EXPECT_EQ(ToHex(Bytes(out.begin() + at3, out.begin() + at3 + kVktKeyEntrySize)),
            ToHex(Hex("0b 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00"
                      "00 00 00 00 ff ff ff ff 00 00 00 00")));
  // A marker with postings keeps them; every marker gets its key bytes.
  const size_t at38 = kVktMarkerTableOffset + 38 * kVktKeyEntrySize;
  EXPECT_EQ(ToHex(Bytes(out.begin() + at38, out.begin() + at38 + kVktKeyEntrySize)),
            ToHex(Hex("0b 00 26 00 00 00 00 00 00 01 00 02 00 00 00 03"
                      "00 00 00 04 00 00 00 05 00 00 00 06")));
  const size_t at40 = kVktMarkerTableOffset + 40 * kVktKeyEntrySize;
  EXPECT_EQ(out[at40 + 2], 40);  // storage kind 16: last_doc left as it is
  EXPECT_EQ(ToHex(Bytes(out.begin() + at40 + 20, out.begin() + at40 + 24)), ToHex(Hex("00000000")));

  // Not an X-index file, with a partition length: those fields stay.
  h.partition_length = 3;
  vktEncodeIndexHeaderForWrite(h, false, 0, out.data());
  // Now highest_doc 5 and partition counter 7 are written as set. The checks below find doc_count
  // 9 kept as well, while fixed_unit_width is still 0.
  EXPECT_EQ(ToHex(Bytes(out.begin() + 36, out.begin() + 44)), ToHex(Hex("0000000500000007")));
  EXPECT_EQ(ToHex(Bytes(out.begin() + 72, out.begin() + 76)), ToHex(Hex("00000009")));
  EXPECT_EQ(ToHex(Bytes(out.begin() + 92, out.begin() + 94)), ToHex(Hex("0000")));
}

// Three entries for the 'D' and 'F' keys and two for the 'V' key come first, then two directory
// rows, so the file ends at 1296 + 140 + 32 = 1468. Bytes after that end are accepted.
TEST(IndexHeader, ExtentOfTheKeyFile) {
  IndexHeader h{};
  h.df_keys = h.df_entries = 3;
  h.d_keys = 1;
  h.v_keys = 1;
  h.v_entries = 2;
  h.dir_rows = 2;
  EXPECT_EQ(vktKeyEntryOffset(0), 1296);
  EXPECT_EQ(vktKeyDirectoryOffset(h), 1296 + 5 * 28);
  EXPECT_EQ(vktKeyFileEnd(h), 1296 + 5 * 28 + 2 * 16);
  ApiStatus st{};
  EXPECT_TRUE(vktCheckPartExtent(h, vktKeyFileEnd(h), "k", &st));
  EXPECT_TRUE(vktCheckPartExtent(h, vktKeyFileEnd(h) + 100, "k", &st));
  EXPECT_EQ(st.retcode, 0);

  // Each row spoils one count. Three directory rows would end at 1484, past the 1468 bytes given,
  // and 0x7fffffff entries of 28 bytes need about 60 billion bytes, more than 32-bit arithmetic
  // can hold. 'D' keys are counted among the df_entries, so four of them cannot fit in three
  // entries.
  struct Row {
    const char* what;
    void (*damage)(IndexHeader*);
  } rows[] = {
      {"directory beyond the end", [](IndexHeader* x) { x->dir_rows = 3; }},
      {"huge entry count", [](IndexHeader* x) { x->v_entries = 0x7fffffff; }},
      {"negative rows", [](IndexHeader* x) { x->dir_rows = -1; }},
      {"negative entries", [](IndexHeader* x) { x->df_entries = -5; }},
      {"more D keys than entries", [](IndexHeader* x) { x->d_keys = 4; }},
      {"more V keys than entries", [](IndexHeader* x) { x->v_keys = 3; }},
  };
  for (const Row& r : rows) {
    // Each damage works on a fresh copy, while the file size below is still taken from the sound
    // header.
    IndexHeader d = h;
    r.damage(&d);
    vktStatusClear(&st);
    EXPECT_FALSE(vktCheckPartExtent(d, vktKeyFileEnd(h), "ix/vkt.KEY", &st)) << r.what;
    EXPECT_EQ(st.retcode, VKT_RC_INTEGRITY) << r.what;
    EXPECT_EQ(st.errcode, kVktErrPartExtent) << r.what;
    EXPECT_STREQ(st.errfname1, "ix/vkt.KEY");
  }
}

// ---- posting lists ----------------------------------------------------------

struct Doc {
  int32_t doc;
  std::vector<int32_t> positions;
  // Lets EXPECT_EQ compare whole vectors of documents.
  bool operator==(const Doc& o) const { return doc == o.doc && positions == o.positions; }
};

// Reads a whole list; -1 when it is damaged.
int ReadList(const Bytes& list, std::vector<Doc>* out, ApiStatus* st) {
  PostingListReader r;
  vktPostingListBegin(&r, list.data(), list.size());
  int rc;
  // Both loops share rc. Above 0 there is another item, 0 is the end of the positions or of the
  // list, and a negative value is damage. When the inner loop ends with 0, the outer one asks for
  // the next document.
  while ((rc = vktPostingListNextDoc(&r, "p", st)) > 0) {
    Doc d{r.doc, {}};
    int32_t pos;
    while ((rc = vktPostingListNextPos(&r, &pos, "p", st)) > 0) d.positions.push_back(pos);
    if (rc < 0) return -1;
    out->push_back(d);
  }
  return rc;
}

TEST(PostingList, DocumentsAndPositions) {
  // Positions 3 and 7 of document 5, position 1 of document 9: the pair
  // (6, 2), the GapCodes of 3 and 4, the pair (4, 1), the GapCode of 1.
  const char* hex = "62 c3 c4 41 c1";
  std::vector<Doc> docs;
  ApiStatus st{};
  EXPECT_EQ(ReadList(Hex(hex), &docs, &st), 0);
  EXPECT_EQ(docs, (std::vector<Doc>{{5, {3, 7}}, {9, {1}}}));
  EXPECT_EQ(ToHex(vkttest::EncodePostings({{5, {3, 7}}, {9, {1}}})), ToHex(Hex(hex)));

  // Document 0 has the gap 1; long gaps take longer codes.
  const char* hex2 = "12 c5 c1 01 45 81 2c c1 80 40";
  // ReadList appends to the vector, so the documents of the first list have to go.
  docs.clear();
  // Document 20 follows document 0, giving the pair (20, 5), bytes 01 45. The 5 counts bytes, not
  // positions: 300 takes 81 2c, the gap 1 takes c1, and the gap 64 from 301 to 365 takes 80 40.
  EXPECT_EQ(ReadList(Hex(hex2), &docs, &st), 0);
  EXPECT_EQ(docs, (std::vector<Doc>{{0, {5, 6}}, {20, {300, 301, 365}}}));
  EXPECT_EQ(ToHex(vkttest::EncodePostings({{0, {5, 6}}, {20, {300, 301, 365}}})), ToHex(Hex(hex2)));

  // Positions not read are skipped.
  PostingListReader r;
  // The reader is given a pointer into these bytes, so they are kept in a variable that outlives
  // each call on it.
  Bytes list = Hex(hex);
  vktPostingListBegin(&r, list.data(), list.size());
  ASSERT_EQ(vktPostingListNextDoc(&r, "p", &st), 1);
  ASSERT_EQ(vktPostingListNextDoc(&r, "p", &st), 1);
  EXPECT_EQ(r.doc, 9);
  EXPECT_EQ(vktPostingListNextDoc(&r, "p", &st), 0);
  EXPECT_EQ(st.retcode, 0);
}

// The second number of a pair says how many position bytes follow. In 62 c3 two are announced and
// one is there; in 01 02, the pair (16, 2), none is left. In 61 80 40 the entry has one byte, but
// 80 begins a two-byte code.
TEST(PostingList, DamagedListsGiveAStatus) {
  // In the document row the gap 2^31-1, counted from -1, gives document 2147483646. The next gap
  // of 1 reaches the last allowed number, and the one after goes beyond it. In the position row
  // the first gap is already 2^31-1 and the second one doubles it.
  struct Row {
    const char* what;
    const char* hex;
  } rows[] = {
      {"pair cut short", "62 c3 c4 01"},
      {"position bytes beyond the list", "62 c3"},
      {"pair with no position bytes left", "01 02"},
      {"document gap 0", "00 00 00 00 01 c1"},
      {"GapCode beyond its entry", "61 80 40"},
      {"document beyond 2^31-1", "00 00 07 ff ff ff f1 c1 11 c1 11 c1"},
      {"position beyond 2^31-1", "1a 10 7f ff ff ff 10 7f ff ff ff"},
  };
  for (const Row& r : rows) {
    std::vector<Doc> docs;
    ApiStatus st{};
    EXPECT_EQ(ReadList(Hex(r.hex), &docs, &st), -1) << r.what;
    EXPECT_EQ(st.retcode, VKT_RC_INTEGRITY) << r.what;
    EXPECT_EQ(st.errcode, kVktErrPostingList) << r.what;
    EXPECT_STREQ(st.errfname1, "p");
  }
}

}  // namespace
