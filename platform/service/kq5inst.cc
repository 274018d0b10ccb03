// kq5inst: the installer's stand-in.
//
//   kq5inst register DIR   records DIR as the product's install directory
//                          (value "PATH" of the product key) and appends it
//                          to the system search path (value "Path" of the
//                          Environment key, an expandable string when new;
//                          an existing value keeps its type)
//   kq5inst -h | --help    prints the usage
//   kq5inst uninstall      loads lib/liblmtuinst.so of $KQ5QVPATH (an
//                          absolute path), calls UninstInitialize(0,0,0) and
//                          UninstUnInitialize(0,0,0) and prints both results
//
// Exit status 0, 1 on a failure (printed on standard error), 2 for a wrong
// command line.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/service/errors.h"
#include "platform/service/registry.h"

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Norvane\\KQ5 Lumisift\\Current";
constexpr const char* kInstallValue = "PATH";
constexpr const char* kEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const char* kPathValue = "Path";
constexpr const char* kHookPath = "/lib/liblmtuinst.so";

using HookEntry = int32_t (*)(int32_t, int32_t, int32_t);

int Fail(const char* what, int rc) {
  std::fprintf(stderr, "kq5inst: %s: error %d\n", what, rc);
  return 1;
}

int SetString(const char* key_path, const char* name, uint32_t type, const std::string& text) {
  svc::RegKey* key = nullptr;
  int rc = svc::RegCreateKey(svc::kHkeyLocalMachine, key_path, &key);
  if (rc == svc::kOk) {
    rc = svc::RegSetValue(key, name, type, text.c_str(), static_cast<uint32_t>(text.size() + 1));
  }
  svc::RegCloseKey(key);
  return rc;
}

// The current search path and its type; an empty expandable string when
// there is none.
int ReadPath(std::string* text, uint32_t* type) {
  text->clear();
  *type = svc::kRegExpandSz;
  svc::RegKey* key = nullptr;
  int rc = svc::RegOpenKey(svc::kHkeyLocalMachine, kEnvironmentKey, &key);
  uint32_t size = 0;
  if (rc == svc::kOk) rc = svc::RegQueryValue(key, kPathValue, type, nullptr, &size);
  std::string data(size, '\0');
  if (rc == svc::kOk) rc = svc::RegQueryValue(key, kPathValue, type, &data[0], &size);
  svc::RegCloseKey(key);
  if (rc == svc::kErrFileNotFound) {
    *type = svc::kRegExpandSz;
    return svc::kOk;
  }
  if (rc != svc::kOk) return rc;
  if (*type != svc::kRegSz && *type != svc::kRegExpandSz) return svc::kErrInvalidParameter;
  text->assign(data.c_str(), ::strnlen(data.c_str(), size));
  return svc::kOk;
}

int Register(const std::string& dir) {
  int rc = SetString(kProductKey, kInstallValue, svc::kRegSz, dir);
  if (rc != svc::kOk) return Fail("the product key", rc);
  std::string path;
  uint32_t type = 0;
  rc = ReadPath(&path, &type);
  if (rc != svc::kOk) return Fail("the system search path", rc);
  if (!path.empty() && path.back() != ';') path += ';';
  rc = SetString(kEnvironmentKey, kPathValue, type, path + dir);
  if (rc != svc::kOk) return Fail("the system search path", rc);
  return 0;
}

int Uninstall() {
  const char* root = std::getenv("KQ5QVPATH");
  if (root == nullptr || root[0] != '/') {
    std::fprintf(stderr, "kq5inst: KQ5QVPATH must name the installation by an absolute path\n");
    return 1;
  }
  std::string library = std::string(root) + kHookPath;
  void* hook = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (hook == nullptr) {
    std::fprintf(stderr, "kq5inst: %s\n", ::dlerror());
    return 1;
  }
  auto initialize = reinterpret_cast<HookEntry>(::dlsym(hook, "UninstInitialize"));
  auto uninitialize = reinterpret_cast<HookEntry>(::dlsym(hook, "UninstUnInitialize"));
  if (initialize == nullptr || uninitialize == nullptr) {
    std::fprintf(stderr, "kq5inst: %s lacks an export of the uninstall hook\n", library.c_str());
    ::dlclose(hook);
    return 1;
  }
  int32_t first = initialize(0, 0, 0);
  std::fflush(stdout);
  std::printf("UninstInitialize %d\n", first);
  std::printf("UninstUnInitialize %d\n", uninitialize(0, 0, 0));
  ::dlclose(hook);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: kq5inst register DIR | kq5inst uninstall | kq5inst -h\n";
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf("%s", usage);
    std::printf("  register DIR  record DIR as the install directory and add it to the search path\n"
                "  uninstall     run the uninstall hook of $KQ5QVPATH/lib/liblmtuinst.so\n"
                "  -h, --help    this text\n");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "register") == 0) return Register(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "uninstall") == 0) return Uninstall();
  std::fprintf(stderr, "%s", usage);
  return 2;
}
