// Key subcommands: key information, the key and position iterators and the
// normalisation exports.
//
//   vktdrv keyinfo DIR NAME WORD            keys looked up and document counts
//   vktdrv keys DIR NAME [--item]           every key: text, raw hex, counts
//   vktdrv positions DIR NAME KEY           document and position of each hit
//   vktdrv normalize KIND TYPE WORD         the key form in hex
//   vktdrv unnormalize KIND TYPE HEX        the text of a key form
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "vkt4base.h"

namespace vktdrv {
namespace {

// Writes two digits per byte, high half first: 0x4a gives "4a". A length of 0 gives an empty
// string.
std::string Hex(const void* p, int n) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* b = static_cast<const unsigned char*>(p);
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

// Appends to out without clearing it, so callers pass an empty vector. An empty text is accepted
// and adds nothing.
bool ParseHex(const std::string& s, std::vector<unsigned char>* out) {
  if (s.size() % 2 != 0) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v;
    // The width of 2 limits each conversion to one byte: "0aff" is read as 0a at i = 0 and ff at i
    // = 2.
    if (std::sscanf(s.c_str() + i, "%2x", &v) != 1) return false;
    out->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

// The code page of the index's text sub-index; 0 when it cannot be read.
int IndexKind(const std::string& dir, const std::string& name, char which) {
  IndexParm parm{};
  ApiStatus st{};
  const char gi = which;
  VKTgetIndexInfo(name.c_str(), dir.c_str(), &parm, nullptr, &gi, &st);
  return st.retcode == 0 ? parm.codepage : 0;
}

// Takes two steps: IndexKind reads the code page from the index, then the word is looked up with
// it. The order matters because the code page is an input of the lookup.
int CmdKeyInfo(const Args& a) {
  if (a.size() != 3) return Usage("keyinfo");
  KeyInfo info{};
  info.pszWord = a[2].c_str();
  // When the index information cannot be read this is 0 and the lookup still runs, so the status
  // printed is that of VKTgetKeyInfo.
  info.ucCodepage = static_cast<uint8_t>(IndexKind(a[0], a[1], 1));
  int docs[2] = {0, 0};
  ApiStatus st{};
  VKTgetKeyInfo(a[1].c_str(), a[0].c_str(), &info, docs, &st);
  PrintStatus(st);
  // Printed on failure too. The counters start at 0, so the line has defined values even if the
  // call sets nothing.
  std::printf("lNumKeyRec=%d number_of_documents=%d %d\n", info.lNumKeyRec, docs[0], docs[1]);
  return st.retcode == 0 ? 0 : 1;
}

// Opens the iterator; prints the failure and returns NULL.
KeyIterator* OpenKeys(const std::string& dir, const std::string& name, char which) {
  KeyIterator* it = nullptr;
  ApiStatus st{};
  VKTkeyIteratorInit(name.c_str(), dir.c_str(), which, &it, &st);
  if (st.retcode != 0) {
    PrintStatus(st);
    return nullptr;
  }
  return it;
}

// The current key's text; false with the status printed.
bool KeyText(KeyIterator* it, std::string* text) {
  std::vector<char> buf(4096);
  int len = 0;
  ApiStatus st{};
  VKTkeyIterator_GetKeyString(it, buf.data(), static_cast<int>(buf.size()), &len, &st);
  if (st.retcode != 0) {
    PrintStatus(st);
    return false;
  }
  // The text is taken by the reported length and not up to a terminator.
  text->assign(buf.data(), static_cast<size_t>(len));
  return true;
}

// Walks the whole index with one iterator: step to the next key, fetch its raw bytes and counts,
// then print its text or, with --item, its typed value. Every path after a successful open leaves
// through the iterator's termination at the end.
int CmdKeys(const Args& a) {
  if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && a[2] != "--item")) return Usage("keys");
  // This value selects what the iterator opens and also which output branch the loop takes, so the
  // two stay in step.
  const char which = a.size() == 3 ? 2 : 1;
  KeyIterator* it = OpenKeys(a[0], a[1], which);
  if (it == nullptr) return 1;
  ApiStatus st{};
  int rc = 0;
  // Anything but 1 ends the loop, whether the keys are used up or the call failed. The status test
  // after the loop decides which it was.
  while (VKTkeyIterator_HasMoreKeys(it, &st) == 1) {
    VKTkeyIterator_GetNextKey(it, &st);
    if (st.retcode != 0) break;
    std::vector<char> raw(8192);
    int raw_len = 0;
    VKTkeyIterator_GetItemString(it, raw.data(), static_cast<int>(raw.size()), &raw_len, &st);
    const int docs = VKTkeyIterator_GetDocumentCount(it, &st);
    const int hits = VKTkeyIterator_GetHitCount(it, &st);
    if (st.retcode != 0) break;
    if (which == 2) {
      char type = 0;
      short number = 0;
      unsigned len = 0;
      double value = 0;
      std::vector<char> item(raw.size());
      // One call serves both item types: text arrives in item with its length in len, a number
      // arrives as the bytes of a double in value. The type decides which of the two is printed.
      VKTkeyIterator_GetItem(it, &type, &number, item.data(), static_cast<unsigned>(item.size()),
                             &len, reinterpret_cast<char*>(&value), &st);
      if (st.retcode != 0) break;
      if (type == 'N') {
        // 17 significant digits are enough to get the same double back from the printed text.
        std::printf("N %d %.17g length=%u", number, value, len);
      } else {
        std::printf("C %d \"%.*s\"", number, static_cast<int>(len), item.data());
      }
    } else {
      std::string text;
      if (!KeyText(it, &text)) {
        // KeyText has already printed its own status and st is still 0 here, so the failure is
        // carried by rc and is not reported twice.
        rc = 1;
        break;
      }
      std::printf("\"%s\"", text.c_str());
    }
    std::printf(" hex=%s docs=%d hits=%d\n", Hex(raw.data(), raw_len).c_str(), docs, hits);
  }
  if (st.retcode != 0) {
    PrintStatus(st);
    rc = 1;
  }
  // The iterator is closed with a status of its own, so the result of the walk is kept in rc
  // whatever the closing reports.
  ApiStatus term{};
  VKTkeyIteratorTerm(it, &term);
  return rc;
}

// Steps through the keys from the first one until the text equals KEY exactly, then opens a
// position iterator on the key iterator where it stands. The cost therefore grows with the place
// of the key in the index.
int CmdPositions(const Args& a) {
  if (a.size() != 3) return Usage("positions");
  KeyIterator* it = OpenKeys(a[0], a[1], 1);
  if (it == nullptr) return 1;
  ApiStatus st{};
  bool found = false;
  std::string text;
  while (!found && VKTkeyIterator_HasMoreKeys(it, &st) == 1) {
    VKTkeyIterator_GetNextKey(it, &st);
    // Leaving here keeps found false, so a failure while reading keys also ends in the "no key"
    // branch with exit status 1.
    if (st.retcode != 0 || !KeyText(it, &text)) break;
    found = text == a[2];
  }
  int rc = 0;
  if (!found) {
    if (st.retcode != 0) PrintStatus(st);
    std::printf("no key \"%s\"\n", a[2].c_str());
    rc = 1;
  } else {
    // Starts as null so that the cleanup below can tell whether there is an iterator to end.
    PosIterator* pos = nullptr;
    VKTposIteratorInit(&pos, it, &st);
    // The status is tested again after VKTposIterator_HasMorePoss because that call may itself set
    // it.
    while (st.retcode == 0 && VKTposIterator_HasMorePoss(pos, &st) == 1 && st.retcode == 0) {
      VKTposIterator_GetNextPos(pos, &st);
      if (st.retcode != 0) break;
      const int doc = VKTposIterator_GetDocumentNumber(pos, &st);
      const int p = VKTposIterator_GetDocumentPosition(pos, &st);
      std::printf("%d %d\n", doc, p);
    }
    PrintStatus(st);
    rc = st.retcode == 0 ? 0 : 1;
    ApiStatus term{};
    // The position iterator was made from the key iterator, so it is ended first and the key
    // iterator after it.
    if (pos != nullptr) VKTposIteratorTerm(pos, &term);
  }
  ApiStatus term{};
  VKTkeyIteratorTerm(it, &term);
  return rc;
}

bool ParseKindType(const Args& a, const char* name, char* kind, char* type) {
  long k, t;
  // The count is checked before a[0] and a[1] are touched. The odd expression calls Usage for its
  // output and is false whatever Usage returns, which is why the callers return 2 themselves.
  if (a.size() != 3 || !ParseInt(a[0], &k) || !ParseInt(a[1], &t)) return Usage(name) != 0 && false;
  *kind = static_cast<char>(k);
  *type = static_cast<char>(t);
  return true;
}

int CmdNormalize(const Args& a) {
  char kind, type;
  if (!ParseKindType(a, "normalize", &kind, &type)) return 2;
  // Room for three output bytes per input byte plus 8, so a word of 4 bytes gets a buffer of 20.
  std::vector<unsigned char> out(a[2].size() * 3 + 8);
  int len = 0;
  ApiStatus st{};
  const int rc = VKTnormalizeWord(kind, a[2].data(), static_cast<int>(a[2].size()), out.data(),
                                  static_cast<int>(out.size()), &len, type, &st);
  PrintStatus(st);
  // The key bytes are shown only when the call succeeded, since len need not describe the buffer
  // after a failure.
  std::printf("result=%d length=%d key=%s\n", rc, len, st.retcode == 0 ? Hex(out.data(), len).c_str() : "");
  return st.retcode == 0 ? 0 : 1;
}

int CmdUnnormalize(const Args& a) {
  char kind, type;
  std::vector<unsigned char> key;
  // Has to come before ParseHex, because it is what makes sure that a[2] exists.
  if (!ParseKindType(a, "unnormalize", &kind, &type)) return 2;
  if (!ParseHex(a[2], &key)) return Usage("unnormalize");
  std::vector<char> out(key.size() * 3 + 8);
  int len = 0;
  ApiStatus st{};
  const int rc = VKTunnormalizeWord(kind, key.data(), static_cast<int>(key.size()), out.data(),
                                    static_cast<int>(out.size()), &len, type, &st);
  PrintStatus(st);
  // After a failure both the hex length and the text precision are 0, so nothing of the buffer is
  // printed.
  std::printf("result=%d length=%d hex=%s text=\"%.*s\"\n", rc, len,
              Hex(out.data(), st.retcode == 0 ? len : 0).c_str(), st.retcode == 0 ? len : 0,
              out.data());
  return st.retcode == 0 ? 0 : 1;
}

}  // namespace

VKTDRV_COMMAND("keyinfo", "DIR NAME WORD  (keys looked up and document counts of a word)",
               CmdKeyInfo);
VKTDRV_COMMAND("keys", "DIR NAME [--item]  (every key: text, raw bytes, documents, hits)", CmdKeys);
VKTDRV_COMMAND("positions", "DIR NAME KEY  (document and position of each occurrence)",
               CmdPositions);
VKTDRV_COMMAND("normalize", "KIND TYPE WORD  (the key form in hex)", CmdNormalize);
VKTDRV_COMMAND("unnormalize", "KIND TYPE HEX  (the text of a key form)", CmdUnnormalize);

}  // namespace vktdrv
