// The two read-only commands: GET STATUS lists every index of the database
// by table, GET INDEX STATUS shows the definition of one index and the
// state of its cache.
#ifndef KQ5_ADMIN_STATUS_COMMANDS_H_
#define KQ5_ADMIN_STATUS_COMMANDS_H_

// Command code 3: non-zero for success, also when the database is not
// enabled (7209 printed).
int getStatus();

// Command code 4: 1 for success, 0 for failure.
int getIndexStatus();

#endif  // KQ5_ADMIN_STATUS_COMMANDS_H_
