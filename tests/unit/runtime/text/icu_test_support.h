// The settings the ICU-backed tests run under: the zone UTC, taken from TZ,
// and an explicit default locale, never the machine's own.
#pragma once

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>

#include "tests/unit/runtime/text/string_test_support.h"

class IcuNativesTest : public StringNativesTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // ICU reads the host zone once; make it read TZ again.
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    ASSERT_TRUE(U_SUCCESS(status));
  }

  protean unbound(const char16_t* name, std::vector<protean> args = {}) { return h.keep(h.callUnbound(T(name), args)); }
  std::string text(protean self, const char16_t* method, std::vector<protean> args = {}) {
    protean r = call(self, method, args);
    EXPECT_FALSE(lastCall().failed) << lastCall().message;
    return isString(r) ? utf8(r) : "<not a string>";
  }
  std::vector<std::string> strings(protean array) {
    std::vector<std::string> out;
    auto* a = as_object<staticarray>(array);
    for (protean* v = a->begin; v != a->end; ++v) out.push_back(isString(*v) ? utf8(*v) : "<not a string>");
    return out;
  }
  static protean d(double v) { return vessa_box_decimal(v); }
};
