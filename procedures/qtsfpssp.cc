// The six search procedures of libqtsfpssp.so, parameter style KQ5DARI:
// four pointer-sized arguments (two reserved, the descriptor area of the
// parameters, the caller's communication area), and the return value 2 on
// every path; the outcome is told by the communication area, the output
// parameters and the result set (search_call.h).
#include "platform/kq5/procedure.h"
#include "procedures/search_call.h"

KQ5_PROCEDURE_API int textSearch(void*, void*, kq5::sqlda* da, kq5::sqlca* ca) {
  return runSearchCall(Family::kPlain, false, da, ca);
}

KQ5_PROCEDURE_API int textSearch_t(void*, void*, kq5::sqlda* da, kq5::sqlca* ca) {
  return runSearchCall(Family::kPlain, true, da, ca);
}

KQ5_PROCEDURE_API int textSearch_r(void*, void*, kq5::sqlda* da, kq5::sqlca* ca) {
  return runSearchCall(Family::kRanking, false, da, ca);
}

KQ5_PROCEDURE_API int textSearch_rt(void*, void*, kq5::sqlda* da, kq5::sqlca* ca) {
  return runSearchCall(Family::kRanking, true, da, ca);
}

KQ5_PROCEDURE_API int textSearch_u(void*, void*, kq5::sqlda* da, kq5::sqlca* ca) {
  return runSearchCall(Family::kUserExit, false, da, ca);
}

KQ5_PROCEDURE_API int textSearch_ut(void*, void*, kq5::sqlda* da, kq5::sqlca* ca) {
  return runSearchCall(Family::kUserExit, true, da, ca);
}
