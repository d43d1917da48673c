// The cipher family's registration: the symmetric tags of CipherTagCAPI.cpp,
// which cipher_init_builtins (CipherTagCAPI_pkey.cpp) registers first.
#pragma once

// Registers the eight symmetric tags through the C module interface.
void CipherTag_register();
