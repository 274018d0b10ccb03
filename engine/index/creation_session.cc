/*
 * Runs a building session for one sub-index, from opening its work record to committing or
 * cancelling the result. Init checks the parameters, reads the parts that exist and chooses the
 * output set; Last flushes what is pending, merges it into a new part and settles the X-index;
 * Term commits or cancels and then frees the record. New files are written beside the current
 * ones, and a journal of directory renames swaps them in. The states, output set and x_letter kept
 * in IndexWork carry the decisions of one phase to the next, so the calls must come in that order.
 * A further commit moves a finished index from its temporary name to the caller's.
 */
#include "engine/index/index_errors.h"
#include "engine/index/creation_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "engine/index/display_log.h"
#include "engine/index/create_parm.h"
#include "engine/index/index_delete.h"
#include "engine/index/index_trace.h"
#include "engine/index/level_table.h"
#include "engine/index/pattern_buffer.h"
#include "engine/storage/index_guard.h"
#include "engine/index/section_writer.h"
#include "engine/index/sys_parm.h"
#include "engine/index/update_probe.h"
#include "engine/index/x_index.h"
#include "engine/base/bridge.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/storage/file_set_ops.h"
#include "engine/base/path.h"
#include "engine/base/status.h"
#include "engine/base/sys_io.h"
#include "engine/base/temp_names.h"
#include "engine/base/version.h"

namespace {

constexpr int16_t kDefaultThreshold = 1500;
constexpr int16_t kDefaultBlockKb = 4;
// Both tables are indexed by sub-index: row 0 is Full, row 1 is Item. The new-index commit maps
// built 1 to row 0 and built 2 to row 1.
constexpr const char* kLetterTable[2] = {"KPLQ", "MRNS"};
constexpr const char* kSubnameTable[2] = {"Full", "Item"};

// Starts from a zeroed header, so the block fields and the stop-word flag stay 0 until InitBody
// sets them afterwards. An X n-gram length of 0 is stored as 3, the same substitution InitBody
// makes when it checks the X key length.
void FillHeader(IndexWork* w, const CreateParm& p, int32_t partition_length) {
  IndexHeader& h = w->header;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.tag, kVktVersionTag, sizeof h.tag);
  h.ngram_length = p.ngram_length;
  h.unit_width = p.unit_width;
  h.codepage = p.codepage;
  h.index_purpose = p.index_purpose;
  h.disable = p.disable;
  h.word_rule = p.word_rule;
  h.header_word = static_cast<uint32_t>(p.header_word);
  h.mark_class1 = p.mark_class1;
  h.mark_class2 = p.mark_class2;
  h.hangul_class = p.hangul_class;
  h.x_class = p.x_class;
  h.x_ngram_length = p.x_ngram_length == 0 ? 3 : p.x_ngram_length;
  h.partition_length = partition_length;
  h.fixed_unit_width = p.fixed_unit_width;
}

int SetBlockParameters(IndexWork* w, const CreateParm& p, ApiStatus* gsp) {
  IndexHeader& h = w->header;
  // A threshold of -1 becomes 1500, and anything lower is refused. A threshold of 0 skips the
  // sizes altogether: they stay 0 in the header, and ChooseOutput then does not allow blocks in
  // the output.
  int16_t threshold = p.block_threshold == -1 ? kDefaultThreshold : p.block_threshold;
  if (threshold < -1) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrBlockThreshold);
    return -1;
  }
  h.block_threshold = threshold;
  if (threshold != 0) {
    h.first_block_size = p.first_block_size == -1 ? kDefaultBlockKb : p.first_block_size;
    int16_t leaf = p.block_size == -1 ? kDefaultBlockKb : p.block_size;
    if (leaf != 4 && leaf != 8 && leaf != 16) {
      vktSetStatus(gsp, VKT_RC_PARAM, kVktErrBlockSize);
      return -1;
    }
    h.block_size = leaf;
    // Block sizes 4 and 8 give a record block size of 32, and 16 gives 64.
    h.record_block_size = leaf < 16 ? 32 : 64;
  }
  return 0;
}

// Step 15 for an addition: the states of the existing parts, the marker kind
// taken from the main part, and the headers' agreement.
int ReadPartStates(IndexWork* w, IndexHeader* main_hdr, IndexHeader* supp_hdr, ApiStatus* gsp) {
  // Both parts count as absent until their files prove otherwise. If the main part is missing, the
  // function succeeds at once without looking at the supplementary part, and ChooseOutput then
  // treats the addition as a new index.
  w->main_state = 'N';
  w->supp_state = 'N';
  w->marker_kind = 'D';
  FileSet& main = w->sets[kVktSetMain];
  main.flags |= kVktSetHeaderUnread;
  int r = vktCheckIndexFiles(&main, main_hdr, gsp);
  if (vktStatusFailed(gsp)) return -1;
  if ((r & 0xFF) != 'E') return 0;
  w->main_state = 'E';
  w->marker_kind = main_hdr->markers[0].kind;
  // The marker kinds are taken over from the main part before the headers are compared, because
  // the new header has none of its own yet.
  for (int k = 0; k < kVktMarkerCount; ++k) w->header.markers[k].kind = main_hdr->markers[k].kind;
  if (vktCompareIndexHeaders(&w->header, main_hdr, gsp) != 0) return -1;
  FileSet& supp = w->sets[kVktSetSupp];
  supp.flags |= kVktSetHeaderUnread;
  r = vktCheckIndexFiles(&supp, supp_hdr, gsp);
  if (vktStatusFailed(gsp)) return -1;
  // A supplementary part whose highest document is below 0 holds no documents and is treated as
  // absent, so it is not merged again.
  if ((r & 0xFF) == 'E' && supp_hdr->highest_doc >= 0) w->supp_state = 'E';
  return 0;
}

// Step 16: the output set and the counters.
int32_t ChooseOutput(IndexWork* w, const IndexHeader& main_hdr, const IndexHeader& supp_hdr) {
  int32_t maxdoc;
  // The usual output is the new supplementary set, even for a new index: Commit renames it to the
  // main part when no main part exists.
  w->output = &w->sets[kVktSetNewSupp];
  w->existing_supp = nullptr;
  if (w->main_state != 'E') {
    // An addition that found no main part becomes a new index here. The maximum document is -1,
    // not 0, because 0 is a valid document number.
    w->operation = 'N';
    maxdoc = -1;
    w->copied_doc32 = w->copied_doc40 = 0;
    w->supp_x_count = 0;
    if (w->header.block_threshold != 0) w->output->flags |= kVktSetBlockAllowed;
  } else if (w->supp_state != 'E') {
    maxdoc = main_hdr.highest_doc;
    w->copied_doc32 = main_hdr.highest_key_doc;
    w->copied_doc40 = main_hdr.partition_counter;
    w->supp_x_count = 0;
  } else {
    // The highest document may be in either part: with 120 in the main part and 150 in the
    // supplementary one, the result is 150.
    maxdoc = main_hdr.highest_doc > supp_hdr.highest_doc ? main_hdr.highest_doc
                                                         : supp_hdr.highest_doc;
    w->copied_doc32 = supp_hdr.highest_key_doc;
    w->copied_doc40 = supp_hdr.partition_counter;
    w->supp_x_count = supp_hdr.v_keys;
    // An online addition beside an existing X-index writes only its new documents, into the work
    // set. existing_supp stays null, so the last merge leaves the old supplementary part out and
    // OnlineMerge brings it in. Otherwise the old part is an input of the last merge itself.
    if (w->batchonline == 'O' && w->supp_x_count > 0 && w->header.x_class == 0) {
      w->output = &w->sets[kVktSetWork];
    } else {
      w->existing_supp = &w->sets[kVktSetSupp];
    }
  }
  w->max_doc = maxdoc;
  w->prev_section_last_doc = -1;
  w->pend_doc = -1;
  w->pend_last = 0;
  w->pend_count = 0;
  return maxdoc;
}

// Fills the work record in stages: parameter checks, header, buffers, file sets, part states,
// output set, probe. It returns at the first failure without undoing earlier stages, since
// VKT_createIndexInit releases the whole record. currmaxdoc is written only once the part states
// have been read successfully.
int InitBody(IndexWork* w, const char* idxname, const char* outdir, const char* letters,
             const char* subname, const char* wrkdir, char operation, char batchonline,
             const CreateParm& parm, const SysParm* sysp, int* currmaxdoc, ApiStatus* gsp) {
  if (operation != 'N' && operation != 'A') {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrOperation);
    return -1;
  }
  if (batchonline != 'B' && batchonline != 'O') {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrBatchOnline);
    return -1;
  }
  // A key holds at most 6 bytes: three units of 2 bytes just fit, while three units of 3 bytes
  // would make 9 and are refused. The X key below has the same limit, using the fixed unit width.
  int key_bytes = parm.ngram_length * parm.unit_width;
  if (key_bytes < 1 || key_bytes > 6) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrKeyLength);
    return -1;
  }
  int xlen = parm.x_ngram_length == 0 ? 3 : parm.x_ngram_length;
  if (xlen < 0 || xlen * parm.fixed_unit_width > 6) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrXKeyLength);
    return -1;
  }
  VktSysSettings settings;
  int32_t partition_length = 0;
  vktReadSysParm(batchonline, sysp, &settings, &partition_length);

  w->operation = operation;
  w->displaylog = settings.displaylog;
  w->nocancel = settings.nocancel;
  w->batchonline = batchonline;
  w->fold_fn = parm.fold_fn;
  w->set_class_fn = parm.set_class_fn;
  w->class_is_fn = parm.class_is_fn;
  w->subname = subname;
  FillHeader(w, parm, partition_length);
  if (SetBlockParameters(w, parm, gsp) != 0) return -1;
  w->header.stop_word_flag = parm.stop_word_flag;
  w->key_bytes = static_cast<int16_t>(key_bytes);
  w->pend_doc = -1;
  w->prev_section_last_doc = -1;

  vktPhaseTimer(&w->timer, subname, 1, 'T', w->displaylog);
  vktPhaseTimer(&w->timer, " Start...", 1, 'O', w->displaylog);

  VktBufferSizes sizes{vktScalePoolSize(settings.pool_size, parm.pool_share),
                       settings.pool_delta};
  if (vktAllocBuffers(w, &sizes, gsp) != 0) return -1;

  size_t wl = std::strlen(wrkdir);
  // The length must be strictly smaller than the buffer, because the copy below includes the
  // terminating zero.
  if (wl >= sizeof w->wrkdir) {
    vktSetStatus(gsp, VKT_RC_NAME_LENGTH, kVktErrWorkDirLength);
    return -1;
  }
  std::memcpy(w->wrkdir, wrkdir, wl + 1);
  if (vktInitWorkSets(w, idxname, outdir, letters, subname, gsp) != 0) return -1;
  if (vktDeleteWorkFiles(w, gsp) != 0) return -1;
  for (int i : {kVktSetMain, kVktSetSupp}) {
    // A null list without a failed status is accepted here; vktDelListAddDocs opens the list later
    // if documents have to be added to it.
    w->sets[i].del_list = vktOpenDelList(&w->sets[i], 0, gsp);
    if (vktStatusFailed(gsp)) return -1;
  }

  IndexHeader* hdrs = new (std::nothrow) IndexHeader[2];
  if (hdrs == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrWorkRecord);
    return -1;
  }
  std::memset(hdrs, 0, sizeof(IndexHeader) * 2);
  int rc = 0;
  // For a new index the states are set without reading the parts, and ChooseOutput gets two zeroed
  // headers whose contents it does not use in that case.
  if (operation == 'N') {
    w->main_state = 'N';
    w->supp_state = 'N';
    w->marker_kind = 'D';
  } else {
    rc = ReadPartStates(w, &hdrs[0], &hdrs[1], gsp);
  }
  if (rc == 0) *currmaxdoc = ChooseOutput(w, hdrs[0], hdrs[1]);
  delete[] hdrs;
  if (rc != 0) return -1;

  // Whatever lies under the output's name is removed before building, so that the session does not
  // start on files left from an earlier one.
  vktRemoveIndexFile(w->output, gsp);
  if (vktStatusFailed(gsp)) return -1;
  vktStatusClear(gsp);
  vktEnsureIndexDir(&w->sets[kVktSetNewSupp], gsp);
  if (vktStatusFailed(gsp)) return -1;

  // The probe reports into its own status, because a missing index is an acceptable answer: a new
  // index has nothing to look up. Only other failures are copied to the caller.
  VktScratchStatus probe_st;
  vktUpdateProbeOpen(&w->probe, idxname, outdir, letters, subname, probe_st.get());
  int prc = probe_st.st.retcode;
  if (prc != 0 && prc != VKT_RC_NO_INDEX) {
    std::memcpy(gsp, &probe_st.st, sizeof *gsp);
    return -1;
  }
  return 0;
}

// The X-index built beside the last merge, ended with the session's step
// unless taken.
struct XFeedEnd {
  void operator()(VktXFeed* f) const { vktDiscardXFeed(f); }
};
using XFeedHolder = std::unique_ptr<VktXFeed, XFeedEnd>;

// Builds the X-index of the new part (or takes the one built beside its
// merge), or decides that the part needs none ('D') or keeps the existing
// one ('N').
void DecideXIndex(IndexWork* w, FileSet* part, const IndexHeader& h, XFeedHolder* feed,
                  ApiStatus* gsp) {
  // The order of the tests matters. If all keys lie outside the X-index, none is needed, even when
  // the count also equals the old one. If the count equals the old supplementary part's, say 800
  // and 800, that X-index is kept; with 805 it is rebuilt.
  if (h.v_keys == h.v_keys_outside_x) {
    w->x_letter = 'D';
  } else if (h.v_keys == w->supp_x_count) {
    w->x_letter = 'N';
  } else {
    // release() hands the feed over to vktFinishXFeed, so the holder no longer discards it. If the
    // feed cannot supply the X-index, it is built from the finished part instead. In the other two
    // branches the feed stays with the holder, which ends it when LastBody leaves the block.
    if (!vktFinishXFeed(feed->release(), h, &w->sets[kVktSetXNewSupp], gsp)) {
      vktBuildXIndex(part, w, &w->sets[kVktSetXNewSupp], gsp);
    }
    if (!vktStatusFailed(gsp)) w->x_letter = 'R';
  }
}

// The online addition beside an existing X-index: the new documents went
// into the work part (set 4), whose X-index is built on its own (set 9);
// then the old supplementary part (kept, with its deleted documents) and
// the work part are merged into the new supplementary part recording the
// document ranges, and the two X-indexes are merged with them.
void OnlineMerge(IndexWork* w, const IndexHeader& work_header, ApiStatus* gsp) {
  FileSet& work = w->sets[kVktSetWork];
  FileSet& xwork = w->sets[kVktSetXWork];
  const bool words = work_header.v_keys > 0;
  if (words) {
    vktBuildXIndex(&work, w, &xwork, gsp);
    if (vktStatusFailed(gsp)) return;
    w->x_letter = 'R';
  } else {
    // The new documents brought no such keys, so the old X-index still fits, and Commit copies it
    // into the new generation.
    w->x_letter = 'N';
  }
  VktLevel& lvl = w->levels[0];
  // Level 0 is borrowed for a merge of exactly two inputs, so both entries are cleared of what
  // earlier merges left in them. The older supplementary part goes first and the work part second;
  // ranges uses the same order.
  std::memset(&lvl.sections[0], 0, 2 * sizeof(SectionInfo));
  lvl.sections[0].fs = w->sets[kVktSetSupp];
  lvl.sections[0].kept = kVktSectionKept;
  lvl.sections[1].fs = work;
  lvl.in_use = 2;
  lvl.owner = 2;  // no level work file
  lvl.file_open = 0;
  DocRangeList ranges[2] = {};
  vktMergeLevel(w, &w->sets[kVktSetNewSupp], 0, ranges, gsp);
  lvl.in_use = 0;
  if (vktStatusFailed(gsp)) {
    // Cleanup after a failure uses a scratch status, so that the merge's own error remains in gsp.
    VktScratchStatus s;
    vktRemoveIndexFile(&w->sets[kVktSetNewSupp], s.get());
  }
  if (!vktStatusFailed(gsp) && words) {
    // This must follow the part merge, which fills the ranges that the X-index merge reads. Both
    // range lists are freed afterwards, whether or not the merges succeeded.
    vktMergeXIndex(&w->sets[kVktSetXSupp], &xwork, ranges, &w->sets[kVktSetXNewSupp],
                   w->displaylog, w->class_is_fn, gsp);
  }
  vktFreeDocRanges(&ranges[0]);
  vktFreeDocRanges(&ranges[1]);
  // The work parts are done with; the work directory is left empty.
  VktScratchStatus s1, s2;
  vktRemoveIndexFile(&work, s1.get());
  vktRemoveIndexFile(&xwork, s2.get());
}

// The part's files are written: their writeback starts while the X-index
// is built, so that the commit's syncs wait for less.
void StartPartWriteback(const FileSet* part) {
  char name[kVktFileNameSize];
  for (FileCode code = kVktFileKey; code <= 4; ++code) {
    if (vktMakeFileName(name, sizeof name, part, code) > 0) vktStartWriteback(name);
  }
}

// Pending entries have to be flushed before anything is merged. Then there are three cases: a new
// index without documents gets an empty part, a session with levels gets its last merge, and an
// addition without new documents goes straight to saving the deleted-document lists.
void LastBody(IndexWork* w, ApiStatus* gsp) {
  if (w->pend_count > 0) {
    if (vktPattAdd(w, kVktCodeDocEnd, nullptr, w->pend_doc, w->pend_count, 0, gsp) != 0) return;
    w->pend_count = 0;
  }
  vktPattFlushEnding(w);
  if (vktPattFlushLast(w, gsp) != 0) return;
  if (!w->levels_used && w->main_state != 'E') {
    // A new index of no document still gets its (empty) main part.
    if (vktWriteEmptyPart(w, w->output, gsp) != 0) return;
    w->x_letter = 'D';
  } else if (w->levels_used) {
    vktCloseLevelFile(&w->levels[0], gsp);
    if (vktStatusFailed(gsp)) return;
    // The X-index is built beside the last merge, from the keys it writes.
    XFeedHolder feed(vktStartXFeed(w));
    // The merge reaches the feed through the work record. The pointer is cleared right after the
    // merge, before the result is tested, because the holder owns the feed and the record must not
    // keep a pointer that outlives it.
    w->x_feed = feed.get();
    const int merged = vktAddSection(w, w->output, 0, 1, w->existing_supp, gsp);
    w->x_feed = nullptr;
    if (merged != 0) {
      // A merge that failed leaves its output unfinished: it goes, so that
      // neither a commit nor a deletion meets a damaged part.
      VktScratchStatus s;
      vktRemoveIndexFile(w->output, s.get());
      return;
    }
    IndexHeader h;
    // The header is marked unread because the merge has just written it; the key counts that
    // DecideXIndex and OnlineMerge compare come from this check.
    w->output->flags |= kVktSetHeaderUnread;
    vktCheckIndexFiles(w->output, &h, gsp);
    if (vktStatusFailed(gsp)) return;
    StartPartWriteback(w->output);
    if (w->output == &w->sets[kVktSetWork]) {
      OnlineMerge(w, h, gsp);
      if (vktStatusFailed(gsp)) return;
    } else {
      DecideXIndex(w, w->output, h, &feed, gsp);
    }
    if (vktStatusFailed(gsp)) return;
  }
  FileSet& main = w->sets[kVktSetMain];
  if (main.del_list != nullptr) {
    main.flags |= kVktSetHeaderUnread;
    vktSaveDelList(main.del_list, &main, gsp);
    // The pointer is dropped before the status is tested: once the list has been passed to
    // vktSaveDelList, nothing may use it again, even after a failure.
    main.del_list = nullptr;
    if (vktStatusFailed(gsp)) return;
  }
  FileSet& supp = w->sets[kVktSetSupp];
  if (supp.del_list != nullptr) {
    // Without a merge the supplementary part stays in place and its list is saved for it. After a
    // merge that part is about to be replaced, so the list is given no target, and the outcome
    // goes to a scratch status.
    if (!w->levels_used) {
      supp.flags |= kVktSetHeaderUnread;
      vktSaveDelList(supp.del_list, &supp, gsp);
    } else {
      VktScratchStatus s;
      vktSaveDelList(supp.del_list, nullptr, s.get());
    }
    supp.del_list = nullptr;
  }
}

// Removes only the new generation and leaves the current parts as they were. Failures to remove
// part files are not reported; gsp is passed only to the removal of the new deleted-document
// lists.
void Cancel(IndexWork* w, ApiStatus* gsp) {
  for (int i : {kVktSetNewMain, kVktSetNewSupp, kVktSetXNewMain, kVktSetXNewSupp}) {
    VktScratchStatus s;
    vktRemoveIndexFile(&w->sets[i], s.get());
  }
  vktRemoveDelLists(&w->sets[kVktSetNewMain], &w->sets[kVktSetNewSupp], gsp);
  vktPhaseTimer(&w->timer, w->subname, 1, 'T', w->displaylog);
  vktPhaseTimer(&w->timer, "Canceled", 1, 'O', w->displaylog);
}

// The commit of a session by directory renames, through the commit
// journal: the new generation is synced and the renames journaled before
// the first of them, so that a kill at any point leaves the old or the new
// generation after the next open.
void Commit(IndexWork* w, ApiStatus* gsp) {
  FileSet* s = w->sets;
  // The four retiring sets name the places where the current parts are parked. The calls on the
  // journal only plan the renames, in order, with the old entry moved away before the new one
  // takes its name. Nothing moves until Run.
  std::unique_ptr<FileSet[]> tmp(new FileSet[4]);
  FileSet* a = vktRetiringSet(s[kVktSetMain], kVktPartOldMain, &tmp[0]);
  FileSet* b = vktRetiringSet(s[kVktSetSupp], kVktPartOldSupp, &tmp[1]);
  FileSet* c = vktRetiringSet(s[kVktSetXMain], kVktPartOldMain, &tmp[2]);
  FileSet* d = vktRetiringSet(s[kVktSetXSupp], kVktPartOldSupp, &tmp[3]);
  VktCommitJournal journal(s[kVktSetMain].index_name, s[kVktSetMain].first_dir,
                           !vktIsTemporaryIndex(s[kVktSetMain]));
  vktPrepareCommit(s[kVktSetMain], &journal, gsp);
  if (!w->levels_used) {
    if (w->main_state == 'E') {
      // Only lists changed: they are in the new generation when there are
      // any (Last saved the current ones there).
      journal.DelDir(&s[kVktSetMain], a, gsp);
      journal.DelDir(&s[kVktSetNewMain], &s[kVktSetMain], gsp);
      if (journal.Run(gsp) != 0) return;
      vktRemoveRetired({}, a, b);
    } else {
      for (int i : {kVktSetMain, kVktSetSupp, kVktSetXMain, kVktSetXSupp}) {
        vktRemoveIndexFile(&s[i], gsp);
      }
      vktRemoveDelLists(&s[kVktSetMain], &s[kVktSetSupp], gsp);
    }
    return;
  }
  vktRemoveIndexFile(&s[kVktSetWork], gsp);
  vktRemoveIndexFile(&s[kVktSetXWork], gsp);
  if (vktStatusFailed(gsp)) return;
  // The old supplementary part is retired in both cases below: an addition replaces it with the
  // new one, and a new index starts with a main part alone.
  journal.PartDir(&s[kVktSetSupp], b, gsp);
  if (w->main_state != 'E') {
    if (!vktStatusFailed(gsp) && w->x_letter == 'N') {
      vktCopyIndexFiles(&s[kVktSetXMain], &s[kVktSetXNewSupp], gsp);
    }
    journal.PartDir(&s[kVktSetMain], a, gsp);
    journal.DelDir(&s[kVktSetMain], a, gsp);
    // With no main part before, the part built as the new supplementary one becomes the main part,
    // together with its deleted-document list.
    journal.PartDir(&s[kVktSetNewSupp], &s[kVktSetMain], gsp);
    journal.DelDir(&s[kVktSetNewSupp], &s[kVktSetMain], gsp);
    if (journal.Run(gsp) != 0) return;
    // The parked parts are deleted only after Run has succeeded; until then they may be needed to
    // get back to the old generation.
    vktRemoveRetired({a, c, b, d}, a, b);
    return;
  }
  // An addition: the old supplementary part's X-index is still valid when
  // the new part has as many words; it is copied before the renames.
  if (!vktStatusFailed(gsp) && w->x_letter == 'N') {
    vktCopyIndexFiles(&s[kVktSetXSupp], &s[kVktSetXNewSupp], gsp);
  }
  journal.DelDir(&s[kVktSetSupp], b, gsp);
  journal.PartDir(&s[kVktSetNewSupp], &s[kVktSetSupp], gsp);
  journal.DelDir(&s[kVktSetNewSupp], &s[kVktSetSupp], gsp);
  if (journal.Run(gsp) != 0) return;
  vktRemoveRetired({b, d}, a, b);
}

void TraceStatusEnd(const char* name, const ApiStatus* gsp) {
  char title[64];
  std::snprintf(title, sizeof title, "%s%s", name, vktStatusFailed(gsp) ? " error end" : " end");
  vktIndexTraceTitle(title);
  vktTraceStatusBlock(gsp, kVktProcessedNone);
}

}  // namespace

int VKT_createIndexInit(IndexWork** slot, const char* idxname, const char* outdir,
                        const char* letters, const char* subname, const char* wrkdir,
                        char operation, char batchonline, CreateParm parm, const SysParm* sysp,
                        int* currmaxdoc, ApiStatus* gsp) {
  vktIndexTraceTitle("VKT_createIndexInit start");
  vktIndexTraceParam("cwpp", slot, 0);
  vktIndexTraceString("idxname", idxname);
  vktIndexTraceString("outdir", outdir);
  vktIndexTraceString("wrkdir", wrkdir);
  vktIndexTraceParam("operation", &operation, 1);
  vktIndexTraceParam("batchonline", &batchonline, 1);
  vktIndexTraceParam("cparm", &parm, static_cast<int>(sizeof parm));
  vktIndexTraceParam("sysp", sysp, sysp != nullptr ? static_cast<int>(sizeof *sysp) : 0);
  vktIndexTraceParam("currmaxdoc", currmaxdoc, 4);
  vktIndexTraceParam("gsp", gsp, 0);
  vktStatusClear(gsp);
  *slot = nullptr;
  IndexWork* w = new (std::nothrow) IndexWork;
  if (w == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrWorkRecord);
    TraceStatusEnd("VKT_createIndexInit", gsp);
    return -1;
  }
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  std::memcpy(w->eye, kVktWorkEye, sizeof kVktWorkEye);
  // The zeroed record would name document 0 as the last one, which is a valid number, so -1 marks
  // that there is none yet.
  w->patt.last_doc = -1;
  *slot = w;
  int rc = 0;
  vktBridge(gsp, [&] {
    rc = InitBody(w, idxname, outdir, letters, subname, wrkdir, operation, batchonline, parm,
                  sysp, currmaxdoc, gsp);
  });
  // Both rc and the status are tested, because a failure may show up in the status alone. The
  // record is then released with a scratch status, which keeps the original error in gsp, and the
  // caller's slot goes back to null.
  if (rc != 0 || vktStatusFailed(gsp)) {
    TraceStatusEnd("VKT_createIndexInit", gsp);
    VktScratchStatus s;
    vktReleaseIndexWork(w, s.get());
    *slot = nullptr;
    return -1;
  }
  TraceStatusEnd("VKT_createIndexInit", gsp);
  vktIndexTraceParam("*cwpp", slot, 0);
  return 0;
}

// Finishes the new generation but does not put it into use; that is left to VKT_createIndexTerm.
// After a failure the record stays allocated, so Term must still be called to free it.
void VKT_createIndexLast(IndexWork* w, ApiStatus* gsp) {
  vktIndexTraceTitle("VKT_createIndexLast start");
  vktIndexTraceParam("cwp", w, w != nullptr ? static_cast<int>(sizeof *w) : 0);
  vktStatusClear(gsp);
  if (!vktIsIndexWork(w)) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrNotIndexWork);
  } else {
    vktBridge(gsp, [&] { LastBody(w, gsp); });
  }
  TraceStatusEnd("VKT_createIndexLast", gsp);
}

// Once the handle has been accepted, the record is released on every path, including an unknown
// proc or a failed commit, so the caller must not use w afterwards.
void VKT_createIndexTerm(IndexWork* w, char proc, ApiStatus* gsp) {
  vktIndexTraceTitle("VKT_createIndexTerm start");
  vktIndexTraceParam("cwp", w, 0);
  vktIndexTraceParam("proc", &proc, 1);
  vktStatusClear(gsp);
  if (!vktIsIndexWork(w)) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrNotIndexWork);
    TraceStatusEnd("VKT_createIndexTerm", gsp);
    return;
  }
  // A section still being written is written first (its failure forbids
  // the commit).
  vktPattFlushWait(w, gsp);
  vktUpdateProbeClose(w->probe, gsp);
  // Cleared so that vktReleaseIndexWork does not close the probe a second time.
  w->probe = nullptr;
  // If the last write or the closing of the probe failed, neither commit nor cancel runs; the
  // release below then removes the new generation.
  if (!vktStatusFailed(gsp)) {
    vktBridge(gsp, [&] {
      if (proc == 'C') {
        Cancel(w, gsp);
      } else if (proc == 'G') {
        Commit(w, gsp);
      } else {
        vktSetStatus(gsp, VKT_RC_PARAM, kVktErrTermOption);
      }
    });
  }
  TraceStatusEnd("VKT_createIndexTerm", gsp);
  vktReleaseIndexWork(w, gsp);
}

int VKT_createIndexInfo(const IndexWork* w, CreateParm* out, ApiStatus* gsp) {
  if (!vktIsIndexWork(w)) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrNotIndexWork);
    return -1;
  }
  const IndexHeader& h = w->header;
  // Fields that the header copy and the lines below do not set come back as 0, among them the
  // block sizes, the stop-word flag and pool_share. A block threshold of 0 here is therefore not
  // the -1 that asks for the default.
  std::memset(out, 0, sizeof *out);
  vktCopyHeaderParms(h, out);
  out->fixed_unit_width = h.fixed_unit_width;
  out->fold_fn = w->fold_fn;
  out->set_class_fn = w->set_class_fn;
  out->class_is_fn = w->class_is_fn;
  return 0;
}

// Also accepts a record that Init filled only partly, since everything not yet set is still zero.
// Cleanup failures are not passed on, so the caller's status keeps its earlier error.
void vktReleaseIndexWork(IndexWork* w, ApiStatus*) {
  if (w == nullptr) return;
  vktFreeBuffers(w);
  // A commit that could not finish left its journal: the new generation it
  // names stays for the next open to roll forward.
  const FileSet& main = w->sets[kVktSetMain];
  // The index name is empty when Init failed before setting up the file sets; there is then no
  // journal to look for.
  const bool keep_new = main.index_name[0] != '\0' &&
                        vktJournalPending(main.index_name, main.first_dir);
  for (int i : {kVktSetNewMain, kVktSetNewSupp, kVktSetXNewMain, kVktSetXNewSupp}) {
    VktScratchStatus s;
    // The files are closed in either case, but deleted only when no journal still refers to them.
    vktCloseIndexFiles(&w->sets[i], s.get());
    if (!keep_new) vktRemoveIndexFile(&w->sets[i], s.get());
  }
  if (w->probe != nullptr) {
    VktScratchStatus s;
    vktUpdateProbeClose(w->probe, s.get());
    w->probe = nullptr;
  }
  std::free(w->unit_buf);
  std::free(w->item_buf);
  std::free(w->item_table);
  vktPhaseTimer(&w->timer, w->subname, 1, 'T', w->displaylog);
  vktPhaseTimer(&w->timer, " End", 1, 'O', w->displaylog);
  vktPrintTimingStats(&w->timer, w->displaylog);
  std::memset(w->eye, 0, sizeof w->eye);
  delete w;
  vktIndexTraceTitle("RELEASE ALL");
}

namespace {

// Plans the renames of every entry of one sub-index (its part and
// deleted-list directories, block files, and for the text sub-index the
// stop-word file) from the index (from, dir) to (to, dir); with
// leftovers also what dead sessions left of a new or retiring generation.
// 0 or -1 with gsp set.
int PlanSubIndex(VktCommitJournal* journal, int sub, const char* from, const char* to,
                 const char* dir, bool leftovers, ApiStatus* gsp) {
  // Set i of one array is renamed to set i of the other, so both are built with the same letters
  // and differ only in the index name.
  std::unique_ptr<FileSet[]> a(new FileSet[4]), b(new FileSet[4]);
  if (vktInitPartSets(a.get(), from, dir, kLetterTable[sub], kSubnameTable[sub], gsp) != 0 ||
      vktInitPartSets(b.get(), to, dir, kLetterTable[sub], kSubnameTable[sub], gsp) != 0) {
    return -1;
  }
  for (int i = 0; i < 4; ++i) {
    journal->PartDir(&a[i], &b[i], gsp);
    for (FileCode code : {2, 3, 4}) journal->Code(&a[i], &b[i], code, gsp);
  }
  journal->DelDir(&a[0], &b[0], gsp);
  if (sub == 0) journal->Code(&a[0], &b[0], kVktFileStopWords, gsp);
  for (PartKind kind : {kVktPartNewMain, kVktPartNewSupp, kVktPartOldMain, kVktPartOldSupp}) {
    if (!leftovers) break;
    // Set 0 is reused with a changed part kind to name the leftover directories, so this loop has
    // to come after the steps that need its original kind. Both sides change together to keep the
    // names matching.
    a[0].part_kind = b[0].part_kind = kind;
    journal->PartDir(&a[0], &b[0], gsp);
    if ((kind & 1) == 0) journal->DelDir(&a[0], &b[0], gsp);
  }
  return vktStatusFailed(gsp) ? -1 : 0;
}

// The index directory of (name, dir) into out; false with gsp set.
bool IndexDirPath(char out[kVktFileNameSize], const char* name, const char* dir,
                  ApiStatus* gsp) {
  std::unique_ptr<FileSet> fs(new FileSet);
  return vktInitFileSet(fs.get(), name, dir, 0, 0, kLetterTable[0], kSubnameTable[0], gsp) ==
             0 &&
         vktIndexFileName(out, fs.get(), kVktFileDirectory | 2, gsp) >= 0;
}

}  // namespace

void vktCommitNewIndex(const char* idxname, const char* outdir, const char* workname, int built,
                       VktMaintenanceLock* lock, const std::vector<VktSideFile>* side,
                       ApiStatus* gsp) {
  char old_path[kVktFileNameSize], work_path[kVktFileNameSize];
  if (!IndexDirPath(old_path, idxname, outdir, gsp) ||
      !IndexDirPath(work_path, workname, outdir, gsp)) {
    return;
  }
  VktCommitJournal journal(idxname, outdir);
  // The files of the new index are synced ahead of the renames, so that a name never becomes
  // current before its contents are on disk.
  journal.Sync(work_path);
  const bool had_old = vktFileAccess(old_path, 0) == 0;
  const bool one_sub = built == 1 || built == 2;
  const bool sides = side != nullptr && !side->empty();
  // The old entries (or the whole old index) are parked in a directory of
  // their own, the new ones renamed into their places, and only then the
  // parked ones removed.
  char aside[kVktNameMax], aside_dir[kVktFileNameSize], aside_path[kVktFileNameSize];
  aside_dir[0] = '\0';
  // A parking place is needed only when something may have to move away. A whole new index with no
  // predecessor and no side files is just one rename, and aside_dir stays empty.
  if (one_sub || had_old || sides) {
    if (vktTempIndexName(idxname, outdir, aside, sizeof aside, lock, gsp) != 0) return;
    if (!vktPathJoin(aside_dir, sizeof aside_dir, outdir, aside) ||
        !vktPathJoin(aside_path, sizeof aside_path, aside_dir, idxname)) {
      vktSetFileStatus(gsp, VKT_RC_NAME_LENGTH, kVktErrIndexNameLength, idxname, nullptr, 0);
      return;
    }
  }
  if (one_sub) {
    // One sub-index is replaced in place, entry by entry: the other one is
    // not this session's, and may be another session's meanwhile.
    const int sub = built == 1 ? 0 : 1;
    // The first sub-index of a name may find no directory yet, and its entries are renamed into
    // this one.
    journal.MakeDir(old_path);
    // The old entries are planned out before the new ones are planned in. Only the first call
    // takes leftovers along, so that remains of earlier sessions do not stay beside the new
    // entries.
    if (PlanSubIndex(&journal, sub, idxname, aside, outdir, true, gsp) != 0 ||
        PlanSubIndex(&journal, sub, workname, idxname, outdir, false, gsp) != 0) {
      return;
    }
  } else {
    if (had_old) journal.Rename(old_path, aside_path);
    journal.Rename(work_path, old_path);
  }
  for (const VktSideFile& f : sides ? *side : std::vector<VktSideFile>()) {
    char parked[kVktFileNameSize];
    // Only the last component of the target is kept for parking: "dir/x.ext" is parked as "x.ext"
    // inside the aside directory.
    const char* leaf = std::strrchr(f.to.c_str(), kVktSep);
    if (!vktPathJoin(parked, sizeof parked, aside_dir, leaf != nullptr ? leaf + 1 : f.to.c_str())) {
      vktSetFileStatus(gsp, VKT_RC_NAME_LENGTH, kVktErrFileNameLength, f.to.c_str(), nullptr, 0);
      return;
    }
    journal.Sync(f.from);
    journal.Rename(f.to, parked);
    journal.Rename(f.from, f.to);
  }
  if (journal.Run(gsp) != 0) return;
  // The parked entries go only after a successful Run. When a single sub-index was replaced, its
  // entries were moved one by one, so the emptied work directory remains and is removed too; a
  // whole index took its directory along in the rename.
  if (aside_dir[0] != '\0') vktRemoveTree(aside_dir);
  if (one_sub) vktRemoveTree(work_path);
}

// Adds the documents to the lists of both parts, without finding out which part holds them. A null
// docs is an error even when n is 0, while n of 0 or less with a valid pointer does nothing. If
// the second list fails, the first keeps its additions in memory; they are saved by
// VKT_createIndexLast.
int vktDelListAddDocs(IndexWork* w, int n, const int* docs, ApiStatus* gsp) {
  if (w == nullptr) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrDelListWork);
    return -1;
  }
  if (docs == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrDelListDocs);
    return -1;
  }
  if (n <= 0) return 0;
  for (int i : {kVktSetMain, kVktSetSupp}) {
    FileSet& part = w->sets[i];
    if (part.del_list == nullptr) {
      part.del_list = vktOpenDelList(&part, 1, gsp);
      if (part.del_list == nullptr) return -1;
    }
    CVktDelList* list = part.del_list;
    if (vktBridge(gsp, [&] {
          list->Add(reinterpret_cast<const uint32_t*>(docs), static_cast<uint32_t>(n));
        }) != 0) {
      return -1;
    }
  }
  return 0;
}
