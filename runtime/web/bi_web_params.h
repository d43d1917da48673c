// The natives of a request's parameters.
#pragma once

#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_string.h"
#include "runtime/value/vessa9_object.h"

// Whether v is an object whose type is the one named t: how the web natives
// tell the values of a request and of a reply apart.
inline bool webIsA(protean v, tag* t) { return vessa_is_object(v) && object_type(v)->name == t; }

// The value of the first (string name, value) pair among begin..end whose
// name equals name as two strings' == finds them equal, without regard to
// case; void when there is none. Elements that are no such pairs are passed
// over.
protean webParamFirst(const protean* begin, const protean* end, const StringText& name);

// webParamFirst of each of count names (at most 64) in one walk over the
// pairs: values[i] is the value of names[i], void when there is none.
void webParamsFirst(const protean* begin, const protean* end, const StringText* const* names, size_t count,
                    protean* values);

// A parameter's value as fastcgi_request->paramText answers it, appended to
// text: bytes decoded as bytes->asString decodes them, nothing for a value
// that is no bytes. False for bytes too long to make a string of, and for a
// value of a type made from bytes, whose own asString may answer otherwise.
bool webParamText(vessa_thread* thread, protean value, unistring_t& text);

// Registers web_form_pairs, web_form_named, web_param_first and web_param_text; the FastCGI
// family's registration calls it.
void web_params_init_builtins();
