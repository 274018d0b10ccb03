// Query subcommands: a query string through the converter, the optimiser
// and the plan builder.
//
//   vktdrv postfix [--kind K] [--rank HOWTO] TEXT
//
// prints the optimised postfix on one line, operands by their text ('...'
// for result files, ! for all documents) and operators with their operand
// counts ("+" OR, "*" AND, "*n" AND within unit n, "-" NOT, "#"
// Special_Not, the unit letter after the sign when set):
//
//   a b c *(2) +(2)
//
// then the plan: one "word N TYPE TEXT" line per plan word and one
// "operator N LETTER(COUNT) [unit U] children C..." line per operator.
// --rank runs the conversion as a ranked search with that howto_operate
// ('S', 'F' or 0), so that the operators keep their units. Kind 8 by default.
#include <cstdio>
#include <string>

#include "dev/vktdrv/command.h"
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
  std::string text;
  bool have_text = false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--kind" && i + 1 < a.size()) {
      if (!ParseInt(a[++i], &kind) || kind < 1 || kind > kCpKindCount) return Usage("postfix");
    } else if (a[i] == "--rank" && i + 1 < a.size()) {
      const std::string& h = a[++i];
      if (h.size() != 1) return Usage("postfix");
      ranked = true;
      rinfo.howto_operate = h == "0" ? 0 : h[0];
    } else if (!have_text) {
      text = a[i];
      have_text = true;
    } else {
      return Usage("postfix");
    }
  }
  if (!have_text) return Usage("postfix");

  const CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(kind));
  ApiStatus st{};
  uint8_t* units = nullptr;
  PostfixElem* array = nullptr;
  int count = 0, word_count = 0, operator_count = 0;
  PlanWord* words = nullptr;
  PlanOperator* block = nullptr;
  RankSetting rank{};
  const RankInfo* rinfp = ranked ? &rinfo : nullptr;
  bool ok = vktConvertQuery(cp, text.c_str(), &units, &array, &count, &st) == 0;
  if (ok) {
    vktSetOperatorUnits(array, count, rinfp);
    ok = (rinfp == nullptr || vktCopyRankInfo(rinfp, &rank, &st) == 0) &&
         vktOptimizePostfix(array, count, nullptr, &st) == 0;
  }
  if (ok) {
    std::string line;
    for (int i = 0; i < count; ++i) {
      const PostfixElem& e = array[i];
      if (e.kind == kPfDeleted) continue;
      if (!line.empty()) line += ' ';
      line += e.kind == kPfOperand ? OperandText(cp, text, units, e.winfoX) : OperatorText(e);
    }
    std::printf("%s\n", line.c_str());
    ok = vktBuildPlan(array, count, 0, &word_count, &words, &operator_count, &block, &st) == 0;
  }
  if (ok) {
    for (int i = 0; i < word_count; ++i) {
      std::printf("word %d %c %s\n", i, words[i].wi.type, OperandText(cp, text, units, words[i]).c_str());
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
  vktReleaseQueryConv(units, array, count);
  return ok ? 0 : 1;
}

VKTDRV_COMMAND("postfix", "[--kind K] [--rank S|F|0] TEXT", CmdPostfix);

}  // namespace
}  // namespace vktdrv
