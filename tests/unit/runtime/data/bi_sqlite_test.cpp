// The sqlite3 and sqlite3_stmt types: connections that copies do not share,
// what prepare takes of a text, exact 64-bit integers, text as UTF-16, the
// SQL functions, a database the sqlite3 tool reads back alike, handles that
// go back to SQLite whatever order they are given up in, and the trace.
#include <sqlite3.h>

#include <cmath>
#include <strings.h>

#include <cstdio>
#include <regex>

#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/data/data_test_support.h"

namespace {

// Calls go through the binding's own methods, as a script's would. Objects used over several calls
// pass through h.keep, which holds them against collection; a test that wants its connection
// collected leaves that out.
class SqliteTest : public DataNativesTest {
 protected:
  // A connection of the harness, open on the scratch folder's database.
  protean openDb(const std::string& name = "t.db") {
    protean db = h.keep(unbound(u"sqlite3"));
    call(db, u"open", {str(dir / name)});
    expectNoFailure();
    return db;
  }
  protean prepare(protean db, const std::string& sql) { return h.keep(call(db, u"prepare", {str(sql)})); }
  int64_t step(protean stmt) { return integer(call(stmt, u"step")); }
  // Every statement runs to its end.
  void exec(protean db, const std::string& sql) {
    protean st = prepare(db, sql);
    // SQLITE_DONE on the first step means no row came back, so a select that finds something does
    // not belong here.
    EXPECT_EQ(step(st), SQLITE_DONE) << sql;
    // Finalized at once, so that no statement lingers to hold the connection or count in the
    // memory checks.
    call(st, u"finalize");
  }
  // The one row of the query, each column as its describeValue.
  std::vector<std::string> row(protean db, const std::string& sql, const std::vector<const char16_t*>& columns) {
    protean st = prepare(db, sql);
    EXPECT_EQ(step(st), SQLITE_ROW) << sql;
    std::vector<std::string> out;
    // The list names accessor methods, not columns: the k-th method is called on column k, so
    // column_double followed by column_type reads column 0 as a decimal and gives the storage
    // class of column 1.
    for (size_t k = 0; k < columns.size(); ++k) out.push_back(valueText(call(st, columns[k], {i(static_cast<int64_t>(k))})));
    call(st, u"finalize");
    return out;
  }
};

TEST_F(SqliteTest, ACopyOfAnOpenConnectionIsNotOpen) {
  protean db = openDb();
  protean copy = h.keep(prim_ascopy(h.slot(), db));
  // errcode asks for an open connection, so it shows whether the copy got the handle. The original
  // has to go on working after the copy's failure, which the next calls check.
  call(copy, u"errcode");
  expectFailure(-1, "SQLite3 database must be open");
  EXPECT_EQ(integer(call(db, u"errcode")), SQLITE_OK);
  exec(db, "create table t(a)");
  expectNoFailure();
}

TEST_F(SqliteTest, AConnectionNotOpenRefusesItsMethods) {
  protean db = h.keep(unbound(u"sqlite3"));
  // The SQL given to prepare is valid, so the closed connection is the one reason left for it to
  // fail.
  const std::vector<std::pair<const char16_t*, std::vector<protean>>> calls = {
      {u"prepare", {str("select 1")}}, {u"last_insert_rowid", {}}, {u"total_changes", {}},
      {u"interrupt", {}},              {u"errcode", {}},           {u"errmsg", {}}};
  for (const auto& [method, args] : calls) {
    call(db, method, args);
    expectFailure(-1, "SQLite3 database must be open");
  }
  // These do nothing on a connection that is not open.
  EXPECT_TRUE(isVoid(call(db, u"close")));
  EXPECT_TRUE(isVoid(call(db, u"addmathfunctions")));
  expectNoFailure();
}

TEST_F(SqliteTest, PrepareTakesTheFirstStatementOnly) {
  protean db = openDb();
  protean st = prepare(db, "select 1; select 2");
  EXPECT_EQ(step(st), SQLITE_ROW);
  EXPECT_EQ(integer(call(st, u"column_int64", {i(0)})), 1);
  // Done after a single row: the second select was not run.
  EXPECT_EQ(step(st), SQLITE_DONE);
  // SQLite itself reports no error for a text without a statement and just gives none back, so the
  // code -1 and the message are the binding's own. The syntax error below carries SQLite's code
  // and text.
  for (const char* empty : {"", "  -- a comment only"}) {
    call(db, u"prepare", {str(empty)});
    expectFailure(-1, "Unable to prepare statement");
  }
  call(db, u"prepare", {str("select from")});
  expectFailure(SQLITE_ERROR, "near \"from\": syntax error");
}

TEST_F(SqliteTest, IntegersKeepAll64Bits) {
  protean db = openDb();
  exec(db, "create table n(v integer)");
  // 2^53 + 1 = 9007199254740993 is the first positive integer a double cannot hold; a detour
  // through a decimal would give ...992. The two limits and -1 cover the sign and the top bits.
  const int64_t values[] = {(int64_t{1} << 53) + 1, INT64_MAX, INT64_MIN, -1};
  protean insert = prepare(db, "insert into n values(?)");
  for (int64_t v : values) {
    EXPECT_EQ(integer(call(insert, u"bind_int", {i(1), h.keep(MakeIntProtean(h.slot(), v))})), SQLITE_OK);
    EXPECT_EQ(step(insert), SQLITE_DONE);
    // A statement that has been stepped must be reset before it is bound again, or SQLite answers
    // SQLITE_MISUSE.
    EXPECT_EQ(integer(call(insert, u"reset")), SQLITE_OK);
  }
  protean query = prepare(db, "select v from n order by rowid");
  for (int64_t v : values) {
    ASSERT_EQ(step(query), SQLITE_ROW);
    EXPECT_EQ(describeValue(call(query, u"column_int64", {i(0)})), std::to_string(v));
  }
  // Four rows went into a new table, so the last rowid is 4. Creating the table adds nothing to
  // the changes counted next.
  EXPECT_EQ(describeValue(call(db, u"last_insert_rowid")), "4");
  EXPECT_EQ(describeValue(call(db, u"total_changes")), "4");
}

TEST_F(SqliteTest, TextTravelsAsUtf16) {
  protean db = openDb();
  // Surrogate pairs become one code point again on the way back, and
  // SQLite counts them as one character.
  const std::vector<int> text = {'a', 0xE9, 0x20AC, 0x1F600, 0x10FFFF, 'z'};
  // ?1 stands twice but is one parameter, bound once; ?2 can be looked up under that name.
  protean st = prepare(db, "select ?1, length(?1), ?2");
  protean bound = codePoints(text);
  EXPECT_EQ(integer(call(st, u"bind_text", {i(1), bound})), SQLITE_OK);
  EXPECT_EQ(integer(call(st, u"bind_parameter_index", {str("?2")})), 2);
  call(st, u"bind_null", {i(2)});
  // SQLite took its own copy.
  as_object<vessa_string>(bound)->text.str().assign(1, 'x');
  // The string was overwritten with a single x after it was bound. A statement still pointing at
  // it would now give that x.
  ASSERT_EQ(step(st), SQLITE_ROW);
  EXPECT_EQ(elements(call(st, u"column_text", {i(0)})), text);
  // Six characters, though the text takes eight UTF-16 units, two for each of the code points
  // above 0xFFFF.
  EXPECT_EQ(integer(call(st, u"column_int64", {i(1)})), static_cast<int64_t>(text.size()));
  // NULL reads as an empty text, so the column type is what tells it from a real one.
  EXPECT_EQ(utf8(call(st, u"column_text", {i(2)})), "");
  EXPECT_EQ(integer(call(st, u"column_type", {i(2)})), SQLITE_NULL);
  // A computed column such as length() has no declared type.
  EXPECT_EQ(utf8(call(st, u"column_decltype", {i(1)})), "");
  call(st, u"bind_parameter_index", {str(":absent")});
  expectFailure(-1, "The indicated bind parameter name was not found");
}

// A NUL inside a bound text is stored and read back with the rest.
TEST_F(SqliteTest, TextKeepsANulInside) {
  protean db = openDb();
  // The zeros stand in the middle and at the end: reading up to the first would give one element,
  // and dropping a closing one would give four.
  const std::vector<int> text = {'a', 0, 'b', 0xE9, 0};
  protean st = prepare(db, "select ?1, length(CAST(?1 AS BLOB))");
  EXPECT_EQ(integer(call(st, u"bind_text", {i(1), codePoints(text)})), SQLITE_OK);
  ASSERT_EQ(step(st), SQLITE_ROW);
  EXPECT_EQ(elements(call(st, u"column_text", {i(0)})), text);
}

TEST_F(SqliteTest, ColumnsOfEachStorageClass) {
  protean db = openDb();
  exec(db, "create table c(i integer, r real, t text, b blob, n)");
  protean ins = prepare(db, "insert into c values(?, ?, ?, ?, ?)");
  // The statement has five parameters. Binding a seventh is refused and must not disturb the five
  // bound next; the same call further down checks the code.
  call(ins, u"bind_int", {i(7), i(0)});
  // Parameters are counted from 1, columns from 0.
  call(ins, u"bind_int", {i(1), i(-42)});
  call(ins, u"bind_double", {i(2), vessa_box_decimal(2.5)});
  call(ins, u"bind_text", {i(3), str("tee")});
  // The length is given because the bytes begin with a NUL.
  call(ins, u"bind_blob", {i(4), bytes(std::string("\0\1\2", 3))});
  call(ins, u"bind_null", {i(5)});
  EXPECT_EQ(integer(call(ins, u"bind_int", {i(7), i(0)})), SQLITE_RANGE);
  EXPECT_EQ(step(ins), SQLITE_DONE);
  protean q = prepare(db, "select * from c");
  ASSERT_EQ(step(q), SQLITE_ROW);
  EXPECT_EQ(integer(call(q, u"column_count")), 5);
  const char* names[] = {"i", "r", "t", "b", "n"};
  const char* decltypes[] = {"integer", "real", "text", "blob", ""};
  const int types[] = {SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(utf8(call(q, u"column_name", {i(k)})), names[k]);
    EXPECT_EQ(strcasecmp(utf8(call(q, u"column_decltype", {i(k)})).c_str(), decltypes[k]), 0) << k;
    EXPECT_EQ(integer(call(q, u"column_type", {i(k)})), types[k]);
  }
  EXPECT_EQ(integer(call(q, u"column_int64", {i(0)})), -42);
  EXPECT_EQ(vessa_unbox_decimal(call(q, u"column_double", {i(1)})), 2.5);
  EXPECT_EQ(utf8(call(q, u"column_text", {i(2)})), "tee");
  EXPECT_EQ(bytesText(call(q, u"column_blob", {i(3)})), std::string("\0\1\2", 3));
  // A NULL column gives an empty bytes object here, not void.
  protean nullBlob = call(q, u"column_blob", {i(4)});
  EXPECT_TRUE(isBytes(nullBlob));
  EXPECT_EQ(bytesText(nullBlob), "");
  // An index past the last column gives an empty name.
  EXPECT_EQ(utf8(call(q, u"column_name", {i(9)})), "");
}

TEST_F(SqliteTest, TheMathFunctions) {
  protean db = openDb();
  // The function is missing until addmathfunctions has been called on this connection.
  call(db, u"prepare", {str("select distance(0, 0, 3, 4)")});
  expectFailure(SQLITE_ERROR, "no such function: distance");
  call(db, u"addmathfunctions");
  // distance is the root of 3 * 3 + 4 * 4 = 25. A NULL exponent counts as 0, so pow(2, NULL) is 1.
  EXPECT_EQ(row(db, "select distance(0, 0, 3, 4), pow(2, NULL), sqrt(16), pow(2, 10)",
                {u"column_double", u"column_double", u"column_double", u"column_double"}),
            (std::vector<std::string>{"5", "1", "4", "1024"}));
  // A NULL base or a NULL under the root gives NULL, whereas distance takes NULL as 0: from (0, 0)
  // to (3, 4) is 5 again.
  EXPECT_EQ(row(db, "select sqrt(NULL), pow(NULL, 2), distance(NULL, NULL, 3, 4)",
                {u"column_type", u"column_type", u"column_double"}),
            (std::vector<std::string>{std::to_string(SQLITE_NULL), std::to_string(SQLITE_NULL), "5"}));
}

// The sqlite3 tool's dump of a database.
std::string dumpOf(const std::string& path) {
  std::string out;
  // If the command cannot be started the dump stays empty, so a caller comparing two dumps has to
  // check that one of them holds something.
  if (FILE* p = popen(("sqlite3 '" + path + "' .dump").c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

TEST_F(SqliteTest, TheSqliteToolReadsBackWhatTheBindingWrote) {
  // The same rows, bound by the binding into one database and written as
  // SQL literals by the tool into another: their dumps agree.
  const std::string schema = "create table r(i integer, d real, t text, b blob, n)";
  protean db = openDb("bound.db");
  // Both databases are made from this same text, since a dump repeats the create statement as it
  // was written.
  exec(db, schema);
  protean ins = prepare(db, "insert into r values(?, ?, ?, ?, ?)");
  call(ins, u"bind_int", {i(1), h.keep(MakeIntProtean(h.slot(), (int64_t{1} << 53) + 1))});
  call(ins, u"bind_double", {i(2), vessa_box_decimal(0.25)});
  call(ins, u"bind_text", {i(3), codePoints({'O', 0xE9, 0x1F600, '\''})});
  call(ins, u"bind_blob", {i(4), bytes(std::string("\x00\xff", 2))});
  call(ins, u"bind_null", {i(5)});
  EXPECT_EQ(step(ins), SQLITE_DONE);
  call(ins, u"finalize");
  // The connection is closed before the tool opens the file.
  call(db, u"close");
  const std::string literal = dir / "literal.db";
  // The same values as bound above: 2^53 + 1, the text as UTF-8 with its quote doubled for SQL,
  // and the blob in hex.
  const std::string sql = schema + "; insert into r values(9007199254740993, 0.25, 'O\xC3\xA9\xF0\x9F\x98\x80''', x'00ff', NULL);";
  ASSERT_EQ(std::system(("sqlite3 '" + literal + "' \"" + sql + "\"").c_str()), 0);
  const std::string bound = dumpOf(dir / "bound.db");
  // Two empty dumps would agree as well, so the number has to be found in one first.
  EXPECT_NE(bound.find("9007199254740993"), std::string::npos) << bound;
  EXPECT_EQ(bound, dumpOf(literal));
}

TEST_F(SqliteTest, AStatementOutlivesItsConnection) {
  // SQLite's first opening may allocate memory that stays for the process. Doing it before the
  // count is taken keeps that out of the comparison, and this connection stays open, so its own
  // memory is in both counts.
  openDb("warm.db");
  const sqlite3_int64 before = sqlite3_memory_used();
  protean st;
  {
    // Not passed to h.keep, unlike in openDb, so that the connection object can be collected after
    // this block.
    protean db = unbound(u"sqlite3");
    call(db, u"open", {str(dir / "s.db")});
    st = h.keep(call(db, u"prepare", {str("select 42")}));
  }
  // Nothing holds the connection now but the last call's frame.
  unbound(u"zlib_version");
  (*h.slot())->pool.collect();
  // The connection object was given up before the first step, so the SQLite handle beneath it has
  // to last as long as the statement.
  ASSERT_EQ(step(st), SQLITE_ROW);
  EXPECT_EQ(integer(call(st, u"column_int64", {i(0)})), 42);
  call(st, u"finalize");
  // Finalizing the last statement must give back the connection too; a handle still held would
  // keep the count above the earlier one.
  EXPECT_EQ(sqlite3_memory_used(), before);
  // A connection closed while its statement is prepared.
  protean db = openDb("c.db");
  protean kept = prepare(db, "select 7");
  call(db, u"close");
  ASSERT_EQ(step(kept), SQLITE_ROW);
  call(kept, u"finalize");
  // Finalizing twice must do no harm. The step after it finds no statement and fails with the
  // message checked below.
  call(kept, u"finalize");
  call(kept, u"step");
  expectFailure(-1, "First parameter must be a sqlite3_stmt");
  EXPECT_EQ(sqlite3_memory_used(), before);
}

TEST_F(SqliteTest, HandlesGoBackWhenOpenFailsOrOpensAgain) {
  openDb("warm.db");
  const sqlite3_int64 before = sqlite3_memory_used();
  protean db = h.keep(unbound(u"sqlite3"));
  // The folder does not exist, so SQLite cannot make the file. It usually hands out a handle even
  // when opening fails, and the count that follows shows whether that one was closed.
  call(db, u"open", {str(dir / "missing/x.db")});
  expectFailure(SQLITE_CANTOPEN, "unable to open database file");
  EXPECT_EQ(sqlite3_memory_used(), before);
  call(db, u"open", {str(dir / "a.db")});
  // Opening again without closing has to give up the handle on a.db. One close comes later, so a
  // forgotten first handle would show in the memory count.
  call(db, u"open", {str(dir / "b.db")});
  exec(db, "create table in_b(x)");
  call(db, u"close");
  EXPECT_EQ(sqlite3_memory_used(), before);
  // The table is in the second file, so the connection had really moved on to it.
  EXPECT_NE(dumpOf(dir / "b.db").find("in_b"), std::string::npos);
}

// SQLite reads a path or an SQL text up to its first NUL: a text holding
// one would name another file, or run a shorter statement than the script
// wrote, so both are refused and nothing is made or changed.
TEST_F(SqliteTest, TextsHoldingANulAreRefused) {
  // The length 1 is needed: built from the literal alone the string would be empty.
  const std::string nul("\0", 1);
  protean fresh = h.keep(unbound(u"sqlite3"));
  call(fresh, u"open", {str(dir / ("cut.db" + nul + ".txt"))});
  expectFailure(SQLITE_CANTOPEN, "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir / "cut.db"));
  // After the refused open there is no connection, and closing is the no-op it is on a fresh
  // object.
  EXPECT_TRUE(isVoid(call(fresh, u"close")));
  protean db = openDb();
  exec(db, "create table t(k)");
  exec(db, "insert into t values(1), (2)");
  // The NUL stands in the middle, at the start and at the end. Cut at the NUL, the first text
  // would lose its condition and delete both rows; the last would lose nothing, yet is refused
  // too.
  for (const std::string& sql : {"delete from t" + nul + " where k = 1", nul + "delete from t", "select 1" + nul}) {
    protean st = call(db, u"prepare", {str(sql)});
    const bool refused = lastCall().failed;
    expectFailure(SQLITE_MISUSE, "bad parameter or other API misuse");
    // A statement that was let through is run, so that its damage shows in the row count below and
    // not just in the missing failure.
    if (!refused) step(h.keep(st));
  }
  EXPECT_EQ(row(db, "select count(*) from t", {u"column_int64"}), (std::vector<std::string>{"2"}));
}

TEST_F(SqliteTest, ChildTracesOpenAndClose) {
  if (!inChildTest()) GTEST_SKIP() << "run by TracesOpenAndCloseWhenAsked";
  protean db = openDb();
  call(db, u"close");
  // The second close has nothing to close and must print no line; the parent test looks for one.
  call(db, u"close");
}

TEST(SqliteTrace, TracesOpenAndCloseWhenAsked) {
  ScratchDir dir;
  const std::string out =
      runChildTest("SqliteTest.ChildTracesOpenAndClose", {{"VESSA9_PRINT_SQLITE_OPENCLOSE", "1"}});
  std::smatch m;
  // The match keeps iterators into out, which is why the child's output is held in a named string.
  ASSERT_TRUE(std::regex_search(out, m, std::regex("sqlite3: open 0 0x([0-9A-F]+) /\\S+/t\\.db\nsqlite3: close 0x([0-9A-F]+)\n")))
      << out;
  // The address printed at close has to be the one printed at open.
  EXPECT_EQ(m[1], m[2]);
  // Searches from the end of the match for a second close line.
  EXPECT_EQ(out.find("sqlite3: close", m.position(0) + m.length(0)), std::string::npos) << out;
  // The value 0 switches the trace off, so it is not enough that the variable is set.
  EXPECT_EQ(runChildTest("SqliteTest.ChildTracesOpenAndClose", {{"VESSA9_PRINT_SQLITE_OPENCLOSE", "0"}})
                .find("sqlite3:"),
            std::string::npos);
}

}  // namespace
