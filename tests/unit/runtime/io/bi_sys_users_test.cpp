// Process identity, the user and group databases (long entries included, in
// a private mount namespace), the environment natives and error texts.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "runtime/io/bi_sys.h"
#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

// Compares the natives for process identity, users, groups, environment and error texts with
// libc's own answers in the same process. Entries come back as staticarrays, which the fixture's
// helpers turn into vectors of values or texts. Long entries need databases of their own: the
// parent test writes extended copies, a child binds them over the real files before it runs the
// probe test, and the parent compares the lines the probe printed. The probe's output format and
// the parent's expected strings must therefore change together.
class UsersNativesTest : public IoNativesTest {
 protected:
  std::vector<protean> elements(protean v) {
    auto* a = as_object<staticarray>(v);
    return {a->begin, a->end};
  }
  std::vector<std::string> texts(protean v) {
    std::vector<std::string> out;
    for (protean e : elements(v)) out.push_back(utf8(e));
    return out;
  }
  std::vector<std::string> environment() { return texts(unbound(u"sys_environ")); }
  // The "=" keeps a longer name with the same start from matching, and rfind from 0 matches only
  // at the front. Counting, not just finding, shows a variable that is listed twice.
  int entriesNamed(const std::string& name) {
    int n = 0;
    for (const std::string& e : environment()) n += e.rfind(name + "=", 0) == 0;
    return n;
  }
};

TEST_F(UsersNativesTest, IdentityIsTheProcesss) {
  EXPECT_EQ(integer(unbound(u"sys_getpid")), getpid());
  EXPECT_EQ(integer(unbound(u"sys_getppid")), getppid());
  // The system's ids are unsigned, while the natives are expected to answer them as signed 32-bit
  // values: 4294967294 would come back as -2.
  EXPECT_EQ(integer(unbound(u"sys_getuid")), static_cast<int32_t>(getuid()));
  EXPECT_EQ(integer(unbound(u"sys_geteuid")), static_cast<int32_t>(geteuid()));
  EXPECT_EQ(integer(unbound(u"sys_getgid")), static_cast<int32_t>(getgid()));
  EXPECT_EQ(integer(unbound(u"sys_getegid")), static_cast<int32_t>(getegid()));
}

TEST_F(UsersNativesTest, TheSuperuserAndMissingEntries) {
  std::vector<protean> root = elements(unbound(u"sys_getpwuid", {i(0)}));
  // Elements 0 to 3 are name, user id, group id and home folder. The size is asserted first
  // because the lines below index without a check.
  ASSERT_EQ(root.size(), 5u);
  EXPECT_EQ(utf8(root[0]), "root");
  EXPECT_EQ(integer(root[1]), 0);
  EXPECT_EQ(integer(root[2]), 0);
  std::vector<protean> byName = elements(unbound(u"sys_getpwnam", {str("root")}));
  ASSERT_EQ(byName.size(), 5u);
  EXPECT_EQ(utf8(byName[3]), "/root");
  // A missing entry is an ordinary void answer, for names and ids alike.
  EXPECT_TRUE(isVoid(unbound(u"sys_getpwnam", {str("vessa-no-such-user")})));
  EXPECT_TRUE(isVoid(unbound(u"sys_getpwuid", {i(987654)})));
  EXPECT_TRUE(isVoid(unbound(u"sys_getgrnam", {str("vessa-no-such-group")})));
}

// Debian's root group lists no members.
TEST_F(UsersNativesTest, AGroupWithoutMembersHasAnEmptyList) {
  std::vector<protean> g = elements(unbound(u"sys_getgrnam", {str("root")}));
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(utf8(g[0]), "root");
  EXPECT_EQ(integer(g[2]), 0);
  // No members means an empty staticarray, not void, so callers can walk it without a test.
  EXPECT_TRUE(elements(g[3]).empty());
}

TEST_F(UsersNativesTest, EnvironmentChangesShowInGetenvAndEnviron) {
  const std::string name = "VESSA9_USERS_TEST_VAR";
  // Starts from a known state; the counts below would be wrong with an inherited value.
  unsetenv(name.c_str());
  EXPECT_TRUE(isVoid(unbound(u"sys_getenv", {str(name)})));
  EXPECT_EQ(integer(unbound(u"sys_setenv", {str(name), str("1")})), 0);
  EXPECT_EQ(utf8(unbound(u"sys_getenv", {str(name)})), "1");
  EXPECT_EQ(entriesNamed(name), 1);
  // Setting a name again replaces its value, so the old "1" must no longer be what getenv finds.
  EXPECT_EQ(integer(unbound(u"sys_setenv", {str(name), str("2")})), 0);
  EXPECT_EQ(utf8(unbound(u"sys_getenv", {str(name)})), "2");
  std::vector<std::string> env = environment();
  EXPECT_NE(std::find(env.begin(), env.end(), name + "=2"), env.end());
  // An empty value leaves the variable set; only the unsetenv below makes it void again.
  EXPECT_EQ(integer(unbound(u"sys_setenv", {str(name), str("")})), 0);
  EXPECT_EQ(utf8(unbound(u"sys_getenv", {str(name)})), "");
  EXPECT_TRUE(isVoid(unbound(u"sys_unsetenv", {str(name)})));
  EXPECT_TRUE(isVoid(unbound(u"sys_getenv", {str(name)})));
  EXPECT_EQ(entriesNamed(name), 0);
  // Counts the process's own null-terminated list, so an entry the native dropped or made up would
  // show as a difference.
  EXPECT_EQ(environment().size(), [] {
    size_t n = 0;
    for (char** e = environ; *e; ++e) ++n;
    return n;
  }());
}

TEST_F(UsersNativesTest, RefusedNamesAnswerMinusOneAndTextRoundTrips) {
  // libc refuses a name that is empty or holds "=". The native passes this on as -1, and the
  // script does not fail.
  EXPECT_EQ(integer(unbound(u"sys_setenv", {str("A=B"), str("1")})), -1);
  EXPECT_EQ(integer(unbound(u"sys_setenv", {str(""), str("1")})), -1);
  expectNoFailure();
  // The name has a two-byte character, the value one of three bytes and one of four; the last,
  // U+1F600, takes two units in UTF-16.
  const std::string name = "VESSA9_CAF\xC3\x89", value = "\xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(integer(unbound(u"sys_setenv", {str(name), str(value)})), 0);
  EXPECT_EQ(utf8(unbound(u"sys_getenv", {str(name)})), value);
  // Asks libc directly, since a wrong encoding made by setenv and undone by getenv would pass the
  // line above.
  EXPECT_STREQ(getenv(name.c_str()), value.c_str());
  unbound(u"sys_unsetenv", {str(name)});
  EXPECT_EQ(getenv(name.c_str()), nullptr);
}

TEST_F(UsersNativesTest, ErrorTextsAreTheSystems) {
  EXPECT_EQ(utf8(unbound(u"sys_strerror", {i(2)})), std::strerror(2));
  // 99999 is no error number of the system, so this covers the text for unknown ones.
  EXPECT_EQ(utf8(unbound(u"sys_strerror", {i(99999)})), std::strerror(99999));
  EXPECT_TRUE(vessa_is_integer(unbound(u"sys_errno")));
}

// ---- long entries: copies of the databases bound over /etc/passwd and
// /etc/group in a private mount namespace of a child process

constexpr char kLongUser[] = "vessalong";
// Used as both user and group id, and different from the id the missing-entry test looks up.
constexpr int kLongId = 4242;

// Makes the passwd line longer than 4000 bytes. The reentrant lookups of libc fail with ERANGE
// when the buffer they are given is too small for an entry.
std::string longGecos() { return std::string(4000, 'g'); }
// member0 to member499 take 4390 characters, or 4889 with the commas between them.
std::vector<std::string> longMembers() {
  std::vector<std::string> names;
  for (int n = 0; n < 500; ++n) names.push_back("member" + std::to_string(n));
  return names;
}

// In the forked child, still single-threaded, as unshare --mount does.
std::string withLongEntries(const std::string& folder) {
  // The namespace comes first, so that the mounts below belong to the child alone. Any text
  // returned is the reason the set-up failed.
  if (unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace: ") + std::strerror(errno);
  // Without this, mounts under a shared root would spread back to the parent's namespace and hide
  // the machine's real databases.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mounts cannot be made private";
  for (const char* name : {"passwd", "group"}) {
    std::string copy = folder + "/" + name, over = std::string("/etc/") + name;
    if (mount(copy.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) return "cannot bind over " + over;
  }
  return "";
}

TEST_F(UsersNativesTest, LongEntriesProbe) {
  // Outside the child the real databases are in place, which have no such user.
  if (!inChildTest()) GTEST_SKIP() << "runs in a child of its own test";
  std::vector<protean> byName = elements(unbound(u"sys_getpwnam", {str(kLongUser)}));
  std::vector<protean> byId = elements(unbound(u"sys_getpwuid", {i(kLongId)}));
  std::vector<protean> g = elements(unbound(u"sys_getgrnam", {str(kLongUser)}));
  std::printf("user=%zu %s %lld\n", byName.size(), byName.empty() ? "" : utf8(byName[3]).c_str(),
              byName.empty() ? -1LL : static_cast<long long>(integer(byName[1])));
  std::printf("uid=%zu %s\n", byId.size(), byId.empty() ? "" : utf8(byId[0]).c_str());
  std::string members;
  if (g.size() == 4)
    for (const std::string& m : texts(g[3])) members += m + ",";
  std::printf("members=%s\n", members.c_str());
  // Starts the probe program as the long user, so that starting a process has to cope with the
  // long entry too. Element 1 of the result is read as the program's output.
  protean r = unbound(u"sys_exec", {str(VESSA_EXEC_PROBE), h.staticarrayOf({}), h.staticarrayOf({}), str(kLongUser)});
  expectNoFailure();
  std::string text = readToEnd(fdOf(as_object<staticarray>(r)->begin[1]));
  size_t at = text.find("Uid:\t");
  std::printf("probe=%s\n", at == std::string::npos ? "(none)" : text.substr(at, text.find('\n', at) - at).c_str());
}

TEST_F(UsersNativesTest, LongEntriesComeBackWhole) {
  if (inChildTest()) GTEST_SKIP() << "the parent test";
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  std::string home = dir / "home";
  std::filesystem::create_directory(home);
  std::string passwd, group, members;
  for (const char* name : {"passwd", "group"}) {
    // A bind hides the whole file, so the copies keep the existing entries and only add one at the
    // end.
    std::ifstream in(std::string("/etc/") + name);
    (name[0] == 'p' ? passwd : group).assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const std::string& m : longMembers()) members += (members.empty() ? "" : ",") + m;
  std::string id = std::to_string(kLongId);
  dir.file("passwd", passwd + kLongUser + ":x:" + id + ":" + id + ":" + longGecos() + ":" + home + ":/bin/sh\n");
  dir.file("group", group + kLongUser + ":x:" + id + ":" + members + "\n");
  std::string folder = dir.path();
  // The function runs in the child before the probe test. The folder is captured as a copy of its
  // path.
  std::string out = runChildTest("UsersNativesTest.LongEntriesProbe", {}, [folder] { return withLongEntries(folder); });
  if (out.rfind(kChildSkipped, 0) == 0) GTEST_SKIP() << out;
  EXPECT_NE(out.find("user=5 " + home + " " + id + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("uid=5 vessalong\n"), std::string::npos) << out;
  std::string expected;
  for (const std::string& m : longMembers()) expected += m + ",";
  // The member list alone is close to 5000 characters, so a failure shows only the start of the
  // output.
  EXPECT_NE(out.find("members=" + expected + "\n"), std::string::npos) << out.substr(0, 400);
  // The four numbers are the real, effective, saved and file system user ids; one left at 0 would
  // mean that root's rights were not fully dropped.
  EXPECT_NE(out.find("probe=Uid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n"), std::string::npos) << out;
}

}  // namespace
