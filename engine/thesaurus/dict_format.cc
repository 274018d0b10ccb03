/*
 * Converts the header, the two record kinds and the two entry kinds between host structs and their
 * packed big-endian bytes, and interprets relation codes. Each field is stored or loaded at a
 * fixed offset, so struct padding and host byte order never reach the output. The codecs keep no
 * state and report no errors: the caller supplies a buffer of the full record size and judges the
 * decoded values. The decoders of relations, group records and group entries take their class and
 * code through vktCnetCodeOf.
 */
#include "engine/thesaurus/dict_format.h"

#include <cstring>

#include "os/byte_order.h"
#include "engine/text/code_page.h"

using vkt::LoadBE32;
using vkt::StoreBE32;

void vktCnetEncodeHeader(const CnetHeader& h, unsigned char* out) {
  // Clears all 80 bytes first, because the stores below end at byte 40 and would leave 41 to 79
  // undefined.
  std::memset(out, 0, kCnetHeaderSize);
  std::memcpy(out, h.magic, 4);
  StoreBE32(out + 4, h.version);
  StoreBE32(out + 8, h.word_count);
  StoreBE32(out + 12, h.group_count);
  StoreBE32(out + 16, h.deleted_words);
  StoreBE32(out + 20, h.deleted_groups);
  StoreBE32(out + 24, h.max_word_groups);
  StoreBE32(out + 28, h.max_word_relations);
  StoreBE32(out + 32, h.max_group_members);
  StoreBE32(out + 36, h.max_group_relations);
  out[40] = h.codepage;
}

void vktCnetDecodeHeader(const unsigned char* in, CnetHeader* h) {
  // Four raw characters without a terminator, so compare them by length. Neither magic nor version
  // is checked here.
  std::memcpy(h->magic, in, 4);
  h->version = LoadBE32(in + 4);
  h->word_count = LoadBE32(in + 8);
  h->group_count = LoadBE32(in + 12);
  h->deleted_words = LoadBE32(in + 16);
  h->deleted_groups = LoadBE32(in + 20);
  h->max_word_groups = LoadBE32(in + 24);
  h->max_word_relations = LoadBE32(in + 28);
  h->max_group_members = LoadBE32(in + 32);
  h->max_group_relations = LoadBE32(in + 36);
  h->codepage = in[40];
}

void vktCnetEncodeWordRecord(const CnetWordRecord& w, unsigned char* out) {
  StoreBE32(out, w.offset);
  StoreBE32(out + 4, w.length);
  StoreBE32(out + 8, w.relation_count);
  StoreBE32(out + 12, w.group_count);
  out[16] = w.flags;
  // Without a memset here, the padding must be zeroed by hand or stale buffer bytes would be
  // written out.
  out[17] = out[18] = out[19] = 0;
}

void vktCnetDecodeWordRecord(const unsigned char* in, CnetWordRecord* w) {
  w->offset = LoadBE32(in);
  w->length = LoadBE32(in + 4);
  w->relation_count = LoadBE32(in + 8);
  w->group_count = LoadBE32(in + 12);
  w->flags = in[16];
}

void vktCnetEncodeRelation(const CnetRelation& r, unsigned char* out) {
  StoreBE32(out, r.word);
  out[4] = r.rel_class;
  out[5] = r.rel_code;
  out[6] = r.strength;
  out[7] = 0;
}

void vktCnetDecodeRelation(const unsigned char* in, CnetRelation* r) {
  r->word = LoadBE32(in);
  vktCnetCodeOf(in + 4, &r->rel_class, &r->rel_code);
  r->strength = in[6];
}

void vktCnetEncodeGroupRecord(const CnetGroupRecord& g, unsigned char* out) {
  StoreBE32(out, g.offset);
  StoreBE32(out + 4, g.length);
  StoreBE32(out + 8, g.member_count);
  StoreBE32(out + 12, g.relation_count);
  out[16] = g.head_class;
  out[17] = g.head_code;
  out[18] = g.flags;
  out[19] = 0;
}

void vktCnetDecodeGroupRecord(const unsigned char* in, CnetGroupRecord* g) {
  g->offset = LoadBE32(in);
  g->length = LoadBE32(in + 4);
  g->member_count = LoadBE32(in + 8);
  g->relation_count = LoadBE32(in + 12);
  vktCnetCodeOf(in + 16, &g->head_class, &g->head_code);
  g->flags = in[18];
}

void vktCnetEncodeGroupEntry(const CnetGroupEntry& e, unsigned char* out) {
  StoreBE32(out, e.word);
  out[4] = e.strength;
  // Strength comes before the class and code here, unlike in a relation, so the two 8-byte layouts
  // cannot share a codec.
  out[5] = 0;
  out[6] = e.rel_class;
  out[7] = e.rel_code;
}

void vktCnetDecodeGroupEntry(const unsigned char* in, CnetGroupEntry* e) {
  e->word = LoadBE32(in);
  e->strength = in[4];
  vktCnetCodeOf(in + 6, &e->rel_class, &e->rel_code);
}

void vktCnetCodeOf(const uint8_t unit[2], uint8_t* rel_class, uint8_t* rel_code) {
  *rel_class = static_cast<uint8_t>(vktUnitByte0(unit));
  *rel_code = static_cast<uint8_t>(vktUnitByte1(unit));
}

bool vktCnetCodeValid(uint8_t rel_class, uint8_t rel_code) {
  // Class and code are tested separately: codes 3 to 127 fail, but (255, 2) passes although
  // vktCnetRelationKind gives it kind 0.
  bool class_ok = rel_class <= kCnetClassRelated || rel_class == kCnetClassMember;
  return class_ok && (rel_code < 3 || rel_code >= 128);
}

CnetRelationKind vktCnetRelationKind(uint8_t rel_class, uint8_t rel_code) {
  CnetRelationKind k;
  std::memset(&k, 0, sizeof k);
  // Strictly greater, so n starts at 1: code 128 gives 1 and 255 gives 128. Code 127 falls through
  // and ends as kind 0.
  if (rel_code > kCnetCodeNumbered) {
    // Numbered forms: related 5, higher 6, lower 7.
    uint8_t n = static_cast<uint8_t>(rel_code - kCnetCodeNumbered);
    if (rel_class == kCnetClassRelated) k.kind = 5;
    if (rel_class == kCnetClassHigher) k.kind = 6;
    if (rel_class == kCnetClassLower) k.kind = 7;
    // n is set only for a class that has numbered forms: (2, 130) gives kind 7 with n 3, while
    // (255, 130) stays all zero.
    if (k.kind != 0) k.n = n;
    return k;
  }
  if (rel_class == kCnetClassRelated && rel_code == kCnetCodeSynonym) k.kind = 1;
  if (rel_class == kCnetClassRelated && rel_code == kCnetCodeRelated) k.kind = 2;
  if (rel_class == kCnetClassHigher && rel_code == 1) k.kind = 3;
  if (rel_class == kCnetClassLower && rel_code == 1) k.kind = 4;
  return k;
}
