// The MySQL data source "MySQLDS": the module's entry, which registers it,
// and the function the runtime calls for each request, which picks the
// action.
#include <strings.h>

#include "modules/MySQLDS/mysqlds.h"

namespace {

osError matchesName(const vessa_value_t* value) {
  if (!value || !value->name) return VESSA_CAPI_INVALID;
  for (const char* name : {"MySQLDS", "MySQL", "MySQLBridge", "Vessa Connector for MySQL"})
    if (strcasecmp(value->name, name) == 0) {
      const_cast<vessa_value_t*>(value)->dataLength = 1;
      return 0;
    }
  return VESSA_CAPI_INVALID;
}

osError mysqldsFunction(vessa_request_t_* request, datasource_action_t action, const vessa_value_t* value) {
  using namespace mysqlds;
  switch (action) {
    case datasourceNames: return names(request);
    case datasourceTableNames: return tableNames(request);
    case datasourceSearch:
    case datasourceFindAll: return search(request, action);
    case datasourceAdd: return add(request);
    case datasourceUpdate: return update(request);
    case datasourceDelete: return remove(request);
    case datasourceInfo: return info(request);
    case datasourceExecSQL: return execSQL(request, value);
    case datasourceCloseConnection: return closeConnection(request);
    case datasourceTickle: connect(request, sqlbuild::readRequest(request), namesOf(request)); return 0;
    case datasourceMatchesName: return matchesName(value);
    case datasourcePrepareSQL: return prepareSQL(request, value);
    case datasourceUnprepareSQL: return unprepareSQL(request);
    default: return 0;
  }
}

}  // namespace

extern "C" VESSA_CAPI void registerVessaModule() {
  vessa_registerDSModule("MySQLDS", mysqldsFunction, 0);
  vessa_log(0, "MySQLBridge using MySQL client: %s", mysql_get_client_info());
  // Initialises the client library once, on the loading thread.
  if (MYSQL* conn = mysql_init(nullptr)) mysql_close(conn);
}
