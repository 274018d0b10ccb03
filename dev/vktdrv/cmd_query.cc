// Query subcommands: a query string through the converter, the optimiser
// and the plan builder.
//
//   vktdrv postfix [--kind K] [--rank HOWTO] [condition options] [TEXT]
//
// (condition options as for vktdrv search: --type, --op, --word, --item,
// --order; a query string by default).
// prints the optimised postfix on one line, operands by their text ('...'
// for result files, ! for all documents) and operators with their operand
// counts ("+" OR, "*" AND, "*n" AND within unit n, "-" NOT, "#"
// Special_Not, the unit letter after the sign when set):
//
//   a b c *(2) +(2)
//
// Operands of conditions other than query strings show their key form:
// letters where a unit is one, else the unit in hex; item operands as
// "E<n>:text", "F<n>:LOWKEY I|X HIGHKEY I|X" and "S<n>:KEY,KEY" with the
// item keys in hex.
//
// then the plan: one "word N TYPE TEXT" line per plan word and one
// "operator N LETTER(COUNT) [unit U] children C..." line per operator.
// --rank runs the conversion as a ranked search with that howto_operate
// ('S', 'F' or 0), so that the operators keep their units. Kind 8 by default.
#include <cstdio>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "dev/vktdrv/condition_args.h"
#include "engine/search/condition_converters.h"
#include "engine/search/plan.h"
#include "engine/search/postfix.h"
#include "engine/search/query_scanner.h"
#include "engine/search/rank_setting.h"
#include "engine/text/code_page.h"

namespace vktdrv {
namespace {

// The text of an operand: the query's own bytes of a word (a doubled quote
// of a quoted word shown once), its file name, or "!".
std::string OperandText(CodePageInfo cp, const std::string& query, const uint8_t* units,
                        const PlanWord& w) {
  const StructWord& wi = w.wi;
  if (wi.type == kWordAllDocs) return "!";
  if (wi.wordp == nullptr || wi.wordlen <= 0) return "?";
  if (wi.type == kWordBackref) return "'" + std::string(wi.wordp, static_cast<size_t>(wi.wordlen)) + "'";
  const uint8_t* q = reinterpret_cast<const uint8_t*>(query.data());
  const uint8_t* qend = q + query.size();
  const uint8_t* word = reinterpret_cast<const uint8_t*>(wi.wordp);
  const uint8_t* first;
  int len;
  vktSourceSpan(cp, q, qend, units, word, word + wi.wordlen, kNormFullKey, &first, &len);
  const uint8_t quote = static_cast<uint8_t>(vktQuoteChar(cp.kind));
  if (first == q || first[-1] != quote) return std::string(reinterpret_cast<const char*>(first), static_cast<size_t>(len));
  std::string out;
  const uint8_t* p = first;
  uint8_t shift = 0;
  for (int n = wi.wordlen / vktUnitWidth(cp); n > 0 && p < qend; --n) {
    if (*p == quote && p + 1 < qend && p[1] == quote) {
      out += static_cast<char>(quote);
      p += 2;
      continue;
    }
    const uint8_t* next = p;
    vktNextCharClass(cp.kind, p, &next, qend, nullptr, 1, &shift);
    if (next <= p) next = p + 1;
    out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(next - p));
    p = next;
  }
  return out;
}

std::string Hex(const uint8_t* p, int n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Key-form text of a word or item value: letters, or a unit in hex.
std::string UnitText(CodePageInfo cp, const char* text, int len) {
  const int w = vktUnitWidth(cp);
  const uint8_t* u = reinterpret_cast<const uint8_t*>(text);
  std::string s;
  for (int i = 0; i + w <= len; i += w) {
    const int c = vktUnitCharValue(cp, u + i);
    if (c > 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      s += "<" + Hex(u + i, w) + ">";
    }
  }
  return s;
}

// The operand of a condition given by records.
std::string RecordOperandText(CodePageInfo cp, const PlanWord& w) {
  const StructWord& wi = w.wi;
  switch (wi.type) {
    case kWordAllDocs: return "!";
    case kWordBackref: return "'" + std::string(wi.wordp, static_cast<size_t>(wi.wordlen)) + "'";
    case kWordItemText: return "E" + std::to_string(w.item_number) + ":" + UnitText(cp, wi.wordp, wi.wordlen);
    case kWordItemRange:
      return "F" + std::to_string(w.item_number) + ":" + Hex(w.lower_key, w.lower_key_len) + " " + w.lower_incl +
             " " + Hex(w.upper_key, w.upper_key_len) + " " + w.upper_incl;
    case kWordItemSet: {
      std::string s = "S" + std::to_string(w.item_number) + ":";
      for (int i = 0; i < w.set_count; ++i) {
        if (i > 0) s += ",";
        s += Hex(w.set_keys[i].key, w.set_keys[i].length);
      }
      return s;
    }
    default: return UnitText(cp, wi.wordp, wi.wordlen);
  }
}

std::string OperatorText(const PostfixElem& e) {
  std::string s;
  switch (e.kind) {
    case kPfOr: s = "+"; break;
    case kPfSlash: s = "/"; break;
    case kPfAnd: s = "*"; break;
    case kPfAndUnit: s = "*" + std::to_string(e.op.op_dlmno); break;
    case kPfNot: s = "-"; break;
    case kPfSpecialNot: s = "#"; break;
    default: s = "?"; break;
  }
  if (e.unit != 0) s += e.unit;
  return s + "(" + std::to_string(e.operand_count) + ")";
}

int CmdPostfix(const Args& a) {
  long kind = kCpWin1252;
  bool ranked = false;
  RankInfo rinfo{};
  ConditionArgs cargs;
  bool have_text = false;
  for (size_t i = 0; i < a.size(); ++i) {
    bool error = false;
    if (cargs.Take(a, &i, &error)) {
      if (error) return Usage("postfix");
    } else if (a[i] == "--kind" && i + 1 < a.size()) {
      if (!ParseInt(a[++i], &kind) || kind < 1 || kind > kCpKindCount) return Usage("postfix");
    } else if (a[i] == "--rank" && i + 1 < a.size()) {
      const std::string& h = a[++i];
      if (h.size() != 1) return Usage("postfix");
      ranked = true;
      rinfo.howto_operate = h == "0" ? 0 : h[0];
    } else if (!have_text) {
      cargs.text = a[i];
      have_text = true;
    } else {
      return Usage("postfix");
    }
  }
  if (have_text != cargs.NeedsText()) return Usage("postfix");

  const CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(kind));
  SearchCond cond;
  std::vector<StructWord> cwords;
  std::vector<ItemCond> citems;
  std::string error;
  if (!cargs.Build(static_cast<uint8_t>(kind), &cond, &cwords, &citems, &error)) {
    std::fprintf(stderr, "vktdrv: %s\n", error.c_str());
    return 2;
  }
  const bool query_text = cond.type == VKT_COND_QUERY || cond.type == VKT_COND_QUERY_ITEMS;
  const std::string& text = cargs.text;
  ApiStatus st{};
  VktConversion conv;
  int word_count = 0, operator_count = 0;
  PlanWord* words = nullptr;
  PlanOperator* block = nullptr;
  RankSetting rank{};
  const RankInfo* rinfp = ranked ? &rinfo : nullptr;
  auto operand = [&](const PlanWord& w) {
    const bool record = !query_text || w.wi.type == kWordItemText || w.wi.type == kWordItemRange;
    return record ? RecordOperandText(cp, w) : OperandText(cp, text, conv.unit_text, w);
  };
  bool ok = vktConvertCondition(cp, cond, &conv, &st) == 0;
  if (ok) {
    vktSetOperatorUnits(conv.array, conv.count, rinfp);
    ok = (rinfp == nullptr || vktCopyRankInfo(rinfp, &rank, &st) == 0) &&
         vktOptimizePostfix(conv.array, conv.count, nullptr, &st) == 0;
  }
  if (ok) {
    std::string line;
    for (int i = 0; i < conv.count; ++i) {
      const PostfixElem& e = conv.array[i];
      if (e.kind == kPfDeleted) continue;
      if (!line.empty()) line += ' ';
      line += e.kind == kPfOperand ? operand(e.winfoX) : OperatorText(e);
    }
    std::printf("%s\n", line.c_str());
    ok = vktBuildPlan(conv.array, conv.count, 0, &word_count, &words, &operator_count, &block, &st) == 0;
  }
  if (ok) {
    for (int i = 0; i < word_count; ++i) {
      std::printf("word %d %c %s\n", i, words[i].wi.type, operand(words[i]).c_str());
    }
    for (int i = 0; i < operator_count; ++i) {
      const PlanOperator& op = block[i];
      std::printf("operator %d %c", op.own_number, op.op.op);
      if (op.op.op == kOpAndUnit) std::printf("%d", op.op.op_dlmno);
      std::printf("(%d)", op.operand_count);
      if (op.unit != 0) std::printf(" unit %c", op.unit);
      std::printf(" children");
      for (int c = 0; c < op.operand_count; ++c) std::printf(" %d", op.children[c]);
      std::printf("\n");
    }
  }
  if (!ok) PrintStatus(st);
  vktFreePlan(words, word_count);
  vktFreeIfSet(block);
  vktReleaseRankSetting(rinfp, &rank);
  vktReleaseConversion(cond.type, &conv);
  return ok ? 0 : 1;
}

}  // namespace

VKTDRV_COMMAND("postfix",
               "[--kind K] [--rank S|F|0] [--type 1-6] [--op L[:N]] [--word TEXT[,OPT=V..]].. [--item ITEM].. "
               "[--order ORDER] [TEXT]",
               CmdPostfix);

}  // namespace vktdrv
