/* Compiled as C: the public header must be plain C, and the records must
 * keep their layout. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "tests/support/c_check.h"
#include "vkt4base.h"


/* A mismatch is printed and counted instead of ending the run, so one run reports every wrong
   message. */
static void expect_message(int kind, const ApiStatus *st, const char *want) {
  char text[VKT_MESSAGE_BUFSIZE];
  VKTgetMessage(kind, st, text);
  if (strcmp(text, want) != 0) {
    fprintf(stderr, "kind %d retcode %d: got \"%s\", want \"%s\"\n", kind, st->retcode, text, want);
    ++failures;
  }
}

int main(void) {
  ApiStatus st;
  char text[VKT_MESSAGE_BUFSIZE];

  /* The offsets pin the gaps as well: errfname1 starts at 12 and errfname2 at 524, 512 bytes
     apart, and another 512 lead to system_errno at 1036. */
  CHECK(sizeof(ApiStatus) == 1064);
  CHECK(offsetof(ApiStatus, errcode) == 4);
  CHECK(offsetof(ApiStatus, retrieve_status) == 8);
  CHECK(offsetof(ApiStatus, processed_index) == 9);
  CHECK(offsetof(ApiStatus, errfname1) == 12);
  CHECK(offsetof(ApiStatus, errfname2) == 524);
  CHECK(offsetof(ApiStatus, system_errno) == 1036);
  CHECK(offsetof(ApiStatus, detail) == 1040);
  CHECK(sizeof(SysParm) == 48);
  CHECK(sizeof(DocInfo) == 32);
  CHECK(sizeof(VerifyInfo) == 56);
  CHECK(offsetof(VerifyInfo, main_first) == 4);
  CHECK(offsetof(VerifyInfo, supp_last) == 20);
  /* 32 reserved bytes from offset 24 fill the record to its 56. */
  CHECK(offsetof(VerifyInfo, reserved) == 24);

  /* The 0x77 fill makes sure that the zeros checked next were written by VKTinit. */
  memset(&st, 0x77, sizeof st);
  CHECK(VKTinit(&st) == 0 && st.retcode == 0 && st.errfname1[0] == 0);

  memset(&st, 0, sizeof st);
  st.retcode = 9;
  st.errcode = 2117;
  st.system_errno = 2;
  strcpy(st.errfname1, "a/b");
  strcpy(st.errfname2, "c/d");
  expect_message(6, &st, "Rename error. From: a/b  To: c/d  errcode = 2117 errno = 2");
  /* The same status gives a text without its file names or codes here, so the kind alone can
     decide the message. */
  expect_message(37, &st, "Codepage parameter cannot be interpreted.");

  memset(&st, 0, sizeof st);
  st.retcode = 23;
  expect_message(0x106, &st, "VKT version error. V4_0");
  st.retcode = 30;
  st.errcode = 7;
  /* For retcode 30 the errcode is printed as the document number. */
  expect_message(6, &st, "Document number is too large. Document No. = 7, Max.= 2147483646");

  memset(&st, 0, sizeof st);
  st.retcode = 20;
  VKTgetMessage(1, &st, text);
  /* The expected bytes are written as escapes, which keeps the comparison independent of the
     encoding of this source file. */
  CHECK(strcmp(text, "\x8d\xf5\x88\xf8\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42") == 0);

  {
    VerifyInfo info;
    /* Filled with 0x77 so that the check sees the failing call write info too: main_first becomes
       -1 and the last reserved byte 0. */
    memset(&info, 0x77, sizeof info);
    memset(&st, 0, sizeof st);
    VKTverifyIndex(NULL, ".", NULL, 0x48, &info, &st);
    CHECK(st.retcode == 29 && st.errcode == 426 && st.processed_index == 0x80);
    CHECK(info.main_first == -1 && info.reserved[31] == 0);
  }

  {
    CnetStatus cs;
    CHECK(sizeof(CnetStatus) == 1056);
    CHECK(offsetof(CnetStatus, line) == 8);
    CHECK(offsetof(CnetStatus, errfname1) == 12);
    CHECK(offsetof(CnetStatus, errfname2) == 524);
    CHECK(offsetof(CnetStatus, result_flag) == 1040);
    CHECK(sizeof(CnetOptions) == 16);
    CHECK(sizeof(CnetRelationKind) == 16);
    memset(&cs, 0, sizeof cs);
    cs.retcode = 513;
    cs.errcode = 359;
    strcpy(cs.errfname1, "d/n.wdv");
    vktCNETgetMessage(6, &cs, text);
    CHECK(strcmp(text, "vktC513E: Error: d/n.wdv Seek errorr.  errcode = 359") == 0);
  }

  {
    CnetStatus cs;
    CnetInfo ci;
    CHECK(sizeof(CnetInfo) == 88);
    CHECK(offsetof(CnetInfo, groups) == 8 && offsetof(CnetInfo, words) == 12);
    CHECK(offsetof(CnetInfo, codepage) == 16);
    CHECK(sizeof(CnetCodePage) == 16);
    /* Only a lower bound for path, since its exact offset may depend on alignment. */
    CHECK(offsetof(CnetDefFile, reserved2) == 24 && offsetof(CnetDefFile, path) >= 28);
    /* The call returns 0 although it fails; the failure shows only in cs, so a caller has to look
       at retcode. */
    CHECK(vktCNETgetInfo("", "d", NULL, &ci, 0, &cs) == 0 && cs.retcode == 502 &&
          cs.errcode == 273);
  }

  {
    CnetStatus cs;
    CnetExpandOptions mode;
    CnetReferOptions ro;
    SearchCond cond, result;
    void *handle = NULL;
    CHECK(sizeof(CnetExpandOptions) == 32);
    memset(&mode, 0, sizeof mode);
    memset(&ro, 0, sizeof ro);
    memset(&cond, 0, sizeof cond);
    mode.mode = 1;
    ro.max_results = 1;
    /* result and cs go in uninitialized, so the call itself has to set result.type to 0 and fill
       the status even when it fails. */
    vktCNETexpandSearchCond(&handle, "D", "", &cond, &ro, &mode, 0, &result, NULL, &cs);
    CHECK(cs.retcode == 502 && cs.errcode == 602 && result.type == 0);
    /* Release is also valid after a failed expansion: it leaves the handle null and replaces the
       502 in cs with 0. */
    vktCNETexpandSearchCond_Release(&handle, &cs);
    CHECK(handle == NULL && cs.retcode == 0);
  }

  if (failures == 0) printf("c api: ok\n");
  return failures == 0 ? 0 : 1;
}
