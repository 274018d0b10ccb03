// The share a token's candidate must reach.
#include <gtest/gtest.h>

#include "engine/search/match/aimai.h"

namespace {

TEST(AimaiShareTest, RequiredShare) {
  struct Row {
    int precision, token_units, term_units, share;
  };
  const Row rows[] = {
      {80, 5, 10, 60},   // (-20 x 10 + 500) / 5
      {30, 5, 10, 30},   // -40, raised to min(30, 50)
      {90, 10, 40, 60},  // the floor 50 does not apply
      {80, 10, 10, 80},
      {40, 3, 12, 40},   // far below: the precision itself when under 50
  };
  for (const Row& r : rows) {
    EXPECT_EQ(vktAimaiRequiredShare(r.precision, r.token_units, r.term_units), r.share)
        << r.precision << " " << r.token_units << " " << r.term_units;
  }
}

}  // namespace
