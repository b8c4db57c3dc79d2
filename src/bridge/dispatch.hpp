#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/capability.hpp"
#include "bridge/reply.hpp"

namespace vk::bridge {

// Where a command runs: on the main thread within the dispatch, or as a task on the worker
// pool (it must then touch no GTK or WebKit object).
enum class Runs { on_main_thread, on_worker };

// Gives a call its answer; called once, on the main thread.
using Settle = std::function<void(const Reply& reply)>;

struct Command {
  Runs runs = Runs::on_main_thread;
  std::function<Reply(const nlohmann::json& args)> run;
  // Set in place of `run` by a command whose answer waits for the person (a dialog): it is
  // started on the main thread, returns at once and settles the call later.
  std::function<void(const nlohmann::json& args, Settle settle)> start = nullptr;
};

// Every command the host provides, by the name the page calls it by: plain names for the
// program's own commands, "module:operation" for built-in operations.
using CommandTable = std::map<std::string, Command, std::less<>>;

// Who is calling: the label of the window and the address of the page it shows.
struct Caller {
  std::string_view window;
  std::string_view page_url;
};

// Decides what becomes of a call before anything runs. Permission comes first: a built-in
// operation outside the capability, or any call from a page that is not of the
// capability's origin, is refused whether or not the host provides it; only then is the
// name looked up. Either the command to run or the reply to give at once.
std::variant<const Command*, Reply> route(const Capability& capability,
                                          const CommandTable& commands, const Caller& caller,
                                          std::string_view name);

}  // namespace vk::bridge
