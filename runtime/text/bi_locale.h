// The locale type's ICU locale, as the calendar type and the locale's
// formatting natives read it, and the formatting natives the locale family
// registers.
#pragma once

#include <unicode/locid.h>

#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_object.h"

// The ICU locale of a locale object, owned by the object's opaque member; an
// object without one gets a copy of the default locale first. May collect
// the pool (the object stays pinned meanwhile).
icu::Locale* _getLocale(vessa_thread** slot, protean object);
inline icu::Locale& selfLocale(vessa_thread** slot) { return *_getLocale(slot, (*slot)->self); }

// ---- natives of number and date formatting (bi_locale_format.cpp)
void* locale_formatas_decimal(vessa_thread** slot);
void* locale_formatas_integer(vessa_thread** slot);
void* locale_formatas_date(vessa_thread** slot);
void* locale_formatnumber_integer(vessa_thread** slot);
void* locale_formatnumber_decimal(vessa_thread** slot);
void* locale_parsenumber(vessa_thread** slot);
void* locale_parseas(vessa_thread** slot);
