// The key information, key iterator and position iterator exports. Only
// VKTgetKeyInfo traces; every export clears its status first.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/base/bridge.h"
#include "engine/base/export_frame.h"
#include "engine/base/status.h"
#include "engine/search/condition_checks.h"
#include "engine/search/key_iterator.h"
#include "engine/text/text_units.h"
#include "vkt4base.h"

namespace {

constexpr int kErrInfoArgs = 1650;
constexpr int kErrInfoName = 1651;
constexpr int kErrInfoCodepage = 1652;
constexpr int kErrInitArgs = 1660;
constexpr int kErrInitName = 1661;
constexpr int kErrTermArgs = 1662;
constexpr int kErrHasMoreArgs = 1663;
constexpr int kErrNextArgs = 1664;
constexpr int kErrSearchArgs = 1665;
constexpr int kErrKeyStringArgs = 1666;
constexpr int kErrDocCountArgs = 1667;
constexpr int kErrHitCountArgs = 1668;
constexpr int kErrPosInitArgs = 1680;
constexpr int kErrPosTermArgs = 1681;
constexpr int kErrPosHasMoreArgs = 1682;
constexpr int kErrPosNextArgs = 1683;
constexpr int kErrPosDocArgs = 1684;
constexpr int kErrPosPositionArgs = 1685;
// Shared by VKTkeyIterator_GetItemString and VKTkeyIterator_GetItem, so this code alone does not
// tell which of the two was called.
constexpr int kErrItemArgs = 1686;
constexpr int kErrInfoMemory = 1653;

// Also true for an empty name, despite its own name. Callers must rule out null first, since
// strlen reads the string.
bool NameTooLong(const char* idxname) {
  const size_t n = std::strlen(idxname);
  return n == 0 || n > kVktSearchNameMax;
}

// Steps 2-3 of VKTgetKeyInfo on the opened handle.
void LookUpWord(SearchHandle* handle, const PartInfo& info, KeyInfo* kinfp,
                int number_of_documents[2], ApiStatus* gsp) {
  // The word is not converted: it has to come in the index's code page, or the lookup ends here
  // with lNumKeyRec and number_of_documents unchanged.
  if (kinfp->ucCodepage != info.codepage) {
    vktSetStatus(gsp, VKT_RC_CODEPAGE, kErrInfoCodepage);
    return;
  }
  const CodePageInfo cp = vktMakeCodePageInfo(info.codepage);
  const int w = vktUnitWidth(cp);
  const int length = static_cast<int>(std::strlen(kinfp->pszWord));
  // Allows one unit of w bytes for each byte of the word and one byte more: 5 bytes at w = 2 give
  // 11.
  const int room = w * length + 1;
  uint8_t* key = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(room)));
  if (key == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kErrInfoMemory);
    return;
  }
  int key_len = 0;
  const NormFlags flags = info.index_purpose == 2 ? kNormItemKey : kNormFullKey;
  if (vktWordToKey(cp, reinterpret_cast<const uint8_t*>(kinfp->pszWord), length, key, room,
                   &key_len, flags, gsp) == 0) {
    // Entry 0 of number_of_documents is for the main part, entry 1 for the supplementary one (0
    // when absent). Both start at the part's document count and each piece can only lower them, so
    // a lookup that fails midway may leave them partly narrowed.
    const int pieces = vktKeyInfoLookup(handle, key, key_len, vktUnitBreakerFor(info.word_rule), w,
                                        number_of_documents, gsp);
    // This is the number of pieces looked up, not of key records found: a 5-unit token with 3-unit
    // n-grams gives 3 pieces, at units 0, 1 and 2. On failure the caller's value stays.
    if (pieces >= 0) kinfp->lNumKeyRec = pieces;
  }
  std::free(key);
}

}  // namespace

extern "C" {

VKT_EXPORT void VKTgetKeyInfo(const char* idxname, const char* idxdir, KeyInfo* kinfp,
                              int number_of_documents[2], ApiStatus* gsp) {
  VktExportFrame f("VKTgetKeyInfo", gsp, VktFrameKind::kOpensUnit);
  f.ParamString("(const char *)idxname", idxname);
  f.ParamString("(const char *)idxdir", idxdir);
  f.ParamPointer("kinfp", kinfp);
  // The parameters are recorded before the argument checks below, so kinfp has to be tested here
  // before its fields are touched.
  if (kinfp != nullptr) {
    f.ParamString("(const char *)kinfp->pszWord", kinfp->pszWord);
    f.Param("kinfp->ucCodepage", &kinfp->ucCodepage, 1);
    f.Result("kinfp->lNumKeyRec", &kinfp->lNumKeyRec, 4);
  }
  f.ParamPointer("number_of_documents", number_of_documents);
  if (number_of_documents != nullptr) {
    f.Result("number_of_documents[0]", &number_of_documents[0], 4);
    f.Result("number_of_documents[1]", &number_of_documents[1], 4);
  }
  f.ParamPointer("gsp", gsp);
  f.ClearStatus();
  vktBridge(gsp, [&] {
    if (idxname == nullptr || idxdir == nullptr || kinfp == nullptr ||
        number_of_documents == nullptr || kinfp->pszWord == nullptr) {
      vktSetStatus(gsp, VKT_RC_PARAM, kErrInfoArgs);
      return;
    }
    if (vktCheckRsvKeyInfo(kinfp, gsp) != 0) return;
    if (NameTooLong(idxname)) {
      vktSetStatus(gsp, VKT_RC_INDEX_NAME, kErrInfoName);
      return;
    }
    SearchHandle* handle = nullptr;
    PartInfo info{};
    if (vktOpenSearchHandle(&handle, idxname, idxdir, kVktFullLetters, nullptr, kVktFullSubName,
                            nullptr, nullptr, &info, nullptr, kVktOpenFull, gsp) == 0) {
      LookUpWord(handle, info, kinfp, number_of_documents, gsp);
    }
    // Tested by pointer, not by the open's result, so a handle left by a failed open is closed and
    // freed too.
    if (handle != nullptr) {
      // Close and free report into statuses of their own so that they cannot overwrite an earlier
      // error; the first failure of the whole call is the one returned. Free is called even when
      // close failed.
      VktScratchStatus close_status;
      vktCloseSearchHandle(&handle, close_status.get());
      if (!vktStatusFailed(gsp) && vktStatusFailed(close_status.get())) *gsp = close_status.st;
      VktScratchStatus free_status;
      vktFreeSearchHandle(&handle, free_status.get());
      if (!vktStatusFailed(gsp) && vktStatusFailed(free_status.get())) *gsp = free_status.st;
    }
  });
}

// The return value is 0 on every path; the outcome shows only in the status and in *out. A null
// argument leaves *out untouched, while a bad name sets it to null.
VKT_EXPORT int VKTkeyIteratorInit(const char* idxname, const char* idxdir, char which,
                                  KeyIterator** out, ApiStatus* gsp) {
  vktStatusClear(gsp);
  vktBridge(gsp, [&] {
    if (idxname == nullptr || idxdir == nullptr || out == nullptr) {
      vktSetStatus(gsp, VKT_RC_PARAM, kErrInitArgs);
      return;
    }
    *out = nullptr;
    if (NameTooLong(idxname)) {
      vktSetStatus(gsp, VKT_RC_INDEX_NAME, kErrInitName);
      return;
    }
    vktKeyIterOpen(idxname, idxdir, which, out, gsp);
  });
  return 0;
}

// Returns 0 whether or not the close succeeded, so the status is the only report.
VKT_EXPORT int VKTkeyIteratorTerm(KeyIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrTermArgs);
    return 0;
  }
  vktBridge(gsp, [&] { vktKeyIterClose(it, gsp); });
  return 0;
}

// 0 means no more keys as well as a null iterator; the status tells them apart.
VKT_EXPORT int VKTkeyIterator_HasMoreKeys(KeyIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrHasMoreArgs);
    return 0;
  }
  return vktKeyIterHasMore(it) ? 1 : 0;
}

VKT_EXPORT void VKTkeyIterator_GetNextKey(KeyIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrNextArgs);
    return;
  }
  vktBridge(gsp, [&] { vktKeyIterNext(it, gsp); });
}

VKT_EXPORT void VKTkeyIterator_SearchKeyString(KeyIterator* it, const char* word, int length,
                                               ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr || word == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrSearchArgs);
    return;
  }
  vktBridge(gsp, [&] { vktKeyIterSeek(it, word, length, gsp); });
}

VKT_EXPORT void VKTkeyIterator_GetKeyString(KeyIterator* it, char* buffer, int size, int* length,
                                            ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr || buffer == nullptr || length == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrKeyStringArgs);
    return;
  }
  vktBridge(gsp, [&] {
    // A negative size is passed as 0, so the helper does not see a negative capacity.
    vktKeyIterKeyText(it, reinterpret_cast<uint8_t*>(buffer), size < 0 ? 0 : size, length,
                      kErrKeyStringArgs, gsp);
  });
}

VKT_EXPORT int VKTkeyIterator_GetDocumentCount(KeyIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrDocCountArgs);
    return 0;
  }
  return vktKeyIterDocCount(it);
}

VKT_EXPORT int VKTkeyIterator_GetHitCount(KeyIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrHitCountArgs);
    return 0;
  }
  int32_t hits = 0;
  if (vktBridge(gsp, [&] { hits = vktKeyIterHitCount(it, gsp); }) != 0) return 0;
  // Failure and a negative count both come back as 0, so a 0 is a real count only when the status
  // shows no error.
  return hits < 0 ? 0 : hits;
}

VKT_EXPORT void VKTkeyIterator_GetItemString(KeyIterator* it, char* buffer, int size, int* length,
                                             ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr || buffer == nullptr || length == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrItemArgs);
    return;
  }
  // The reported length is capped at the buffer: n = 12 with size 8 gives 8, and a negative size
  // gives 0. A length equal to size therefore does not tell an exact fit from a cut key.
  const int n = vktKeyIterKeyBytes(it, reinterpret_cast<uint8_t*>(buffer), size < 0 ? 0 : size);
  *length = n < size ? n : (size < 0 ? 0 : size);
}

VKT_EXPORT void VKTkeyIterator_GetItem(KeyIterator* it, char* item_type, short* item_number,
                                       char* buffer, unsigned size, unsigned* length,
                                       char* num_value, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr || buffer == nullptr || item_type == nullptr || item_number == nullptr ||
      length == nullptr || num_value == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrItemArgs);
    return;
  }
  vktBridge(gsp, [&] {
    // Starts at 0 so that *item_number gets a defined value even if the helper returns without
    // setting it.
    int16_t number = 0;
    vktKeyIterItem(it, item_type, &number, reinterpret_cast<uint8_t*>(buffer), size, length,
                   reinterpret_cast<uint8_t*>(num_value), kErrItemArgs, gsp);
    *item_number = number;
  });
}

VKT_EXPORT void VKTposIteratorInit(PosIterator** out, KeyIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  // With a null key iterator *out keeps the caller's old value; past this check it is null until
  // an iterator is opened.
  if (out == nullptr || it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrPosInitArgs);
    return;
  }
  *out = nullptr;
  vktBridge(gsp, [&] { vktPosIterOpen(it, out, gsp); });
}

VKT_EXPORT void VKTposIteratorTerm(PosIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrPosTermArgs);
    return;
  }
  vktBridge(gsp, [&] { vktPosIterClose(it, gsp); });
}

VKT_EXPORT int VKTposIterator_HasMorePoss(PosIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrPosHasMoreArgs);
    return 0;
  }
  int more = 1;
  // A failure returns 1, not 0, and marks the iterator as failed: 0 would look like the normal end
  // of the positions. A caller looping on the result has to read the status as well, or the loop
  // goes on after an error.
  if (vktBridge(gsp, [&] { more = vktPosIterHasMore(it, gsp); }) != 0) {
    it->failed = true;
    return 1;
  }
  return more;
}

VKT_EXPORT void VKTposIterator_GetNextPos(PosIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrPosNextArgs);
    return;
  }
  // Sets the same flag as a failure in VKTposIterator_HasMorePoss, so the iterator keeps a trace
  // of the error after a later call has cleared the status.
  if (vktBridge(gsp, [&] { vktPosIterNext(it, gsp); }) != 0) it->failed = true;
}

VKT_EXPORT int VKTposIterator_GetDocumentNumber(PosIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrPosDocArgs);
    // A null iterator gives -1 here, where the count functions of the key iterator give 0.
    return -1;
  }
  return vktPosIterDocNumber(it);
}

VKT_EXPORT int VKTposIterator_GetDocumentPosition(PosIterator* it, ApiStatus* gsp) {
  vktStatusClear(gsp);
  if (it == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kErrPosPositionArgs);
    return -1;
  }
  return vktPosIterDocPosition(it);
}

}  // extern "C"
