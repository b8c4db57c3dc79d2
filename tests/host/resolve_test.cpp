/*
 * Checks resolve_request, response_headers and request_path against in-memory asset tables: each
 * test resolves app-origin URLs through a table and compares the whole Response. Most cases share
 * the bundle() table. Smaller OwnedTable instances cover a missing start page and a damaged entry,
 * and a default AssetTable covers a table with no entries. Together the cases pin down path
 * extraction, percent decoding, UTF-8 repair, the fallback order and content typing. They also pin
 * the 500 texts, which name either the resolved path or the table key.
 */
#include "app_origin/resolve.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_table.hpp"

namespace vk::app_origin {
namespace {

using vk::testing::OwnedTable;

// The UTF-8 encoding of U+FFFD, used both as a table key and in expected bodies where invalid
// bytes are replaced.
const std::string kFffd = "\xEF\xBF\xBD";
const std::string kStart = "<!doctype html>\n<html><body>start</body></html>";
// Built with an explicit length of 16 because the bytes include NULs; the const char* constructor
// alone would stop at the first one.
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const std::string kWoff2 = "wOF2\x00\x01\x00\x00 font bytes";

// A bundle shaped like the UI build's output, plus files that pin single rules.
const OwnedTable& bundle() {
  // A function-local static, built on the first call and then shared read-only by every test that
  // uses bundle(). Its keys include a space, accented letters, the replacement character, a
  // literal "%" and an HTML file with one lone invalid byte, and each is matched by a case below.
  static const OwnedTable table({
      {"/index.html", kStart},
      {"/_app/version.json", "{\"version\":\"1765800000000\"}"},
      {"/favicon.png", kPng},
      {"/_app/immutable/entry/start.BCd6uZho.js", "import './chunk.js';"},
      {"/_app/immutable/chunks/Dx1.js", "export const a = 1;"},
      {"/_app/immutable/assets/0.B4YXqFfp.css", "body{margin:0}"},
      {"/_app/immutable/assets/dm-sans-latin.woff2", kWoff2},
      {"/about.html", "<!DOCTYPE html><html>about</html>"},
      {"/docs/index.html", "<html>docs</html>"},
      // One key with both fallbacks present: the ".html" file wins.
      {"/guide.html", "<html>guide page</html>"},
      {"/guide/index.html", "<html>guide folder</html>"},
      {"/logo.svg", "<?xml version=\"1.0\"?><svg/>"},
      {"/notes.txt", "\xEF\xBB\xBFnotes"},
      {"/readme", "plain words"},
      {"/odd name.json", "{\"odd\":true}"},
      {"/\xC3\xA9t\xC3\xA9.json", "{\"accent\":true}"},
      {"/" + kFffd + ".json", "{\"replaced\":true}"},
      {"/100%.txt", "percent"},
      {"/broken.html", "<html>caf\xE9 \xC3\xA9</html>"},
  });
  return table;
}

// One expectation: the URL to resolve, plus the content type and body that its 200 answer must
// carry.
struct Case {
  std::string url;
  std::string type;
  std::string body;
};

TEST(ResolveRequest, AnswersEveryPathFromTheBundle) {
  // Every case must give status 200. For example, "%FF%FE.json" decodes to two bytes that are each
  // their own invalid run, so the name holds two replacement characters, matches no key and falls
  // back to the start page. "%E2%80" is one truncated run and becomes a single replacement
  // character, which does match.
  const Case cases[] = {
      // The start page.
      {"vornkeldra://localhost", "text/html", kStart},
      {"vornkeldra://localhost/", "text/html", kStart},
      {"vornkeldra://localhost/index.html", "text/html", kStart},
      {"vornkeldra://localhost/?next=/dashboard", "text/html", kStart},
      // Client routes, with and without a trailing slash, answer with the start page.
      {"vornkeldra://localhost/dashboard", "text/html", kStart},
      {"vornkeldra://localhost/dashboard/", "text/html", kStart},
      {"vornkeldra://localhost/dashboard/profile", "text/html", kStart},
      {"vornkeldra://localhost/qbank/tarnwick-step-1", "text/html", kStart},
      {"vornkeldra://localhost/qbank/tarnwick-step-1/flashcards", "text/html", kStart},
      // Query and fragment play no part.
      {"vornkeldra://localhost/_app/version.json?v=2#top", "application/json",
       "{\"version\":\"1765800000000\"}"},
      {"vornkeldra://localhost/_app/version.json#a?b", "application/json",
       "{\"version\":\"1765800000000\"}"},
      // Percent-encoded names.
      {"vornkeldra://localhost/%5Fapp/version.json", "application/json",
       "{\"version\":\"1765800000000\"}"},
      {"vornkeldra://localhost/odd%20name.json", "application/json", "{\"odd\":true}"},
      {"vornkeldra://localhost/%C3%A9t%C3%A9.json", "application/json", "{\"accent\":true}"},
      // Invalid UTF-8 after decoding becomes U+FFFD, one per maximal invalid run.
      {"vornkeldra://localhost/%C3.json", "application/json", "{\"replaced\":true}"},
      {"vornkeldra://localhost/%E2%80.json", "application/json", "{\"replaced\":true}"},
      {"vornkeldra://localhost/%FF%FE.json", "text/html", kStart},
      // A "%" without two hex digits is kept as it is.
      {"vornkeldra://localhost/100%.txt", "text/plain", "percent"},
      {"vornkeldra://localhost/100%25.txt", "text/plain", "percent"},
      // The ".html" and "/index.html" fallbacks; "/index" is typed by sniffing.
      {"vornkeldra://localhost/index", "text/html", kStart},
      {"vornkeldra://localhost/about", "text/html", "<!DOCTYPE html><html>about</html>"},
      {"vornkeldra://localhost/docs", "text/html", "<html>docs</html>"},
      {"vornkeldra://localhost/docs/", "text/html", "<html>docs</html>"},
      {"vornkeldra://localhost/guide", "text/html", "<html>guide page</html>"},
      {"vornkeldra://localhost/guide/", "text/html", "<html>guide page</html>"},
      {"vornkeldra://localhost/guide/index", "text/html", "<html>guide folder</html>"},
      // Assets and their types.
      {"vornkeldra://localhost/favicon.png", "image/png", kPng},
      {"vornkeldra://localhost/_app/immutable/assets/dm-sans-latin.woff2", "application/font-woff",
       kWoff2},
      {"vornkeldra://localhost/_app/immutable/entry/start.BCd6uZho.js", "text/javascript",
       "import './chunk.js';"},
      {"vornkeldra://localhost/_app/immutable/assets/0.B4YXqFfp.css", "text/css", "body{margin:0}"},
      {"vornkeldra://localhost/logo.svg", "image/svg+xml", "<?xml version=\"1.0\"?><svg/>"},
      {"vornkeldra://localhost/notes.txt", "text/plain", "\xEF\xBB\xBFnotes"},
      {"vornkeldra://localhost/readme", "text/html", "plain words"},
      // A missing script gets the start page, typed by its content and not by its name.
      {"vornkeldra://localhost/_app/immutable/chunks/missing.js", "text/html", kStart},
      {"vornkeldra://localhost/_app/immutable/assets/missing.css", "text/html", kStart},
      // Keys are exact: no case folding, no normalisation of ".." or "//".
      {"vornkeldra://localhost/FAVICON.PNG", "text/html", kStart},
      {"vornkeldra://localhost/_app/immutable/../version.json", "text/html", kStart},
      {"vornkeldra://localhost/_app//version.json", "text/html", kStart},
      {"vornkeldra://localhost/../index.html", "text/html", kStart},
      // Only one leading "/" is dropped; the rest of the path is then the key as it is.
      {"vornkeldra://localhost//_app/version.json", "application/json",
       "{\"version\":\"1765800000000\"}"},
      // Other origins and malformed URLs name the empty path, hence the start page.
      {"", "text/html", kStart},
      {"https://example.com/favicon.png", "text/html", kStart},
      {"vornkeldra://localhost.evil/favicon.png", "text/html", kStart},
      {"vornkeldra://LOCALHOST/favicon.png", "text/html", kStart},
      {"file:///etc/passwd", "text/html", kStart},
  };
  // Streaming c.url into the expectation names the failing case, since all cases share this one
  // loop.
  for (const Case& c : cases) {
    const Response response = resolve_request(c.url, bundle().table());
    EXPECT_EQ(response, (Response{200, c.type, c.body})) << c.url;
  }
}

TEST(ResolveRequest, RepairsInvalidUtf8OnlyInHtmlBodies) {
  // "/broken" reaches "/broken.html" through the ".html" fallback. Its lone \xE9 becomes one
  // replacement character, while the valid pair \xC3\xA9 after it is kept.
  const Response page = resolve_request("vornkeldra://localhost/broken", bundle().table());
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<html>caf" + kFffd + " \xC3\xA9</html>");

  // Binary assets pass through byte for byte.
  const Response icon = resolve_request("vornkeldra://localhost/favicon.png", bundle().table());
  EXPECT_EQ(icon.body, kPng);
}

TEST(ResolveRequest, HostnameMatchIsAPrefixOfTheUrl) {
  // "vornkeldra://localhost" followed by anything but "/" still counts as the origin; the
  // remainder is the path, exactly as written.
  const Response answer = resolve_request("vornkeldra://localhostfavicon.png", bundle().table());
  // The remainder "favicon.png" is looked up as written and served as the PNG.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "image/png");
}

TEST(ResolveRequest, WithoutAStartPageMissingPathsAreAnError) {
  // A table holding only the icon, so every fallback to the start page fails.
  const OwnedTable no_start({{"/favicon.png", kPng}});
  const struct {
    std::string url;
    std::string body;
  } cases[] = {
      {"vornkeldra://localhost/", "asset not found: index.html"},
      {"vornkeldra://localhost/dashboard/", "asset not found: dashboard"},
      {"vornkeldra://localhost/a%20b?x#y", "asset not found: a b"},
      {"vornkeldra://localhost/%FF", "asset not found: " + kFffd},
  };
  // The 500 body names request_path's result rather than a key. "dashboard/" loses its trailing
  // slash, "a%20b?x#y" drops the query and fragment and decodes to "a b", and "/" names
  // "index.html".
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_request(c.url, no_start.table()), (Response{500, "text/plain", c.body}))
        << c.url;
  }
  // What the table does hold is still served.
  EXPECT_EQ(resolve_request("vornkeldra://localhost/favicon.png", no_start.table()).status, 200);

  // A default AssetTable has no entries, so even the root gives the not-found text.
  const AssetTable empty;
  EXPECT_EQ(resolve_request("vornkeldra://localhost/", empty),
            (Response{500, "text/plain", "asset not found: index.html"}));
}

TEST(ResolveRequest, DamagedEntryIsAnErrorNotGarbage) {
  // The entry is stored without compression, so decoding it fails. Unlike the not-found text, this
  // 500 body names the table key with its leading "/".
  const OwnedTable damaged({{"/index.html", "definitely not brotli"}}, /*compress=*/false);
  EXPECT_EQ(resolve_request("vornkeldra://localhost/", damaged.table()),
            (Response{500, "text/plain", "asset could not be decompressed: /index.html"}));
}

TEST(ResolveRequest, EveryRequestDecompressesAfresh) {
  // The same URL twice gives equal, independent answers: nothing is cached or shared.
  Response first = resolve_request("vornkeldra://localhost/", bundle().table());
  // Overwriting the first body must leave the second answer untouched, which could not hold if
  // both shared one buffer.
  first.body.assign("changed");
  const Response second = resolve_request("vornkeldra://localhost/", bundle().table());
  EXPECT_EQ(second.body, kStart);
}

TEST(ResolveRequest, AnyLengthGetsAnAnswer) {
  const std::string origin = "vornkeldra://localhost/";
  // 1 << 20 is 1,048,576 characters, and the answer must not fail or truncate because of length.
  const std::string long_name(1 << 20, 'a');
  std::string escapes;
  // 65,536 repeats of a 10-character mix: invalid bytes, an encoded slash, a bare "%" and a "%"
  // followed by non-hex letters, 655,360 characters in all.
  for (int i = 0; i < 1 << 16; ++i) escapes += "%FF%2F%%zz";
  const std::string long_query = origin + "_app/version.json?" + std::string(1 << 20, 'q');

  // Neither long path names a table key, so both fall back to the start page.
  EXPECT_EQ(resolve_request(origin + long_name, bundle().table()),
            (Response{200, "text/html", kStart}));
  EXPECT_EQ(resolve_request(origin + escapes, bundle().table()),
            (Response{200, "text/html", kStart}));
  // A megabyte of query is ignored, and the JSON key still matches.
  EXPECT_EQ(resolve_request(long_query, bundle().table()).content_type, "application/json");

  // The 500 text names the whole resolved path, however long.
  const OwnedTable no_start({{"/favicon.png", kPng}});
  const Response missing = resolve_request(origin + long_name, no_start.table());
  EXPECT_EQ(missing.status, 500);
  // The body is the prefix plus all 1,048,576 characters, with nothing cut.
  EXPECT_EQ(missing.body, "asset not found: " + long_name);
}

TEST(ResponseHeaders, NameTheTypeAndOnlyTheAppOriginWhateverTheAnswer) {
  const OwnedTable no_start({{"/favicon.png", kPng}});
  const OwnedTable damaged({{"/index.html", "definitely not brotli"}}, /*compress=*/false);
  const struct {
    Response response;
    std::string type;
  } cases[] = {
      {resolve_request("vornkeldra://localhost/", bundle().table()), "text/html"},
      {resolve_request("vornkeldra://localhost/favicon.png", bundle().table()), "image/png"},
      {resolve_request("vornkeldra://localhost/missing", no_start.table()), "text/plain"},
      {resolve_request("vornkeldra://localhost/", damaged.table()), "text/plain"},
  };
  // Each answer, 200 or 500, gets exactly two headers in this order: its own content type, then
  // the fixed app origin.
  for (const auto& c : cases) {
    EXPECT_EQ(response_headers(c.response),
              (std::vector<Header>{{"Content-Type", c.type},
                                   {"Access-Control-Allow-Origin", "vornkeldra://localhost"}}))
        << c.response.status << " " << c.response.body.substr(0, 40);
  }
}

TEST(RequestPath, IsThePathUsedForTypingAndErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "index.html"},
      {"vornkeldra://localhost", "index.html"},
      {"vornkeldra://localhost/", "index.html"},
      {"vornkeldra://localhost//", ""},
      {"vornkeldra://localhost///", "/"},
      {"vornkeldra://localhost/a/", "a"},
      {"vornkeldra://localhost/a//", "a/"},
      {"vornkeldra://localhost/%2F", "/"},
      {"vornkeldra://localhost/x?y/", "x"},
      {"vornkeldra://localhost/x#y?z", "x"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(request_path(url), path) << url;
}

}  // namespace
}  // namespace vk::app_origin
