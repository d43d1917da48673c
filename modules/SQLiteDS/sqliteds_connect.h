// The database file of a request and its connection, kept in the request's
// connection word between requests made with the same dsinfo.
#pragma once

#include <sqlite3.h>

#include <string>

#include "runtime/public/vessa9_capi.h"

namespace sqliteds {

// The file a data-source name names: an absolute name as it stands, any
// other joined to the host folder ("/" between them unless the folder ends
// with one; a name alone when there is no folder); ":memory:" unchanged.
std::string databasePath(const std::string& hostFolder, const std::string& name);

// Opens (or creates) path on a private cache with RAND() registered, or answers null (the handle of a
// failed open closed, a path holding a NUL refused), leaving SQLite's text in message.
sqlite3* openDatabase(const std::string& path, std::string* message);

// The request's open connection, opening and keeping it when there is none,
// or when the one kept is on another file than the request now names (that
// one closed, with its prepared statement); null (logged, nothing kept)
// when the file cannot be opened.
sqlite3* doConnect(vessa_request_t_* request);

// Finalizes the prepared statement and closes the connection of the request.
void closeConnection(vessa_request_t_* request);

}  // namespace sqliteds
