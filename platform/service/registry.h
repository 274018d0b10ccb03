// The registry stand-in: a tree of keys under one predefined root,
// HKEY_LOCAL_MACHINE, each key holding named, typed values.
//
// Store. The root is the directory registry/HKEY_LOCAL_MACHINE of the state
// directory (state_dir.h); every key is a directory under its parent named
// by its name in lower case, and holds its values in one file "VALUES"
// (upper case, so that no key's directory can take the name), rewritten
// atomically under an exclusive lock of the key's directory:
//   first line   "KQ5REG 1"
//   each value   type <TAB> name <TAB> data <LF>
// where the type is decimal, a double word's data is its decimal value, a
// string's data its bytes as stored, and name and data escape '\' as "\\",
// TAB as "\t", LF as "\n", CR as "\r" and every other byte below 0x20 and
// 0x7F as "\xHH". A new root starts with the keys a fresh machine has:
// SOFTWARE, SYSTEM\CurrentControlSet\Services\EventLog\Application and
// SYSTEM\CurrentControlSet\Control\Session Manager\Environment.
//
// Names. A key path is its components joined by '\'; an empty path names
// the key itself. A component is 1 to 255 bytes and may not be "." or ".."
// or hold '/' or a control character: such a path is refused with 87.
// Key and value names match whatever their case (ASCII letters); a value
// keeps the case it was first written with.
//
// Results are Win32-style numbers (errors.h): 0; 2 a key or value that does
// not exist; 5 no right to the files, or a key with subkeys to delete; 87 a
// bad name, type or size; 234 a buffer too small (the size needed is
// returned); 1009 a damaged values file.
#ifndef KQ5_PLATFORM_SERVICE_REGISTRY_H_
#define KQ5_PLATFORM_SERVICE_REGISTRY_H_

#include <cstdint>

namespace svc {

// Value types.
constexpr uint32_t kRegSz = 1;        // a string
constexpr uint32_t kRegExpandSz = 2;  // a string that may hold %NAME% references
constexpr uint32_t kRegDword = 4;     // a 32-bit number in host order

struct RegKey;  // an open key; closed by RegCloseKey
extern RegKey* const kHkeyLocalMachine;

// Opens the existing key `sub_key` under `parent`.
int RegOpenKey(RegKey* parent, const char* sub_key, RegKey** out);
// Opens `sub_key` under `parent`, making it and the keys on its way when
// they are missing; *created tells whether the last one was made.
int RegCreateKey(RegKey* parent, const char* sub_key, RegKey** out, bool* created = nullptr);
// Closes an open key; the predefined root and nullptr are accepted.
int RegCloseKey(RegKey* key);
// Deletes the key `sub_key` (a path of at least one component) under
// `parent` with its values; 5 when it has subkeys.
int RegDeleteKey(RegKey* parent, const char* sub_key);
// Deletes the key `sub_key` under `parent` with every key and value below it.
int RegDeleteTree(RegKey* parent, const char* sub_key);

// Reads the value `name` (empty: the key's default value). With `data`
// null only *type and *size are filled. A string comes back with a NUL
// after it (added when it was stored without one); *size is the number of
// bytes that answer needs: when that exceeds the *size given, 234.
int RegQueryValue(RegKey* key, const char* name, uint32_t* type, void* data, uint32_t* size);
// Writes the value `name` with `size` bytes of `data` as stored; a double
// word takes exactly 4 bytes (87 otherwise).
int RegSetValue(RegKey* key, const char* name, uint32_t type, const void* data, uint32_t size);
int RegDeleteValue(RegKey* key, const char* name);

}  // namespace svc

#endif  // KQ5_PLATFORM_SERVICE_REGISTRY_H_
