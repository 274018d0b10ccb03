/*
 * Checks how parameter texts and external names are read. Accepted parameter lists go through
 * ParseParameters and back through DescribeParameter, so one string compares mode, name, type and
 * length, while refused ones must leave a reason. SplitExternalName is held to a bare library name
 * and an entry name with a '!' between them.
 */
#include "platform/kq5/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kq5/sqlda.h"

namespace kq5 {
namespace {

std::string Described(const std::vector<ParamDecl>& params) {
  std::string out;
  for (const ParamDecl& p : params) out += (out.empty() ? "" : ", ") + DescribeParameter(p);
  return out;
}

TEST(RegistryTest, ReadsParameterTexts) {
  struct Row {
    const char* text;
    const char* described;
  };
  // The last row shows the defaults: a missing mode is read as in and CHARACTER without a length
  // as char(1), while INT and the two VARYING spellings come back as integer and varchar. An empty
  // text is a valid list of no parameters.
  const Row rows[] = {
      {"out totalDocs integer, in searchTerm varchar(32000), in indexname char(50),  in "
       "tmp_directory  char(100), out wordCounts char(250)",
       "out totalDocs integer, in searchTerm varchar(32000), in indexname char(50), in "
       "tmp_directory char(100), out wordCounts char(250)"},
      {"", ""},
      {"IN A INT, INOUT B CHARACTER, C CHAR VARYING (7), OUT D CHARACTER VARYING(32767)",
       "in A integer, inout B char(1), in C varchar(7), out D varchar(32767)"},
  };
  for (const Row& r : rows) {
    std::vector<ParamDecl> params;
    std::string reason;
    ASSERT_TRUE(ParseParameters(r.text, &params, &reason)) << r.text << ": " << reason;
    EXPECT_EQ(Described(params), r.described);
  }
  std::vector<ParamDecl> params;
  std::string reason;
  ASSERT_TRUE(ParseParameters("in s varchar(40)", &params, &reason));
  EXPECT_EQ(params[0].type, kSqlTypeVarchar);
  EXPECT_EQ(params[0].length, 40);
}

TEST(RegistryTest, RefusesParametersItCannotPass) {
  const char* texts[] = {
      "in d decimal(9,2)",     // a type the host does not pass
      "in v varchar",          // no length
      "in c char(0)",          // lengths 1 to 32767
      "in c char(32768)",
      "in c char(x)",
      "in c char(12abc)",
      "in c char(1_0)",
      "in a integer,",         // nothing after the comma
      "in a integer,, in b integer",
      "in a integer not null",
      "out",
  };
  for (const char* t : texts) {
    std::vector<ParamDecl> params;
    std::string reason;
    EXPECT_FALSE(ParseParameters(t, &params, &reason)) << t;
    EXPECT_FALSE(reason.empty()) << t;
  }
}

TEST(RegistryTest, ExternalNameNamesAPlainLibrary) {
  std::string lib, entry, reason;
  ASSERT_TRUE(SplitExternalName("qtsfpssp!textSearch_u", &lib, &entry, &reason));
  EXPECT_EQ(lib, "qtsfpssp");
  EXPECT_EQ(entry, "textSearch_u");
  // Refused are path parts or a suffix in the library, a missing '!', an empty half on either side
  // of it, and an entry that is no C identifier, such as 9x or a-b.
  for (const char* bad : {"../lib!echo", "/usr/lib/x!echo", "lib.so!echo", "qtsfpssp", "!echo",
                          "qtsfpssp!", "qtsfpssp!9x", "qtsfpssp!a-b"}) {
    EXPECT_FALSE(SplitExternalName(bad, &lib, &entry, &reason)) << bad;
  }
}

}  // namespace
}  // namespace kq5
