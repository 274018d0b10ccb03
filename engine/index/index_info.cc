/*
 * Reads the headers of a sub-index's main and supplementary part and reports its creation
 * parameters, document counts and highest document number. The exported call picks the sub-index,
 * holds a reader gate and translates the engine's parameters into the caller's structure; the
 * inner call does the clearing and tracing around the actual header reads. The main part must
 * exist and carry a valid tag, while the supplementary part is optional. Results count only when
 * the status shows no failure, since a part may exist and its header still fail to read.
 */
#include "engine/index/index_info.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/index/create_parm.h"
#include "engine/base/bridge.h"
#include "engine/base/export_frame.h"
#include "engine/storage/file_names.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/index_guard.h"
#include "engine/storage/part_format.h"
#include "engine/base/status.h"

namespace {

// The file letters of both sub-indexes; the item sub-index's start at
// byte 4 ("MRNSFull").
constexpr char kLetterString[] = "KPLQMRNSFull";
constexpr char kSubFull[] = "Full";
constexpr char kSubItem[] = "Item";
constexpr size_t kNameMax = 2047;

// Tests part (main 0, supplementary 1) of the sub-index and reads its
// header; 'E' or 'N' as vktCheckIndexFiles gives it.
int CheckPart(const char* idxname, const char* dir, int part, const char* letters,
              const char* subname, IndexHeader* h, ApiStatus* st) {
  // The selector is fixed at 0, so the X-index of a part is not looked at. A naming failure also
  // comes back as missing, which is why callers check st before they take a part as absent.
  std::unique_ptr<FileSet> fs(new FileSet);
  if (vktInitFileSet(fs.get(), idxname, dir, static_cast<char>(part), 0, letters, subname, st) !=
      0) {
    return kVktFilesMissing;
  }
  // Asks the check to read the header as well; a read failure is then found in st.
  fs->flags |= kVktSetHeaderUnread;
  return vktCheckIndexFiles(fs.get(), h, st);
}

void FillCreateParm(const IndexHeader& h, CreateParm* p) {
  vktCopyHeaderParms(h, p);
  // A stored length of 0 is reported as 3, so callers do not see 0 here.
  if (p->x_ngram_length == 0) p->x_ngram_length = 3;
  // An address would mean nothing outside the process that set it.
  p->fold_fn = nullptr;
  p->block_threshold = h.block_threshold;
  p->first_block_size = h.first_block_size;
  p->block_size = h.block_size;
  p->stop_word_flag = h.stop_word_flag;
}

int BasicInfo(const char* idxname, const char* idxdir, const char* letters, const char* subname,
              CreateParm* cparmp, int docnum[2], ApiStatus* gsp) {
  if (idxname == nullptr || std::strlen(idxname) > kNameMax) {
    vktSetStatus(gsp, VKT_RC_INDEX_NAME, kVktErrInfoName);
    return -1;
  }
  // A null directory is the current directory.
  const char* dir = idxdir != nullptr ? idxdir : ".";
  IndexHeader mh{};
  if (CheckPart(idxname, dir, 0, letters, subname, &mh, gsp) != kVktFilesExist) {
    // Retcode 20 is set only if the check itself did not fail, so that a real error is not covered
    // up.
    if (!vktStatusFailed(gsp)) vktSetStatus(gsp, VKT_RC_NO_INDEX, 0);
    return -1;
  }
  if (vktStatusFailed(gsp)) return -1;
  if (!vktIndexHeaderTagValid(mh)) {
    vktSetStatus(gsp, VKT_RC_VERSION, kVktErrInfoTag);
    return -1;
  }
  // The result is the larger of the two highest numbers, not a sum: 120 in the main part and 135
  // in the supplementary part give 135.
  int result = mh.highest_doc;
  if (cparmp != nullptr) FillCreateParm(mh, cparmp);
  IndexHeader sh{};
  if (CheckPart(idxname, dir, 1, letters, subname, &sh, gsp) == kVktFilesExist) {
    if (vktStatusFailed(gsp)) return -1;
    if (sh.highest_doc > result) result = sh.highest_doc;
    // The counts are written only after the last possible failure, so on an error they keep the
    // zeros set by the caller.
    docnum[0] = mh.doc_count;
    docnum[1] = sh.doc_count;
  } else {
    if (vktStatusFailed(gsp)) return -1;
    docnum[0] = mh.doc_count;
    docnum[1] = 0;
  }
  return result;
}

}  // namespace

int VKT_getIndexBasicInfo(const char* idxname, const char* idxdir, const char* letters,
                          const char* subname, CreateParm* cparmp, int docnum[2], ApiStatus* gsp) {
  VktExportFrame f("VKT_getIndexBasicInfo", gsp, VktFrameKind::kContinues);
  f.SetEndName("VKTgetIndexBasicInfo");
  f.ParamString("idxname", idxname);
  f.ParamString("idxdir", idxdir);
  f.ParamPointer("cparmp", cparmp);
  f.ParamPointer("docnum", docnum);
  f.ParamPointer("gsp", gsp);
  f.ClearStatus();
  if (cparmp != nullptr) *cparmp = CreateParm{};
  int local[2] = {0, 0};
  // The local pair stands in for a null docnum, so the code below can write and trace the counts
  // without testing.
  int* counts = docnum != nullptr ? docnum : local;
  counts[0] = counts[1] = 0;
  int result = BasicInfo(idxname, idxdir, letters, subname, cparmp, counts, gsp);
  if (vktStatusFailed(gsp)) result = -1;
  if (cparmp != nullptr) f.Result("*cparmp", cparmp, static_cast<int>(sizeof *cparmp));
  f.Result("docnum[0]", &counts[0], 4);
  f.Result("docnum[1]", &counts[1], 4);
  f.End();
  return result;
}

VKT_EXPORT int VKTgetIndexInfo(const char* idxname, const char* idxdir, IndexParm* hparmp,
                               int docnum[2], const char* gip, ApiStatus* gsp) {
  if (gsp == nullptr) return -1;
  VktExportFrame f("VKTgetIndexInfo", gsp, VktFrameKind::kOpensUnit);
  f.ShowProcessedIndex();
  if (idxname != nullptr) f.ParamString("idxname", idxname);
  if (idxdir != nullptr) f.ParamString("idxdir", idxdir);
  f.ParamPointer("hparmp", hparmp);
  f.ParamPointer("docnum", docnum);
  f.ParamPointer("gip", gip);
  f.ParamPointer("gsp", gsp);
  f.ClearStatus();
  if (hparmp != nullptr) std::memset(hparmp, 0, sizeof *hparmp);
  if (docnum != nullptr) docnum[0] = docnum[1] = 0;
  if (hparmp != nullptr) f.Result("*hparmp", hparmp, static_cast<int>(sizeof *hparmp));
  if (docnum != nullptr) {
    f.Result("docnum[0]", &docnum[0], 4);
    f.Result("docnum[1]", &docnum[1], 4);
  }
  // The selector is a single byte behind a pointer: null or 1 means Full, 2 means Item.
  if (gip != nullptr && *gip != 1 && *gip != 2) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrInfoSelector);
    return -1;
  }
  const bool full = gip == nullptr || *gip == 1;
  CreateParm parm{};
  // Stays -1 if the call below does not get as far as assigning it.
  int result = -1;
  vktBridge(gsp, [&] {
    // Held across both header reads, so a rename under the writer gate cannot fall between the
    // main and the supplementary part.
    VktReaderGate gate(idxname, idxdir);
    result = VKT_getIndexBasicInfo(idxname, idxdir, full ? kLetterString : kLetterString + 4,
                                   full ? kSubFull : kSubItem, &parm, docnum, gsp);
  });
  // Set after the inner call, which clears the status on entry. It names the sub-index asked for,
  // even when reading it failed.
  gsp->processed_index = full ? VKT_PROCESSED_FULL : VKT_PROCESSED_ITEM;
  if (vktStatusFailed(gsp)) return -1;
  // Filled only on success; after a failure the structure keeps the zeros from above.
  if (hparmp != nullptr) {
    hparmp->index_type = static_cast<uint8_t>(parm.ngram_length);
    hparmp->codepage = parm.codepage;
    hparmp->index_purpose = parm.index_purpose;
    hparmp->disable = parm.disable;
    hparmp->vvglength = parm.partition_length;
    hparmp->word_rule = parm.word_rule;
    hparmp->x_ngram_length = static_cast<uint8_t>(parm.x_ngram_length);
    hparmp->block_threshold = parm.block_threshold;
    hparmp->block_size = parm.block_size;
    hparmp->stop_word_list_num = parm.stop_word_flag;
    // Only the stop-word number is reported, so there is no list for the caller to free.
    hparmp->paStopWordList = nullptr;
  }
  return result;
}
