// Storage that heals after a passing fault and refuses to start on a damaged file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "data_folder.hpp"
#include "database.hpp"
#include "service_fixture.hpp"

// Passed to posix_spawn below, so the spawned service inherits this test's environment.
extern char** environ;

namespace vk::service::testing {
namespace {

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Opens for reading and writing so that nothing is truncated: only the bytes from `at` onward are
// replaced, and the rest of the file stays. For example, 4096 bytes at offset 4096 overwrite just
// the second page. The second open creates the file when the first fails because it does not exist
// yet.
void write_bytes(const std::filesystem::path& file, const std::string& bytes,
                 std::streamoff at = 0) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) out.open(file, std::ios::binary | std::ios::out);
  out.seekp(at);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// File modes mean nothing to root: run the test as an ordinary user, owning `folder`.
class Unprivileged {
 public:
  // Acts only under an effective uid of 0. The group is dropped before the user because once the
  // effective uid is 65534, setegid would no longer be permitted. If any step fails, the test goes
  // on with its current ids.
  explicit Unprivileged(const std::filesystem::path& folder) {
    if (::geteuid() != 0) return;
    constexpr uid_t kNobody = 65534;
    if (::chown(folder.c_str(), kNobody, kNobody) != 0 || ::setegid(kNobody) != 0 ||
        ::seteuid(kNobody) != 0) {
      return;
    }
    switched_ = true;
  }
  // Restores the user before the group, since changing the effective gid back needs the effective
  // uid to be root again.
  ~Unprivileged() {
    if (switched_) {
      (void)::seteuid(0);
      (void)::setegid(0);
    }
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

 private:
  // True only when the chown and both switches succeeded, so the destructor never restores ids it
  // did not change.
  bool switched_ = false;
};

TEST(StorageFaults, ConnectionsOpenedWhileTheFileWasReadOnlyAreNotKept) {
  TempDir dir;
  // Must come before Database::open, so that the file is created by the unprivileged user whose
  // write permission is taken away below.
  Unprivileged user(dir.path());
  const auto file = dir.path() / "service.sqlite3";
  auto opened = Database::open(file, 4, [](std::string_view) {});
  ASSERT_TRUE(opened) << opened.error().message;
  Database& database = *opened.value();
  {
    auto lease = database.acquire();
    ASSERT_TRUE(lease && (*lease)->execute("CREATE TABLE marks(n INTEGER)"));
  }

  // Leaves nobody with write permission, so any write through any connection should fail until the
  // mode is restored below.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  {
    // Three at once, so that the pool opens new connections during the fault.
    auto a = database.acquire();
    auto b = database.acquire();
    auto c = database.acquire();
    ASSERT_TRUE(a && b && c);
    // `c` is expected to be a connection opened while the file could not be written.
    EXPECT_FALSE((*c)->execute("INSERT INTO marks VALUES (0)")) << "the fault did not bite";
  }
  // Gives the owner write permission back. A pooled connection that stayed broken from the fault
  // would make one of the inserts below fail.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Once the file is writable again, every connection the pool lends can write.
  for (int round = 1; round <= 3; ++round) {
    // Four leases at once reach the pool size of 4 given to Database::open. Repeating this for
    // three rounds makes the pool lend each kept connection more than once.
    auto a = database.acquire();
    auto b = database.acquire();
    auto c = database.acquire();
    auto d = database.acquire();
    ASSERT_TRUE(a && b && c && d);
    for (auto* lease : {&a, &b, &c, &d}) {
      EXPECT_TRUE((**lease)->execute("INSERT INTO marks VALUES (" + std::to_string(round) + ")"))
          << "round " << round;
    }
  }
}

// A crowd that once had every connection busy leaves only a few open: each idle one holds
// its own schema, statements and page cache. The ones kept go on serving.
TEST(DatabasePool, KeepsOnlyAFewIdleConnectionsAfterACrowd) {
  TempDir dir;
  auto opened = Database::open(dir.path() / "service.sqlite3", 12, [](std::string_view) {});
  ASSERT_TRUE(opened) << opened.error().message;
  Database& database = *opened.value();
  {
    auto lease = database.acquire();
    ASSERT_TRUE(lease && (*lease)->execute("CREATE TABLE marks(n INTEGER)"));
  }
  // One at a time, the first connection serves every request.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(database.acquire());
  // Sequential acquires reuse the one idle connection instead of opening new ones.
  EXPECT_EQ(database.open_connections(), 1u);

  for (int round = 1; round <= 2; ++round) {
    {
      // The vector may reallocate as it grows. Holding each lease behind a unique_ptr keeps it at
      // a fixed address while the vector moves the pointers.
      std::vector<std::unique_ptr<std::optional<Database::Lease>>> crowd;
      for (int i = 0; i < 10; ++i) {
        // A lease cannot move: each is made in its place.
        crowd.emplace_back(new std::optional<Database::Lease>(database.acquire()));
        ASSERT_TRUE(*crowd.back());
      }
      // Ten leases held together need ten connections, which is within the limit of 12.
      EXPECT_EQ(database.open_connections(), 10u);
    }
    // Dropping the crowd trims the idle connections down to the constant. The second round checks
    // that the trimming happens again after another crowd.
    EXPECT_EQ(database.open_connections(), Database::kMaxIdleSqlite) << "round " << round;
    auto lease = database.acquire();
    ASSERT_TRUE(lease);
    EXPECT_TRUE((*lease)->execute("INSERT INTO marks VALUES (" + std::to_string(round) + ")"));
  }
}

class DamagedStart : public ServiceTest {};

TEST_F(DamagedStart, AnEmptyOrDamagedDatabaseStopsTheStartAndIsLeftAsItIs) {
  const auto file = dir_.path() / "service.sqlite3";
  // A sound database to damage.
  start();
  // A signed-up account fills the file past two 4096-byte pages. This is what lets the third case
  // overwrite the second page rather than write past the end.
  ASSERT_EQ(sign_up(Person{}).status, 201);
  stop();
  const std::string sound = read_bytes(file);
  ASSERT_GT(sound.size(), 8192u);

  struct Case {
    std::string what;
    std::function<void()> damage;
    std::string says;
  };
  const Case cases[] = {
      {"zero length", [&] { std::filesystem::resize_file(file, 0); }, "is empty"},
      {"a page of garbage instead of the header",
       [&] { write_bytes(file, std::string(4096, '\x5a')); }, "database"},
      {"a page of garbage inside", [&] { write_bytes(file, std::string(4096, '\x5a'), 4096); },
       "is not a sound database"},
  };
  for (const Case& c : cases) {
    // Removes the WAL and shared-memory files, so that each case is judged on the main file alone.
    std::filesystem::remove(dir_.path() / "service.sqlite3-wal");
    std::filesystem::remove(dir_.path() / "service.sqlite3-shm");
    // Restores the sound bytes first. Because write_bytes never truncates, this also regrows the
    // file after the zero-length case.
    write_bytes(file, sound);
    c.damage();
    const std::string damaged = read_bytes(file);
    Log quiet(nullptr);
    auto server = Server::create(settings_, quiet, quiet);
    ASSERT_FALSE(server) << c.what;
    EXPECT_NE(server.error().message.find(c.says), std::string::npos)
        << c.what << ": " << server.error().message;
    EXPECT_NE(server.error().message.find(file.string()), std::string::npos) << c.what;
    // A refused start must not rewrite, truncate or initialise the damaged file.
    EXPECT_EQ(read_bytes(file), damaged) << c.what << ": the file was changed";
  }

  // The executable says so on standard error and ends with status 1.
  std::filesystem::resize_file(file, 0);
  TempDir out;
  // Port 0 lets the system pick a free port, so a start that wrongly succeeds cannot clash with
  // another listener.
  std::vector<std::string> args = {VK_SERVICE_BINARY, "--listen", "127.0.0.1:0", "--data",
                                   dir_.path().string()};
  std::vector<char*> argv;
  // The pointers point into `args`, which must stay alive until posix_spawn has returned.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto err = out.path() / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Redirects the child's standard error (descriptor 2) to a file that the test reads afterwards.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Polls every 50 ms, up to 200 times, so the child gets about 10 seconds. waitpid with WNOHANG
  // returns 0 while the child is still running.
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Signal 0 only probes whether the process exists; once waitpid has reaped the child, the probe
  // fails.
  if (kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the service started on an empty database";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(read_bytes(err).find("is empty where a database was expected"), std::string::npos)
      << read_bytes(err);
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(DamagedStart, PartialOutboxFilesDoNotSurviveAStart) {
  const auto outbox = dir_.path() / "outbox";
  std::filesystem::create_directories(outbox);
  // The dot-prefixed `.partial` file stands for a mail that was cut short, and the `.eml` file for
  // a whole one. Starting the service must remove only the first.
  write_bytes(outbox / ".1765800000-0123456789abcdef.partial", "From: cut short");
  write_bytes(outbox / "1765800000-fedcba9876543210.eml", "From: whole");
  start();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"1765800000-fedcba9876543210.eml"});
}

TEST_F(DamagedStart, AnOutboxThatCannotBeWrittenLosesNoAccount) {
  start();
  // Something that is not a folder stands where the outbox should be.
  write_bytes(dir_.path() / "outbox", "not a folder");
  Person ada;
  Answer created = sign_up(ada);
  EXPECT_EQ(created.status, 201) << created.text;
  // A second sign-up with the same username is refused, which shows that the first account was
  // committed even though its mail failed.
  EXPECT_EQ(sign_up(ada).code(), "USERNAME_TAKEN");  // the account was kept

  // Once mail can be written again, the owner's sign-in sends the link that never went.
  std::filesystem::remove(dir_.path() / "outbox");
  // Signing in before verifying is refused, but it mails a new link. That link is the only file in
  // the recreated outbox.
  Answer early = log_in(ada.username, ada.password);
  EXPECT_EQ(early.code(), "EMAIL_NOT_VERIFIED");
  EXPECT_NE(early.error().find("new verification link"), std::string::npos) << early.text;
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(open_link(verification_link_for(ada.email)).status, 200);
  EXPECT_EQ(log_in(ada.username, ada.password).status, 200);
  stop();
  // The service's printed output is read only after it stops.
  EXPECT_NE(output_of_last_run().find("could not write the verification e-mail for "
                                      "ada@example.com"),
            std::string::npos);
}

TEST(DataFolder, IsCreatedPrivateAndAnExistingOneKeepsItsMode) {
  TempDir root;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type.
  auto mode_of = [](const std::filesystem::path& folder) {
    struct stat info {};
    ::stat(folder.c_str(), &info);
    return info.st_mode & 07777;
  };

  const auto fresh = root.path() / "a" / "b" / "data";
  // Missing parents are created along the way.
  ASSERT_TRUE(prepare_data_folder(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);

  struct Case {
    mode_t mode;
    bool accepted;
  };
  // The accepted modes give neither group nor others write permission. The refused ones do: 0770
  // grants group write, and 0777 and 01777 grant both group and other write.
  const Case cases[] = {{0700, true},  {0750, true},  {0755, true},  {0555, true},
                        {0770, false}, {0777, false}, {01777, false}};
  for (const Case& c : cases) {
    const auto folder = root.path() / ("mode-" + std::to_string(c.mode));
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    Status prepared = prepare_data_folder(folder);
    EXPECT_EQ(static_cast<bool>(prepared), c.accepted) << std::oct << c.mode;
    if (!prepared) {
      EXPECT_NE(prepared.error().message.find("can be written by other users"), std::string::npos)
          << prepared.error().message;
    }
    // Whether the folder is accepted or refused, its mode is left as it was set.
    EXPECT_EQ(mode_of(folder), c.mode) << std::oct << c.mode << ": the mode was changed";
  }

  const auto file = root.path() / "a-file";
  write_bytes(file, "x");
  // A path naming a regular file is refused.
  EXPECT_FALSE(prepare_data_folder(file));
}

}  // namespace
}  // namespace vk::service::testing
