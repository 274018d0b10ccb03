// The user exit of the user-exit procedures: once the hits of a call are
// built, the customer's library scores them and the hits are re-sorted by
// that score before the window is cut.
#ifndef KQ5_PROCEDURES_USER_EXIT_H_
#define KQ5_PROCEDURES_USER_EXIT_H_

struct SearchCall;

// Calls the exit with the call's hits and re-sorts them: true; false when
// the library or its entry point is missing (the call then fails with
// message 7212).
bool runUserExit(SearchCall& call);

#endif  // KQ5_PROCEDURES_USER_EXIT_H_
