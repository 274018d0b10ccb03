// kq5call: the procedure host. Makes CALL statements on registered
// procedures and prints what the database returns to the application.
//
//   kq5call --dsn NAME [--user U] [--password-env VAR] [--threads N]
//           [--timing] ( 'CALL proc(arg, ...)' | - )
//   kq5call --dsn NAME [--user U] [--password-env VAR] --list
//   kq5call -h | --help
//
// "-" reads one CALL per line from standard input, all in this process,
// each made as soon as it is read; with --threads N they are spread over N
// threads, each with a connection of its own. Each call's results then begin with "call=LINE". The results
// go to standard output; file descriptor 1 points at standard error for
// the rest of the run, so that what procedures print stays out of them.
// Reasons for calls that could not be made go to standard error.
//
// Exit status: 0 every call made with SQLCODE >= 0; 1 a call returned a
// negative SQLCODE; 2 a call could not be made (bad CALL text, unknown
// procedure, library or entry missing, no connection, bad options).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/session.h"

namespace {

constexpr int kMaxThreads = 64;

// The host makes call after call of the same kind, and a search call
// allocates and frees blocks of up to a few megabytes (rows, hits, ranked
// entries). With the allocator's defaults such blocks are mapped and
// unmapped, or trimmed off the top of a thread's heap, on every call, and
// the next call faults every page in again (page faults take the process's
// memory-map lock, which also serialises the threads). Fixed thresholds
// keep freed memory with the process for the next call: blocks below
// kMapThreshold come from the heap, and a heap gives memory back to the
// system only when more than kTrimThreshold lies free at its top.
constexpr int kMapThreshold = 32 << 20;
constexpr int kTrimThreshold = 256 << 20;

constexpr const char* kUsage =
    "usage: kq5call --dsn NAME [--user U] [--password-env VAR] [--threads N] [--timing]"
    " ('CALL proc(arg, ...)' | -)\n"
    "       kq5call --dsn NAME [--user U] [--password-env VAR] --list\n"
    "       kq5call -h | --help\n";

constexpr const char* kOptions =
    "  --dsn NAME          the data source to connect to\n"
    "  --user U            the user of the connection\n"
    "  --password-env VAR  the environment variable that holds the password\n"
    "  --threads N         spread the calls read from standard input (-) over N threads (1-64)\n"
    "  --timing            print each call's elapsed time\n"
    "  --list              list the registered procedures\n"
    "  -h, --help          this text\n";

// A command line that cannot be run: why, then the usage, on standard
// error.
int Usage(const char* why) {
  std::fprintf(stderr, "kq5call: %s\n%s", why, kUsage);
  return kq5host::kCallNotMade;
}

// The help, on standard output.
int Help() {
  std::printf("%s%s", kUsage, kOptions);
  return std::fflush(stdout) == 0 ? kq5host::kCallOk : kq5host::kCallNotMade;
}

struct Job {
  int line;  // 0 for the one CALL of the command line
  std::string text;
};

bool Blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

int main(int argc, char** argv) {
  ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  std::string dsn, user, password_env, call_text;
  int threads = 1;
  bool timing = false, list = false, have_call = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      return Help();
    } else if (a == "--dsn") {
      if (!value(&dsn)) return Usage("--dsn needs a data source name");
    } else if (a == "--user") {
      if (!value(&user)) return Usage("--user needs a name");
    } else if (a == "--password-env") {
      if (!value(&password_env)) return Usage("--password-env needs a variable name");
    } else if (a == "--threads") {
      if (!value(&v)) return Usage("--threads needs a number");
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || n < 1 || n > kMaxThreads)
        return Usage("--threads takes a number from 1 to 64");
      threads = static_cast<int>(n);
    } else if (a == "--timing") {
      timing = true;
    } else if (a == "--list") {
      list = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return Usage(("unknown option " + a).c_str());
    } else if (have_call) {
      return Usage("one CALL, or -");
    } else {
      call_text = a;
      have_call = true;
    }
  }
  if (dsn.empty()) return Usage("--dsn is missing");
  if (list == have_call) return Usage(list ? "--list takes no CALL" : "no CALL given");
  const char* password = nullptr;
  if (!password_env.empty()) {
    password = std::getenv(password_env.c_str());
    if (password == nullptr) return Usage(("the variable " + password_env + " is not set").c_str());
  }

  // The results go to the original standard output; descriptor 1 then
  // points at standard error for everything else that writes to it.
  std::fflush(stdout);
  int out_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  FILE* results = out_fd < 0 ? nullptr : ::fdopen(out_fd, "w");
  if (results == nullptr || ::dup2(2, 1) < 0) {
    std::fprintf(stderr, "kq5call: standard output cannot be set aside: %s\n", std::strerror(errno));
    return kq5host::kCallNotMade;
  }

  // "-": the calls are made as they are read, so that a caller can feed
  // the host over time (one process, its procedures' state kept between
  // the calls); N threads take them in turn.
  bool streamed = have_call && call_text == "-";
  std::vector<Job> jobs;
  if (have_call && !streamed) jobs.push_back({0, call_text});
  int sessions = list || !streamed ? 1 : std::max(1, threads);
  std::vector<std::unique_ptr<kq5host::Session>> pool;
  for (int i = 0; i < sessions; ++i) {
    pool.push_back(std::make_unique<kq5host::Session>());
    std::string error;
    if (!pool.back()->Connect(dsn, user.empty() ? nullptr : user.c_str(), password, &error)) {
      std::fprintf(stderr, "kq5call: %s\n", error.c_str());
      return kq5host::kCallNotMade;
    }
  }

  std::mutex mu;
  int status = kq5host::kCallOk;
  auto report = [&](const Job& job, const kq5host::CallResult& r) {
    std::lock_guard<std::mutex> lock(mu);
    if (job.line > 0 && !r.output.empty()) std::fprintf(results, "call=%d\n", job.line);
    std::fputs(r.output.c_str(), results);
    std::fflush(results);
    if (!r.error.empty()) {
      if (job.line > 0) std::fprintf(stderr, "kq5call: line %d: %s\n", job.line, r.error.c_str());
      else std::fprintf(stderr, "kq5call: %s\n", r.error.c_str());
    }
    status = std::max(status, r.status);
  };
  if (list) {
    report(Job{0, ""}, pool[0]->List());
  } else if (!streamed) {
    for (const Job& job : jobs) report(job, pool[0]->Call(job.text, timing));
  } else {
    std::mutex qmu;
    std::condition_variable ready;
    std::deque<Job> queue;
    bool ended = false;
    auto work = [&](kq5host::Session* s) {
      for (;;) {
        Job job;
        {
          std::unique_lock<std::mutex> lock(qmu);
          ready.wait(lock, [&] { return ended || !queue.empty(); });
          if (queue.empty()) return;
          job = std::move(queue.front());
          queue.pop_front();
        }
        report(job, s->Call(job.text, timing));
      }
    };
    std::vector<std::thread> running;
    for (int i = 0; i < sessions; ++i) running.emplace_back(work, pool[static_cast<size_t>(i)].get());
    std::string line;
    for (int n = 1; std::getline(std::cin, line); ++n) {
      if (Blank(line)) continue;
      std::lock_guard<std::mutex> lock(qmu);
      queue.push_back({n, line});
      ready.notify_one();
    }
    {
      std::lock_guard<std::mutex> lock(qmu);
      ended = true;
    }
    ready.notify_all();
    for (std::thread& t : running) t.join();
  }
  pool.clear();
  if (std::fclose(results) != 0) {
    std::fprintf(stderr, "kq5call: the results could not be written: %s\n", std::strerror(errno));
    return kq5host::kCallNotMade;
  }
  return status;
}
