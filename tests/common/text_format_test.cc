#include "common/text_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text is whole whatever its length: below, at and above the sizes
// of the fixed buffers the formatters it replaced used (256, 1024).
TEST(FormatText, WholeAtEveryLength) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{1023}, size_t{1024}, size_t{70000}}) {
    std::string piece(n, 'x');
    EXPECT_EQ("<" + piece + ">", FormatText("<%s>", piece.c_str())) << n;
  }
}

TEST(FormatText, AsPrintfPrintsIt) {
  EXPECT_EQ("", FormatText("%s", ""));
  EXPECT_EQ("CREATE INDEX KQ5QV.INX_1 ON T (K)", FormatText("CREATE INDEX KQ5QV.%s_%d ON %s (%s)", "INX", 1, "T", "K"));
  EXPECT_EQ("TRIGGER KQ5QV.ABC_UPD", FormatText("TRIGGER KQ5QV.%.*s_%s", 3, "ABCDEF", "UPD"));
  EXPECT_EQ("  1.25000e+00", FormatText("%13.5e", 1.25));
}

}  // namespace
