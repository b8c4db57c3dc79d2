#pragma once

#include <span>
#include <string_view>

namespace vk::service {

// One schema step, from a numbered file under migrations/ compiled into the binary.
struct Migration {
  int number = 0;
  std::string_view name;
  std::string_view sql;
  // The same step in PostgreSQL's dialect: NNNN_name.postgres.sql when there is one,
  // else the same text.
  std::string_view postgres_sql;
};

// Ascending by number, without gaps from 1.
std::span<const Migration> migrations();

}  // namespace vk::service
