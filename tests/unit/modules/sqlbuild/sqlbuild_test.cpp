// The SQL builder on requests made by hand, both dialects, with the MySQL
// connection's escaping stood in for by the two forms it takes (backslash
// escapes, and NO_BACKSLASH_ESCAPES); no server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/sqlbuild/sqlbuild.h"

namespace {

using sqlbuild::Builder;
using sqlbuild::Column;
using sqlbuild::Dialect;
using sqlbuild::Request;

// What the client library's escaping writes with backslash escapes on.
bool backslashEscape(std::string_view raw, std::string& out) {
  // The view carries its length, so a NUL inside the value is reached and escaped like any other
  // byte. The hook appends to out and leaves what is already there.
  for (char c : raw) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // In a LIKE pattern this doubling comes on top of the pattern's own. The value a\b first
      // becomes a\\b for LIKE and then a\\\\b for the string literal, which is the four
      // backslashes the table expects. The backslash put before a wildcard stays single, so 50%
      // gives 50\%.
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\x1a': out += "\\Z"; break;
      default: out += c;
    }
  }
  return true;
}

// And with NO_BACKSLASH_ESCAPES.
bool quoteDoubling(std::string_view raw, std::string& out) {
  for (char c : raw) {
    out += c;
    // Only the quote is special in this mode; a backslash passes through unchanged. The LIKE
    // pattern for a\b therefore ends up with two backslashes, not four, and the table expects an
    // ESCAPE clause naming the backslash.
    if (c == '\'') out += '\'';
  }
  return true;
}

// A connection whose set holds only ASCII.
bool asciiOnly(std::string_view raw, std::string& out) {
  // The element type must be unsigned: where char is signed, bytes above 127 are negative and the
  // test would let them through. The whole value is checked before any of it is written, so a
  // refusal leaves out untouched.
  for (unsigned char c : raw)
    if (c > 127) return false;
  return backslashEscape(raw, out);
}

// Builds a text column compared for equality unless told otherwise. An empty value still counts as
// present, which keeps it apart from nul: the former gives = '' and the latter IS NULL.
Column col(std::string name, std::string value, uint32_t op = vcapi_datasourceOpEQ,
           uint32_t type = VESSA_TYPE_TEXT) {
  Column c;
  c.name = std::move(name);
  c.present = true;
  c.data = std::move(value);
  c.op = op;
  c.valueType = type;
  return c;
}

// Sets neither present nor data; the null type marks the value. The operator still matters:
// equality gives IS NULL, NOT gives IS NOT NULL, and an ordering operator such as > drops the
// criterion.
Column nul(std::string name, uint32_t op = vcapi_datasourceOpEQ) {
  Column c;
  c.name = std::move(name);
  c.op = op;
  c.valueType = VESSA_TYPE_NULL;
  return c;
}

// Groups are ordinary inputs with reserved names, so their place in the list decides what they
// enclose. The word is taken in either case, as the rows with or and OR show.
Column open(const char* word) { return col("-opbegin", word); }
Column close() { return col("-opend", ""); }

// The logical operator joins criteria outside any group. Inside an or group the group's own word
// takes over.
Request inputs(std::vector<Column> columns, uint32_t logical = vcapi_datasourceOpAND) {
  Request r;
  r.logicalOp = logical;
  r.inputs = std::move(columns);
  return r;
}

// Picks the pretended connection for a MySQL case. SQLite cases ignore it, as they are built
// without hooks.
enum class Mode { Backslash, NoBackslash, Ascii };

// One request, one clause-building call and the exact SQL it must give. When fails is set, the
// expected text is not compared, only that the builder reports the failure.
struct BuildCase {
  const char* what;
  Dialect dialect;
  Request request;
  std::function<void(Builder&)> build;
  std::string expected;
  Mode mode = Mode::Backslash;
  bool fails = false;
};

// Captures by value because the returned function runs later, from the case table, when these
// parameters are gone.
auto where(int32_t action = datasourceSearch, bool useLimit = false) {
  return [=](Builder& b) { b.searchCriteria(action, useLimit); };
}

// Takes a list of bytes since a C string would end at the first zero. The list 0, 255 gives a
// two-byte string, written as X'00FF'.
std::string blob(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The requests built first are those that need more than inputs, such as keys, sorts or a range.
// Several rows pin down how hostile or odd values stay inside their literal: an IN value is split
// at commas and each item quoted, so 1,2 gives ('1','2'), while 1) OR (1=1 has no comma and stays
// one quoted item.
std::vector<BuildCase> cases() {
  // Rows with the same input for both dialects show where they part. A column named a`b is cut to
  // a for MySQL, but SQLite keeps it whole with the backtick doubled. A quote in a value gets a
  // backslash from the MySQL hook and is doubled for SQLite.
  const Dialect M = Dialect::MySQL;
  const Dialect S = Dialect::SQLite;
  Request limited = inputs({col("A", "a")});
  // A negative maximum means no bound: the clause is still written, with 2147483647, the largest
  // signed 32-bit number, as the row count.
  limited.max = -1;
  Request sorted = inputs({});
  // The sort without a name is skipped along with its comma, so two entries remain. Ascending
  // order writes no word, and the list ends in a space.
  sorted.sorts = {{"a", vcapi_datasourceSortAscending}, {"", vcapi_datasourceSortDescending},
                  {"b", vcapi_datasourceSortDescending}};
  Request random = inputs({col("-sortrandom", "")});
  // The random order is added after the named sorts instead of replacing them, giving a and then
  // RAND().
  random.sorts = {{"a", vcapi_datasourceSortAscending}};
  Request returns = inputs({});
  // Unlike an empty sort, an empty return field keeps its place, so the list shows two commas in a
  // row.
  returns.returns = {"id", "", "a`b"};
  Request keysFirst = inputs({col("B", "b")});
  // With both inputs and keys given, update and delete search by the keys. An update whose keys
  // are missing gets no criteria at all; it does not fall back on its inputs.
  keysFirst.keys = {col("K", "k")};
  // The option limits only SQLite searches. There it yields LIMIT 5,10 even though the caller's
  // flag is false, and a find-all gets no limit even with the flag true. For MySQL the flag alone
  // decides, and the option is just left out of the criteria.
  Request useLimit = inputs({col("-uselimit", ""), col("A", "a")});
  useLimit.skip = 5;
  useLimit.max = 10;
  // In the group rows, or, A, B, close, C gives (A OR B) AND C: the group's word joins its members
  // and the request's operator joins the group to what follows. A not group puts NOT before its
  // parenthesis and is joined by the word around it. An empty group writes neither parentheses nor
  // a joining word, and a close marker without an open group is ignored.
  return {
      {"or of two columns", M, inputs({col("A", "1"), col("B", "2")}, vcapi_datasourceOpOR), where(),
       " WHERE `A` = '1' OR `B` = '2'"},
      {"or of two columns", S, inputs({col("A", "1"), col("B", "2")}, vcapi_datasourceOpOR), where(),
       " WHERE `A` = '1' OR `B` = '2'"},
      {"or group then a column", M, inputs({open("or"), col("A", "a"), col("B", "b"), close(), col("C", "c")}),
       where(), " WHERE (`A` = 'a' OR `B` = 'b') AND `C` = 'c'"},
      {"or group then a column", S, inputs({open("OR"), col("A", "a"), col("B", "b"), close(), col("C", "c")}),
       where(), " WHERE (`A` = 'a' OR `B` = 'b') AND `C` = 'c'"},
      {"not group joined by the enclosing word", M,
       inputs({open("or"), open("not"), col("A", "a"), close(), col("B", "b"), close()}), where(),
       " WHERE (NOT (`A` = 'a') OR `B` = 'b')"},
      {"not group at the top", M, inputs({open("not"), col("A", "a"), close(), col("B", "b")}), where(),
       " WHERE NOT (`A` = 'a') AND `B` = 'b'"},
      {"empty group leaves no trace", M, inputs({col("A", "a"), open("or"), close(), col("B", "b")}), where(),
       " WHERE `A` = 'a' AND `B` = 'b'"},
      {"group left open at the end", M, inputs({col("A", "a"), open("or")}), where(), " WHERE `A` = 'a'"},
      {"outermost close marker first", M, inputs({close(), col("A", "a")}), where(), " WHERE `A` = 'a'"},
      {"outermost close marker between", M, inputs({col("A", "a"), close(), col("B", "b"), close()}), where(),
       " WHERE `A` = 'a' AND `B` = 'b'"},
      {"no criteria", M, inputs({}), where(datasourceDelete), ""},
      {"null value", M, inputs({nul("A")}), where(), " WHERE `A` IS NULL"},
      {"null value, not", M, inputs({nul("A", vcapi_datasourceOpNOT)}), where(), " WHERE `A` IS NOT NULL"},
      {"empty value", M, inputs({col("A", "")}), where(), " WHERE `A` = ''"},
      {"empty and null under > dropped", M,
       inputs({col("A", "", vcapi_datasourceOpGT), nul("B", vcapi_datasourceOpGT), col("C", "c")}), where(),
       " WHERE `C` = 'c'"},
      {"begins with wildcards", M, inputs({col("A", "50%_x", vcapi_datasourceOpBW)}), where(),
       " WHERE `A` LIKE '50\\%\\_x%'"},
      {"begins with wildcards", S, inputs({col("A", "50%_x", vcapi_datasourceOpBW)}), where(),
       " WHERE `A` LIKE '50\\%\\_x%' ESCAPE '\\'"},
      {"begins with wildcards, no backslash escapes", M, inputs({col("A", "50%_x", vcapi_datasourceOpBW)}), where(),
       " WHERE `A` LIKE '50\\%\\_x%' ESCAPE '\\'", Mode::NoBackslash},
      {"contains", M, inputs({col("A", "abc", vcapi_datasourceOpCT)}), where(), " WHERE `A` LIKE '%abc%'"},
      {"contains", S, inputs({col("A", "abc", vcapi_datasourceOpCT)}), where(), " WHERE `A` LIKE '%abc%'"},
      {"ends with, not", M, inputs({col("A", "abc", vcapi_datasourceOpNEW)}), where(),
       " WHERE `A` NOT LIKE '%abc'"},
      {"backslash matches itself", M, inputs({col("A", "a\\b", vcapi_datasourceOpBW)}), where(),
       " WHERE `A` LIKE 'a\\\\\\\\b%'"},
      {"backslash matches itself, no backslash escapes", M, inputs({col("A", "a\\b", vcapi_datasourceOpBW)}),
       where(), " WHERE `A` LIKE 'a\\\\b%' ESCAPE '\\'", Mode::NoBackslash},
      {"quote in a pattern", M, inputs({col("A", "o'k", vcapi_datasourceOpCT)}), where(),
       " WHERE `A` LIKE '%o\\'k%'"},
      {"column cut at a backtick", M, inputs({col("a`b", "1")}), where(), " WHERE `a` = '1'"},
      {"column cut at # and --, leading backtick", M,
       inputs({col("a#b", "1"), col("c--d", "2"), col("`e", "3"), col(std::string("f\0g", 3), "4")}), where(),
       " WHERE `a` = '1' AND `c` = '2' AND `e` = '3' AND `f` = '4'"},
      {"column with a backtick doubled", S, inputs({col("a`b", "1"), col(std::string("f\0g", 3), "4")}), where(),
       " WHERE `a``b` = '1' AND `f` = '4'"},
      {"limit without maximum", M, limited, where(datasourceSearch, true), " WHERE `A` = 'a' LIMIT 0,2147483647"},
      {"limit for find all", M, limited, where(datasourceFindAll, true), " LIMIT 0,2147483647"},
      {"limit only with -uselimit", S, useLimit, where(datasourceSearch, false), " WHERE `A` = 'a' LIMIT 5,10"},
      {"find all never limited", S, useLimit, where(datasourceFindAll, true), ""},
      {"-uselimit is no criterion", M, useLimit, where(datasourceSearch, false), " WHERE `A` = 'a'"},
      {"search without keys uses inputs, others keys", M, keysFirst, where(datasourceUpdate), " WHERE `K` = 'k'"},
      {"update without keys has no criteria", M, inputs({col("A", "a")}), where(datasourceUpdate), ""},
      {"in list item by item", M, inputs({col("A", "1,2", vcapi_datasourceOpIN)}), where(),
       " WHERE `A` IN ('1','2')"},
      {"in list cannot close early", M, inputs({col("A", "1) OR (1=1", vcapi_datasourceOpNIN)}), where(),
       " WHERE `A` NOT IN ('1) OR (1=1')"},
      {"in list item by item", S, inputs({col("A", "1,x'y", vcapi_datasourceOpIN)}), where(),
       " WHERE `A` IN ('1','x''y')"},
      {"full text", M, inputs({col("A", "w", vcapi_datasourceOpFT)}), where(), " WHERE MATCH(`A`) AGAINST ('w')"},
      {"group by quoted whole", M, inputs({col("-groupby", "g`x"), col("-groupby", ""), col("A", "a")}), where(),
       " WHERE `A` = 'a' GROUP BY `g``x`"},
      {"group by only for search", M, keysFirst, where(datasourceDelete), " WHERE `K` = 'k'"},
      {"sort list", M, sorted, [](Builder& b) { b.sortClause(); }, " ORDER BY `a`,`b` DESC "},
      {"sort list then random", M, random, [](Builder& b) { b.sortClause(); }, " ORDER BY `a`,RAND()"},
      {"return fields", M, returns, [](Builder& b) { b.returnFields(); }, "`id`,,`a`"},
      {"all fields", S, inputs({}), [](Builder& b) { b.returnFields(); }, "*"},
      {"quoted names", M, inputs({}), [](Builder& b) { b.quotedName("d`b").append(".").quotedName(std::string("t\0u", 3)); },
       "`d``b`.`t`"},
      {"repeated columns joined", M, inputs({col("tags", "x"), col("TAGS", "y"), nul("tags")}),
       [](Builder& b) { b.updateAssignments(); }, " SET `tags` = 'x,y'"},
      {"repeated columns only when spelled alike", S, inputs({col("tags", "x"), col("tags", "y"), col("TAGS", "z")}),
       [](Builder& b) { b.updateAssignments(); }, " SET `tags` = 'x,y',`TAGS` = 'z'"},
      {"insert lists", M, inputs({col("a", "1"), nul("b"), col("-x", "y")}), [](Builder& b) { b.insertLists(); },
       " (`a`,`b`) VALUES ('1',NULL)"},
      {"no input, no lists", M, inputs({col("-x", "y")}), [](Builder& b) { b.insertLists().updateAssignments(); }, ""},
      {"quotes escaped", M, inputs({col("a", "' OR '1'='1")}), [](Builder& b) { b.insertLists(); },
       " (`a`) VALUES ('\\' OR \\'1\\'=\\'1')"},
      {"quotes doubled", S, inputs({col("a", "' OR '1'='1")}), [](Builder& b) { b.insertLists(); },
       " (`a`) VALUES (''' OR ''1''=''1')"},
      {"text holding NUL", S, inputs({col("a", std::string("a\0b", 3))}), [](Builder& b) { b.insertLists(); },
       " (`a`) VALUES (CAST(X'610062' AS TEXT))"},
      {"bytes in hexadecimal", S, inputs({col("a", blob({0, 255}), vcapi_datasourceOpEQ, VESSA_TYPE_BLOB)}), where(),
       " WHERE `a` = X'00FF'"},
      {"bytes in hexadecimal", M, inputs({col("a", blob({0, 255}), vcapi_datasourceOpEQ, VESSA_TYPE_BLOB)}),
       [](Builder& b) { b.insertLists(); }, " (`a`) VALUES (X'00FF')"},
      {"empty bytes", S, inputs({col("a", "", vcapi_datasourceOpEQ, VESSA_TYPE_BLOB)}),
       [](Builder& b) { b.insertLists(); }, " (`a`) VALUES (X'')"},
      {"value the set cannot hold", M, inputs({col("a", "\xc3\xa9")}), [](Builder& b) { b.insertLists(); }, "",
       Mode::Ascii, true},
      {"name the set cannot hold", M, inputs({col("\xc3\xa9", "x")}), [](Builder& b) { b.insertLists(); }, "",
       Mode::Ascii, true},
  };
}

TEST(SqlBuild, BuildsEachCase) {
  for (const BuildCase& c : cases()) {
    sqlbuild::TextHooks hooks;
    if (c.dialect == Dialect::MySQL) {
      hooks.escape = c.mode == Mode::NoBackslash ? quoteDoubling : c.mode == Mode::Ascii ? asciiOnly : backslashEscape;
      // Must agree with the escape function chosen above. When false, a LIKE pattern needs its
      // ESCAPE clause, since the backslash then has no special meaning in a literal.
      hooks.backslashEscapes = c.mode != Mode::NoBackslash;
      // Only this mode converts names, so the row with an accented column name fails on the name
      // although its value is plain ASCII.
      if (c.mode == Mode::Ascii) hooks.convertName = asciiOnly;
    }
    Builder b(c.dialect, c.request, hooks);
    c.build(b);
    // Several descriptions are used once per dialect, so the dialect is added to tell the failures
    // apart.
    std::string label = std::string(c.what) + (c.dialect == Dialect::MySQL ? " (MySQL)" : " (SQLite)");
    EXPECT_EQ(b.failed(), c.fails) << label;
    if (!c.fails) {
      EXPECT_EQ(b.sql, c.expected) << label;
    }
  }
}

TEST(SqlBuild, AnswersWhetherWhereWasWritten) {
  // An empty value under > is dropped, which leaves no criterion and so no WHERE. The false answer
  // matters most for a delete, since a DELETE without WHERE removes every row.
  Request none = inputs({col("A", "", vcapi_datasourceOpGT)});
  Builder b(Dialect::MySQL, none, {backslashEscape, {}, true});
  EXPECT_FALSE(b.searchCriteria(datasourceDelete, false));
  Request some = inputs({col("A", "a")});
  Builder c(Dialect::SQLite, some);
  EXPECT_TRUE(c.searchCriteria(datasourceSearch, false));
}

// The shape of a statement: its SQL with each plain value literal as a
// placeholder and those values as they were given; none where a value is
// written in a form a bound value would not match (LIKE, IN, full text,
// REGEXP, bytes) or the set cannot hold it.
struct ShapeCase {
  const char* what;
  Request request;
  std::function<void(Builder&)> build;
  std::string sql;
  std::string shape;  // empty: no shape
  // In the order of the placeholders and without escaping: it's is expected here, while the SQL
  // holds it\'s.
  std::vector<std::string> values;
};

TEST(SqlBuild, RecordsTheShapeOfPlainValues) {
  Request update = inputs({col("a", "new"), col("b", "")});
  update.keys = {col("K", "k'1")};
  // NULL, the limit numbers and empty bytes are written into the shape as they stand and add no
  // value. A single value in another form takes the shape from the whole statement: in the LIKE
  // row A = '1' is plain, yet no shape is left. Joined columns count as one value, so x and y for
  // the same name give one placeholder and x,y.
  std::vector<ShapeCase> shapes = {
      {"comparisons, an empty value and NULL", inputs({col("A", "it's"), col("B", "", vcapi_datasourceOpNOT), nul("C")}),
       where(datasourceSearch, true), " WHERE `A` = 'it\\'s' AND `B` <> '' AND `C` IS NULL LIMIT 0,2147483647",
       " WHERE `A` = ? AND `B` <> ? AND `C` IS NULL LIMIT 0,2147483647", {"it's", ""}},
      {"ordering operators",
       inputs({col("n", "1", vcapi_datasourceOpLT), col("n", "2", vcapi_datasourceOpLTEQ),
               col("n", "3", vcapi_datasourceOpGT), col("n", "4", vcapi_datasourceOpGTEQ)}),
       where(), " WHERE `n` < '1' AND `n` <= '2' AND `n` > '3' AND `n` >= '4'",
       " WHERE `n` < ? AND `n` <= ? AND `n` > ? AND `n` >= ?", {"1", "2", "3", "4"}},
      {"insert lists with NUL, a question mark and NULL",
       inputs({col("a", std::string("x\0y", 3)), nul("b"), col("c", "?")}), [](Builder& b) { b.insertLists(); },
       std::string(" (`a`,`b`,`c`) VALUES ('x\\0y',NULL,'?')"), " (`a`,`b`,`c`) VALUES (?,NULL,?)",
       {std::string("x\0y", 3), "?"}},
      {"update assignments and keys", update,
       [](Builder& b) { b.updateAssignments().searchCriteria(datasourceUpdate, false); },
       " SET `a` = 'new',`b` = '' WHERE `K` = 'k\\'1'", " SET `a` = ?,`b` = ? WHERE `K` = ?", {"new", "", "k'1"}},
      {"repeated names joined and options left out",
       inputs({col("a", "x"), col("-opt", "1"), col("A", "y"), col("b", "z")}), [](Builder& b) { b.insertLists(); },
       " (`a`,`b`) VALUES ('x,y','z')", " (`a`,`b`) VALUES (?,?)", {"x,y", "z"}},
      {"empty bytes stay a constant", inputs({col("a", "", vcapi_datasourceOpEQ, VESSA_TYPE_BLOB)}),
       [](Builder& b) { b.insertLists(); }, " (`a`) VALUES (X'')", " (`a`) VALUES (X'')", {}},
      {"LIKE", inputs({col("A", "1"), col("B", "b", vcapi_datasourceOpBW)}), where(),
       " WHERE `A` = '1' AND `B` LIKE 'b%'", "", {}},
      {"IN", inputs({col("A", "1,2", vcapi_datasourceOpIN), col("B", "1")}), where(),
       " WHERE `A` IN ('1','2') AND `B` = '1'", "", {}},
      {"full text", inputs({col("A", "w", vcapi_datasourceOpFT)}), where(), " WHERE MATCH(`A`) AGAINST ('w')", "", {}},
      {"REGEXP", inputs({col("A", "^a", vcapi_datasourceOpRX)}), where(), " WHERE `A` REGEXP '^a'", "", {}},
      {"bytes", inputs({col("a", blob({0, 255}), vcapi_datasourceOpEQ, VESSA_TYPE_BLOB)}),
       [](Builder& b) { b.insertLists(); }, " (`a`) VALUES (X'00FF')", "", {}},
  };
  for (const ShapeCase& c : shapes) {
    Builder b(Dialect::MySQL, c.request, {backslashEscape, {}, true});
    // Has to come before the clauses are built; recording is off unless asked for.
    b.recordShape();
    c.build(b);
    EXPECT_EQ(b.sql, c.sql) << c.what;
    EXPECT_EQ(b.hasShape(), !c.shape.empty()) << c.what;
    if (!c.shape.empty()) {
      EXPECT_EQ(b.shape(), c.shape) << c.what;
      EXPECT_EQ(b.shapeValues(), c.values) << c.what;
      EXPECT_TRUE(b.shapeIs(c.shape)) << c.what;
      // One character more or less must be refused, so neither a prefix nor an extension passes as
      // the same shape.
      EXPECT_FALSE(b.shapeIs(c.shape + "?")) << c.what;
      EXPECT_FALSE(b.shapeIs(c.shape.substr(0, c.shape.size() - 1))) << c.what;
      // The full SQL matches only when nothing was replaced by a placeholder, as in the row with
      // empty bytes, where both texts are equal.
      EXPECT_EQ(b.shapeIs(c.sql), c.sql == c.shape) << c.what;
    }
  }
}

// Statements of one shape hash alike whatever their values, and each is
// the other's shape; another column is another shape.
TEST(SqlBuild, HashesAndComparesShapesWithoutValues) {
  // The values differ in length and one is itself a question mark, so neither may leak into the
  // shape or its hash. The third request repeats the first one's values under another column name,
  // which must be enough to set it apart.
  Request first = inputs({col("a", "1"), col("b", "it's")});
  Request second = inputs({col("a", "22222"), col("b", "?")});
  Request other = inputs({col("a", "1"), col("c", "it's")});
  auto built = [](const Request& r) {
    auto b = std::make_unique<Builder>(Dialect::MySQL, r, sqlbuild::TextHooks{backslashEscape, {}, true});
    b->recordShape();
    b->append("INSERT INTO t").insertLists();
    return b;
  };
  auto one = built(first), two = built(second), three = built(other);
  EXPECT_EQ(one->shapeHash(), two->shapeHash());
  EXPECT_TRUE(one->shapeIs(two->shape()));
  EXPECT_TRUE(two->shapeIs(one->shape()));
  EXPECT_NE(one->shapeHash(), three->shapeHash());
  // Different texts can share a hash, so the comparison has to tell the shapes apart by itself.
  EXPECT_FALSE(three->shapeIs(one->shape()));
}

TEST(SqlBuild, HasNoShapeUnaskedOrUnwritable) {
  Request plain = inputs({col("A", "a")});
  Builder unasked(Dialect::MySQL, plain, {backslashEscape, {}, true});
  unasked.searchCriteria(datasourceSearch, false);
  EXPECT_FALSE(unasked.hasShape());
  // The first value can be written and the second cannot, so the failure comes after a placeholder
  // could already have been recorded. The half-built shape must not be offered.
  Request accented = inputs({col("A", "a"), col("B", "\xc3\xa9")});
  Builder narrow(Dialect::MySQL, accented, {asciiOnly, asciiOnly, true});
  narrow.recordShape();
  narrow.searchCriteria(datasourceSearch, false);
  EXPECT_TRUE(narrow.failed());
  EXPECT_FALSE(narrow.hasShape());
  // Through the connection's conversion, values are those of its set.
  Builder ascii(Dialect::MySQL, plain, {asciiOnly, [](std::string_view raw, std::string& out) {
                                          // The marks around the text make the conversion visible:
                                          // the recorded value is <a>, which shows that it went
                                          // through this hook and not just through the escaping,
                                          // which would have left a plain a.
                                          out = "<" + std::string(raw) + ">";
                                          return true;
                                        }, true});
  ascii.recordShape();
  ascii.searchCriteria(datasourceSearch, false);
  EXPECT_EQ(ascii.shapeValues(), std::vector<std::string>{"<a>"});
}

}  // namespace
