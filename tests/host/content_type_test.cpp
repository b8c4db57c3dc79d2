#include "app_origin/content_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk::app_origin {
namespace {

TEST(ExtensionContentType, FollowsTheTableAndDefaultsToHtml) {
  const std::pair<std::string, std::string> cases[] = {
      {"data.bin", "application/octet-stream"},
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"index.html", "text/html"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"_app/immutable/entry/start.BCd6uZho.js", "text/javascript"},
      {"worker.mjs", "text/javascript"},
      {"_app/version.json", "application/json"},
      {"meta.jsonld", "application/ld+json"},
      {"clip.mp4", "video/mp4"},
      {"letter.rtf", "application/rtf"},
      {"logo.svg", "image/svg+xml"},
      {"notes.txt", "text/plain"},
      // Everything else is HTML: no dot, an unknown extension, the wrong case, a dot in a
      // folder name only, a trailing dot.
      {"dashboard", "text/html"},
      {"", "text/html"},
      {"font.woff2", "text/html"},
      {"image.png", "text/html"},
      {"STYLE.CSS", "text/html"},
      {"archive.tar.gz", "text/html"},
      {"v1.2/readme", "text/html"},
      {"file.", "text/html"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(extension_content_type(path), type) << path;
}

TEST(SniffContentType, RecognisesTheBundlesSignatures) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "image/png"},
      {"wOF2\0\1\0\0", "application/font-woff"},
      {"wOFF\0\1\0\0", "application/font-woff"},
      {"GIF89a....", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"%PDF-1.7", "application/pdf"},
      {"<!DOCTYPE html>\n<html>", "text/html"},
      {"<!doctype html><html>", "text/html"},
      {"  \t\r\n<HTML lang=en>", "text/html"},
      {"<head>", "text/html"},
      {"<script>alert(1)</script>", "text/html"},
      {"<b>bold</b>", "text/html"},
      {"<!-- comment -->", "text/html"},
      {"<?xml version=\"1.0\"?>", "text/xml"},
      {"\xEF\xBB\xBFhello", "text/plain"},
      {"\xFF\xFEh\0", "text/plain"},
  };
  for (const auto& [body, type] : cases) {
    EXPECT_EQ(sniff_content_type(body), std::optional<std::string_view>(type)) << body;
  }
}

TEST(SniffContentType, LeavesOrdinaryTextAlone) {
  for (const std::string& body : std::vector<std::string>{
           "", "import { a } from './chunk.js';", "{\"version\":\"1\"}", "body{margin:0}",
           "@charset \"UTF-8\";", "<bold>", "<html", "<htmlx>", "BM not a bitmap", "plain words",
           "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}) {
    EXPECT_EQ(sniff_content_type(body), std::nullopt) << body;
  }
}

TEST(ContentTypeFor, SignatureFirstThenExtension) {
  struct Case {
    std::string path;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"index.html", "<!doctype html><html></html>", "text/html"},
      {"index", "<!doctype html><html></html>", "text/html"},
      // The start page answering a missing script is typed by its content.
      {"_app/immutable/chunks/missing.js", "<!doctype html><html></html>", "text/html"},
      {"favicon.png", "\x89PNG\r\n\x1A\n", "image/png"},
      {"_app/immutable/assets/dm-sans-latin.woff2", "wOF2....", "application/font-woff"},
      {"_app/immutable/entry/app.js", "export {};", "text/javascript"},
      {"_app/version.json", "{\"version\":\"1\"}", "application/json"},
      {"_app/immutable/assets/0.css", "body{}", "text/css"},
      // SVG files are typed by name even when they open with an XML declaration.
      {"logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      // A text/plain signature hands over to the extension.
      {"notes.txt", "\xEF\xBB\xBFhello", "text/plain"},
      {"data.json", "\xEF\xBB\xBF{}", "application/json"},
      {"readme", "plain words", "text/html"},
      // A real signature beats a misleading name.
      {"photo.json", "\x89PNG\r\n\x1A\n", "image/png"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path, c.body), c.type) << c.path;
}

}  // namespace
}  // namespace vk::app_origin
