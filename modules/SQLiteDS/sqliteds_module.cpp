// The entry of SQLiteBridge: the data source "SQLiteBridge" on the
// runtime's SQLite, its action table, and the tags sqlite_createdb,
// sqlite_setsleepmillis and sqlite_setsleeptries.
#include <string>

#include "modules/SQLiteDS/sqliteds_actions.h"
#include "modules/SQLiteDS/sqliteds_connect.h"

namespace sqliteds {
namespace {

// Routes each data-source action the runtime asks for to its handler and offers three tags for
// making a database file and tuning busy waits. registerVessaModule is the way in: it hands the
// runtime pointers to functions that otherwise can't be reached from outside, as they sit in an
// unnamed namespace. The two settings tags share setSetting, which writes process-wide atomics
// that withAttempts loads when a loop begins, so a change governs later loops, not one already
// running. An action without a case answers 0.
osError sqliteds_func(vessa_request_t_* request, datasource_action_t action, const vessa_value_t* value) {
  switch (action) {
    case datasourceNames: return namesAction(request);
    case datasourceTableNames: return tableNamesAction(request);
    case datasourceSearch:
    case datasourceFindAll: return searchAction(request, action);
    case datasourceAdd: return addAction(request);
    case datasourceUpdate: return updateAction(request);
    case datasourceDelete: return deleteAction(request);
    case datasourceInfo: return infoAction(request);
    case datasourceExecSQL: return execSQLAction(request, value);
    case datasourceCloseConnection: closeConnection(request); return 0;
    case datasourceTickle: doConnect(request); return 0;
    case datasourcePrepareSQL: return prepareSQLAction(request, value);
    case datasourceUnprepareSQL: return unprepareSQLAction(request);
    default: return 0;
  }
}

// sqlite_createdb(path): makes the file when it does not exist.
osError createdb(vessa_request_t_* request, int32_t) {
  vessa_value_t name{};
  if (osError e = vessa_getTagParam(request, 0, &name)) return e;
  std::string path = name.data ? std::string(name.data, name.dataLength) : std::string();
  std::string message;
  sqlite3* db = openDatabase(path, &message);
  if (!db) {
    vessa_setResultMessage(request, ("SQLite failed connecting to " + path).c_str());
    return kCouldNotConnect;
  }
  // The handle served only to make the file; it is released here and not kept for the request's
  // later actions.
  sqlite3_close_v2(db);
  return 0;
}

// A parameter that can't be fetched or read as an integer returns before the store, so the old
// setting stays. The value is logged as an int, so logText needs exactly one %d.
osError setSetting(vessa_request_t_* request, std::atomic<int32_t>* setting, const char* logText) {
  vessa_type_t_* handle = nullptr;
  if (osError e = vessa_getTagParam2(request, 0, &handle)) return e;
  int64_t number = 0;
  if (osError e = vessa_typeGetInteger(request, handle, &number)) return e;
  // The low 32 bits, as the setting has always kept them.
  int32_t value = static_cast<int32_t>(number);
  // For example, 4294967301 is stored as 5. Relaxed order is enough because no other data is
  // published along with the number.
  setting->store(value, std::memory_order_relaxed);
  vessa_log(3, logText, value);
  return 0;
}

// Negative values are stored as they come; withAttempts raises them to 0 when it reads them.
osError setsleepmillis(vessa_request_t_* request, int32_t) {
  return setSetting(request, &gSQLiteSleepMillis, "Setting SQLiteDS sleep millis to %d");
}

// The number counts attempts, not sleeps: 3 allows three attempts with two sleeps between them.
osError setsleeptries(vessa_request_t_* request, int32_t) {
  return setSetting(request, &gSQLiteSleepTries, "Setting SQLiteDS sleep tries to %d");
}

}  // namespace
}  // namespace sqliteds

extern "C" VESSA_CAPI void registerVessaModule() {
  using namespace sqliteds;
  vessa_registerDSModule("SQLiteBridge", sqliteds_func, 0);
  vessa_registerTagModule("sqlite", "createdb", createdb, 1026, "Creates a new SQLite database with the provided name.");
  vessa_registerTagModule("sqlite", "setsleepmillis", setsleepmillis, 1026,
                          "Sets the number of milliseconds SQLiteDS will sleep for while waiting to write to a database.");
  vessa_registerTagModule("sqlite", "setsleeptries", setsleeptries, 1026,
                          "Sets the number of times SQLiteDS will sleep while waiting to write to a database.");
  // This names the SQLite library in use at run time, which can differ from the header compiled
  // against.
  vessa_log(3, "SQLiteBridge using SQLite: %s", sqlite3_libversion());
}
