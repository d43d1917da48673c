// The SQLite dialect's own cases of the SQL builder, on requests made by
// hand: an insert without columns, the LIMIT it reports, the LIKE family
// over texts holding NUL, list items that try to close the list, bracketed names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/sqlbuild/sqlbuild.h"

// Named, not anonymous: the unit programs build their files as one unit,
// beside the shared table's helpers of the same names.
namespace sqlbuild_sqlite {

using sqlbuild::Builder;
using sqlbuild::Column;
using sqlbuild::Dialect;
using sqlbuild::Request;

Column col(std::string name, std::string value, uint32_t op = vcapi_datasourceOpEQ) {
  Column c;
  c.name = std::move(name);
  c.present = true;
  c.data = std::move(value);
  c.op = op;
  return c;
}

Request inputs(std::vector<Column> columns) {
  Request r;
  r.inputs = std::move(columns);
  return r;
}

struct SQLiteCase {
  const char* what;
  Request request;
  std::function<void(Builder&)> build;
  std::string expected;
  bool limited = false;
};

auto where(int32_t action = datasourceSearch) {
  return [=](Builder& b) { b.searchCriteria(action, false); };
}

std::vector<SQLiteCase> cases() {
  Request paged = inputs({col("-uselimit", ""), col("A", "a")});
  paged.skip = 2;
  paged.max = 3;
  return {
      {"insert without columns", inputs({}), [](Builder& b) { b.insertLists(); }, " DEFAULT VALUES"},
      {"insert of options only", inputs({col("-uselimit", "")}), [](Builder& b) { b.insertLists(); },
       " DEFAULT VALUES"},
      {"paged search", paged, where(), " WHERE `A` = 'a' LIMIT 2,3", true},
      {"find all with -uselimit", paged, where(datasourceFindAll), "", false},
      {"search without -uselimit", inputs({col("A", "a")}), where(), " WHERE `A` = 'a'", false},
      {"begins with a text holding NUL", inputs({col("A", std::string("a\0%", 3), vcapi_datasourceOpBW)}), where(),
       " WHERE substr(hex(lower(`A`)),1,6) = hex(lower(CAST(X'610025' AS TEXT)))"},
      {"list item closing the list", inputs({col("A", "1) OR (1=1", vcapi_datasourceOpNIN)}), where(),
       " WHERE `A` NOT IN ('1) OR (1=1')"},
      {"bracket in a table name", inputs({}), [](Builder& b) { b.quotedName("a]b`c"); }, "`a]b``c`"},
  };
}

TEST(SqlBuildSQLite, BuildsEachCase) {
  for (const SQLiteCase& c : cases()) {
    Builder b(Dialect::SQLite, c.request);
    c.build(b);
    EXPECT_EQ(b.sql, c.expected) << c.what;
    EXPECT_EQ(b.wroteLimit(), c.limited) << c.what;
    EXPECT_FALSE(b.failed()) << c.what;
  }
}

}  // namespace sqlbuild_sqlite
