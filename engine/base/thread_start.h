// Starting work on a thread of its own, or doing it in the caller when no
// thread can be had (the work is the same either way; only where it runs
// differs).
#ifndef VKT_ENGINE_BASE_THREAD_START_H_
#define VKT_ENGINE_BASE_THREAD_START_H_

#include <thread>

// Starts fn on *t; true when it runs there, false when it ran here.
template <typename Fn>
bool vktStartOrRun(std::thread* t, Fn fn) {
  try {
    *t = std::thread(fn);
    return true;
  } catch (...) {
    fn();
    return false;
  }
}

#endif  // VKT_ENGINE_BASE_THREAD_START_H_
