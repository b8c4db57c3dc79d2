/*
 * Checks decode_request, which turns request text into either a Request or a RequestError, and
 * encode_reply, which builds reply JSON from an id and a Reply. The cases fix the order of checks:
 * JSON syntax, object shape, id, command name, then arguments. An error carries the id only once
 * the id itself has been read.
 */
#include <gtest/gtest.h>

#include "bridge/request.hpp"

namespace vk::bridge {
namespace {

using nlohmann::json;

TEST(DecodeRequest, ReadsIdCommandAndNamedArguments) {
  auto decoded = decode_request(R"({"id": 7, "command": "greet", "args": {"name": "Ada"}})");
  ASSERT_TRUE(std::holds_alternative<Request>(decoded));
  const Request& request = std::get<Request>(decoded);
  EXPECT_EQ(request.id, 7u);
  EXPECT_EQ(request.command, "greet");
  EXPECT_EQ(request.args, json({{"name", "Ada"}}));

  // No arguments at all, or null, is an empty set of arguments.
  for (const char* text : {R"({"id": 1, "command": "window:title"})",
                           R"({"id": 1, "command": "window:title", "args": null})"}) {
    auto plain = decode_request(text);
    ASSERT_TRUE(std::holds_alternative<Request>(plain)) << text;
    EXPECT_EQ(std::get<Request>(plain).args, json::object()) << text;
  }
}

TEST(DecodeRequest, RefusesWhatIsNotARequestWithTextAndTheIdWhenKnown) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
    const char* message;
  };
  // A missing id, a negative number, a fraction and a numeric string all count as no valid id, so
  // those errors carry no id. From the command-name check onward, the id is known and echoed back.
  const Case cases[] = {
      {"", std::nullopt, "invalid request: not JSON"},
      {R"({"id": 1, "command": "greet")", std::nullopt, "invalid request: not JSON"},
      {R"(["greet"])", std::nullopt, "invalid request: not a JSON object"},
      {R"("greet")", std::nullopt, "invalid request: not a JSON object"},
      {R"({"command": "greet"})", std::nullopt,
       "invalid request: `id` must be a non-negative integer"},
      {R"({"id": -1, "command": "greet"})", std::nullopt,
       "invalid request: `id` must be a non-negative integer"},
      {R"({"id": 1.5, "command": "greet"})", std::nullopt,
       "invalid request: `id` must be a non-negative integer"},
      {R"({"id": "1", "command": "greet"})", std::nullopt,
       "invalid request: `id` must be a non-negative integer"},
      {R"({"id": 4})", 4, "invalid request: the command name must be a string"},
      {R"({"id": 4, "command": 12})", 4, "invalid request: the command name must be a string"},
      {R"({"id": 5, "command": "greet", "args": ["Ada"]})", 5,
       "invalid args for command `greet`: arguments must be a JSON object, not array"},
      {R"({"id": 5, "command": "greet", "args": "Ada"})", 5,
       "invalid args for command `greet`: arguments must be a JSON object, not string"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_request(c.text);
    // ASSERT stops at the first case that decodes as a Request, so std::get below never meets the
    // wrong alternative.
    ASSERT_TRUE(std::holds_alternative<RequestError>(decoded)) << c.text;
    const RequestError& error = std::get<RequestError>(decoded);
    EXPECT_EQ(error.id, c.id) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
  }
}

TEST(EncodeReply, CarriesTheIdAndKeepsTextsThatAreNotUtf8Readable) {
  EXPECT_EQ(json::parse(encode_reply(3, Reply::success("hi"))),
            json({{"id", 3}, {"ok", true}, {"value", "hi"}}));
  // Reply::success() with no value encodes its value as JSON null.
  EXPECT_EQ(json::parse(encode_reply(4, Reply::success())),
            json({{"id", 4}, {"ok", true}, {"value", nullptr}}));
  // A path with a byte that is not UTF-8 still gives an answer, with U+FFFD in its place.
  const json failure = json::parse(encode_reply(5, Reply::failure("/tmp/caf\xE9: gone")));
  EXPECT_EQ(failure["ok"], false);
  // The byte 0xE9 on its own is not valid UTF-8. The encoder replaces it with the three-byte
  // U+FFFD sequence, and the reply still parses as JSON.
  EXPECT_EQ(failure["value"], "/tmp/caf\xEF\xBF\xBD: gone");
}

}  // namespace
}  // namespace vk::bridge
