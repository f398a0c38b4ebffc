# Writes a C++ source that holds the page's files as byte arrays (the table
# declared in WebAssets.h). Run as: cmake -DOUTPUT=file -DDIR=dir -DFILES=a|b -P EmbedFiles.cmake
string(REPLACE "|" ";" FILES "${FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${DIR}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kAsset${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", kAsset${index}, sizeof kAsset${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from the files in ${DIR}; edit those instead.
#include \"WebAssets.h\"

#include <cstring>

namespace RobotSim::Web {

namespace {
${arrays}} // namespace

const WebAsset kWebAssets[] = {
${entries}};
const size_t kWebAssetCount = sizeof kWebAssets / sizeof kWebAssets[0];

const WebAsset* FindWebAsset(const char* name) {
    for (size_t i = 0; i < kWebAssetCount; ++i) {
        if (std::strcmp(kWebAssets[i].name, name) == 0) {
            return &kWebAssets[i];
        }
    }
    return nullptr;
}

} // namespace RobotSim::Web
")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
