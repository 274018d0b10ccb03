/* The check macro of the C tests: counts a failed condition and reports
 * where it failed. A test returns failures == 0 ? 0 : 1. */
#ifndef VKT_TESTS_SUPPORT_C_CHECK_H_
#define VKT_TESTS_SUPPORT_C_CHECK_H_

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

#endif /* VKT_TESTS_SUPPORT_C_CHECK_H_ */
