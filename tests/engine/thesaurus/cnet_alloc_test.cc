// Allocation failures in the thesaurus exports: every allocation of a dump
// and of a search-condition expansion (operator new of the strings and
// vectors, nothrow new, the engine's vktCalloc) fails once in turn. Each
// call returns with the export's memory status, or succeeds when the
// failure did not matter, and never lets an exception out; what it held is
// let go (the sanitizer pass checks for leaks), and the next call works.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tests/support/fault_alloc.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

// Counts down the calls of operator new; the call that reaches zero fails.
// Sweep sets the number to arm, the calls arm it just around the export.
std::atomic<long> g_new_countdown{0};
std::atomic<bool> g_new_fired{false};
long g_new_armed = 0;

void Arm() { g_new_countdown = g_new_armed; }
void Disarm() { g_new_countdown = 0; }

bool NewFails() {
  if (g_new_countdown.load() <= 0) return false;
  if (--g_new_countdown != 0) return false;
  g_new_fired = true;
  return true;
}

void* Allocate(size_t n) {
  if (NewFails()) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(size_t n) {
  void* p = Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using vkttest::TempDir;

constexpr CodePageKind kKind = 8;

class CnetAlloc : public testing::Test {
 protected:
  void SetUp() override {
    std::string path = dir_.Path("defs.txt");
    vkttest::WriteFile(path, ":WORDS:SYNONYM\ncar\nauto\nautomobile\n:WORDS\nbus\n.HIGHER_THAN car\n");
    CnetDefFile def{};
    def.kind = 2;
    def.path = &path[0];
    CnetCodePage cp{};
    cp.kind = kKind;
    CnetOptions o{};
    CnetStatus st{};
    vktCNETregist("D", dir_.path().c_str(), &def, &cp, &o, 0, &st);
    ASSERT_EQ(st.retcode, 0u) << st.errcode;
  }

  // The dump of the whole dictionary: "" or "rc/errcode".
  std::string Dump() {
    std::string out = dir_.Path("dump.txt");
    CnetDefFile def{};
    def.kind = 2;
    def.path = &out[0];
    CnetOptions o{};
    o.flags = CNET_OPT_REPLACE;
    CnetStatus st{};
    Arm();
    vktCNETdump("D", dir_.path().c_str(), nullptr, &def, &o, 0, &st);
    Disarm();
    return st.retcode == 0 ? "" : std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
  }

  // The expansion of one word: its new expression, or "rc/errcode".
  std::string Expand() {
    StructWord w{};
    w.type = 'W';
    w.casesens = 'N';
    w.precision = 100;
    w.wordp = "car";
    w.wordlen = 3;
    SearchCond cond{};
    cond.codepage = kKind;
    cond.type = VKT_COND_STRUCT;
    cond.struct_num = 1;
    cond.struct_word = &w;
    cond.struct_order = "1";
    CnetReferOptions o{};
    o.kinds = 0xF0;
    o.max_depth = 1;
    o.max_results = 16;
    CnetExpandOptions m{};
    m.mode = 1;
    SearchCond result{};
    void* list = nullptr;
    void* handle = nullptr;
    CnetStatus st{};
    Arm();
    vktCNETexpandSearchCond(&handle, "D", dir_.path().c_str(), &cond, &o, &m, 0, &result, &list,
                            &st);
    Disarm();
    std::string got = st.retcode == 0 && result.struct_order != nullptr
                          ? std::string(result.struct_order)
                          : std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
    CnetStatus rst{};
    vktCNETexpandSearchCond_Release(&handle, &rst);
    return got;
  }

  // Fails each allocation of call in turn (operator new, then vktCalloc):
  // every failed run gives a memory status, 520 or the engine's 10011, and
  // the next run gives what an undisturbed one gives. The codes of the
  // failed runs of operator new are returned.
  std::set<std::string> Sweep(const std::function<std::string()>& call) {
    const std::string want = call();
    EXPECT_EQ(want.find('/'), std::string::npos) << want;
    std::set<std::string> seen;
    for (int kind = 0; kind < 2; ++kind) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE((kind == 0 ? "operator new " : "vktCalloc ") + std::to_string(n));
        std::string got;
        bool fired;
        if (kind == 0) {
          g_new_fired = false;
          g_new_armed = n;
          got = call();
          g_new_armed = 0;
          fired = g_new_fired;
        } else {
          vkttest::AllocFaultInjector fault(n);
          got = call();
          fired = fault.fired();
        }
        if (!fired) {
          EXPECT_EQ(got, want);
          break;
        }
        if (got != want) {
          EXPECT_TRUE(got.compare(0, 4, "520/") == 0 || got.compare(0, 6, "10011/") == 0) << got;
          if (kind == 0) seen.insert(got);
        }
        EXPECT_EQ(call(), want) << "the next call";
        if (HasFailure()) return seen;
      }
    }
    return seen;
  }

  TempDir dir_;
};

// The strings and vectors of a dump fail as its allocation code 223.
TEST_F(CnetAlloc, DumpReportsItsMemoryStatus) {
  EXPECT_EQ(Sweep([this] { return Dump(); }).count("520/223"), 1u);
}

// Those of an expansion as its allocation code 609.
TEST_F(CnetAlloc, ExpansionReportsItsMemoryStatus) {
  EXPECT_EQ(Sweep([this] { return Expand(); }).count("520/609"), 1u);
}

}  // namespace
