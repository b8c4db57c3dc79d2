/*
 * Checks the main window's capability and the checks built on it. grants answers whether a window
 * may call a module:operation name, check_url_scope decides which URLs may be opened, and
 * is_local_page recognizes the app's own origin. route combines permission and lookup for a
 * caller. The expected tables fix the exact grants, so adding or removing an operation means
 * updating them here.
 */
#include "bridge/capability.hpp"

#include <gtest/gtest.h>

#include <map>

#include "bridge/dispatch.hpp"

namespace vk::bridge {
namespace {

TEST(MainWindowCapability, GrantsTheModulesOperationsAndNothingElse) {
  const Capability& capability = main_window_capability();
  // Eleven modules hold 95 operations in all. counted keeps one count per module while total adds
  // every grant, so a module granted twice would push total above 95.
  const std::map<std::string_view, std::size_t> expected = {
      {"application", 8}, {"dialog", 1},  {"events", 4},  {"images", 5},
      {"menus", 22},      {"links", 2},   {"paths", 8},   {"resources", 1},
      {"tray", 12},       {"webview", 4}, {"window", 28},
  };
  std::map<std::string_view, std::size_t> counted;
  std::size_t total = 0;
  for (const ModuleGrant& grant : capability.grants) {
    counted[grant.module] = grant.operations.size();
    total += grant.operations.size();
  }
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(total, 95u);
  // Grants belong to the window named main. The cases below show that any other window name gets
  // nothing.
  EXPECT_EQ(capability.window, "main");
}

TEST(MainWindowCapability, AnswersByWholeModuleAndOperationName) {
  const Capability& capability = main_window_capability();
  struct Case {
    std::string_view window;
    std::string_view name;
    bool granted;
  };
  // A grant needs the exact window name and the exact module:operation text. dialog grants
  // save_text but not open, and names outside the modules, such as greet, are never granted by
  // grants.
  const Case cases[] = {
      {"main", "window:inner_size", true},
      {"main", "window:toggle_maximize", true},
      {"main", "links:open_external_url", true},
      {"main", "dialog:save_text", true},
      {"main", "dialog:open", false},
      {"other", "dialog:save_text", false},
      {"main", "application:name", true},
      {"main", "tray:new", true},
      // Nothing changes the window but toggling maximized.
      {"main", "window:set_title", false},
      {"main", "window:set_size", false},
      {"main", "window:close", false},
      {"main", "window:show", false},
      // Whole names only, exact case.
      {"main", "window:Inner_size", false},
      {"main", "Window:inner_size", false},
      {"main", "window:inner_size ", false},
      {"main", "window:", false},
      {"main", ":inner_size", false},
      {"main", "window:inner_size:x", false},
      {"main", std::string_view("links:open_external_url\0", 24), false},
      {"main", "shell:open", false},
      {"main", "greet", false},  // the program's own commands are not built-in operations
      {"other", "window:inner_size", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grants(capability, c.window, c.name), c.granted) << c.window << " " << c.name;
  }
}

TEST(UrlScope, MatchesWholeUrlsCaseSensitivelyWithStarsAcrossSlashes) {
  const Capability& capability = main_window_capability();
  struct Case {
    std::string_view url;
    bool admitted;
  };
  // A star matches any run of characters, slashes included, and also an empty run, which is why a
  // bare scheme prefix is admitted.
  const Case cases[] = {
      {"https://example.org/", true},
      {"https://example.org/a/b/c?d=/e#f", true},  // "*" runs across "/"
      {"http://127.0.0.1:9/", true},
      {"mailto:support@vornkeldra.app", true},
      {"tel:+441234567", true},
      {"https://", true},
      {"mailto:", true},
      {"HTTPS://example.org/", false},  // patterns are case-sensitive
      {"Mailto:a@b.c", false},
      {"file:///etc/passwd", false},
      {"ftp://example.org/", false},
      {"javascript:alert(1)", false},
      {"vornkeldra://localhost/", false},
      {"https:example.org", false},
      {" https://example.org/", false},  // the whole text must match
      {"xhttps://example.org/", false},
      {"", false},
      {std::string_view("https://a\0b", 11), false},
  };
  for (const Case& c : cases) {
    // check_url_scope answers nullopt when the URL is admitted, and otherwise a refusal that names
    // the URL. The NUL case keeps its byte through an explicit length and must not match.
    const std::optional<std::string> refused = check_url_scope(capability, c.url, std::nullopt);
    EXPECT_EQ(!refused.has_value(), c.admitted) << c.url;
    if (refused) {
      EXPECT_EQ(*refused, "Not allowed to open url " + std::string(c.url));
    }
  }
  // No entry names a program, so naming one is never admitted.
  EXPECT_EQ(check_url_scope(capability, "https://example.org/", "firefox"),
            "Not allowed to open url https://example.org/ with firefox");
  // When a program is named, the refusal appends it whether or not the URL alone would be in
  // scope.
  EXPECT_EQ(check_url_scope(capability, "file:///x", "sh"),
            "Not allowed to open url file:///x with sh");
}

TEST(LocalPage, IsTheOriginFollowedByNothingOrAPathQueryOrFragment) {
  const Capability& capability = main_window_capability();
  // The origin may be followed only by the end of the text or by "/", "?" or "#". A longer host, a
  // port, another scheme or an uppercase scheme counts as foreign.
  for (std::string_view url :
       {"vornkeldra://localhost", "vornkeldra://localhost/", "vornkeldra://localhost/dashboard?x#y",
        "vornkeldra://localhost?a", "vornkeldra://localhost#a"}) {
    EXPECT_TRUE(is_local_page(capability, url)) << url;
  }
  for (std::string_view url :
       {"vornkeldra://localhost.evil/", "vornkeldra://localhost:80/", "vornkeldra://localhostx",
        "http://localhost/", "about:blank", "", "VORNKELDRA://localhost/", "vornkeldra://other/"}) {
    EXPECT_FALSE(is_local_page(capability, url)) << url;
  }
}

TEST(Route, ChecksPermissionBeforeLookingTheNameUp) {
  const Capability& capability = main_window_capability();
  CommandTable commands;
  // greet has no module prefix, so grants refuses it, yet route runs it for a local page.
  commands["greet"] = {Runs::on_main_thread,
                       [](const nlohmann::json&) { return Reply::success("hi"); }};
  commands["window:inner_size"] = {Runs::on_main_thread,
                                   [](const nlohmann::json&) { return Reply::success(1); }};
  // Provided, but outside the capability: refused all the same.
  commands["window:set_title"] = {Runs::on_main_thread,
                                  [](const nlohmann::json&) { return Reply::success(); }};

  // Both callers are the main window, and only the page URL differs: the local origin versus an
  // outside one.
  const Caller local{"main", "vornkeldra://localhost/dashboard"};
  const Caller foreign{"main", "http://127.0.0.1:9000/"};
  struct Case {
    Caller caller;
    std::string_view name;
    const char* rejection;  // null when the command runs
  };
  // A module name is checked against grants first and only then looked up. So window:theme is
  // granted but missing and reports not found. A name without a prefix needs only a local page
  // before lookup. A foreign page or another window is refused before any lookup.
  const Case cases[] = {
      {local, "greet", nullptr},
      {local, "window:inner_size", nullptr},
      {local, "window:set_title", "Command window:set_title not allowed by ACL"},
      {local, "window:no_such_thing", "Command window:no_such_thing not allowed by ACL"},
      {local, "nothing:here", "Command nothing:here not allowed by ACL"},
      {local, "window:theme", "Command window:theme not found"},  // granted, not provided
      {local, "greeting", "Command greeting not found"},
      {local, "", "Command  not found"},
      {foreign, "greet", "Command greet not allowed by ACL"},
      {foreign, "window:inner_size", "Command window:inner_size not allowed by ACL"},
      {foreign, "greeting", "Command greeting not allowed by ACL"},
      {{"settings", "vornkeldra://localhost/"},
       "window:inner_size",
       "Command window:inner_size not allowed by ACL"},
  };
  // The name is inserted as is, so an empty name leaves two spaces in its rejection text.
  for (const Case& c : cases) {
    auto routed = route(capability, commands, c.caller, c.name);
    if (c.rejection == nullptr) {
      ASSERT_TRUE(std::holds_alternative<const Command*>(routed)) << c.name;
      // The pointer must be the table's own entry, so route hands back the stored command itself.
      EXPECT_EQ(std::get<const Command*>(routed), &commands.find(c.name)->second);
    } else {
      ASSERT_TRUE(std::holds_alternative<Reply>(routed)) << c.name;
      EXPECT_FALSE(std::get<Reply>(routed).ok);
      EXPECT_EQ(std::get<Reply>(routed).value, c.rejection) << c.caller.page_url << " " << c.name;
    }
  }
}

}  // namespace
}  // namespace vk::bridge
