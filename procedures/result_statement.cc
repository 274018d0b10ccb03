/*
 * Renders one window of hits as a SELECT in two parallel texts, a reference text with the values
 * written out and a text to send with parameter markers, and collects the values to bind.
 * buildResultStatement resets its output, reads the super block and hands over to ValuesForm or
 * CallerForm, which fetch cached values through Locate and turn them into BoundValue records.
 * MarkerRows and the key list derive their markers from those records, so the bind order must
 * match the order in which the markers appear. bindSqlda comes last, because its descriptor area
 * only points into the finished binds.
 */
#include "procedures/result_statement.h"

#include <charconv>
#include <cstring>

namespace {

using kq5::Dialect;

// KeyValue folds each of these codes into a kq5 type, so none of them reaches a BoundValue or a
// marker.
constexpr int16_t kSqlNumeric = 2;
constexpr int16_t kSqlFloat = 6;
constexpr int16_t kSqlReal = 7;
constexpr int16_t kSqlTinyint = -6;
constexpr int16_t kSqlDateOdbc2 = 9;
constexpr int16_t kSqlTimeOdbc2 = 10;
constexpr int16_t kSqlTimestampOdbc2 = 11;

// Decides the reference text only; the sent text has markers instead. Date and time keys therefore
// stand unquoted in the reference text.
bool QuotedKey(int16_t key_sqltype) {
  return key_sqltype == kq5::kSqlTypeChar || key_sqltype == kq5::kSqlTypeVarchar;
}

// The stored text with every doubled quote made single again.
std::string Undoubled(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    out.push_back(stored[i]);
    // Skips the second quote of a pair: O''Brien becomes O'Brien, four quotes in a row become two,
    // and a lone quote stays.
    if (stored[i] == '\'' && i + 1 < stored.size() && stored[i + 1] == '\'') ++i;
  }
  return out;
}

// The length counts the text alone, without prefix or NUL: "ab" as VARCHAR has length 2 and 5
// bytes of data. The 16-bit casts hold because a value that reaches kStatementLimit (32700, below
// 32767) ends the build.
BoundValue Text(int16_t type, const std::string& text) {
  BoundValue v{type, static_cast<int16_t>(text.size()), {}};
  if (type == kq5::kSqlTypeVarchar) {
    uint16_t len = static_cast<uint16_t>(text.size());
    v.data.assign(reinterpret_cast<const char*>(&len), sizeof len);
  }
  v.data += text;
  v.data.push_back('\0');
  return v;
}

template <typename T>
BoundValue Number(int16_t type, T value) {
  BoundValue v{type, static_cast<int16_t>(sizeof value), {}};
  v.data.assign(reinterpret_cast<const char*>(&value), sizeof value);
  return v;
}

// Succeeds only when the whole text is consumed, so "12abc" or "12 " fails, as does a number out
// of T's range; KeyValue then falls back to decimal text.
template <typename T>
bool ParseNumber(const std::string& text, T* value) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, *value);
  return r.ec == std::errc() && r.ptr == end;
}

// A key bound with the SQL type of the key column: numbers as numbers,
// date-time and decimal values as text of their type.
BoundValue KeyValue(int16_t key_sqltype, std::string_view stored) {
  std::string text = Undoubled(stored);
  switch (key_sqltype) {
    case kq5::kSqlTypeChar:
      return Text(kq5::kSqlTypeChar, text);
    case kq5::kSqlTypeInteger: {
      int32_t n = 0;
      if (ParseNumber(text, &n)) return Number(kq5::kSqlTypeInteger, n);
      break;
    }
    case kq5::kSqlTypeSmallint:
    case kSqlTinyint: {
      int16_t n = 0;
      if (ParseNumber(text, &n)) return Number(kq5::kSqlTypeSmallint, n);
      break;
    }
    case kq5::kSqlTypeBigint: {
      int64_t n = 0;
      if (ParseNumber(text, &n)) return Number(kq5::kSqlTypeBigint, n);
      break;
    }
    case kq5::kSqlTypeDouble:
    case kSqlFloat:
    case kSqlReal: {
      double d = 0;
      if (ParseNumber(text, &d)) return Number(kq5::kSqlTypeDouble, d);
      break;
    }
    case kq5::kSqlTypeDecimal:
    case kSqlNumeric:
      return Text(kq5::kSqlTypeDecimal, text);
    case kq5::kSqlTypeDate:
    case kSqlDateOdbc2:
      return Text(kq5::kSqlTypeDate, text);
    case kq5::kSqlTypeTime:
    case kSqlTimeOdbc2:
      return Text(kq5::kSqlTypeTime, text);
    case kq5::kSqlTypeTimestamp:
    case kSqlTimestampOdbc2:
      return Text(kq5::kSqlTypeTimestamp, text);
    // Takes VARCHAR keys as well as every type not listed above.
    default:
      return Text(kq5::kSqlTypeVarchar, text);
  }
  // A number the column's type does not read: the database converts it.
  return Text(kq5::kSqlTypeDecimal, text);
}

// The cached columns: the names of the super block up to the first empty.
std::vector<std::string_view> ColumnNames(const ShmSuperBlock& sb) {
  std::vector<std::string_view> names;
  for (int c = 0; c < kShmColumns; ++c) {
    // The bounded length copes with a name that fills its field without a NUL.
    size_t n = strnlen(sb.col_name[c], kShmColNameSize);
    // Stopping at the first gap keeps an index into the returned names equal to the cache's column
    // number, which ValuesForm passes to Locate.
    if (n == 0) break;
    names.emplace_back(sb.col_name[c], n);
  }
  return names;
}

// The rows of markers of a VALUES table: `columns` bound values a row,
// each marker as the dialect writes it for the value's type.
std::string MarkerRows(Dialect dialect, const std::vector<BoundValue>& binds, size_t columns) {
  std::string out;
  for (size_t i = 0; i < binds.size(); ++i) {
    // Four binds in two columns give (m,m),(m,m). The count of binds must be a multiple of
    // `columns`, or the last row comes out short.
    out += i % columns == 0 ? (i == 0 ? "(" : "),(") : ",";
    out += kq5::ParameterMarker(dialect, binds[i].type);
  }
  return binds.empty() ? out : out + ")";
}

// Any failure becomes kCacheFault. The view is not a copy; both forms copy it into strings, so the
// finished statement no longer needs the cache.
StatementResult Locate(const ShmSegmentSet* cache, int32_t doc, int column, std::string_view* value) {
  ShmValue v;
  ShmLocate where = shmLocateValue(cache, static_cast<uint32_t>(doc), column, &v);
  if (where != ShmLocate::kOk) return StatementResult::kCacheFault;
  *value = std::string_view(v.data, v.size);
  return StatementResult::kOk;
}

StatementResult ValuesForm(const StatementInput& in, const ShmSuperBlock& sb,
                           const std::vector<WindowHit>& window, ResultStatement* out) {
  std::vector<std::string_view> names = ColumnNames(sb);
  std::string& text = out->text;
  std::string list;
  for (size_t c = 0; c < names.size(); ++c) {
    list += c == 0 ? ' ' : ',';
    list.append(names[c]);
  }
  text = in.ranks ? "select RANKSCORE," : "select ";
  text += list + " from (VALUES ";
  for (size_t r = 0; r < window.size(); ++r) {
    // The score is bound before the row's columns because RANKSCORE leads sent_names; a ranking
    // row is thus one bind wider than the cached columns.
    if (in.ranks) out->binds.push_back(Text(kq5::kSqlTypeVarchar, scoreText(window[r].score)));
    for (size_t c = 0; c < names.size(); ++c) {
      std::string_view value;
      StatementResult located = Locate(in.cache, window[r].doc, static_cast<int>(c), &value);
      if (located != StatementResult::kOk) return located;
      // Tested before the value is appended: 32690 bytes of text and a value of 10 are refused.
      // Quotes and separators added afterwards are left to the final check in
      // buildResultStatement.
      if (text.size() + value.size() >= kStatementLimit) return StatementResult::kTooLong;
      if (c == 0) {
        text += r == 0 ? "(" : ",(";
        if (in.ranks) text += "'" + scoreText(window[r].score) + "',";
        text += "'";
      }
      text.append(value);
      text += c + 1 == names.size() ? "')" : "','";
      // The reference text keeps the doubled quotes, but a bound value is no literal and needs the
      // plain text.
      out->binds.push_back(Text(kq5::kSqlTypeVarchar, Undoubled(value)));
    }
  }
  text += in.ranks ? ") as table (RANKSCORE," : ") as table (";
  text += list + ")";

  std::vector<std::string> sent_names;
  if (in.ranks) sent_names.push_back("RANKSCORE");
  for (std::string_view n : names) sent_names.push_back(kq5::SqlName(n));
  std::string sent_list;
  for (size_t c = 0; c < sent_names.size(); ++c) sent_list += (c == 0 ? "" : ", ") + sent_names[c];
  out->sent = "select " + sent_list + " from " +
              kq5::NamedValuesTable(in.dialect, MarkerRows(in.dialect, out->binds, sent_names.size()), sent_names,
                                    kValuesAlias);
  return StatementResult::kOk;
}

// Reads only column 0, the key, of each hit. Key and rank binds are gathered separately, since one
// key may be bound in both lists and the lists are joined only once the placeholders are known to
// match.
StatementResult CallerForm(const StatementInput& in, const ShmSuperBlock& sb,
                           const std::vector<WindowHit>& window, ResultStatement* out) {
  bool quoted = QuotedKey(sb.key_sqltype);
  std::string key_list, rank_list;
  std::vector<BoundValue> key_binds, rank_binds;
  for (size_t r = 0; r < window.size(); ++r) {
    std::string_view key;
    StatementResult located = Locate(in.cache, window[r].doc, 0, &key);
    if (located != StatementResult::kOk) return located;
    std::string key_text = quoted ? "'" + std::string(key) + "'" : std::string(key);
    std::string score = scoreText(window[r].score);
    if (r > 0) {
      key_list += ",";
      if (in.ranks) rank_list += ",";
    } else if (in.ranks) {
      rank_list += " JOIN (VALUES";
    }
    key_list += key_text;
    key_binds.push_back(KeyValue(sb.key_sqltype, key));
    if (in.ranks) {
      rank_list += "(" + key_text + "," + score + ")";
      rank_binds.push_back(KeyValue(sb.key_sqltype, key));
      rank_binds.push_back(Text(kq5::kSqlTypeDecimal, score));
    }
    // Tested after each row, so the lists outgrow the limit by one row at most.
    if (in.sql_statement.size() + key_list.size() + rank_list.size() >= kStatementLimit) return StatementResult::kTooLong;
  }
  if (in.ranks) rank_list += ") AS TABLE (JOINID,RSCORE) ON JOINID = ";

  std::string sent_keys, sent_ranks;
  for (size_t r = 0; r < key_binds.size(); ++r) {
    sent_keys += (r == 0 ? "" : ",") + kq5::ParameterMarker(in.dialect, key_binds[r].type);
  }
  if (in.ranks) {
    sent_ranks = " JOIN " +
                 kq5::NamedValuesTable(in.dialect, MarkerRows(in.dialect, rank_binds, 2), {"JOINID", "RSCORE"},
                                       kValuesAlias) +
                 " ON JOINID = ";
  }

  // The placeholders: "%s" each, "%%" one percent sign.
  int32_t found = 0;
  std::string_view s = in.sql_statement;
  // Skipping both characters of a pair makes "%%s" a percent sign followed by an s, not a
  // placeholder. The copying loop below must pair characters the same way, or the count would not
  // match its replacements.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (s[i + 1] == 's') ++found;
    if (s[i + 1] == 's' || s[i + 1] == '%') ++i;
  }
  out->placeholders_found = found;
  out->placeholders_needed = in.ranks ? 2 : 1;
  // This equality also keeps `next` within the two-entry arrays below.
  if (found != out->placeholders_needed) return StatementResult::kPlaceholders;

  const std::string* lists[2] = {in.ranks ? &rank_list : &key_list, &key_list};
  const std::string* sent_lists[2] = {in.ranks ? &sent_ranks : &sent_keys, &sent_keys};
  int next = 0;
  std::string& text = out->text;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 1 < s.size() && (s[i + 1] == 's' || s[i + 1] == '%')) {
      if (s[i + 1] == 's') {
        text += *lists[next];
        out->sent += *sent_lists[next];
        ++next;
      } else {
        text += '%';
        out->sent += '%';
      }
      ++i;
      continue;
    }
    text += s[i];
    out->sent += s[i];
  }
  // Follows the placeholders: two ranked hits bind k1, score1, k2, score2, then k1, k2.
  if (in.ranks) out->binds = rank_binds;
  out->binds.insert(out->binds.end(), key_binds.begin(), key_binds.end());
  return StatementResult::kOk;
}

}  // namespace

// The buffer suffices for any finite float: the largest has 39 digits before the point, plus sign,
// point and six decimals.
std::string scoreText(float score) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(score), std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return "0.000000";
  return std::string(buf, r.ptr);
}

StatementResult buildResultStatement(const StatementInput& in, const std::vector<WindowHit>& window,
                                     ResultStatement* out) {
  *out = ResultStatement();
  const ShmSuperBlock* sb = shmSuper(in.cache);
  if (sb == nullptr) return StatementResult::kCacheFault;
  StatementResult r = in.from_caller ? CallerForm(in, *sb, window, out) : ValuesForm(in, *sb, window, out);
  if (r != StatementResult::kOk) {
    // Drops the partial text, but the placeholder counts stay, as the caller puts them into its
    // message.
    out->text.clear();
    return r;
  }
  // Complete: recorded, then the final check.
  out->length = static_cast<uint16_t>(out->text.size() > UINT16_MAX ? UINT16_MAX : out->text.size());
  // Catches what the builders add after their own tests, such as the closing column list. Here the
  // text is kept.
  if (out->text.size() >= kStatementLimit) return StatementResult::kTooLong;
  return StatementResult::kOk;
}

std::vector<unsigned char> bindSqlda(const std::vector<BoundValue>& binds, std::vector<int16_t>* indicators) {
  int n = static_cast<int>(binds.size());
  std::vector<unsigned char> bytes(kq5::SqldaSize(n), 0);
  auto* da = reinterpret_cast<kq5::sqlda*>(bytes.data());
  std::memcpy(da->sqldaid, "SQLDA   ", 8);
  da->sqldabc = static_cast<int32_t>(bytes.size());
  da->sqln = da->sqld = static_cast<int16_t>(n);
  // Sized before the loop takes addresses of its elements; resizing it later would leave the
  // entries dangling.
  indicators->assign(binds.size(), 0);
  for (int i = 0; i < n; ++i) {
    const BoundValue& b = binds[static_cast<size_t>(i)];
    // Points at the string's own buffer, so `binds` must not be changed, moved element by element
    // or destroyed while the area is in use.
    da->sqlvar[i] = kq5::sqlvar{b.type, b.length, const_cast<char*>(b.data.data()),
                                &(*indicators)[static_cast<size_t>(i)]};
  }
  return bytes;
}
