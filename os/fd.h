// Fd: the owner of one file descriptor, closed (through the system-call
// table) on every way out that did not close or release it.
#ifndef VKT_OS_FD_H_
#define VKT_OS_FD_H_

namespace vkt {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.Release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  // Closes the descriptor held (if any) and holds fd instead.
  void Reset(int fd = -1);
  // Closes, reporting the result: 0 (also when nothing is held), or -1 with
  // errno set.
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace vkt

#endif  // VKT_OS_FD_H_
