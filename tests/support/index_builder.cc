#include "tests/support/index_builder.h"

namespace vkttest {

IndexParm TextIndexParm(uint8_t kind) {
  IndexParm p{};
  p.codepage = kind;
  p.index_purpose = 1;
  p.block_threshold = -1;
  p.block_size = -1;
  return p;
}

BuildOutcome BuildTextIndex(const std::string& dir, const std::string& name,
                            const std::vector<TextDoc>& docs, BuildSpec spec) {
  BuildOutcome r;
  if (spec.parm.codepage == 0) spec.parm = TextIndexParm();
  SysParm sys{};
  sys.displaylog = spec.display;
  sys.poolsize = spec.pool;
  CreateWork* h = nullptr;
  const std::string& wrkdir = spec.wrkdir.empty() ? dir : spec.wrkdir;
  VKTcreateIndexInit(&h, name.c_str(), dir.c_str(), wrkdir.c_str(), spec.operation,
                     spec.batchonline, &spec.parm, &sys, &r.currmaxdoc, &r.st);
  if (r.st.retcode != 0) {
    r.failed = "init";
    return r;
  }
  if (!spec.deletes.empty()) {
    VKTdeleteDocs(h, static_cast<int>(spec.deletes.size()), spec.deletes.data(), 0, &r.st);
    if (r.st.retcode != 0) {
      r.failed = "delete";
      return r;
    }
  }
  int startpos = 0, last = -1;
  for (const TextDoc& d : docs) {
    if (d.docno != last) startpos = 0;
    last = d.docno;
    std::string copy = d.text;
    DocInfo info{};
    info.usDocType = spec.doc_type;
    VKTcreateIndexOneDocExt(h, copy.empty() ? nullptr : &copy[0], static_cast<int>(copy.size()),
                            d.docno, &startpos, nullptr, &info, &r.st);
    if (r.st.retcode != 0) {
      r.failed = "doc";
      return r;
    }
  }
  VKTcreateIndexLast(h, &r.st);
  if (r.st.retcode != 0) {
    r.failed = "last";
    return r;
  }
  VKTcreateIndexTerm(h, spec.term, &r.st);
  if (r.st.retcode != 0) r.failed = "term";
  return r;
}

}  // namespace vkttest
