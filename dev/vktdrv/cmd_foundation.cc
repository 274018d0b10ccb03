// Foundation subcommands: messages, name shortening, streams, temporary
// names and the trace switches.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dev/vktdrv/command.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "engine/base/temp_names.h"
#include "engine/base/trace.h"

namespace vktdrv {
namespace {

// KIND, RETCODE and ERRCODE come first by position, then option pairs. The pairs fill a zeroed
// ApiStatus, so an option that is not given leaves its field at 0.
int CmdMsg(const Args& a) {
  if (a.size() < 3) return Usage("msg");
  long kind, rc, ec;
  if (!ParseInt(a[0], &kind) || !ParseInt(a[1], &rc) || !ParseInt(a[2], &ec)) return Usage("msg");
  ApiStatus st{};
  st.retcode = static_cast<int>(rc);
  st.errcode = static_cast<int>(ec);
  std::string n1, n2;
  // Options are read two arguments at a time. "msg 6 10 0 -e" has size 4, so at i = 3 the value
  // would be a[4] and the usage text is printed instead.
  for (size_t i = 3; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return Usage("msg");
    const std::string& opt = a[i];
    const std::string& val = a[i + 1];
    long v = 0;
    if (opt == "-1") {
      n1 = val;
    } else if (opt == "-2") {
      n2 = val;
    } else if (!ParseInt(val, &v)) {
      // Reached for options other than -1 and -2, whose values may be any text. The value has to
      // parse as a number before the option name is even looked at, and an unknown name then falls
      // to the last branch.
      return Usage("msg");
    } else if (opt == "-e") {
      st.system_errno = static_cast<int>(v);
    } else if (opt == "-d") {
      st.detail = static_cast<int>(v);
    } else if (opt == "-r") {
      st.retrieve_status = static_cast<unsigned char>(v);
    } else {
      return Usage("msg");
    }
  }
  // The names go into the status after the whole command line has been accepted. A name that was
  // not given arrives as an empty string, and of a repeated option the last value counts.
  vktShortenName(st.errfname1, n1.c_str());
  vktShortenName(st.errfname2, n2.c_str());
  char text[VKT_MESSAGE_BUFSIZE];
  VKTgetMessage(static_cast<int>(kind), &st, text);
  // The message is written as data and not as a format, so a percent sign in a file name cannot be
  // taken for a conversion.
  std::fwrite(text, 1, std::strlen(text), stdout);
  std::fputc('\n', stdout);
  return 0;
}
VKTDRV_COMMAND("msg", "KIND RETCODE ERRCODE [-e errno] [-1 name1] [-2 name2] [-d detail] [-r rs]",
               CmdMsg);

int CmdShorten(const Args& a) {
  if (a.size() != 1) return Usage("shorten");
  char field[VKT_FNAME_SIZE];
  vktShortenName(field, a[0].c_str());
  std::printf("%s\n", field);
  return 0;
}
VKTDRV_COMMAND("shorten", "NAME", CmdShorten);

// Reads errno, so a caller holding a stream error code has to store it there first. The result is
// 1, which lets a command return the call directly.
int StreamFail(const char* what, const char* path) {
  std::fprintf(stderr, "vktdrv: %s %s: %s\n", what, path, std::strerror(errno));
  return 1;
}

int CmdStreamWrite(const Args& a) {
  if (a.empty() || a.size() > 2) return Usage("stream-write");
  bool plain = a.size() == 2 && a[1] == "--plain";
  EngineStream* s = vktStreamOpenEx(a[0].c_str(), "wb", plain ? 0 : 1);
  if (s == nullptr) return StreamFail("open", a[0].c_str());
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
    // The item size is 1, so the result counts bytes and anything other than n means that part of
    // the block was not written.
    if (vktStreamWrite(buf, 1, n, s) != n) {
      // A stream error that is zero or negative has no errno text, so EIO stands in for it: 28
      // stays 28, while -1 becomes EIO.
      errno = vktStreamError(s) > 0 ? vktStreamError(s) : EIO;
      vktStreamClose(s);
      return StreamFail("write", a[0].c_str());
    }
  }
  // A failing close fails the command even when each write succeeded, so its result must not be
  // dropped.
  if (vktStreamClose(s) != 0) return StreamFail("close", a[0].c_str());
  return 0;
}
VKTDRV_COMMAND("stream-write", "PATH [--plain]  (stdin to a stream)", CmdStreamWrite);

int CmdStreamCat(const Args& a) {
  if (a.size() != 1) return Usage("stream-cat");
  EngineStream* s = vktStreamOpen(a[0].c_str(), "rb");
  if (s == nullptr) return StreamFail("open", a[0].c_str());
  unsigned char buf[65536];
  size_t n;
  while ((n = vktStreamRead(buf, 1, sizeof buf, s)) > 0) std::fwrite(buf, 1, n, stdout);
  // A read result of 0 ends the loop at the end of the data and on a failure alike, and this code
  // tells the two apart. It has to be fetched while the stream is still open.
  int err = vktStreamError(s);
  vktStreamClose(s);
  if (err != 0) {
    // Set after the close, so that nothing the close does to errno reaches the message.
    errno = err > 0 ? err : EIO;
    return StreamFail("read", a[0].c_str());
  }
  return 0;
}
VKTDRV_COMMAND("stream-cat", "PATH", CmdStreamCat);

int CmdStreamSize(const Args& a) {
  if (a.size() != 1) return Usage("stream-size");
  EngineStream* s = vktStreamOpen(a[0].c_str(), "rb");
  if (s == nullptr) return StreamFail("open", a[0].c_str());
  std::printf("%lld\n", static_cast<long long>(vktStreamSize(s)));
  vktStreamClose(s);
  return 0;
}
VKTDRV_COMMAND("stream-size", "PATH", CmdStreamSize);

int CmdStreamRemove(const Args& a) {
  if (a.size() != 1) return Usage("stream-remove");
  if (vktStreamRemove(a[0].c_str()) != 0) return StreamFail("remove", a[0].c_str());
  return 0;
}
VKTDRV_COMMAND("stream-remove", "PATH", CmdStreamRemove);

int CmdTempFile(const Args& a) {
  if (a.size() != 1) return Usage("tempfile");
  char path[kVktNameMax + 1];
  EngineStream* s = nullptr;
  ApiStatus st{};
  if (vktMakeTempFile(path, sizeof path, a[0].c_str(), &s, &st) != 0) {
    PrintStatus(st);
    return 1;
  }
  // The new file comes back with an open stream that belongs to this command. The file itself is
  // not removed here, and its path is printed for the caller to use.
  vktStreamClose(s);
  std::printf("%s\n", path);
  return 0;
}
VKTDRV_COMMAND("tempfile", "DIR", CmdTempFile);

int CmdTempDir(const Args& a) {
  long len;
  // The sign is checked before the cast to unsigned further down, where -1 would turn into
  // 4294967295.
  if (a.size() != 2 || !ParseInt(a[1], &len) || len < 0) return Usage("tempdir");
  char name[kVktNameMax + 1];
  ApiStatus st{};
  if (vktMakeTempDir(name, sizeof name, a[0].c_str(), static_cast<unsigned>(len), &st) != 0) {
    PrintStatus(st);
    return 1;
  }
  std::printf("%s\n", name);
  return 0;
}
VKTDRV_COMMAND("tempdir", "DIR LENGTH", CmdTempDir);

int CmdTraceSwitches(const Args& a) {
  if (!a.empty()) return Usage("trace-switches");
  std::printf("VKTtrc %c\nVKTbtrc %c\n", vktTraceEnabled(), vktBinTraceEnabled());
  return 0;
}
VKTDRV_COMMAND("trace-switches", "(tests the marker files of the current directory)",
               CmdTraceSwitches);

}  // namespace
}  // namespace vktdrv
