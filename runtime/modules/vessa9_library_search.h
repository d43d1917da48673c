// The walk over a library folder's tree and the candidate tests it runs: the
// search for a module defining record symbols, and for the core library.
#pragma once

#include <string>
#include <vector>

class library_wrapper;

// Offered each file of the walk; a non-null answer ends it.
using library_file_callback = void* (*)(const std::string& folder, const char* fileName, void* userData);

// Walks the folder in the file system's reading order, skipping names that
// begin with "-" or ".": its files first, then its subfolders, the last read
// first. On a non-null answer outPath gets folder/name and the answer is
// returned; null otherwise, with outPath unchanged.
void* findLibraryFile(const std::string& folder, std::string& outPath, library_file_callback callback, void* userData);

// The symbol search's test: a file with the extension dylib, so, dll or bc
// (any case) whose module defines one of the names (userData, a
// std::vector<std::string>); answers the module table's handle.
void* _findsymbol(const std::string& folder, const char* fileName, void* userData);

// How the core library's file name begins.
constexpr char kCoreLibraryPrefix[] = "vessa9-core.";

// The core library's test: a name beginning with kCoreLibraryPrefix in any
// case; answers a non-null marker.
void* findlib_corefile(const std::string& folder, const char* fileName, void* userData);

// Keeps a handle that no table holds for the life of the process: the core
// library's and those loadlibrary and getlibrary open, whose code may run.
void keepLibraryHandle(library_wrapper* handle);
