#include "app_origin/content_type.hpp"

#include <array>

namespace vk::app_origin {
namespace {

struct Signature {
  std::string_view bytes;
  std::string_view type;
};

// Binary signatures compared byte for byte. Short or ambiguous ones (such as "BM") are
// left out on purpose: a text asset that happened to start with them would be mistyped.
constexpr std::array kBinarySignatures{
    Signature{"\x89PNG\r\n\x1A\n", "image/png"},
    Signature{"GIF87a", "image/gif"},
    Signature{"GIF89a", "image/gif"},
    Signature{"\xFF\xD8\xFF", "image/jpeg"},
    Signature{"wOFF", "application/font-woff"},
    Signature{"wOF2", "application/font-woff"},
    Signature{"%PDF-", "application/pdf"},
    Signature{"%!PS-Adobe-", "application/postscript"},
    Signature{std::string_view("OggS\0", 5), "application/ogg"},
    Signature{"\x1F\x8B\x08", "application/x-gzip"},
    Signature{"PK\x03\x04", "application/zip"},
    Signature{std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
    Signature{"\xFE\xFF", "text/plain"},
    Signature{"\xFF\xFE", "text/plain"},
    Signature{"\xEF\xBB\xBF", "text/plain"},
};

// Markup openings, matched after leading white space without regard to ASCII case and
// only when a space or ">" follows (so "<Bold" is not "<B").
constexpr std::array<std::string_view, 17> kHtmlOpenings{"<!DOCTYPE HTML",
                                                         "<HTML",
                                                         "<HEAD",
                                                         "<SCRIPT",
                                                         "<IFRAME",
                                                         "<H1",
                                                         "<DIV",
                                                         "<FONT",
                                                         "<TABLE",
                                                         "<A",
                                                         "<STYLE",
                                                         "<TITLE",
                                                         "<B",
                                                         "<BODY",
                                                         "<BR",
                                                         "<P",
                                                         "<!--"};

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_upper(text[i]) != ascii_upper(prefix[i])) return false;
  }
  return true;
}

bool is_markup_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view body) {
  for (const Signature& signature : kBinarySignatures) {
    if (body.starts_with(signature.bytes)) return signature.type;
  }
  // RIFF files carry their kind after the length field.
  if (body.size() >= 14 && body.starts_with("RIFF") && body.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }

  std::size_t start = 0;
  while (start < body.size() && is_markup_space(body[start])) ++start;
  const std::string_view markup = body.substr(start);
  for (const std::string_view opening : kHtmlOpenings) {
    if (starts_with_ignoring_case(markup, opening) && markup.size() > opening.size()) {
      const char after = markup[opening.size()];
      if (after == ' ' || after == '>') return "text/html";
    }
  }
  if (markup.starts_with("<?xml")) return "text/xml";
  return std::nullopt;
}

std::string_view extension_content_type(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);

  struct Mapping {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array kTable{
      Mapping{"bin", "application/octet-stream"},
      Mapping{"css", "text/css"},
      Mapping{"less", "text/css"},
      Mapping{"sass", "text/css"},
      Mapping{"styl", "text/css"},
      Mapping{"csv", "text/csv"},
      Mapping{"html", "text/html"},
      Mapping{"ico", "image/vnd.microsoft.icon"},
      Mapping{"js", "text/javascript"},
      Mapping{"mjs", "text/javascript"},
      Mapping{"json", "application/json"},
      Mapping{"jsonld", "application/ld+json"},
      Mapping{"mp4", "video/mp4"},
      Mapping{"rtf", "application/rtf"},
      Mapping{"svg", "image/svg+xml"},
      Mapping{"txt", "text/plain"},
  };
  for (const Mapping& mapping : kTable) {
    if (mapping.extension == extension) return mapping.type;
  }
  return "text/html";
}

std::string_view content_type_for(std::string_view path, std::string_view body) {
  if (path.ends_with(".svg")) return extension_content_type(path);
  const std::optional<std::string_view> sniffed = sniff_content_type(body);
  if (!sniffed || *sniffed == "text/plain") return extension_content_type(path);
  return *sniffed;
}

}  // namespace vk::app_origin
