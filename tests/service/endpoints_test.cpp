#include "endpoints.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vk::service {
namespace {

// The few I/O threads serve every connection, so an endpoint answered there must never
// wait: no write (which queues on the database's writer), no password hash, no settling of
// a timed test (a read that writes). Every write has a method other than GET.
TEST(EndpointTable, OnlyReadsRunOnTheIoThreads) {
  for (const Endpoint& endpoint : endpoints()) {
    if (endpoint.runs_on != RunsOn::io_thread) continue;
    EXPECT_EQ(endpoint.method, "GET") << endpoint.name;
    // Everything under a bank or a test reads whole banks or may settle a timed test.
    const std::string path(endpoint.path);
    EXPECT_FALSE(path.starts_with("/api/qbanks/") || path.starts_with("/api/tests/"))
        << endpoint.name;
  }
}

TEST(EndpointTable, EachEndpointIsListedOnce) {
  std::set<std::string> seen;
  std::set<std::string> names;
  for (const Endpoint& endpoint : endpoints()) {
    EXPECT_TRUE(seen.insert(std::string(endpoint.method) + " " + std::string(endpoint.path)).second)
        << endpoint.method << " " << endpoint.path;
    EXPECT_TRUE(names.insert(std::string(endpoint.name)).second) << endpoint.name;
    EXPECT_NE(endpoint.handler, nullptr) << endpoint.name;
  }
}

}  // namespace
}  // namespace vk::service
