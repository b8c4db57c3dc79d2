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

// The newest format; files of every earlier version still read, unchanged.
inline constexpr int kQbankFormatVersion = 2;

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
// Articles (format 2). A body holds a long review article with its tables; references are
// a reading list, one per line.
inline constexpr std::size_t kMaxArticleIdLength = kMaxQuestionIdLength;
inline constexpr std::size_t kMaxArticleTitleLength = 200;
inline constexpr std::size_t kMaxArticleBodyLength = 100000;
inline constexpr std::size_t kMaxArticleReferencesLength = 10000;
inline constexpr std::size_t kMaxImagesPerArticle = 20;
inline constexpr std::size_t kMaxArticlesPerBank = 5000;
inline constexpr std::size_t kMaxArticlesPerQuestion = 10;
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
  std::string explanation;            // CommonMark
  std::string objective;              // plain text
  std::vector<std::string> images;    // relative names, in the file's order
  std::vector<std::string> articles;  // ids of the bank's articles it names, in order
};

// A heading of an article's body, and the slug a link names it by.
struct ArticleHeading {
  int level = 2;
  std::string text;
  std::string slug;
};

struct QbankArticle {
  std::string id;
  std::string title;                    // plain text, one line
  std::string subject;                  // a code of qbank_subjects()
  std::string system;                   // a code of qbank_systems()
  std::string updated;                  // YYYY-MM-DD
  std::string body;                     // CommonMark
  std::vector<std::string> references;  // one a line, blank lines left out
  std::vector<std::string> images;
  std::vector<ArticleHeading> headings;  // in order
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
  std::vector<QbankArticle> articles;  // format 2; none in format 1
  std::vector<QbankImage> images;      // each listed name once, in order of first listing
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

// A link to an article of the bank, [text](article:ID) or [text](article:ID#heading-slug).
struct ArticleLink {
  std::string article;
  std::string heading;  // empty when the link names the whole article
};
std::vector<ArticleLink> article_links(std::string_view markdown);

// The ATX headings (# to ######) of a CommonMark text, outside fenced code blocks.
std::vector<ArticleHeading> markdown_headings(std::string_view markdown);

// What a search indexes of a CommonMark text, and shows of it around a match: the text as
// a reader sees it, without link and image targets, heading and emphasis marks, table
// rules and pipes, its white space collapsed.
std::string markdown_search_text(std::string_view markdown);

// A heading's slug: lower-cased, every run of characters other than a-z and 0-9 one '-',
// no '-' at either end.
std::string heading_slug(std::string_view text);

// The articles a question links to: those its `articles` list names, then those its
// explanation links to, each once.
std::vector<std::string> linked_articles(const QbankQuestion& question);

}  // namespace vk::service
