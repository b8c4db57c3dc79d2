#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
// An image file's size in bytes. Big enough for a detailed figure at screen size; a bank
// that needs more is carrying photographs at print resolution.
inline constexpr std::uint64_t kMaxImageBytes = 2U * 1024U * 1024U;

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

// An image of the bank as the check found it; its bytes are read again when it is stored,
// so that a large bank never needs all its images in memory at once.
struct QbankImage {
  std::string name;        // as listed, relative to the bank file
  std::string media_type;  // from the file's leading bytes: image/png, jpeg, gif or webp
  std::uint64_t size = 0;
};

struct QbankFile {
  int format = kQbankFormatVersion;
  std::string slug;
  std::string title;
  bool sample = false;
  std::vector<QbankQuestion> questions;
  std::vector<QbankImage> images;  // each listed name once, in order of first listing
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

// Enough leading bytes to tell every accepted image type apart.
inline constexpr std::size_t kImageHeadBytes = 12;

struct QbankImageFile {
  std::uint64_t size = 0;
  std::string head;  // the first bytes
};

struct QbankCheck {
  // When set, the file's `slug` must equal it (the importer passes the SLUG it was given).
  std::optional<std::string> slug;
  // A file of the bank by an image name (already known to be a safe relative name): its
  // size and its first bytes (at least kImageHeadBytes when the file is that long), or
  // nothing when the bank holds no such file. Unset: every image counts as missing.
  std::function<std::optional<QbankImageFile>(std::string_view name)> image_file;
};

QbankParse parse_qbank(std::string_view text, const QbankCheck& check);

// Reads a bank file and checks its images against the files next to it. A file that
// cannot be read is one error at line 0.
QbankParse read_qbank_file(const std::filesystem::path& file,
                           std::optional<std::string> expected_slug = std::nullopt);

// Reads an image of a bank file, with the same rule as the check: it must lie inside the
// bank's folder once links are followed. Nothing when it cannot be read or is larger than
// kMaxImageBytes.
std::optional<std::string> read_qbank_image(const std::filesystem::path& bank_file,
                                            std::string_view name);

// An image name the format accepts: relative, '/'-separated parts of letters, digits,
// '-', '_' and '.', no part starting with '.', ending in .png, .jpg, .jpeg, .gif or .webp.
// Empty when fine, otherwise why not.
std::string image_name_problem(std::string_view name);

// The media type that a file's leading bytes show (image/png, image/jpeg, image/gif or
// image/webp), or "" when they are none of these. The bytes decide, never the name.
std::string_view image_media_type(std::string_view head);

// What "the five options must differ" compares: the text without the characters Unicode
// draws as nothing (Default_Ignorable_Code_Point: zero-width spaces and joiners, soft
// hyphens, variation selectors, the byte order mark, …), in NFC, so that options a learner
// cannot tell apart on screen count as the same. Valid UTF-8 in, valid UTF-8 out.
std::string comparable_text(std::string_view text);

// The image targets of inline CommonMark images, ![description](target), in order.
struct MarkdownImage {
  std::string description;
  std::string target;
};
std::vector<MarkdownImage> markdown_images(std::string_view markdown);

}  // namespace vk::service
