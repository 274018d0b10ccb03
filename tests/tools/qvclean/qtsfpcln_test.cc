// The marker path of a catalogue row: directory and identifier joined with
// nothing between, cut at the first blank, ".SHM" appended; no path outside
// the index's directory.
#include "tools/qvclean/qtsfpcln.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MarkerCase {
  const char* directory;
  const char* id;
  const char* marker;  // nullptr: the row names no marker
};

TEST(QvcleanMarkerPath, Rows) {
  const MarkerCase cases[] = {
      {"/idx/", "DOC1     ", "/idx/DOC1.SHM"},  // the padding of CHAR(9) goes
      {"/idx/", "DOC1", "/idx/DOC1.SHM"},
      {"/idx", "DOC1", "/idxDOC1.SHM"},         // nothing is put between
      {"", "DOC1", "DOC1.SHM"},
      {"/my idx/", "DOC1", nullptr},             // cut inside the directory
      {"/idx/", " DOC1", nullptr},               // nothing left of the identifier
      {"/idx/", "", nullptr},
      {"/idx/", "../DOC1", nullptr},             // a separator leaves the directory
      {"/idx/", "A/B", nullptr},
      {"/idx/", "DOC1 /X", "/idx/DOC1.SHM"},     // cut before the separator
  };
  for (const MarkerCase& c : cases) {
    char marker[160] = "junk";
    bool ok = clnMarkerPath(c.directory, c.id, marker, sizeof marker);
    EXPECT_EQ(ok, c.marker != nullptr) << c.directory << "|" << c.id;
    EXPECT_EQ(std::string(marker), c.marker == nullptr ? "" : c.marker)
        << c.directory << "|" << c.id;
  }
}

TEST(QvcleanMarkerPath, LongestRowFitsAndShortBufferRefuses) {
  std::string dir = "/" + std::string(126, 'd') + "/";
  std::string id(18, 'I');
  char marker[kClnDirectorySize + kClnIdSize + 4];
  ASSERT_TRUE(clnMarkerPath(dir.c_str(), id.c_str(), marker, sizeof marker));
  EXPECT_EQ(std::string(marker), dir + id + ".SHM");
  char small[16] = "junk";
  EXPECT_FALSE(clnMarkerPath("/idx/", "DOC12345", small, sizeof small));
  EXPECT_STREQ(small, "");
}

}  // namespace
