// English suffix stemmer.
//
// A word in key form (internal units) is reduced to its letters, one byte per
// unit: the first byte of a 2-byte unit, the second byte of a 3-byte unit
// (the normalised letter code, upper case for ASCII letters). The stemmer
// strips English suffixes by a fixed rule table and marks every length at
// which the word may be cut:
//
//   marks[len - 1] = 0    no stem of that length
//                  = 'Y'  a stem of that length; final
//                  = 'O'  a stem of that length from which further suffixes
//                         are stripped again
//
// The mark of the full length is always 'Y'. No stem shorter than three
// letters is marked. Two words match by stem when the candidate has a marked
// stem whose letters are also a marked stem of the word (STOPPED, STOPS and
// STOP share STOP; AXES and AX share nothing).
//
// Marks beyond a word's length count as 0: a candidate longer than the word
// is compared only over lengths both of them have.
//
// Everything works on caller-owned buffers; nothing is allocated.
#ifndef VKT_ENGINE_TEXT_STEMMER_H_
#define VKT_ENGINE_TEXT_STEMMER_H_

#include <cstdint>

#include "vkt4base.h"

// The longest word or candidate in bytes of units, and the most letters a
// word may have (768 bytes at unit width 2).
constexpr int kVktStemMaxBytes = 768;
constexpr int kVktStemMaxLetters = 384;

// Mark values.
constexpr uint8_t kVktStemFinal = 'Y';
constexpr uint8_t kVktStemAgain = 'O';

// The word element of a search word that asks for stemming: its units, and
// the letters and marks that the preparation call fills.
struct StemWord {
  const uint8_t* units;      // the word in key form; set by the caller
  int byte_length;                 // bytes of units; set by the caller
  uint8_t letters[kVktStemMaxLetters];
  int letter_count;                // 0 until prepared
  uint8_t marks[kVktStemMaxLetters];  // marks[len - 1]
};

// The stemming callback.
// - Preparation (candidate null): the word's units must be present and
//   1..768 bytes long (at least one unit), and the unit width 2 or 3 (else
//   17/1308, result 0).
//   Takes the word's letters, marks its stems and sets *stem_length to the
//   byte length of its shortest stem. Result 0.
// - Match (candidate given): the word must be prepared (at any unit width)
//   and the candidate hold 0..768 bytes (else 17/1308, result 0). The
//   candidate's letters are taken the same way or, with letter_form set,
//   from the second byte of each unit with bit 7 cleared and bit 6 set when
//   the byte is 0x40 or more. Result 1 when the candidate shares a marked stem
//   with the word, else 0.
int vktStemMatch(StemWord* word, int unit_width, int* stem_length,
                 const uint8_t* candidate, int candidate_length, int letter_form,
                 ApiStatus* st);

// The stemming callback's type, as search words store it.
using StemMatchFn = int (*)(StemWord*, int, int*, const uint8_t*, int, int, ApiStatus*);

// Marks the stems of one word (count letters, marks[0..count-1] out) and,
// with a target (its letters, marks and letter count), answers 1 when one of
// them is also a marked stem of the target, else 0. Without a target the
// answer is 0. count must lie in 0..kVktStemMaxLetters.
int vktStemSuffixes(const uint8_t* letters, int count, uint8_t* marks,
                    const uint8_t* target_letters, const uint8_t* target_marks,
                    int target_count, ApiStatus* st);

#endif  // VKT_ENGINE_TEXT_STEMMER_H_
