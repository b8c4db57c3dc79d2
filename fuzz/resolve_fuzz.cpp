// libFuzzer target: any URL text against a small bundle. Besides memory errors it checks
// what must hold for every request: a 200 or a 500, a 200 body that is one of the files
// (the start page included), a path that is valid UTF-8, and the same answer twice.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "app_origin/brotli.hpp"
#include "app_origin/decode.hpp"
#include "app_origin/resolve.hpp"
#include "test_table.hpp"

namespace {

using vk::app_origin::Response;

const std::string kStart = "<!doctype html><html>start \xC3\xA9</html>";

const vk::testing::OwnedTable& bundle() {
  static const vk::testing::OwnedTable table({
      {"/index.html", kStart},
      {"/_app/version.json", "{\"version\":\"1\"}"},
      {"/favicon.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
      {"/_app/immutable/entry/start.js", "import './a.js';"},
      {"/_app/immutable/assets/font.woff2", "wOF2 font"},
      {"/docs/index.html", "<html>docs \xFF</html>"},
      {"/about.html", "<p>about</p>"},
      {"/logo.svg", "<svg/>"},
      {"/\xC3\xA9.txt", "accent"},
  });
  return table;
}

const vk::testing::OwnedTable& no_start_page() {
  static const vk::testing::OwnedTable table({{"/favicon.png", "icon"}});
  return table;
}

void check(bool condition) {
  if (!condition) std::abort();
}

void check_answer(const Response& response, bool has_start_page) {
  check(!response.content_type.empty());
  if (response.status == 200) {
    static const std::set<std::string> bodies = [] {
      std::set<std::string> all;
      for (const auto& entry : bundle().table().entries()) {
        std::string body = *vk::app_origin::brotli_decompress(entry.brotli);
        if (entry.key.ends_with(".html")) body = vk::app_origin::utf8_lossy(body);
        all.insert(body);
      }
      all.insert("icon");
      return all;
    }();
    check(bodies.contains(response.body));
  } else {
    check(response.status == 500 && !has_start_page);
    check(response.content_type == "text/plain");
    check(response.body.starts_with("asset not found: "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Half the inputs are paths under the app origin, where the interesting rules apply.
  std::string url;
  if (!input.empty() && (static_cast<unsigned char>(input.front()) & 1)) {
    url = "vornkeldra://localhost";
    url += input.substr(1);
  } else {
    url = input;
  }

  const std::string path = vk::app_origin::request_path(url);
  check(vk::app_origin::utf8_lossy(path) == path);

  const Response first = vk::app_origin::resolve_request(url, bundle().table());
  check_answer(first, true);
  check(vk::app_origin::resolve_request(url, bundle().table()) == first);

  const Response bare = vk::app_origin::resolve_request(url, no_start_page().table());
  check_answer(bare, false);

  // Raw bytes as Brotli data: must fail cleanly or decode, never crash.
  (void)vk::app_origin::brotli_decompress(input);
  return 0;
}
