// A descriptor area for a search procedure's call, laid out as the
// procedure host lays it out: INTEGER 4 bytes, CHAR(n) n + 1 bytes,
// VARCHAR(n) a 16-bit length and n + 1 bytes, a 16-bit indicator each, NULL
// as indicator -1 with a zeroed buffer.
#ifndef KQ5_TESTS_PROCEDURES_DESCRIPTOR_H_
#define KQ5_TESTS_PROCEDURES_DESCRIPTOR_H_

#include <cstring>
#include <string>
#include <vector>

#include "procedures/procedure_params.h"

namespace proctest {

// Owns the descriptor and all the memory it points to. The entries hold addresses inside buffers_
// and indicators_, so neither may be resized after the constructor, and an object is meant to be
// used where it was built.
class Descriptor {
 public:
  explicit Descriptor(Family family) : family_(family) {
    const FamilyParams& f = familyParams(family);
    bytes_.assign(kq5::SqldaSize(f.count), 0);
    buffers_.resize(static_cast<size_t>(f.count));
    indicators_.assign(static_cast<size_t>(f.count), 0);
    kq5::sqlda* d = da();
    // Exactly eight characters, the name padded with three spaces; no NUL is copied.
    std::memcpy(d->sqldaid, "SQLDA   ", 8);
    d->sqldabc = static_cast<int32_t>(bytes_.size());
    d->sqln = d->sqld = static_cast<int16_t>(f.count);
    for (int i = 0; i < f.count; ++i) {
      const ParamSpec& p = paramSpec(f, i);
      int16_t len = 4;
      if (p.sqltype != kq5::kSqlTypeInteger) len = DeclaredLength(p.name);
      // VARCHAR adds three bytes, two for the length and one for a NUL: searchTerm with 32000
      // takes 32003.
      size_t size = p.sqltype == kq5::kSqlTypeInteger ? 4
                    : p.sqltype == kq5::kSqlTypeChar  ? static_cast<size_t>(len) + 1
                                                      : static_cast<size_t>(len) + 3;
      buffers_[static_cast<size_t>(i)].assign(size, 0);
      d->sqlvar[i] = kq5::sqlvar{p.sqltype, len, buffers_[static_cast<size_t>(i)].data(),
                                 &indicators_[static_cast<size_t>(i)]};
      // Outputs start as NULL, so a test can see whether the procedure set them.
      if (p.out) indicators_[static_cast<size_t>(i)] = kq5::kSqlIndNull;
    }
  }

  kq5::sqlda* da() { return reinterpret_cast<kq5::sqlda*>(bytes_.data()); }
  kq5::sqlvar& var(int i) { return da()->sqlvar[i]; }
  // Answers -1 for a name the family does not have. The setters and getters use the answer
  // unchecked, so their names must belong to the family.
  int Position(const char* name) const {
    const FamilyParams& f = familyParams(family_);
    for (int i = 0; i < f.count; ++i) {
      if (std::strcmp(paramSpec(f, i).name, name) == 0) return i;
    }
    return -1;
  }

  Descriptor& Int(const char* name, int32_t v) {
    int i = Position(name);
    std::memcpy(var(i).sqldata, &v, sizeof v);
    *var(i).sqlind = 0;
    return *this;
  }
  // The text must fit the declared length. For a VARCHAR "abc", the first two bytes hold 3 and the
  // text starts at offset 2; the cleared rest ends it with a NUL.
  Descriptor& Text(const char* name, const std::string& v) {
    int i = Position(name);
    std::vector<char>& b = buffers_[static_cast<size_t>(i)];
    std::fill(b.begin(), b.end(), 0);
    if (var(i).sqltype == kq5::kSqlTypeVarchar) {
      uint16_t n = static_cast<uint16_t>(v.size());
      std::memcpy(b.data(), &n, sizeof n);
      std::memcpy(b.data() + 2, v.data(), v.size());
    } else {
      std::memcpy(b.data(), v.data(), v.size());
    }
    *var(i).sqlind = 0;
    return *this;
  }
  // Clears the buffer too, as the host does for NULL.
  Descriptor& Null(const char* name) {
    int i = Position(name);
    std::vector<char>& b = buffers_[static_cast<size_t>(i)];
    std::fill(b.begin(), b.end(), 0);
    *var(i).sqlind = kq5::kSqlIndNull;
    return *this;
  }

  int32_t OutInt(const char* name) {
    // Copied out, since a char buffer is not an int32_t object.
    int32_t v;
    std::memcpy(&v, var(Position(name)).sqldata, sizeof v);
    return v;
  }
  // Reads up to the first NUL, so it suits CHAR outputs only; a VARCHAR begins with its length.
  std::string OutChar(const char* name) { return std::string(var(Position(name)).sqldata); }
  int16_t Indicator(const char* name) { return *var(Position(name)).sqlind; }

 private:
  // Names not listed get the directory length. A new text parameter of another length needs its
  // own line here.
  static int16_t DeclaredLength(const char* name) {
    if (std::strcmp(name, "searchTerm") == 0) return 32000;
    if (std::strcmp(name, "sqlStatement") == 0) return 500;
    if (std::strcmp(name, "userInfo") == 0) return 1024;
    if (std::strcmp(name, "indexname") == 0) return kIndexNameLength;
    if (std::strcmp(name, "wordCounts") == 0) return kWordCountsLength;
    return kDirectoryLength;
  }

  Family family_;
  std::vector<unsigned char> bytes_;
  std::vector<std::vector<char>> buffers_;
  std::vector<int16_t> indicators_;
};

}  // namespace proctest

#endif  // KQ5_TESTS_PROCEDURES_DESCRIPTOR_H_
