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
#ifndef VKT4BASE_H_
#define VKT4BASE_H_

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

#ifdef __cplusplus
}
#endif

#endif /* VKT4BASE_H_ */
