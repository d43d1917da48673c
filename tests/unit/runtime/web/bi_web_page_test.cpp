// web_page_source on pages it cannot read: a missing file answers void (the
// page is not found), while one the process has no descriptor left to open
// fails, since that page is there.
#include <cerrno>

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

}  // namespace
