/*
 * Text helpers for the HTTP and search code, built on ICU's UTF-8/UTF-16 macros and character
 * properties. search_terms reads its input one code point at a time and splits it at anything that
 * is not a letter, number or private-use character. It folds each kept character through its
 * canonical decomposition, so accents drop out. The NFD normalizer is fetched once per call and
 * may be missing, in which case characters are only case-folded. The percent and form helpers work
 * on raw bytes and do no UTF-8 checks.
 */
#include "text.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace vk::service {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// General category M covers nonspacing, spacing and enclosing combining marks.
bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Letters, numbers and private-use code points build words. Marks are not word characters here, so
// the caller must test is_mark first.
bool is_word_character(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0;
}

// U8_APPEND_UNSAFE writes 1 to 4 bytes with no bounds check, and a buffer of U8_MAX_LENGTH bytes
// holds any single code point.
void append_utf8(std::string& out, UChar32 c) {
  std::array<std::uint8_t, U8_MAX_LENGTH> bytes{};
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes.data(), length, c);
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
}

// `c` without its accents, case-folded: the base characters of its canonical decomposition.
void append_folded(std::string& out, UChar32 c, const UNormalizer2* nfd) {
  // If the decomposition does not fit or ICU fails, status reports the failure and the character
  // is folded whole below.
  std::array<UChar, 32> decomposed{};
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = nfd == nullptr ? -1
                                             : unorm2_getDecomposition(nfd, c, decomposed.data(),
                                                                       decomposed.size(), &status);
  // -1 means there is no normalizer or `c` has no decomposition mapping, so `c` is only
  // case-folded: 'A' becomes 'a'.
  if (length <= 0 || U_FAILURE(status)) {
    append_utf8(out, u_foldCase(c, U_FOLD_CASE_DEFAULT));
    return;
  }
  // Walks the UTF-16 decomposition and drops its marks. 'é' decomposes to 'e' plus U+0301, so only
  // 'e' is appended.
  for (std::int32_t i = 0; i < length;) {
    UChar32 part = 0;
    U16_NEXT(decomposed.data(), i, length, part);
    if (!is_mark(part)) append_utf8(out, u_foldCase(part, U_FOLD_CASE_DEFAULT));
  }
}

}  // namespace

std::vector<std::string> search_terms(std::string_view text, std::size_t max) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) nfd = nullptr;
  std::vector<std::string> terms;
  std::string word;
  // Closes the current word. It is skipped when empty, when `max` terms are already kept, or when
  // it repeats an earlier term. After `max`, later words are still scanned but dropped. The
  // duplicate search is linear.
  const auto finish_word = [&] {
    if (!word.empty() && terms.size() < max &&
        std::find(terms.begin(), terms.end(), word) == terms.end()) {
      terms.push_back(word);
    }
    word.clear();
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence. A mark is skipped without ending
    // the word, so 'e' followed by U+0301 stays inside one word.
    if (c >= 0 && is_mark(c)) continue;
    if (c < 0 || !is_word_character(c)) {
      finish_word();
      continue;
    }
    append_folded(word, c, nfd);
  }
  finish_word();
  return terms;
}

// Stops at the first ill-formed sequence. An empty text counts as valid.
bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::size_t code_points(std::string_view utf8) {
  // Counts every byte that is not a continuation byte (10xxxxxx). That equals the number of code
  // points only when the text is valid UTF-8.
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      // Example: "%41" gives high 4 and low 1, so the byte 4*16+1 = 65 ('A') is appended and the
      // two digits are skipped.
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

std::string form_value(std::string_view encoded, std::string_view name) {
  while (!encoded.empty()) {
    // Takes one name=value pair up to the next '&'. When there is no '&', find returns npos and
    // substr takes the rest.
    std::string_view pair = encoded.substr(0, encoded.find('&'));
    // The +1 also drops the '&', and min stops the last pair from removing past the end.
    encoded.remove_prefix(std::min(encoded.size(), pair.size() + 1));
    std::string_view key = pair.substr(0, pair.find('='));
    // Keys are compared after decoding, so "a%62=1" matches the name "ab". Only the first matching
    // pair counts.
    if (percent_decode(key, true) != name) continue;
    // A pair with no '=' has the whole pair as its key and yields "", the same as a name that is
    // absent.
    return key.size() < pair.size() ? percent_decode(pair.substr(key.size() + 1), true) : "";
  }
  return {};
}

bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace vk::service
