#include "platform/kq5/dialect.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/kq5/sqlda.h"

namespace kq5 {

namespace {

enum class Tok { kSpace, kWord, kNumber, kString, kQuotedName, kPunct };

struct Token {
  Tok kind;
  std::string_view text;
};

bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
         c == '@';
}

// Splits a statement into tokens. A literal ('...', '' inside) or a quoted
// name ("...", "" inside) is one token, also when it is not closed.
std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char c = s[i];
    Tok kind;
    if (std::isspace(static_cast<unsigned char>(c))) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      kind = Tok::kSpace;
    } else if (c == '\'' || c == '"') {
      ++i;
      while (i < s.size()) {
        if (s[i] == c) {
          if (i + 1 < s.size() && s[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      kind = c == '\'' ? Tok::kString : Tok::kQuotedName;
    } else if (IsWordStart(c)) {
      while (i < s.size() && IsWordChar(s[i])) ++i;
      kind = Tok::kWord;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      kind = Tok::kNumber;
    } else {
      ++i;
      kind = Tok::kPunct;
    }
    out.push_back(Token{kind, s.substr(start, i - start)});
  }
  return out;
}

// How a TYPE('x') cast is written per dialect.
struct CastType {
  const char* name;
  const char* sqlite;
  const char* postgres;
};
constexpr CastType kCastTypes[] = {
    {"CHAR", "TEXT", "VARCHAR"},         {"CHARACTER", "TEXT", "VARCHAR"},
    {"VARCHAR", "TEXT", "VARCHAR"},      {"CLOB", "TEXT", "TEXT"},
    {"GRAPHIC", "TEXT", "VARCHAR"},      {"VARGRAPHIC", "TEXT", "VARCHAR"},
    {"DATE", "TEXT", "DATE"},            {"TIME", "TEXT", "TIME"},
    {"TIMESTAMP", "TEXT", "TIMESTAMP"},  {"SMALLINT", "INTEGER", "SMALLINT"},
    {"INTEGER", "INTEGER", "INTEGER"},   {"INT", "INTEGER", "INTEGER"},
    {"BIGINT", "INTEGER", "BIGINT"},     {"DECIMAL", "REAL", "DECIMAL"},
    {"DEC", "REAL", "DECIMAL"},          {"NUMERIC", "REAL", "NUMERIC"},
    {"DOUBLE", "REAL", "DOUBLE PRECISION"}, {"REAL", "REAL", "REAL"},
    {"FLOAT", "REAL", "DOUBLE PRECISION"},
};

const CastType* FindCastType(std::string_view word) {
  for (const CastType& t : kCastTypes) {
    if (IEquals(word, t.name)) return &t;
  }
  return nullptr;
}

class Rewriter {
 public:
  Rewriter(Dialect dialect, std::string_view statement)
      : dialect_(dialect), toks_(Tokenize(statement)) {}

  DialectText Run() {
    DialectText result;
    size_t first = Next(0);
    if (first < toks_.size() && toks_[first].kind == Tok::kWord) {
      std::string_view verb = toks_[first].text;
      if (dialect_ == Dialect::kSqlite && (IEquals(verb, "GRANT") || IEquals(verb, "REVOKE"))) {
        result.skip = true;
      }
      create_table_ = IEquals(verb, "CREATE") && Next(first + 1) < toks_.size() &&
                      IEquals(toks_[Next(first + 1)].text, "TABLE");
      creates_ = IEquals(verb, "CREATE");
      // CREATE [UNIQUE] INDEX name: PostgreSQL puts an index into its
      // table's schema and refuses a qualified name.
      size_t w = Next(first + 1);
      if (creates_ && IsWord(w, "UNIQUE")) w = Next(w + 1);
      if (creates_ && IsWord(w, "INDEX")) index_name_ = Next(w + 1);
    }
    result.text = Emit(0, toks_.size(), 0);
    result.needs_schema = creates_ && schema_used_;
    return result;
  }

 private:
  // Index of the next token at or after i that is not blank.
  size_t Next(size_t i) const {
    while (i < toks_.size() && toks_[i].kind == Tok::kSpace) ++i;
    return i;
  }
  bool IsWord(size_t i, const char* w) const {
    return i < toks_.size() && toks_[i].kind == Tok::kWord && IEquals(toks_[i].text, w);
  }
  bool IsPunct(size_t i, char c) const {
    return i < toks_.size() && toks_[i].kind == Tok::kPunct && toks_[i].text[0] == c;
  }
  // The token closing the parenthesis opened at `open`, or toks_.size().
  size_t Closing(size_t open) const {
    int depth = 0;
    for (size_t i = open; i < toks_.size(); ++i) {
      if (IsPunct(i, '(')) ++depth;
      if (IsPunct(i, ')') && --depth == 0) return i;
    }
    return toks_.size();
  }

  // When the tokens from i are an integer type followed by [NOT NULL]
  // GENERATED ALWAYS AS IDENTITY, the index after IDENTITY; else 0.
  size_t IdentityEnd(size_t i) const {
    if (!IsWord(i, "SMALLINT") && !IsWord(i, "INTEGER") && !IsWord(i, "INT") &&
        !IsWord(i, "BIGINT"))
      return 0;
    size_t k = Next(i + 1);
    if (IsWord(k, "NOT") && IsWord(Next(k + 1), "NULL")) k = Next(Next(k + 1) + 1);
    for (const char* w : {"GENERATED", "ALWAYS", "AS", "IDENTITY"}) {
      if (!IsWord(k, w)) return 0;
      k = Next(k + 1);
    }
    // k is the token after IDENTITY (or past the end); return the index
    // right after IDENTITY itself.
    size_t last = k;
    while (last > 0 && toks_[last - 1].kind == Tok::kSpace) --last;
    return last;
  }

  // Writes tokens [begin, end) with the dialect applied; depth is the
  // parenthesis depth at begin.
  std::string Emit(size_t begin, size_t end, int depth) {
    std::string out;
    for (size_t i = begin; i < end; ++i) {
      const Token& t = toks_[i];
      if (t.kind == Tok::kPunct) {
        if (t.text[0] == '(') ++depth;
        if (t.text[0] == ')') --depth;
      }
      if (t.kind != Tok::kWord) {
        out.append(t.text);
        continue;
      }
      // KQ5QV . name
      if (IEquals(t.text, kSchemaName)) {
        size_t dot = Next(i + 1);
        size_t name = Next(dot + 1);
        if (dot < end && IsPunct(dot, '.') && name < end &&
            (toks_[name].kind == Tok::kWord || toks_[name].kind == Tok::kQuotedName)) {
          schema_used_ = true;
          if (dialect_ == Dialect::kSqlite && toks_[name].kind == Tok::kWord) {
            out.append(t.text).append("_").append(toks_[name].text);
          } else if (dialect_ == Dialect::kPostgres && i == index_name_) {
            out.append(toks_[name].text);
          } else {
            out.append(t.text).append(".").append(toks_[name].text);
          }
          i = name;
          continue;
        }
      }
      // FOR READ ONLY
      if (IEquals(t.text, "FOR") && dialect_ != Dialect::kOther) {
        size_t read = Next(i + 1);
        size_t only = Next(read + 1);
        if (IsWord(read, "READ") && IsWord(only, "ONLY") && only < end) {
          while (!out.empty() && out.back() == ' ') out.pop_back();
          i = only;
          continue;
        }
      }
      // FOR UPDATE: SQLite has no row locks; its transaction holds the table.
      if (IEquals(t.text, "FOR") && dialect_ == Dialect::kSqlite) {
        size_t update = Next(i + 1);
        if (IsWord(update, "UPDATE") && update < end) {
          while (!out.empty() && out.back() == ' ') out.pop_back();
          i = update;
          continue;
        }
      }
      // CURRENT TIMESTAMP
      if (IEquals(t.text, "CURRENT") && dialect_ != Dialect::kOther) {
        size_t ts = Next(i + 1);
        if (IsWord(ts, "TIMESTAMP") && ts < end) {
          out.append(dialect_ == Dialect::kSqlite
                         ? "(strftime('%Y-%m-%d %H:%M:%f','now','localtime'))"
                         : "CAST(statement_timestamp() AS TIMESTAMP)");
          i = ts;
          continue;
        }
      }
      // An identity column of CREATE TABLE: SQLite's own is the row id.
      if (create_table_ && dialect_ == Dialect::kSqlite) {
        size_t after = IdentityEnd(i);
        if (after != 0 && after <= end) {
          out.append("INTEGER PRIMARY KEY AUTOINCREMENT");
          i = after - 1;
          continue;
        }
      }
      // IN tablespace of CREATE TABLE (outside the column list)
      if (create_table_ && depth == 0 && IEquals(t.text, "IN") && dialect_ != Dialect::kOther) {
        size_t ts = Next(i + 1);
        if (ts < end && toks_[ts].kind == Tok::kWord) {
          if (dialect_ == Dialect::kSqlite) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
          } else {
            out.append("TABLESPACE ").append(toks_[ts].text);
          }
          i = ts;
          continue;
        }
      }
      // CHAR(expr) and TYPE('literal')
      size_t open = Next(i + 1);
      if (dialect_ != Dialect::kOther && IsPunct(open, '(') && open < end) {
        size_t close = Closing(open);
        if (close < end) {
          size_t arg = Next(open + 1);
          bool one_literal = arg < close && toks_[arg].kind == Tok::kString && Next(arg + 1) == close;
          // A parameter marker stands where a literal would: TYPE(?) casts
          // the bound value.
          bool one_marker = arg < close && IsPunct(arg, '?') && Next(arg + 1) == close;
          bool one_number = arg < close && toks_[arg].kind == Tok::kNumber && Next(arg + 1) == close;
          const CastType* cast = FindCastType(t.text);
          if (cast != nullptr && (one_literal || one_marker)) {
            out.append("CAST(").append(toks_[arg].text).append(" AS ");
            out.append(dialect_ == Dialect::kSqlite ? cast->sqlite : cast->postgres).append(")");
            i = close;
            continue;
          }
          // CHAR(9) is a type; CHAR(ID) or CHAR(A || B) the conversion.
          if (IEquals(t.text, "CHAR") && !one_number && arg < close) {
            out.append("CAST(").append(Emit(open + 1, close, depth + 1));
            out.append(dialect_ == Dialect::kSqlite ? " AS TEXT)" : " AS VARCHAR)");
            i = close;
            continue;
          }
        }
      }
      out.append(t.text);
    }
    return out;
  }

  Dialect dialect_;
  std::vector<Token> toks_;
  bool create_table_ = false;
  bool creates_ = false;
  bool schema_used_ = false;
  size_t index_name_ = static_cast<size_t>(-1);
};

// Triggers. The programs write them in the server's form:
//
//   CREATE TRIGGER [s.]name AFTER|BEFORE|NO CASCADE BEFORE
//     INSERT|DELETE|UPDATE [OF c1,c2,...] ON [s.]table
//     [REFERENCING OLD [ROW] [AS] o NEW [ROW] [AS] n] FOR EACH ROW
//     [MODE KQ5SQL] [WHEN ( condition )]
//     BEGIN ATOMIC statement; ... END | statement
//   DROP TRIGGER [s.]name
//
// SQLite gets its own syntax: no REFERENCING and no MODE, OLD and NEW in
// place of the aliases, the body between BEGIN and END, the trigger named
// like a table of its schema (KQ5QV.X is KQ5QV_X) and the base table
// without its schema (a trigger lives in its table's database).
//
// PostgreSQL gets a trigger function [s.]name() of the body and a trigger
// name on the table that runs it, made together by one DO block. As the
// server's triggers do, the function acts with its definer's rights (those
// who change the base table need none on the log table), on a fixed
// search path (the body names its tables with their schema); DROP
// TRIGGER finds the tables whose triggers run that function, drops those
// triggers and then the function (which fails with 42883, undefined, when
// there is none).
class TriggerRewriter {
 public:
  TriggerRewriter(Dialect dialect, std::string_view statement)
      : dialect_(dialect), toks_(Tokenize(statement)) {
    for (size_t i = 0; i < toks_.size(); ++i) {
      if (toks_[i].kind != Tok::kSpace) idx_.push_back(i);
    }
  }

  // True when the statement is a trigger statement this dialect rewrites;
  // *out then holds what is sent.
  bool Run(DialectText* out) {
    if (dialect_ == Dialect::kOther || idx_.size() < 3 || !Word(1, "TRIGGER")) return false;
    if (Word(0, "CREATE")) return Create(out);
    if (Word(0, "DROP")) return Drop(out);
    return false;
  }

 private:
  // A possibly qualified name: positions of its parts among idx_.
  struct Name {
    std::string schema;  // empty when unqualified
    std::string name;
  };

  const Token& At(size_t k) const { return toks_[idx_[k]]; }
  bool Word(size_t k, const char* w) const {
    return k < idx_.size() && At(k).kind == Tok::kWord && IEquals(At(k).text, w);
  }
  bool Punct(size_t k, char c) const {
    return k < idx_.size() && At(k).kind == Tok::kPunct && At(k).text[0] == c;
  }
  bool AnyWord(size_t k) const { return k < idx_.size() && At(k).kind == Tok::kWord; }
  // A name plain or delimited ("LicTexts", kept as written).
  bool AnyName(size_t k) const { return AnyWord(k) || (k < idx_.size() && At(k).kind == Tok::kQuotedName); }

  // [schema .] name at *k.
  bool ReadName(size_t* k, Name* n) {
    if (!AnyName(*k)) return false;
    if (Punct(*k + 1, '.') && AnyName(*k + 2)) {
      n->schema = std::string(At(*k).text);
      n->name = std::string(At(*k + 2).text);
      *k += 3;
    } else {
      n->name = std::string(At(*k).text);
      *k += 1;
    }
    return true;
  }

  // The text of the tokens idx_[b] .. idx_[e - 1] as written, with the
  // REFERENCING aliases of a column (alias.column) turned into OLD and NEW.
  std::string Text(size_t b, size_t e) const {
    std::string out;
    if (b >= e) return out;
    for (size_t i = idx_[b]; i <= idx_[e - 1]; ++i) {
      const Token& t = toks_[i];
      size_t dot = i + 1;
      while (dot < toks_.size() && toks_[dot].kind == Tok::kSpace) ++dot;
      bool qualifier = t.kind == Tok::kWord && dot < toks_.size() &&
                       toks_[dot].kind == Tok::kPunct && toks_[dot].text[0] == '.';
      if (qualifier && !old_alias_.empty() && IEquals(t.text, old_alias_)) {
        out.append("OLD");
      } else if (qualifier && !new_alias_.empty() && IEquals(t.text, new_alias_)) {
        out.append("NEW");
      } else {
        out.append(t.text);
      }
    }
    return out;
  }

  // The position of the ')' closing the '(' at k, or idx_.size().
  size_t Closing(size_t k) const {
    int depth = 0;
    for (size_t j = k; j < idx_.size(); ++j) {
      if (Punct(j, '(')) ++depth;
      if (Punct(j, ')') && --depth == 0) return j;
    }
    return idx_.size();
  }

  bool Create(DialectText* out) {
    size_t k = 2;
    Name trigger;
    if (!ReadName(&k, &trigger)) return false;
    std::string timing;
    if (Word(k, "AFTER") || Word(k, "BEFORE")) {
      timing = std::string(At(k).text);
      ++k;
    } else if (Word(k, "NO") && Word(k + 1, "CASCADE") && Word(k + 2, "BEFORE")) {
      timing = "BEFORE";
      k += 3;
    } else {
      return false;
    }
    if (!Word(k, "INSERT") && !Word(k, "DELETE") && !Word(k, "UPDATE")) return false;
    std::string event(At(k).text);
    ++k;
    if (Word(k, "OF")) {
      size_t b = ++k;
      while (k < idx_.size() && !Word(k, "ON")) ++k;
      if (k == b) return false;
      event += " OF " + Text(b, k);
    }
    if (!Word(k, "ON")) return false;
    ++k;
    Name table;
    if (!ReadName(&k, &table)) return false;
    if (Word(k, "REFERENCING")) {
      ++k;
      while (Word(k, "OLD") || Word(k, "NEW")) {
        bool old_row = Word(k, "OLD");
        ++k;
        if (Word(k, "ROW")) ++k;
        if (Word(k, "AS")) ++k;
        if (!AnyWord(k)) return false;
        (old_row ? old_alias_ : new_alias_) = std::string(At(k).text);
        ++k;
      }
    }
    if (!Word(k, "FOR") || !Word(k + 1, "EACH") || !Word(k + 2, "ROW")) return false;
    k += 3;
    if (Word(k, "MODE") && AnyWord(k + 1)) k += 2;
    std::string when;
    if (Word(k, "WHEN") && Punct(k + 1, '(')) {
      size_t close = Closing(k + 1);
      if (close == idx_.size()) return false;
      when = Text(k + 1, close + 1);
      k = close + 1;
    }
    // A trigger already in PostgreSQL's own form runs a function.
    if (Word(k, "EXECUTE")) return false;
    std::vector<std::string> body;
    if (!ReadBody(k, &body)) return false;

    if (dialect_ == Dialect::kSqlite) {
      std::string s = "CREATE TRIGGER " + SqliteName(trigger) + " " + timing + " " + event +
                      " ON " + SqliteName(table) + " FOR EACH ROW";
      if (!when.empty()) s += " WHEN " + when;
      s += " BEGIN";
      for (const std::string& st : body) s += " " + ApplyDialect(dialect_, st).text + ";";
      s += " END";
      out->text = s;
      out->needs_schema = false;
      return true;
    }
    std::string function = Qualified(trigger) + "()";
    std::string s = "DO $KQ5QV$ BEGIN CREATE FUNCTION " + function +
                    " RETURNS TRIGGER LANGUAGE plpgsql SECURITY DEFINER SET search_path = "
                    "pg_catalog, pg_temp AS $KQ5QVF$ BEGIN";
    for (const std::string& st : body) s += " " + ApplyDialect(dialect_, st).text + ";";
    s += " RETURN NULL; END $KQ5QVF$; CREATE TRIGGER " + trigger.name + " " + timing + " " + event +
         " ON " + Qualified(table) + " FOR EACH ROW";
    if (!when.empty()) s += " WHEN " + when;
    s += " EXECUTE FUNCTION " + function + "; END $KQ5QV$";
    out->text = s;
    out->needs_schema = IEquals(trigger.schema, kSchemaName);
    return true;
  }

  // BEGIN ATOMIC s; ...; END, or one statement up to the end.
  bool ReadBody(size_t k, std::vector<std::string>* body) {
    size_t end = idx_.size();
    while (end > k && Punct(end - 1, ';')) --end;
    if (k >= end) return false;
    if (!(Word(k, "BEGIN") && Word(k + 1, "ATOMIC"))) {
      body->push_back(Text(k, end));
      return true;
    }
    if (!Word(end - 1, "END")) return false;
    size_t b = k + 2;
    int depth = 0;
    for (size_t j = b; j < end - 1; ++j) {
      if (Punct(j, '(')) ++depth;
      if (Punct(j, ')')) --depth;
      if (depth == 0 && Punct(j, ';')) {
        if (j > b) body->push_back(Text(b, j));
        b = j + 1;
      }
    }
    if (b < end - 1) body->push_back(Text(b, end - 1));
    return !body->empty();
  }

  bool Drop(DialectText* out) {
    size_t k = 2;
    Name trigger;
    if (!ReadName(&k, &trigger) || k != idx_.size()) return false;
    if (dialect_ == Dialect::kSqlite) {
      out->text = "DROP TRIGGER " + SqliteName(trigger);
      return true;
    }
    // Unquoted names are folded to lower case; names are word tokens, so
    // they can stand in a literal as they are.
    std::string schema = trigger.schema.empty() ? std::string() : Lower(trigger.schema);
    std::string name = Lower(trigger.name);
    std::string schema_test = schema.empty() ? "n.nspname = current_schema()"
                                             : "n.nspname = '" + schema + "'";
    out->text =
        "DO $KQ5QV$ DECLARE r record; BEGIN FOR r IN SELECT t.tgname, CAST(t.tgrelid AS regclass) "
        "AS tab FROM pg_trigger t JOIN pg_proc p ON p.oid = t.tgfoid JOIN pg_namespace n ON n.oid "
        "= p.pronamespace WHERE " + schema_test + " AND p.proname = '" + name +
        "' AND p.pronargs = 0 LOOP EXECUTE 'DROP TRIGGER ' || quote_ident(r.tgname) || ' ON ' || "
        "CAST(r.tab AS text); END LOOP; DROP FUNCTION " + Qualified(trigger) + "(); END $KQ5QV$";
    return true;
  }

  static std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  static std::string Qualified(const Name& n) {
    return n.schema.empty() ? n.name : n.schema + "." + n.name;
  }
  // KQ5QV.X is the object KQ5QV_X; other schemas are dropped.
  static std::string SqliteName(const Name& n) {
    return IEquals(n.schema, kSchemaName) ? n.schema + "_" + n.name : n.name;
  }

  Dialect dialect_;
  std::vector<Token> toks_;
  std::vector<size_t> idx_;  // the tokens other than blanks
  std::string old_alias_;
  std::string new_alias_;
};

}  // namespace

bool IsCastType(std::string_view type_name) { return FindCastType(type_name) != nullptr; }

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::vector<std::string_view> SqlTokens(std::string_view statement) {
  std::vector<std::string_view> out;
  for (const Token& t : Tokenize(statement)) {
    if (t.kind != Tok::kSpace) out.push_back(t.text);
  }
  return out;
}

namespace {

// How one server reads quoted text and comments, for finding the ';' that
// ends a statement.
struct Reading {
  bool brackets_and_backticks;  // [name] and `name` (SQLite)
  bool nested_comments;         // /* /* */ */ is one comment (PostgreSQL)
  bool escape_strings;          // E'..\'..' and $tag$..$tag$ (PostgreSQL)
  bool backslash_in_strings;    // '..\'..' (PostgreSQL without standard strings)
};

constexpr Reading kSqliteReading = {true, false, false, false};
constexpr Reading kPostgresReadings[] = {{false, true, true, false}, {false, true, true, true}};

bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsIdentChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// The end of a quoted run opened at s[i] with `close`: a doubled `close`
// stands for one; with `backslash` a '\' escapes the next byte. npos when
// it is not closed.
size_t QuotedEnd(std::string_view s, size_t i, char close, bool backslash) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (backslash && s[j] == '\\') {
      ++j;
    } else if (s[j] == close) {
      if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
        ++j;
      } else {
        return j + 1;
      }
    }
  }
  return std::string_view::npos;
}

// The position of the first ';' outside literals, quoted names and
// comments as `r` reads them, or npos. A run that is not closed runs to the
// end of the text.
size_t FirstSeparator(std::string_view s, const Reading& r) {
  size_t i = 0;
  const size_t n = s.size();
  auto at = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(s[k]) : 0; };
  while (i < n) {
    unsigned char c = at(i);
    size_t end = std::string_view::npos;
    if (c == ';') return i;
    if (c == '-' && at(i + 1) == '-') {
      end = s.find('\n', i);
    } else if (c == '/' && at(i + 1) == '*') {
      int depth = 0;
      size_t j = i;
      while (j < n) {
        if (at(j) == '/' && at(j + 1) == '*') {
          ++depth;
          j += 2;
          if (!r.nested_comments && depth > 1) depth = 1;
        } else if (at(j) == '*' && at(j + 1) == '/') {
          j += 2;
          if (--depth == 0) break;
        } else {
          ++j;
        }
      }
      end = depth == 0 ? j : std::string_view::npos;
    } else if (c == '\'') {
      end = QuotedEnd(s, i, '\'', r.backslash_in_strings);
    } else if (c == '"') {
      end = QuotedEnd(s, i, '"', false);
    } else if (r.brackets_and_backticks && (c == '`' || c == '[')) {
      end = QuotedEnd(s, i, c == '[' ? ']' : '`', false);
    } else if (r.escape_strings && (c == 'e' || c == 'E') && at(i + 1) == '\'') {
      end = QuotedEnd(s, i + 1, '\'', true);
    } else if (r.escape_strings && c == '$' && !std::isdigit(at(i + 1))) {
      // $tag$ ... $tag$, the tag empty or a name.
      size_t j = i + 1;
      if (IsIdentStart(at(j))) {
        while (j < n && at(j) != '$' && IsIdentChar(at(j))) ++j;
      }
      if (at(j) == '$') {
        std::string_view tag = s.substr(i, j + 1 - i);
        size_t close = s.find(tag, j + 1);
        end = close == std::string_view::npos ? close : close + tag.size();
      } else {
        end = i + 1;
      }
    } else if (IsIdentStart(c) || std::isdigit(c)) {
      // A name or a number; a '$' inside one (a$b, PostgreSQL) opens nothing.
      end = i + 1;
      while (end < n && IsIdentChar(at(end))) ++end;
    } else {
      end = i + 1;
    }
    if (end == std::string_view::npos) return std::string_view::npos;
    i = end;
  }
  return std::string_view::npos;
}

bool OneStatementIn(std::string_view s, const Reading& r) {
  size_t sep = FirstSeparator(s, r);
  if (sep == std::string_view::npos) return true;
  for (size_t j = sep + 1; j < s.size(); ++j) {
    if (!std::isspace(static_cast<unsigned char>(s[j]))) return false;
  }
  return true;
}

}  // namespace

bool IsOneStatement(Dialect dialect, std::string_view text) {
  bool sqlite = dialect != Dialect::kPostgres;
  bool postgres = dialect != Dialect::kSqlite;
  if (sqlite && !OneStatementIn(text, kSqliteReading)) return false;
  if (postgres) {
    for (const Reading& r : kPostgresReadings) {
      if (!OneStatementIn(text, r)) return false;
    }
  }
  return true;
}

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool UnquoteLiteral(std::string_view literal, std::string* out) {
  if (literal.size() < 2 || literal.front() != '\'' ||
      QuotedEnd(literal, 0, '\'', false) != literal.size())
    return false;
  out->clear();
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    out->push_back(literal[i]);
    if (literal[i] == '\'') ++i;
  }
  return true;
}

Dialect DialectFromDbmsName(std::string_view dbms_name) {
  std::string upper(dbms_name);
  UpperAscii(&upper);
  if (upper.find("SQLITE") != std::string::npos) return Dialect::kSqlite;
  if (upper.find("POSTGRES") != std::string::npos) return Dialect::kPostgres;
  return Dialect::kOther;
}

DialectText ApplyDialect(Dialect dialect, std::string_view statement) {
  DialectText trigger;
  if (TriggerRewriter(dialect, statement).Run(&trigger)) return trigger;
  return Rewriter(dialect, statement).Run();
}

RowIdentity RowIdentityOf(Dialect dialect) {
  switch (dialect) {
    case Dialect::kSqlite:
      return {"rowid", "rowid = CAST(? AS INTEGER)"};
    case Dialect::kPostgres:
      return {"CAST(ctid AS VARCHAR)", "ctid = CAST(? AS TID)"};
    case Dialect::kOther:
      break;
  }
  return {"", ""};
}

const char* ColumnExistsQuery(Dialect dialect) {
  switch (dialect) {
    case Dialect::kSqlite:
      // KQ5QV.X is the table KQ5QV_X, MAIN.X the table X.
      return "SELECT p.type, p.type, 0 FROM (SELECT ? AS s, ? AS t, ? AS c) q "
             "JOIN sqlite_master m ON UPPER(m.name) = CASE UPPER(q.s) WHEN 'KQ5QV' THEN "
             "'KQ5QV_' || UPPER(q.t) WHEN 'MAIN' THEN UPPER(q.t) END "
             "JOIN pragma_table_info(m.name) p ON UPPER(p.name) = q.c "
             "WHERE m.type IN ('table', 'view')";
    case Dialect::kPostgres:
      // The columns information_schema.columns lists (of tables, views,
      // foreign and partitioned tables that the user owns or may use,
      // temporary tables of other sessions left out),
      // read from the server's catalogue: a new connection's first look
      // into the information schema costs tens of milliseconds.
      return "SELECT tn.nspname, format_type(a.atttypid, NULL), 0 "
             "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
             "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
             "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
             "JOIN pg_catalog.pg_namespace tn ON tn.oid = t.typnamespace "
             "WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'v', 'f', 'p') "
             "AND NOT pg_is_other_temp_schema(n.oid) "
             "AND UPPER(n.nspname) = ? AND UPPER(c.relname) = ? AND UPPER(a.attname) = ? "
             "AND (pg_has_role(c.relowner, 'USAGE') OR "
             "has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES'))";
    case Dialect::kOther:
      break;
  }
  return "SELECT TYPESCHEMA, TYPENAME, LENGTH FROM SYSCAT.COLUMNS "
         "WHERE TABSCHEMA = ? AND TABNAME = ? AND COLNAME = ?";
}

const char* TableExistsQuery(Dialect dialect) {
  switch (dialect) {
    case Dialect::kSqlite:
      // KQ5QV.X is the table KQ5QV_X, MAIN.X the table X.
      return "SELECT UPPER(q.s), m.name FROM (SELECT ? AS s, ? AS t) q "
             "JOIN sqlite_master m ON UPPER(m.name) = CASE UPPER(q.s) WHEN 'KQ5QV' THEN "
             "'KQ5QV_' || UPPER(q.t) WHEN 'MAIN' THEN UPPER(q.t) END "
             "WHERE m.type IN ('table', 'view')";
    case Dialect::kPostgres:
      // The tables information_schema.tables lists, read from the server's
      // catalogue as the column look-up above is.
      return "SELECT n.nspname, c.relname FROM pg_catalog.pg_class c "
             "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
             "WHERE c.relkind IN ('r', 'v', 'f', 'p') AND NOT pg_is_other_temp_schema(n.oid) "
             "AND UPPER(n.nspname) = ? AND UPPER(c.relname) = ? "
             "AND (pg_has_role(c.relowner, 'USAGE') OR has_table_privilege(c.oid, "
             "'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER') OR "
             "has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES'))";
    case Dialect::kOther:
      break;
  }
  return "SELECT TABSCHEMA, TABNAME FROM SYSCAT.TABLES WHERE TABSCHEMA = ? AND TABNAME = ?";
}

const char* TextEncodingQuery(Dialect dialect) {
  if (dialect != Dialect::kPostgres) return nullptr;
  return "SELECT CASE WHEN UPPER(current_setting('client_encoding')) = 'SQL_ASCII' "
         "THEN current_setting('server_encoding') ELSE current_setting('client_encoding') END";
}

std::string LongestValuesQuery(Dialect dialect, std::string_view query, int columns) {
  if (dialect != Dialect::kSqlite || columns <= 0) return std::string();
  std::string names;
  std::string lengths;
  for (int i = 1; i <= columns; ++i) {
    std::string c = "C" + std::to_string(i);
    names += (i > 1 ? ", " : "") + c;
    lengths += (i > 1 ? ", " : "") + ("MAX(LENGTH(CAST(" + c + " AS BLOB)))");
  }
  return "WITH KQ5QVLEN(" + names + ") AS (" + std::string(query) + ") SELECT " + lengths + " FROM KQ5QVLEN";
}

std::string SqlName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  bool plain = !name.empty() && letter(name[0]);
  for (char c : name) plain = plain && (letter(c) || (c >= '0' && c <= '9'));
  if (plain) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

std::string StoredName(Dialect dialect, std::string_view stored) {
  std::string upper(stored);
  UpperAscii(&upper);
  if (dialect != Dialect::kPostgres) return upper;
  bool lower_plain = !stored.empty() && !(stored[0] >= '0' && stored[0] <= '9');
  for (char c : stored) {
    lower_plain = lower_plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  }
  if (lower_plain) return upper;
  std::string out = "\"";
  for (char c : stored) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

bool SplitQualifiedName(std::string_view qualified, std::string* schema, std::string* table) {
  std::string parts[2];
  int part = 0;
  bool quoted = false;
  bool delimited[2] = {false, false};
  for (size_t i = 0; i < qualified.size(); ++i) {
    char c = qualified[i];
    if (quoted) {
      if (c != '"') {
        parts[part].push_back(c);
      } else if (i + 1 < qualified.size() && qualified[i + 1] == '"') {
        parts[part].push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
      delimited[part] = true;
    } else if (c == '.' && part == 0) {
      part = 1;
    } else {
      parts[part].push_back(c);
    }
  }
  if (quoted || part == 0 || parts[0].empty() || parts[1].empty()) return false;
  for (int k = 0; k < 2; ++k) {
    if (!delimited[k]) UpperAscii(&parts[k]);
  }
  *schema = parts[0];
  *table = parts[1];
  return true;
}

std::string ParameterMarker(Dialect dialect, int16_t sql_type) {
  if (dialect != Dialect::kPostgres) return "?";
  const char* type = nullptr;
  switch (sql_type) {
    case kSqlTypeChar: type = "BPCHAR"; break;
    case kSqlTypeVarchar: type = "VARCHAR"; break;
    case kSqlTypeInteger: type = "INTEGER"; break;
    case kSqlTypeSmallint: type = "SMALLINT"; break;
    case kSqlTypeBigint: type = "BIGINT"; break;
    case kSqlTypeDouble: type = "DOUBLE PRECISION"; break;
    case kSqlTypeDecimal: type = "NUMERIC"; break;
    case kSqlTypeDate: type = "DATE"; break;
    case kSqlTypeTime: type = "TIME"; break;
    case kSqlTypeTimestamp: type = "TIMESTAMP"; break;
    default: return "?";
  }
  return std::string("CAST(? AS ") + type + ")";
}

std::string NamedValuesTable(Dialect dialect, std::string_view rows,
                             const std::vector<std::string>& names, std::string_view alias) {
  std::string out;
  if (dialect == Dialect::kSqlite) {
    out = "(SELECT ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      out += "column" + std::to_string(i + 1) + " AS " + names[i];
    }
    out += " FROM (VALUES ";
    out.append(rows);
    out += ")) AS ";
    out.append(alias);
    return out;
  }
  out = "(VALUES ";
  out.append(rows);
  out += ") AS ";
  out.append(alias);
  out += " (";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ",";
    out += names[i];
  }
  return out + ")";
}

void UpperAscii(std::string* s) {
  for (char& c : *s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void UpperAscii(char* s) {
  for (; s != nullptr && *s != '\0'; ++s) {
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
  }
}

std::string NormalizeTypeName(std::string_view type_name) {
  std::string t(type_name);
  UpperAscii(&t);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::string args;
  size_t paren = t.find('(');
  if (paren != std::string::npos) {
    size_t close = t.find(')', paren);
    args = t.substr(paren, close == std::string::npos ? std::string::npos : close - paren + 1);
    std::string rest = close == std::string::npos ? "" : t.substr(close + 1);
    t = t.substr(0, paren) + rest;
    while (!t.empty() && t.back() == ' ') t.pop_back();
  }
  struct Alias {
    const char* from;
    const char* to;
  };
  static constexpr Alias kAliases[] = {
      {"INT4", "INTEGER"},
      {"INT", "INTEGER"},
      {"SERIAL", "INTEGER"},
      {"INT2", "SMALLINT"},
      {"INT8", "BIGINT"},
      {"BIGSERIAL", "BIGINT"},
      {"FLOAT8", "DOUBLE"},
      {"DOUBLE PRECISION", "DOUBLE"},
      {"FLOAT", "DOUBLE"},
      {"FLOAT4", "REAL"},
      {"BPCHAR", "CHAR"},
      {"CHARACTER", "CHAR"},
      {"CHARACTER VARYING", "VARCHAR"},
      {"TIMESTAMP WITHOUT TIME ZONE", "TIMESTAMP"},
      {"TIME WITHOUT TIME ZONE", "TIME"},
      {"DECIMAL", "DECIMAL"},
  };
  for (const Alias& a : kAliases) {
    if (t == a.from) {
      t = a.to;
      break;
    }
  }
  if ((t == "NUMERIC" || t == "DECIMAL") && !args.empty()) {
    std::string compact;
    for (char c : args) {
      if (c != ' ') compact.push_back(c);
    }
    t += compact;
  }
  return t;
}

}  // namespace kq5
