# Run as a script (cmake -P) when the runtime library links: writes OUTPUT,
# the source through which the runtime binds LIBRARIES on first call rather
# than when a program loads. Every function the objects listed in OBJECT_LIST
# take from one of those libraries gets a hidden entry point of its own name
# that jumps through a slot; each slot starts at a stub that loads the
# function's library and fills the slots of all its functions (the loader is
# runtime/modules/vessa9_lazy_libraries.cpp). A variable cannot be reached
# that way, so an object that takes one fails the build.
#
# Variables: NM, OBJDUMP, OBJECT_LIST (a file of object paths, one a line),
# LIBRARIES (the libraries' paths, joined by '|'), OUTPUT, and STAMP, touched
# on every run: OUTPUT is written only when it changes, so that an unchanged
# source is not compiled again.

file(STRINGS "${OBJECT_LIST}" objects)
string(REPLACE "|" ";" libraries "${LIBRARIES}")

execute_process(COMMAND "${NM}" -u -P ${objects} OUTPUT_VARIABLE taken RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm could not read the runtime's objects")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${taken}")
set(wanted)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) U")
    list(APPEND wanted ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES wanted)

set(sonames)
set(symbols)       # name, in the order of the slots
set(symbol_libraries)
set(library_index 0)
foreach(library IN LISTS libraries)
  execute_process(COMMAND "${OBJDUMP}" -p "${library}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
  if(failed OR NOT headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "${library} names no SONAME")
  endif()
  list(APPEND sonames ${CMAKE_MATCH_1})
  execute_process(COMMAND "${NM}" -D --defined-only -P "${library}" OUTPUT_VARIABLE given RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm could not read ${library}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${given}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)(@[^ ]*)? ([A-Za-z]) ")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(kind ${CMAKE_MATCH_3})
    list(FIND wanted ${name} at)
    if(at LESS 0)
      continue()
    endif()
    if(NOT kind MATCHES "^[TWi]$")
      message(FATAL_ERROR "The runtime takes the variable ${name} of ${library}, which is bound on first call: "
                          "reach it through a function of the library instead")
    endif()
    list(REMOVE_AT wanted ${at})
    list(APPEND symbols ${name})
    list(APPEND symbol_libraries ${library_index})
  endforeach()
  math(EXPR library_index "${library_index} + 1")
endforeach()

list(LENGTH symbols count)
list(LENGTH sonames library_count)
set(names "")
foreach(soname IN LISTS sonames)
  string(APPEND names "    \"${soname}\",\n")
endforeach()
set(table "")
set(entries "")
set(slots "")
set(index 0)
foreach(name IN LISTS symbols)
  list(GET symbol_libraries ${index} library)
  string(APPEND table "    {\"${name}\", ${library}},\n")
  math(EXPR offset "${index} * 8")
  string(APPEND entries
         "    .p2align 4\n    .globl ${name}\n    .hidden ${name}\n    .type ${name}, @function\n${name}:\n"
         "    endbr64\n    jmp *vessa9_lazy_slots+${offset}(%rip)\n    .size ${name}, .-${name}\n"
         ".Lfirst${index}:\n    endbr64\n    movl $${index}, %r11d\n    jmp vessa9_lazy_resolve\n")
  string(APPEND slots "    .quad .Lfirst${index}\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Made by cmake/vessa9_lazy_libraries.cmake when the runtime links.
#include \"runtime/modules/vessa9_lazy_libraries.h\"

extern \"C\" {
const char* const vessa9_lazy_library_names[] = {
${names}    nullptr};
const vessa9_lazy_symbol vessa9_lazy_symbols[] = {
${table}    {nullptr, 0}};
const unsigned vessa9_lazy_symbol_count = ${count};
}
std::once_flag vessa9_lazy_once[${library_count}];

asm(R\"(
    .text
${entries}
    .data
    .p2align 3
    .globl vessa9_lazy_slots
    .hidden vessa9_lazy_slots
vessa9_lazy_slots:
${slots}    .quad 0
    .text
)\");
")
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
file(TOUCH "${STAMP}")
