// Readable forms of the records of an index part, for the developer's driver
// and the tests: every field by its name, as "name=value".
//
// Numbers are decimal, flag and class bytes hexadecimal ("0x11"),
// header_word as eight hex digits, byte arrays as one run of hex digits
// ("300600000000"), entry kinds as their character when printable.
#ifndef VKT_ENGINE_STORAGE_PART_DUMP_H_
#define VKT_ENGINE_STORAGE_PART_DUMP_H_

#include <string>

#include "engine/storage/part_format.h"

// One line per field, the 41 marker entries as "markers[k]: <entry>".
std::string vktFormatIndexHeader(const IndexHeader& h);

// One entry on one line (no line end): head fields, or for a 'C' entry its
// continuation fields.
std::string vktFormatKeyEntry(const KeyEntry& e);

// One directory row on one line (no line end).
std::string vktFormatKeyDirEntry(const KeyDirEntry& d);

// Bytes as a run of lower-case hex digits.
std::string vktHexBytes(const unsigned char* p, size_t n);

#endif  // VKT_ENGINE_STORAGE_PART_DUMP_H_
