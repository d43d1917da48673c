# vessa9_add_module(TARGET NAME DESTINATION SOURCES...): compiles the Vessa
# sources (paths from the repository root, in body order) with vessa9c into
# one object and links it as the loadable module DESTINATION/NAME.so.
function(vessa9_add_module target name destination)
  set(sources ${ARGN})
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE source_paths)
  # Relative paths, so that the source positions the module records name
  # the files as they stand in the repository.
  add_custom_command(OUTPUT ${object}
                     COMMAND $<TARGET_FILE:vessa9c> -dll -autocollect -obj -n -o ${CMAKE_CURRENT_BINARY_DIR}/${name}
                             ${sources}
                     DEPENDS vessa9c ${source_paths}
                     WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                     COMMENT "Compiling the Vessa module ${name}"
                     VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  add_library(${target} MODULE ${object})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".so" LINKER_LANGUAGE C
                        LIBRARY_OUTPUT_DIRECTORY ${destination} BUILD_RPATH "$ORIGIN/../../lib")
  target_link_libraries(${target} PRIVATE vessa9_runtime)
endfunction()
