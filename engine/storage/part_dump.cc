/*
 * Turns key entries, key directory entries and index headers into readable text for dumps, as
 * name=value fields. Three small helpers append to one string and agree on spacing through its
 * last character: a field puts a space before itself unless the string is empty or ends in a
 * newline. An entry comes out as a single line without a final newline, while the header puts each
 * field on its own line and then formats its markers through the key entry formatter.
 */
#include "engine/storage/part_dump.h"

#include <cstdio>

namespace {

// hex_digits 0: decimal; else hexadecimal with at least that many digits.
void Add(std::string* s, const char* name, long v, int hex_digits = 0) {
  // The buffer bounds name and value together: snprintf cuts whatever goes past 63 characters, so
  // field names have to stay short.
  char buf[64];
  if (hex_digits > 0) {
    // The width counts digits only, not the 0x: a value of 5 with hex_digits 2 gives 0x05, and a
    // longer value is not cut.
    std::snprintf(buf, sizeof buf, "%s=0x%0*lx", name, hex_digits, v);
  } else {
    std::snprintf(buf, sizeof buf, "%s=%ld", name, v);
  }
  if (!s->empty() && s->back() != '\n') s->push_back(' ');
  s->append(buf);
}

// Raw bytes go out as hex, so a zero or newline byte in a key can neither end the text nor break
// the line.
void AddBytes(std::string* s, const char* name, const unsigned char* p, size_t n) {
  if (!s->empty() && s->back() != '\n') s->push_back(' ');
  s->append(name).push_back('=');
  s->append(vktHexBytes(p, n));
}

void Line(std::string* s) { s->push_back('\n'); }

// A space counts as unprintable here, since it separates fields: 0x41 gives A, but 0x20 gives 0x20
// in digits.
std::string KindText(uint8_t kind) {
  char buf[8];
  if (kind > 0x20 && kind < 0x7F) {
    std::snprintf(buf, sizeof buf, "%c", kind);
  } else {
    std::snprintf(buf, sizeof buf, "0x%02x", kind);
  }
  return buf;
}

}  // namespace

std::string vktHexBytes(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0x3F gives 3, then f.
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0xF]);
  }
  return out;
}

std::string vktFormatKeyEntry(const KeyEntry& e) {
  std::string s = "kind=" + KindText(e.kind);
  Add(&s, "entry_count", e.entry_count);
  // A continuation entry shows its sequence, key length and tail instead of the key and posting
  // fields, hence the early return.
  if (e.kind == kVktKeyContinuation) {
    Add(&s, "sequence", e.sequence);
    Add(&s, "key_length", e.key_length);
    AddBytes(&s, "tail", e.tail, sizeof e.tail);
    return s;
  }
  AddBytes(&s, "key", e.key, sizeof e.key);
  Add(&s, "storage_kind", e.storage_kind);
  Add(&s, "length_high", e.length_high);
  Add(&s, "offset_high", e.offset_high);
  Add(&s, "offset_low", static_cast<long>(e.offset_low));
  Add(&s, "posting_length", static_cast<long>(e.posting_length));
  Add(&s, "last_doc", e.last_doc);
  Add(&s, "doc_count", e.doc_count);
  return s;
}

std::string vktFormatKeyDirEntry(const KeyDirEntry& d) {
  std::string s;
  AddBytes(&s, "unit", d.unit, sizeof d.unit);
  Add(&s, "first_entry", d.first_entry);
  Add(&s, "posting_total", static_cast<long>(d.posting_total));
  Add(&s, "rank", d.rank);
  return s;
}

std::string vktFormatIndexHeader(const IndexHeader& h) {
  std::string s;
  bool printable = true;
  // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
  // 0x7F).
  for (char c : h.tag) printable = printable && c > 0x20 && c < 0x7F;
  if (printable) {
    // The explicit length means the tag needs no terminating zero.
    s.append("tag=").append(h.tag, 4);
  } else {
    AddBytes(&s, "tag", reinterpret_cast<const unsigned char*>(h.tag), 4);
  }
  // This newline also keeps the next field from starting with a space.
  Line(&s);
  // clang-format off
  Add(&s, "ngram_length", h.ngram_length); Line(&s);
  Add(&s, "unit_width", h.unit_width); Line(&s);
  Add(&s, "codepage", h.codepage); Line(&s);
  Add(&s, "index_purpose", h.index_purpose); Line(&s);
  Add(&s, "disable", h.disable, 2); Line(&s);
  Add(&s, "word_rule", h.word_rule); Line(&s);
  Add(&s, "header_word", static_cast<long>(h.header_word), 8); Line(&s);
  Add(&s, "mark_class1", h.mark_class1, 2); Line(&s);
  Add(&s, "mark_class2", h.mark_class2, 2); Line(&s);
  Add(&s, "hangul_class", h.hangul_class, 2); Line(&s);
  Add(&s, "x_class", h.x_class, 2); Line(&s);
  AddBytes(&s, "reserved20", h.reserved20, sizeof h.reserved20); Line(&s);
  Add(&s, "x_ngram_length", h.x_ngram_length); Line(&s);
  Add(&s, "highest_key_doc", h.highest_key_doc); Line(&s);
  Add(&s, "highest_doc", h.highest_doc); Line(&s);
  Add(&s, "partition_counter", h.partition_counter); Line(&s);
  Add(&s, "partition_length", h.partition_length); Line(&s);
  Add(&s, "df_keys", h.df_keys); Line(&s);
  Add(&s, "df_entries", h.df_entries); Line(&s);
  Add(&s, "v_keys", h.v_keys); Line(&s);
  Add(&s, "v_entries", h.v_entries); Line(&s);
  Add(&s, "dir_rows", h.dir_rows); Line(&s);
  Add(&s, "size_mb", h.size_mb); Line(&s);
  Add(&s, "doc_count", h.doc_count); Line(&s);
  Add(&s, "v_keys_outside_x", h.v_keys_outside_x); Line(&s);
  Add(&s, "d_keys", h.d_keys); Line(&s);
  Add(&s, "reserved84", h.reserved84); Line(&s);
  Add(&s, "time", static_cast<long>(h.time)); Line(&s);
  Add(&s, "fixed_unit_width", h.fixed_unit_width); Line(&s);
  Add(&s, "record_block_size", h.record_block_size); Line(&s);
  Add(&s, "first_block_size", h.first_block_size); Line(&s);
  Add(&s, "block_size", h.block_size); Line(&s);
  Add(&s, "block_threshold", h.block_threshold); Line(&s);
  Add(&s, "block_flags", h.block_flags, 2); Line(&s);
  Add(&s, "stop_word_flag", h.stop_word_flag, 2); Line(&s);
  AddBytes(&s, "reserved104", h.reserved104, sizeof h.reserved104); Line(&s);
  // clang-format on
  for (int k = 0; k < kVktMarkerCount; ++k) {
    char label[32];
    std::snprintf(label, sizeof label, "markers[%d]: ", k);
    // The entry is built in a string of its own, so its first field follows the label directly;
    // the newline comes from here.
    s.append(label).append(vktFormatKeyEntry(h.markers[k]));
    Line(&s);
  }
  return s;
}
