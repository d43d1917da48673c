// The web server's compiled pages, kept by path.
#pragma once

#include <cstdint>

#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_object.h"

// 0 for a page that may run at path, as the web server gives it (no part of
// it is guessed or dropped), else the status that refuses it: 403 for a name
// not ending ".vessa" or ".vessa9" (in that case), a path not absolute or
// holding "/../", "/./" or a NUL, or a file that is not regular; 404 when
// nothing is there. The stat of a page that may run is kept for the thread's
// web_page_source call of the same path that follows.
int32_t webPageRefusal(vessa_thread* thread, const unistring_t& path);

// Registers web_page_refusal, web_page_source and web_page_done; the FastCGI family's registration calls it.
void web_page_init_builtins();
