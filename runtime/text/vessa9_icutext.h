// What the natives over ICU share: the UTF-16 form of code points, ICU's
// UTF-16 results decoded into strings, the case-less comparison of an
// argument with a fixed keyword, and the void result. Used by case mapping,
// regular expressions, calendars and locales.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <functional>

#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_object.h"

// The UTF-16 form of text; elements that are not Unicode scalar values
// (surrogates, values past U+10FFFF, negative ones) become U+FFFD.
icu::UnicodeString icuText(const unistring_t& text);

// Appends the units as code points: a lead surrogate followed by a trail one
// becomes one code point, any other unit one code point of its own value.
void appendIcuText(unistring_t& out, const icu::UnicodeString& units);

// Stores a new string of the units as the caller's result. May collect the
// pool: the pending call's self and arguments stay reachable.
void* returnIcuText(vessa_thread** slot, const icu::UnicodeString& units);

// True when text, each character lower-cased by u_tolower, equals word (an
// ASCII word in lower case) in length and characters.
bool equalsCaseless(const unistring_t& text, const char* word);

// A new staticarray of n new strings, the k-th filled by fill(k, text). The
// array stays pinned while the strings are made, which may collect the pool.
staticarray* newStringArray(vessa_thread** slot, size_t n, const std::function<void(size_t, unistring_t&)>& fill);

// Stores void as the caller's result.
void* returnVoidResult(vessa_thread** slot);
