/* The user exit of the user-exit procedures' tests, built as C over the
 * published header (which must compile as C with its assertions).
 *
 * Scores: the file that QTSFPUIF_TEST_SCORES names holds lines KEY<TAB>SCORE
 * (the key as the cache stores it, quotes doubled; the score as strtof
 * reads it, "nan" included); every record whose key (column 0) equals a
 * KEY gets its SCORE as userScore.
 *
 * Record: before the scores are given, the file that QTSFPUIF_TEST_RECORD names is rewritten with what
 * the exit received, bytes below 0x20, above 0x7e and '\' as \xHH:
 *   directory [DIR]
 *   counts hitCount=H termCount=T columnCount=C
 *   term T [TEXT]                       for each of the termCount slots
 *   record R doc=D inode=set|null reserved=A,B,C,D userScore=S termScore=S0,...,S9
 *   value R C length=L [BYTES]          for each column of each record
 *   zero record=yes|no                  the record behind the last
 *   userInfo length=L [BYTES]
 *
 * Built with QTSFPUIF_TEST_NO_ENTRY it exports no QtsQueryUserExit. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "procedures/include/qtsfpuif.h"

#ifdef QTSFPUIF_TEST_NO_ENTRY

int QtsSomethingElse(void) { return 0; }

#else

static void put_bytes(FILE* f, const char* p, size_t n) {
  size_t i;
  for (i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)p[i];
    if (c < 0x20 || c > 0x7e || c == '\\') {
      fprintf(f, "\\x%02X", c);
    } else {
      fputc(c, f);
    }
  }
}

static const ValueEntry* value_of(const HitTable* hits, const ValueTable* values, int r, int c) {
  (void)hits;
  return &values->values[(size_t)r * (size_t)values->columnCount + (size_t)c];
}

static void give_scores(HitTable* hits, const ValueTable* values, const char* path) {
  char line[512];
  FILE* f = fopen(path, "r");
  if (f == NULL) return;
  while (fgets(line, sizeof line, f) != NULL) {
    char* tab = strchr(line, '\t');
    int r;
    float score;
    if (tab == NULL) continue;
    *tab = '\0';
    score = strtof(tab + 1, NULL);
    for (r = 0; r < hits->hitCount && values->columnCount > 0; ++r) {
      const ValueEntry* key = value_of(hits, values, r, 0);
      if ((size_t)key->length == strlen(line) && memcmp(key->value, line, (size_t)key->length) == 0) {
        hits->records[r].userScore = score;
      }
    }
  }
  fclose(f);
}

static void record(const char* directory, const char* terms, const HitTable* hits, const ValueTable* values,
                   const void* user_info, const char* path) {
  FILE* f = fopen(path, "w");
  int r, c, t;
  const unsigned char* zero;
  size_t i;
  int all_zero = 1;
  unsigned short info_length;
  if (f == NULL) return;
  fputs("directory [", f);
  put_bytes(f, directory, strlen(directory));
  fputs("]\n", f);
  fprintf(f, "counts hitCount=%d termCount=%d columnCount=%d\n", hits->hitCount, hits->termCount,
          values->columnCount);
  for (t = 0; t < hits->termCount && t < QTSFPUIF_MAX_TERMS; ++t) {
    const char* slot = terms + (size_t)QTSFPUIF_TERM_SLOT * (size_t)t;
    fprintf(f, "term %d [", t);
    put_bytes(f, slot, strlen(slot));
    fputs("]\n", f);
  }
  for (r = 0; r < hits->hitCount; ++r) {
    const HitRecord* h = &hits->records[r];
    fprintf(f, "record %d doc=%d inode=%s reserved=%d,%d,%d,%d userScore=%.6f termScore=", r, h->docNumber,
            h->inode != NULL ? "set" : "null", h->reserved1, h->reserved2, h->reserved3[0], h->reserved3[1],
            (double)h->userScore);
    for (t = 0; t < QTSFPUIF_MAX_TERMS; ++t) fprintf(f, "%s%.6f", t == 0 ? "" : ",", (double)h->termScore[t]);
    fputs("\n", f);
    for (c = 0; c < values->columnCount; ++c) {
      const ValueEntry* v = value_of(hits, values, r, c);
      fprintf(f, "value %d %d length=%d [", r, c, v->length);
      put_bytes(f, v->value, (size_t)v->length);
      fputs("]\n", f);
    }
  }
  zero = (const unsigned char*)&hits->records[hits->hitCount];
  for (i = 0; i < sizeof(HitRecord); ++i) {
    if (zero[i] != 0) all_zero = 0;
  }
  fprintf(f, "zero record=%s\n", all_zero ? "yes" : "no");
  if (user_info == NULL) {
    fputs("userInfo null\n", f);
  } else {
    memcpy(&info_length, user_info, sizeof info_length);
    fprintf(f, "userInfo length=%u [", (unsigned)info_length);
    put_bytes(f, (const char*)user_info + sizeof info_length, info_length);
    fputs("]\n", f);
  }
  fclose(f);
}

void QtsQueryUserExit(const char* indexDirectory, const char* searchTerms, HitTable* hitTable,
                      const ValueTable* valueTable, const void* userInfo) {
  const char* scores = getenv("QTSFPUIF_TEST_SCORES");
  const char* path = getenv("QTSFPUIF_TEST_RECORD");
  if (path != NULL) record(indexDirectory, searchTerms, hitTable, valueTable, userInfo, path);
  if (scores != NULL) give_scores(hitTable, valueTable, scores);
}

#endif
