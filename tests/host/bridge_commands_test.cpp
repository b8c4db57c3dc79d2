/*
 * Exercises greet, open_external_url and reveal_in_folder with the main-window capability. The
 * parts with effects are injected: a UrlOpener and a Revealer are lambdas that record what reached
 * them and return a chosen failure. Each test can then check both the reply and whether the effect
 * happened. Argument errors, scope refusals and missing paths are all reported before the injected
 * function runs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/capability.hpp"
#include "bridge/commands.hpp"

namespace vk::bridge {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string failure_of(const Reply& reply) {
  // Fails the test if the reply succeeded. It returns the failure text, or the dumped JSON when
  // the value is not a string, so a mismatch still prints something comparable.
  EXPECT_FALSE(reply.ok) << reply.value.dump();
  return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
}

TEST(Greet, RepliesWithTheNameUnchanged) {
  const Reply reply = greet({{"name", "Ada"}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "Hello, Ada! Greetings from the Vorn Keldra C++ core.");
  EXPECT_EQ(greet({{"name", ""}}).value, "Hello, ! Greetings from the Vorn Keldra C++ core.");
  // The name is inserted verbatim, with quotes and markup kept, and unknown keys such as extra are
  // ignored.
  EXPECT_EQ(greet({{"name", "Zoë “Z” <b>"}, {"extra", 1}}).value,
            "Hello, Zoë “Z” <b>! Greetings from the Vorn Keldra C++ core.");
}

// One set of rules for the arguments of every command.
TEST(CommandArguments, MissingAndMistypedArgumentsGetTheirOwnTexts) {
  const Capability& capability = main_window_capability();
  // These lambdas fail the test if they are ever called, which shows that every argument check
  // happens before any effect.
  const auto never_open = [](std::string_view, const std::optional<std::string>&) {
    ADD_FAILURE() << "opened despite bad arguments";
    return std::optional<std::string>();
  };
  const auto never_reveal = [](const std::vector<std::string>&) {
    ADD_FAILURE() << "revealed despite bad arguments";
    return std::optional<std::string>();
  };
  const auto open = [&](const json& args) {
    return open_external_url(args, capability, never_open);
  };
  const auto reveal = [&](const json& args) { return reveal_in_folder(args, never_reveal); };

  struct Case {
    // std::function lets the plain greet function and the two capturing lambdas share one case
    // table.
    std::function<Reply(const json&)> command;
    json args;
    const char* expected;
  };
  // Key names are case-sensitive, so Name counts as a missing name. Each JSON type gets its own
  // wording, and the optional with key is type-checked when present. The paths array is checked
  // element by element and must not be empty.
  const Case cases[] = {
      {greet, json::object(), "command greet missing required key name"},
      {greet, {{"Name", "Ada"}}, "command greet missing required key name"},
      {greet,
       {{"name", 42}},
       "invalid args `name` for command `greet`: type must be string, but is number"},
      {greet,
       {{"name", json::array({"Ada"})}},
       "invalid args `name` for command `greet`: type must be string, but is array"},
      {greet,
       {{"name", {{"first", "Ada"}}}},
       "invalid args `name` for command `greet`: type must be string, but is object"},
      {greet,
       {{"name", nullptr}},
       "invalid args `name` for command `greet`: type must be string, but is null"},
      {open, json::object(), "command links:open_external_url missing required key url"},
      {open,
       {{"url", true}},
       "invalid args `url` for command `links:open_external_url`: type must be string, but is "
       "boolean"},
      {open,
       {{"url", "https://example.org/"}, {"with", 3}},
       "invalid args `with` for command `links:open_external_url`: type must be string, but is "
       "number"},
      {reveal, json::object(), "command links:reveal_in_folder missing required key paths"},
      {reveal,
       {{"paths", "/tmp"}},
       "invalid args `paths` for command `links:reveal_in_folder`: type must be array, but is "
       "string"},
      {reveal,
       {{"paths", json::array({"/tmp", 1})}},
       "invalid args `paths` for command `links:reveal_in_folder`: type must be string, but is "
       "number"},
      {reveal,
       {{"paths", json::array()}},
       "invalid args `paths` for command `links:reveal_in_folder`: the list is empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.command(c.args)), c.expected) << c.args.dump();
}

TEST(OpenExternalUrl, OpensOnlyWhatTheScopeAdmitsAndReportsTheLauncherFailure) {
  const Capability& capability = main_window_capability();
  std::vector<std::string> opened;
  std::optional<std::string> launcher_failure;
  // Records each URL, with the program appended when one is named. It answers with
  // launcher_failure, so the test can switch from success to a launcher error.
  const UrlOpener opener = [&](std::string_view url, const std::optional<std::string>& program) {
    opened.push_back(std::string(url) + (program ? " with " + *program : ""));
    return launcher_failure;
  };

  const Reply ok = open_external_url({{"url", "https://example.org/a?b#c"}}, capability, opener);
  EXPECT_TRUE(ok.ok);
  // A successful open replies with a null value.
  EXPECT_EQ(ok.value, nullptr);
  EXPECT_EQ(failure_of(open_external_url({{"url", "file:///etc/passwd"}}, capability, opener)),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(failure_of(open_external_url({{"url", "HTTPS://example.org/"}}, capability, opener)),
            "Not allowed to open url HTTPS://example.org/");
  EXPECT_EQ(failure_of(open_external_url({{"url", "https://example.org/"}, {"with", "firefox"}},
                                         capability, opener)),
            "Not allowed to open url https://example.org/ with firefox");
  // Only the first URL reached the opener. Scope refusals stop before launching, and so does any
  // request that names a program.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/a?b#c"});

  // The launcher's own text becomes the reply's failure unchanged. The URL was in scope, so only
  // the opener failed.
  launcher_failure = "failed to start kde-open: No such file or directory";
  EXPECT_EQ(failure_of(open_external_url({{"url", "mailto:a@b.c"}}, capability, opener)),
            "failed to start kde-open: No such file or directory");
}

class RevealInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate runs apart, and remove_all clears anything a previous run with
    // the same id left behind.
    root_ = fs::temp_directory_path() / ("vk-reveal-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "notes");
    std::ofstream(root_ / "notes" / "a b.txt") << "x";
    // A file name with a space and a symlink to notes let the test check how paths are resolved.
    fs::create_symlink(root_ / "notes", root_ / "link");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(RevealInFolder, HandsOverCanonicalPathsAndRefusesMissingOnesWithTheFileSystemText) {
  std::vector<std::vector<std::string>> revealed;
  std::optional<std::string> answer;
  const Revealer revealer = [&](const std::vector<std::string>& paths) {
    revealed.push_back(paths);
    return answer;
  };
  // The temporary directory may itself sit behind a symlink, so the expected paths are built from
  // fs::canonical(root_).
  const std::string real = (fs::canonical(root_) / "notes" / "a b.txt").string();
  // canonical resolves link before applying "..", so link/.. is root_ and this path ends at the
  // real file.
  const std::string through_link = (root_ / "link" / ".." / "notes" / "." / "a b.txt").string();
  EXPECT_TRUE(
      reveal_in_folder({{"paths", {through_link, root_.string() + "/notes"}}}, revealer).ok);
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0],
            (std::vector<std::string>{real, (fs::canonical(root_) / "notes").string()}));

  const std::string missing = (root_ / "notes" / "gone.txt").string();
  // One bad path rejects the whole request, and the error names that path with the file-system
  // text. An empty path gives the same text after an empty name.
  EXPECT_EQ(failure_of(reveal_in_folder({{"paths", {real, missing}}}, revealer)),
            missing + ": No such file or directory");
  EXPECT_EQ(failure_of(reveal_in_folder({{"paths", {""}}}, revealer)),
            ": No such file or directory");
  EXPECT_EQ(revealed.size(), 1u) << "nothing is shown when one path is bad";

  answer = "could not show the items";
  // The revealer's failure text is passed back as the reply's failure unchanged.
  EXPECT_EQ(failure_of(reveal_in_folder({{"paths", {real}}}, revealer)),
            "could not show the items");
}

}  // namespace
}  // namespace vk::bridge
