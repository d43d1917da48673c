// The registration functions of the built-in families and the one list that
// fixes the order in which start-up calls them.
#pragma once

#include <span>

// In start-up order. Each function takes and answers nothing; it interns its
// family's names and registers its natives, constants and types. The DNS
// family is not here: it must wait for the event thread, and start-up calls
// it after the threads run.
#define VESSA_BUILTIN_FAMILIES(X)                                                                           \
  X(null_init_builtins) X(integer_init_builtins) X(decimal_init_builtins) X(trait_init_builtins)           \
  X(staticarray_init_builtins) X(capture_init_builtins) X(pair_init_builtins) X(io_init_builtins)          \
  X(bytes_init_builtins) X(string_init_builtins) X(locale_init_builtins) X(ucal_init_builtins)             \
  X(xml_init_builtins) X(sys_init_builtins) X(vcapicall_init_builtins) X(cipher_init_builtins)             \
  X(XMLStream_register) X(memberstream_init_builtins) X(sqlite_init_builtins) X(sourcefile_init_builtins)  \
  X(tag_init_builtins) X(mime_init_builtins) X(curl_init_builtins) X(regexp_init_builtins)                 \
  X(keyword_init_builtins) X(array_init_builtins) X(boolean_init_builtins) X(tree_base_init_builtins)      \
  X(zip_init_builtins) X(signature_init_builtins) X(zlib_init_builtins) X(fastcgi_init_builtins)           \
  X(array_sort_init_builtins) X(key_order_init_builtins) X(string_form_init_builtins)                      \
  X(core_roads_init_builtins) X(debug_init_builtins) X(query_walk_init_builtins)                           \
  X(array_walk_init_builtins) X(serialization_xml_init_builtins)

#define VESSA_DECLARE_FAMILY(init) void init();
VESSA_BUILTIN_FAMILIES(VESSA_DECLARE_FAMILY)
#undef VESSA_DECLARE_FAMILY

struct BuiltinFamily {
  const char* name;  // the registration function's name
  void (*init)();
};

// The families in start-up order.
std::span<const BuiltinFamily> builtinFamilies();

// Calls every family's registration function in order. Runs once, on the
// initialising thread, outside compile-only mode.
void vessa9_init_builtin_families();
