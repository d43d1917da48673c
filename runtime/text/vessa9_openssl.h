// OpenSSL's start, made by the first native that needs it rather than by the
// runtime's start-up, so that a program that never hashes or opens TLS does
// not pay for reading OpenSSL's configuration.
#pragma once

// Loads the error texts, the configuration and the default and legacy
// providers, once per process; any thread may call it, and later calls
// return at once.
void vessa9_openssl_start();
