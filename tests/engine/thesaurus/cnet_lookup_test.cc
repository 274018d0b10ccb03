#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

// car = automobile = auto; a > b > c; p <-> q; lone only lower than x;
// hub with five related words of strengths 90..40; m > x1 > z1 and
// m > y1 > z1.
const char kDefs[] =
    ":WORDS:SYNONYM\ncar\nautomobile\nauto\n"
    ":WORDS\na\n.HIGHER_THAN b\n"
    ":WORDS\nb\n.HIGHER_THAN c\n"
    ":WORDS:RELATED\np\nq\n"
    ":WORDS\nlone\n.LOWER_THAN x\n"
    ":WORDS\nhub\n.RELATED_TO r1 :90\n.RELATED_TO r2 :80\n.RELATED_TO r3 :70\n"
    ".RELATED_TO r4 :60\n.RELATED_TO r5 :40\n"
    ":WORDS\nm\n.HIGHER_THAN x1\n.HIGHER_THAN y1\n"
    ":WORDS\nx1\n.HIGHER_THAN z1\n"
    ":WORDS\ny1\n.HIGHER_THAN z1\n";

class Lookup : public testing::Test {
 protected:
  void SetUp() override {
    std::string path = dir_.Path("defs.txt");
    vkttest::WriteFile(path, kDefs);
    CnetDefFile def{};
    def.kind = 2;
    def.path = &path[0];
    CnetCodePage cp{};
    cp.kind = 6;
    CnetOptions o{};
    CnetStatus st{};
    vktCNETregist("D", dir_.path().c_str(), &def, &cp, &o, 0, &st);
    ASSERT_EQ(st.retcode, 0u) << st.errcode;
  }
  void TearDown() override {
    CnetStatus st{};
    vktCNETrefer_Release(&handle_, &st);
    EXPECT_EQ(handle_, nullptr);
  }

  // "WORD/depth/strength/parent ..." of a lookup, or "rc/errcode".
  std::string Refer(const char* word, uint8_t kinds = 0xF0, int depth = 1, uint32_t max = 64,
                    uint8_t min = 0, uint16_t len = 0) {
    CnetWordSpec w{};
    size_t n = std::strlen(word);
    std::memcpy(w.text, word, n < 64 ? n : 64);
    w.length = len != 0 ? len : static_cast<uint16_t>(n);
    w.precision = 100;
    CnetReferOptions o{};
    o.kinds = kinds;
    o.max_depth = depth;
    o.max_results = max;
    o.min_strength = min;
    std::vector<CnetReferItem> items(max);
    CnetReferResult res{items.data(), 0};
    vktCNETrefer(&handle_, "D", dir_.path().c_str(), &w, &o, 0, &res, &st_);
    if (st_.retcode != 0) {
      return std::to_string(st_.retcode) + "/" + std::to_string(st_.errcode);
    }
    std::string out;
    for (uint32_t i = 0; i < res.count; ++i) {
      const CnetReferItem& it = items[i];
      if (!out.empty()) out += " ";
      out += std::string(it.text, it.length) + "/" + std::to_string(it.depth) + "/" +
             std::to_string(it.strength) + "/" + std::to_string(it.parent);
    }
    return out;
  }

  TempDir dir_;
  void* handle_ = nullptr;
  CnetStatus st_{};
};

TEST_F(Lookup, WalkTable) {
  struct Case {
    const char* word;
    uint8_t kinds;
    int depth;
    uint32_t max;
    uint8_t min;
    const char* want;
    uint32_t flag;
  } cases[] = {
      {"car", 0xF0, 1, 64, 0, "AUTO/1/100/-1 AUTOMOBILE/1/100/-1", 0},
      {"a", 0xF0, 1, 64, 0, "B/1/100/-1", 0},
      // c is two relations away; its parent is item 0 (b). b's relation
      // back to a is not followed.
      {"a", 0xF0, 2, 64, 0, "B/1/100/-1 C/2/100/0", 0},
      {"p", 0xF0, 3, 64, 0, "Q/1/100/-1", 0},
      // lone's only relation is not selected.
      {"lone", 0x80, 1, 64, 0, "", 0},
      {"hub", 0xF0, 1, 3, 0, "R1/1/90/-1 R2/1/80/-1 R3/1/70/-1", 1},
      {"hub", 0xF0, 1, 64, 50, "R1/1/90/-1 R2/1/80/-1 R3/1/70/-1 R4/1/60/-1", 0},
      {"nothere", 0xF0, 1, 64, 0, "552/212", 0},
      // z1 is reachable over x1 and over y1: reported once, on the path met
      // first in breadth order (parent item 0, x1).
      {"m", 0xF0, 2, 64, 0, "X1/1/100/-1 Y1/1/100/-1 Z1/2/100/0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refer(c.word, c.kinds, c.depth, c.max, c.min), c.want) << c.word;
    EXPECT_EQ(st_.result_flag, c.flag) << c.word;
  }
}

TEST_F(Lookup, WordChecks) {
  EXPECT_EQ(Refer("car", 0xF0, 1, 64, 0, 65), "503/210");
  CnetReferOptions o{};
  o.kinds = 0x80;
  o.max_results = 4;
  std::vector<CnetReferItem> items(4);
  CnetReferResult res{items.data(), 0};
  vktCNETrefer(&handle_, "D", dir_.path().c_str(), nullptr, &o, 0, &res, &st_);
  EXPECT_EQ(st_.retcode, 503u);
  EXPECT_EQ(st_.errcode, 209u);
  CnetWordSpec w{};
  w.precision = 100;
  vktCNETrefer(&handle_, "D", dir_.path().c_str(), &w, &o, 0, &res, &st_);
  EXPECT_EQ(st_.errcode, 210u);
  // A list count without a list names no relation kind.
  std::memcpy(w.text, "car", 3);
  w.length = 3;
  o.list_count = 1;
  vktCNETrefer(&handle_, "D", dir_.path().c_str(), &w, &o, 0, &res, &st_);
  EXPECT_EQ(st_.retcode, 503u);
  EXPECT_EQ(st_.errcode, 310u);
}

}  // namespace
