# Writes a C++ source that holds the bytes of INPUT as a null-terminated text named
# NAME in namespace vantle::shell::gtk::scripts. Run with cmake -P at build time.
file(READ "${INPUT}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; never edited by hand.\n"
  "namespace vantle::shell::gtk::scripts {\n"
  "extern const char ${NAME}[];\n"
  "const char ${NAME}[] = {${bytes} '\\0'};\n"
  "}\n")
