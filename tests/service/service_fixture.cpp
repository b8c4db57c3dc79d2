/*
 * Runs the real service in-process for the integration tests and talks to it over loopback.
 * ServiceTest owns a temporary data directory, the settings derived from it, an optional test
 * database and at most one RunningService, which runs the Server on its own thread and stops it in
 * reverse order. Requests go either through httplib, with call and send_raw, or through a raw
 * socket bound to a chosen source address with exchange, which the *_from helpers use so the
 * service sees different clients. Emails land as .eml files in the outbox directory. There the
 * helpers find the newest link for an address and submit its confirmation form, and signed_in
 * chains this with sign-up and login.
 */
#include "service_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace vk::service::testing {

namespace {

// A test that hangs up must not kill the test process, and libsodium needs its start.
class ProcessSetup : public ::testing::Environment {
 public:
  void SetUp() override {
    // With SIGPIPE ignored, writing to a socket the peer has closed fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    // sodium_init returns 1 when already initialised and -1 on failure, so only a negative result
    // fails the run.
    ASSERT_GE(sodium_init(), 0);
  }
};
const auto* const kSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);  // gtest owns it

// A file that cannot be opened yields an empty string rather than an error.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// mkdtemp rewrites the trailing XXXXXX in the buffer in place and creates the directory, so the
// path is taken from the edited pattern.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vk-service-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Removal errors go into ec and are dropped, so a failed cleanup does not throw out of the
// destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// The tests never assume a port and read it back through port(). The sign-up limits are set so
// high that tests creating many accounts are not throttled by them.
Settings test_settings(const std::filesystem::path& data_dir) {
  Settings settings;
  settings.port = 0;
  settings.data_dir = data_dir;
  settings.hash_params = kFastHashParams;
  settings.threads = 16;
  settings.signup_limit.per_address = 1'000'000;
  settings.signup_limit.overall = 1'000'000;
  return settings;
}

// A missing header gives an empty string, which callers cannot tell apart from a header sent
// empty.
std::string Answer::header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

// The log is opened in append mode inside the data directory, so restarts on the same directory
// add to one file, which output_of_last_run reads whole. The same Log serves both of create's log
// arguments. run() starts on its own thread only after create succeeds, so any failure throws
// before a thread exists.
RunningService::RunningService(Settings settings)
    : log_file_(settings.data_dir / "service-output.log"), log_stream_(nullptr, &std::fclose) {
  std::filesystem::create_directories(settings.data_dir);
  log_stream_.reset(std::fopen(log_file_.c_str(), "a"));
  if (!log_stream_) throw std::runtime_error("cannot open the service log");
  log_ = std::make_unique<Log>(log_stream_.get());
  auto server = Server::create(settings, *log_, *log_);
  if (!server) throw std::runtime_error("server did not start: " + server.error().message);
  server_ = std::move(server).value();
  thread_ = std::thread([this] { server_->run(); });
}

// stop() must come first so that run() returns and the join can finish; the server is destroyed
// only after its thread is gone.
RunningService::~RunningService() {
  server_->stop();
  thread_.join();
  server_.reset();
}

// Flushing first makes lines the log has queued visible in the file before it is read.
std::string RunningService::output() const {
  log_->flush();  // lines are written by a thread of the log's own
  return read_file(log_file_);
}

json Person::signup_body() const {
  return {{"name", name},
          {"username", username},
          {"email", email},
          {"password", password},
          {"graduationYear", graduation_year},
          {"country", country}};
}

// dir_ is used in this initializer, so it must be declared before settings_. When
// testing_postgres() holds, each test gets its own TestDatabase and the settings point at it;
// otherwise settings.database stays as test_settings left it.
ServiceTest::ServiceTest() : settings_(test_settings(dir_.path())) {
  if (testing_postgres()) {
    database_ = std::make_unique<TestDatabase>();
    settings_.database = database_->conninfo();
  }
}

// Opens a second store on the same settings, discarding its log lines, so a test can read or
// change stored data beside the running service. Any failure throws.
std::unique_ptr<Store> ServiceTest::open_store_beside() const {
  auto store = open_store(settings_, [](std::string_view) {});
  if (!store) throw std::runtime_error("cannot open the store: " + store.error().message);
  return std::move(store).value();
}

// The old service is destroyed first, so its thread has stopped before a new one starts on the
// same directory. Settings passed in replace settings_ and are kept for later starts made without
// arguments.
void ServiceTest::start(std::optional<Settings> settings) {
  service_.reset();
  if (settings) settings_ = *settings;
  service_ = std::make_unique<RunningService>(settings_);
}

void ServiceTest::stop() { service_.reset(); }

// Sends the body and content type untouched, without the Accept header that call adds, as a
// browser form would. A failed connection returns a default Answer. A body that is not JSON leaves
// body null, while text keeps the raw reply.
Answer ServiceTest::send_raw(const std::string& method, const std::string& path,
                             const std::string& body, const std::string& content_type,
                             const std::string& token) {
  httplib::Client client("127.0.0.1", service_->port());
  client.set_read_timeout(30, 0);
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.body = body;
  if (!content_type.empty()) request.set_header("Content-Type", content_type);
  if (!token.empty()) request.set_header("Authorization", "Bearer " + token);
  auto result = client.send(request);
  Answer answer;
  if (!result) return answer;
  answer.status = result->status;
  answer.text = result->body;
  answer.headers = result->headers;
  answer.body = json::parse(result->body, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

// The extra headers are copied in first, and the JSON headers are added after them. A POST, PATCH
// or PUT without a body still states a zero length.
Answer ServiceTest::call(const std::string& method, const std::string& path,
                         const std::optional<json>& body, const std::string& token,
                         const httplib::Headers& headers) {
  httplib::Client client("127.0.0.1", service_->port());
  client.set_read_timeout(30, 0);
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.headers = headers;
  request.set_header("Accept", "application/json");
  if (body) {
    request.body = body->dump();
    request.set_header("Content-Type", "application/json");
  } else if (method == "POST" || method == "PATCH" || method == "PUT") {
    request.set_header("Content-Length", "0");  // what a browser sends for a bodiless call
  }
  if (!token.empty()) request.set_header("Authorization", "Bearer " + token);
  auto result = client.send(request);
  Answer answer;
  if (!result) return answer;
  answer.status = result->status;
  answer.text = result->body;
  answer.headers = result->headers;
  answer.body = json::parse(result->body, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

// Binding the socket to source before connecting makes the service see that address as the client,
// which the address-based limits depend on. Sending loops until every byte is out, because send
// may take only part of the request. A socket failure, or a reply without a complete header block,
// returns a default Answer.
Answer ServiceTest::exchange(const std::string& request, const std::string& source) {
  Answer answer;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  timeval timeout{.tv_sec = 30, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(service_->port()));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return answer;
  }
  std::string_view rest = request;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return answer;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string raw;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, n);

  std::size_t head_end = raw.find("\r\n\r\n");
  // The status code sits at bytes 9 to 11 of a status line such as "HTTP/1.1 200 OK", so at least
  // 12 bytes are needed.
  if (raw.size() < 12 || head_end == std::string::npos) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  // The status line is skipped. Each later line is split at its first colon, and leading spaces
  // are dropped from the value.
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    answer.headers.emplace(line.substr(0, colon),
                           line.substr(line.find_first_not_of(' ', colon + 1)));
  }
  // Everything after the blank line is the body, taken exactly as it arrived.
  answer.text = raw.substr(head_end + 4);
  answer.body = json::parse(answer.text, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

namespace {

// Connection: close makes the service end the connection after replying, and that is what ends
// exchange's read loop.
std::string post(const std::string& path, const std::string& body) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// Sends the same login body as log_in, with the device label fixed, but from a chosen source
// address.
Answer ServiceTest::log_in_from(const std::string& source, const std::string& email_or_username,
                                const std::string& password, const std::string& device_id) {
  std::string body = json{
      {"emailOrUsername", email_or_username},
      {"password", password},
      {"deviceId", device_id},
      {"deviceLabel",
       "Linux"}}.dump();
  return exchange(post("/api/auth/login", body), source);
}

Answer ServiceTest::sign_up_from(const std::string& source, const Person& person) {
  return exchange(post("/api/auth/signup", person.signup_body().dump()), source);
}

Answer ServiceTest::sign_up(const Person& person) {
  return call("POST", "/api/auth/signup", person.signup_body());
}

// A missing outbox gives an empty list through ec. Files are ordered oldest first by modification
// time, so the latest messages come last.
std::vector<std::filesystem::path> ServiceTest::outbox() const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "outbox", ec)) {
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
  });
  return files;
}

std::string ServiceTest::output_of_last_run() const {
  return read_file(settings_.data_dir / "service-output.log");
}

// Only messages containing the address in angle brackets are read. Each http or https line
// overwrites link, so the result is the last link in the newest matching message, or empty when
// there is none.
std::string ServiceTest::verification_link_for(const std::string& email) {
  std::string link;
  for (const auto& file : outbox()) {
    std::string message = read_file(file);
    if (message.find("<" + email + ">") == std::string::npos) continue;
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("http://") || line.starts_with("https://")) link = line;
    }
  }
  return link;
}

// Only links into this service are followed: the base URL is cut off, leaving the path for call.
// If the page is not a 200, or lacks the hidden token or the post form, the page itself is
// returned.
Answer ServiceTest::open_link(const std::string& link) {
  const std::string base = service_->base_url();
  if (!link.starts_with(base)) return Answer{};
  Answer page = call("GET", link.substr(base.size()));
  std::smatch token;
  std::smatch action;
  static const std::regex kHiddenToken("name=\"token\" value=\"([^\"]*)\"");
  static const std::regex kAction("<form method=\"post\" action=\"([^\"]*)\"");
  if (page.status != 200 || !std::regex_search(page.text, token, kHiddenToken) ||
      !std::regex_search(page.text, action, kAction)) {
    return page;
  }
  // The person presses the page's one button.
  return send_raw("POST", action[1].str(), "token=" + token[1].str(),
                  "application/x-www-form-urlencoded");
}

Answer ServiceTest::log_in(const std::string& email_or_username, const std::string& password,
                           const std::string& device_id, const std::string& label) {
  return call("POST", "/api/auth/login",
              json{{"emailOrUsername", email_or_username},
                   {"password", password},
                   {"deviceId", device_id},
                   {"deviceLabel", label}});
}

// The checks are EXPECTs, so a failed step is recorded but the later steps still run. The access
// token is returned only if login answered with a JSON object, and is otherwise empty.
std::string ServiceTest::signed_in(const Person& person, const std::string& device_id,
                                   const std::string& label) {
  Answer created = sign_up(person);
  EXPECT_EQ(created.status, 201) << created.text;
  Answer verified = open_link(verification_link_for(person.email));
  EXPECT_EQ(verified.status, 200) << verified.text;
  Answer login = log_in(person.username, person.password, device_id, label);
  EXPECT_EQ(login.status, 200) << login.text;
  return login.body.is_object() ? login.body.value("accessToken", "") : "";
}

}  // namespace vk::service::testing
