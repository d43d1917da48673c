// test_print, the native the test programs print through until they print
// with the core library's stdoutnl. Only test support code registers it.
#pragma once

// Registers the unbound test_print(value): the value's text and a newline on
// standard output. Call it once the runtime is initialised.
void registerTestPrint();
