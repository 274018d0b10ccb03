#include "procedures/user_exit.h"

// No exit library is loaded yet: every call finds it missing.
bool runUserExit(SearchCall&) { return false; }
