/*
 * Closes descriptors through vktSys(); Close returns the result that Reset drops.
 */
#include "os/fd.h"

#include "os/sys_calls.h"

namespace vkt {

void Fd::Reset(int fd) {
  if (fd_ >= 0) vktSys().close(fd_);
  fd_ = fd;
}

int Fd::Close() {
  int fd = Release();
  return fd < 0 ? 0 : vktSys().close(fd);
}

}  // namespace vkt
