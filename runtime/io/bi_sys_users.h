// What the identity natives share with the starting of child processes:
// user look-ups whose buffers grow until the entry fits, and the dropping of
// the supplementary groups that comes before every identity switch.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

// A user entry and the buffer its texts point into.
struct UserEntry {
  passwd entry{};
  std::vector<char> buffer;
};

// The user of that name or id. False when the database holds none or the
// look-up failed; an entry too long for any buffer up to 1 MiB counts as a
// failure.
bool findUser(const std::string& name, UserEntry& out);
bool findUser(uid_t id, UserEntry& out);

// With the superuser's rights, empties the supplementary group list, so that
// a switch to another identity never keeps root's groups; otherwise does
// nothing. Answers setgroups' result (0 when nothing was done). Uses only
// calls that are safe in the child of a multi-threaded fork.
inline int dropSupplementaryGroups() { return geteuid() == 0 ? setgroups(0, nullptr) : 0; }
