// Kills at every point of a dictionary replacement (vktCNETregist with the
// replace option): the build runs in a child process that ends just before
// its N-th system call through the engine's table; then the dictionary must
// be the old one or the new one, whole, for every reader (information,
// verification, lookup) without a new build, and a new build must succeed
// and leave nothing of the killed one behind.
//
// By default N is sampled (every rename, removal, sync and lock and a couple
// of dozen other calls); VKT_SWEEP=full visits every call.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fault_sys.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::FaultInjector;
using vkttest::TempDir;

const char kOld[] = ":WORDS:SYNONYM\ncar\nauto\n";
const char kNew[] = ":WORDS:SYNONYM\ncar\nautomobile\nvehicle\n:WORDS\nbus\n.HIGHER_THAN car\n";

int Regist(const std::string& dir, const char* text) {
  const std::string path = dir + "/defs.txt";
  vkttest::WriteFile(path, text);
  std::string p = path;
  CnetDefFile def{};
  def.kind = 2;
  def.path = &p[0];
  CnetCodePage cp{};
  cp.kind = 8;
  CnetOptions o{};
  o.flags = 1;  // replace, quietly
  CnetStatus st{};
  vktCNETregist("D", dir.c_str(), &def, &cp, &o, 0, &st);
  return static_cast<int>(st.retcode);
}

// What every reader says of dictionary D: the word count, the
// verification and the words related to "car", or the first failure.
std::string Readers(const std::string& dir) {
  CnetStatus st{};
  const int words = vktCNETgetInfo("D", dir.c_str(), nullptr, nullptr, 0, &st);
  if (st.retcode != 0) return "info " + std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
  CnetOptions quiet{};
  vktCNETverify("D", dir.c_str(), &quiet, nullptr, 0, &st);
  if (st.retcode != 0) return "verify " + std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
  CnetWordSpec w{};
  std::memcpy(w.text, "car", 3);
  w.length = 3;
  w.precision = 100;
  CnetReferOptions ro{};
  ro.kinds = 0xF0;
  ro.max_depth = 1;
  ro.max_results = 16;
  std::vector<CnetReferItem> items(16);
  CnetReferResult res{items.data(), 0};
  void* handle = nullptr;
  vktCNETrefer(&handle, "D", dir.c_str(), &w, &ro, 0, &res, &st);
  std::string out = "words=" + std::to_string(words) + " car:";
  if (st.retcode != 0) out += " refer " + std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
  for (uint32_t i = 0; i < res.count; ++i) out += " " + std::string(items[i].text, items[i].length);
  CnetStatus rst{};
  vktCNETrefer_Release(&handle, &rst);
  return out;
}

TEST(DictCrash, ReplacementKilledAtAnyCallLeavesTheOldOrTheNewDictionary) {
  std::string old_state, new_state;
  std::vector<unsigned> log;
  {
    TempDir dir;
    ASSERT_EQ(Regist(dir.path(), kOld), 0);
    old_state = Readers(dir.path());
    {
      FaultInjector count(0, 0);
      ASSERT_EQ(Regist(dir.path(), kNew), 0);
      log = FaultInjector::log();
    }
    new_state = Readers(dir.path());
  }
  ASSERT_NE(old_state, new_state);
  ASSERT_EQ(old_state.compare(0, 6, "words="), 0) << old_state;
  const std::vector<int> points = vkttest::SweepPoints(log, false);
  std::printf("replacement: %zu calls, %zu kill points\n", log.size(), points.size());
  int as_new = 0;
  for (int n : points) {
    SCOPED_TRACE("killed before call " + std::to_string(n));
    TempDir dir;
    {
      vkttest::NoDiskSync quick;
      ASSERT_EQ(Regist(dir.path(), kOld), 0);
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FaultInjector fault(0, 0);
      fault.CrashAt(n);
      Regist(dir.path(), kNew);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), FaultInjector::kCrashExit) << "the run went differently";
    const std::string after = Readers(dir.path());
    ASSERT_TRUE(after == old_state || after == new_state)
        << "after the kill: " << after << "\nold: " << old_state << "\nnew: " << new_state;
    if (after == new_state) ++as_new;
    ASSERT_EQ(Regist(dir.path(), kNew), 0) << "the next build";
    ASSERT_EQ(Readers(dir.path()), new_state);
    for (const std::string& name : vkttest::ListDir(dir.path())) {
      EXPECT_TRUE(name.compare(0, 4, "vkt!") != 0 && name.find(".vktjnl") == std::string::npos &&
                  name.find(".w1") == std::string::npos && name.find(".g1") == std::string::npos)
          << "left behind: " << name;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(as_new, 0) << "some kills come after the commit";
}

}  // namespace
