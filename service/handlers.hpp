#pragma once

#include <string>
#include <string_view>

#include "api_error.hpp"
#include "log.hpp"
#include "mailer.hpp"
#include "passwords.hpp"
#include "settings.hpp"
#include "store.hpp"

namespace vk::service {

// What an endpoint needs of an HTTP request, already routed.
struct ApiRequest {
  std::string_view body;
  std::string_view authorization;   // the header's value
  std::string_view client_address;  // for the login limit
  std::string_view path_id;         // {id} of /api/downloads/qbanks/{id}
  std::string_view query_token;     // ?token= of the verification link
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// The endpoints. Each answers a reply or an error value; none throws or knows HTTP
// beyond status numbers.
class Handlers {
 public:
  // `public_url` is the base of verification links.
  // `log` gets verification links, `errors` what an operator must see.
  Handlers(Store& store, Outbox& outbox, PasswordHasher& hasher, const Settings& settings,
           std::string public_url, Log& log, Log& errors);

  Result<Reply> signup(const ApiRequest& request);
  Result<Reply> login(const ApiRequest& request);
  Result<Reply> verify_page(const ApiRequest& request);
  Result<Reply> verify_email(const ApiRequest& request);
  Result<Reply> session(const ApiRequest& request);
  Result<Reply> logout(const ApiRequest& request);
  Result<Reply> update_me(const ApiRequest& request);
  Result<Reply> downloads(const ApiRequest& request);
  Result<Reply> add_qbank(const ApiRequest& request);
  Result<Reply> catalog_qbanks(const ApiRequest& request);
  Result<Reply> catalog_books(const ApiRequest& request);
  Result<Reply> catalog_videos(const ApiRequest& request);

 private:
  Result<SessionLookup> authenticate(const ApiRequest& request);
  // Mails a committed link and records that it went out. A link that could not be mailed
  // stays unmailed, so the owner's next sign-in sends a fresh one.
  bool mail_verification(std::string_view name, std::string_view email, std::string_view token);
  // Refuses a sign-up beyond the per-address or overall limit, counting it otherwise.
  Status throttle_signup(std::string_view client_address);
  // Tells the owner of `email` that someone tried to sign up with it.
  void mail_signup_notice(std::string_view email);
  std::string verification_link(std::string_view token) const;

  Store& store_;
  Outbox& outbox_;
  PasswordHasher& hasher_;
  const Settings& settings_;
  std::string public_url_;
  Log& log_;
  Log& errors_;
};

}  // namespace vk::service
