# Rules that build Vessa code: vessa9c compiles a list of sources into one
# object file, and cc (the C compiler CMake found) links it against the
# runtime library into a loadable module or a stand-alone executable.
#
#   vessa9_add_module(NAME target [OUTPUT_NAME file] [OUTPUT_DIR dir]
#                     [OPTIONS vessa9c-flags...] SOURCES a.vessa ...)
#       builds OUTPUT_DIR/OUTPUT_NAME.so (default: the target name, in
#       build/lib) with -dll: the module exports vessa9_module_init and
#       vessa9_get_run_func.
#   vessa9_add_executable(NAME target [OUTPUT_NAME file] [OUTPUT_DIR dir]
#                         [ENTRY entry.vessa] [OPTIONS ...] SOURCES a.vessa ...)
#       builds a program with -app (default folder: build/bin); its bodies run
#       in source order after the core module of the home it runs with.
#   vessa9_add_vessaapp(NAME target [OUTPUT_NAME file] [OUTPUT_DIR dir]
#                       [OPTIONS ...] FOLDER app-folder)
#       builds a loadable module whose run function answers the file table of
#       the folder (default folder: build/home/VessaApps); it is rebuilt when
#       a file of the folder, or of a folder linked in it, changes.
#   SOURCE_NAME name (any of the three, with one source): the name that the
#       module's records, stacks and diagnostics give for the source, in place
#       of its path, relative and without ".."; the source is compiled from
#       a copy under that name, with vessa9c running in the copy's folder.
# Any rule also takes DEPENDS files-or-targets, made before vessa9c runs (as
# the staging of a folder the build fills); the files that the sources'
# compile-time includes read are found when vessa9c runs, and a change to one
# rebuilds what included it.
# Sources are taken relative to the calling CMakeLists.txt's folder, where
# vessa9c also runs, so that relative sys_library paths are taken from there,
# and an OUTPUT_DIR relative to its build folder;
# OPTIONS go to vessa9c as given (for example -O or -autocollect).

# Runs vessa9c and names the files its compile-time includes read.
set(_vessa9_compile_script ${CMAKE_CURRENT_LIST_DIR}/vessa9_compile.cmake)

# Links the object made by a vessa9c command into target, of the given
# library or executable kind, at dir/file, finding the runtime through RUNPATH.
function(_vessa9_link target kind object dir file)
  if(kind STREQUAL "MODULE")
    add_library(${target} MODULE ${object})
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${dir})
  else()
    add_executable(${target} ${object})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  endif()
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  file(RELATIVE_PATH to_lib ${dir} ${CMAKE_BINARY_DIR}/lib)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${file} LINKER_LANGUAGE C
                        BUILD_RPATH "$ORIGIN/${to_lib}")
  target_link_libraries(${target} PRIVATE vessa9_runtime m)
endfunction()

# The common road: parse the arguments, run vessa9c with the mode's flags over
# the inputs, link the result.
function(_vessa9_build kind mode_flags default_dir)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "NAME;OUTPUT_NAME;OUTPUT_DIR;ENTRY;FOLDER;SOURCE_NAME" "OPTIONS;SOURCES;DEPENDS")
  if(NOT arg_NAME)
    message(FATAL_ERROR "vessa9 rules: NAME is required")
  endif()
  if(NOT arg_SOURCES AND NOT arg_FOLDER)
    message(FATAL_ERROR "vessa9 rules: ${arg_NAME} lists no SOURCES")
  endif()
  set(file ${arg_NAME})
  if(arg_OUTPUT_NAME)
    set(file ${arg_OUTPUT_NAME})
  endif()
  set(dir ${default_dir})
  if(arg_OUTPUT_DIR)
    get_filename_component(dir ${arg_OUTPUT_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()

  set(inputs)
  set(depends ${arg_DEPENDS})
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND inputs ${path})
    list(APPEND depends ${path})
  endforeach()
  set(flags ${mode_flags})
  if(arg_ENTRY)
    get_filename_component(entry ${arg_ENTRY} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND flags -entry ${entry})
    list(APPEND depends ${entry})
  endif()
  if(arg_FOLDER)
    get_filename_component(folder ${arg_FOLDER} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND inputs ${folder})
    file(GLOB_RECURSE app_files FOLLOW_SYMLINKS CONFIGURE_DEPENDS ${folder}/*)
    # A file name holding ";" comes back from the glob in pieces: a piece
    # that does not begin with the folder goes back onto the path before it,
    # behind an escaped ";" that the quoted list keeps until DEPENDS splits it.
    set(app_file "")
    foreach(piece IN LISTS app_files)
      string(FIND "${piece}" "${folder}/" at)
      if(NOT at EQUAL 0)
        string(APPEND app_file "\\;${piece}")
        continue()
      endif()
      if(NOT app_file STREQUAL "")
        list(APPEND depends "${app_file}")
      endif()
      set(app_file "${piece}")
    endforeach()
    if(NOT app_file STREQUAL "")
      list(APPEND depends "${app_file}")
    endif()
  endif()

  set(stem ${CMAKE_CURRENT_BINARY_DIR}/vessa9/${arg_NAME})
  set(run_dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(copy_named)
  if(arg_SOURCE_NAME)
    list(LENGTH inputs count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "vessa9 rules: ${arg_NAME} gives SOURCE_NAME for ${count} sources")
    endif()
    # The compiler names a source by the path it is given, so it reads a
    # copy at that path below a folder of the module's own: a name that
    # leaves the folder would have it read some other file and the copy
    # written outside the build.
    if(IS_ABSOLUTE "${arg_SOURCE_NAME}" OR arg_SOURCE_NAME MATCHES "(^|/)\\.\\.(/|$)")
      message(FATAL_ERROR "vessa9 rules: ${arg_NAME} gives SOURCE_NAME ${arg_SOURCE_NAME}, which is not a path below the folder it is compiled in")
    endif()
    set(run_dir ${stem}.named)
    file(MAKE_DIRECTORY ${run_dir})
    set(copy_named COMMAND ${CMAKE_COMMAND} -E copy ${inputs} ${run_dir}/${arg_SOURCE_NAME})
    set(inputs ${arg_SOURCE_NAME})
  endif()
  add_custom_command(
    OUTPUT ${stem}.o
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/vessa9
    ${copy_named}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${stem}.o -DDEPFILE=${stem}.d -P ${_vessa9_compile_script} --
            $<TARGET_FILE:vessa9c> ${flags} ${arg_OPTIONS} -obj -n -o ${stem} ${inputs}
    DEPENDS vessa9c ${_vessa9_compile_script} "${depends}"
    DEPFILE ${stem}.d
    WORKING_DIRECTORY ${run_dir}
    COMMENT "vessa9c ${arg_NAME}"
    VERBATIM)
  _vessa9_link(${arg_NAME} ${kind} ${stem}.o ${dir} ${file})
endfunction()

function(vessa9_add_module)
  _vessa9_build(MODULE "-dll" ${CMAKE_BINARY_DIR}/lib ${ARGN})
endfunction()

function(vessa9_add_executable)
  _vessa9_build(EXECUTABLE "-app" ${CMAKE_BINARY_DIR}/bin ${ARGN})
endfunction()


function(vessa9_add_vessaapp)
  _vessa9_build(MODULE "-vessaapp;-dll" ${CMAKE_BINARY_DIR}/home/VessaApps ${ARGN})
endfunction()
