# Writes OUTPUT, a C++ source defining one NUL-terminated char array for each
# file of FILES (NAME=PATH entries separated by |) in namespace ce::host, so that a
# program carries the files in itself.
#   cmake -DOUTPUT=out.cpp "-DFILES=kName=path|..." -P EmbedText.cmake
set(text "// Generated from the files named below; do not edit.\nnamespace ce::host {\n")
string(REPLACE "|" ";" entries "${FILES}")
foreach(entry ${entries})
  string(REGEX MATCH "^([^=]+)=(.*)$" matched "${entry}")
  set(name ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  get_filename_component(shown "${path}" NAME)
  string(APPEND text "// ${shown}\nextern const char ${name}[];\nconst char ${name}[] = {${bytes}'\\0'};\n")
endforeach()
string(APPEND text "} // namespace ce::host\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
