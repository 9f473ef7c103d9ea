# Writes the page's files into a C++ source of their bytes, so that the
# program carries them:
#   cmake -DOUT=page_assets.cpp -DFILES="a.html;b.js" -P embed.cmake
# Each file is served at "/" and its name, with the type its extension gives.
set(text "// Made by page/embed.cmake from the files of page/www: do not edit.\n")
string(APPEND text "#include \"assets.h\"\n\nnamespace {\n\n")
set(table "")
set(n 0)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  get_filename_component(extension ${file} LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "embed.cmake: no type for ${file}")
  endif()
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Sixteen bytes a line keeps the source readable by a compiler's messages.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  string(APPEND text "const unsigned char file_${n}[] = {\n${bytes}};\n\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", file_${n}, sizeof file_${n}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND text "} // namespace\n\nconst page_asset page_assets[] = {\n${table}};\n")
string(APPEND text "const size_t page_asset_count = ${n};\n")
# Rewritten only when it changes, so that nothing is rebuilt for nothing.
file(WRITE ${OUT}.new "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT}
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUT}.new)
