# Writes OUT, a C++ source holding the PNG files given in PNGS (a list
# separated by "|") as byte arrays, for the window icon: the launcher then
# needs no icon file beside it at run time.
string(REPLACE "|" ";" pngs "${PNGS}")
set(body "// Generated at build time from the project's SVG icon; do not edit.\n#include \"ui/icon.h\"\n\nnamespace {\n")
set(table "")
set(i 0)
foreach(png IN LISTS pngs)
  file(READ "${png}" hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR bytes "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," arr "${hex}")
  string(APPEND body "const unsigned char kPng${i}[] = {${arr}};\n")
  string(APPEND table "    {kPng${i}, ${bytes}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst EmbeddedPng kIconPngs[] = {\n${table}};\nconst int kIconPngCount = ${i};\n")
file(WRITE "${OUT}" "${body}")
