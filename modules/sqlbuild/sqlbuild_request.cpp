// A data-source request's columns, sort and return lists, paging and
// logical operator read through the C module interface into a Request.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "modules/sqlbuild/sqlbuild.h"

namespace sqlbuild {

namespace {

Column columnOf(const vessa_value_t& v, uint32_t valueType) {
  Column c;
  if (v.name) c.name.assign(v.name, v.nameLength);
  c.present = v.data != nullptr && valueType != VESSA_TYPE_NULL;
  if (c.present) c.data.assign(v.data, v.dataLength);
  c.op = v.type;
  c.valueType = valueType;
  return c;
}

// A decimal's string form keeps six digits after the point, which would
// write 0.1234567 as 0.123457 and 1e-10 as 0: a decimal its form does not
// hold is written with as many digits as it takes to read back the same.
template <class Read>
void keepDecimal(vessa_request_t_* request, int32_t index, Column& c, Read read) {
  if (c.valueType != VESSA_TYPE_DOUB || !c.present) return;
  vessa_value_t v{};
  vessa_type_t_* handle = nullptr;
  double number = 0;
  if (read(request, index, &v, &handle) != 0 || !handle || vessa_typeGetDecimal(request, handle, &number) != 0 ||
      !std::isfinite(number) || std::strtod(c.data.c_str(), nullptr) == number)
    return;
  char digits[32];
  c.data.assign(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace

Request readRequest(vessa_request_t_* request) {
  Request r;
  vessa_getLogicalOp(request, &r.logicalOp);
  vessa_getSkipRows(request, &r.skip);
  vessa_getMaxRows(request, &r.max);
  int32_t count = 0;
  vessa_value_t v{};
  uint32_t type = 0;
  if (vessa_getPrimaryKeyColumnCount(request, &count) == 0) {
    r.keys.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count && vessa_getPrimaryKeyColumn2(request, i, &v, &type) == 0; ++i) {
      r.keys.push_back(columnOf(v, type));
      keepDecimal(request, i, r.keys.back(), vessa_getPrimaryKeyColumn3);
    }
  }
  count = 0;
  if (vessa_getInputColumnCount(request, &count) == 0) {
    r.inputs.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count && vessa_getInputColumn2(request, i, &v, &type) == 0; ++i) {
      r.inputs.push_back(columnOf(v, type));
      keepDecimal(request, i, r.inputs.back(), vessa_getInputColumn3);
    }
  }
  count = 0;
  if (vessa_getSortColumnCount(request, &count) == 0)
    for (int32_t i = 0; i < count && vessa_getSortColumn(request, i, &v) == 0; ++i)
      r.sorts.push_back({v.data ? std::string(v.data, v.dataLength) : std::string(), static_cast<int32_t>(v.type)});
  count = 0;
  if (vessa_getReturnColumnCount(request, &count) == 0)
    for (int32_t i = 0; i < count && vessa_getReturnColumn(request, i, &v) == 0; ++i)
      r.returns.push_back(v.data ? std::string(v.data, v.dataLength) : std::string());
  return r;
}

}  // namespace sqlbuild
