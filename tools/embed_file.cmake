# SPDX-License-Identifier: MIT
# Writes a C++ source holding the bytes of a file, for programs that carry a file inside them.
# Run as: cmake -DINPUT=file -DOUTPUT=source.cpp -DNAMESPACE=ns -DSYMBOL=kName -P embed_file.cmake
# Defines <SYMBOL> (the bytes), <SYMBOL>Size and <SYMBOL>Name (the input's file name).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line keeps the generated file readable in a diff or a debugger.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.part"
"// Generated from ${name} by embed_file.cmake; do not edit.\n"
"#include <cstddef>\n#include <cstdint>\n\n"
"namespace ${NAMESPACE} {\n"
"extern const uint8_t ${SYMBOL}[] = {\n  ${bytes}\n};\n"
"extern const size_t ${SYMBOL}Size = ${size};\n"
"extern const char ${SYMBOL}Name[] = \"${name}\";\n"
"}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
