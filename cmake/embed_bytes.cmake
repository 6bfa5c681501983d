# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed_bytes.cmake
# Writes a C++ source that defines `const std::uint8_t <SYMBOL>[]` with the bytes of INPUT
# and `const std::size_t <SYMBOL>_size` with their count.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
"// Generated from ${name} at build time; do not edit.
#include <cstddef>
#include <cstdint>

namespace ${NAMESPACE} {
// One byte more than the data, so that an empty file still makes an array.
extern const std::uint8_t ${SYMBOL}[] = {
    ${bytes}0x00};
extern const std::size_t ${SYMBOL}_size = ${size};
}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
