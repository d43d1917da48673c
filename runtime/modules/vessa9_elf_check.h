// The check a shared object passes before the platform loader opens it.
#pragma once

// False for a 64-bit ELF object whose loaded segments reach past the end of
// the file, as a module cut short in copying does: dlopen maps such a file
// and reads past its end, and the process dies of SIGBUS. True for any
// other file, which dlopen then takes or refuses itself.
bool elfSegmentsInFile(const char* path);
