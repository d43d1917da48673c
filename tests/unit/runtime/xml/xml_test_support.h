// What the XML family's units share: the text a piece of work writes on
// standard error, which libxml2 and libxslt use unless told otherwise.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

template <class Work>
std::string standardErrorOf(Work work) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(capture), STDERR_FILENO);
  work();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::rewind(capture);
  std::string text;
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}
