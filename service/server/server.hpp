#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api_error.hpp"
#include "http_front.hpp"
#include "log.hpp"
#include "settings.hpp"
#include "store.hpp"

namespace vk::service {

// The service on one address: the HTTP front wired to the routes, with CORS, security
// headers and the request log around them.
class Server {
 public:
  struct Impl;

  // Prepares the data folder and database and binds the address. Requests are answered
  // once run() is called. `out` gets the request log and verification links, `err`
  // the problems an operator must see.
  static Result<std::unique_ptr<Server>> create(const Settings& settings, Log& out, Log& err);

  explicit Server(std::unique_ptr<Impl> impl);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  // "http://HOST:PORT" as bound.
  std::string base_url() const;
  // The sample QBanks this start put into banks that had no questions.
  const std::vector<std::string>& imported_samples() const;
  // One request through the same path the HTTP front hands requests to, without the
  // network: the fuzz target drives the whole answering path with it.
  HttpResponse answer(HttpRequest& request);
  // Serves until stop(); returns false when the listener failed.
  bool run();
  // From any thread, also before run() has started. Idle connections are closed at
  // once; run() returns once the answers in progress are out (within about 2 s).
  // Destroy the server only after that.
  void stop();

 private:
  std::unique_ptr<Impl> impl_;
};

// The store the settings name: their PostgreSQL database, else the SQLite file in the
// data folder.
StoreResult<std::unique_ptr<Store>> open_store(const Settings& settings, DatabaseErrorSink sink);

}  // namespace vk::service
