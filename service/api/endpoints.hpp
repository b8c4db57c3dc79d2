#pragma once

#include <span>
#include <string_view>

#include "handlers.hpp"

namespace vk::service {

using HandlerFn = Result<Reply> (Handlers::*)(const Call&);

// Where an endpoint is answered. The HTTP front's few I/O threads serve every connection,
// so an answer made there holds up all of that thread's clients while it is made.
enum class RunsOn {
  // On the I/O thread that read the request, when the store is the local SQLite file: a
  // read of a few of the account's rows by key, which takes a fraction of a millisecond
  // and never waits on a writer, where the hop to a worker and back would cost more than
  // the answer. On PostgreSQL every statement is a round trip and may wait for one of
  // the pool's connections, so there these go to a worker too.
  io_thread,
  // On a worker: anything that writes, hashes a password, or reads more than a few rows,
  // whose time grows with a bank or a history.
  worker,
};

// One endpoint of the API. A new endpoint is one line in endpoints.cpp and one handler.
struct Endpoint {
  std::string_view method;  // HEAD goes where GET goes
  // Each "*" stands for one segment and a final "**" for one or more, given to the
  // handler decoded; neither matches an empty segment, "." or "..".
  std::string_view path;
  HandlerFn handler;
  // Answered only with a live session's access token; the handler gets the session.
  bool needs_session;
  RunsOn runs_on;
  std::string_view name;  // for tests and the reader
};

// Every endpoint the service has, in one table.
std::span<const Endpoint> endpoints();

}  // namespace vk::service
