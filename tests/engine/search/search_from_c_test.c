/* Compiled as C against the public header and libvkt4base.so only: the
 * digits index built through the creation exports, searched through
 * VKTsearchIndex into a memory result read through the result exports, and
 * a skipping callback over seven documents. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tests/support/c_check.h"
#include "vkt4base.h"


/* Builds index name in dir from n documents (numbers and texts). */
static int build(const char *dir, const char *name, int n, const int *docnos,
                 const char *const *texts) {
  /* The creation exports depend on one another: Init fills cw, OneDoc takes one document per call,
     Last ends the input and Term finishes the work. The status is checked after each because the
     next step needs the one before. */
  CreateWork *cw = NULL;
  IndexParm parm;
  SysParm sys;
  ApiStatus st;
  int maxdoc = 0, i;
  memset(&parm, 0, sizeof parm);
  parm.index_type = 2;
  parm.codepage = 8;
  parm.index_purpose = 1;
  memset(&sys, 0, sizeof sys);
  sys.displaylog = 'N';
  sys.nocancel = 'N';
  VKTcreateIndexInit(&cw, name, dir, dir, 'N', 'B', &parm, &sys, &maxdoc, &st);
  if (st.retcode != 0) return -1;
  for (i = 0; i < n; ++i) {
    /* Passed by address, so it is set to 0 again for every document. */
    int startpos = 0;
    char text[64];
    /* Copied so that the export gets a buffer of its own and not a string constant. A text must
       fit in 64 bytes with its terminator. */
    strcpy(text, texts[i]);
    VKTcreateIndexOneDoc(cw, text, (int)strlen(text), docnos[i], &startpos, NULL, &st);
    if (st.retcode != 0) return -1;
  }
  VKTcreateIndexLast(cw, &st);
  if (st.retcode != 0) return -1;
  VKTcreateIndexTerm(cw, 'G', &st);
  return st.retcode == 0 ? 0 : -1;
}

/* The condition keeps the pointer and not the text, so query must stay valid until the search has
   returned. */
static SearchCond query_cond(const char *query) {
  SearchCond cond;
  memset(&cond, 0, sizeof cond);
  cond.codepage = 8;
  cond.type = VKT_COND_QUERY;
  cond.query = query;
  return cond;
}

/* Searches query into a memory result and writes its lines into out. */
static int search_lines(const char *dir, const char *name, const char *query,
                        SkippingCallback *skip, char *out, size_t cap, ApiStatus *st) {
  ResultSpec req;
  SearchCond cond = query_cond(query);
  Occurrence occ[4];
  size_t used = 0;
  int current = 0;
  memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_OCCURRENCES;
  cond.skip_callback = skip;
  out[0] = '\0';
  VKTsearchIndex(NULL, name, dir, NULL, cond, NULL, NULL, NULL, &req, st);
  /* Without a handle there is nothing to read or release. out was emptied before the search, so
     the caller sees "" with the retcode. */
  if (st->retcode != 0 || req.result_handle == NULL) return st->retcode;
  VKTsearchIndex_OpenResult(req.result_handle, NULL, st);
  for (;;) {
    /* Reading has its own status record, so the end-of-result code does not replace the status of
       the search in st. */
    ApiStatus rst;
    int i, cur;
    cur = VKTsearchIndex_GetResult(req.result_handle, -1, 4, occ, NULL, NULL, &rst);
    if (cur < 0) break;
    /* GetResult returns the position reached in the whole result, not the size of this batch. If
       six occurrences arrive in batches of four, cur is 4 and then 6, and the second round writes
       6 - 4 = 2 lines from the start of occ. */
    for (i = 0; i < cur - current; ++i) {
      used += (size_t)snprintf(out + used, cap - used, "%d %d %d %d\n", occ[i].doc, occ[i].pos,
                               (int)occ[i].len, (int)occ[i].weight);
    }
    current = cur;
    if (rst.retcode == VKT_RC_END_OF_RESULT) break;
  }
  /* Close comes before release, since the handle is gone afterwards. Both report into st, so the
     value returned is that of the release. */
  VKTsearchIndex_CloseResult(req.result_handle, NULL, st);
  VKTsearchIndex_ReleaseResult(req.result_handle, st);
  return st->retcode;
}

/* The first three fields are window numbers at which skip_fn acts, with -1 for not at all. jump_to
   counts only when jump_at matches. */
struct Script {
  int fail_at, refuse_at, jump_at, jump_to;
};

static int32_t skip_fn(SkipWindow *w, void *data) {
  struct Script *s = (struct Script *)data;
  /* A value other than 0 stops the search with VKT_RC_CALLBACK, and main expects this 7 as the
     errcode. */
  if (w->window_id == s->fail_at) return 7;
  if (w->window_id == s->refuse_at) w->accept = 0;
  if (w->window_id == s->jump_at) w->next_doc = s->jump_to;
  return 0;
}

/* The class of a window is its number. */
static int32_t rank_fn(int32_t window_id, void *data) {
  (void)data;
  return window_id;
}

/* The three best of the seven windows as "doc class,doc class,...", with
 * the callback's flag byte. */
static int ranked_docs(const char *dir, uint8_t flags, char *out, size_t cap, ApiStatus *st) {
  ResultSpec req;
  SearchCond cond = query_cond("77");
  RankCallback cb;
  RankInfo rank;
  RankDoc docs[3];
  size_t used = 0;
  int i;
  memset(&req, 0, sizeof req);
  memset(&cb, 0, sizeof cb);
  memset(&rank, 0, sizeof rank);
  memset(docs, 0, sizeof docs);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_DOCUMENTS;
  cb.rank_func = rank_fn;
  cb.flags = flags;
  /* Must not exceed the size of docs, which the search fills through rank.rankdoc. */
  rank.rankcount = 3;
  rank.rankdoc = docs;
  rank.weight_option = 0x02;
  rank.howto_operate = 'S';
  rank.rank_callback = &cb;
  out[0] = '\0';
  VKTsearchIndex(NULL, "SEVEN", dir, NULL, cond, &rank, NULL, NULL, &req, st);
  if (st->retcode != 0) return st->retcode;
  /* result_docnum may be larger than the list, as seven documents match here, so the loop also
     stops at the three entries of docs. */
  for (i = 0; i < req.result_docnum && i < 3; ++i) {
    used += (size_t)snprintf(out + used, cap - used, "%s%d %d", i > 0 ? "," : "", docs[i].doc,
                             docs[i].raw_class);
  }
  if (req.result_handle != NULL) VKTsearchIndex_ReleaseResult(req.result_handle, st);
  return st->retcode;
}

int main(void) {
  /* mkdtemp writes the final name over the X characters, so this has to be an array and not a
     pointer to a constant. */
  char dir[] = "/tmp/vkt_search_road_XXXXXX";
  char lines[512];
  char cmd[600];
  ApiStatus st;
  static const int digit_docs[] = {10, 20, 30, 40};
  static const char *const digit_texts[] = {"12345", "345 345", "912 34", "ab 34"};
  static const int seven_docs[] = {1, 2, 3, 4, 5, 6, 7};
  static const char *const seven_texts[] = {"77", "77", "77", "77", "77", "77", "77"};
  /* Each of the documents 1 to 7 has one hit, so window and document numbers agree. Refusing
     window 3 drops document 3 alone. A jump from window 2 to document 5 keeps document 2 and
     leaves out 3 and 4. */
  struct {
    struct Script script;
    int retcode;
    const char *lines;
  } rows[] = {
      {{1, -1, -1, 0}, VKT_RC_CALLBACK, ""},
      {{-1, 3, -1, 0}, 0, "1 1 2 100\n2 1 2 100\n4 1 2 100\n5 1 2 100\n6 1 2 100\n7 1 2 100\n"},
      {{-1, -1, 2, 5}, 0, "1 1 2 100\n2 1 2 100\n5 1 2 100\n6 1 2 100\n7 1 2 100\n"},
  };
  size_t i;

  if (mkdtemp(dir) == NULL) return 1;
  CHECK(build(dir, "DIG", 4, digit_docs, digit_texts) == 0);
  CHECK(search_lines(dir, "DIG", "345", NULL, lines, sizeof lines, &st) == 0);
  /* A line is document, position, length and weight, with positions counted from 1: 345 starts at
     3 in "12345" and at 1 and 5 in "345 345". Documents 30 and 40 contain only 34 and must not
     appear. */
  CHECK(strcmp(lines, "10 3 3 100\n20 1 3 100\n20 5 3 100\n") == 0);
  printf("%s", lines);

  CHECK(build(dir, "SEVEN", 7, seven_docs, seven_texts) == 0);
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SkippingCallback cb;
    memset(&cb, 0, sizeof cb);
    cb.skip_func = skip_fn;
    cb.flags = 1;
    cb.user_data = &rows[i].script;
    /* The return value is not needed because st holds the same retcode, which is checked next. */
    search_lines(dir, "SEVEN", "77", &cb, lines, sizeof lines, &st);
    CHECK(st.retcode == rows[i].retcode);
    if (rows[i].retcode == VKT_RC_CALLBACK) {
      CHECK(st.errcode == 7);
    } else {
      CHECK(strcmp(lines, rows[i].lines) == 0);
    }
  }

  /* A rank callback ranks the higher classes first; flag bit 7 reverses
   * the order (class 0 ranks highest) and keeps the raw answers. */
  CHECK(ranked_docs(dir, 0x00, lines, sizeof lines, &st) == 0);
  CHECK(strcmp(lines, "7 7,6 6,5 5") == 0);
  printf("ranked: %s\n", lines);
  CHECK(ranked_docs(dir, 0x80, lines, sizeof lines, &st) == 0);
  CHECK(strcmp(lines, "1 1,2 2,3 3") == 0);
  printf("ranked, inverted classes: %s\n", lines);

  snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
  if (system(cmd) != 0) ++failures;
  if (failures == 0) printf("search road from C: ok\n");
  return failures == 0 ? 0 : 1;
}
