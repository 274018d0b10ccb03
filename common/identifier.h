// Upper-casing of identifiers (index identifiers, table and column names).
//
// Only the bytes a-z change (to A-Z); every other byte is kept, whatever the
// locale, so a name with bytes above 127 keeps them as written.
#ifndef KQ5_COMMON_IDENTIFIER_H_
#define KQ5_COMMON_IDENTIFIER_H_

// Writes the upper-case form of source into destination, which has room for
// the source and its NUL; the two may be the same buffer.
void upperIdentifier(const char* source, char* destination);

#endif  // KQ5_COMMON_IDENTIFIER_H_
