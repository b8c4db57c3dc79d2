#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vk::service {

// A request and its answer as plain values: the HTTP front fills in the one and sends the
// other, and the endpoints read and write them without knowing how they travel.
using HttpHeader = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method;
  std::string path;         // percent-decoded, without the query
  std::string target_path;  // as sent, still encoded: routing decodes segment by segment
  std::string query;
  std::vector<HttpHeader> headers;
  std::string body;
  std::string remote_address;

  // The first value of a header (names compare without regard to case), or "".
  std::string_view header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The decoded value of `name` in the query, or "".
  std::string query_value(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<HttpHeader> headers;  // Content-Length and Connection are the front's
  std::string body;
  // When set, sent in place of `body` without a copy: many connections writing one large
  // answer to slow readers then hold one copy between them, not one each.
  std::shared_ptr<const std::string> shared_body = nullptr;
  bool close = false;  // end the connection after this answer
};

}  // namespace vk::service
