// web_page_source: a missing file answers void (the page is not found),
// while one the process has no descriptor left to open fails, since that
// page is there; and the compiled versions of pages, where a replaced
// version's code goes when its last run lets go of it, unless what it
// compiled can outlive a run.
#include "runtime/web/bi_web_page.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/codegen/bi_sourcefile.h"
#include "runtime/codegen/vessa9_jit.h"
#include "runtime/web/web_page_code.h"
#include "tests/unit/runtime/descriptor_limit.h"
#include "tests/unit/runtime/web/web_test_support.h"

namespace {

class WebPageSourceTest : public IoNativesTest {};

TEST_F(WebPageSourceTest, AMissingPageIsVoidAndOneThatCannotBeOpenedFails) {
  EXPECT_TRUE(isVoid(unbound(u"web_page_source", {str(dir / "missing.vessa")})));
  expectNoFailure();
  const std::string page = dir.file("page.vessa", "[1]");
  {
    DescriptorsExhausted exhausted;
    unbound(u"web_page_source", {str(page)});
  }
  expectOSError(EMFILE);
}

// web_page_refusal: 403 for a path that is no absolute .vessa or .vessa9
// path, or that holds a "." or ".." step or a zero; 404 for a missing page;
// 0 for a page that may run.
TEST_F(WebPageSourceTest, RefusalsOfPagePaths) {
  const std::string page = dir.file("page.vessa", "[1]");
  const std::string root = dir / "";
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {page, 0},
      {root + "missing.vessa9", 404},
      {root + "page.txt", 403},
      {"page.vessa", 403},
      {root + "./page.vessa", 403},
      {root + "../page.vessa", 403},
      {root + "a/./b/page.vessa", 403},
      {root + "a/../page.vessa", 403},
      {root + "a/.b/page.vessa", 404},
      {root + "a/..b/page.vessa", 404},
      {root + "a/.../page.vessa", 404},
      {root + "a/." + ".vessa", 404},
      {root + std::string("a\0b/page.vessa", 14), 403},
  };
  for (const auto& [path, refusal] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(integer(unbound(u"web_page_refusal", {str(path)})), refusal);
  }
  expectNoFailure();
}

// web_page_source after web_page_refusal: the refusal keeps its stat and
// its name of the path for the source call that follows it, and the source
// stands for the path it is given, whatever the refusal named: one of the
// same length, one whose code points are the refused name's bytes, and
// names beyond ASCII each get their own page, and a missing one none.
TEST_F(WebPageSourceTest, ASourceAfterARefusalIsThePageItIsGiven) {
  const std::string root = dir / "";
  for (const char* name : {"a.vessa", "b.vessa", "ab.vessa", "a.vessa9", "\xc3\xa4.vessa", "\xc3\x83\xc2\xa4.vessa"})
    dir.file(name, std::string("[ '") + name + "' ]");
  const struct {
    const char* refused;
    const char* sourced;  // null: that page is missing
    int64_t refusal;
  } cases[] = {
      {"a.vessa", "a.vessa", 0},
      {"a.vessa", "b.vessa", 0},
      {"a.vessa", "a.vessa9", 0},
      {"\xc3\xa4.vessa", "\xc3\xa4.vessa", 0},
      {"\xc3\xa4.vessa", "ab.vessa", 0},
      {"\xc3\xa4.vessa", "\xc3\x83\xc2\xa4.vessa", 0},
      {"\xc3\x83\xc2\xa4.vessa", "\xc3\xa4.vessa", 0},
      {"missing.vessa", "a.vessa", 404},
      {"a.vessa", nullptr, 0},
  };
  for (const auto& c : cases) {
    const std::string refused = root + c.refused;
    const std::string sourced = root + (c.sourced ? c.sourced : "missing.vessa");
    SCOPED_TRACE(refused + " then " + sourced);
    EXPECT_EQ(integer(unbound(u"web_page_refusal", {str(refused)})), c.refusal);
    const protean page = unbound(u"web_page_source", {str(sourced)});
    expectNoFailure();
    if (!c.sourced) {
      EXPECT_TRUE(isVoid(page));
      continue;
    }
    ASSERT_EQ(describeValue(page), "sourcefile");
    EXPECT_EQ(as_object<sourcefile>(page)->path->toString(), sourced);
    unbound(u"web_page_done", {page});
  }
}

class WebPageCodeTest : public IoNativesTest {
 protected:
  protean source(const std::string& path) { return unbound(u"web_page_source", {str(path)}); }
  void done(protean page) { unbound(u"web_page_done", {page}); }
  static uint64_t liveLibraries() { return globalRuntime->jit()->liveDylibs(); }
  static vessa9_func entryOf(protean page) { return as_object<sourcefile>(page)->entry; }

  // Each spelling, asked for with and without the refusal's look first, is
  // the page first, compiled at path, and makes nothing new; first is let go.
  template <size_t N>
  void expectEachSpellingIsThePage(protean first, const std::string& path, const std::string (&spellings)[N]) {
    const uint64_t live = liveLibraries();
    const size_t versions = pageVersionsInProcess();
    for (const std::string& spelling : spellings) {
      SCOPED_TRACE(spelling);
      for (bool refused : {false, true}) {
        if (refused) {
          EXPECT_EQ(integer(unbound(u"web_page_refusal", {str(spelling)})), 0);
        }
        protean again = source(spelling);
        expectNoFailure();
        EXPECT_EQ(again, first);
        done(again);
      }
    }
    EXPECT_EQ(liveLibraries(), live);
    EXPECT_EQ(pageVersionsInProcess(), versions);
    EXPECT_EQ(as_object<sourcefile>(first)->path->toString(), path);
    done(first);
  }
};

// Each page is compiled, run by a request that still holds it while an edit
// replaces it, then let go: only a version whose compilation made nothing
// that may outlive a run but counted blocks (none of which a compile alone
// makes) gives its library back.
TEST_F(WebPageCodeTest, AReplacedVersionGoesWithItsLastRunUnlessItsCodeMayOutliveIt) {
  struct Case {
    const char* name;
    const char* text;
    bool released;
  } cases[] = {
      {"expressions", "[ 'one' + 2 ]", true},
      {"markup", "<p>[ 'version' ]</p>", true},
      {"a definition", "[ define web_page_code_kept() => 1 ]", false},
      {"a loop", "[ loop(2) => { 'x' } ]", true},
      {"a given block", "[ (: 1, 2)->forEach => { #1 } ]", true},
      {"a protect and its handler", "[ protect => { handle => { 1 } 2 } ]", true},
      {"a query", "[ with x in (: 1, 2) where #x > 1 select #x ]", true},
      {"a definition beside a loop", "[ define web_page_code_looped() => 1 ] [ loop(2) => { 'x' } ]", false},
      {"the current capture", "[ currentcapture ]", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("page" + std::to_string(++n) + ".vessa", c.text);
    protean first = source(path);
    expectNoFailure();
    ASSERT_EQ(describeValue(first), "sourcefile");
    ASSERT_NE(globalRuntime->jit(), nullptr);
    const uint64_t live = liveLibraries();
    const size_t held = heldReleasablePageCodes();

    dir.file("page" + std::to_string(n) + ".vessa", std::string(c.text) + " ");
    protean second = source(path);
    expectNoFailure();
    EXPECT_NE(first, second);
    EXPECT_EQ(liveLibraries(), live + 1);
    // The first run still holds the first version.
    EXPECT_NE(entryOf(first), nullptr);
    done(first);
    EXPECT_EQ(liveLibraries(), c.released ? live : live + 1);
    EXPECT_EQ(entryOf(first) == nullptr, c.released);
    EXPECT_EQ(heldReleasablePageCodes(), held);
    // The newest stays in the cache after its run.
    done(second);
    EXPECT_NE(entryOf(second), nullptr);
    EXPECT_EQ(liveLibraries(), c.released ? live : live + 1);
  }
}

// A read that finds the text compiled before keeps that version; letting
// go of what a thread does not hold changes nothing.
TEST_F(WebPageCodeTest, TheSameTextKeepsItsVersionAndStrayLetGoesDoNothing) {
  const std::string path = dir.file("same.vessa", "[ 'same' ]");
  protean first = source(path);
  ASSERT_EQ(describeValue(first), "sourcefile");
  const uint64_t live = liveLibraries();
  dir.file("same.vessa", "[ 'same' ]");
  protean again = source(path);
  EXPECT_EQ(again, first);
  EXPECT_EQ(liveLibraries(), live);
  done(first);
  done(first);
  done(first);
  done(str("not a page"));
  EXPECT_NE(entryOf(first), nullptr);
  // The cache's hold is the one left.
  dir.file("same.vessa", "[ 'edited' ]");
  protean edited = source(path);
  EXPECT_NE(edited, first);
  EXPECT_EQ(entryOf(first), nullptr);
  EXPECT_EQ(liveLibraries(), live);
  done(edited);
}

// Spellings of a page's path with more slashes, which the web server may
// pass as it was asked, are the page: they share its compiled version,
// whether a refusal names them first or not.
TEST_F(WebPageCodeTest, APathSpeltWithMoreSlashesIsThePage) {
  const std::string path = dir.file("spelt.vessa", "[ 'spelt' ]");
  protean first = source(path);
  ASSERT_EQ(describeValue(first), "sourcefile");
  std::string everyStepDoubled;
  for (char c : path) everyStepDoubled += c == '/' ? std::string("//") : std::string(1, c);
  const std::string spellings[] = {"/" + path, dir / "/spelt.vessa", dir.path() + "///spelt.vessa", everyStepDoubled};
  expectEachSpellingIsThePage(first, path, spellings);
}

// A link in the web root to its own folder, or to one above, spells each
// page's path in endless ways: they all are the page, compiled once under
// its real path.
TEST_F(WebPageCodeTest, APathSpeltThroughALinkToAFolderAboveIsThePage) {
  const std::string path = dir.file("looped.vessa", "[ 'looped' ]");
  ASSERT_EQ(::symlink(".", (dir / "self").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("..", (dir / "sub/up").c_str()), 0);
  protean first = source(dir / "self/looped.vessa");
  ASSERT_EQ(describeValue(first), "sourcefile");
  const std::string spellings[] = {path, dir / "self/self/looped.vessa", dir / "sub/up/self/sub/up/looped.vessa",
                                   dir / "self//sub/up/looped.vessa"};
  expectEachSpellingIsThePage(first, path, spellings);
}

}  // namespace
