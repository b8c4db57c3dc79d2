/*
 * Implements the commands that need no window and builds the table that holds them. Each handler
 * reads its arguments through the args readers and answers the first bad argument with its text.
 * Otherwise it calls a desktop action that is passed in as a function, which keeps the checks
 * apart from the launcher and the file manager.
 */
#include "bridge/commands.hpp"

#include <filesystem>
#include <system_error>

#include "bridge/args.hpp"
#include "desktop/file_manager.hpp"
#include "desktop/launchers.hpp"

namespace vk::bridge {
namespace {

using nlohmann::json;

constexpr std::string_view kOpenExternalUrl = "links:open_external_url";
constexpr std::string_view kRevealInFolder = "links:reveal_in_folder";

Reply from_failure(const std::optional<std::string>& failure) {
  return failure ? Reply::failure(*failure) : Reply::success();
}

}  // namespace

Reply greet(const json& args) {
  Arg<std::string> name = required_string(args, "greet", "name");
  if (auto* error = std::get_if<ArgError>(&name)) return Reply::failure(error->message);
  return Reply::success("Hello, " + std::get<std::string>(name) +
                        "! Greetings from the Vorn Keldra C++ core.");
}

Reply open_external_url(const json& args, const Capability& capability, const UrlOpener& open) {
  // Arguments are checked in order, url before with, and only the first failure is reported.
  Arg<std::string> url = required_string(args, kOpenExternalUrl, "url");
  if (auto* error = std::get_if<ArgError>(&url)) return Reply::failure(error->message);
  Arg<std::optional<std::string>> program = optional_string(args, kOpenExternalUrl, "with");
  if (auto* error = std::get_if<ArgError>(&program)) return Reply::failure(error->message);

  const std::string& text = std::get<std::string>(url);
  const std::optional<std::string>& with = std::get<std::optional<std::string>>(program);
  // The scope is checked before open is called, so a refused URL starts nothing.
  if (std::optional<std::string> refused = check_url_scope(capability, text, with)) {
    return Reply::failure(*refused);
  }
  return from_failure(open(text, with));
}

Reply reveal_in_folder(const json& args, const Revealer& reveal) {
  Arg<std::vector<std::string>> paths = required_string_list(args, kRevealInFolder, "paths");
  if (auto* error = std::get_if<ArgError>(&paths)) return Reply::failure(error->message);
  const std::vector<std::string>& given = std::get<std::vector<std::string>>(paths);
  if (given.empty()) {
    return Reply::failure("invalid args `paths` for command `" + std::string(kRevealInFolder) +
                          "`: the list is empty");
  }
  std::vector<std::string> canonical;
  for (const std::string& path : given) {
    std::error_code error;
    // An empty path would resolve to the working directory; it names no item.
    std::filesystem::path resolved =
        path.empty() ? std::filesystem::path() : std::filesystem::canonical(path, error);
    if (path.empty()) error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) return Reply::failure(path + ": " + error.message());
    canonical.push_back(resolved.string());
  }
  return from_failure(reveal(canonical));
}

CommandTable core_commands(const AppConfig& config, const Capability& capability) {
  CommandTable commands;
  commands["greet"] = {Runs::on_main_thread, greet};
  // Each constant copies its text into the lambda, so the reply no longer depends on config after
  // this call.
  const auto constant = [](std::string_view value) {
    return Command{Runs::on_main_thread,
                   [text = std::string(value)](const json&) { return Reply::success(text); }};
  };
  commands["application:name"] = constant(config.product_name);
  commands["application:version"] = constant(config.version_text);
  commands["application:identifier"] = constant(config.identifier);
  // The lambda holds a reference to capability, which must outlive the table and every copy of
  // this command. Names with a colon also go through the grant check in route, while "greet" needs
  // only a local page.
  commands[std::string(kOpenExternalUrl)] = {Runs::on_worker, [&capability](const json& args) {
                                               return open_external_url(args, capability,
                                                                        desktop::open_url);
                                             }};
  commands[std::string(kRevealInFolder)] = {
      Runs::on_worker,
      [](const json& args) { return reveal_in_folder(args, desktop::reveal_in_file_manager); }};
  return commands;
}

}  // namespace vk::bridge
