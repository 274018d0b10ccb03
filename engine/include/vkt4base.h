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

#ifdef __cplusplus
}
#endif

#endif /* VKT4BASE_H_ */
