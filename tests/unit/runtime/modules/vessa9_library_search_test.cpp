// The module loader's pieces on a scratch folder: the walk's order and
// skips, the table of loaded paths, the found-symbol set, and which paths
// open as bitcode.
#include "runtime/modules/vessa9_library_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/codegen/vessa9_bc_library_wrapper.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

namespace fs = std::filesystem;

class LibrarySearch : public ::testing::Test {
 protected:
  // The process id keeps test programs running side by side out of each other's folder. Removing
  // the folder first clears what an ended run with the same id may have left.
  LibrarySearch() : root_(fs::temp_directory_path() / ("vessa-search-t-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~LibrarySearch() override { fs::remove_all(root_); }

  void file(const std::string& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }

  fs::path root_;
};

// Records every file offered and answers none.
void* recordOffer(const std::string& folder, const char* fileName, void* userData) {
  static_cast<std::vector<std::string>*>(userData)->push_back(folder + "/" + fileName);
  return nullptr;
}

// The wanted name doubles as the answer, so a test can tell by the pointer that the walk hands
// back just what the callback returned.
void* acceptNamed(const std::string&, const char* fileName, void* userData) {
  return std::string(fileName) == static_cast<const char*>(userData) ? userData : nullptr;
}

// Of the nine files, four drop out because a file or folder name on their path starts with a dot
// or a dash. That leaves a, b, c, d and e.
TEST_F(LibrarySearch, FilesComeBeforeSubfoldersAndHiddenNamesAreSkipped) {
  for (const char* f :
       {"a.so", "b.so", "sub1/c.so", "sub2/d.so", "sub2/deep/e.so", ".hidden.so", "-off.so", ".dir/f.so", "-dir/g.so"})
    file(f);
  std::vector<std::string> offered;
  std::string path = "unchanged";
  // No offer is accepted, so the walk covers the whole tree and must leave path alone.
  EXPECT_EQ(findLibraryFile(root_.string(), path, &recordOffer, &offered), nullptr);
  EXPECT_EQ(path, "unchanged");
  ASSERT_EQ(offered.size(), 5u);
  std::string top = root_.string() + "/";
  // The order of a.so and b.so depends on how the folder lists them, so either may come first.
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(offered[i] == top + "a.so" || offered[i] == top + "b.so") << offered[i];
  auto at = [&](const std::string& p) { return std::find(offered.begin(), offered.end(), top + p) - offered.begin(); };
  // Within sub2 its file comes before its subfolder's.
  EXPECT_EQ(at("sub2/deep/e.so"), at("sub2/d.so") + 1);
  // Subfolders are entered in the reverse of the order the folder lists them.
  std::vector<std::string> listed;
  // The listing order is up to the file system, so the test reads it the same way instead of
  // assuming one. Only sub1 and sub2 begin with an s.
  DIR* dir = opendir(root_.c_str());
  while (dirent* e = readdir(dir))
    if (e->d_name[0] == 's') listed.push_back(e->d_name);
  closedir(dir);
  ASSERT_EQ(listed.size(), 2u);
  bool sub1Last = listed[1] == "sub1";
  // If the folder lists sub1 and then sub2, sub2 is entered first and d.so comes before c.so; the
  // other listing turns this round.
  EXPECT_EQ(at("sub1/c.so") < at("sub2/d.so"), sub1Last);
}

TEST_F(LibrarySearch, TheFirstAnswerEndsTheWalkWithItsPath) {
  file("one/wanted.so");
  file("two/other.so");
  std::string path;
  char wanted[] = "wanted.so";
  EXPECT_EQ(findLibraryFile(root_.string(), path, &acceptNamed, wanted), wanted);
  EXPECT_EQ(path, root_.string() + "/one/wanted.so");
  // A folder that does not exist counts as one without a match.
  EXPECT_EQ(findLibraryFile((root_ / "missing").string(), path, &acceptNamed, wanted), nullptr);
}

TEST_F(LibrarySearch, CoreFileNamesMatchWithoutRegardToCase) {
  // The name must begin with vessa9-core and a dot, in any case; what follows the dot does not
  // matter and may be nothing.
  for (const char* name : {"vessa9-core.so", "VESSA9-CORE.bc", "Vessa9-Core.anything", "vessa9-core."})
    EXPECT_NE(findlib_corefile("/", name, nullptr), nullptr) << name;
  for (const char* name : {"vessa9-core", "vessa9_core.so", "xvessa9-core.so", ""})
    EXPECT_EQ(findlib_corefile("/", name, nullptr), nullptr) << name;
}

TEST_F(LibrarySearch, OnlyModuleExtensionsAreCandidates) {
  std::vector<std::string> names = {"type.none"};
  // Only the last extension counts, and it must match whole: lib.so.1 ends in .1, and .sox merely
  // begins like .so.
  for (const char* name : {"noext", "lib.so.1", "lib.txt", "lib.sox"})
    EXPECT_EQ(_findsymbol(root_.string(), name, &names), nullptr) << name;
}

TEST_F(LibrarySearch, MarkingAPathRecordsItAndAnswersItsTime) {
  vessa9_runtime& rt = testRuntime();
  std::string missing = (root_ / "missing.so").string();
  EXPECT_FALSE(rt.alreadyLoadedLibrary(missing));
  // The answer is the file's modification time, or 0 when there is no such file. The path is
  // recorded either way, and passing false takes it out again.
  EXPECT_EQ(rt.markLibraryAsLoaded(missing, true), 0);
  EXPECT_TRUE(rt.alreadyLoadedLibrary(missing));
  EXPECT_EQ(rt.markLibraryAsLoaded(missing, false), 0);
  EXPECT_FALSE(rt.alreadyLoadedLibrary(missing));

  file("present.so");
  std::string present = (root_ / "present.so").string();
  fs::last_write_time(present, fs::file_time_type::clock::now());
  EXPECT_GT(rt.markLibraryAsLoaded(present, true), 0);
}

TEST_F(LibrarySearch, FoundSymbolsStayFound) {
  vessa9_runtime& rt = testRuntime();
  // Holds only while no other test in this process marks the same name, since nothing here takes a
  // mark back.
  EXPECT_FALSE(rt.alreadyFoundSymbol("method.search_test_name"));
  rt.markSymbolAsFound("method.search_test_name");
  EXPECT_TRUE(rt.alreadyFoundSymbol("method.search_test_name"));
  // Symbol names are compared with regard to case, unlike the core file's name.
  EXPECT_FALSE(rt.alreadyFoundSymbol("method.search_test_Name"));
}

TEST_F(LibrarySearch, PathsEndingInBcOpenAsBitcodeHandlesEvenWhenUnreadable) {
  // Bitcode handles come from the code generator, which starts for the runtime.
  testRuntime();
  struct Case {
    const char* path;
    bool bitcode;
  };
  // The path's ending alone decides, in any case, so even a missing file gets a bitcode handle.
  // The last two do not end in .bc and, with no such file to load, give no handle.
  for (Case c : {Case{"/nowhere/m.bc", true}, Case{"/nowhere/M.Bc", true}, Case{".bc", true},
                 Case{"/nowhere/m.bc.so", false}, Case{"bc", false}}) {
    std::unique_ptr<library_wrapper> handle(library_wrapper::getWrapperFor(c.path));
    EXPECT_EQ(handle != nullptr, c.bitcode) << c.path;
    if (!handle) continue;
    EXPECT_NE(dynamic_cast<bc_library_wrapper*>(handle.get()), nullptr) << c.path;
    EXPECT_EQ(handle->findSymbol("vessa9_get_run_func"), nullptr) << c.path;
    // Closing twice, and then destroying the handle, must do no harm.
    handle->close();
    handle->close();
  }
  file("not_bitcode.bc");
  std::unique_ptr<library_wrapper> bad(library_wrapper::getWrapperFor((root_ / "not_bitcode.bc").string()));
  ASSERT_NE(bad, nullptr);
  // The file holds a single "x". Opening it still gives a handle, and the bad content shows only
  // as a symbol that is not found.
  EXPECT_EQ(bad->findSymbol("vessa9_module_init"), nullptr);
}

TEST_F(LibrarySearch, AFifoNamedAsAModuleIsNeverOpened) {
  testRuntime();
  for (const char* name : {"pipe.so", "pipe.bc"}) {
    std::string fifo = (root_ / name).string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A writer's open without waiting succeeds only while a reader waits in
    // open(); it then lets that reader go on to an empty file.
    std::atomic<bool> done{false}, readerWaited{false};
    // Opening a FIFO for reading blocks until a writer comes, so a loader that did so would hang
    // the test. This thread tries every millisecond, which both frees such a reader and records
    // that there was one.
    std::thread writer([&] {
      while (!done.load()) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          readerWaited = true;
          close(fd);
        }
        usleep(1000);
      }
    });
    std::unique_ptr<library_wrapper> handle(library_wrapper::getWrapperFor(fifo));
    // Set only after the load has returned, so the writer watches for all of it; the join then
    // makes readerWaited final before it is checked.
    done = true;
    writer.join();
    EXPECT_EQ(handle, nullptr) << name;
    EXPECT_FALSE(readerWaited) << name;
  }
}

}  // namespace
