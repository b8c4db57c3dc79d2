// libFuzzer target: one request through the service's whole answering path (router,
// session check, handlers, validators, store) of a real service on a data folder in
// memory. An input is a request written as text:
//
//   METHOD PATH[?QUERY]
//   Name: value
//   …
//   <empty line>
//   body
//
// "{token}" in a header stands for the session of an account made at start, so that the
// fuzzer gets past the session check. Besides memory errors and undefined behaviour it
// checks what must hold for every request: no 500 (every fault of the input is the
// client's), a status the API uses, and an error body in the one error shape (or, for
// the verification link's pages, a whole HTML page).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "log.hpp"
#include "passwords.hpp"
#include "server.hpp"
#include "settings.hpp"

namespace {

using vk::service::HttpRequest;
using vk::service::HttpResponse;

void check(bool condition, std::string_view what) {
  if (!condition) {
    std::fprintf(stderr, "service fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

struct Fixture {
  std::filesystem::path folder;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink{std::fopen("/dev/null", "w"), &std::fclose};
  std::unique_ptr<vk::service::Log> out;
  std::unique_ptr<vk::service::Log> err;
  std::unique_ptr<vk::service::Server> server;
  std::string token;

  Fixture() {
    // /dev/shm keeps SQLite's files in memory, so the fuzzer is not bound by the disk.
    std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    folder = base / ("vk-service-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    out = std::make_unique<vk::service::Log>(sink.get());
    err = std::make_unique<vk::service::Log>(stderr);
    vk::service::Settings settings;
    settings.port = 0;
    settings.data_dir = folder;
    settings.auto_verify = true;
    settings.hash_params = vk::service::kFastHashParams;
    // The fuzzer tries many wrong passwords: the limits must neither lock the fuzz account
    // out nor make each attempt wait.
    settings.login_limit.max_failures = 1'000'000;
    settings.login_limit.address_max_failures = 1'000'000;
    settings.login_limit.slow_down_ms = 0;
    settings.login_limit.slow_down_cap_ms = 0;
    settings.signup_limit.per_address = 1'000'000;
    settings.signup_limit.overall = 1'000'000;
    auto created = vk::service::Server::create(settings, *out, *err);
    check(static_cast<bool>(created), "the service did not start");
    server = std::move(created).value();

    call("POST", "/api/auth/signup",
         R"({"name":"Fuzz","username":"fuzzer","email":"fuzz@example.com",)"
         R"("password":"correct horse battery","graduationYear":2026,"country":"Netherlands"})");
    sign_in();
    // Steps 1 and 2 are in the library, step 3 is not: the study endpoints answer both ways.
    for (const char* id : {"1", "2"}) {
      HttpResponse added = call("POST", std::string("/api/downloads/qbanks/") + id, "");
      check(added.status == 200, "the fuzz account could not add a QBank");
    }
  }

  // Again after any input that may have ended the session (a sign-out, a sign-in from
  // another device), so that the endpoints behind the session stay in reach.
  void sign_in() {
    HttpResponse login =
        call("POST", "/api/auth/login",
             R"({"emailOrUsername":"fuzzer","password":"correct horse battery",)"
             R"("deviceId":"6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b","deviceLabel":"Linux"})");
    check(login.status == 200,
          "the fuzz account could not sign in: " + std::to_string(login.status) + " " + login.body);
    token = nlohmann::json::parse(login.body).at("accessToken").get<std::string>();
  }

  ~Fixture() {
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  HttpResponse call(std::string method, std::string path, std::string body) {
    HttpRequest request;
    request.method = std::move(method);
    request.target_path = path;
    request.path = std::move(path);
    request.body = std::move(body);
    request.headers = {{"Content-Type", "application/json"}};
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    request.remote_address = "127.0.0.1";
    return server->answer(request);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

std::string_view next_line(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

HttpRequest parse(std::string_view input, const std::string& token) {
  HttpRequest request;
  request.remote_address = "127.0.0.1";
  std::string_view rest = input;
  std::string_view first = next_line(rest);
  std::size_t space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  std::string_view target = space == std::string_view::npos ? "/" : first.substr(space + 1);
  std::size_t question = target.find('?');
  // As sent: the router decodes it segment by segment, which is part of what is fuzzed.
  request.target_path = std::string(target.substr(0, question));
  request.path = request.target_path;
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    std::string value(colon == std::string_view::npos ? "" : line.substr(colon + 1));
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    for (std::size_t at = value.find("{token}"); at != std::string::npos;
         at = value.find("{token}", at + token.size())) {
      value.replace(at, 7, token);
    }
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  request.body = std::string(rest);
  return request;
}

void check_answer(const HttpResponse& response) {
  check(response.status != 500, "a request was answered 500");
  check(response.status >= 200 && response.status < 500, "a status outside the API's");
  std::string_view type;
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Type") type = value;
  }
  // The verification link's answers are pages for a browser; every other error is JSON.
  if (type.starts_with("text/html")) {
    check(response.body.starts_with("<!doctype html>"), "a page that is not a whole HTML page");
    return;
  }
  if (response.status >= 400) {
    check(type.starts_with("application/json"), "an error that is not JSON");
    nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
    check(body.is_object(), "an error whose body is not a JSON object");
    check(body.contains("error") && body["error"].is_string() && body.contains("code") &&
              body["code"].is_string(),
          "an error without its message and code");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  HttpRequest request = parse(std::string_view(reinterpret_cast<const char*>(data), size), f.token);
  check_answer(f.server->answer(request));
  if (request.path.starts_with("/api/auth/log")) f.sign_in();
  return 0;
}
