# Writes OUTPUT: a C++ file defining vk::service::migrations() from the numbered SQL files
# in MIGRATIONS_DIR ("0001_name.sql", …), in number order. Where PostgreSQL needs other
# words, "0001_name.postgres.sql" beside it holds the same step in its dialect.
file(GLOB files RELATIVE "${MIGRATIONS_DIR}" "${MIGRATIONS_DIR}/*.sql")
list(FILTER files EXCLUDE REGEX "\\.postgres\\.sql$")
list(SORT files)
list(LENGTH files count)

set(entries "")
set(expected 1)
foreach(file IN LISTS files)
  if(NOT file MATCHES "^([0-9]+)_([a-z0-9_]+)\\.sql$")
    message(FATAL_ERROR "migration file name must be NNNN_name.sql: ${file}")
  endif()
  math(EXPR number "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(NOT number EQUAL expected)
    message(FATAL_ERROR "migration ${file}: expected number ${expected}")
  endif()
  math(EXPR expected "${expected} + 1")
  file(READ "${MIGRATIONS_DIR}/${file}" sql)
  string(REGEX REPLACE "\\.sql$" ".postgres.sql" postgres_file "${file}")
  if(EXISTS "${MIGRATIONS_DIR}/${postgres_file}")
    file(READ "${MIGRATIONS_DIR}/${postgres_file}" postgres_sql)
  else()
    set(postgres_sql "${sql}")
  endif()
  if(sql MATCHES "\\)vk_sql\"" OR postgres_sql MATCHES "\\)vk_sql\"")
    message(FATAL_ERROR "migration ${file} contains the raw-string delimiter")
  endif()
  string(APPEND entries
    "    {${number}, \"${name}\", R\"vk_sql(${sql})vk_sql\", R\"vk_sql(${postgres_sql})vk_sql\"},\n")
endforeach()

set(content "// Generated from service/store/migrations/*.sql; edit those files instead.
#include \"migrations.hpp\"

#include <array>

namespace vk::service {

namespace {

const std::array<Migration, ${count}> kMigrations = {{
${entries}}};

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

}  // namespace vk::service
")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
