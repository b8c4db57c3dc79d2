# Writes OUTPUT: a C++ file defining vk::service::sample_qbanks() from the bank files in
# QBANKS_DIR ("slug.json"), in name order.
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

set(content "// Generated from service/content/qbanks/*.json; edit those files instead.
#include \"sample_qbanks.hpp\"

#include <array>

namespace vk::service {

namespace {

const std::array<SampleQbank, ${count}> kSampleQbanks = {{
${entries}}};

}  // namespace

std::span<const SampleQbank> sample_qbanks() { return kSampleQbanks; }

}  // namespace vk::service
")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
