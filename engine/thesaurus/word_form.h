// The thesaurus's two conversions between a word and the engine's key form
// of an item value (normalisation type 2). Every word the thesaurus stores,
// writes out or looks up passes through these two calls, so the
// dictionary's key forms always match the keys of its word item index.
//
// For the EBCDIC-type kinds the text gives letter and digit units their
// invariant EBCDIC codes where the kind's own table gives that code exactly
// this unit (vktUnitsToOwnText), not the ASCII letters VKTunnormalizeWord
// gives: the words a dump writes and the texts a lookup reports are then in
// the dictionary's code page, and a text turned back into key form gives
// the same key form again.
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

#endif  // VKT_ENGINE_THESAURUS_WORD_FORM_H_
