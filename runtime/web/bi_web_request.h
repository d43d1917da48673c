// The native set-up of a page's run.
#pragma once

// Registers web_page_begin; the FastCGI family's registration calls it.
void web_request_init_builtins();
