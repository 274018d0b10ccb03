/*
 * vkt4base.h - the one public header of the text retrieval engine.
 *
 * Conventions of every export declared here:
 *  - Every export that can fail takes a caller-owned status record as its
 *    last argument (ApiStatus for indexing, search and keys). The record is
 *    cleared on entry and holds the first failure met; retcode 0 is success.
 *  - Handles (CreateWork, ...) are opaque. The engine allocates them and
 *    frees each in its matching finishing call.
 *  - Reserved bytes of caller records must be zero (retcode 128); a
 *    reserved pointer argument must be NULL (retcode 115).
 *  - Integers in records are in host order; pointers are native pointers.
 *  - No C++ crosses this header; it is usable from C.
 */
#ifndef VKT_ENGINE_INCLUDE_VKT4BASE_H_
#define VKT_ENGINE_INCLUDE_VKT4BASE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VKT_EXPORT __attribute__((visibility("default")))

/* ------------------------------------------------------------------------
 * ApiStatus: the 1064-byte status record (host byte order in memory).
 *
 *  offset width  field            meaning
 *  0      int32  retcode          failure class; 0 = success
 *  4      int32  errcode          number of the failing check (retcode 30:
 *                                 the document number, 31: the length)
 *  8      uint8  retrieve_status  1 = search stopped at a result limit
 *  9      uint8  processed_index  0x80 Full, 0x40 Item (maintenance exports)
 *  10     2      rsv1             zero
 *  12     512    errfname1        file or directory involved (shortened)
 *  524    512    errfname2        second name (rename and move: the target)
 *  1036   int32  system_errno     run-time error number, 0 when none
 *  1040   int32  detail           line (151), component code (152),
 *                                 document number (153)
 *  1044   20     rsv2             zero
 * ---------------------------------------------------------------------- */
#define VKT_FNAME_SIZE 512

typedef struct ApiStatus {
  int32_t retcode;
  int32_t errcode;
  uint8_t retrieve_status;
  uint8_t processed_index;
  uint8_t rsv1[2];
  char errfname1[VKT_FNAME_SIZE];
  char errfname2[VKT_FNAME_SIZE];
  int32_t system_errno;
  int32_t detail;
  uint8_t rsv2[20];
} ApiStatus;

/* processed_index bits */
#define VKT_PROCESSED_FULL 0x80
#define VKT_PROCESSED_ITEM 0x40

/* Retcodes: the classes of failure (each has a message text). */
#define VKT_RC_OK 0
#define VKT_RC_HANDLE 1
#define VKT_RC_PARAM 2
#define VKT_RC_OPEN 3
#define VKT_RC_READ 4
#define VKT_RC_WRITE 5
#define VKT_RC_SEEK 6
#define VKT_RC_TELL 7
#define VKT_RC_DELETE 8
#define VKT_RC_RENAME 9
#define VKT_RC_CLOSE 10
#define VKT_RC_MEMORY 11
#define VKT_RC_DOC_ORDER 15
#define VKT_RC_INTEGRITY 16
#define VKT_RC_UNEXPECTED 17
#define VKT_RC_BASIC_INFO 18
#define VKT_RC_EOF 19
#define VKT_RC_NO_INDEX 20
#define VKT_RC_BAD_CALL 21
#define VKT_RC_BACKREF 22
#define VKT_RC_VERSION 23
#define VKT_RC_SEPARATING_RULE 24
#define VKT_RC_NO_QUERY 25
#define VKT_RC_MATCH_LEVEL 26
#define VKT_RC_RANGE 27
#define VKT_RC_OPERATOR 28
#define VKT_RC_INDEX_NAME 29
#define VKT_RC_DOCNO_TOO_LARGE 30
#define VKT_RC_DOC_TOO_LARGE 31
#define VKT_RC_START_OPTION 32
#define VKT_RC_START_POSITION 34
#define VKT_RC_NAME_LENGTH 35
#define VKT_RC_UNSUPPORTED 50
#define VKT_RC_NORMALIZE 101
#define VKT_RC_SYNTAX 102
#define VKT_RC_PAREN 103
#define VKT_RC_SEQUENCE 104
#define VKT_RC_QUOTE 105
#define VKT_RC_CASE_PARAM 106
#define VKT_RC_BACKREF_NAME 107
#define VKT_RC_CODEPAGE 108
#define VKT_RC_BOUNDARY_ORDER 109
#define VKT_RC_OCC_ORDER 110
#define VKT_RC_MASK 111
#define VKT_RC_WEIGHT 112
#define VKT_RC_BACKREF_RANK 113
#define VKT_RC_ITEM_NUMBER 114
#define VKT_RC_RESERVED_PTR 115
#define VKT_RC_ITEM 116
#define VKT_RC_ITEM_TYPE 117
#define VKT_RC_ITEM_TOO_LONG 118
#define VKT_RC_ITEM_COUNT 119
#define VKT_RC_FIELD 120
#define VKT_RC_END_OF_RESULT 123
#define VKT_RC_START_OF_RESULT 124
#define VKT_RC_ALREADY_OPEN 125
#define VKT_RC_NOT_OPEN 126
#define VKT_RC_SCOPE 127
#define VKT_RC_RESERVED 128
#define VKT_RC_WORK_DATA 129
#define VKT_RC_WORK_HITS 130
#define VKT_RC_MKDIR 140
#define VKT_RC_RMDIR 141
#define VKT_RC_CALLBACK 150
#define VKT_RC_STOPWORD 151
#define VKT_RC_UBM 152
#define VKT_RC_DUP_DOC 153
#define VKT_RC_KEY_LIMIT 154

/* The buffer that VKTgetMessage writes into must hold this many bytes: the
 * longest message (1104 characters) and its terminating NUL. */
#define VKT_MESSAGE_BUFSIZE 1105

/* Writes the message of status into text (at least VKT_MESSAGE_BUFSIZE
 * bytes). Only the low byte of kind counts: 1 selects the Japanese texts
 * (Shift-JIS), 2..36 the English ones; other kinds give a fixed text. */
VKT_EXPORT void VKTgetMessage(int kind, const ApiStatus *status, char *text);

/* Each clears the status record and returns 0; the engine keeps no state. */
VKT_EXPORT int VKTinit(ApiStatus *gsp);
VKT_EXPORT int VKTterm(ApiStatus *gsp);
VKT_EXPORT int VKTinitThread(ApiStatus *gsp);
VKT_EXPORT int VKTtermThread(ApiStatus *gsp);

/* ------------------------------------------------------------------------
 * Build records (indexing exports). Reserved bytes must be zero.
 * ---------------------------------------------------------------------- */

/* One entry of IndexParm.paStopWordList (32 bytes on the original
 * platform): the name of a stop-word list file; the rest is not read. */
typedef struct StopWordList {
  char *pszStopWordList;
  uint8_t rsv[28];
} StopWordList;

typedef struct IndexParm {
  uint8_t index_type;     /* n-gram length 1..3; else 2 */
  uint8_t codepage;       /* CodePageKind 1..36 */
  uint8_t index_purpose;  /* 1 Full, 2 Item, 3 both */
  uint8_t disable;        /* bit 0 fold case, bit 1 no sentence ends */
  int32_t vvglength;      /* accepted and traced, not used */
  uint8_t word_rule;      /* 0 or 1 */
  uint8_t x_ngram_length; /* 1..3; else 3 */
  int16_t block_threshold;
  int16_t block_size;
  uint8_t rsv_unread;     /* not read */
  uint8_t stop_word_list_num;
  StopWordList *paStopWordList;
  uint8_t reserved[20];
} IndexParm;

typedef struct SysParm {
  int32_t poolsize;
  int32_t poolsizedelta;
  int32_t filemax;        /* accepted and traced, not used */
  char displaylog;        /* 'D' display log, 'N' none */
  char nocancel;          /* 'Y' or 'N' */
  char rsv_unread;        /* not read */
  uint8_t reserved[33];
} SysParm;

typedef struct FieldBoundary {
  int16_t fld_number;
  uint8_t reserved1[2];
  char *fld_start_ptr;
  char *fld_end_ptr;
  uint8_t reserved2[20];
} FieldBoundary;

typedef struct BoundaryInfo {
  int32_t delimiter_count;
  int16_t *delimiter_NO;
  char **boundary_ptr;
  uint8_t hangul_marks;
  uint8_t reserved1[3];
  int32_t fld_count;
  FieldBoundary *fld_boundary;
  uint8_t reserved2[20];
} BoundaryInfo;

typedef struct DocInfo {
  uint16_t usDocType;     /* 1 new, 2 replacement, else plain add */
  uint8_t reserved[30];
} DocInfo;

typedef struct ItemValue {
  int16_t item_number;
  char item_type;         /* 'C' text, 'N' numeric */
  uint8_t reserved1[17];
  char *char_ptr;
  int16_t char_len;
  uint8_t reserved2[22];
  double num_value;
  uint8_t reserved3[16];
} ItemValue;

/* The creation handle (opaque). */
typedef struct CreateWork CreateWork;
typedef struct MergeHandle MergeHandle;

/* ------------------------------------------------------------------------
 * Search results.
 *
 * Occurrence: one hit, 16 bytes (the same bytes in memory, in a result
 * handle and in a result file, host byte order):
 *  offset width  field
 *  0      int32  doc       window identifier (item number, or the document
 *                          number when the index has no items)
 *  4      int32  pos       position relative to the window start; 1 for
 *                          kinds that carry no position
 *  8      uint16 len       length in units; 0 for kinds without position
 *  10     uint8  weight    100 for a full match, lower for similarity
 *  11     uint8  word_rule word rule of the part the word was searched in
 *                          (0 for hits of position 1 and length 0)
 *  12     uint16 term      zero in results
 *  14     uint16 extra     zero, except what a single term's matcher
 *                          delivered there
 * ---------------------------------------------------------------------- */
typedef struct Occurrence {
  int32_t doc;
  int32_t pos;
  uint16_t len;
  uint8_t weight;
  uint8_t word_rule;
  uint16_t term;
  uint16_t extra;
} Occurrence;

/* RankDoc: one entry (20 bytes) of the caller's array of ranked documents,
 * best first. Before the search entry j's occ_offset is set to j; entries
 * beyond the ranked count keep that value. */
typedef struct RankDoc {
  int32_t doc;         /* window identifier */
  int32_t raw_class;   /* the rank callback's answer, 0 without callback */
  float score;
  int32_t occ_offset;  /* offset of the document's first occurrence */
  int32_t occ_count;   /* its occurrences */
} RankDoc;

/* The result handle of a memory result (opaque), read through the result
 * exports and freed by VKTsearchIndex_ReleaseResult. */
typedef struct ResultHandle ResultHandle;

/* ResultSpec: where and how a search returns its results (2172 bytes on
 * the original 32-bit platform; here pointers are native). Filled by the
 * caller; every reserved byte must be zero.
 *  res_type       1 result file of entries only; 4 result file with a
 *                 128-byte header; 2 memory result read through a
 *                 ResultHandle; 255 counts only
 *  res_dataform   1 every occurrence; 2 one entry per document
 *  result_flags   out: bit 7 the documents were appended in ascending order
 *  result_docnum  out: documents (windows) found
 *  result_occnum  out: occurrences recorded
 *  res_fname      the result file of types 1 and 4
 *  result_handle  out, type 2: the handle, NULL when nothing was found
 *  res_handle_memory  type 2: bytes the in-memory part may use (at least
 *                 4096 is used); the rest overflows into a temporary file
 *  count_array_size / count_array_used / count_array: the caller's array
 *                 of estimated documents per word number, its length and
 *                 the entries the search filled
 *
 * Result file (types 1 and 4), host byte order, no padding: type 4 starts
 * with a 128-byte header: bytes 0-3 -1; 4-7 documents; 8-11 entries; byte
 * 12 flags (0x80 documents ascending, 0x40 entries are 4-byte document
 * numbers); 13-127 zero. Then the entries: 16-byte Occurrences, or for
 * type 4 with res_dataform 2 one 4-byte document number per document.
 * ---------------------------------------------------------------------- */
#define VKT_RESULT_FILE 1
#define VKT_RESULT_MEMORY 2
#define VKT_RESULT_FILE_HEADER 4
#define VKT_RESULT_COUNTS 255
#define VKT_DATAFORM_OCCURRENCES 1
#define VKT_DATAFORM_DOCUMENTS 2
#define VKT_RESULT_ASCENDING 0x80
#define VKT_RESULT_FNAME_SIZE 2048

typedef struct ResultSpec {
  uint8_t res_type;
  uint8_t res_dataform;
  uint8_t reserved1[13];          /* bytes 2-14 */
  uint8_t result_flags;           /* byte 15 */
  int32_t result_docnum;
  int32_t result_occnum;
  uint8_t reserved2[20];          /* bytes 24-43 */
  char res_fname[VKT_RESULT_FNAME_SIZE];
  uint8_t reserved3[8];           /* bytes 2092-2099 */
  ResultHandle *result_handle;
  int32_t res_handle_memory;
  int32_t count_array_size;
  int32_t count_array_used;
  int32_t *count_array;
  uint8_t reserved4[52];          /* bytes 2120-2171 */
} ResultSpec;

/* Opens a result for reading (rsv_ptr must be NULL). Opening an open
 * result gives retcode 125. */
VKT_EXPORT void VKTsearchIndex_OpenResult(ResultHandle *result_handle, void *rsv_ptr,
                                          ApiStatus *gsp);
/* Copies up to occnum occurrences from occ_offset (-1: where the last call
 * stopped) into occ. Returns the current occurrence offset after the call,
 * -1 on error; reaching the end sets retcode 123 ("End of result."). */
VKT_EXPORT int VKTsearchIndex_GetResult(ResultHandle *result_handle, int occ_offset, int occnum,
                                        Occurrence *occ, void *rsv_ptr1, void *rsv_ptr2,
                                        ApiStatus *gsp);
/* Points *occ at the occurrences of the document at doc_offset (-1: the
 * next one), valid until the next call, and *occnum at their count; *score
 * (may be NULL) receives its score (1.0 unranked). Returns the offset of
 * the next document, -1 on error; past the end retcode 123. */
VKT_EXPORT int VKTsearchIndex_LookResult_Doc(ResultHandle *result_handle, int doc_offset,
                                             Occurrence **occ, int *occnum, float *score,
                                             void *rsv_ptr1, ApiStatus *gsp);
/* Closes an open result; it may be opened again. */
VKT_EXPORT void VKTsearchIndex_CloseResult(ResultHandle *result_handle, void *rsv_ptr,
                                           ApiStatus *gsp);
/* Frees the result and removes its overflow file; NULL is accepted. */
VKT_EXPORT void VKTsearchIndex_ReleaseResult(ResultHandle *result_handle, ApiStatus *gsp);

/* ------------------------------------------------------------------------
 * Search condition records (search and conversion exports).
 *
 * Field order, names and types are those of the exchange records; pointer
 * fields are native pointers, so sizes and offsets differ from the 32-bit
 * layout that the offsets below quote. Every reserved array must be zero:
 * a non-zero byte is refused with retcode 128 and the record's errcode
 * (SearchCond 1700, SimpleOption 1701, RankInfo 1702, ResultSpec 1703,
 * StructWord 1709, ItemCond 1710, KeyInfo 1715, SkippingCallback 1751,
 * RankCallback 1752, MixCondEntry 1754). Texts the records point to are
 * read only; word texts and file names are not NUL-terminated (their
 * lengths travel beside them).
 * ---------------------------------------------------------------------- */

/* The search handle a caller may keep from one search to the next
 * (opaque); freed by VKTsearchIndex_Release. */
typedef struct SearchHandle SearchHandle;

/* One range {start, end} of delimiter-unit numbers. */
typedef struct DelimRange {
  int32_t start;
  int32_t end;
} DelimRange;

/* How the words of a simple condition are combined (36 bytes); the plan's
 * operators carry the same bytes. */
typedef struct SearchOperator {
  char op;                /* 0: 'O' OR, 'A' AND, 'N' NOT, 'D' AND within
                             one delimiter unit */
  uint8_t reserved1;      /* 1 */
  int16_t op_dlmno;       /* 2-3: delimiter number of 'D' */
  int32_t op_discon;      /* 4-7: result limit (VKTsimpleSearch) */
  uint8_t reserved2[28];  /* 8-35 */
} SearchOperator;

/* The options of a simple (type 1) condition; 84 bytes at 32 bits. */
typedef struct SimpleOption {
  SearchOperator Operator; /* 0-35 */
  char casesens;           /* 36: 'C' case sensitive, 'N' not */
  uint8_t reserved1;       /* 37 */
  int16_t precision;       /* 38-39: matching level 1..100 (100 exact) */
  int32_t rangenum;        /* 40-43: ranges; 0 none, -1 the delimiter
                              number alone */
  DelimRange *range;      /* 44-47 */
  int16_t range_dlmno;     /* 48-49: delimiter number of the ranges 0..32 */
  char start_option;       /* 50: 'S' or 0 (Hangul kinds 3, 13, 34) */
  char stemming;           /* 51: 1 = match the word's stems */
  char mask[2];            /* 52-53: any-string, any-single; 0 = default */
  int16_t fld_number;      /* 54-55: field number, 0 = whole document */
  int32_t collect_flag;    /* 56-59: 0 or 1 */
  uint8_t reserved2[24];   /* 60-83 */
} SimpleOption;

/* One word of a word-structure (type 3) condition; 60 bytes at 32 bits. */
typedef struct StructWord {
  char type;               /* 0: 'W' word, 'B' earlier result file */
  char start_option;       /* 1 */
  char casesens;           /* 2: 'C' or 'N' */
  char stemming;           /* 3: 1 = stem */
  const char *wordp;       /* 4-7: the text (or file name), wordlen bytes */
  int16_t wordlen;         /* 8-9 */
  int16_t precision;       /* 10-11: 1..100 */
  int32_t rangenum;        /* 12-15 */
  DelimRange *range;      /* 16-19 */
  int16_t range_dlmno;     /* 20-21 */
  int16_t fld_number;      /* 22-23 */
  uint8_t reserved1[8];    /* 24-31 */
  char mask[2];            /* 32-33 */
  uint8_t reserved2[2];    /* 34-35 */
  int16_t weight;          /* 36-37: query weight; 0 or negative = 100 */
  uint8_t reserved3[2];    /* 38-39 */
  int32_t hit_count;       /* 40-43: out, with a frequency file */
  int32_t collect_flag;    /* 44-47: 0 or 1 */
  uint8_t reserved4[12];   /* 48-59 */
} StructWord;

/* One condition on a document item (type 4); 100 bytes at 32 bits. */
typedef struct ItemCond {
  int16_t item_number;       /* 0-1: 'C' 1..254, 'N' 1..32767 */
  char item_type;            /* 2: 'C' text, 'N' numeric range, 'B' earlier
                                result file, 'S' set of numeric values */
  uint8_t reserved1[9];      /* 3-11 */
  const char *char_ptr;      /* 12-15: 'C' value text */
  int16_t char_len;          /* 16-17 */
  char char_mask[2];         /* 18-19 */
  int16_t char_precision;    /* 20-21: 1..100 */
  char char_casesens;        /* 22: 'C' or 'N' */
  uint8_t reserved2[17];     /* 23-39 */
  double num_min_value;      /* 40-47: 'N' lower bound */
  double num_max_value;      /* 48-55: 'N' upper bound */
  char num_min_equal;        /* 56: 'I' included, 'X' excluded */
  char num_max_equal;        /* 57 */
  uint8_t reserved3[18];     /* 58-75 */
  const char *backref_ptr;   /* 76-79: 'B' result file name */
  int16_t backref_len;       /* 80-81: 1..2048 */
  uint8_t reserved4[10];     /* 82-91 */
  int32_t set_num;           /* 92-95: 'S' number of values (> 0) */
  const double *set_values;  /* 96-99 */
} ItemCond;

/* One entry of a words-and-items (type 5) condition; 128 bytes at 32 bits. */
typedef struct MixCondEntry {
  uint8_t entry_kind;        /* 0: 1 word, any other value item */
  uint8_t reserved1[3];      /* 1-3 */
  union {
    StructWord word;         /* kind 1 (4-63) */
    ItemCond item;           /* other kinds (4-103) */
  } entry;
  uint8_t reserved2[24];     /* 104-127 */
} MixCondEntry;

/* The rank callback: (window identifier, user data) -> rank class, compared
 * unsigned; 32 bytes at 32 bits. */
typedef int32_t (*VktRankFn)(int32_t window_id, void *user_data);
typedef struct RankCallback {
  VktRankFn rank_func;       /* 0-3 */
  void *user_data;           /* 4-7 */
  uint8_t flags;             /* 8: bit 7 the class is the complement of the
                                answer */
  uint8_t reserved[23];      /* 9-31 */
} RankCallback;

/* Ranking options of a search; 32 bytes at 32 bits. */
typedef struct RankInfo {
  int32_t rankcount;            /* 0-3: best documents wanted; 0 = no limit */
  RankDoc *rankdoc;             /* 4-7: caller array of rankcount entries */
  uint8_t weight_option;        /* 8: option bits; 0xCE need a callback */
  char howto_operate;           /* 9: 'S', 'F', or 0 meaning 'S' */
  uint8_t reserved1[2];         /* 10-11 */
  RankCallback *rank_callback;  /* 12-15 */
  uint8_t reserved2[16];        /* 16-31 */
} RankInfo;

/* The 32-byte record a skipping callback receives for each window the
 * search is about to record. */
typedef struct SkipWindow {
  int32_t window_id;         /* the window identifier */
  int32_t window_count;      /* 1 */
  int32_t next_doc;          /* the next document wanted: window_id + 1; a
                                higher value skips the documents between */
  uint8_t accept;            /* 1; clear it to leave the window out */
  uint8_t reserved[19];
} SkipWindow;

/* A non-zero answer ends the search with retcode 150 and that errcode. */
typedef int32_t (*VktSkipFn)(SkipWindow *window, void *user_data);
typedef struct SkippingCallback {
  VktSkipFn skip_func;       /* 0-3 */
  uint8_t flags;             /* 4: bit 0 active */
  uint8_t unchecked[3];      /* 5-7: not read */
  void *user_data;           /* 8-11 */
  uint8_t reserved[20];      /* 12-31 */
} SkippingCallback;

/* One search condition, passed by value; 236 bytes at 32 bits. type selects
 * the group of fields that is read. */
typedef struct SearchCond {
  ResultSpec *scope;               /* 0-3: earlier memory result; NULL =
                                      whole index */
  int32_t discon_count;            /* 4-7: > 0 occurrence limit, < 0
                                      document limit (negated), 0 none */
  int32_t count_hint;              /* 8-11 */
  SkippingCallback *skip_callback; /* 12-15 */
  uint8_t codepage;                /* 16: CodePageKind 1..36 of all text */
  uint8_t type;                    /* 17: 1 simple, 2 query string, 3 word
                                      structure, 4 items, 5 words and items,
                                      6 query string with item conditions */
  uint8_t reserved1[10];           /* 18-27 */
  const char *simple_query;        /* 28-31: type 1, words blank separated */
  SimpleOption simple_option;      /* 32-115: type 1 */
  uint8_t reserved2[8];            /* 116-123 */
  const char *query;               /* 124-127: types 2 and 6 */
  uint8_t reserved3[8];            /* 128-135 */
  int32_t struct_num;              /* 136-139: type 3 */
  StructWord *struct_word;         /* 140-143 */
  const char *struct_order;        /* 144-147 */
  const char *frqfn;               /* 148-151: frequency file, or NULL */
  uint8_t reserved4[8];            /* 152-159 */
  int32_t item_num;                /* 160-163: type 4 */
  const ItemCond *item;            /* 164-167 */
  const char *item_order;          /* 168-171 */
  int32_t spare;                   /* 172-175: not checked, not read */
  int32_t mix_num;                 /* 176-179: type 5 */
  const MixCondEntry *mix;         /* 180-183 */
  const char *mix_order;           /* 184-187 */
  uint8_t reserved5[48];           /* 188-235 */
} SearchCond;

/* SearchCond.type */
#define VKT_COND_SIMPLE 1
#define VKT_COND_QUERY 2
#define VKT_COND_STRUCT 3
#define VKT_COND_ITEMS 4
#define VKT_COND_MIX 5
#define VKT_COND_QUERY_ITEMS 6

/* The word of VKTgetKeyInfo; 32 bytes at 32 bits. */
typedef struct KeyInfo {
  const char *pszWord;       /* 0-3: NUL-terminated */
  int32_t lNumKeyRec;        /* 4-7: out, keys looked up */
  uint8_t ucCodepage;        /* 8: CodePageKind, the index's */
  uint8_t reserved[23];      /* 9-31 */
} KeyInfo;

/* Runs one search. search_handle_ptr NULL: a handle is opened and freed
 * inside the call; else *search_handle_ptr is a handle kept from an earlier
 * call (or NULL) and receives the handle on every return. outdir (may be
 * NULL) is where temporary result files go. rinfp may be NULL (must be for
 * type 4); rsv_ptr1 and rsv_ptr2 must be NULL; resp receives the result. */
VKT_EXPORT void VKTsearchIndex(SearchHandle **search_handle_ptr, const char *idxname,
                               const char *idxdir, const char *outdir, SearchCond cond,
                               RankInfo *rinfp, void *rsv_ptr1, void *rsv_ptr2, ResultSpec *resp,
                               ApiStatus *gsp);
/* Frees a kept handle and sets *search_handle_ptr to NULL; NULL is a no-op. */
VKT_EXPORT void VKTsearchIndex_Release(SearchHandle **search_handle_ptr, ApiStatus *gsp);

/* The four result-file searches: each builds a condition of one type,
 * writes every occurrence to the result file outpath/outfn (outpath "/"
 * gives "/outfn") and returns the counts; *ansdocnum and *ansoccnum are
 * written whatever the outcome. */
VKT_EXPORT void VKTitemSearch(int item_num, const ItemCond *item, const char *order, void *rsvptr,
                              const char *idxname, const char *idxpath, const char *outfn,
                              const char *outpath, char codepage, int discon_count,
                              int *ansdocnum, ApiStatus *gsp);
VKT_EXPORT void VKTsearchQuery(const char *query, const char *idxname, const char *idxpath,
                               const char *outfn, const char *outpath, char codepage,
                               RankInfo *rinfp, int discon_count, int *ansdocnum, int *ansoccnum,
                               ApiStatus *gsp);
VKT_EXPORT void VKTsimpleSearch(const char *query, SimpleOption options, const char *idxname,
                                const char *idxpath, const char *outfn, const char *outpath,
                                char codepage, RankInfo *rinfp, int *ansdocnum, int *ansoccnum,
                                ApiStatus *gsp);
/* With frqfn the search also writes the frequency file outpath/frqfn. */
VKT_EXPORT void VKTsearch(int wordnum, StructWord *orgword, const char *order, const char *idxname,
                          const char *idxpath, const char *outfn, const char *frqfn,
                          const char *outpath, char codepage, RankInfo *rinfp, int discon_count,
                          void *rsvptr, int *ansdocnum, int *ansoccnum, ApiStatus *gsp);

/* ------------------------------------------------------------------------
 * Index verification and information.
 * ---------------------------------------------------------------------- */

/* The result of VKTverifyIndex (host byte order). The document numbers are
 * those of live documents (not in the part's deleted-document list); -1
 * when there is none (supp_*: also when there is no supplementary part). */
typedef struct VerifyInfo {
  char tag[4];         /* the main part's header tag, "V4_0" */
  int32_t main_first;  /* smallest live document of the main part */
  int32_t main_last;   /* largest live document of the main part */
  int32_t main_count;  /* live documents of the main part */
  int32_t supp_first;  /* smallest live document of the supplementary part */
  int32_t supp_last;   /* largest live document of the supplementary part */
  uint8_t reserved[32];
} VerifyInfo;

/* VKTverifyIndex displaylog bits. */
#define VKT_VERIFY_FULL 0x40   /* set: the text sub-index; clear: items */
#define VKT_VERIFY_SILENT 0x08 /* set: no display log on standard output */

/* Checks one sub-index of the index idxname in idxdir for consistency: its
 * main and supplementary part and their X-indexes. With outfn (not NULL or
 * empty) every live document number is written to that file as a 4-byte
 * host-order integer, ascending, the main part's first. docip may be NULL.
 * processed_index gets the sub-index's bit, also after a failure; the
 * report then holds the numbers written so far. */
VKT_EXPORT void VKTverifyIndex(const char *idxname, const char *idxdir, const char *outfn,
                               char displaylog, VerifyInfo *docip, ApiStatus *gsp);

/* How the index idxname in idxdir was built: the creation parameters of one
 * sub-index as an IndexParm (hparmp, may be NULL; stop_word_list_num 255
 * when stop-word lists were given, paStopWordList NULL) and its document
 * counts (docnum may be NULL): docnum[0] the main part's, docnum[1] the
 * supplementary part's (0 without one). gip NULL or pointing to 1 selects
 * the text sub-index, 2 the item sub-index. Returns the largest document
 * number, -1 when there is none or on failure (hparmp then stays zero).
 * processed_index gets the sub-index's bit, also after a failure. */
VKT_EXPORT int VKTgetIndexInfo(const char *idxname, const char *idxdir, IndexParm *hparmp,
                               int docnum[2], const char *gip, ApiStatus *gsp);

/* ------------------------------------------------------------------------
 * Words in key form.
 *
 * A word's key form is its internal units, blanks trimmed: type 1 the text
 * sub-index's form, type 2 the item sub-index's. The exports do not trace.
 * ---------------------------------------------------------------------- */

/* Converts inlen bytes of text of CodePageKind codepage at in into key form
 * at out (outsize bytes; kind 34 takes 3 bytes per input byte, the others
 * 2); *outlen gets the key's length. Returns 0, -1 on failure (101/1124 the
 * key does not fit), or the type itself when it is neither 1 nor 2
 * (2/1633). */
VKT_EXPORT int VKTnormalizeWord(char codepage, const void *in, int inlen, void *out, int outsize,
                                int *outlen, char type, ApiStatus *gsp);
/* Converts inlen bytes of key form back into text at out (outsize bytes);
 * *outlen gets the text's length. A text that ends inside a double-byte
 * stretch gets the shift-in byte 0x0F, counted in *outlen; the call then
 * returns *outlen, else 0; -1 on failure (101/1632 the text, with its
 * shift-in, does not fit); the type when it is neither 1 nor 2 (2/1633). */
VKT_EXPORT int VKTunnormalizeWord(char codepage, const void *in, int inlen, void *out,
                                  int outsize, int *outlen, char type, ApiStatus *gsp);

/* ------------------------------------------------------------------------
 * Condition conversion.
 *
 * A simple or query-string condition (types 1, 2) becomes a word-structure
 * condition (type 3), a query string with item conditions (type 6) a
 * words-and-items condition (type 5); types 3 and 5 come back unchanged.
 * Words come back in code-page text (ASCII letters in upper case); the
 * order string names the records by number from 1. The converted
 * condition points into memory of the ConvertHandle, valid until the next
 * conversion through that handle or its release.
 * ---------------------------------------------------------------------- */

typedef struct ConvertHandle ConvertHandle;

/* *hdlpp NULL: a handle is allocated; else it is reused. *hdlpp holds the
 * handle after every call that got that far, also after a failure. */
VKT_EXPORT void VKTconvertSearchCond(ConvertHandle **hdlpp, SearchCond cond,
                                     SearchCond *new_cond_ptr, ApiStatus *gsp);
/* The same for types 5 and 6. Item values in back quotes keep their bytes
 * as written, quotes included, and point into the caller's query, which
 * must stay alive as long as the converted condition. */
VKT_EXPORT void VKTconvertSearchCond_Mix(ConvertHandle **hdlpp, SearchCond cond,
                                         SearchCond *new_cond_ptr, ApiStatus *gsp);
/* Frees the handle and sets *hdlpp to NULL; NULL or *hdlpp NULL does
 * nothing. */
VKT_EXPORT void VKTconvertSearchCond_Release(ConvertHandle **hdlpp);

/* ------------------------------------------------------------------------
 * Hit positions in the document text.
 * ---------------------------------------------------------------------- */

/* The byte range of one hit in the document text (host order): start is
 * the offset of its first character, end the offset just past its last;
 * -1 when not found. */
typedef struct HitInfo {
  int32_t start;
  int32_t end;
} HitInfo;

/* Fills hitinfo[0..occnum) with the byte ranges in docmp (doclen bytes of
 * CodePageKind codepage) of the occurrences occs of that document
 * (ascending by position, then length), counting positions from startpos
 * + 1 with the rules indexing used: lines end at LF, blanks at the start
 * and end of each line and empty lines take no position, and the hit kind
 * byte (byte 11) of the occurrences chooses the word rule (0 or 1). A hit
 * that runs past the text ends at doclen. occnum 0 or less does nothing. */
VKT_EXPORT void VKTgetHitinfo(const char *docmp, int doclen, int occnum, const Occurrence *occs,
                              int startpos, HitInfo *hitinfo, char codepage, ApiStatus *gsp);

/* ------------------------------------------------------------------------
 * Key information, key and position iterators.
 *
 * The iterators walk the dictionary of an index's main part in key order,
 * and the occurrences of the key current when a position iterator is made;
 * occurrences in deleted documents are left out. A position iterator must
 * be terminated before its key iterator. Texts come back in the index's
 * code page; lengths in bytes.
 * ---------------------------------------------------------------------- */

typedef struct KeyIterator KeyIterator;
typedef struct PosIterator PosIterator;

/* Estimates, without searching, the documents of the index's text
 * sub-index that hold kinfp->pszWord (in the index's code page,
 * kinfp->ucCodepage): number_of_documents[0] for the main part, [1] for the
 * supplementary part; kinfp->lNumKeyRec gets the number of keys looked
 * up. */
VKT_EXPORT void VKTgetKeyInfo(const char *idxname, const char *idxdir, KeyInfo *kinfp,
                              int number_of_documents[2], ApiStatus *gsp);

/* which 2: the item sub-index; anything else the text sub-index. */
VKT_EXPORT int VKTkeyIteratorInit(const char *idxname, const char *idxdir, char which,
                                  KeyIterator **out, ApiStatus *gsp);
VKT_EXPORT int VKTkeyIteratorTerm(KeyIterator *it, ApiStatus *gsp);
VKT_EXPORT int VKTkeyIterator_HasMoreKeys(KeyIterator *it, ApiStatus *gsp);
VKT_EXPORT void VKTkeyIterator_GetNextKey(KeyIterator *it, ApiStatus *gsp);
/* Converts the word into key form; the iterator does not move. */
VKT_EXPORT void VKTkeyIterator_SearchKeyString(KeyIterator *it, const char *word, int length,
                                               ApiStatus *gsp);
/* The current key as text (NUL-terminated when there is room). A text
 * longer than size is refused with 2/1666: nothing is written and *length
 * gets the length needed. */
VKT_EXPORT void VKTkeyIterator_GetKeyString(KeyIterator *it, char *buffer, int size,
                                            int *length, ApiStatus *gsp);
VKT_EXPORT int VKTkeyIterator_GetDocumentCount(KeyIterator *it, ApiStatus *gsp);
/* Occurrences of the current key outside deleted documents. */
VKT_EXPORT int VKTkeyIterator_GetHitCount(KeyIterator *it, ApiStatus *gsp);
/* The current key's raw bytes, at most size of them; *length the bytes
 * copied. */
VKT_EXPORT void VKTkeyIterator_GetItemString(KeyIterator *it, char *buffer, int size,
                                             int *length, ApiStatus *gsp);
/* The current key as an item value: *item_type 'N' for a numeric item
 * (*item_number, the 8-byte double in num_value, buffer cleared, *length
 * 0), else 'C' with the item number of its marker units (0 without) and the
 * value's text in buffer. A text longer than size is refused with 2/1686:
 * the buffer stays cleared and *length gets the length of the text. */
VKT_EXPORT void VKTkeyIterator_GetItem(KeyIterator *it, char *item_type, short *item_number,
                                       char *buffer, unsigned size, unsigned *length,
                                       char *num_value, ApiStatus *gsp);

VKT_EXPORT void VKTposIteratorInit(PosIterator **out, KeyIterator *it, ApiStatus *gsp);
VKT_EXPORT void VKTposIteratorTerm(PosIterator *it, ApiStatus *gsp);
/* 1 while a position remains. The call that meets a failed posting read
 * answers 1 with the failure in the status; the iterator is exhausted from
 * then on (0). */
VKT_EXPORT int VKTposIterator_HasMorePoss(PosIterator *it, ApiStatus *gsp);
VKT_EXPORT void VKTposIterator_GetNextPos(PosIterator *it, ApiStatus *gsp);
/* The document (window identifier) and the position within it of the last
 * position fetched. */
VKT_EXPORT int VKTposIterator_GetDocumentNumber(PosIterator *it, ApiStatus *gsp);
VKT_EXPORT int VKTposIterator_GetDocumentPosition(PosIterator *it, ApiStatus *gsp);

/* ------------------------------------------------------------------------
 * Index creation.
 *
 * Calling order: VKTcreateIndexInit; then any mix of the document exports
 * and VKTdeleteDocs (documents in ascending number order); then
 * VKTcreateIndexLast; then VKTcreateIndexTerm with 'G' (commit). Term with
 * 'C' cancels at any point after a successful Init. After a failure of a
 * document export or of Last the handle has already been cancelled and
 * freed and must not be used again. The return values carry no meaning,
 * except that the two PluralDoc exports return -1.
 * ---------------------------------------------------------------------- */

/* operation: 'N' new index, 'A' addition; batchonline: 'B' or 'O'.
 * hcparmp and sysp may be NULL. *currmaxdoc receives the highest document
 * number already in the index (-1 when none). */
VKT_EXPORT int VKTcreateIndexInit(CreateWork **cwpp, const char *idxname, const char *outdir,
                                  const char *wrkdir, char operation, char batchonline,
                                  IndexParm *hcparmp, SysParm *sysp, int *currmaxdoc,
                                  ApiStatus *gsp);

/* Adds doclen bytes at docmp as (part of) document docno to the text
 * sub-index. *startpos is the last position already used in the document
 * (0 for a new one) and receives the last position used. beip may be NULL.
 * VKTcreateIndexOneDoc is the same with a DocInfo of usDocType 1. */
VKT_EXPORT int VKTcreateIndexOneDoc(CreateWork *cwh, char *docmp, int doclen, int docno,
                                    int *startpos, BoundaryInfo *beip, ApiStatus *gsp);
VKT_EXPORT int VKTcreateIndexOneDocExt(CreateWork *cwh, char *docmp, int doclen, int docno,
                                       int *startpos, BoundaryInfo *beip,
                                       DocInfo *pVKTDocInfo, ApiStatus *gsp);

/* Adds the item_num values at item as the item values of document docno
 * (strictly ascending numbers, one call each). VKTcreateItemIndexOneDoc is
 * the same with a DocInfo of usDocType 1. */
VKT_EXPORT int VKTcreateItemIndexOneDoc(CreateWork *cwh, int docno, int item_num,
                                        ItemValue *item, ApiStatus *gsp);
VKT_EXPORT int VKTcreateItemIndexOneDocExt(CreateWork *cwh, int docno, int item_num,
                                           ItemValue *item, DocInfo *pVKTDocInfo,
                                           ApiStatus *gsp);

/* Writes out what is buffered and builds the new parts. */
VKT_EXPORT int VKTcreateIndexLast(CreateWork *pvoidcwh, ApiStatus *gsp);

/* 'C' cancels; any other value ('G') commits. Frees the handle. */
VKT_EXPORT int VKTcreateIndexTerm(CreateWork *pvoidcwh, char go_or_cancel, ApiStatus *gsp);

/* Marks numdoc document numbers deleted in the existing parts; reserved
 * must be 0. */
VKT_EXPORT int VKTdeleteDocs(CreateWork *cwh, int numdoc, int *docnos, int reserved,
                             ApiStatus *gsp);

/* ------------------------------------------------------------------------
 * Index maintenance.
 * ---------------------------------------------------------------------- */

/* Removes the index idxname in idxdir: function bit 0 the text sub-index,
 * bit 1 the item sub-index, bit 2 only their supplementary parts (4 alone
 * means 7). processed_index gets the bit of every sub-index deleted; a
 * sub-index that does not exist is skipped. */
VKT_EXPORT void VKT_deleteIndex(char function, const char *idxname, const char *idxdir,
                                ApiStatus *gsp);

/* Deletes the numdoc document numbers at docNO from both sub-indexes of
 * the index idxname in idxdir: the changed deleted-document lists are
 * written into the index's new generation, and *cwp receives the handle
 * that VKTdeleteDocFinish commits or cancels. wrkdir and sysp are checked
 * and traced only. After a failure *cwp is not set and the current lists
 * are unchanged. */
VKT_EXPORT void VKTdeleteDoc(CreateWork **cwp, const char *idxname, const char *idxdir,
                             const char *wrkdir, int *docNO, int numdoc, SysParm *sysp,
                             ApiStatus *gsp);

/* 'C' removes the new lists; any other value commits them. Frees the
 * handle. */
VKT_EXPORT void VKTdeleteDocFinish(CreateWork *pvoidcwh, char go_or_cancel, ApiStatus *gsp);

/* function 'C' copies the index into the directory targetname, 'M' moves
 * it there, 'R' renames it to targetname within idxdir (a rename onto an
 * existing index fails and changes nothing). processed_index gets the bit
 * of every sub-index handled. */
VKT_EXPORT void VKT_moveIndex(char function, const char *idxname, const char *idxdir,
                              const char *targetname, ApiStatus *gsp);

/* Merges, for each sub-index, the supplementary part and the deleted
 * documents into a new main part of the index's new generation (the current
 * parts stay untouched and searchable); *voidmwpp receives the handle that
 * VKT_mergeIndexFinish commits or cancels, NULL on failure. sysp may be
 * NULL. processed_index: 0x80 Full merged, 0x40 Item merged; a sub-index
 * without main part is skipped. */
VKT_EXPORT void VKT_mergeIndex(MergeHandle **voidmwpp, const char *idxname, const char *idxdir,
                               const char *wrkdir, SysParm *sysp, ApiStatus *gsp);

/* 'G' commits, 'C' cancels (with nocancel 'Y' the new generation is still
 * removed and retcode 2 reports the cancel denied). Frees the handle. */
VKT_EXPORT void VKT_mergeIndexFinish(MergeHandle *voidmwp, char go_or_cancel, ApiStatus *gsp);

/* Not supported: retcode 50. The arguments before gsp are not read. */
VKT_EXPORT int VKTcreateIndexPluralDoc(void *a1, void *a2, void *a3, void *a4, ApiStatus *gsp);
VKT_EXPORT int VKTcreateItemIndexPluralDoc(void *a1, void *a2, void *a3, void *a4,
                                           ApiStatus *gsp);
VKT_EXPORT int VKTcreateIndexLastMerge(void *a1, void *a2, void *a3, ApiStatus *gsp);
VKT_EXPORT int VKTcreateIndexTermMerge(void *a1, void *a2, void *a3, ApiStatus *gsp);

/* ------------------------------------------------------------------------
 * Thesaurus (concept dictionaries). Every thesaurus export reports in a
 * caller-owned CnetStatus (last argument), cleared on entry.
 *
 * CnetStatus: the 1056-byte status record (host byte order in memory).
 *
 *  offset width  field        meaning
 *  0      uint32 retcode      0 = success; 501..567 thesaurus error;
 *                             10000 + n: engine error n met inside
 *  4      uint32 errcode      number of the failing check; an engine error
 *                             stores the engine's errcode + 10000; for
 *                             retcode 567 the reason 1..10
 *  8      uint32 line         definition-file line (567, reasons 2..10)
 *  12     512    errfname1    file concerned (shortened as in ApiStatus)
 *  524    512    errfname2    second name (the target of a rename)
 *  1036   4      rsv1         zero
 *  1040   uint32 result_flag  1 = the caller's maximum cut a result short
 *  1044   12     rsv2         zero
 * ---------------------------------------------------------------------- */
typedef uint8_t CodePageKind; /* 1..36 */

typedef struct CnetStatus {
  uint32_t retcode;
  uint32_t errcode;
  uint32_t line;
  char errfname1[VKT_FNAME_SIZE];
  char errfname2[VKT_FNAME_SIZE];
  uint8_t rsv1[4];
  uint32_t result_flag;
  uint8_t rsv2[12];
} CnetStatus;

/* CnetOptions (16 bytes; NULL means progress and warnings on, no replace):
 * flags bit 0 (1) replace an existing dictionary or output file, bit 1 (2)
 * progress and lock-wait lines on standard output, bit 2 (4) warnings on
 * standard error. Higher flags or a reserved byte not zero: retcode 504. */
#define CNET_OPT_REPLACE 0x0001
#define CNET_OPT_PROGRESS 0x0002
#define CNET_OPT_WARNINGS 0x0004

typedef struct CnetOptions {
  uint16_t flags;
  uint8_t reserved[14];
} CnetOptions;

/* How a lookup reports a relation (16 bytes): kind 1 synonym, 2 related,
 * 3 higher than, 4 lower than, 5..7 their numbered forms with n 1..128;
 * 0 for a code pair outside the table. */
typedef struct CnetRelationKind {
  uint8_t kind;
  uint8_t n;
  uint8_t reserved[14];
} CnetRelationKind;

/* Thesaurus retcodes. */
#define CNET_RC_UNEXPECTED 501
#define CNET_RC_NAME_LENGTH 502
#define CNET_RC_PARAM 503
#define CNET_RC_RESERVED 504
#define CNET_RC_OPEN 510
#define CNET_RC_READ 511
#define CNET_RC_WRITE 512
#define CNET_RC_SEEK 513
#define CNET_RC_TELL 514
#define CNET_RC_DELETE 515
#define CNET_RC_RENAME 516
#define CNET_RC_CLOSE 517
#define CNET_RC_EOF 519
#define CNET_RC_MEMORY 520
#define CNET_RC_LOCKING 530
#define CNET_RC_LOCKED 531
#define CNET_RC_OUTPUT_EXISTS 540
#define CNET_RC_INTEGRITY 541
#define CNET_RC_VERSION 542
#define CNET_RC_NO_DICTIONARY 543
#define CNET_RC_EXISTS 544
#define CNET_RC_NORMALIZE 550
#define CNET_RC_BASE_WORD 551
#define CNET_RC_NOT_FOUND 552
#define CNET_RC_INPUT_FILE 567
/* Engine errors are stored as this plus the engine's retcode and errcode. */
#define CNET_RC_ENGINE_BASE 10000

/* Writes the one-line text of status into out, which must hold
 * VKT_MESSAGE_BUFSIZE bytes (the longest thesaurus text, a rename with two
 * 511-byte names, takes 1089; engine errors take the engine's texts).
 * Kind 0 or above 36 gives a fixed text; retcode 0 the empty text. */
VKT_EXPORT void vktCNETgetMessage(CodePageKind kind, const CnetStatus *status, char *out);

/* CnetDefFile: a thesaurus definition file (the build's input). kind 2 (a
 * text file) and format 0 are the only ones; the reserved areas must be
 * zero; path non-empty and shorter than 2048 bytes. */
typedef struct CnetDefFile {
  uint8_t kind;
  uint8_t format;
  uint8_t reserved1[14];
  uint8_t unexamined[8];
  uint8_t reserved2[4];
  char *path;
  uint8_t reserved3[16];
} CnetDefFile;

/* CnetCodePage: the CodePageKind (1..36) of a definition file. */
typedef struct CnetCodePage {
  CodePageKind kind;
  uint8_t reserved[15];
} CnetCodePage;

/* CnetInfo (88 bytes, zeroed and filled by vktCNETgetInfo). */
typedef struct CnetInfo {
  char magic[4];       /* "CNET", not terminated */
  uint32_t version;    /* 0 or 256 */
  uint32_t groups;     /* live groups */
  uint32_t words;      /* live words */
  CodePageKind codepage;
  uint8_t reserved[71];
} CnetInfo;

/* Builds the dictionary name in directory from the definition file: its
 * four files, its word item index under the same name, replacing the live
 * dictionary in one locked swap. options may be NULL; reserved must be 0.
 * Without the replace option an existing dictionary gives 544. */
VKT_EXPORT void vktCNETregist(const char *name, const char *directory,
                              const CnetDefFile *definition, const CnetCodePage *codepage,
                              const CnetOptions *options, int reserved, CnetStatus *status);

/* Deletes the dictionary with its word item index and lock files. */
VKT_EXPORT void vktCNETclear(const char *name, const char *directory, CnetStatus *status);

/* The dictionary's header figures into info (may be NULL). reserved must be
 * NULL and reserved2 0. Returns the live word count, 0 on any failure. */
VKT_EXPORT int vktCNETgetInfo(const char *name, const char *directory, void *reserved,
                              CnetInfo *info, int reserved2, CnetStatus *status);

/* Cross-checks every record of the dictionary's files and verifies its word
 * item index. options may be NULL (output on); reserved must be NULL and
 * reserved2 0. */
VKT_EXPORT void vktCNETverify(const char *name, const char *directory, const CnetOptions *options,
                              void *reserved, int reserved2, CnetStatus *status);

/* CnetWordSpec (80 bytes): the word asked for, in the dictionary's code
 * page, not terminated; length 1..64; precision must be 100; mask the two
 * mask characters of the item condition (0: none); reserved zero. */
typedef struct CnetWordSpec {
  char text[64];
  uint16_t length;
  uint16_t precision;
  char mask[2];
  uint8_t reserved[10];
} CnetWordSpec;

/* One entry of CnetReferOptions.list: kind 5, 6 or 7 (numbered related,
 * higher than, lower than) and n 1..128, selecting code n + 127. */
typedef struct CnetKindEntry {
  uint8_t kind;
  uint8_t n;
  uint8_t reserved[14];
} CnetKindEntry;

/* CnetReferOptions: kinds 0x80 synonym, 0x40 related, 0x20 higher than,
 * 0x10 lower than; all_numbered 0x40 every numbered related, 0x20 every
 * numbered higher than, 0x10 every numbered lower than; list_count entries
 * at list; max_results the room of the caller's array; max_depth the
 * relations walked; min_strength the weakest relation followed. */
typedef struct CnetReferOptions {
  uint8_t kinds;
  uint8_t all_numbered;
  uint8_t reserved1[14];
  uint32_t list_count;
  const CnetKindEntry *list;
  uint32_t max_results;
  int32_t max_depth;
  uint8_t min_strength;
  uint8_t reserved2[15];
} CnetReferOptions;

/* One reported word (192 bytes at 32 bits): text (not terminated) and
 * length; depth 0 for an index hit, n for a word n relations away; the
 * strength of the relation that reached it (depth 0: the hit's weight);
 * the relation's kind; parent the index of the item that reached it, -1
 * for the word asked for. */
typedef struct CnetReferItem {
  char text[128];
  uint16_t length;
  uint8_t rsv1[2];
  int32_t depth;
  uint8_t strength;
  uint8_t rsv2[7];
  CnetRelationKind kind;
  int32_t parent;
  uint8_t unwritten[28];
} CnetReferItem;

/* The caller's result array and the count written (0 on entry). */
typedef struct CnetReferResult {
  CnetReferItem *items;
  uint32_t count;
} CnetReferResult;

/* The related words of word (or, with word NULL, the dictionary's top
 * words) into result. lookup (may be NULL) holds the index lookup kept
 * across calls; free it with vktCNETrefer_Release. reserved must be 0. */
VKT_EXPORT void vktCNETrefer(void **lookup, const char *name, const char *directory,
                             const CnetWordSpec *word, const CnetReferOptions *options,
                             int reserved, CnetReferResult *result, CnetStatus *status);
/* Frees what *lookup holds and sets it to NULL. Keeps a failure already in
 * status; the return value carries no information. */
VKT_EXPORT int vktCNETrefer_Release(void **lookup, CnetStatus *status);

/* Writes the dictionary (word NULL, or length 0, or first byte 0), or the
 * groups in which the word stands, as a definition file to output->path.
 * An existing output file is replaced only with option bit 0. */
VKT_EXPORT void vktCNETdump(const char *name, const char *directory, const CnetWordSpec *word,
                            const CnetDefFile *output, const CnetOptions *options, int reserved,
                            CnetStatus *status);

/* CnetExpandOptions (32 bytes): mode 1, the only mode; reserved zero. */
typedef struct CnetExpandOptions {
  uint8_t mode;
  uint8_t reserved[31];
} CnetExpandOptions;

/* The expansion list (16 bytes at 32 bits): one item per term of the new
 * condition. Items 0 .. n-1 stand for the n terms of the converted
 * condition (the term's text when it was looked up, parent -1; parent -2
 * for an item entry of a words-and-items condition); the related words
 * follow with their depth, strength, relation kind and parent item (the
 * term's own item for a word found directly). */
typedef struct CnetExpansionList {
  CnetReferItem *items;
  uint32_t count;
  uint8_t reserved[8];
} CnetExpansionList;

/* CnetExpansion (36 bytes at 32 bits): what an expansion handle holds. It
 * owns every block the new condition points to; the next call through the
 * same handle, and vktCNETexpandSearchCond_Release, free them. */
typedef struct CnetExpansion {
  char *order;              /* the new expression text */
  uint32_t term_count;      /* terms of the new condition */
  StructWord *terms;        /* the new term array (type 3) */
  MixCondEntry *entries;    /* the new entry array (type 5) */
  CnetReferItem *items;     /* one item per term of the new condition */
  CnetExpansionList *list;  /* the expansion list, when it was asked for */
  char *texts;              /* the copied term texts and expression */
  DelimRange *ranges;       /* the copied range lists of the terms */
  void *lookup;             /* the word lookup, kept across calls */
} CnetExpansion;

/* Widens condition with the thesaurus name: the engine converts it into
 * explicit form (types 5 and 6 through VKTconvertSearchCond_Mix, the others
 * through VKTconvertSearchCond), every word term of at most 64 bytes gets
 * its related words (the lookup of vktCNETrefer with options; at most 64
 * results a term) as further terms weighted term weight x strength / 100,
 * and every reference to the term in the expression becomes "( k + a + b )".
 * result receives the new condition (type 3, or 5 after the mixed
 * conversion), which points into memory of the expansion: *handle (NULL on
 * the first call) holds it until the next call through it or
 * vktCNETexpandSearchCond_Release. A call without handle keeps its
 * expansion until the library is unloaded. list, when not NULL, receives a
 * CnetExpansionList. mode->mode must be 1; reserved must be 0. */
VKT_EXPORT void vktCNETexpandSearchCond(void **handle, const char *name, const char *directory,
                                        const SearchCond *condition,
                                        const CnetReferOptions *options,
                                        const CnetExpandOptions *mode, int reserved,
                                        SearchCond *result, void **list, CnetStatus *status);
/* Frees what *handle holds (its blocks and its lookup) and sets it to NULL. */
VKT_EXPORT void vktCNETexpandSearchCond_Release(void **handle, CnetStatus *status);

#ifdef __cplusplus
}
#endif

#endif /* VKT_ENGINE_INCLUDE_VKT4BASE_H_ */
