// Index-creation subcommands: build a text or item sub-index from a
// tab-separated file through the creation exports, print the patterns a
// document gives, and dump the parts of an index.
//
//   vktdrv build DIR NAME KIND [options] < docs.tsv
//     one "number<TAB>text" a line, ascending numbers (a number repeated on
//     the next line continues its document), or "del<TAB>N N ..." to delete
//     numbers inside the session; prints every export's retcode/errcode.
//   vktdrv build-items DIR NAME KIND [options] < items.tsv
//     one "number<TAB>value<TAB>value..." a line, each value "N:item:number"
//     or "C:item:text".
//   vktdrv patterns KIND [options] TEXT
//   vktdrv dump DIR NAME [Full|Item] [main|supp] [x]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "engine/index/create_work.h"
#include "engine/index/doc_indexing.h"
#include "engine/index/index_work.h"
#include "engine/index/pattern.h"
#include "engine/storage/file_names.h"
#include "engine/storage/part_dump.h"
#include "vkt4base.h"

namespace vktdrv {
namespace {

struct BuildOptions {
  IndexParm parm{};
  SysParm sys{};
  bool have_sys = false;
  std::string wrkdir;
  char operation = 'N';
  char batchonline = 'B';
  char term = 'G';
  uint16_t doc_type = 1;
  bool quiet = false;
  // Stop-word list files (--stop), or the table stored with the index
  // (--stop-table); the IndexParm points into them.
  std::vector<std::string> stop_files;
  std::vector<StopWordList> stop_lists;
  bool stop_table = false;
  // Field boundaries (--field DOC:NUMBER:START:END, byte offsets into the
  // document's text of its line, the end exclusive).
  struct Field {
    long doc, number, start, end;
  };
  std::vector<Field> fields;
};

// DOC:NUMBER:START:END.
bool ParseField(const std::string& v, BuildOptions::Field* f) {
  long part[4];
  size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    size_t colon = k < 3 ? v.find(':', at) : v.size();
    if (colon == std::string::npos || !ParseInt(v.substr(at, colon - at), &part[k])) return false;
    at = colon + 1;
  }
  *f = {part[0], part[1], part[2], part[3]};
  return f->start >= 0 && f->end >= f->start;
}

// Parses the options from a[from]; false on a bad option.
bool ParseOptions(const Args& a, size_t from, BuildOptions* o) {
  o->parm.index_purpose = 1;
  o->parm.block_threshold = -1;
  o->parm.block_size = -1;
  for (size_t i = from; i < a.size(); ++i) {
    const std::string& opt = a[i];
    if (opt == "--quiet") {
      o->quiet = true;
      continue;
    }
    if (opt == "--stop-table") {
      o->stop_table = true;
      continue;
    }
    if (i + 1 >= a.size()) return false;
    const std::string& val = a[++i];
    long v = 0;
    bool numeric = ParseInt(val, &v);
    if (opt == "--wrkdir") {
      o->wrkdir = val;
    } else if (opt == "--stop") {
      o->stop_files.push_back(val);
    } else if (opt == "--field") {
      BuildOptions::Field f;
      if (!ParseField(val, &f)) return false;
      o->fields.push_back(f);
    } else if (opt == "--op" && val.size() == 1) {
      o->operation = val[0];
    } else if (opt == "--mode" && val.size() == 1) {
      o->batchonline = val[0];
    } else if (opt == "--term" && val.size() == 1) {
      o->term = val[0];
    } else if (opt == "--display" && val.size() == 1) {
      o->sys.displaylog = val[0];
      o->have_sys = true;
    } else if (!numeric) {
      return false;
    } else if (opt == "--index-type") {
      o->parm.index_type = static_cast<uint8_t>(v);
    } else if (opt == "--word-rule") {
      o->parm.word_rule = static_cast<uint8_t>(v);
    } else if (opt == "--disable") {
      o->parm.disable = static_cast<uint8_t>(v);
    } else if (opt == "--x-ngram-length") {
      o->parm.x_ngram_length = static_cast<uint8_t>(v);
    } else if (opt == "--block-threshold") {
      o->parm.block_threshold = static_cast<int16_t>(v);
    } else if (opt == "--doc-type") {
      o->doc_type = static_cast<uint16_t>(v);
    } else if (opt == "--purpose") {
      o->parm.index_purpose = static_cast<uint8_t>(v);
    } else if (opt == "--pool") {
      o->sys.poolsize = static_cast<int32_t>(v);
      o->have_sys = true;
    } else if (opt == "--pool-delta") {
      o->sys.poolsizedelta = static_cast<int32_t>(v);
      o->have_sys = true;
    } else {
      return false;
    }
  }
  if (o->stop_table) {
    o->parm.stop_word_list_num = 255;
  } else if (!o->stop_files.empty()) {
    if (o->stop_files.size() > 254) return false;
    o->stop_lists.assign(o->stop_files.size(), StopWordList{});
    for (size_t k = 0; k < o->stop_files.size(); ++k) {
      o->stop_lists[k].pszStopWordList = const_cast<char*>(o->stop_files[k].c_str());
    }
    o->parm.stop_word_list_num = static_cast<uint8_t>(o->stop_files.size());
    o->parm.paStopWordList = o->stop_lists.data();
  }
  return true;
}

#define VKTDRV_BUILD_OPTIONS                                                                \
  "[--index-type N] [--word-rule N] [--disable N] [--x-ngram-length N] [--block-threshold N] " \
  "[--purpose N] [--doc-type N] [--pool BYTES] [--pool-delta BYTES] [--display D|N] "           \
  "[--wrkdir DIR] [--op N|A] [--mode B|O] [--term G|C] [--stop FILE]... [--stop-table] "    \
  "[--field DOC:NUMBER:START:END]... "    \
  "[--quiet]"

void Report(const char* what, const ApiStatus& st, const BuildOptions& o) {
  if (o.quiet && st.retcode == 0) return;
  std::printf("%s %d/%d", what, st.retcode, st.errcode);
  if (st.retcode != 0) {
    char text[VKT_MESSAGE_BUFSIZE];
    VKTgetMessage(6, &st, text);
    std::printf("  %s", text);
    ExplainStatus(st);
  }
  std::printf("\n");
}

// Report for document docno; the text "doc N" made only when printed.
void ReportDoc(long docno, const ApiStatus& st, const BuildOptions& o) {
  if (o.quiet && st.retcode == 0) return;
  char what[64];
  std::snprintf(what, sizeof what, "doc %ld", docno);
  Report(what, st, o);
}

// The next line of standard input without its line end; false at the end.
// (Through stdio: a corpus of many MB reads in a fraction of the time the
// synchronised C++ stream takes.)
bool ReadLine(std::string* line) {
  static char* buf = nullptr;
  static size_t cap = 0;
  // Read in pieces of 1 MB, not stdio's default 4 KB (a read a page of a
  // large corpus), set before the stream's first read.
  static char piece[1 << 20];
  static const bool buffered = std::setvbuf(stdin, piece, _IOFBF, sizeof piece) == 0;
  (void)buffered;
  ssize_t n = getline(&buf, &cap, stdin);
  if (n < 0) return false;
  if (n > 0 && buf[n - 1] == '\n') --n;
  line->assign(buf, static_cast<size_t>(n));
  return true;
}

// Splits "number<TAB>rest"; false for a malformed line.
bool SplitLine(const std::string& line, long* number, std::string* rest) {
  size_t tab = line.find('\t');
  if (tab == std::string::npos) return false;
  if (!ParseInt(line.substr(0, tab), number)) return false;
  rest->assign(line, tab + 1, std::string::npos);
  return true;
}

// A line "del<TAB>N N ...": VKTdeleteDocs with those numbers. False when
// the line is malformed (the session is cancelled) or the export failed.
bool DeleteLine(CreateWork* h, const std::string& numbers, const BuildOptions& o) {
  std::vector<int> docs;
  size_t at = 0;
  while (at < numbers.size()) {
    size_t end = numbers.find_first_of(" ,", at);
    std::string item = numbers.substr(at, end == std::string::npos ? std::string::npos : end - at);
    long v;
    if (!item.empty()) {
      if (!ParseInt(item, &v)) {
        std::fprintf(stderr, "vktdrv: \"%s\" is not a document number\n", item.c_str());
        ApiStatus st{};
        VKTcreateIndexTerm(h, 'C', &st);
        return false;
      }
      docs.push_back(static_cast<int>(v));
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  ApiStatus st{};
  VKTdeleteDocs(h, static_cast<int>(docs.size()), docs.empty() ? nullptr : docs.data(), 0, &st);
  Report("delete", st, o);
  if (st.retcode != 0) {
    ApiStatus cancel{};
    VKTcreateIndexTerm(h, 'C', &cancel);
    return false;
  }
  return true;
}

// Init; on success *h holds the handle.
bool Init(const Args& a, BuildOptions* o, CreateWork** h) {
  long kind;
  if (!ParseInt(a[2], &kind)) return false;
  o->parm.codepage = static_cast<uint8_t>(kind);
  if (o->wrkdir.empty()) o->wrkdir = a[0];
  ApiStatus st{};
  int maxdoc = 0;
  VKTcreateIndexInit(h, a[1].c_str(), a[0].c_str(), o->wrkdir.c_str(), o->operation,
                     o->batchonline, &o->parm, o->have_sys ? &o->sys : nullptr, &maxdoc, &st);
  Report("init", st, *o);
  if (st.retcode != 0) return false;
  if (!o->quiet) std::printf("currmaxdoc %d\n", maxdoc);
  return true;
}

// Last and Term; the exit status of the command.
int Finish(CreateWork* h, const BuildOptions& o) {
  ApiStatus st{};
  VKTcreateIndexLast(h, &st);
  Report("last", st, o);
  if (st.retcode != 0) return 1;
  VKTcreateIndexTerm(h, o.term, &st);
  char what[16];
  std::snprintf(what, sizeof what, "term %c", o.term);
  Report(what, st, o);
  return st.retcode != 0 ? 1 : 0;
}

int CmdBuild(const Args& a) {
  BuildOptions o;
  if (a.size() < 3 || !ParseOptions(a, 3, &o)) return Usage("build");
  CreateWork* h = nullptr;
  if (!Init(a, &o, &h)) return 1;
  std::string line;
  long last_doc = -1;
  int startpos = 0;
  long lineno = 0;
  while (ReadLine(&line)) {
    ++lineno;
    if (line.empty()) continue;
    if (line.compare(0, 4, "del\t") == 0) {
      if (!DeleteLine(h, line.substr(4), o)) return 1;
      continue;
    }
    long docno;
    std::string text;
    if (!SplitLine(line, &docno, &text)) {
      std::fprintf(stderr, "vktdrv: line %ld is not number<TAB>text\n", lineno);
      ApiStatus st{};
      VKTcreateIndexTerm(h, 'C', &st);
      return 2;
    }
    if (docno != last_doc) startpos = 0;
    last_doc = docno;
    ApiStatus st{};
    DocInfo di{};
    di.usDocType = o.doc_type;
    // The document's fields, as pointers into its text.
    std::vector<FieldBoundary> fields;
    for (const BuildOptions::Field& f : o.fields) {
      if (f.doc != docno) continue;
      if (f.end > static_cast<long>(text.size())) {
        std::fprintf(stderr, "vktdrv: field %ld of document %ld ends beyond its text\n", f.number, docno);
        VKTcreateIndexTerm(h, 'C', &st);
        return 2;
      }
      FieldBoundary b{};
      b.fld_number = static_cast<int16_t>(f.number);
      b.fld_start_ptr = &text[0] + f.start;
      b.fld_end_ptr = &text[0] + f.end;
      fields.push_back(b);
    }
    BoundaryInfo bi{};
    bi.fld_count = static_cast<int32_t>(fields.size());
    bi.fld_boundary = fields.empty() ? nullptr : fields.data();
    VKTcreateIndexOneDocExt(h, &text[0], static_cast<int>(text.size()), static_cast<int>(docno),
                            &startpos, fields.empty() ? nullptr : &bi, &di, &st);
    ReportDoc(docno, st, o);
    if (st.retcode != 0) return 1;  // the handle is gone
    if (!o.quiet) std::printf("startpos %d\n", startpos);
  }
  return Finish(h, o);
}
VKTDRV_COMMAND("build",
               "DIR NAME KIND " VKTDRV_BUILD_OPTIONS " < number<TAB>text and del<TAB>N... lines",
               CmdBuild);

// One item value "N:item:number" or "C:item:text".
bool ParseItem(const std::string& s, ItemValue* v, std::vector<std::string>* texts) {
  if (s.size() < 4 || s[1] != ':') return false;
  size_t colon = s.find(':', 2);
  if (colon == std::string::npos) return false;
  long number;
  if (!ParseInt(s.substr(2, colon - 2), &number)) return false;
  std::memset(v, 0, sizeof *v);
  v->item_number = static_cast<int16_t>(number);
  v->item_type = s[0];
  std::string value = s.substr(colon + 1);
  if (s[0] == 'N') {
    char* end = nullptr;
    v->num_value = std::strtod(value.c_str(), &end);
    if (end == nullptr || *end != '\0') return false;
  } else {
    texts->push_back(value);
    v->char_len = static_cast<int16_t>(value.size());
  }
  return true;
}

int CmdBuildItems(const Args& a) {
  BuildOptions o;
  if (a.size() < 3 || !ParseOptions(a, 3, &o)) return Usage("build-items");
  o.parm.index_purpose = 2;
  CreateWork* h = nullptr;
  if (!Init(a, &o, &h)) return 1;
  std::string line;
  long lineno = 0;
  while (ReadLine(&line)) {
    ++lineno;
    if (line.empty()) continue;
    long docno;
    std::string rest;
    std::vector<ItemValue> values;
    std::vector<std::string> texts;
    texts.reserve(64);
    bool ok = SplitLine(line, &docno, &rest);
    for (size_t at = 0; ok && at <= rest.size();) {
      size_t tab = rest.find('\t', at);
      std::string field = rest.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
      ItemValue v;
      ok = ParseItem(field, &v, &texts);
      values.push_back(v);
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (!ok || texts.size() > 64) {
      std::fprintf(stderr, "vktdrv: line %ld is not number<TAB>values\n", lineno);
      ApiStatus st{};
      VKTcreateIndexTerm(h, 'C', &st);
      return 2;
    }
    size_t t = 0;
    for (ItemValue& v : values) {
      if (v.item_type == 'C') v.char_ptr = &texts[t++][0];
    }
    ApiStatus st{};
    DocInfo di{};
    di.usDocType = o.doc_type;
    VKTcreateItemIndexOneDocExt(h, static_cast<int>(docno), static_cast<int>(values.size()),
                                values.data(), &di, &st);
    ReportDoc(docno, st, o);
    if (st.retcode != 0) return 1;
  }
  return Finish(h, o);
}
VKTDRV_COMMAND("build-items",
               "DIR NAME KIND " VKTDRV_BUILD_OPTIONS " < number<TAB>N:item:value|C:item:text...",
               CmdBuildItems);

void PrintPattern(const VktPattern* p) {
  const unsigned char* b = vktPatternBytes(p);
  if (p->kind == kVktKindCont) {
    std::printf("  C len=%d bytes=%s\n", b[1], vktHexBytes(b + 2, b[1]).c_str());
    return;
  }
  std::printf("%c code=%d doc=%d pos=%d flag=%d key=%s\n", p->kind, p->code, p->docno, p->pos,
              p->flag, vktHexBytes(p->key, 6).c_str());
}

int CmdPatterns(const Args& a) {
  BuildOptions o;
  if (a.size() < 2 || !ParseOptions(a, 2, &o)) return Usage("patterns");
  long kind;
  if (!ParseInt(a[0], &kind)) return Usage("patterns");
  o.parm.codepage = static_cast<uint8_t>(kind);
  char dir[] = "/tmp/vktdrv-patterns-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("vktdrv: mkdtemp");
    return 1;
  }
  CreateWork* h = nullptr;
  ApiStatus st{};
  int maxdoc = 0;
  o.sys.displaylog = 'N';
  VKTcreateIndexInit(&h, "PATTERNS", dir, dir, 'N', 'B', &o.parm, &o.sys, &maxdoc, &st);
  if (st.retcode != 0) {
    Report("init", st, o);
    rmdir(dir);
    return 1;
  }
  std::string text = a[1];
  int startpos = 0;
  DocInfo di{};
  di.usDocType = 1;
  VKTcreateIndexOneDocExt(h, &text[0], static_cast<int>(text.size()), 1, &startpos, nullptr, &di,
                          &st);
  int rc = 0;
  if (st.retcode != 0) {
    Report("doc", st, o);
    rc = 1;
  } else {
    IndexWork* w = h->full;
    for (const VktPattern* p = w->patt.begin; p < w->patt.cur; ++p) PrintPattern(p);
    std::printf("pending doc=%d last=%d count=%d\n", w->pend_doc, w->pend_last, w->pend_count);
    std::printf("startpos %d\n", startpos);
    VKTcreateIndexTerm(h, 'C', &st);
  }
  rmdir(dir);
  return rc;
}
VKTDRV_COMMAND("patterns", "KIND TEXT " VKTDRV_BUILD_OPTIONS "  (the patterns of document 1)",
               CmdPatterns);


}  // namespace
}  // namespace vktdrv
