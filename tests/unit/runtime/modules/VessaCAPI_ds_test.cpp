// Data-source calls through the bridge: script threads park while pooled
// native threads run the test module's data source, answers come back to
// the right thread, and the pool's limit holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/modules/VessaCAPI.h"
#include "runtime/modules/vessa9_dsinfo.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_globals.h"
#include "tests/support/core_library.h"
#include "tests/unit/runtime/modules/capi_test_support.h"
#include "tests/unit/runtime/scheduler_harness.h"

namespace {

// One data-source call made by a script thread of its own, and what it saw.
struct DsProbe : Probe {
  const char16_t* source = u"capitest_ds";
  int32_t action = datasourceSearch;
  std::string table;
  std::string argument;  // a second argument when not empty
  std::string statement = "select 1";
  int32_t maxRows = 0;
  // The input columns, made on the calling thread.
  std::function<protean(vessa_thread**)> inputColumns;
  // What came back.
  bool failed = false;
  int64_t code = 0;
  std::string message;
  std::string answer;  // the string form of the result
  bool answeredVoid = false;
  std::string recordStatement;
  std::vector<std::string> row;
  int64_t found = -1;
};

DsProbe* dsProbeOf(vessa_thread** slot) { return static_cast<DsProbe*>(probeOf(slot)); }

void* dsDone(vessa_thread** slot) {
  DsProbe* p = dsProbeOf(slot);
  vessa_thread* th = *slot;
  // After a failure the failing frame is still current; this entry's own
  // capture is the root the unwinding reached.
  capture* own = segmentEnd(th->current);
  if (protean code = errorStateValue(th, u"_error_code")) {
    p->failed = true;
    p->code = vessa_unbox_int(code);
    p->message = textOf(errorStateValue(th, u"_error_msg"));
  } else {
    p->answer = textOf(own->returned);
    p->answeredVoid = own->returned == object_word(global_void_proto);
  }
  auto* record = as_object<dsinfo>(own->locals ? own->locals->begin[0] : 0);
  p->recordStatement = record->statement.toString();
  if (!record->resultSets.empty()) {
    const dsinfo::result_set_t& set = record->resultSets[0];
    p->found = set.found;
    if (!set.rows.empty())
      for (protean* v = set.rows[0]->begin; v != set.rows[0]->end; ++v) p->row.push_back(textOf(*v));
  }
  return finishProbe(slot, p);
}

// Sends the call as generated code sends an unbound call.
void* dsStart(vessa_thread** slot) {
  DsProbe* p = dsProbeOf(slot);
  vessa_thread* th = *slot;
  protean record = prim_ascopy_name(slot, dsinfo_tag);
  // The capture's locals keep the record for the end of the call.
  th->current->locals = prim_alloc_staticarray(slot, 1);
  *th->current->locals->end++ = record;
  auto* d = as_object<dsinfo>(record);
  d->action = p->action;
  d->tablename.appendC(p->table.c_str());
  d->statement.appendC(p->statement.c_str());
  d->maxRows = p->maxRows;
  if (p->inputColumns) d->inputColumns = as_object<staticarray>(p->inputColumns(slot));
  staticarray* params = th->dispatch_params;
  params->end = params->begin;
  *params->end++ = record;
  if (!p->argument.empty()) *params->end++ = stringWord(slot, p->argument);
  th->self = object_word(global_void_proto);
  th->dispatch_type = nullptr;
  th->call_tag = prim_gettag(p->source);
  th->current->entry = &dsDone;
  return reinterpret_cast<void*>(th->call_tag->unbound_dispatcher);
}

void runAll(std::vector<DsProbe>& probes) {
  for (DsProbe& p : probes) startScriptThread(&dsStart, &p);
  for (DsProbe& p : probes) ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(20)));
}

// The first test of the program that can load the module: none is loaded yet.
TEST(VessaCAPILoad, NoDataSourcesBeforeAnyLoad) {
  CallHarness h;
  protean list = h.callUnbound(T(u"vcapi_listdatasources"), {});
  ASSERT_FALSE(lastCall().failed);
  staticarray* a = as_object<staticarray>(list);
  EXPECT_EQ(a->end - a->begin, 0);
}

class VessaCAPIDataSources : public ::testing::Test {
 protected:
  void SetUp() override {
    loadTestModule();
    loadCoreLibrary();
    liveBefore = globalRuntime->liveWorkerCount().load();
  }
  // Every script thread a test started has ended before the next test
  // counts live threads.
  void TearDown() override { EXPECT_TRUE(liveWorkersReturnTo(liveBefore)); }

  int32_t liveBefore = 0;
};

TEST_F(VessaCAPIDataSources, SearchAnswersItsResultSet) {
  std::vector<DsProbe> probes(1);
  probes[0].table = "people";
  runAll(probes);
  const DsProbe& p = probes[0];
  ASSERT_FALSE(p.failed) << p.message;
  EXPECT_TRUE(p.answeredVoid);
  EXPECT_EQ(p.found, 1);
  EXPECT_EQ(p.row, (std::vector<std::string>{"42", "people"}));
  EXPECT_EQ(p.recordStatement, "with user data");
}

TEST_F(VessaCAPIDataSources, UserDataOnlyWhereRegistered) {
  std::vector<DsProbe> probes(1);
  probes[0].source = u"capitest_plain_ds";
  probes[0].table = "t";
  runAll(probes);
  ASSERT_FALSE(probes[0].failed) << probes[0].message;
  EXPECT_EQ(probes[0].recordStatement, "without user data");
}

TEST_F(VessaCAPIDataSources, NamesComeBackInOrder) {
  std::vector<DsProbe> probes(1);
  probes[0].action = datasourceNames;
  runAll(probes);
  ASSERT_FALSE(probes[0].failed) << probes[0].message;
  EXPECT_EQ(probes[0].answer, "(: alpha, b\xC3\xA9ta)");
}

TEST_F(VessaCAPIDataSources, ExecSQLGetsTheArgumentOrTheStatement) {
  std::vector<DsProbe> probes(2);
  for (DsProbe& p : probes) p.action = datasourceExecSQL;
  probes[0].argument = "update x";
  runAll(probes);
  // With the argument the module sees it in both fields and answers 0.
  EXPECT_FALSE(probes[0].failed) << probes[0].message;
  EXPECT_EQ(probes[0].recordStatement, "update x");
  // Without one it sees the statement as data only, and answers 5.
  EXPECT_TRUE(probes[1].failed);
  EXPECT_EQ(probes[1].code, 5);
  EXPECT_EQ(probes[1].message, "");
  EXPECT_EQ(probes[1].recordStatement, "select 1");
}

protean arrayOf(vessa_thread** slot, std::initializer_list<protean> values) {
  staticarray* a = prim_alloc_staticarray(slot, static_cast<uint32_t>(values.size()));
  for (protean v : values) *a->end++ = v;
  return object_word(a);
}

TEST_F(VessaCAPIDataSources, InputColumnsAsTheModuleReadsThem) {
  std::vector<DsProbe> probes(2);
  for (DsProbe& p : probes) p.action = datasourceInfo;
  probes[0].maxRows = -1;
  probes[0].inputColumns = [](vessa_thread** s) {
    protean eq = vessa_box_int(VESSA_FOURCC('=', ' ', ' ', ' '));
    // Each element stays reachable through the array under construction.
    staticarray* columns = prim_alloc_staticarray(s, 4);
    (*s)->pool.push_pinned(columns);
    *columns->end++ = arrayOf(
        s, {stringWord(s, "a"), vessa_box_int(VESSA_FOURCC('c', 'o', 'n', 't')), object_word(global_null_proto)});
    *columns->end++ = arrayOf(s, {stringWord(s, "b"), eq, bytesWord(s, "raw")});
    *columns->end++ = arrayOf(s, {stringWord(s, "c"), eq, vessa_box_int(42)});
    *columns->end++ = arrayOf(s, {stringWord(s, "-distinct"), eq, object_word(global_true_proto)});
    (*s)->pool.pop_pinned();
    return object_word(columns);
  };
  // A first element that is no column stops the search at once.
  probes[1].inputColumns = [](vessa_thread** s) {
    protean eq = vessa_box_int(VESSA_FOURCC('=', ' ', ' ', ' '));
    staticarray* columns = prim_alloc_staticarray(s, 2);
    (*s)->pool.push_pinned(columns);
    *columns->end++ = stringWord(s, "plain");
    *columns->end++ = arrayOf(s, {stringWord(s, "-distinct"), eq, vessa_box_int(1)});
    (*s)->pool.pop_pinned();
    return object_word(columns);
  };
  runAll(probes);
  ASSERT_FALSE(probes[0].failed) << probes[0].message;
  EXPECT_EQ(probes[0].recordStatement,
            "a/636f6e74/<none>/6e756c6c;b/3d202020/raw/626c6f62;c/3d202020/42/6c6f6e67;"
            "-distinct/3d202020/true/54455854;max 2147483647 find 0");
  EXPECT_EQ(probes[1].recordStatement, "error -10000;-distinct/3d202020/1/6c6f6e67;max 0 find -10000");
}

TEST_F(VessaCAPIDataSources, ModuleFailureReachesTheScript) {
  std::vector<DsProbe> probes(1);
  probes[0].action = datasourceDelete;
  runAll(probes);
  EXPECT_TRUE(probes[0].failed);
  EXPECT_EQ(probes[0].code, -42);
  EXPECT_EQ(probes[0].message, "cannot delete");
}

TEST_F(VessaCAPIDataSources, ManyThreadsEachGetTheirOwnAnswer) {
  int descriptors = openDescriptors();
  for (int round = 0; round < 3; ++round) {
    std::vector<DsProbe> probes(64);
    for (size_t i = 0; i < probes.size(); ++i) probes[i].table = "table" + std::to_string(round * 100 + i);
    runAll(probes);
    for (const DsProbe& p : probes) {
      ASSERT_FALSE(p.failed) << p.message;
      ASSERT_EQ(p.row.size(), 2u);
      EXPECT_EQ(p.row[1], p.table);
    }
  }
  EXPECT_EQ(openDescriptors(), descriptors);
}

// A call may run on its caller's own worker; calls that block there never
// take every worker, so other script threads still run meanwhile.
TEST_F(VessaCAPIDataSources, BlockedCallsLeaveAWorkerForOtherThreads) {
  auto setGate = testModuleFunction<void (*)(int)>("capitest_set_gate");
  auto blocked = testModuleFunction<int (*)()>("capitest_blocked_count");
  ASSERT_TRUE(setGate && blocked);
  setGate(0);
  // One blocked call more than there are workers, each started once the
  // one before it is blocked, so that each finds the queue empty.
  std::vector<DsProbe> held(vessa9_workers_count + 1);
  for (size_t i = 0; i < held.size(); ++i) {
    held[i].action = datasourceTickle;
    startScriptThread(&dsStart, &held[i]);
    ASSERT_TRUE(waitUntil([&] { return blocked() == static_cast<int>(i + 1); }, std::chrono::seconds(20)));
  }
  std::vector<DsProbe> other(1);
  other[0].table = "meanwhile";
  startScriptThread(&dsStart, &other[0]);
  bool finished = waitFor(other[0].finished, std::chrono::seconds(10));
  setGate(1);
  EXPECT_TRUE(finished) << "a thread must run while calls block";
  for (DsProbe& p : held) ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(20)));
  ASSERT_TRUE(waitFor(other[0].finished, std::chrono::seconds(20)));
  ASSERT_EQ(other[0].row.size(), 2u);
  EXPECT_EQ(other[0].row[1], "meanwhile");
}

TEST_F(VessaCAPIDataSources, TheHundredAndFirstOutstandingRequestFails) {
  auto setGate = testModuleFunction<void (*)(int)>("capitest_set_gate");
  auto blocked = testModuleFunction<int (*)()>("capitest_blocked_count");
  ASSERT_TRUE(setGate && blocked);
  setGate(0);
  std::vector<DsProbe> held(100);
  for (DsProbe& p : held) {
    p.action = datasourceTickle;
    startScriptThread(&dsStart, &p);
  }
  ASSERT_TRUE(waitUntil([&] { return blocked() == 100; }, std::chrono::seconds(20)));
  std::vector<DsProbe> extra(1);
  extra[0].action = datasourceTickle;
  startScriptThread(&dsStart, &extra[0]);
  bool finished = waitFor(extra[0].finished, std::chrono::seconds(10));
  setGate(1);
  ASSERT_TRUE(finished) << "the extra request must fail at once, not wait";
  EXPECT_TRUE(extra[0].failed);
  EXPECT_EQ(extra[0].code, -609);
  EXPECT_EQ(extra[0].message, "The maximum number of outstanding datasource requests are already being utilized.");
  for (DsProbe& p : held) {
    ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(20)));
    EXPECT_FALSE(p.failed) << p.message;
  }
}

}  // namespace
