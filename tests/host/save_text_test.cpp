// dialog:save_text: its arguments are checked before any dialog shows, the text goes only
// to the path the learner chose, and a failed write leaves the old file as it was.
#include "bridge/save_text.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bridge/capability.hpp"

namespace vk::bridge {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class SaveText : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vk-save-text-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the command with a dialog that answers `choice` and the real write; the reply.
  Reply run(const json& args, const SaveChoice& choice) {
    std::optional<Reply> reply;
    save_text(
        args,
        [&](const std::string& name, const std::function<void(SaveChoice)>& chosen) {
          offered_.push_back(name);
          chosen(choice);
        },
        [](const std::string& path, std::string text,
           const std::function<void(std::optional<std::string>)>& done) {
          done(write_file_atomically(path, text));
        },
        [&](const Reply& settled) {
          EXPECT_FALSE(reply) << "settled twice";
          reply = settled;
        });
    EXPECT_TRUE(reply) << "never settled";
    return reply.value_or(Reply::failure("never settled"));
  }
  SaveChoice chose(const std::string& name) const {
    return SaveChoice{.path = (dir_ / name).string()};
  }

  fs::path dir_;
  std::vector<std::string> offered_;
};

TEST_F(SaveText, BadArgumentsAreRefusedBeforeAnyDialogShows) {
  const std::string name = "notes.md";
  const struct {
    json args;
    std::string message;
  } cases[] = {
      {json::object(), "command dialog:save_text missing required key suggestedName"},
      {{{"suggestedName", name}}, "command dialog:save_text missing required key text"},
      {{{"suggestedName", 7}, {"text", ""}},
       "invalid args `suggestedName` for command `dialog:save_text`: type must be string, but is "
       "number"},
      {{{"suggestedName", name}, {"text", json::array()}},
       "invalid args `text` for command `dialog:save_text`: type must be string, but is array"},
      {{{"suggestedName", ""}, {"text", ""}},
       "invalid args `suggestedName` for command `dialog:save_text`: not a file name"},
      {{{"suggestedName", ".."}, {"text", ""}},
       "invalid args `suggestedName` for command `dialog:save_text`: not a file name"},
      {{{"suggestedName", "../../.bashrc"}, {"text", ""}},
       "invalid args `suggestedName` for command `dialog:save_text`: a file name, not a path"},
      {{{"suggestedName", "/etc/passwd"}, {"text", ""}},
       "invalid args `suggestedName` for command `dialog:save_text`: a file name, not a path"},
      {{{"suggestedName", std::string("a\0b.md", 6)}, {"text", ""}},
       "invalid args `suggestedName` for command `dialog:save_text`: a file name, not a path"},
      {{{"suggestedName", std::string(256, 'n')}, {"text", ""}},
       "invalid args `suggestedName` for command `dialog:save_text`: longer than 255 bytes"},
      {{{"suggestedName", name}, {"text", std::string(kMaxSaveTextBytes + 1, 'x')}},
       "invalid args `text` for command `dialog:save_text`: larger than 20 MB"},
  };
  for (const auto& c : cases) {
    const Reply reply = run(c.args, chose(name));
    EXPECT_FALSE(reply.ok) << c.message;
    EXPECT_EQ(reply.value, c.message);
  }
  EXPECT_TRUE(offered_.empty()) << "a dialog showed for bad arguments";
  EXPECT_TRUE(names_in(dir_).empty());
  // The largest text allowed goes through.
  const Reply largest =
      run({{"suggestedName", name}, {"text", std::string(kMaxSaveTextBytes, 'x')}}, chose(name));
  EXPECT_TRUE(largest.ok) << largest.value;
  EXPECT_EQ(fs::file_size(dir_ / name), kMaxSaveTextBytes);
}

TEST_F(SaveText, WritesOnlyThePathTheLearnerChose) {
  const std::string text = "# Notes\n\nZoë’s “β-blocker” note\n";
  // The learner renamed the file in the dialog: the suggested name is never written.
  const Reply reply = run({{"suggestedName", "tarnwick-step-1-notes.md"}, {"text", text}},
                          chose("my exam notes.md"));
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, json({{"saved", true}, {"name", "my exam notes.md"}}));
  EXPECT_EQ(offered_, std::vector<std::string>{"tarnwick-step-1-notes.md"});
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"my exam notes.md"});
  EXPECT_EQ(contents(dir_ / "my exam notes.md"), text);
  EXPECT_EQ(fs::status(dir_ / "my exam notes.md").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // Cancelled: nothing written, and the page is told so.
  const Reply cancelled = run({{"suggestedName", "other.md"}, {"text", "x"}}, {.cancelled = true});
  EXPECT_EQ(cancelled.value, json({{"saved", false}}));
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"my exam notes.md"});
  // A place the dialog could not give as a file is a failure in words.
  const Reply remote =
      run({{"suggestedName", "other.md"}, {"text", "x"}}, {.failure = "Could not save there."});
  EXPECT_FALSE(remote.ok);
  EXPECT_EQ(remote.value, "Could not save there.");
}

TEST_F(SaveText, ReplacesAFileKeepingItsModeAndALinkIsReplacedNotFollowed) {
  std::ofstream(dir_ / "notes.md") << "old";
  fs::permissions(dir_ / "notes.md", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(run({{"suggestedName", "notes.md"}, {"text", "new"}}, chose("notes.md")).ok);
  EXPECT_EQ(contents(dir_ / "notes.md"), "new");
  EXPECT_EQ(fs::status(dir_ / "notes.md").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  fs::create_directories(dir_ / "elsewhere");
  std::ofstream(dir_ / "elsewhere" / "precious.txt") << "precious";
  fs::create_symlink(dir_ / "elsewhere" / "precious.txt", dir_ / "link.md");
  ASSERT_TRUE(run({{"suggestedName", "link.md"}, {"text", "notes"}}, chose("link.md")).ok);
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.md"));
  EXPECT_EQ(contents(dir_ / "link.md"), "notes");
  EXPECT_EQ(contents(dir_ / "elsewhere" / "precious.txt"), "precious");
}

TEST_F(SaveText, AFailedWriteLeavesTheOldFileAsItWasAndSaysWhy) {
  std::ofstream(dir_ / "notes.md") << "old notes";
  // A file size limit stands in for a full disk: the write fails part of the way.
  const std::string path = (dir_ / "notes.md").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = 4096, .rlim_max = 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::optional<std::string> failure =
        write_file_atomically(path, std::string(64 * 1024, 'n'));
    const bool said = failure && *failure == "Could not save “notes.md”: File too large.";
    std::_Exit(said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no failure, or another text";
  EXPECT_EQ(contents(dir_ / "notes.md"), "old notes");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"notes.md"}) << "a temporary file was left";

  const struct {
    std::string path;
    std::string failure;
  } cases[] = {
      {(dir_ / "missing" / "notes.md").string(),
       "Could not save “notes.md”: No such file or directory."},
      {dir_.string(), "Could not save “" + dir_.filename().string() + "”: it is a folder."},
      {"relative.md", "Could not save to “relative.md”: not a path to a file."},
  };
  for (const auto& c : cases) EXPECT_EQ(write_file_atomically(c.path, "x"), c.failure) << c.path;
  EXPECT_EQ(contents(dir_ / "notes.md"), "old notes");
}

TEST(SaveTextRoute, IsGrantedToTheMainWindowAndCheckedBeforeLookup) {
  const Capability& capability = main_window_capability();
  const CommandTable none;
  const Caller stranger{"main", "https://example.com/"};
  const std::string page_url = std::string(capability.origin) + "/qbanks";
  const Caller page{"main", page_url};
  const auto failure = [](const std::variant<const Command*, Reply>& routed) {
    return std::get<Reply>(routed).value.get<std::string>();
  };
  EXPECT_EQ(failure(route(capability, none, stranger, kSaveText)),
            "Command dialog:save_text not allowed by ACL");
  EXPECT_EQ(failure(route(capability, none, {"other", page_url}, kSaveText)),
            "Command dialog:save_text not allowed by ACL");
  EXPECT_EQ(failure(route(capability, none, page, kSaveText)),
            "Command dialog:save_text not found");
}

}  // namespace
}  // namespace vk::bridge
