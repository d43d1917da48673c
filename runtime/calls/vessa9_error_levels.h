// The error state's levels, pushed and popped natively for protect.
#pragma once

// Registers error_levels_push and error_levels_pop; the runtime's own
// natives' registration calls it.
void error_levels_init_builtins();
