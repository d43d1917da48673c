// The record of one data-source request and its results. Script code fills
// it through its methods; data-source modules read and answer it.
#pragma once

#include <string>
#include <vector>

#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_object.h"

struct staticarray;

struct dsinfo {
  struct columninfo_t {
    unistring_t name;
    char* encoding = nullptr;  // owned charset name, or null
    uint32_t type = 0;         // four-character type code
    uint32_t protection = 0;   // four-character protection code
    bool nullable = false;
    std::vector<unistring_t> allowed;

    columninfo_t() = default;
    columninfo_t(const columninfo_t& other);
    columninfo_t& operator=(const columninfo_t&) = delete;
    ~columninfo_t();
  };

  struct result_set_t {
    int64_t found = 0;  // rows that matched, whatever skip and maximum say
    std::vector<columninfo_t> columns;
    std::vector<staticarray*> rows;  // pool objects, kept alive by the mark function
  };

  any hdr;
  protean refObj = 0;
  unistring_t moduleName;
  void* userData = nullptr;
  int32_t action = 0;
  unistring_t statement;
  uint32_t lop = 0;
  staticarray* inputColumns = nullptr;
  staticarray* keyColumns = nullptr;
  staticarray* sortColumns = nullptr;
  staticarray* returnColumns = nullptr;
  int32_t skipRows = 0;
  int32_t maxRows = 0;
  int32_t hostid = 0;
  protean forcedRowID = 0;
  unistring_t databasename, tablename, schemaname;
  unistring_t hostdatasource, hostname, hostport, hostusername, hostpassword, hostschema;
  std::string hosttableencoding;
  std::string hostextra;
  bool statementOnly = false;
  bool hostIsDynamic = false;
  // Module-private words, wide enough for a pointer.
  int64_t connection = 0;
  int64_t prepared = 0;
  std::vector<result_set_t> resultSets;

  // The header is the caller's: construct first, then write it. A copy
  // shares the row objects with its source but owns its texts and columns;
  // an object copy (vessa9_copy) starts without the module-private words.
  dsinfo() {}
  dsinfo(const dsinfo&) = default;
  dsinfo& operator=(const dsinfo&) = delete;
};

// Called as a record is finalized: a connection its module left open is
// closed by that module at the next data-source call, on the thread that
// serves it. Defined with the data-source bridge.
void vcapiRecordFinalized(dsinfo* record);
