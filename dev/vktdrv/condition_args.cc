/*
 * Turns command-line options into the engine's condition structures in two stages. Take is called
 * for each argument and gathers words and items in the order given; Build then fills a SearchCond
 * from them according to the type. The structures hold raw pointers, so their strings and number
 * sets are kept in deques, whose elements stay put as more are appended. The ConditionArgs object
 * and the vectors given to Build must therefore outlive the condition and stay unchanged while it
 * is in use.
 */
#include "dev/vktdrv/condition_args.h"

#include <cstdlib>
#include <cstring>

namespace vktdrv {
namespace {

// Accepts a number only when it takes up the whole string, so "1.5x" and an empty string fail. A
// "*" is refused here because only interval bounds give it a meaning, and they test for it first.
bool ParseDouble(const std::string& s, double* v) {
  if (s == "*") return false;
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return !s.empty() && end != nullptr && *end == '\0';
}

// TEXT[,OPT=V...] into a word.
bool ParseWord(const std::string& arg, ConditionArgs* c, StructWord* w) {
  std::memset(w, 0, sizeof *w);
  w->type = 'W';
  w->precision = 100;
  w->casesens = 'N';
  size_t comma = arg.find(',');
  // The text ends at the first comma, so a word containing a comma cannot be given. Without
  // options comma is npos and the whole argument is taken.
  c->texts.push_back(arg.substr(0, comma));
  // Points at the copy in the deque, not at a local string, so the pointer outlasts this call.
  w->wordp = c->texts.back().c_str();
  w->wordlen = static_cast<int16_t>(c->texts.back().size());
  // Each pass handles the option between two commas. For "abc,precision=80,case=C" the first pass
  // cuts out "precision=80" between positions 3 and 16, and the second takes "case=C" up to the
  // end.
  while (comma != std::string::npos) {
    size_t next = arg.find(',', comma + 1);
    std::string opt = arg.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    size_t eq = opt.find('=');
    if (eq == std::string::npos) return false;
    std::string key = opt.substr(0, eq), val = opt.substr(eq + 1);
    long n = 0;
    // Tried for every option but needed only by the numeric ones. A known key with an unfit value,
    // such as "precision=x" or "case=CN", matches no branch and ends in the rejecting else.
    bool num = ParseInt(val, &n);
    if (key == "precision" && num) {
      w->precision = static_cast<int16_t>(n);
    } else if (key == "case" && val.size() == 1) {
      w->casesens = val[0];
    } else if (key == "stem" && num) {
      w->stemming = static_cast<char>(n);
    } else if (key == "weight" && num) {
      w->weight = static_cast<int16_t>(n);
    } else if (key == "start" && val.size() == 1) {
      w->start_option = val[0];
    } else if (key == "field" && num) {
      w->fld_number = static_cast<int16_t>(n);
    } else if (key == "collect" && num) {
      w->collect_flag = static_cast<int32_t>(n);
    } else if (key == "type" && val.size() == 1) {
      w->type = val[0];
    } else {
      return false;
    }
    comma = next;
  }
  return true;
}

// 'N1=[a,b]', 'C2=text', 'B=file', 'S1=v,v'.
bool ParseItem(const std::string& arg, ConditionArgs* c, ItemCond* item) {
  std::memset(item, 0, sizeof *item);
  size_t eq = arg.find('=');
  if (arg.empty() || eq == std::string::npos) return false;
  const char kind = arg[0];
  long number = 0;
  // The item number stands between the kind letter and the equals sign: "N12=5" has eq = 3 and
  // yields "12". Kind B takes no number and keeps 0.
  if (kind != 'B' && !ParseInt(arg.substr(1, eq - 1), &number)) return false;
  item->item_number = static_cast<int16_t>(number);
  std::string value = arg.substr(eq + 1);
  switch (kind) {
    case 'C':
      item->item_type = 'C';
      c->texts.push_back(value);
      item->char_ptr = c->texts.back().c_str();
      item->char_len = static_cast<int16_t>(value.size());
      item->char_precision = 100;
      item->char_casesens = 'N';
      item->char_mask[0] = '*';
      item->char_mask[1] = '?';
      return true;
    case 'B':
      item->item_type = 'B';
      c->texts.push_back(value);
      item->backref_ptr = c->texts.back().c_str();
      item->backref_len = static_cast<int16_t>(value.size());
      return true;
    case 'S': {
      item->item_type = 'S';
      std::vector<double> values;
      size_t at = 0;
      // The bound includes value.size() so that a trailing comma is seen as an empty last piece,
      // which ParseDouble rejects; "1," fails instead of passing as one value.
      while (at <= value.size()) {
        size_t next = value.find(',', at);
        double v;
        if (!ParseDouble(value.substr(at, next == std::string::npos ? std::string::npos : next - at), &v)) {
          return false;
        }
        values.push_back(v);
        if (next == std::string::npos) break;
        at = next + 1;
      }
      c->sets.push_back(values);
      // Taken from the copy stored in the deque, since the local vector is gone after the return.
      item->set_values = c->sets.back().data();
      item->set_num = static_cast<int32_t>(values.size());
      return true;
    }
    case 'N': {
      item->item_type = 'N';
      if (value.size() >= 2 && (value[0] == '(' || value[0] == '[')) {
        const char close = value.back();
        size_t comma = value.find(',');
        if (comma == std::string::npos || (close != ')' && close != ']')) return false;
        // For "[1,2)" the comma is at 2 and the size is 5, so lo is "1" and hi has 5 - 2 - 2 = 1
        // character, "2". The minimum becomes 'I' and the maximum 'X'.
        std::string lo = value.substr(1, comma - 1), hi = value.substr(comma + 1, value.size() - comma - 2);
        item->num_min_equal = value[0] == '(' ? 'X' : 'I';
        item->num_max_equal = close == ')' ? 'X' : 'I';
        // An open side is expressed as the largest finite double of that sign, so "[5,*]" still
        // has two numeric bounds.
        if (lo == "*") {
          item->num_min_value = -1.7976931348623157e308;
        } else if (!ParseDouble(lo, &item->num_min_value)) {
          return false;
        }
        if (hi == "*") {
          item->num_max_value = 1.7976931348623157e308;
        } else if (!ParseDouble(hi, &item->num_max_value)) {
          return false;
        }
        return true;
      }
      item->num_min_equal = item->num_max_equal = 'I';
      // A plain value becomes an interval with equal inclusive ends. The comma expression copies
      // the minimum to the maximum only after a successful parse.
      return ParseDouble(value, &item->num_min_value) && (item->num_max_value = item->num_min_value, true);
    }
    default:
      return false;
  }
}

}  // namespace

// Returns true for every option it recognises, even with a missing or bad value, so callers must
// test *error too. They must also clear it beforehand, as some paths leave it untouched. On return
// *i is at the value, ready for the caller's own increment.
bool ConditionArgs::Take(const Args& a, size_t* i, bool* error) {
  const std::string& o = a[*i];
  const bool has_value = *i + 1 < a.size();
  if (o != "--type" && o != "--op" && o != "--word" && o != "--item" && o != "--order") return false;
  if (!has_value) {
    *error = true;
    return true;
  }
  const std::string& v = a[++*i];
  if (o == "--type") {
    *error = !ParseInt(v, &type);
  } else if (o == "--op") {
    op = v.empty() ? 0 : v[0];
    // "A:5" gives the operator 'A' and the distance 5, while "A" alone leaves op_distance as it
    // was. "A:" and "AB" are errors.
    if (v.size() > 2 && v[1] == ':') *error = !ParseInt(v.substr(2), &op_distance);
    else if (v.size() != 1) *error = true;
  } else if (o == "--order") {
    order = v;
  } else if (o == "--word") {
    MixCondEntry e;
    std::memset(&e, 0, sizeof e);
    e.entry_kind = 1;
    *error = !ParseWord(v, this, &e.entry.word);
    entries.push_back(e);
  } else {
    MixCondEntry e;
    std::memset(&e, 0, sizeof e);
    e.entry_kind = 2;
    *error = !ParseItem(v, this, &e.entry.item);
    entries.push_back(e);
  }
  return true;
}

// Words and items are split into separate arrays for the types that take one sort only; the mixed
// type uses entries directly, which preserves their common order.
bool ConditionArgs::Build(uint8_t kind, SearchCond* cond, std::vector<StructWord>* words,
                          std::vector<ItemCond>* items, std::string* error) {
  std::memset(cond, 0, sizeof *cond);
  cond->codepage = kind;
  cond->type = static_cast<uint8_t>(type);
  words->clear();
  items->clear();
  for (const MixCondEntry& e : entries) {
    if (e.entry_kind == 1) words->push_back(e.entry.word);
    else items->push_back(e.entry.item);
  }
  // Tests the full value, not the byte stored above: a type of 258 is narrowed to 2 in the
  // condition but still ends in the default branch.
  switch (type) {
    case VKT_COND_SIMPLE:
      cond->simple_query = text.c_str();
      cond->simple_option.Operator.op = op;
      cond->simple_option.Operator.op_dlmno = static_cast<int16_t>(op_distance);
      cond->simple_option.casesens = 'N';
      cond->simple_option.precision = 100;
      return true;
    case VKT_COND_QUERY:
    case VKT_COND_QUERY_ITEMS:
      cond->query = text.c_str();
      return true;
    case VKT_COND_STRUCT:
      cond->struct_num = static_cast<int32_t>(words->size());
      cond->struct_word = words->data();
      cond->struct_order = order.c_str();
      return true;
    case VKT_COND_ITEMS:
      cond->item_num = static_cast<int32_t>(items->size());
      cond->item = items->data();
      cond->item_order = order.c_str();
      return true;
    case VKT_COND_MIX:
      cond->mix_num = static_cast<int32_t>(entries.size());
      cond->mix = entries.data();
      cond->mix_order = order.c_str();
      return true;
    default:
      *error = "unknown condition type";
      return false;
  }
}

}  // namespace vktdrv
