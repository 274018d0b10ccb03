// The thesaurus's two conversions between a word and the engine's key form
// of an item value (normalisation type 2). Every word the thesaurus stores
// or looks up passes through these two calls, so the dictionary's key forms
// always match the keys of its word item index.
#ifndef VKT_ENGINE_THESAURUS_WORD_FORM_H_
#define VKT_ENGINE_THESAURUS_WORD_FORM_H_

#include <cstddef>

#include "vkt4base.h"

// The key form of word[0, length) of kind into out (cap bytes); *out_len
// gets its length. False with the engine's failure in engine.
bool vktCnetKeyForm(CodePageKind kind, const unsigned char* word, size_t length,
                    unsigned char* out, size_t cap, size_t* out_len, ApiStatus* engine);

// The text of a key form into out (cap bytes); *out_len gets its length.
// False with the engine's failure in engine.
bool vktCnetTextForm(CodePageKind kind, const unsigned char* key, size_t length,
                     unsigned char* out, size_t cap, size_t* out_len, ApiStatus* engine);

#endif  // VKT_ENGINE_THESAURUS_WORD_FORM_H_
