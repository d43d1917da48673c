// The calendar type's ICU calendar, as the locale's date formatting reads it.
#pragma once

#include <unicode/calendar.h>

#include "runtime/value/vessa9_object.h"

// The ICU calendar of a ucal object, owned by the object's opaque member; an
// object without one gets a calendar for the default zone and locale at the
// current time first. May collect the pool (the object stays pinned
// meanwhile).
icu::Calendar* _getCalendar(vessa_thread** slot, protean object);
