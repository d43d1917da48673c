// The core library's data-source constants against the C module interface's
// header: every action code and the column types a module compares with are
// the numbers the header gives modules, so the two sides cannot drift apart.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/public/vessa9_capi.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

struct Constant {
  const char16_t* method;
  int64_t header;
};

// The script constant of each action is named after the header's name.
#define VESSA_ACTION(name) {u"vcapi_datasource" #name, datasource##name}

const Constant kActions[] = {
    VESSA_ACTION(Nothing),    VESSA_ACTION(Init),       VESSA_ACTION(Term),        VESSA_ACTION(Names),
    VESSA_ACTION(TableNames), VESSA_ACTION(Search),     VESSA_ACTION(Add),         VESSA_ACTION(Update),
    VESSA_ACTION(Delete),     VESSA_ACTION(Info),       VESSA_ACTION(ExecSQL),     VESSA_ACTION(Random),
    VESSA_ACTION(SchemaNames), VESSA_ACTION(CloseConnection), VESSA_ACTION(Tickle), VESSA_ACTION(Duplicate),
    VESSA_ACTION(Scripts),    VESSA_ACTION(Image),      VESSA_ACTION(FindAll),     VESSA_ACTION(MatchesName),
    VESSA_ACTION(PrepareSQL), VESSA_ACTION(UnprepareSQL),
};

#undef VESSA_ACTION

const Constant kColumnTypes[] = {
    {u"vcapi_datasourceTypeString", VESSA_TYPE_TEXT}, {u"vcapi_datasourceTypeInteger", VESSA_TYPE_LONG},
    {u"vcapi_datasourceTypeBoolean", VESSA_TYPE_BOOL}, {u"vcapi_datasourceTypeBlob", VESSA_TYPE_BLOB},
    {u"vcapi_datasourceTypeDecimal", VESSA_TYPE_DOUB},
};

void expectSame(const Constant& c) {
  CallHarness h;
  protean got = h.callUnbound(T(c.method), {});
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  ASSERT_TRUE(vessa_is_inline_int(got));
  EXPECT_EQ(vessa_unbox_int(got), c.header);
}

TEST(VcapidsConstants, ActionCodesAreTheHeadersActions) {
  EXPECT_EQ(sizeof kActions / sizeof kActions[0], 22u);
  for (const Constant& c : kActions) {
    SCOPED_TRACE(c.header);
    expectSame(c);
  }
}

TEST(VcapidsConstants, ColumnTypesAreTheHeadersTypeCodes) {
  for (const Constant& c : kColumnTypes) {
    // Four-character codes are unsigned: a negative header value would be a
    // sign-extended one.
    EXPECT_GT(c.header, 0);
    SCOPED_TRACE(c.header);
    expectSame(c);
  }
}

}  // namespace
