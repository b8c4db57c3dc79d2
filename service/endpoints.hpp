#pragma once

#include <span>
#include <string_view>

#include "handlers.hpp"

namespace vk::service {

using HandlerFn = Result<Reply> (Handlers::*)(const Call&);

// One endpoint of the API. A new endpoint is one line in endpoints.cpp and one handler.
struct Endpoint {
  std::string_view method;  // HEAD goes where GET goes
  // Each "*" stands for one segment and a final "**" for one or more, given to the
  // handler decoded; neither matches an empty segment, "." or "..".
  std::string_view path;
  HandlerFn handler;
  // Answered only with a live session's access token; the handler gets the session.
  bool needs_session;
  std::string_view name;  // for tests and the reader
};

// Every endpoint the service has, in one table.
std::span<const Endpoint> endpoints();

}  // namespace vk::service
