/*
 * Builds the status record an exception carries, ready to be copied out whole.
 */
#include "engine/base/exception.h"

#include "engine/base/status.h"

CVktException::CVktException(int retcode, int errcode, const char* name1, const char* name2,
                             int detail) {
  // Clearing comes first, since it would wipe the fields set below; system_errno stays 0 unless
  // FromErrno fills it.
  vktStatusClear(&status_);
  status_.retcode = retcode;
  status_.errcode = errcode;
  status_.detail = detail;
  vktShortenName(status_.errfname1, name1);
  vktShortenName(status_.errfname2, name2);
}

CVktException CVktException::FromErrno(int retcode, int errcode, const char* name1,
                                       int system_errno, const char* name2) {
  CVktException e(retcode, errcode, name1, name2);
  e.status_.system_errno = system_errno;
  return e;
}
