#include "engine/index/pattern_sort.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/base/status.h"

int vktLongKeyLength(const VktPattern* head) {
  int count = head->code;
  if (count < 2) return 6;
  const unsigned char* last = vktPatternBytes(head + (count - 1));
  return 6 + kVktContBytes * (count - 2) + last[1];
}

namespace {

constexpr int kBuckets16 = 65536;

// Work memory of one sort: a second pointer array, the digits of the range
// being sorted and the bucket counts.
struct SortWork {
  std::vector<VktPattern*> tmp;
  std::vector<int> digits;
  std::vector<int> counts;
  bool Init(int n, int buckets) {
    try {
      tmp.resize(static_cast<size_t>(n));
      digits.resize(static_cast<size_t>(n));
      counts.assign(static_cast<size_t>(buckets) + 1, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
};

int NoMemory(ApiStatus* gsp) {
  vktSetStatus(gsp, VKT_RC_MEMORY, 0);
  return -1;
}

// Ranges up to this size are ordered by insertion instead of by buckets
// (the same stable order, without clearing and summing 65,536 counts).
constexpr int kSmallRange = 48;

// One stable counting pass of a[lo, hi) on digit(p) in [0, buckets); a pass
// whose digits all fall into one bucket changes nothing. Each digit is
// taken once.
template <class Digit>
void CountingPass(VktPattern** a, int lo, int hi, int buckets, SortWork* w, Digit digit) {
  const int n = hi - lo;
  if (n < 2) return;
  int* d = w->digits.data();
  for (int i = 0; i < n; ++i) d[i] = digit(a[lo + i]);
  if (n <= kSmallRange) {
    VktPattern** r = a + lo;
    for (int i = 1; i < n; ++i) {
      int key = d[i];
      VktPattern* p = r[i];
      int j = i;
      for (; j > 0 && d[j - 1] > key; --j) {
        d[j] = d[j - 1];
        r[j] = r[j - 1];
      }
      d[j] = key;
      r[j] = p;
    }
    return;
  }
  int* c = w->counts.data();
  std::memset(c, 0, sizeof(int) * (static_cast<size_t>(buckets) + 1));
  for (int i = 0; i < n; ++i) ++c[d[i] + 1];
  if (c[d[0] + 1] == n) return;  // one bucket
  for (int b = 0; b < buckets; ++b) c[b + 1] += c[b];
  VktPattern** t = w->tmp.data();
  for (int i = 0; i < n; ++i) t[c[d[i]]++] = a[lo + i];
  std::memcpy(a + lo, t, sizeof(VktPattern*) * static_cast<size_t>(n));
}

// Byte p of a long key (0 beyond its length).
inline unsigned LongKeyByte(const VktPattern* head, int p, int length) {
  if (p >= length) return 0;
  if (p < 6) return head->key[p];
  int q = p - 6;
  return vktPatternBytes(head + (q / kVktContBytes + 1))[2 + q % kVktContBytes];
}

}  // namespace

int vktSortByKind(VktPattern** a, int n, ApiStatus* gsp) {
  if (n < 2) return 0;
  SortWork w;
  if (!w.Init(n, 256)) return NoMemory(gsp);
  CountingPass(a, 0, n, 256, &w, [](const VktPattern* p) { return static_cast<int>(p->code); });
  return 0;
}

int vktRadixSortKeys(VktPattern** a, int n, ApiStatus* gsp) {
  if (n < 2) return 0;
  SortWork w;
  if (!w.Init(n, kBuckets16)) return NoMemory(gsp);
  for (int d = 4; d >= 0; d -= 2) {
    CountingPass(a, 0, n, kBuckets16, &w,
                 [d](const VktPattern* p) { return (p->key[d] << 8) | p->key[d + 1]; });
  }
  return 0;
}

namespace {

// The sort keeps each head's key length in the record's unused bytes, so
// that a pass reads it beside the key bytes instead of from the key's last
// record.
inline void KeepLength(VktPattern* head, int length) {
  head->spare[0] = static_cast<unsigned char>(length >> 8);
  head->spare[1] = static_cast<unsigned char>(length);
}
inline int KeptLength(const VktPattern* head) { return (head->spare[0] << 8) | head->spare[1]; }

}  // namespace

int vktRadixSortLongKeys(VktPattern** a, int n, ApiStatus* gsp) {
  if (n < 2) return 0;
  std::vector<int> len;
  try {
    len.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return NoMemory(gsp);
  }
  int longest = 0;
  for (int i = 0; i < n; ++i) {
    int l = vktLongKeyLength(a[i]);
    KeepLength(a[i], l);
    if (l > longest) longest = l;
  }
  SortWork w;
  if (!w.Init(n, kBuckets16)) return NoMemory(gsp);
  // 1. By length, so that the keys reaching a byte position form a tail.
  int lbuckets = longest < 256 ? 256 : kBuckets16;
  CountingPass(a, 0, n, lbuckets, &w, [](const VktPattern* p) { return KeptLength(p); });
  for (int i = 0; i < n; ++i) len[static_cast<size_t>(i)] = KeptLength(a[i]);
  // First index whose key is longer than m bytes.
  auto tail_from = [&](int m) {
    int lo = 0, hi = n;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (len[static_cast<size_t>(mid)] > m) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  // 2. Two byte positions a pass, from the last one down to byte 0.
  int p = longest - 1;
  for (; p >= 1; p -= 2) {
    int from = tail_from(p - 1);
    CountingPass(a, from, n, kBuckets16, &w, [p](const VktPattern* k) {
      int l = KeptLength(k);
      return static_cast<int>((LongKeyByte(k, p - 1, l) << 8) | LongKeyByte(k, p, l));
    });
  }
  if (p == 0) {
    CountingPass(a, 0, n, 256, &w,
                 [](const VktPattern* k) { return static_cast<int>(LongKeyByte(k, 0, KeptLength(k))); });
  }
  return 0;
}

int vktCompareLongKeys(const VktPattern* a, const VktPattern* b) {
  int c = std::memcmp(a->key, b->key, 6);
  if (c != 0) return c;
  int na = a->code, nb = b->code;
  for (int i = 1; i < na && i < nb; ++i) {
    const unsigned char* ca = vktPatternBytes(a + i);
    const unsigned char* cb = vktPatternBytes(b + i);
    int la = ca[1], lb = cb[1];
    c = std::memcmp(ca + 2, cb + 2, static_cast<size_t>(la < lb ? la : lb));
    if (c != 0) return c;
    if (la != lb) return la - lb;
  }
  return na - nb;
}
