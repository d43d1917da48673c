// Identity of the process, the user and group databases and the system's
// error texts. Look-ups use a buffer per call, doubled while the entry does
// not fit, so they need no lock and a long entry is never missing.
#include "runtime/io/bi_sys_users.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/io/bi_sys.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

constexpr size_t kLargestLookupBuffer = size_t{1} << 20;

// Runs the re-entrant call `lookUp(entry, buffer, size, &result)` from the
// first size on, doubling the buffer while the call answers ERANGE. Answers
// whether an entry came back.
template <class Entry, class LookUp>
bool lookUpGrowing(Entry& entry, std::vector<char>& buffer, size_t size, LookUp lookUp) {
  for (;; size *= 2) {
    buffer.resize(size);
    Entry* result = nullptr;
    int error = lookUp(&entry, buffer.data(), buffer.size(), &result);
    if (error == ERANGE && size < kLargestLookupBuffer) continue;
    return error == 0 && result;
  }
}

struct GroupRecord {
  group entry{};
  std::vector<char> buffer;
};

bool findGroup(const std::string& name, GroupRecord& out) {
  return lookUpGrowing(out.entry, out.buffer, 1024,
                       [&](group* g, char* b, size_t n, group** r) { return getgrnam_r(name.c_str(), g, b, n, r); });
}

// ---------------------------------------------------------------------------
// Results

protean newText(vessa_thread** slot, const char* text) { return newUtf8String(slot, text, std::strlen(text)); }

// Name, user id, group id, home folder, login shell.
void* returnUser(vessa_thread** slot, const passwd& p) {
  vessa_thread* th = *slot;
  staticarray* a = prim_alloc_staticarray(slot, 5);
  th->pool.push_pinned(a);
  *a->end++ = newText(slot, p.pw_name);
  *a->end++ = vessa_box_int(static_cast<int64_t>(p.pw_uid));
  *a->end++ = vessa_box_int(static_cast<int64_t>(p.pw_gid));
  *a->end++ = newText(slot, p.pw_dir);
  *a->end++ = newText(slot, p.pw_shell);
  th->pool.pop_pinned();
  return nativeReturn(slot, object_word(a));
}

// Name, password field, group id, members; room for five.
void* returnGroup(vessa_thread** slot, const group& g) {
  vessa_thread* th = *slot;
  staticarray* a = prim_alloc_staticarray(slot, 5);
  th->pool.push_pinned(a);
  *a->end++ = newText(slot, g.gr_name);
  *a->end++ = newText(slot, g.gr_passwd);
  *a->end++ = vessa_box_int(static_cast<int64_t>(g.gr_gid));
  uint32_t count = 0;
  while (g.gr_mem[count]) ++count;
  staticarray* members = prim_alloc_staticarray(slot, count);
  *a->end++ = object_word(members);
  for (uint32_t i = 0; i < count; ++i) *members->end++ = newText(slot, g.gr_mem[i]);
  th->pool.pop_pinned();
  return nativeReturn(slot, object_word(a));
}

void* returnIdOrOSError(vessa_thread** slot, int64_t id) {
  if (id == -1) return raiseOSError(slot, errno);
  return returnInteger(slot, static_cast<int32_t>(id));
}

// With the superuser's rights, empties the supplementary group list, so that
// a switch to another identity never keeps root's groups; otherwise does
// nothing.
int dropSupplementaryGroups() { return geteuid() == 0 ? setgroups(0, nullptr) : 0; }

// The switch runs without the supplementary groups; when the call fails the
// ids stay as they were.
template <class Set>
void* switchIdentity(vessa_thread** slot, Set set) {
  if (dropSupplementaryGroups() == -1) return raiseOSError(slot, errno);
  return returnZeroOrOSError(slot, set(static_cast<uint32_t>(osIntArg(slot, 0))));
}

}  // namespace

bool findUser(const std::string& name, UserEntry& out) {
  return lookUpGrowing(out.entry, out.buffer, 1024,
                       [&](passwd* p, char* b, size_t n, passwd** r) { return getpwnam_r(name.c_str(), p, b, n, r); });
}

bool findUser(uid_t id, UserEntry& out) {
  return lookUpGrowing(out.entry, out.buffer, 2048,
                       [&](passwd* p, char* b, size_t n, passwd** r) { return getpwuid_r(id, p, b, n, r); });
}

// ---------------------------------------------------------------------------
// Identity

void* sys_getpid(vessa_thread** slot) { return returnIdOrOSError(slot, getpid()); }
void* sys_getppid(vessa_thread** slot) { return returnIdOrOSError(slot, getppid()); }
void* sys_getuid(vessa_thread** slot) { return returnIdOrOSError(slot, static_cast<int32_t>(getuid())); }
void* sys_geteuid(vessa_thread** slot) { return returnIdOrOSError(slot, static_cast<int32_t>(geteuid())); }
void* sys_getgid(vessa_thread** slot) { return returnIdOrOSError(slot, static_cast<int32_t>(getgid())); }
void* sys_getegid(vessa_thread** slot) { return returnIdOrOSError(slot, static_cast<int32_t>(getegid())); }

// getlogin_r answers an error number rather than setting errno: a number but
// -1 is the result itself.
void* sys_getlogin(vessa_thread** slot) {
  char name[1024];
  int result = getlogin_r(name, sizeof name);
  if (result == 0) return returnUtf8(slot, name, std::strlen(name));
  if (result == -1) return raiseOSError(slot, errno);
  return returnInteger(slot, result);
}

void* sys_setuid(vessa_thread** slot) {
  return switchIdentity(slot, [](uint32_t id) { return setuid(id); });
}

void* sys_setgid(vessa_thread** slot) {
  return switchIdentity(slot, [](uint32_t id) { return setgid(id); });
}

void* sys_chroot(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return raiseOSError(slot, EINVAL);
  return returnZeroOrOSError(slot, chroot(path.c_str()));
}

// ---------------------------------------------------------------------------
// Users and groups

void* sys_getpwnam(vessa_thread** slot) {
  UserEntry found;
  if (!findUser(utf8Arg(slot, 0), found)) return returnVoid(slot);
  return returnUser(slot, found.entry);
}

void* sys_getpwuid(vessa_thread** slot) {
  UserEntry found;
  if (!findUser(static_cast<uid_t>(osIntArg(slot, 0)), found)) return returnVoid(slot);
  return returnUser(slot, found.entry);
}

void* sys_getgrnam(vessa_thread** slot) {
  GroupRecord found;
  if (!findGroup(utf8Arg(slot, 0), found)) return returnVoid(slot);
  return returnGroup(slot, found.entry);
}

// ---------------------------------------------------------------------------
// Error numbers

// A number the system does not know still gets its generic text.
void* sys_strerror(vessa_thread** slot) {
  char text[256];
  const char* message = strerror_r(osIntArg(slot, 0), text, sizeof text);
  if (!message) return returnVoid(slot);
  return returnUtf8(slot, message, std::strlen(message));
}

void* sys_errno(vessa_thread** slot) { return returnInteger(slot, errno); }
