// The database file of a request and its connection (see the header).
#include "modules/SQLiteDS/sqliteds_connect.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace sqliteds {
namespace {

// The path each open connection was opened on, as the request named it:
// SQLite's own name for the file (absolute, a URI's path) is no text to
// compare another request's with.
std::mutex openPathsLock;
std::unordered_map<sqlite3*, std::string> openPaths;

bool openedOn(sqlite3* db, const std::string& path) {
  std::lock_guard<std::mutex> lock(openPathsLock);
  auto it = openPaths.find(db);
  return it != openPaths.end() && it->second == path;
}

// RAND(): a number in [0, 1), as the random orders of the builder expect.
void randFunction(sqlite3_context* context, int, sqlite3_value**) {
  uint64_t bits = 0;
  sqlite3_randomness(sizeof(bits), &bits);
  sqlite3_result_double(context, static_cast<double>(bits >> 11) / 9007199254740992.0);
}

}  // namespace

std::string databasePath(const std::string& hostFolder, const std::string& name) {
  if (name == ":memory:" || (!name.empty() && name[0] == '/') || hostFolder.empty()) return name;
  if (hostFolder.back() == '/') return hostFolder + name;
  return hostFolder + "/" + name;
}

sqlite3* openDatabase(const std::string& path, std::string* message) {
  // SQLite reads a path only up to a NUL: one inside would open or create
  // another file than the one named.
  if (path.find('\0') != std::string::npos) {
    if (message) *message = sqlite3_errstr(SQLITE_CANTOPEN);
    return nullptr;
  }
  sqlite3* db = nullptr;
  // The runtime turns the shared cache on for the process; a connection of
  // its own lets two requests on one file meet SQLite's file locks (busy,
  // retried) rather than the shared cache's table locks (never retried).
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function(db, "RAND", 0, SQLITE_UTF8, nullptr, randFunction, nullptr, nullptr);
  if (rc == SQLITE_OK) return db;
  if (message) *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  sqlite3_close_v2(db);
  return nullptr;
}

sqlite3* doConnect(vessa_request_t_* request) {
  vessa_value_t name{}, host{};
  vessa_getDataSourceName(request, &name, nullptr, nullptr);
  vessa_getDataHost(request, &host, nullptr);
  std::string dsName = name.name ? std::string(name.name, name.nameLength) : std::string();
  std::string folder = host.name ? std::string(host.name, host.nameLength) : std::string();
  std::string path = databasePath(folder, dsName);
  int64_t word = 0;
  vessa_getDSConnection(request, &word);
  if (word) {
    if (openedOn(reinterpret_cast<sqlite3*>(word), path)) return reinterpret_cast<sqlite3*>(word);
    closeConnection(request);
  }
  sqlite3* db = openDatabase(path, nullptr);
  if (!db) {
    vessa_log(3, "SQLite failed connecting to %s", dsName.c_str());
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(openPathsLock);
    openPaths[db] = path;
  }
  vessa_setDSConnection(request, reinterpret_cast<int64_t>(db));
  return db;
}

void closeConnection(vessa_request_t_* request) {
  int64_t prepared = 0;
  vessa_getDSPreparedPtr(request, &prepared);
  if (prepared) {
    sqlite3_finalize(reinterpret_cast<sqlite3_stmt*>(prepared));
    vessa_setDSPreparedPtr(request, 0);
  }
  int64_t word = 0;
  vessa_getDSConnection(request, &word);
  if (word) {
    auto* db = reinterpret_cast<sqlite3*>(word);
    {
      std::lock_guard<std::mutex> lock(openPathsLock);
      openPaths.erase(db);
    }
    sqlite3_close_v2(db);
  }
  vessa_setDSConnection(request, 0);
}

}  // namespace sqliteds
