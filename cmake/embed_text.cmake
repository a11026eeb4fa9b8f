# Writes a C++ source that holds a text file as a std::string_view constant, so that page
# scripts stay in their own .js files and reach the program unchanged, byte for byte. The
# bytes are followed by a NUL, so data() is also a C string.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=path.hpp -DNAMESPACE=ns -DSYMBOL=NAME -P embed_text.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Sixteen bytes a line keeps the generated file readable (CMake regexes have no {n}).
string(REPEAT "'[^']+'," 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
constexpr char BYTES[${size} + 1] = {
    ${bytes}'\\0'};
}  // namespace

extern const std::string_view ${SYMBOL}{BYTES, ${size}};

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
