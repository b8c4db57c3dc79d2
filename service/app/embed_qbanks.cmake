# Writes OUTPUT: a C++ file defining vk::service::sample_qbanks() from the bank files in
# QBANKS_DIR ("slug.json"), in name order, and vk::service::sample_qbank_images() from the
# image files in and below it, named relative to it as the banks name them.
file(GLOB files RELATIVE "${QBANKS_DIR}" "${QBANKS_DIR}/*.json")
list(SORT files)
list(LENGTH files count)

set(entries "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "^([a-z0-9-]+)\\.json$")
    message(FATAL_ERROR "sample bank file name must be slug.json: ${file}")
  endif()
  set(slug "${CMAKE_MATCH_1}")
  file(READ "${QBANKS_DIR}/${file}" text)
  if(text MATCHES "\\)vk_json\"")
    message(FATAL_ERROR "sample bank ${file} contains the raw-string delimiter")
  endif()
  string(APPEND entries "    {\"${slug}\", R\"vk_json(${text})vk_json\"},\n")
endforeach()

file(GLOB_RECURSE images RELATIVE "${QBANKS_DIR}" "${QBANKS_DIR}/*.png" "${QBANKS_DIR}/*.jpg"
     "${QBANKS_DIR}/*.jpeg" "${QBANKS_DIR}/*.gif" "${QBANKS_DIR}/*.webp")
list(SORT images)
list(LENGTH images image_count)
set(image_arrays "")
set(image_entries "")
set(index 0)
foreach(image IN LISTS images)
  if(NOT image MATCHES "^[A-Za-z0-9_/.-]+$")
    message(FATAL_ERROR "sample image name must be letters, digits, '-', '_', '.' and '/': ${image}")
  endif()
  file(READ "${QBANKS_DIR}/${image}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND image_arrays "const unsigned char kImage${index}[] = {${bytes}};\n")
  string(APPEND image_entries
         "    {\"${image}\", std::string_view(reinterpret_cast<const char*>(kImage${index}), sizeof kImage${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from service/content/qbanks/*.json; edit those files instead.
#include \"sample_qbanks.hpp\"

#include <array>

namespace vk::service {

namespace {

const std::array<SampleQbank, ${count}> kSampleQbanks = {{
${entries}}};

${image_arrays}
const std::array<SampleImage, ${image_count}> kSampleImages = {{
${image_entries}}};

}  // namespace

std::span<const SampleQbank> sample_qbanks() { return kSampleQbanks; }
std::span<const SampleImage> sample_qbank_images() { return kSampleImages; }

}  // namespace vk::service
")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
