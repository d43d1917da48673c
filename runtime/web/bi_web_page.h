// The web server's compiled pages, kept by path.
#pragma once

// Registers web_page_source; the FastCGI family's registration calls it.
void web_page_init_builtins();
