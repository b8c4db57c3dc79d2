#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "database.hpp"

// What a store method is made of besides its SQL and its mapping: a pooled connection, the
// values bound in order, the rows stepped through, and a failure of any of it as the
// StoreError of that connection. Only the stores include this.
namespace vk::service::statements {

// Runs `body` on a connection of the pool; unavailable when none can be had.
template <class Body>
auto with_connection(Database& database, Body&& body)
    -> decltype(body(std::declval<Connection&>())) {
  auto lease = database.acquire();
  if (!lease) return unreachable();
  return std::forward<Body>(body)(**lease);
}

inline void bind_all(Statement& /*statement*/, int /*index*/) {}
template <class Value, class... Rest>
void bind_all(Statement& statement, int index, const Value& value, const Rest&... rest) {
  if constexpr (std::is_integral_v<Value>) {
    statement.bind(index, static_cast<std::int64_t>(value));
  } else {
    statement.bind(index, value);
  }
  bind_all(statement, index + 1, rest...);
}

// Runs `sql` to its end with `values` bound to ?1, ?2, ….
template <class... Values>
StoreStatus execute(Connection& db, std::string_view sql, const Values&... values) {
  auto statement = db.prepare(sql);
  bind_all(statement, 1, values...);
  if (!statement.run()) return failure(db);
  return Done{};
}

template <class Map>
using RowOf = std::invoke_result_t<Map, const Statement&>;

// The first row of `sql` as `map` reads it; nothing when there is no row.
template <class Map, class... Values>
StoreResult<std::optional<RowOf<Map>>> first_row(Connection& db, std::string_view sql, Map map,
                                                 const Values&... values) {
  auto statement = db.prepare(sql);
  bind_all(statement, 1, values...);
  int rc = statement.step();
  if (rc == kDone) return std::optional<RowOf<Map>>();
  if (rc != kRow) return failure(db);
  return std::optional<RowOf<Map>>(map(statement));
}

// Every row of `sql`, in order, as `map` reads it.
template <class Map, class... Values>
StoreResult<std::vector<RowOf<Map>>> all_rows(Connection& db, std::string_view sql, Map map,
                                              const Values&... values) {
  auto statement = db.prepare(sql);
  bind_all(statement, 1, values...);
  std::vector<RowOf<Map>> rows;
  int rc = kRow;
  while ((rc = statement.step()) == kRow) rows.push_back(map(statement));
  if (rc != kDone) return failure(db);
  return rows;
}

// Whether `sql` gives any row.
template <class... Values>
StoreResult<bool> any_row(Connection& db, std::string_view sql, const Values&... values) {
  auto statement = db.prepare(sql);
  bind_all(statement, 1, values...);
  int rc = statement.step();
  if (rc != kRow && rc != kDone) return failure(db);
  return rc == kRow;
}

}  // namespace vk::service::statements
