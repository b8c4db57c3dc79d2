#pragma once

// The two kinds of connection behind Database; only database*.cpp see them.
#include <memory>
#include <string_view>

#include "database.hpp"

namespace vk::service::detail {

StoreResult<std::unique_ptr<Connection>> open_postgres_connection(std::string_view conninfo,
                                                                  const DatabaseErrorSink* sink);
// Brings the server's schema up to date; false (reported) when it cannot.
bool migrate_postgres(Connection& connection, const DatabaseErrorSink* sink);

}  // namespace vk::service::detail
