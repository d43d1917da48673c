# Turns lemon's token header into VESSA_TOKEN(name, code) lines, so that the
# grammar's %token list stays the one declaration of the token codes.
file(STRINGS ${HEADER} lines REGEX "^#define TK_")
set(content "// Generated from vessa9.gram by token_list.cmake.\n")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^#define TK_([A-Z_]+) +([0-9]+).*$" "VESSA_TOKEN(\\1, \\2)" entry "${line}")
  string(APPEND content "${entry}\n")
endforeach()
file(WRITE ${OUT}.tmp "${content}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
