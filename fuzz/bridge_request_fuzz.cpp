// libFuzzer target: any text as a call from the page. Besides memory errors it checks what
// must hold for every call: decoding never throws, a decoded call has a name and an object
// of arguments, the permission check and the argument checks answer without throwing, and
// every answer is JSON that names the call's id.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/args.hpp"
#include "bridge/capability.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/request.hpp"

namespace {

using nlohmann::json;
using namespace vk::bridge;

void require(bool condition) {
  if (!condition) std::abort();
}

// The answer is valid JSON carrying `id`, whatever bytes the message holds.
void check_answer(std::uint64_t id, const Reply& reply) {
  const json answer = json::parse(encode_reply(id, reply), nullptr, false);
  require(!answer.is_discarded() && answer["id"] == id && answer["ok"] == reply.ok);
}

template <typename T>
void check_arg(const Arg<T>& arg, std::uint64_t id) {
  if (const auto* error = std::get_if<ArgError>(&arg)) {
    require(!error->message.empty());
    check_answer(id, Reply::failure(error->message));
  }
}

const CommandTable& commands() {
  static const CommandTable table = [] {
    CommandTable t;
    t["greet"] = {Runs::on_main_thread, [](const json&) { return Reply::success(); }};
    t["window:inner_size"] = {Runs::on_main_thread, [](const json&) { return Reply::success(); }};
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = decode_request(text);
  if (const auto* error = std::get_if<RequestError>(&decoded)) {
    require(!error->message.empty());
    check_answer(error->id.value_or(0), Reply::failure(error->message));
    return 0;
  }
  const Request& request = std::get<Request>(decoded);
  require(request.args.is_object());

  const Capability& capability = main_window_capability();
  auto routed = route(capability, commands(), {"main", "vornkeldra://localhost/"}, request.command);
  if (const auto* reply = std::get_if<Reply>(&routed)) {
    require(!reply->ok);
    check_answer(request.id, *reply);
  }
  // A foreign page never gets through.
  auto foreign = route(capability, commands(), {"main", "http://127.0.0.1/"}, request.command);
  require(std::holds_alternative<Reply>(foreign));

  check_arg(required_string(request.args, request.command, "name"), request.id);
  const auto url = required_string(request.args, request.command, "url");
  check_arg(url, request.id);
  const auto with = optional_string(request.args, request.command, "with");
  check_arg(with, request.id);
  check_arg(required_string_list(request.args, request.command, "paths"), request.id);
  if (const auto* text_url = std::get_if<std::string>(&url)) {
    const auto* program = std::get_if<std::optional<std::string>>(&with);
    const std::optional<std::string> refused =
        check_url_scope(capability, *text_url, program ? *program : std::nullopt);
    // Only the four schemes, and never with a program.
    if (!refused) {
      require(program == nullptr || !*program);
      require(text_url->starts_with("http://") || text_url->starts_with("https://") ||
              text_url->starts_with("mailto:") || text_url->starts_with("tel:"));
    }
  }
  return 0;
}
