// The natives the runtime registers itself, before any built-in family.
#pragma once

void vessa9_register_runtime_natives();
