// The thesaurus's two conversions between a word and the engine's key form
// of an item value (normalisation type 2). Every word the thesaurus stores,
// writes out or looks up passes through these two calls, so the
// dictionary's key forms always match the keys of its word item index.
//
// The engine turns the letter and digit units of every kind back into
// ASCII letters and digits. For the EBCDIC-type kinds the thesaurus gives
// such a unit the invariant EBCDIC letter or digit instead, when the kind's
// own table gives that code exactly this unit: the words a dump writes and
// the texts a lookup reports are then in the dictionary's code page, and a
// text turned back into key form gives the same key form again. Every
// other unit comes back as the engine gives it.
#ifndef VKT_ENGINE_THESAURUS_WORD_FORM_H_
#define VKT_ENGINE_THESAURUS_WORD_FORM_H_

#include <cstddef>

#include "vkt4base.h"

// The key form of word[0, length) of kind into out (cap bytes); *out_len
// gets its length. False with the engine's failure in engine.
bool vktCnetKeyForm(CodePageKind kind, const unsigned char* word, size_t length,
                    unsigned char* out, size_t cap, size_t* out_len, ApiStatus* engine);

// The text of a key form into out (cap bytes); *out_len gets its length.
// False with the engine's failure in engine (101/1632 when the text does
// not fit).
bool vktCnetTextForm(CodePageKind kind, const unsigned char* key, size_t length,
                     unsigned char* out, size_t cap, size_t* out_len, ApiStatus* engine);

// The invariant EBCDIC code of an ASCII letter or digit, 0 for any other
// character.
unsigned char vktCnetEbcdicCode(char c);

#endif  // VKT_ENGINE_THESAURUS_WORD_FORM_H_
