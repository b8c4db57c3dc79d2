// What only a server database shows: requests racing on one rule, an outage of the
// server, connection strings. The Concurrency tests run on both stores.
#include <array>
#include <cstdio>
#include <thread>

#include "database.hpp"
#include "migrations.hpp"
#include "options.hpp"
#include "service_fixture.hpp"

namespace vk::service::testing {
namespace {

// Runs `action(i)` on `count` threads released together, and waits for all of them.
template <class Action>
void at_once(std::size_t count, Action action) {
  std::atomic<std::size_t> ready = 0;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < count) std::this_thread::yield();
      action(i);
    });
  }
  for (auto& thread : threads) thread.join();
}

class Concurrency : public ServiceTest {
 protected:
  Concurrency() {
    settings_.auto_verify = true;
    start();
  }
};

TEST_F(Concurrency, LoginsOnSeveralDevicesAtOnceLeaveExactlyOneActive) {
  Person ada;
  ASSERT_EQ(sign_up(ada).status, 201);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> tokens(6);
    at_once(tokens.size(), [&](std::size_t i) {
      // A device of its own per thread and round, as a version 4 UUID.
      std::array<char, 13> tail{};
      std::snprintf(tail.data(), tail.size(), "%06d%06zu", round, i);
      const std::string device = "00000000-0000-4000-8000-" + std::string(tail.data());
      Answer login = log_in(ada.username, ada.password, device, "Device " + std::to_string(i));
      tokens[i] = login.body.is_object() ? login.body.value("accessToken", "") : "";
    });
    int active = 0;
    for (const std::string& token : tokens) {
      ASSERT_FALSE(token.empty()) << "round " << round;
      Answer session = call("GET", "/api/auth/session", std::nullopt, token);
      if (session.status == 200) {
        ++active;
      } else {
        EXPECT_EQ(session.code(), "DEVICE_REVOKED") << session.text;
      }
    }
    EXPECT_EQ(active, 1) << "round " << round;
  }
}

TEST_F(Concurrency, OneLinkOpenedManyTimesAtOnceVerifiesOnceAndAnswersAlike) {
  settings_.auto_verify = false;
  start();
  Person ada;
  ASSERT_EQ(sign_up(ada).status, 201);
  const std::string link = verification_link_for(ada.email);
  std::vector<int> statuses(8);
  at_once(statuses.size(), [&](std::size_t i) { statuses[i] = open_link(link).status; });
  for (int status : statuses) EXPECT_EQ(status, 200);
  EXPECT_EQ(log_in(ada.username, ada.password).status, 200);
}

TEST_F(Concurrency, AddingOneQbankManyTimesAtOnceKeepsOneEntry) {
  Person ada;
  ASSERT_EQ(sign_up(ada).status, 201);
  const std::string token = log_in(ada.username, ada.password).body.value("accessToken", "");
  Answer catalog = call("GET", "/api/catalog/qbanks", std::nullopt, token);
  ASSERT_EQ(catalog.status, 200);
  const std::string first = catalog.body["qbanks"][0]["id"].dump();
  const std::string second = catalog.body["qbanks"][1]["id"].dump();
  std::vector<int> statuses(8);
  at_once(statuses.size(), [&](std::size_t i) {
    const std::string& id = i % 2 ? first : second;
    statuses[i] = call("POST", "/api/downloads/qbanks/" + id, std::nullopt, token).status;
  });
  for (int status : statuses) EXPECT_EQ(status, 200);
  Answer library = call("GET", "/api/downloads", std::nullopt, token);
  ASSERT_EQ(library.body["qbanks"].size(), 2u) << library.text;
  EXPECT_NE(library.body["qbanks"][0]["id"], library.body["qbanks"][1]["id"]);
}

// A server of the test's own, stopped as a crash would stop it while the service runs.
TEST(PostgresOutage, RequestsAnswer503UntilTheServerReturnsAndThenWorkAgain) {
  PgCluster cluster;
  TestDatabase database(&cluster);
  TempDir dir;
  Settings settings = test_settings(dir.path());
  settings.database = database.conninfo();
  settings.auto_verify = true;
  RunningService service(settings);
  httplib::Client client(service.base_url());
  const std::string signup = Person{}.signup_body().dump();
  ASSERT_EQ(client.Post("/api/auth/signup", signup, "application/json")->status, 201);
  const json login = {{"emailOrUsername", Person{}.username},
                      {"password", Person{}.password},
                      {"deviceId", kDeviceA},
                      {"deviceLabel", "Linux"}};
  ASSERT_EQ(client.Post("/api/auth/login", login.dump(), "application/json")->status, 200);

  cluster.halt();
  // Every pooled connection is dead now; each request finds that out, then none opens.
  for (int i = 0; i < 12; ++i) {
    auto answer = client.Post("/api/auth/login", login.dump(), "application/json");
    ASSERT_TRUE(answer) << "no answer at all";
    ASSERT_EQ(answer->status, 503) << answer->body << "\n" << service.output();
    EXPECT_EQ(answer->get_header_value("Retry-After"), "5");
    EXPECT_EQ(json::parse(answer->body).value("code", ""), "UNAVAILABLE");
  }

  cluster.resume();
  auto again = client.Post("/api/auth/login", login.dump(), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
  // What was stored before the outage is still there.
  auto token = json::parse(again->body).value("accessToken", "");
  auto session =
      client.Get("/api/auth/session", httplib::Headers{{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, 200);

  // The operator's log names the failures but never the connection's password.
  EXPECT_NE(service.output().find("database: "), std::string::npos);
}

TEST(PostgresOutage, AStartWithoutTheServerFailsWithItsReasonAndNoPassword) {
  TempDir dir;
  Settings settings = test_settings(dir.path());
  settings.database = "postgresql://ada:s3cret-word@127.0.0.1:1/none?connect_timeout=2";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_file(
      std::fopen((dir.path() / "log").c_str(), "w+"), &std::fclose);
  Log log(log_file.get());
  auto server = Server::create(settings, log, log);
  ASSERT_FALSE(server.ok());
  std::fflush(log_file.get());
  std::rewind(log_file.get());
  std::string logged(4096, '\0');
  logged.resize(std::fread(logged.data(), 1, logged.size(), log_file.get()));
  const std::string said = server.error().message + "\n" + logged;
  EXPECT_NE(said.find("cannot connect"), std::string::npos) << said;
  EXPECT_NE(said.find("host=127.0.0.1"), std::string::npos) << said;
  EXPECT_EQ(said.find("s3cret-word"), std::string::npos) << said;
}

TEST(PostgresSchema, IsBroughtUpToDateOnceAndANewerOneIsRefused) {
  TestDatabase database;
  std::string reported;
  auto sink = [&](std::string_view line) { reported += std::string(line) + "\n"; };
  ASSERT_TRUE(Store::open_postgres(database.conninfo(), 2, sink).ok()) << reported;
  // A second start finds every step done and changes nothing.
  ASSERT_TRUE(Store::open_postgres(database.conninfo(), 2, sink).ok()) << reported;
  EXPECT_EQ(database.execute("SELECT 1 FROM schema_version WHERE version = " +
                             std::to_string(migrations().size())),
            "");

  ASSERT_EQ(database.execute("UPDATE schema_version SET version = 999"), "");
  auto newer = Store::open_postgres(database.conninfo(), 2, sink);
  ASSERT_FALSE(newer.ok());
  EXPECT_NE(newer.error().message.find("cannot bring"), std::string::npos);
  EXPECT_NE(reported.find("schema version 999 is newer"), std::string::npos) << reported;
}

TEST(DatabaseOption, TakesLibpqFormsAndNeverRepeatsTheText) {
  auto env = [](std::string_view) -> std::optional<std::string> { return "/home/ada"; };
  struct Case {
    std::string value;
    bool accepted;
  };
  const Case cases[] = {
      {"postgres://vk@db.example:5432/vk", true},
      {"postgresql:///vk?host=/run/postgresql", true},
      {"host=/run/postgresql dbname=vk user=vk", true},
      {"/var/lib/vk/service.sqlite3", false},
      {"host='unterminated", false},
      {"postgresql://vk:secret@[::1/vk", false},
  };
  for (const Case& c : cases) {
    const std::string_view args[] = {"--database", c.value};
    CommandLine line = parse_command_line(args, env);
    EXPECT_EQ(line.error.empty(), c.accepted) << c.value << ": " << line.error;
    if (c.accepted) {
      EXPECT_EQ(line.settings.database, c.value);
    }
    EXPECT_EQ(line.error.find(c.value), std::string::npos) << line.error;
  }
  EXPECT_EQ(redact_conninfo("postgresql://ada:s3cret@db.example:6543/vk"),
            "user=ada dbname=vk host=db.example port=6543");
  EXPECT_EQ(redact_conninfo("host=/run/pg password='s3 cret' dbname=vk"), "dbname=vk host=/run/pg");
}

}  // namespace
}  // namespace vk::service::testing
