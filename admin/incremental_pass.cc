#include "admin/incremental_pass.h"

#include <cstddef>

namespace {

// The entries of one key: [begin, end) of the sequence, newest first.
struct KeyRun {
  size_t begin;
  size_t end;
};

std::vector<KeyRun> keyRuns(const std::vector<LogEntry>& entries) {
  std::vector<KeyRun> runs;
  for (size_t i = 0; i < entries.size();) {
    size_t j = i + 1;
    while (j < entries.size() && entries[j].key == entries[i].key) ++j;
    runs.push_back({i, j});
    i = j;
  }
  return runs;
}

class Collapse {
 public:
  Collapse(std::vector<LogEntry>* entries, std::vector<int64_t>* marked)
      : e_(*entries), marked_(*marked), dropped_(entries->size(), false), runs_(keyRuns(*entries)) {}

  int Run() {
    for (const KeyRun& r : runs_) deletes(r);
    for (const KeyRun& r : runs_) reinserts(r);
    for (const KeyRun& r : runs_) updates(r);
    for (const KeyRun& r : runs_) newestOnly(r);
    size_t kept = 0;
    for (size_t i = 0; i < e_.size(); ++i) {
      if (dropped_[i]) continue;
      if (kept != i) e_[kept] = std::move(e_[i]);
      ++kept;
    }
    e_.resize(kept);
    return static_cast<int>(kept);
  }

 private:
  void mark(size_t i) {
    marked_.insert(marked_.end(), e_[i].seqs.begin(), e_[i].seqs.end());
    dropped_[i] = true;
  }
  // The next entry older than i of the run that is still there, or r.end.
  size_t older(const KeyRun& r, size_t i) const {
    for (size_t j = i + 1; j < r.end; ++j) {
      if (!dropped_[j]) return j;
    }
    return r.end;
  }
  // Rules 1 and 3: marks the older 'U' and 'D' entries up to the next older
  // 'I', and returns that 'I' (r.end when there is none).
  size_t markOlderChanges(const KeyRun& r, size_t i) {
    size_t j = older(r, i);
    while (j < r.end && e_[j].operation != kLogInsert) {
      mark(j);
      j = older(r, j);
    }
    return j;
  }

  void deletes(const KeyRun& r) {
    for (size_t i = r.begin; i < r.end; i = older(r, i)) {
      if (dropped_[i] || e_[i].operation != kLogDelete) continue;
      size_t insert = markOlderChanges(r, i);
      if (insert == r.end) return;
      mark(i);
      mark(insert);
      i = insert;
    }
  }

  void reinserts(const KeyRun& r) {
    for (size_t i = r.begin; i < r.end; ++i) {
      if (dropped_[i] || e_[i].operation != kLogInsert) continue;
      size_t j = older(r, i);
      if (j == r.end || e_[j].operation != kLogDelete) continue;
      e_[i].operation = kLogUpdate;
      e_[i].seqs.insert(e_[i].seqs.end(), e_[j].seqs.begin(), e_[j].seqs.end());
      dropped_[j] = true;
    }
  }

  void updates(const KeyRun& r) {
    for (size_t i = r.begin; i < r.end; ++i) {
      if (dropped_[i] || e_[i].operation != kLogUpdate) continue;
      if (markOlderChanges(r, i) != r.end) mark(i);
    }
  }

  void newestOnly(const KeyRun& r) {
    size_t newest = r.begin;
    while (newest < r.end && dropped_[newest]) ++newest;
    if (newest == r.end) return;
    for (size_t j = older(r, newest); j < r.end; j = older(r, j)) mark(j);
  }

  std::vector<LogEntry>& e_;
  std::vector<int64_t>& marked_;
  std::vector<bool> dropped_;
  std::vector<KeyRun> runs_;
};

}  // namespace

int collapseLog(std::vector<LogEntry>* entries, std::vector<int64_t>* marked) {
  if (entries == nullptr || marked == nullptr) return 0;
  return Collapse(entries, marked).Run();
}
