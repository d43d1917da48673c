// The natives of a request's parameters.
#pragma once

// Registers web_param_first and web_param_text; the FastCGI family's
// registration calls it.
void web_params_init_builtins();
