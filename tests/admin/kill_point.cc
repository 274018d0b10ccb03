// A kill switch preloaded into kq5qv (LD_PRELOAD) by the shell tests, to
// end a command with SIGKILL at a chosen point. The points are the calls
// a command makes to the database and to the engine: every statement
// prepared or executed (SQLPrepare, SQLExecDirect, SQLExecute), every end
// of a transaction (SQLEndTran, SQLTransact) and the engine's session
// calls (VKTcreateIndexInit, VKTcreateIndexOneDocExt, VKTcreateIndexLast,
// VKTcreateIndexTerm, VKTdeleteDocs, VKT_mergeIndex, VKT_mergeIndexFinish),
// each taken before the call is passed on; and the steps of the commits
// of files and named objects: every rename (rename, renameat, renameat2,
// also through syscall), link (link, linkat), removal (unlink, unlinkat),
// sync (fsync, fdatasync, msync) and shared mapping (mmap of a file or
// object, MAP_SHARED), named in the list by the call and the last part of
// each path ("rename a.new a", "fsync", "mmap 4096").
//   KQ5_KILL_LIST=file   appends "N what" for every point passed (what: the
//                        statement's text, "commit", "rollback", the
//                        engine call's name, term and merge-finish with
//                        their G or C, or the file call), so a test can
//                        count them
//   KQ5_KILL_AT=N        kills the process at point N (from 1)
//   KQ5_KILL_MATCH=text  counts only the points whose line holds text
//   KQ5_KILL_AFTER=1     kills right after the call of point N has returned
//                        (an engine commit done, a document added) instead
//                        of before it
//   KQ5_KILL_SIGNAL=STOP stops the process there instead (SIGSTOP), for a
//                        test that runs a second command meanwhile
#include <dlfcn.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "vkt4base.h"

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long g_count = 0;
// Points are also passed on other threads (the engine's flush thread).
std::recursive_mutex& g_mutex() {
  static std::recursive_mutex m;
  return m;
}
std::map<SQLHSTMT, std::string>& prepared() {
  static std::map<SQLHSTMT, std::string> statements;
  return statements;
}

std::string text(SQLCHAR* s, SQLINTEGER n) {
  if (s == nullptr) return std::string();
  const char* c = reinterpret_cast<const char*>(s);
  return n == SQL_NTS ? std::string(c) : std::string(c, static_cast<size_t>(n));
}

void end() {
  std::fflush(nullptr);
  const char* sig = std::getenv("KQ5_KILL_SIGNAL");
  ::kill(::getpid(), sig != nullptr && std::strcmp(sig, "STOP") == 0 ? SIGSTOP : SIGKILL);
}

bool endsAfter() {
  const char* after = std::getenv("KQ5_KILL_AFTER");
  return after != nullptr && std::strcmp(after, "1") == 0;
}

// Counts and lists one point; ends the process there when it is the point
// to end at, or, with KQ5_KILL_AFTER, tells the caller to end it once the
// call has returned (Point's destructor).
bool point(const std::string& what) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex());
  const char* match = std::getenv("KQ5_KILL_MATCH");
  if (match != nullptr && *match != '\0' && what.find(match) == std::string::npos) return false;
  ++g_count;
  std::string line = what;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const char* list = std::getenv("KQ5_KILL_LIST");
  if (list != nullptr && *list != '\0') {
    if (FILE* f = std::fopen(list, "a")) {
      std::fprintf(f, "%ld %s\n", g_count, line.c_str());
      std::fclose(f);
    }
  }
  const char* at = std::getenv("KQ5_KILL_AT");
  if (at == nullptr || std::strtol(at, nullptr, 10) != g_count) return false;
  if (endsAfter()) return true;
  end();
  return false;
}

// A point around one call: taken when made, the end after the call (with
// KQ5_KILL_AFTER) when it goes out of scope.
class Point {
 public:
  explicit Point(const std::string& what) : after_(point(what)) {}
  ~Point() {
    if (after_) end();
  }
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;

 private:
  bool after_;
};

// The last part of a path, for the list.
std::string base(const char* path) {
  if (path == nullptr) return "-";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
}

const char* completion(SQLSMALLINT type) { return type == SQL_COMMIT ? "commit" : "rollback"; }

}  // namespace

extern "C" {

VKT_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* s, SQLINTEGER n) {
  std::string sql = text(s, n);
  Point p(sql);
  prepared()[h] = sql;
  return next<SQLRETURN(SQL_API*)(SQLHSTMT, SQLCHAR*, SQLINTEGER)>("SQLPrepare")(h, s, n);
}

VKT_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* s, SQLINTEGER n) {
  Point p(text(s, n));
  return next<SQLRETURN(SQL_API*)(SQLHSTMT, SQLCHAR*, SQLINTEGER)>("SQLExecDirect")(h, s, n);
}

VKT_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
  Point p("execute " + prepared()[h]);
  return next<SQLRETURN(SQL_API*)(SQLHSTMT)>("SQLExecute")(h);
}

VKT_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT kind, SQLHANDLE h, SQLSMALLINT type) {
  Point p(completion(type));
  return next<SQLRETURN(SQL_API*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT)>("SQLEndTran")(kind, h, type);
}

VKT_EXPORT SQLRETURN SQL_API SQLTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT type) {
  Point p(completion(static_cast<SQLSMALLINT>(type)));
  return next<SQLRETURN(SQL_API*)(SQLHENV, SQLHDBC, SQLUSMALLINT)>("SQLTransact")(env, dbc, type);
}

VKT_EXPORT int VKTcreateIndexInit(CreateWork** cwpp, const char* idxname, const char* outdir,
                                  const char* wrkdir, char operation, char batchonline,
                                  IndexParm* hcparmp, SysParm* sysp, int* currmaxdoc,
                                  ApiStatus* gsp) {
  Point p("VKTcreateIndexInit");
  return next<decltype(&VKTcreateIndexInit)>("VKTcreateIndexInit")(
      cwpp, idxname, outdir, wrkdir, operation, batchonline, hcparmp, sysp, currmaxdoc, gsp);
}

VKT_EXPORT int VKTcreateIndexOneDocExt(CreateWork* cwh, char* docmp, int doclen, int docno,
                                       int* startpos, BoundaryInfo* beip, DocInfo* info,
                                       ApiStatus* gsp) {
  Point p("VKTcreateIndexOneDocExt");
  return next<decltype(&VKTcreateIndexOneDocExt)>("VKTcreateIndexOneDocExt")(
      cwh, docmp, doclen, docno, startpos, beip, info, gsp);
}

VKT_EXPORT int VKTdeleteDocs(CreateWork* cwh, int numdoc, int* docnos, int reserved,
                             ApiStatus* gsp) {
  Point p("VKTdeleteDocs");
  return next<decltype(&VKTdeleteDocs)>("VKTdeleteDocs")(cwh, numdoc, docnos, reserved, gsp);
}

VKT_EXPORT int VKTcreateIndexLast(CreateWork* cwh, ApiStatus* gsp) {
  Point p("VKTcreateIndexLast");
  return next<decltype(&VKTcreateIndexLast)>("VKTcreateIndexLast")(cwh, gsp);
}

VKT_EXPORT int VKTcreateIndexTerm(CreateWork* cwh, char go_or_cancel, ApiStatus* gsp) {
  Point p(std::string("VKTcreateIndexTerm ") + go_or_cancel);
  return next<decltype(&VKTcreateIndexTerm)>("VKTcreateIndexTerm")(cwh, go_or_cancel, gsp);
}

VKT_EXPORT void VKT_mergeIndex(MergeHandle** voidmwpp, const char* idxname, const char* idxdir,
                               const char* wrkdir, SysParm* sysp, ApiStatus* gsp) {
  Point p("VKT_mergeIndex");
  next<decltype(&VKT_mergeIndex)>("VKT_mergeIndex")(voidmwpp, idxname, idxdir, wrkdir, sysp, gsp);
}

VKT_EXPORT void VKT_mergeIndexFinish(MergeHandle* voidmwp, char go_or_cancel, ApiStatus* gsp) {
  Point p(std::string("VKT_mergeIndexFinish ") + go_or_cancel);
  next<decltype(&VKT_mergeIndexFinish)>("VKT_mergeIndexFinish")(voidmwp, go_or_cancel, gsp);
}

VKT_EXPORT int rename(const char* a, const char* b) {
  Point p("rename " + base(a) + " " + base(b));
  return next<int (*)(const char*, const char*)>("rename")(a, b);
}

VKT_EXPORT int renameat(int fa, const char* a, int fb, const char* b) {
  Point p("rename " + base(a) + " " + base(b));
  return next<int (*)(int, const char*, int, const char*)>("renameat")(fa, a, fb, b);
}

VKT_EXPORT int renameat2(int fa, const char* a, int fb, const char* b, unsigned flags) {
  Point p("rename " + base(a) + " " + base(b));
  return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fa, a, fb, b, flags);
}

VKT_EXPORT int link(const char* a, const char* b) {
  Point p("link " + base(a) + " " + base(b));
  return next<int (*)(const char*, const char*)>("link")(a, b);
}

VKT_EXPORT int linkat(int fa, const char* a, int fb, const char* b, int flags) {
  Point p("link " + base(a) + " " + base(b));
  return next<int (*)(int, const char*, int, const char*, int)>("linkat")(fa, a, fb, b, flags);
}

VKT_EXPORT int unlink(const char* a) {
  Point p("unlink " + base(a));
  return next<int (*)(const char*)>("unlink")(a);
}

VKT_EXPORT int unlinkat(int fd, const char* a, int flags) {
  Point p("unlink " + base(a));
  return next<int (*)(int, const char*, int)>("unlinkat")(fd, a, flags);
}

VKT_EXPORT int fsync(int fd) {
  Point p("fsync");
  return next<int (*)(int)>("fsync")(fd);
}

VKT_EXPORT int fdatasync(int fd) {
  Point p("fdatasync");
  return next<int (*)(int)>("fdatasync")(fd);
}

VKT_EXPORT int msync(void* addr, size_t n, int flags) {
  Point p("msync");
  return next<int (*)(void*, size_t, int)>("msync")(addr, n, flags);
}

VKT_EXPORT void* mmap(void* addr, size_t n, int prot, int flags, int fd, off_t off) {
  if (fd < 0 || (flags & MAP_SHARED) == 0) {
    return next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap")(addr, n, prot, flags, fd, off);
  }
  Point p("mmap " + std::to_string(n));
  return next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap")(addr, n, prot, flags, fd, off);
}

// The renames without replacement go through syscall(SYS_renameat2, ...);
// every other system call is passed on as it is.
VKT_EXPORT long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (long& x : a) x = va_arg(ap, long);
  va_end(ap);
  auto real = next<long (*)(long, ...)>("syscall");
  if (number == SYS_renameat2) {
    Point p("rename " + base(reinterpret_cast<const char*>(a[1])) + " " +
            base(reinterpret_cast<const char*>(a[3])));
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
