# Writes OUTPUT, a C++ source that defines web::webIndex with the bytes of INPUT.
# Run as: cmake -DINPUT=index.html -DOUTPUT=web_index.cc -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# A trailing NUL keeps the array non-empty even for an empty page.
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; edit that file instead.
#include \"web/web.h\"

namespace web {
namespace {
constexpr char kIndex[] = {${bytes}'\\0'};
}  // namespace

constinit const std::string_view webIndex{kIndex, sizeof kIndex - 1};

}  // namespace web
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
