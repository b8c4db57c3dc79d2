#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The QBank bank file: a JSON text that authors write and the importer reads. This unit
// only reads and checks; it knows nothing of the database or HTTP, so the importer and the
// tests share exactly one set of rules. docs/qbank-format.md is the author's side of it and
// docs/qbank.schema.json its schema.

namespace vk::service {

inline constexpr int kQbankFormatVersion = 1;

// Limits in characters (Unicode code points), as the schema's maxLength counts them.
inline constexpr std::size_t kMaxQbankTitleLength = 200;
inline constexpr std::size_t kMaxQuestionIdLength = 64;
inline constexpr std::size_t kMaxStemLength = 8000;
inline constexpr std::size_t kMaxExplanationLength = 20000;
inline constexpr std::size_t kMaxOptionLength = 1000;
inline constexpr std::size_t kMaxObjectiveLength = 1000;
inline constexpr std::size_t kMaxImageNameLength = 200;
inline constexpr std::size_t kMaxImagesPerQuestion = 10;
inline constexpr std::size_t kMaxQuestionsPerBank = 10000;

inline constexpr std::array<char, 5> kOptionLetters = {'A', 'B', 'C', 'D', 'E'};

// One entry of a fixed list: `code` is what files and the API carry and never changes;
// `name` is what a learner reads.
struct QbankCategory {
  std::string_view code;
  std::string_view name;
};

std::span<const QbankCategory> qbank_subjects();
std::span<const QbankCategory> qbank_systems();

struct QbankQuestion {
  std::string id;
  std::string subject;                                     // a code of qbank_subjects()
  std::string system;                                      // a code of qbank_systems()
  std::string stem;                                        // CommonMark
  std::array<std::string, kOptionLetters.size()> options;  // A to E, plain text
  char answer = 'A';
  std::string explanation;          // CommonMark
  std::string objective;            // plain text
  std::vector<std::string> images;  // relative names, in the file's order
};

struct QbankFile {
  int format = kQbankFormatVersion;
  std::string slug;
  std::string title;
  bool sample = false;
  std::vector<QbankQuestion> questions;
};

struct QbankFormatError {
  std::size_t line = 0;  // 1-based; the line of the member at fault, or of its object
  std::string field;     // e.g. questions[3].options.C; empty for the file as a whole
  std::string message;

  // "line 42: questions[3].options.C: must be …"
  std::string text() const;
};

// Either a bank (errors empty) or every error found, in line order.
struct QbankParse {
  std::optional<QbankFile> bank;
  std::vector<QbankFormatError> errors;
};

struct QbankCheck {
  // When set, the file's `slug` must equal it (the importer passes the SLUG it was given).
  std::optional<std::string> slug;
  // Whether an image name (already known to be a safe relative name) names a file of the
  // bank. Unset: every image counts as missing.
  std::function<bool(std::string_view name)> image_exists;
};

QbankParse parse_qbank(std::string_view text, const QbankCheck& check);

// Reads a bank file and checks its images against the files next to it. A file that
// cannot be read is one error at line 0.
QbankParse read_qbank_file(const std::filesystem::path& file,
                           std::optional<std::string> expected_slug = std::nullopt);

// An image name the format accepts: relative, '/'-separated parts of letters, digits,
// '-', '_' and '.', no part starting with '.', ending in .png, .jpg, .jpeg, .svg or .webp.
// Empty when fine, otherwise why not.
std::string image_name_problem(std::string_view name);

// The image targets of inline CommonMark images, ![description](target), in order.
struct MarkdownImage {
  std::string description;
  std::string target;
};
std::vector<MarkdownImage> markdown_images(std::string_view markdown);

}  // namespace vk::service
