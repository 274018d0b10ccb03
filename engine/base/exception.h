// CVktException: the storage core's only exception. It carries exactly one
// ApiStatus-layout record and nothing else; it is thrown only inside the
// core and turned back into the caller's ApiStatus by vktBridge.
#ifndef VKT_ENGINE_BASE_EXCEPTION_H_
#define VKT_ENGINE_BASE_EXCEPTION_H_

#include "vkt4base.h"

class CVktException {
 public:
  // Clears the record, sets retcode, errcode and detail and stores the two
  // names with the shortening rule (null names as empty strings);
  // system_errno stays 0.
  CVktException(int retcode, int errcode, const char* name1 = nullptr,
                const char* name2 = nullptr, int detail = 0);

  // The same for a failed system call: system_errno is the given number.
  static CVktException FromErrno(int retcode, int errcode, const char* name1, int system_errno,
                                 const char* name2 = nullptr);

  const ApiStatus& status() const { return status_; }
  int retcode() const { return status_.retcode; }
  int errcode() const { return status_.errcode; }

 private:
  ApiStatus status_;
};

#endif  // VKT_ENGINE_BASE_EXCEPTION_H_
