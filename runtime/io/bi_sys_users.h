// What the identity natives share with the starting of child processes:
// user look-ups whose buffers grow until the entry fits.
#pragma once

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
