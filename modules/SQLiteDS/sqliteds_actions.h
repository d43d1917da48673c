// The data-source actions of SQLiteBridge, each answering the request's
// result code (0 for success) and leaving its results in the request.
#pragma once

#include <string>

#include "modules/SQLiteDS/sqliteds_run.h"
#include "runtime/public/vessa9_capi.h"

namespace sqliteds {

constexpr osError kCouldNotConnect = -609;
constexpr osError kDeleteNothing = -9957;
constexpr osError kUpdateNothing = -9958;
constexpr osError kAddNothing = -9959;
constexpr osError kAuthRefused = -9961;

// Shared by the actions: the failure of a run as the request's message and
// result (SQLITE_AUTH as -9961), logged; and the affected-row variable.
osError reportFailure(vessa_request_t_* request, const RunResult& result);
osError notConnected(vessa_request_t_* request);
// Sets the request's statement; true when the request asks for it alone.
bool statementOnly(vessa_request_t_* request, const std::string& sql);
void setUpdatedCount(vessa_request_t_* request, int count);

osError namesAction(vessa_request_t_* request);
osError tableNamesAction(vessa_request_t_* request);
osError searchAction(vessa_request_t_* request, datasource_action_t action);
osError addAction(vessa_request_t_* request);
osError updateAction(vessa_request_t_* request);
osError deleteAction(vessa_request_t_* request);
osError infoAction(vessa_request_t_* request);
osError execSQLAction(vessa_request_t_* request, const vessa_value_t* value);
osError prepareSQLAction(vessa_request_t_* request, const vessa_value_t* value);
osError unprepareSQLAction(vessa_request_t_* request);

}  // namespace sqliteds
