/*
 * Reads a question-bank JSON file, checks it field by field and turns it into a QbankFile,
 * reporting every problem with its line and field path rather than stopping at the first.
 * read_qbank_file reads the bytes under a size cap and resolves the bank's folder. It then hands
 * parse_qbank the text and a QbankCheck whose image_file callback looks up image files.
 * parse_qbank strips a byte order mark and parses the JSON. A PositionScanner then walks the same
 * raw text to map each field path to a line and to find repeated keys. Finally a BankChecker walks
 * the parsed tree, collecting errors that are sorted by line; a bank comes back only when none
 * were found.
 */
#include "qbank_format.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vk::service {

namespace {

using nlohmann::json;

// The codes a question's or article's subject must be one of, in the order qbank_subjects exposes
// them and codes_of lists them in messages.
constexpr QbankCategory kSubjects[] = {
    {"anatomy", "Anatomy"},
    {"physiology", "Physiology"},
    {"biochemistry", "Biochemistry"},
    {"genetics", "Genetics"},
    {"pathology", "Pathology"},
    {"pharmacology", "Pharmacology"},
    {"microbiology", "Microbiology"},
    {"immunology", "Immunology"},
    {"behavioral-science", "Behavioral science"},
    {"biostatistics", "Biostatistics & epidemiology"},
    {"ethics", "Ethics & communication"},
    {"internal-medicine", "Internal medicine"},
    {"surgery", "Surgery"},
    {"pediatrics", "Pediatrics"},
    {"obstetrics-gynecology", "Obstetrics & gynecology"},
    {"psychiatry", "Psychiatry"},
    {"neurology", "Neurology"},
    {"emergency-medicine", "Emergency medicine"},
    {"family-medicine", "Family medicine"},
};

// The codes a question's or article's system must be one of, in the order qbank_systems exposes
// them and codes_of lists them in messages.
constexpr QbankCategory kSystems[] = {
    {"general-principles", "General principles"},
    {"cardiovascular", "Cardiovascular"},
    {"respiratory", "Respiratory"},
    {"renal-urinary", "Renal & urinary"},
    {"gastrointestinal", "Gastrointestinal"},
    {"endocrine", "Endocrine"},
    {"reproductive", "Reproductive"},
    {"pregnancy", "Pregnancy & childbirth"},
    {"nervous", "Nervous system"},
    {"eye", "Eye"},
    {"ear-nose-throat", "Ear, nose & throat"},
    {"behavioral-health", "Behavioral health"},
    {"musculoskeletal", "Musculoskeletal"},
    {"skin", "Skin & subcutaneous tissue"},
    {"hematology-oncology", "Hematology & oncology"},
    {"immune", "Immune system"},
    {"multisystem", "Multisystem"},
};

// A bank file is authored by hand; anything larger is a mistake, not a bank.
constexpr std::uintmax_t kMaxFileBytes = 64U * 1024U * 1024U;

// Deeper than any bank file nests; below it the position scanner stops descending.
constexpr int kMaxScanDepth = 16;

// Ties a media type to the words used for it in messages and to the extensions a name may carry
// for it. One table of these drives extension_media_type, describe_media_type and extensions_of
// alike.
struct ImageType {
  std::string_view media_type;
  std::string_view description;
  std::initializer_list<std::string_view> extensions;
};

// Returned as views by image_media_type and extension_media_type, so the two can be compared with
// each other directly.
constexpr std::string_view kPng = "image/png";
constexpr std::string_view kJpeg = "image/jpeg";
constexpr std::string_view kGif = "image/gif";
constexpr std::string_view kWebp = "image/webp";

// JPEG has two extensions, so extensions_of(kJpeg) yields ".jpg or .jpeg" while each other type
// yields one.
const ImageType kImageTypes[] = {
    {kPng, "a PNG image", {"png"}},
    {kJpeg, "a JPEG image", {"jpg", "jpeg"}},
    {kGif, "a GIF image", {"gif"}},
    {kWebp, "a WebP image", {"webp"}},
};

// The text after the last '.', with ASCII capitals lowered: "ECG-1.PNG" gives "png". A name
// without a dot gives "", which matches no image type.
std::string lower_extension(std::string_view name) {
  std::string extension;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return extension;
  for (char c : name.substr(dot + 1)) {
    extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return extension;
}

// The media type that a name's extension promises, or "".
std::string_view extension_media_type(std::string_view name) {
  // Every extension of every type is tried in table order, and the first equal one decides.
  std::string extension = lower_extension(name);
  for (const ImageType& type : kImageTypes) {
    for (std::string_view allowed : type.extensions) {
      if (extension == allowed) return type.media_type;
    }
  }
  return {};
}

// An unknown type falls back to the type string itself, so a message still names something.
std::string describe_media_type(std::string_view media_type) {
  for (const ImageType& type : kImageTypes) {
    if (type.media_type == media_type) return std::string(type.description);
  }
  return std::string(media_type);
}

// Joins the extensions of the matching type with " or ", each with its dot, for messages such as
// "its name must end in .png".
std::string extensions_of(std::string_view media_type) {
  std::string out;
  for (const ImageType& type : kImageTypes) {
    if (type.media_type != media_type) continue;
    for (std::string_view extension : type.extensions) {
      out += (out.empty() ? "." : " or .") + std::string(extension);
    }
  }
  return out;
}

// Puts a comma before each group of three digits counted from the right: 1234567 has seven digits,
// so commas go before index 1 and index 4, giving "1,234,567".
std::string with_commas(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Valid UTF-8 is guaranteed by the JSON parser, so counting lead bytes counts code points.
std::size_t code_points(std::string_view text) {
  // Counts every byte that is not a continuation byte (bits 10xxxxxx), since each code point has
  // exactly one such lead byte.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

// The code point that starts at `at` of valid UTF-8 (the JSON parser guarantees it), and
// `at` moved past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  // The lead byte gives the length (below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
  // four) and keeps only its payload bits. Each following byte then adds six bits. For "é", stored
  // as C3 A9: the length is 2, C3 & 0x1F is 3, and (3 << 6) | (A9 & 0x3F) = 0xC0 | 0x29 = 0xE9.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80U ? 1 : lead < 0xE0U ? 2 : lead < 0xF0U ? 3 : 4;
  char32_t c = length == 1   ? lead
               : length == 2 ? lead & 0x1FU
               : length == 3 ? lead & 0x0FU
                             : lead & 0x07U;
  // Stops at the end of the text, so a sequence cut short there cannot read past it.
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
    c = (c << 6U) | (byte(at + i) & 0x3FU);
  }
  // Clamped so that the caller's loop ends even if the last sequence was cut short.
  at = std::min(at + length, text.size());
  return c;
}

// Code points a one-line text may not hold besides the C0 controls: those that break a
// line without being a control character below U+0020, and the bidirectional embeddings,
// overrides and isolates, which make a text show in an order other than it was written
// (an option could read "not indicated" in the file and "indicated" on screen).
struct RefusedCodePoint {
  // Compared with each decoded code point as a whole, not with its UTF-8 bytes.
  char32_t code_point;
  std::string_view name;
  // Chooses the message: a line break is told as breaking the line, anything else as a
  // bidirectional control.
  bool line_break;
};

constexpr RefusedCodePoint kRefusedInOneLine[] = {
    {0x0085, "next line", true},
    {0x2028, "line separator", true},
    {0x2029, "paragraph separator", true},
    {0x202A, "left-to-right embedding", false},
    {0x202B, "right-to-left embedding", false},
    {0x202C, "pop directional formatting", false},
    {0x202D, "left-to-right override", false},
    {0x202E, "right-to-left override", false},
    {0x2066, "left-to-right isolate", false},
    {0x2067, "right-to-left isolate", false},
    {0x2068, "first strong isolate", false},
    {0x2069, "pop directional isolate", false},
};

// Formats, for example, "U+2028 (line separator)"; %04X pads to at least four hex digits, so
// 0x0085 shows as "U+0085".
std::string code_point_label(const RefusedCodePoint& refused) {
  char number[16];
  std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(refused.code_point));
  return std::string(number) + " (" + std::string(refused.name) + ")";
}

// Why a one-line text cannot be taken for a code point above ASCII, or "".
std::string one_line_code_point_problem(std::string_view text) {
  // Decodes the text one code point at a time and checks each against the table; the first refused
  // code point found decides the message.
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = next_code_point(text, at);
    for (const RefusedCodePoint& refused : kRefusedInOneLine) {
      if (refused.code_point != c) continue;
      if (refused.line_break) {
        return "must be a single line, but holds " + code_point_label(refused) +
               ", which breaks it";
      }
      return "must not hold bidirectional controls, which can show a text in another order "
             "than it was written; it holds " +
             code_point_label(refused);
    }
  }
  return {};
}

// Also true for an empty text, since all_of holds on an empty range; text() relies on this to
// refuse "" with the same message as whitespace.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// An empty key counts as not plain, so member_path quotes it and it still shows in a path.
bool is_plain_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// How a field path names a member: plain keys as they are, any other key quoted, so a
// stray key cannot put control characters or look-alike dots into a message.
std::string member_path(const std::string& parent, std::string_view key) {
  // A key such as "a.b" is dumped as the JSON string "\"a.b\"", so the path reads options."a.b"
  // and cannot be mistaken for two levels. With an empty parent the part stands alone.
  std::string part = is_plain_key(key) ? std::string(key) : json(std::string(key)).dump();
  return parent.empty() ? part : parent + "." + part;
}

// "questions" with index 3 gives "questions[3]"; these strings are the same keys the scanner
// records, so line_of can find them.
std::string element_path(const std::string& parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

// Where each value of an already parsed JSON text starts: the line of a member's key, or
// of an array element's first character. It also finds repeated keys, which the parser
// would silently collapse into the last one.
class PositionScanner {
 public:
  // Holds a view only; the text must outlive the scanner, and it must be JSON the parser has
  // already accepted, because nothing here checks syntax.
  explicit PositionScanner(std::string_view text) : text_(text) {}

  // The root value is recorded under the empty path at the line of its first non-space character,
  // so line_of always has a last resort.
  void run() {
    skip_space();
    lines_.emplace("", line_);
    value("", 0);
  }

  // Path to line. emplace keeps the first entry for a path, so a repeated key leaves the line of
  // its first occurrence here.
  std::map<std::string, std::size_t> lines_;
  // Line and path of each key that repeats an earlier key of the same object, in the order met.
  std::vector<std::pair<std::size_t, std::string>> repeated_;

 private:
  // Returns '\0' past the end, which is no delimiter or bracket, so every loop that peeks still
  // stops on its own end check.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // Skips only JSON whitespace, counting each '\n' so that line_ stays the line of pos_.
  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++pos_;
    }
  }

  // Starts on the opening quote and returns the whole token with both quotes. A backslash steps
  // over the next character, so an escaped quote does not end the string. The token is valid JSON
  // on its own, which object() uses to decode keys.
  std::string_view string_token() {
    std::size_t start = pos_++;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '\\') {
        ++pos_;
      } else if (c == '"') {
        break;
      }
    }
    return text_.substr(start, pos_ - start);
  }

  // Skips a value without recording anything, without recursion.
  void skip_value() {
    // Counts brackets to find the end of a container; strings are skipped as whole tokens, so
    // brackets inside them do not count. It is only called on '{' or '[', so the first step always
    // raises depth to 1.
    int depth = 0;
    do {
      skip_space();
      char c = peek();
      if (c == '"') {
        string_token();
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++pos_;
    } while (depth > 0 && pos_ < text_.size());
  }

  // Below kMaxScanDepth containers are skipped without recording paths or repeats. line_of then
  // falls back to the nearest recorded ancestor for anything deeper.
  void value(const std::string& path, int depth) {
    skip_space();
    char c = peek();
    if ((c == '{' || c == '[') && depth >= kMaxScanDepth) {
      skip_value();
    } else if (c == '{') {
      object(path, depth);
    } else if (c == '[') {
      array(path, depth);
    } else if (c == '"') {
      string_token();
    } else {
      // A number, true, false or null: everything up to the next delimiter or whitespace.
      while (pos_ < text_.size() &&
             std::string_view(",]} \t\r\n").find(peek()) == std::string_view::npos) {
        ++pos_;
      }
    }
  }

  // A fresh key set per object, so the same key in two different objects is not a repeat.
  void object(const std::string& path, int depth) {
    ++pos_;  // {
    std::set<std::string> keys;
    skip_space();
    while (pos_ < text_.size() && peek() != '}') {
      // Taken before the key is read, so a key's line is where its opening quote stands.
      std::size_t key_line = line_;
      // The key is decoded, so an escaped spelling and a plain one of the same key compare equal,
      // as they do for the parser.
      auto key = json::parse(string_token()).get<std::string>();
      std::string child = member_path(path, key);
      // The first occurrence goes into lines_, every later one into repeated_; BankChecker turns
      // each entry of repeated_ into an error.
      if (keys.insert(key).second) {
        lines_.emplace(child, key_line);
      } else {
        repeated_.emplace_back(key_line, child);
      }
      skip_space();
      // Steps over the ':' without looking, which holds only because the parser has already
      // accepted the text.
      ++pos_;  // :
      value(child, depth + 1);
      skip_space();
      if (peek() == ',') ++pos_;
      skip_space();
    }
    ++pos_;  // }
  }

  // An element's line is that of its first character after whitespace, recorded before its value
  // is walked.
  void array(const std::string& path, int depth) {
    ++pos_;  // [
    skip_space();
    for (std::size_t index = 0; pos_ < text_.size() && peek() != ']'; ++index) {
      std::string child = element_path(path, index);
      lines_.emplace(child, line_);
      value(child, depth + 1);
      skip_space();
      if (peek() == ',') ++pos_;
      skip_space();
    }
    ++pos_;  // ]
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

// Cuts at the last '.' or '[': "questions[2].options.A" gives "questions[2].options", then
// "questions[2]", then "questions", then "".
std::string parent_path(const std::string& path) {
  auto cut = path.find_last_of(".[");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Lists every code, comma-separated, for the "one of the ... codes" messages.
std::string codes_of(std::span<const QbankCategory> list) {
  std::string out;
  for (const auto& entry : list) {
    if (!out.empty()) out += ", ";
    out += entry.code;
  }
  return out;
}

bool has_code(std::span<const QbankCategory> list, std::string_view code) {
  return std::any_of(list.begin(), list.end(),
                     [&](const QbankCategory& entry) { return entry.code == code; });
}

// Accepts 1 to 64 lower-case letters, digits and hyphens, with no hyphen first, last or doubled:
// "cardio-2" passes, "cardio--2" and "-cardio" do not. Because the last character is never '-',
// text[i + 1] is read only where a next character exists.
bool is_slug(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '-' || text.back() == '-') {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || (c == '-' && text[i + 1] == '-')) return false;
  }
  return true;
}

// The first character must be a letter or digit; the rest may also be '.', '_' or '-', up to
// kMaxQuestionIdLength characters in all.
bool is_question_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxQuestionIdLength) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// A calendar date written YYYY-MM-DD.
bool is_date(std::string_view text) {
  // Fixed shape first: ten characters, '-' at 4 and 7, digits elsewhere. Only then are the numbers
  // read.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  }
  auto number = [&](std::size_t at, std::size_t length) {
    int n = 0;
    for (std::size_t i = at; i < at + length; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  int year = number(0, 4);
  int month = number(5, 2);
  int day = number(8, 2);
  // Years before 1900 are refused, as are months outside 1 to 12 and day 0.
  if (year < 1900 || month < 1 || month > 12 || day < 1) return false;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: year 2000 is leap (divisible by 400), 1900 is not (divisible by 100 only), so
  // February allows 29 days only in leap years.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// kOneLine refuses every control character and the refused code points; kMarkdown allows line
// breaks and tabs.
enum class TextKind { kOneLine, kMarkdown };

// Walks the parsed JSON tree once, building the bank while it records every problem instead of
// stopping. Paths are built the way the PositionScanner records them, so each error gets the line
// of its field or of the nearest enclosing one. Its result is meant to be used only when errors is
// empty.
class BankChecker {
 public:
  BankChecker(const PositionScanner& positions, const QbankCheck& check)
      : positions_(positions), check_(check) {}

  // Appended in the order found; parse_qbank sorts them by line afterwards.
  std::vector<QbankFormatError> errors;

  // The format is read first because it decides which fields are allowed at every level. When it
  // is missing or invalid, format_ keeps its default of kQbankFormatVersion, so the rest is
  // checked by the newest rules.
  std::optional<QbankFile> bank(const json& root) {
    if (!root.is_object()) {
      fail("", "a bank file holds one JSON object with format, slug, title, sample and questions");
      return std::nullopt;
    }
    QbankFile out;
    if (const json* format = required(root, "", "format", "the format version, 1 or 2")) {
      if (!format->is_number_integer() || format->get<long long>() < 1 ||
          format->get<long long>() > kQbankFormatVersion) {
        fail("format", "must be 1 or 2, the format versions this service reads (the file says " +
                           format->dump() + ")");
      } else {
        format_ = static_cast<int>(format->get<long long>());
      }
    }
    out.format = format_;
    if (format_ >= 2) {
      // Format 2 adds the optional articles list; under format 1 an articles key is reported as
      // unknown.
      refuse_unknown(root, "", {"format", "slug", "title", "sample", "questions", "articles"});
    } else {
      refuse_unknown(root, "", {"format", "slug", "title", "sample", "questions"});
    }
    if (const json* slug = required(root, "", "slug", "the QBank's slug")) {
      if (!slug->is_string() || !is_slug(slug->get<std::string>())) {
        fail("slug", "must be a QBank slug: lower-case letters and digits joined by single '-'");
      } else {
        out.slug = slug->get<std::string>();
        // Only when the caller named an expected slug; the file's own slug is kept either way.
        if (check_.slug && *check_.slug != out.slug) {
          fail("slug", "is \"" + out.slug + "\", but this file is being imported as \"" +
                           *check_.slug + "\"");
        }
      }
    }
    if (auto title = text(root, "", "title", kMaxQbankTitleLength, TextKind::kOneLine)) {
      out.title = std::move(*title);
    }
    if (const json* sample = required(root, "", "sample", "true for sample content, else false")) {
      if (sample->is_boolean()) {
        out.sample = sample->get<bool>();
      } else {
        fail("sample", "must be true (sample content) or false");
      }
    }
    // Kept in step with out.questions (both are appended together), so check_article_links can
    // find each question's path by its index.
    std::vector<std::string> question_paths;
    if (const json* questions = required(root, "", "questions", "the array of questions")) {
      if (!questions->is_array() || questions->empty() ||
          questions->size() > kMaxQuestionsPerBank) {
        fail("questions",
             "must be an array of 1 to " + with_commas(kMaxQuestionsPerBank) + " questions");
      } else {
        // Id to the path of the first question that used it, so a repeat can name that question
        // and its line.
        std::map<std::string, std::string> first_with_id;
        for (std::size_t i = 0; i < questions->size(); ++i) {
          std::string path = element_path("questions", i);
          auto question = this->question((*questions)[i], path);
          // question() gives nothing only when it found errors and could not read an id; a
          // question with an id but other errors is still checked for a repeated id.
          if (!question) continue;
          auto [it, fresh] = first_with_id.emplace(question->id, path);
          if (!fresh) {
            fail(path + ".id", "repeats the id of " + it->second + " (line " +
                                   std::to_string(line_of(it->second + ".id")) +
                                   "); every question needs its own id");
          }
          // Unlike a repeated article, a question with a repeated id is still kept; the error
          // alone already keeps the bank from being returned.
          out.questions.push_back(std::move(*question));
          question_paths.push_back(path);
        }
      }
    }
    std::vector<std::string> article_paths;
    auto articles = root.find("articles");
    // Absent or null means no articles; under format 1 the key was already reported as unknown and
    // is not read.
    if (format_ >= 2 && articles != root.end() && !articles->is_null()) {
      if (!articles->is_array() || articles->size() > kMaxArticlesPerBank) {
        fail("articles",
             "must be an array of at most " + with_commas(kMaxArticlesPerBank) + " articles");
      } else {
        std::map<std::string, std::string> first_with_id;
        for (std::size_t i = 0; i < articles->size(); ++i) {
          std::string path = element_path("articles", i);
          auto article = this->article((*articles)[i], path);
          if (!article) continue;
          auto [it, fresh] = first_with_id.emplace(article->id, path);
          if (!fresh) {
            fail(path + ".id", "repeats the id of " + it->second + " (line " +
                                   std::to_string(line_of(it->second + ".id")) +
                                   "); every article needs its own id");
            // A repeated article is dropped, so by_id in check_article_links sees only the first
            // article with each id.
            continue;
          }
          out.articles.push_back(std::move(*article));
          article_paths.push_back(path);
        }
      }
    }
    // Links are checked only now, because an explanation may name an article that comes later in
    // the file.
    if (format_ >= 2) check_article_links(out, question_paths, article_paths);
    // Repeated keys are reported last; parse_qbank's stable sort moves them to their lines.
    for (const auto& [line, path] : positions_.repeated_) {
      errors.push_back({line, path, "appears twice in the same object; keep one"});
    }
    if (!errors.empty()) return std::nullopt;
    // images_ holds only files that passed, in order of first listing; it is attached only to a
    // bank without errors.
    out.images = images_;
    return out;
  }

 private:
  std::size_t line_of(const std::string& path) const {
    std::string at = path;
    for (;;) {
      auto it = positions_.lines_.find(at);
      if (it != positions_.lines_.end()) return it->second;
      if (at.empty()) return 1;
      at = parent_path(at);
    }
  }

  void fail(const std::string& path, std::string message) {
    errors.push_back({line_of(path), path, std::move(message)});
  }

  // Builds the list of allowed names once for the message, then reports each unknown key with its
  // own path and line.
  void refuse_unknown(const json& object, const std::string& path,
                      std::initializer_list<std::string_view> known) {
    std::string names;
    for (auto name : known) names += (names.empty() ? "" : ", ") + std::string(name);
    for (const auto& [key, value] : object.items()) {
      if (std::find(known.begin(), known.end(), key) == known.end()) {
        fail(member_path(path, key), "is not a field here; the fields are " + names);
      }
    }
  }

  // The member, or null after reporting it missing. A JSON null counts as missing.
  const json* required(const json& object, const std::string& path, const char* name,
                       std::string_view what) {
    // The key is looked up as given, so "Id" does not stand in for "id".
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
      fail(member_path(path, name), "is missing; it must be " + std::string(what));
      return nullptr;
    }
    return &*it;
  }

  // Checks in this order, each failure ending with one message: missing, not a string or blank,
  // too long, control characters, then refused code points for one-line texts. The limit counts
  // code points, not bytes, so "é" counts once.
  std::optional<std::string> text(const json& object, const std::string& path, const char* name,
                                  std::size_t max, TextKind kind) {
    std::string field = member_path(path, name);
    std::string rule = "a non-empty text of at most " + with_commas(max) + " characters";
    const json* value = required(object, path, name, rule);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string() || is_blank(value->get_ref<const std::string&>())) {
      fail(field, "must be " + rule);
      return std::nullopt;
    }
    const auto& content = value->get_ref<const std::string&>();
    if (std::size_t length = code_points(content); length > max) {
      fail(field, "must be " + rule + " (this one has " + with_commas(length) + ")");
      return std::nullopt;
    }
    // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so this byte loop can only catch
    // ASCII controls and DEL.
    for (unsigned char c : content) {
      bool control = c < 0x20 || c == 0x7f;
      bool allowed = kind == TextKind::kMarkdown && (c == '\n' || c == '\t' || c == '\r');
      if (control && !allowed) {
        fail(field, kind == TextKind::kOneLine
                        ? "must be a single line without control characters"
                        : "must not hold control characters other than line breaks and tabs");
        return std::nullopt;
      }
    }
    if (kind == TextKind::kOneLine) {
      if (auto problem = one_line_code_point_problem(content); !problem.empty()) {
        fail(field, std::move(problem));
        return std::nullopt;
      }
    }
    return content;
  }

  // The message lists every allowed code, so a wrong value is shown next to the whole list of
  // choices.
  std::optional<std::string> category(const json& object, const std::string& path, const char* name,
                                      std::span<const QbankCategory> list) {
    std::string what = std::string("one of the ") + name + " codes: " + codes_of(list);
    const json* value = required(object, path, name, what);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string() || !has_code(list, value->get_ref<const std::string&>())) {
      fail(member_path(path, name), "is " + value->dump() + ", which is not " + what);
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  // Each field is checked even after another failed, so one pass reports every problem of the
  // question.
  std::optional<QbankQuestion> question(const json& value, const std::string& path) {
    if (!value.is_object()) {
      fail(path, "must be an object with the fields of a question");
      return std::nullopt;
    }
    // Format 2 adds a question's own articles list to the allowed fields.
    if (format_ >= 2) {
      refuse_unknown(value, path,
                     {"id", "subject", "system", "stem", "options", "answer", "explanation",
                      "objective", "images", "articles"});
    } else {
      refuse_unknown(value, path,
                     {"id", "subject", "system", "stem", "options", "answer", "explanation",
                      "objective", "images"});
    }
    // Counts the errors so far, so that at the end the question can tell whether it added any.
    std::size_t errors_before = errors.size();
    QbankQuestion out;

    if (const json* id = required(value, path, "id", "the question's stable id")) {
      if (id->is_string() && is_question_id(id->get_ref<const std::string&>())) {
        out.id = id->get<std::string>();
      } else {
        fail(path + ".id", "must be 1 to " + std::to_string(kMaxQuestionIdLength) +
                               " letters, digits, '.', '_' or '-', starting with a letter or "
                               "digit");
      }
    }
    if (auto subject = category(value, path, "subject", qbank_subjects())) out.subject = *subject;
    if (auto system = category(value, path, "system", qbank_systems())) out.system = *system;
    if (auto stem = text(value, path, "stem", kMaxStemLength, TextKind::kMarkdown)) {
      out.stem = std::move(*stem);
    }
    // options and answer write into out directly, since each needs more than one value or message.
    options(value, path, out);
    answer(value, path, out);
    if (auto text =
            this->text(value, path, "explanation", kMaxExplanationLength, TextKind::kMarkdown)) {
      out.explanation = std::move(*text);
    }
    if (auto objective = text(value, path, "objective", kMaxObjectiveLength, TextKind::kOneLine)) {
      out.objective = std::move(*objective);
    }
    // Images may be shown in the stem or the explanation; listing and showing are checked against
    // each other.
    images(value, path, out.images, kMaxImagesPerQuestion, {"stem", "explanation"},
           "neither the stem nor the explanation shows it");
    // Ids are checked here only for form; check_article_links decides whether they exist.
    if (format_ >= 2) article_list(value, path, out);

    // A question with an error still counts for duplicate ids when its id was readable.
    if (errors.size() != errors_before && out.id.empty()) return std::nullopt;
    return out;
  }

  // Reports every key that is not one of the option letters, then reads each letter as a one-line
  // text. Each option is compared, after comparable_text, with every earlier one; only the first
  // repeat is reported for it.
  void options(const json& question, const std::string& path, QbankQuestion& out) {
    const json* options =
        required(question, path, "options", "an object with the options A, B, C, D and E");
    if (options == nullptr) return;
    std::string field = path + ".options";
    if (!options->is_object()) {
      fail(field, "must be an object with the options A, B, C, D and E");
      return;
    }
    for (const auto& [key, value] : options->items()) {
      bool letter = key.size() == 1 && std::find(kOptionLetters.begin(), kOptionLetters.end(),
                                                 key[0]) != kOptionLetters.end();
      if (!letter) {
        fail(member_path(field, key),
             "is not an option; a question has exactly the options A, B, C, D and E");
      }
    }
    // The comparable forms, kept apart from the texts themselves so the texts stay as written.
    std::array<std::string, kOptionLetters.size()> compared;
    for (std::size_t i = 0; i < kOptionLetters.size(); ++i) {
      std::string letter(1, kOptionLetters[i]);
      if (auto text =
              this->text(*options, field, letter.c_str(), kMaxOptionLength, TextKind::kOneLine)) {
        out.options.at(i) = std::move(*text);
        compared.at(i) = comparable_text(out.options.at(i));
        for (std::size_t j = 0; j < i; ++j) {
          // An earlier option that failed its own checks stays empty and is not compared.
          if (out.options.at(j).empty() || compared.at(j) != compared.at(i)) continue;
          std::string message = std::string("repeats option ") + kOptionLetters.at(j);
          if (out.options.at(j) != out.options.at(i)) {
            message +=
                " (the two differ only in characters that do not show or in how a letter is "
                "encoded)";
          }
          fail(field + "." + letter, message + "; the five options must differ");
          break;
        }
      }
    }
  }

  // Tells a list of answers apart from a single wrong value. An array of two or more, or a string
  // holding two or more option letters such as "AC", gets the more-than-one message; everything
  // else gets the generic one.
  void answer(const json& question, const std::string& path, QbankQuestion& out) {
    std::string field = path + ".answer";
    const json* answer =
        required(question, path, "answer", "the letter of the one correct option, from A to E");
    if (answer == nullptr) return;
    constexpr std::string_view kMoreThanOne =
        "names more than one option; a question has exactly one correct option, one letter "
        "from A to E";
    if (answer->is_array()) {
      fail(field, answer->size() > 1 ? std::string(kMoreThanOne)
                                     : "must be one letter from A to E, not an array");
      return;
    }
    // A non-string value becomes "", which holds no letter, so it falls through to the generic
    // message showing the value.
    std::string letters = answer->is_string() ? answer->get<std::string>() : std::string();
    auto is_letter = [](char c) {
      return std::find(kOptionLetters.begin(), kOptionLetters.end(), c) != kOptionLetters.end();
    };
    if (letters.size() == 1 && is_letter(letters[0])) {
      out.answer = letters[0];
    } else if (std::count_if(letters.begin(), letters.end(), is_letter) > 1) {
      fail(field, std::string(kMoreThanOne));
    } else {
      fail(field, "is " + answer->dump() +
                      "; it must be the letter of the one correct option, from A to E");
    }
  }

  // The `images` list of a question or an article, against the images that its CommonMark
  // fields `shown_in` show.
  void images(const json& question, const std::string& path, std::vector<std::string>& out,
              std::size_t max, std::initializer_list<const char*> shown_in,
              std::string_view not_shown) {
    // named holds every string in the list, including refused ones, so the Markdown showing a
    // badly named image does not also get a "not listed" error.
    std::string field = path + ".images";
    std::set<std::string> listed;  // valid names of existing files
    std::set<std::string> named;   // every text in the list, to match what the Markdown shows
    auto found = question.find("images");
    if (found != question.end() && !found->is_null()) {
      if (!found->is_array() || found->size() > max) {
        fail(field, "must be an array of at most " + std::to_string(max) + " image names");
      } else {
        for (std::size_t i = 0; i < found->size(); ++i) {
          std::string item = element_path(field, i);
          const json& name = (*found)[i];
          if (!name.is_string()) {
            fail(item, "must be an image name, such as ecg-1.png");
            continue;
          }
          const auto& text = name.get_ref<const std::string&>();
          named.insert(text);
          // A name is checked for form, then for repetition, then for its file, and only a name
          // passing all three is listed.
          if (auto problem = image_name_problem(text); !problem.empty()) {
            fail(item, problem);
          } else if (listed.count(text) != 0) {
            fail(item, "lists \"" + text + "\" a second time");
          } else if (auto problem = image_file_problem(text); !problem.empty()) {
            fail(item, problem);
          } else {
            listed.insert(text);
            out.push_back(text);
          }
        }
      }
    }

    // Every image shown must be listed, and every listed image shown somewhere.
    std::set<std::string> shown;
    // The Markdown fields are read straight from the JSON, so their images are checked even when
    // text() refused the field for another reason; a non-string field is skipped.
    for (const char* name : shown_in) {
      auto text = question.find(name);
      if (text == question.end() || !text->is_string()) continue;
      for (const auto& image : markdown_images(text->get_ref<const std::string&>())) {
        std::string at = path + "." + name;
        // An image needs a non-blank description between its brackets.
        if (image.description.empty() || is_blank(image.description)) {
          fail(at, "shows \"" + image.target +
                       "\" without a description; write ![what the image shows](" + image.target +
                       ")");
        }
        if (named.count(image.target) == 0) {
          fail(at, "shows \"" + image.target + "\", which is not listed in images");
        }
        shown.insert(image.target);
      }
    }
    // A second pass over the list, now that every shown target is known, to find listed images
    // that nothing shows.
    if (found != question.end() && found->is_array()) {
      for (std::size_t i = 0; i < found->size(); ++i) {
        const json& name = (*found)[i];
        // A name already refused for its form is not worth a second message.
        if (name.is_string() && shown.count(name.get<std::string>()) == 0 &&
            image_name_problem(name.get<std::string>()).empty()) {
          fail(element_path(field, i), "is listed, but " + std::string(not_shown) +
                                           "; write ![what the image shows](" +
                                           name.get<std::string>() + ") where it belongs");
        }
      }
    }
  }

  // A question's `articles`: ids of the bank's articles, each once. Whether they exist is
  // checked once every article has been read.
  void article_list(const json& question, const std::string& path, QbankQuestion& out) {
    // Absent or null means no articles. Ids are checked for form and repetition here; whether each
    // exists is checked later.
    std::string field = path + ".articles";
    auto found = question.find("articles");
    if (found == question.end() || found->is_null()) return;
    if (!found->is_array() || found->size() > kMaxArticlesPerQuestion) {
      fail(field, "must be an array of at most " + std::to_string(kMaxArticlesPerQuestion) +
                      " article ids");
      return;
    }
    for (std::size_t i = 0; i < found->size(); ++i) {
      const json& id = (*found)[i];
      std::string item = element_path(field, i);
      if (!id.is_string() || !is_question_id(id.get_ref<const std::string&>())) {
        fail(item, "must be the id of an article of this bank");
      } else if (std::find(out.articles.begin(), out.articles.end(), id.get<std::string>()) !=
                 out.articles.end()) {
        fail(item, "names \"" + id.get<std::string>() + "\" a second time");
      } else {
        out.articles.push_back(id.get<std::string>());
      }
    }
  }

  // Same checking pattern as question(): every field is checked, and the article is dropped only
  // when it had errors and no readable id.
  std::optional<QbankArticle> article(const json& value, const std::string& path) {
    if (!value.is_object()) {
      fail(path, "must be an object with the fields of an article");
      return std::nullopt;
    }
    refuse_unknown(value, path,
                   {"id", "title", "subject", "system", "updated", "body", "references", "images"});
    std::size_t errors_before = errors.size();
    QbankArticle out;
    if (const json* id = required(value, path, "id", "the article's stable id")) {
      // An article id follows the same form as a question id.
      if (id->is_string() && is_question_id(id->get_ref<const std::string&>())) {
        out.id = id->get<std::string>();
      } else {
        fail(path + ".id", "must be 1 to " + std::to_string(kMaxArticleIdLength) +
                               " letters, digits, '.', '_' or '-', starting with a letter or "
                               "digit");
      }
    }
    if (auto title = text(value, path, "title", kMaxArticleTitleLength, TextKind::kOneLine)) {
      out.title = std::move(*title);
    }
    if (auto subject = category(value, path, "subject", qbank_subjects())) out.subject = *subject;
    if (auto system = category(value, path, "system", qbank_systems())) out.system = *system;
    if (const json* updated = required(value, path, "updated", "a date, YYYY-MM-DD")) {
      if (updated->is_string() && is_date(updated->get_ref<const std::string&>())) {
        out.updated = updated->get<std::string>();
      } else {
        fail(path + ".updated",
             "is " + updated->dump() + "; it must be the date of the last revision, YYYY-MM-DD");
      }
    }
    if (auto body = text(value, path, "body", kMaxArticleBodyLength, TextKind::kMarkdown)) {
      out.body = std::move(*body);
      // Headings are kept with the article so that links can be checked against their slugs later.
      out.headings = markdown_headings(out.body);
      std::map<std::string, std::string> seen;  // slug → the first heading's text
      for (const ArticleHeading& heading : out.headings) {
        // A heading with no ASCII letters or digits has an empty slug; no link can name it, so it
        // is never a clash.
        if (heading.slug.empty()) continue;
        auto [it, fresh] = seen.emplace(heading.slug, heading.text);
        if (!fresh) {
          fail(path + ".body", "has two headings with the slug \"" + heading.slug + "\" (\"" +
                                   it->second + "\" and \"" + heading.text +
                                   "\"); a link could not tell them apart, so reword one");
        }
      }
    }
    // Splits the references into lines, trims trailing CR, spaces and tabs and leading spaces and
    // tabs, and drops blank lines: "A\r\n\n  B" gives "A" and "B".
    if (auto references =
            text(value, path, "references", kMaxArticleReferencesLength, TextKind::kMarkdown)) {
      std::size_t start = 0;
      // The <= lets a final line without '\n' be read; after the last line start passes the size
      // and the loop ends.
      while (start <= references->size()) {
        std::size_t end = references->find('\n', start);
        if (end == std::string::npos) end = references->size();
        std::string line = references->substr(start, end - start);
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
          line.pop_back();
        }
        std::size_t lead = line.find_first_not_of(" \t");
        if (lead != std::string::npos) out.references.push_back(line.substr(lead));
        start = end + 1;
      }
    }
    // An article shows its images only in its body.
    images(value, path, out.images, kMaxImagesPerArticle, {"body"}, "the body does not show it");
    if (errors.size() != errors_before && out.id.empty()) return std::nullopt;
    return out;
  }

  // Every article a question names or a link names must be in the bank, with the heading a
  // link names; and a bank sold as a real one holds no article that no question leads to.
  void check_article_links(const QbankFile& bank, const std::vector<std::string>& question_paths,
                           const std::vector<std::string>& article_paths) {
    // Points into bank.articles, which is not changed while this runs. Repeated ids were already
    // dropped, so each id has one entry.
    std::map<std::string, const QbankArticle*> by_id;
    for (const QbankArticle& article : bank.articles) by_id.emplace(article.id, &article);
    // Checks each article: link in a text, first that the article exists, then, if the link names
    // a heading, that the article has a heading with that slug. A missing heading is reported with
    // the slugs that do exist.
    auto check_links = [&](std::string_view markdown, const std::string& field) {
      for (const ArticleLink& link : article_links(markdown)) {
        std::string target = "article:" + link.article;
        if (!link.heading.empty()) target += "#" + link.heading;
        auto found = by_id.find(link.article);
        if (found == by_id.end()) {
          fail(field, "links to \"" + target + "\", but the bank has no article with the id \"" +
                          link.article + "\"");
          continue;
        }
        if (link.heading.empty()) continue;
        const auto& headings = found->second->headings;
        bool known = std::any_of(headings.begin(), headings.end(),
                                 [&](const ArticleHeading& h) { return h.slug == link.heading; });
        if (!known) {
          std::string slugs;
          for (const ArticleHeading& heading : headings) {
            if (heading.slug.empty()) continue;
            slugs += (slugs.empty() ? "" : ", ") + heading.slug;
          }
          fail(field, "links to \"" + target + "\", but the article \"" + link.article +
                          "\" has no heading with the slug \"" + link.heading + "\"" +
                          (slugs.empty() ? std::string(" (it has no headings)")
                                         : " (its headings: " + slugs + ")"));
        }
      }
    };
    std::set<std::string> linked;
    // question_paths[q] is the path of bank.questions[q], since both were appended together.
    for (std::size_t q = 0; q < bank.questions.size(); ++q) {
      const QbankQuestion& question = bank.questions[q];
      const std::string& path = question_paths[q];
      for (std::size_t i = 0; i < question.articles.size(); ++i) {
        if (by_id.count(question.articles[i]) == 0) {
          fail(element_path(path + ".articles", i),
               "names \"" + question.articles[i] + "\", which is not an article of this bank");
        }
      }
      check_links(question.explanation, path + ".explanation");
      // Collects every article the bank's questions lead to, whether listed or linked from an
      // explanation.
      for (const std::string& id : linked_articles(question)) linked.insert(id);
    }
    for (std::size_t a = 0; a < bank.articles.size(); ++a) {
      const QbankArticle& article = bank.articles[a];
      check_links(article.body, article_paths[a] + ".body");
      // Only a non-sample bank must lead to each of its articles from some question.
      if (!bank.sample && linked.count(article.id) == 0) {
        fail(article_paths[a],
             "no question links to it; name it in a question's articles or link to it from an "
             "explanation (only a sample bank may hold articles no question leads to)");
      }
    }
  }

  // Why the file behind a well-formed name cannot be an image of the bank, or "" when it
  // can. Each file is looked at once, however many questions list it.
  std::string image_file_problem(const std::string& name) {
    // Each name's verdict is cached, success as "" and failure as its message, so a file is opened
    // once and added to images_ once however many times it is listed.
    auto known = image_problems_.find(name);
    if (known != image_problems_.end()) return known->second;
    std::string problem;
    std::optional<QbankImageFile> file;
    // Without an image_file callback no file is found, so every image name is reported as missing.
    if (check_.image_file) file = check_.image_file(name);
    // The type comes from the file's first bytes and must equal the type its extension promises: a
    // PNG file named scan.jpg is told "is a PNG image; its name must end in .png".
    std::string_view type = file ? image_media_type(file->head) : std::string_view();
    std::string_view expected = extension_media_type(name);
    if (!file) {
      problem = "names \"" + name + "\", but the bank's folder holds no such image file";
    } else if (file->size > kMaxImageBytes) {
      problem = "names \"" + name + "\", a file of " + with_commas(file->size) +
                " bytes; an image may be at most 2 MiB (" + with_commas(kMaxImageBytes) + " bytes)";
    } else if (type.empty()) {
      problem = "names \"" + name +
                "\", which is not a PNG, JPEG, GIF or WebP image (its first bytes say so, "
                "whatever its name); other types, SVG among them, are not accepted";
    } else if (type != expected) {
      problem = "names \"" + name + "\", but the file is " + describe_media_type(type) +
                "; its name must end in " + extensions_of(type);
    } else {
      images_.push_back(
          QbankImage{.name = name, .media_type = std::string(type), .size = file->size});
    }
    image_problems_.emplace(name, problem);
    return problem;
  }

  // Both are references: the scanner and the check must outlive the checker.
  const PositionScanner& positions_;
  const QbankCheck& check_;
  // The default stays in force when the file's own format cannot be read.
  int format_ = kQbankFormatVersion;
  std::map<std::string, std::string> image_problems_;
  std::vector<QbankImage> images_;  // the good ones, in order of first listing
};

// The regular file an image name stands for in `folder` (already canonical), when it lies
// inside it once every link is followed.
std::optional<std::filesystem::path> image_path(const std::filesystem::path& folder,
                                                std::string_view name) {
  namespace fs = std::filesystem;
  // canonical resolves links and ".." before the check, so a link inside the folder pointing
  // outside it is refused. Containment is compared path element by path element, so /banks/a is
  // not taken as lying inside /banks/ab.
  std::error_code failed;
  fs::path image = fs::canonical(folder / fs::path(std::string(name)), failed);
  if (failed || !fs::is_regular_file(image, failed)) return std::nullopt;
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), image.begin(), image.end());
  if (end != folder.end()) return std::nullopt;
  return image;
}

// Counts the '\n' before the byte; a byte past the end is clamped, so the result is at most the
// last line.
std::size_t line_at_byte(std::string_view text, std::size_t byte) {
  byte = std::min(byte, text.size());
  return 1 + static_cast<std::size_t>(
                 std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(byte), '\n'));
}

}  // namespace

// Views over the static tables, valid for the whole program.
std::span<const QbankCategory> qbank_subjects() { return kSubjects; }
std::span<const QbankCategory> qbank_systems() { return kSystems; }

std::string QbankFormatError::text() const {
  std::string out = "line " + std::to_string(line) + ": ";
  if (!field.empty()) out += field + ": ";
  return out + message;
}

// Checks in this order: empty, length in code points, absolute-looking forms, each '/'-separated
// part, then the extension. The first failure is the one told.
std::string image_name_problem(std::string_view name) {
  if (name.empty()) return "must name an image file, such as ecg-1.png";
  if (code_points(name) > kMaxImageNameLength) {
    return "must be at most " + std::to_string(kMaxImageNameLength) + " characters";
  }
  // A leading '/', any backslash, or any ':' (as in a drive letter or a URL scheme) is refused.
  bool absolute = name.front() == '/' || name.find('\\') != std::string_view::npos ||
                  name.find(':') != std::string_view::npos;
  if (absolute) {
    return "must be a name relative to the bank file, not an absolute path, a drive or a URL";
  }
  // Checks each '/'-separated part: "img/ecg-1.png" has parts "img" and "ecg-1.png". "img//x.png"
  // has an empty part and ".hidden/x.png" a part starting with '.', both refused.
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('/', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
    // ".." is caught before the general rule, which would also refuse it for its leading '.', so
    // that it gets its own message.
    if (part == "..") return "must stay inside the bank's folder; '..' is not allowed";
    bool fine =
        !part.empty() && part.front() != '.' && std::all_of(part.begin(), part.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.';
        });
    if (!fine) {
      return "may hold only letters, digits, '-', '_' and '.' between its '/', and no part may "
             "be empty or start with '.'";
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // An accepted extension ends the checks with no problem; otherwise SVG gets its own message.
  if (!extension_media_type(name).empty()) return {};
  if (lower_extension(name) == "svg") {
    return "is an SVG image, which is not accepted because it can carry script; export it "
           "as PNG or WebP";
  }
  return "must end in .png, .jpg, .jpeg, .gif or .webp";
}

// Decides the type from the file's first bytes alone, whatever the name says. WebP needs at least
// 12 bytes, because its signature is a RIFF container with its type tag at offset 8.
std::string_view image_media_type(std::string_view head) {
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return kPng;
  if (head.starts_with("\xff\xd8\xff")) return kJpeg;
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return kGif;
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") return kWebp;
  return {};
}

// Finds each "![" not preceded by a backslash, matches its brackets (escapes skipped), and needs
// "(" right after the closing "]". The target is either within <...> or runs up to a space, tab,
// newline or ')'. "![ECG](ecg-1.png "title")" gives description "ECG" and target "ecg-1.png".
std::vector<MarkdownImage> markdown_images(std::string_view markdown) {
  std::vector<MarkdownImage> out;
  std::size_t at = 0;
  while ((at = markdown.find("![", at)) != std::string_view::npos) {
    std::size_t start = at;
    at += 2;
    if (start > 0 && markdown[start - 1] == '\\') continue;
    // The description may hold balanced brackets and escaped ones.
    int depth = 1;
    std::size_t i = at;
    for (; i < markdown.size() && depth > 0; ++i) {
      char c = markdown[i];
      if (c == '\\') {
        ++i;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      }
    }
    // Unbalanced brackets or no "(" right after them mean no image; the search goes on from just
    // after this "![".
    if (depth != 0 || i >= markdown.size() || markdown[i] != '(') continue;
    // i is one past the closing "]", so i - 1 - at leaves that bracket out of the description.
    std::string description(markdown.substr(at, i - 1 - at));
    std::size_t t = i + 1;
    while (t < markdown.size() && (markdown[t] == ' ' || markdown[t] == '\t')) ++t;
    std::string target;
    if (t < markdown.size() && markdown[t] == '<') {
      std::size_t close = markdown.find('>', t + 1);
      if (close == std::string_view::npos) continue;
      target = markdown.substr(t + 1, close - t - 1);
    } else {
      std::size_t end = t;
      while (end < markdown.size() && markdown[end] != ')' && markdown[end] != ' ' &&
             markdown[end] != '\t' && markdown[end] != '\n') {
        ++end;
      }
      target = markdown.substr(t, end - t);
    }
    out.push_back({std::move(description), std::move(target)});
    // Resumes at the target, so any further image is still found.
    at = t;
  }
  return out;
}

// Finds each "](article:", reads the target up to a space, tab, newline or ')', and splits it at
// the first '#'. "[see](article:renal-1#causes)" gives article "renal-1" and heading "causes";
// without '#' the heading stays empty.
std::vector<ArticleLink> article_links(std::string_view markdown) {
  constexpr std::string_view kOpen = "](article:";
  std::vector<ArticleLink> out;
  std::size_t at = 0;
  while ((at = markdown.find(kOpen, at)) != std::string_view::npos) {
    at += kOpen.size();
    std::size_t end = at;
    while (end < markdown.size() && markdown[end] != ')' && markdown[end] != ' ' &&
           markdown[end] != '\t' && markdown[end] != '\n') {
      ++end;
    }
    std::string_view target = markdown.substr(at, end - at);
    ArticleLink link;
    auto hash = target.find('#');
    link.article = std::string(target.substr(0, hash));
    if (hash != std::string_view::npos) link.heading = std::string(target.substr(hash + 1));
    out.push_back(std::move(link));
    at = end;
  }
  return out;
}

// Turns Markdown into plain words for searching. It drops table rules and link and image targets,
// replaces markup characters with spaces, and collapses every run of whitespace to one space.
// "**Renal** [see](article:x)" gives "Renal see".
std::string markdown_search_text(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  bool space = false;
  auto put = [&](char c) {
    bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank) {
      // A space is only remembered once something has been written, and written only before the
      // next visible character, so the result never starts or ends with one.
      space = !out.empty();
      return;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  };
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    char c = markdown[i];
    if (i == line_start) {
      // A table's rule (|---|:--:|) says nothing.
      std::size_t end = markdown.find('\n', i);
      if (end == std::string_view::npos) end = markdown.size();
      std::string_view line = markdown.substr(i, end - i);
      // A line holding at least one '-' and nothing but '|', '-', ':', spaces, tabs or CR is a
      // table rule and is dropped whole.
      if (line.find('-') != std::string_view::npos &&
          line.find_first_not_of("|-: \t\r") == std::string_view::npos) {
        put('\n');
        i = end;
        line_start = end + 1;
        continue;
      }
    }
    if (c == '\n') line_start = i + 1;
    // "](target)" of a link or an image: the bracketed text stays, the target goes.
    if (c == ']' && i + 1 < markdown.size() && markdown[i + 1] == '(') {
      std::size_t close = i + 2;
      while (close < markdown.size() && markdown[close] != ')' && markdown[close] != ' ' &&
             markdown[close] != '\t' && markdown[close] != '\n') {
        ++close;
      }
      // Without a ')' before the first space or line end, the "]" is treated as an ordinary markup
      // character below.
      if (close < markdown.size() && markdown[close] == ')') {
        i = close;
        put(' ');
        continue;
      }
    }
    // A '!' counts as markup only before '[', and '>' only at a line's start, where it opens a
    // block quote.
    if (c == '#' || c == '*' || c == '|' || c == '`' || c == '[' || c == ']' ||
        (c == '!' && i + 1 < markdown.size() && markdown[i + 1] == '[') ||
        (c == '>' && (i == line_start))) {
      put(' ');
      continue;
    }
    put(c);
  }
  return out;
}

// Keeps ASCII letters (lowered) and digits, and turns each run of anything else into one '-',
// never first or last: "Causes & Risk Factors" gives "causes-risk-factors". Bytes outside ASCII
// count as separators.
std::string heading_slug(std::string_view text) {
  std::string slug;
  bool gap = false;
  for (char c : text) {
    char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      if (gap && !slug.empty()) slug += '-';
      gap = false;
      slug += lower;
    } else {
      gap = true;
    }
  }
  return slug;
}

// Finds ATX headings (1 to 6 '#' followed by a space, a tab or nothing) indented at most three
// spaces, outside fenced code blocks. "## Causes ##" gives level 2 and text "Causes", while "#5"
// is no heading.
std::vector<ArticleHeading> markdown_headings(std::string_view markdown) {
  std::vector<ArticleHeading> out;
  std::string_view fence;  // the open code fence's marker, while one is open
  std::size_t start = 0;
  while (start < markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t indent = line.find_first_not_of(' ');
    // Blank lines and lines indented more than three spaces are passed over without touching the
    // fence state.
    if (indent == std::string_view::npos || indent > 3) continue;
    std::string_view content = line.substr(indent);
    // Any line starting with ``` or ~~~ opens a fence. Only a line of nothing but the same
    // marker's character closes it. A fence line is never a heading itself.
    for (std::string_view marker : {std::string_view("```"), std::string_view("~~~")}) {
      if (!content.starts_with(marker)) continue;
      if (fence.empty()) {
        fence = marker;
      } else if (fence == marker &&
                 content.find_first_not_of(marker[0]) == std::string_view::npos) {
        fence = {};
      }
      content = {};
    }
    if (!fence.empty() || !content.starts_with('#')) continue;
    std::size_t level = content.find_first_not_of('#');
    if (level == std::string_view::npos) level = content.size();
    if (level > 6 || (level < content.size() && content[level] != ' ' && content[level] != '\t')) {
      continue;
    }
    std::string_view text = content.substr(level);
    // A closing run of '#' after a space is not part of the text.
    std::size_t last = text.find_last_not_of(" \t");
    text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
    std::size_t hashes = text.find_last_not_of('#');
    // A trailing run of '#' is cut only when a space or tab stands before it or it is the whole
    // text, so "C#" keeps its '#'.
    if (hashes != text.size() - 1 &&
        (hashes == std::string_view::npos || text[hashes] == ' ' || text[hashes] == '\t')) {
      text = hashes == std::string_view::npos ? std::string_view() : text.substr(0, hashes);
    }
    std::size_t first = text.find_first_not_of(" \t");
    last = text.find_last_not_of(" \t");
    text =
        first == std::string_view::npos ? std::string_view() : text.substr(first, last - first + 1);
    out.push_back(ArticleHeading{
        .level = static_cast<int>(level), .text = std::string(text), .slug = heading_slug(text)});
  }
  return out;
}

// Listed ids come first, then ids linked from the explanation, each only once, in the order first
// met.
std::vector<std::string> linked_articles(const QbankQuestion& question) {
  std::vector<std::string> out = question.articles;
  for (const ArticleLink& link : article_links(question.explanation)) {
    if (std::find(out.begin(), out.end(), link.article) == out.end()) out.push_back(link.article);
  }
  return out;
}

// Drops default-ignorable code points such as zero-width characters and then normalises to NFC.
// Two options that look the same on screen then compare equal: "e" followed by a combining acute
// accent and a precomposed "é" give the same bytes.
std::string comparable_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    auto c = static_cast<UChar32>(next_code_point(text, at));
    if (!u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      shown.append(text.substr(start, at - start));
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  if (U_SUCCESS(status)) {
    // The sink appends to out, with the input size given as a hint for the space it will need.
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(shown.size()));
    nfc->normalizeUTF8(0, icu::StringPiece(shown.data(), static_cast<int32_t>(shown.size())), sink,
                       nullptr, status);
  }
  // NFC's data is built into ICU's common library, so this is a broken installation or no
  // memory: the check cannot be made, and a bank must not pass unchecked.
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("cannot normalise text to NFC: ") + u_errorName(status));
  }
  return out;
}

// Parses first, and runs the scanner and checker only on text the JSON parser accepted. A syntax
// error therefore yields exactly one error and no bank.
QbankParse parse_qbank(std::string_view text, const QbankCheck& check) {
  QbankParse result;
  // Windows editors start a UTF-8 file with a byte order mark. JSON lets a reader ignore
  // it and the JSON library does, but the position scanner, which finds repeated keys and
  // lines, would see no document behind it: it comes off before either reads the text. It
  // holds no line break, so every line keeps its number.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Only one mark is removed; a second one is refused below.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // The library would skip a second one too, and the scanner again not.
  if (text.starts_with(kByteOrderMark)) {
    result.errors.push_back(
        {1, "", "the file is not valid JSON: it starts with a second byte order mark"});
    return result;
  }
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& error) {
    std::string what = error.what();
    // The library's text starts with its own id and a position we already give as a line.
    if (auto colon = what.find(": ", what.find("parse error")); colon != std::string::npos) {
      what = what.substr(colon + 2);
    }
    // The line comes from the parser's byte position, one less when it is not zero.
    result.errors.push_back({line_at_byte(text, error.byte == 0 ? 0 : error.byte - 1), "",
                             "the file is not valid JSON: " + what});
    return result;
  } catch (const json::out_of_range& error) {
    // A number beyond a double's range (1e999) is refused by the parser as out of range
    // rather than as a syntax error, with the number quoted but no position.
    std::string what = error.what();
    // The number is taken from the first quoted text in the library's message. Its line is where
    // that text first appears in the file, or 1 when it cannot be found.
    std::string number;
    std::size_t line = 1;
    if (auto open = what.find('\''); open != std::string::npos) {
      number = what.substr(open + 1, what.find('\'', open + 1) - open - 1);
      if (auto at = text.find(number); !number.empty() && at != std::string_view::npos) {
        line = line_at_byte(text, at);
      }
    }
    result.errors.push_back(
        {line, "", "the file is not valid JSON: the number " + number + " is too large"});
    return result;
  }
  // The scanner reads the same text as the parser, with the byte order mark already removed, so
  // its lines match the parser's byte positions.
  PositionScanner positions(text);
  positions.run();
  BankChecker checker(positions, check);
  result.bank = checker.bank(root);
  result.errors = std::move(checker.errors);
  // Stable, so errors on the same line keep the order in which they were found.
  std::stable_sort(
      result.errors.begin(), result.errors.end(),
      [](const QbankFormatError& a, const QbankFormatError& b) { return a.line < b.line; });
  // Any error, a repeated key included, withholds the bank.
  if (!result.errors.empty()) result.bank.reset();
  return result;
}

QbankParse read_qbank_file(const std::filesystem::path& file,
                           std::optional<std::string> expected_slug) {
  namespace fs = std::filesystem;
  auto unreadable = [&](const std::string& why) {
    QbankParse result;
    result.errors.push_back({0, "", file.string() + ": " + why});
    return result;
  };
  std::error_code error;
  auto size = fs::file_size(file, error);
  if (error) return unreadable("cannot be read (" + error.message() + ")");
  // The size is checked before any byte is read, so an oversized file is never loaded.
  if (size > kMaxFileBytes) return unreadable("is larger than 64 MiB; split the bank");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) return unreadable("cannot be read");

  // Made absolute before the parent is taken, so a bare file name still yields its real folder;
  // image_path expects it canonical.
  fs::path folder = fs::weakly_canonical(fs::absolute(file, error).parent_path(), error);
  if (error) return unreadable("its folder cannot be resolved (" + error.message() + ")");

  QbankCheck check;
  check.slug = std::move(expected_slug);
  // Captures the folder by value. For an image inside it, gives the file's size and up to
  // kImageHeadBytes of its first bytes, fewer when the file is shorter; anything else gives
  // nothing.
  check.image_file = [folder](std::string_view name) -> std::optional<QbankImageFile> {
    auto image = image_path(folder, name);
    if (!image) return std::nullopt;
    std::error_code failed;
    QbankImageFile file{.size = fs::file_size(*image, failed), .head = {}};
    if (failed) return std::nullopt;
    std::ifstream in(*image, std::ios::binary);
    file.head.resize(kImageHeadBytes);
    in.read(file.head.data(), static_cast<std::streamsize>(file.head.size()));
    file.head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return file;
  };
  return parse_qbank(bytes.str(), check);
}

// Checks the name's form and that it lies inside the bank's folder again before opening the file,
// so a name never checked by parse_qbank is held to the same rules.
std::optional<std::string> read_qbank_image(const std::filesystem::path& bank_file,
                                            std::string_view name) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path folder = fs::weakly_canonical(fs::absolute(bank_file, error).parent_path(), error);
  if (error || !image_name_problem(name).empty()) return std::nullopt;
  auto image = image_path(folder, name);
  if (!image) return std::nullopt;
  std::ifstream in(*image, std::ios::binary);
  // One byte more than the limit is read, so a file over the limit is seen by its length and
  // refused without reading further.
  std::string bytes(kMaxImageBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxImageBytes) return std::nullopt;
  return bytes;
}

}  // namespace vk::service
