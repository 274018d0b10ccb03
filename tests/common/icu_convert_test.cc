// Code-page conversion through ICU: terms, index text, Thai word breaks,
// tags, the result codes of the old ICU release and two threads at once.
#include "common/icu_convert.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unicode/putil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

// A message file whose texts echo number, tokens and code:
// "[7454:U_FILE_ACCESS_ERROR:: 99999 ]".
class Messages : public testing::Environment {
 public:
  void SetUp() override {
    std::string msg = dir_.Path("msg");
    mkdir(msg.c_str(), 0700);
    std::string text;
    for (int n : {7101, 7452, 7453, 7454, 7455}) {
      char line[64];
      std::snprintf(line, sizeof(line), "%-8d[%d:%%s1:%%s2:%%d1]\n", n, n);
      text += line;
    }
    vkttest::WriteFile(msg + "/qtsfpapi.dat", text);
    setenv("KQ5QVPATH", dir_.path().c_str(), 1);
  }

 private:
  vkttest::TempDir dir_;
};
testing::Environment* const kMessages = testing::AddGlobalTestEnvironment(new Messages);

std::string Hex(const std::string& bytes) {
  return vkttest::ToHexRun(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()));
}

struct Term {
  int32_t ccsid;
  std::string text;
  std::string utf8;
};

std::string ConvertTerm(const std::string& text, int32_t ccsid, int* result) {
  char out[kTermUtf8Max + 1] = {0};
  *result = convertTermToUtf8(text.c_str(), out, ccsid);
  return out;
}

TEST(ConvertTermToUtf8, ConvertsFromTheDatabasePage) {
  const Term kTerms[] = {
      {1252, "caf\xe9", "caf\xc3\xa9"},
      {850, "na\x8bve", "na\xc3\xafve"},
      {943, "\x93\xfa\x96\x7b", "\xe6\x97\xa5\xe6\x9c\xac"},  // two double-byte characters
      {874, "\xc0\xd2\xc9\xd2",
       "\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2"},  // no word breaks
      // Bytes the page does not assign are substituted, not refused.
      {943, "a\x80z", "a\x1az"},
      {874, "a\x80z", "a\xef\xbf\xbdz"},
  };
  for (const Term& t : kTerms) {
    int result = -1;
    testing::internal::CaptureStdout();
    std::string utf8 = ConvertTerm(t.text, t.ccsid, &result);
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << t.ccsid;
    EXPECT_EQ(0, result) << t.ccsid;
    EXPECT_EQ(Hex(t.utf8), Hex(utf8)) << t.ccsid;
  }
}

TEST(ConvertTermToUtf8, OverflowAndMissingConverterAreReported) {
  int result = 0;
  testing::internal::CaptureStdout();
  // 501 characters of two UTF-8 bytes each.
  ConvertTerm(std::string(501, '\xe9'), 1252, &result);
  EXPECT_EQ("\n[7455:UTF-8:U_INDEX_OUTOFBOUNDS_ERROR: 0 ] \n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(kIcuFullTarget, result);
  // 500 of them fit exactly.
  std::string fits = ConvertTerm(std::string(500, '\xe9'), 1252, &result);
  EXPECT_EQ(0, result);
  EXPECT_EQ(1000u, strnlen(fits.c_str(), kTermUtf8Max + 1));

  testing::internal::CaptureStdout();
  ConvertTerm("x", 99999, &result);
  EXPECT_EQ("\n[7454:U_FILE_ACCESS_ERROR:: 99999 ] \n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(U_FILE_ACCESS_ERROR, result);
}

// toIndexText through a converter of the page.
std::string IndexText(int32_t ccsid, const std::string& text, int* result) {
  UConverter* db = nullptr;
  EXPECT_EQ(0, openCcsidConverter(ccsid, &db)) << ccsid;
  char* out = nullptr;
  int32_t length = -1;
  *result = toIndexText(db, text.data(), static_cast<int32_t>(text.size()), &out, &length);
  std::string utf8 = out == nullptr ? std::string() : std::string(out, static_cast<size_t>(length));
  std::free(out);
  ucnv_close(db);
  return utf8;
}

TEST(ToIndexText, MultiByteTextEndsWithNulsForCharactersNotProduced) {
  int result = -1;
  // Four bytes make room for four characters; two are produced.
  std::string utf8 = IndexText(943, "\x93\xfa\x96\x7b", &result);
  EXPECT_EQ(0, result);
  EXPECT_EQ("e697a5e69cac0000", Hex(utf8));
  // A single-byte page produces exactly its characters.
  EXPECT_EQ("636166c3a9", Hex(IndexText(1252, "caf\xe9", &result)));
  EXPECT_EQ("", Hex(IndexText(1252, "", &result)));
  EXPECT_EQ(0, result);
}

TEST(ToIndexText, ThaiWordsGetBlanksAfterThem) {
  struct Row {
    std::string text;
    std::string utf8;
  };
  const Row kRows[] = {
      // Two words: a blank at the boundary between them and at the end.
      {"\xc0\xd2\xc9\xd2\xe4\xb7\xc2",
       "\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2 \xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2 "},
      // The boundaries after "abc" and after its blank follow ASCII: none.
      {"abc \xe4\xb7\xc2", "abc \xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2 "},
      {"abc", "abc"},
  };
  for (const Row& r : kRows) {
    int result = -1;
    EXPECT_EQ(Hex(r.utf8), Hex(IndexText(874, r.text, &result))) << r.text;
    EXPECT_EQ(0, result);
  }
}

TEST(ConvertTagToUtf8, KeepsTheUtf8LengthAndRefusesWhatDoesNotFit) {
  TagEntry tag{}, converted{};
  std::strcpy(tag.text, "caf\xe9:");
  tag.length = 5;
  std::memset(&converted, 0x55, sizeof(converted));
  ASSERT_EQ(0, convertTagToUtf8(&tag, &converted, 1252));
  EXPECT_EQ(std::string("caf\xc3\xa9:"), converted.text);
  EXPECT_EQ(6, converted.length);
  EXPECT_EQ(std::string(26, '\0'), std::string(converted.text + 6, 26));

  // 16 characters of two UTF-8 bytes: 32 bytes do not fit the 31.
  std::memset(tag.text, '\xe9', 16);
  tag.text[16] = '\0';
  tag.length = 16;
  testing::internal::CaptureStdout();
  EXPECT_EQ(kIcuFullTarget, convertTagToUtf8(&tag, &converted, 1252));
  EXPECT_EQ("\n[7455:UTF-8:U_INDEX_OUTOFBOUNDS_ERROR: 0 ] \n",
            testing::internal::GetCapturedStdout());

  // 32 characters do not fit the UCS-2 buffer of 31.
  std::memset(tag.text, 'a', sizeof(tag.text));
  tag.length = 32;
  testing::internal::CaptureStdout();
  EXPECT_EQ(kIcuFullTarget, convertTagToUtf8(&tag, &converted, 1252));
  EXPECT_EQ("\n[7452:U_INDEX_OUTOFBOUNDS_ERROR:: 0 ] \n", testing::internal::GetCapturedStdout());

  // A length beyond the entry reads nothing past it.
  tag.length = 33;
  EXPECT_EQ(kIcuIllegalArgument, convertTagToUtf8(&tag, &converted, 1252));
  testing::internal::CaptureStdout();
  EXPECT_EQ(U_FILE_ACCESS_ERROR, convertTagToUtf8(&converted, &tag, 99999));
  EXPECT_EQ("\n[7454:U_FILE_ACCESS_ERROR:: 99999 ] \n", testing::internal::GetCapturedStdout());
}

TEST(IcuResult, MapsToTheOldReleasesCodes) {
  const struct {
    UErrorCode status;
    int result;
  } kRows[] = {
      {U_ZERO_ERROR, 0},
      {U_AMBIGUOUS_ALIAS_WARNING, 0},  // ucnv_openCCSID(943)
      {U_USING_DEFAULT_WARNING, 0},    // ubrk_open(..., "th", ...)
      {U_BUFFER_OVERFLOW_ERROR, 8},
      {U_INDEX_OUTOFBOUNDS_ERROR, 8},
      {U_FILE_ACCESS_ERROR, 4},
      {U_USING_FALLBACK_WARNING, U_USING_FALLBACK_WARNING},
  };
  for (const auto& r : kRows) EXPECT_EQ(r.result, icuResult(r.status)) << u_errorName(r.status);
  EXPECT_STREQ("U_INDEX_OUTOFBOUNDS_ERROR", icuErrorName(kIcuFullTarget));
  EXPECT_STREQ("U_FILE_ACCESS_ERROR", icuErrorName(U_FILE_ACCESS_ERROR));
  UConverter* c = nullptr;
  EXPECT_EQ(0, openCcsidConverter(943, &c));  // an ambiguous alias opens
  ucnv_close(c);
}

TEST(ConvertTermToUtf8, TwoThreadsConvertDifferentPagesAtOnce) {
  auto loop = [](int32_t ccsid, std::string text, std::string utf8, int* wrong) {
    for (int i = 0; i < 300; ++i) {
      char out[kTermUtf8Max + 1] = {0};
      if (convertTermToUtf8(text.c_str(), out, ccsid) != 0 || utf8 != out) ++*wrong;
    }
  };
  int wrong_a = 0, wrong_b = 0;
  std::thread a(
      loop, 1252, std::string(300, '\xe9'),
      [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "\xc3\xa9";
        return s;
      }(),
      &wrong_a);
  std::thread b(loop, 943, std::string("\x93\xfa\x96\x7b"), std::string("\xe6\x97\xa5\xe6\x9c\xac"),
                &wrong_b);
  a.join();
  b.join();
  EXPECT_EQ(0, wrong_a);
  EXPECT_EQ(0, wrong_b);
}

TEST(SetIcuDataDir, PointsAtTheHomeDataFolderOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KQ5QV_INSTOWNERHOMEDIR", "/srv/kq5", 1);
        setIcuDataDir();
        setenv("KQ5QV_INSTOWNERHOMEDIR", "/other", 1);
        setIcuDataDir();
        std::exit(std::string(u_getDataDirectory()) == "/srv/kq5/data/" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        unsetenv("KQ5QV_INSTOWNERHOMEDIR");
        setIcuDataDir();
        char out[kTermUtf8Max + 1] = {0};
        // ICU keeps the data built into its library.
        std::exit(convertTermToUtf8("caf\xe9", out, 1252) == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
