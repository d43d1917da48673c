# Run as a script by the rules of vessa9_modules.cmake:
#   cmake -DOUTPUT=file.o -DDEPFILE=file.d -P vessa9_compile.cmake -- vessa9c args...
# runs the compiler driver and writes DEPFILE, naming for OUTPUT the files its
# compile-time includes read, so that a change to one of them rebuilds OUTPUT.
# The driver traces each include on its standard output as "Sys Library: "
# and the path as written, relative to the folder it runs in.

set(command)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()

execute_process(COMMAND ${command} OUTPUT_VARIABLE out RESULT_VARIABLE status)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vessa9c failed (${status})")
endif()

# One include a line; a ";" in an included path is held as another byte
# while the lines are a list. The driver itself heads the list: a rule that
# names nothing is dropped on its way to the build tool, and a missing one
# leaves OUTPUT out of date at every build.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" out "${out}")
list(GET command 0 driver)
set(files "${driver}")
string(REGEX MATCHALL "(^|\n)Sys Library: [^\n]*" lines "${out}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n?Sys Library: " "" path "${line}")
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${CMAKE_CURRENT_SOURCE_DIR}/${path}")
  endif()
  list(APPEND files "${path}")
endforeach()
set(rule "")
foreach(path IN LISTS OUTPUT files)
  string(REPLACE "${semicolon}" ";" path "${path}")
  string(REPLACE "$" "$$" path "${path}")
  string(REGEX REPLACE "([ #])" "\\\\\\1" path "${path}")
  if(rule STREQUAL "")
    set(rule "${path}:")
  else()
    string(APPEND rule " ${path}")
  endif()
endforeach()
file(WRITE "${DEPFILE}" "${rule}\n")
