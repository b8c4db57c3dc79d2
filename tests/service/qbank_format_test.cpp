/*
 * Checks the bank-file reader. parse_qbank turns JSON text and a QbankCheck into either a bank or
 * a list of QbankFormatError, each with a line number and a field path. Most tests take one of two
 * inline banks, kBank in format 1 and kLibraryBank in format 2, change it by text replacement, and
 * require that no bank comes back and that an error with an expected prefix is among those
 * reported. The QbankCheck supplies an image lookup and optionally the slug being imported, so
 * parse_qbank judges image references without touching files; read_qbank_file and read_qbank_image
 * do the same against real folders. Further tests call the Markdown, image-name and byte-sniffing
 * helpers directly, and hold the JSON schema, the documented example and the shipped sample banks
 * to the same rules.
 */
#include "qbank_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vk::service {
namespace {

namespace fs = std::filesystem;

// The three UTF-8 bytes of U+FEFF, which some editors put before the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Line numbers in the expectations below count lines of this text.
constexpr std::string_view kBank = R"({
  "format": 1,
  "slug": "tarnwick-step-1",
  "title": "Tarnwick Step 1",
  "sample": true,
  "questions": [
    {
      "id": "q-001",
      "subject": "physiology",
      "system": "cardiovascular",
      "stem": "A runner faints.\n\n![Lead II rhythm strip](ecg-1.png)\n\nWhat happened?",
      "options": {
        "A": "Option one",
        "B": "Option two",
        "C": "Option three",
        "D": "Option four",
        "E": "Option five"
      },
      "answer": "C",
      "explanation": "Because of the third thing.",
      "objective": "Know the third thing.",
      "images": ["ecg-1.png"]
    },
    {
      "id": "q-002",
      "subject": "pathology",
      "system": "renal-urinary",
      "stem": "Second stem",
      "options": { "A": "a", "B": "b", "C": "c", "D": "d", "E": "e" },
      "answer": "E",
      "explanation": "Second explanation",
      "objective": "Second objective"
    }
  ]
}
)";

// Only "ecg-1.png" exists for this check; any other name gets nullopt, which the parser reports as
// an image the bank's folder does not hold.
QbankCheck fixture_check() {
  QbankCheck check;
  check.image_file = [](std::string_view name) -> std::optional<QbankImageFile> {
    if (name != "ecg-1.png") return std::nullopt;
    // The length 12 is passed because the head holds NUL bytes, where a plain conversion from the
    // literal would stop; the head opens with the PNG signature.
    return QbankImageFile{.size = 100, .head = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12)};
  };
  return check;
}

// Applies each edit to the first occurrence, in order, so a later edit sees the text that earlier
// ones produced. A pattern that is not found fails the test, but the remaining edits still run.
std::string edited(std::vector<std::pair<std::string, std::string>> edits) {
  std::string text(kBank);
  for (const auto& [from, to] : edits) {
    auto at = text.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the fixture has no " << from;
      continue;
    }
    text.replace(at, from.size(), to);
  }
  return text;
}

// Characters as a learner counts an option's length.
std::size_t code_points_of(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "café" in UTF-8 gives 4
  // for its 5 bytes.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

std::string joined(const std::vector<QbankFormatError>& errors) {
  std::string out;
  // One indented line per error, for failure messages.
  for (const auto& error : errors) out += "\n  " + error.text();
  return out;
}

// The unedited bank must read without errors and keep its questions in file order.
TEST(QbankFormat, TheFixtureReadsIntoABank) {
  auto result = parse_qbank(kBank, fixture_check());
  ASSERT_TRUE(result.errors.empty()) << joined(result.errors);
  ASSERT_TRUE(result.bank);
  const auto& bank = *result.bank;
  EXPECT_EQ(bank.slug, "tarnwick-step-1");
  EXPECT_EQ(bank.title, "Tarnwick Step 1");
  EXPECT_TRUE(bank.sample);
  ASSERT_EQ(bank.questions.size(), 2U);
  const auto& first = bank.questions[0];
  EXPECT_EQ(first.id, "q-001");
  EXPECT_EQ(first.subject, "physiology");
  EXPECT_EQ(first.system, "cardiovascular");
  // answer holds the letter as a char, and options holds A to E at indexes 0 to 4.
  EXPECT_EQ(first.answer, 'C');
  EXPECT_EQ(first.options[0], "Option one");
  EXPECT_EQ(first.options[4], "Option five");
  EXPECT_EQ(first.images, std::vector<std::string>{"ecg-1.png"});
  // A question with no images member gets an empty list.
  EXPECT_TRUE(bank.questions[1].images.empty());
}

struct BadCase {
  const char* rule;
  std::vector<std::pair<std::string, std::string>> edits;
  std::string expected;  // "line N: field: " and the start of the message
};

TEST(QbankFormat, EachBadFieldIsNamedWithItsLineAndNothingIsRead) {
  // Each is one character past its limit. The messages below spell out 8,000 and 1,000, so
  // changing a limit means changing them too.
  const std::string long_stem(kMaxStemLength + 1, 'x');
  const std::string long_option(kMaxOptionLength + 1, 'x');
  const BadCase cases[] = {
      {"syntax error",
       {{"\"sample\": true,", "\"sample\": true"}},
       "line 6: the file is not valid JSON"},
      {"format version", {{"\"format\": 1", "\"format\": 3"}}, "line 2: format: must be 1 or 2"},
      {"slug shape",
       {{"\"slug\": \"tarnwick-step-1\"", "\"slug\": \"Tarnwick 1\""}},
       "line 3: slug: must be a QBank slug"},
      {"blank title",
       {{"\"title\": \"Tarnwick Step 1\"", "\"title\": \"  \""}},
       "line 4: title: must be a non-empty text of at most 200 characters"},
      {"sample flag",
       {{"\"sample\": true", "\"sample\": \"yes\""}},
       "line 5: sample: must be true"},
      {"unknown top field",
       {{"\"sample\": true,", "\"sample\": true, \"author\": \"x\","}},
       "line 5: author: is not a field here"},
      {"repeated top member",
       {{"\"format\": 1,", "\"format\": 1, \"questions\": [],"}},
       "line 6: questions: appears twice"},
      {"unknown question field",
       {{"\"id\": \"q-001\",", "\"id\": \"q-001\", \"level\": 3,"}},
       "line 8: questions[0].level: is not a field here"},
      {"missing id", {{"\"id\": \"q-002\",", ""}}, "line 24: questions[1].id: is missing"},
      {"id shape",
       {{"\"id\": \"q-001\"", "\"id\": \"q 001\""}},
       "line 8: questions[0].id: must be 1 to 64 letters"},
      {"duplicate id",
       {{"\"id\": \"q-002\"", "\"id\": \"q-001\""}},
       "line 25: questions[1].id: repeats the id of questions[0] (line 8)"},
      {"unknown subject",
       {{"\"subject\": \"pathology\"", "\"subject\": \"Pathology\""}},
       "line 26: questions[1].subject: is \"Pathology\", which is not one of the subject codes"},
      {"unknown system",
       {{"\"system\": \"cardiovascular\"", "\"system\": \"heart\""}},
       "line 10: questions[0].system: is \"heart\", which is not one of the system codes"},
      {"empty stem",
       {{"\"stem\": \"Second stem\"", "\"stem\": \"\""}},
       "line 28: questions[1].stem: must be a non-empty text of at most 8,000 characters"},
      {"stem too long",
       {{"\"stem\": \"Second stem\"", "\"stem\": \"" + long_stem + "\""}},
       "line 28: questions[1].stem: must be a non-empty text of at most 8,000 characters (this "
       "one has 8,001)"},
      {"stem with a control character",
       {{"Second stem", "Second\\u0000stem"}},
       "line 28: questions[1].stem: must not hold control characters"},
      {"empty option",
       {{"\"C\": \"Option three\"", "\"C\": \"\""}},
       "line 15: questions[0].options.C: must be a non-empty text of at most 1,000 characters"},
      {"option too long",
       {{"\"C\": \"Option three\"", "\"C\": \"" + long_option + "\""}},
       "line 15: questions[0].options.C: must be a non-empty text of at most 1,000 characters"},
      {"option not text",
       {{"\"C\": \"Option three\"", "\"C\": 3"}},
       "line 15: questions[0].options.C: must be a non-empty text"},
      {"option on two lines",
       {{"\"D\": \"Option four\"", "\"D\": \"Option\\nfour\""}},
       "line 16: questions[0].options.D: must be a single line"},
      {"missing option letter",
       {{",\n        \"E\": \"Option five\"", ""}},
       "line 12: questions[0].options.E: is missing"},
      {"extra option letter",
       {{"\"E\": \"e\" }", "\"E\": \"e\", \"F\": \"f\" }"}},
       "line 29: questions[1].options.F: is not an option"},
      {"repeated option",
       {{"\"D\": \"d\"", "\"D\": \"b\""}},
       "line 29: questions[1].options.D: repeats option B"},
      {"two correct options",
       {{"\"answer\": \"C\"", "\"answer\": [\"A\", \"C\"]"}},
       "line 19: questions[0].answer: names more than one option"},
      {"two correct letters",
       {{"\"answer\": \"E\"", "\"answer\": \"AE\""}},
       "line 30: questions[1].answer: names more than one option"},
      {"no correct option",
       {{"\"answer\": \"C\",", ""}},
       "line 7: questions[0].answer: is missing"},
      {"answer outside A to E",
       {{"\"answer\": \"C\"", "\"answer\": \"F\""}},
       "line 19: questions[0].answer: is \"F\""},
      {"empty explanation",
       {{"\"explanation\": \"Second explanation\"", "\"explanation\": \" \""}},
       "line 31: questions[1].explanation: must be a non-empty text"},
      {"objective on two lines",
       {{"Know the third thing.", "Know\\nthe third thing."}},
       "line 21: questions[0].objective: must be a single line"},
      {"missing image file",
       {{"(ecg-1.png)", "(ecg-2.png)"}, {"[\"ecg-1.png\"]", "[\"ecg-2.png\"]"}},
       "line 22: questions[0].images[0]: names \"ecg-2.png\", but the bank's folder holds no such "
       "image"},
      {"absolute image path",
       {{"(ecg-1.png)", "(/srv/ecg-1.png)"}, {"[\"ecg-1.png\"]", "[\"/srv/ecg-1.png\"]"}},
       "line 22: questions[0].images[0]: must be a name relative to the bank file"},
      {"image outside the folder",
       {{"(ecg-1.png)", "(../ecg-1.png)"}, {"[\"ecg-1.png\"]", "[\"../ecg-1.png\"]"}},
       "line 22: questions[0].images[0]: must stay inside the bank's folder"},
      {"image of another type",
       {{"(ecg-1.png)", "(ecg-1.bmp)"}, {"[\"ecg-1.png\"]", "[\"ecg-1.bmp\"]"}},
       "line 22: questions[0].images[0]: must end in .png, .jpg, .jpeg, .gif or .webp"},
      {"SVG image",
       {{"(ecg-1.png)", "(ecg-1.svg)"}, {"[\"ecg-1.png\"]", "[\"ecg-1.svg\"]"}},
       "line 22: questions[0].images[0]: is an SVG image, which is not accepted because it can "
       "carry script"},
      {"image shown but not listed",
       {{",\n      \"images\": [\"ecg-1.png\"]", ""}},
       "line 11: questions[0].stem: shows \"ecg-1.png\", which is not listed in images"},
      {"image shown from the web",
       {{"(ecg-1.png)", "(https://example.com/ecg-1.png)"}},
       "line 11: questions[0].stem: shows \"https://example.com/ecg-1.png\", which is not listed"},
      {"image listed but not shown",
       {{"\\n\\n![Lead II rhythm strip](ecg-1.png)", ""}},
       "line 22: questions[0].images[0]: is listed, but neither the stem nor the explanation"},
      {"image without a description",
       {{"![Lead II rhythm strip]", "![]"}},
       "line 11: questions[0].stem: shows \"ecg-1.png\" without a description"},
      {"repeated member",
       {{"\"answer\": \"E\",", "\"answer\": \"E\", \"answer\": \"A\","}},
       "line 30: questions[1].answer: appears twice"},
      {"question not an object",
       {{"\"images\": [\"ecg-1.png\"]\n    },", "\"images\": [\"ecg-1.png\"]\n    }, 7,"}},
       "line 23: questions[1]: must be an object"},
  };
  // A byte order mark in front (as Windows editors write) changes neither the faults found
  // nor their lines.
  for (std::string_view start : {std::string_view(), kByteOrderMark}) {
    for (const auto& c : cases) {
      auto result = parse_qbank(std::string(start) + edited(c.edits), fixture_check());
      // Any fault means no bank at all, not a bank with the bad parts left out.
      EXPECT_FALSE(result.bank) << c.rule;
      bool found = false;
      for (const auto& error : result.errors) {
        // A prefix match against any error, so a case also passes when further errors are reported
        // beside it.
        found = found || error.text().starts_with(c.expected);
      }
      EXPECT_TRUE(found) << c.rule << (start.empty() ? "" : " after a byte order mark")
                         << ": expected \"" << c.expected << "…\" among" << joined(result.errors);
    }
  }
}

// Reading with and without the mark must give the same bank.
TEST(QbankFormat, AByteOrderMarkIsTakenOffBeforeReading) {
  auto plain = parse_qbank(kBank, fixture_check());
  auto marked = parse_qbank(std::string(kByteOrderMark) + std::string(kBank), fixture_check());
  ASSERT_TRUE(marked.bank) << joined(marked.errors);
  ASSERT_EQ(marked.bank->questions.size(), plain.bank->questions.size());
  EXPECT_EQ(marked.bank->questions[1].answer, 'E');

  // The case that let a repeated key through: the last "answer" won, unreported.
  auto repeated =
      parse_qbank(std::string(kByteOrderMark) +
                      edited({{"\"answer\": \"E\",", "\"answer\": \"A\", \"answer\": \"E\","}}),
                  fixture_check());
  // The mark must not hide a repeated key: the repeated answer is the one and only error, with its
  // full text.
  EXPECT_FALSE(repeated.bank);
  ASSERT_EQ(repeated.errors.size(), 1U) << joined(repeated.errors);
  EXPECT_EQ(repeated.errors[0].text(),
            "line 30: questions[1].answer: appears twice in the same object; keep one");

  // Only one mark, and only in front: anywhere else it is not JSON.
  for (const std::string& text :
       {std::string(kByteOrderMark) + std::string(kByteOrderMark) + std::string(kBank),
        "{" + std::string(kByteOrderMark) + std::string(kBank).substr(1)}) {
    auto result = parse_qbank(text, fixture_check());
    ASSERT_FALSE(result.errors.empty());
    EXPECT_TRUE(result.errors[0].text().starts_with("line 1: the file is not valid JSON"))
        << joined(result.errors);
  }
}

// The UTF-8 bytes of one code point.
std::string utf8(char32_t c) {
  // Encodes into 1 to 4 bytes chosen by range; U+2028 has its 16 bits split as 4, 6 and 6, giving
  // E2 80 A8.
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string json_escape(char32_t c) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
  return escape;
}

TEST(QbankFormat, OneLineTextsRefuseLineBreaksAndBidirectionalControls) {
  // Each refused code point and the message that follows the field name: three that break a line
  // and nine bidirectional controls.
  const std::pair<char32_t, std::string> refused[] = {
      {0x0085, "must be a single line, but holds U+0085 (next line), which breaks it"},
      {0x2028, "must be a single line, but holds U+2028 (line separator), which breaks it"},
      {0x2029, "must be a single line, but holds U+2029 (paragraph separator), which breaks it"},
      {0x202A,
       "must not hold bidirectional controls, which can show a text in another order "
       "than it was written; it holds U+202A (left-to-right embedding)"},
      {0x202B,
       "must not hold bidirectional controls, which can show a text in another order "
       "than it was written; it holds U+202B (right-to-left embedding)"},
      {0x202C,
       "must not hold bidirectional controls, which can show a text in another order "
       "than it was written; it holds U+202C (pop directional formatting)"},
      {0x202D,
       "must not hold bidirectional controls, which can show a text in another order "
       "than it was written; it holds U+202D (left-to-right override)"},
      {0x202E,
       "must not hold bidirectional controls, which can show a text in another order "
       "than it was written; it holds U+202E (right-to-left override)"},
      {0x2066,
       "must not hold bidirectional controls, which can show a text in another order "
       "than it was written; it holds U+2066 (left-to-right isolate)"},
      {0x2067,
       "must not hold bidirectional controls, which can show a text in another order "
       "than it was written; it holds U+2067 (right-to-left isolate)"},
      {0x2068,
       "must not hold bidirectional controls, which can show a text in another order "
       "than it was written; it holds U+2068 (first strong isolate)"},
      {0x2069,
       "must not hold bidirectional controls, which can show a text in another order "
       "than it was written; it holds U+2069 (pop directional isolate)"},
  };
  // Every one-line field, with the text it holds in the fixture and its line.
  const std::tuple<std::string, std::string, int> fields[] = {
      {"title", "Tarnwick Step 1", 4},
      {"questions[0].options.D", "Option four", 16},
      {"questions[1].objective", "Second objective", 32},
  };
  // Each code point goes into each one-line field, once as a JSON escape that the parser decodes
  // and once as raw UTF-8 bytes, and must give exactly that one error.
  for (const auto& [code_point, message] : refused) {
    for (const auto& [field, text, line] : fields) {
      // As the escape an author types and as the raw character an editor pastes.
      for (const std::string& written : {json_escape(code_point), utf8(code_point)}) {
        // The fixture texts are ASCII, so cutting at byte 3 falls between characters: "Tarnwick
        // Step 1" becomes "Tar", the code point, then "nwick Step 1".
        std::string middle = text.substr(0, 3) + written + text.substr(3);
        // The quoted text is replaced, and each of the three occurs once in the fixture, so only
        // that field changes.
        auto result =
            parse_qbank(edited({{"\"" + text + "\"", "\"" + middle + "\""}}), fixture_check());
        EXPECT_FALSE(result.bank);
        ASSERT_EQ(result.errors.size(), 1U) << field << joined(result.errors);
        EXPECT_EQ(result.errors[0].text(),
                  "line " + std::to_string(line) + ": " + field + ": " + message);
      }
    }
  }
  // Their neighbours, and the same characters in CommonMark, are fine.
  for (char32_t neighbour : {0x2027, 0x202F, 0x2065, 0x206A}) {
    // One code point either side of each refused range, put raw into an option, is accepted.
    auto result = parse_qbank(edited({{"Option four", "Option" + utf8(neighbour) + "four"}}),
                              fixture_check());
    EXPECT_TRUE(result.bank) << json_escape(neighbour) << joined(result.errors);
  }
  // The stem is Markdown, not a one-line text, so the same line separator and override are
  // accepted there.
  auto markdown =
      parse_qbank(edited({{"Second stem", "Second" + utf8(0x2028) + "stem" + utf8(0x202E) + "."}}),
                  fixture_check());
  EXPECT_TRUE(markdown.bank) << joined(markdown.errors);
}

TEST(QbankFormat, OptionsThatLookTheSameAreTheSame) {
  struct Case {
    const char* what;
    std::string b;
    std::string d;
    bool same;
  };
  // Apart from the raw-bytes case, the texts hold JSON escapes that the parser decodes before
  // comparing. The pairs marked same differ only in invisible characters or in composed versus
  // decomposed forms, while the ligature stays distinct because NFC does not fold it.
  const Case cases[] = {
      {"a zero-width space", "z", "z\\u200B", true},
      {"zero-width joiners and non-joiners", "ab", "\\u200Da\\u200Cb", true},
      {"a word joiner", "ab", "a\\u2060b", true},
      {"a byte order mark inside", "ab", "\\uFEFFab", true},
      {"a soft hyphen", "care", "ca\\u00ADre", true},
      {"a variation selector", "z", "z\\uFE0F", true},
      {"a decomposed accent", "caf\\u00E9", "cafe\\u0301", true},
      {"the ångström sign", "\\u00C5", "\\u212B", true},
      {"a ring composed", "\\u00C5", "A\\u030A", true},
      {"marks in another order", "q\\u0307\\u0323", "q\\u0323\\u0307", true},
      {"the raw bytes of a zero-width space", "z", "z" + utf8(0x200B), true},
      {"an accent that shows", "cafe", "caf\\u00E9", false},
      {"a space that shows", "ab", "a b", false},
      {"a compatibility ligature, which NFC keeps", "fi", "\\uFB01", false},
  };
  for (const Case& c : cases) {
    auto result = parse_qbank(edited({{"\"B\": \"b\"", "\"B\": \"" + c.b + "\""},
                                      {"\"D\": \"d\"", "\"D\": \"" + c.d + "\""}}),
                              fixture_check());
    if (!c.same) {
      EXPECT_TRUE(result.bank) << c.what << joined(result.errors);
      continue;
    }
    EXPECT_FALSE(result.bank) << c.what;
    ASSERT_EQ(result.errors.size(), 1U) << c.what << joined(result.errors);
    EXPECT_EQ(result.errors[0].text(),
              "line 29: questions[1].options.D: repeats option B (the two differ only in "
              "characters that do not show or in how a letter is encoded); the five options "
              "must differ")
        << c.what;
  }
}

// The edits are listed out of line order, yet the errors must come sorted: the title at 4, the
// system at 10, the repeated id at 25 and the lower-case answer at 30.
TEST(QbankFormat, EveryErrorIsReportedInLineOrder) {
  auto text = edited({{"\"answer\": \"E\"", "\"answer\": \"e\""},
                      {"\"system\": \"cardiovascular\"", "\"system\": \"heart\""},
                      {"\"id\": \"q-002\"", "\"id\": \"q-001\""},
                      {"\"title\": \"Tarnwick Step 1\"", "\"title\": 1"}});
  auto result = parse_qbank(text, fixture_check());
  EXPECT_FALSE(result.bank);
  std::vector<std::size_t> lines;
  for (const auto& error : result.errors) lines.push_back(error.line);
  EXPECT_EQ(lines, (std::vector<std::size_t>{4, 10, 25, 30})) << joined(result.errors);
}

TEST(QbankFormat, TheSlugMustBeTheOneBeingImported) {
  QbankCheck check = fixture_check();
  // A slug given in the check must equal the file's own, and a mismatch is the only error.
  check.slug = "tarnwick-step-2";
  auto result = parse_qbank(kBank, check);
  ASSERT_EQ(result.errors.size(), 1U) << joined(result.errors);
  EXPECT_EQ(result.errors[0].text(),
            "line 3: slug: is \"tarnwick-step-1\", but this file is being imported as "
            "\"tarnwick-step-2\"");
}

TEST(QbankFormat, WholeFileFaultsAreClear) {
  // Each text is parsed with a default check, so there is no image lookup and no expected slug.
  // The 0xFF byte is not valid UTF-8, and an empty questions array breaks the 1 to 10,000 rule.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "line 1: the file is not valid JSON"},
      {"[]", "line 1: a bank file holds one JSON object"},
      {"{\n\"format\": 1,\n\"slug\": \"x\",\n\"title\": \"X\",\n\"sample\": false,\n"
       "\"questions\": []\n}",
       "line 6: questions: must be an array of 1 to 10,000 questions"},
      {"{\"a\": \"\xff\"}", "line 1: the file is not valid JSON"},
      // Found by the fuzzer: the parser throws a different error for this, which ended
      // the importer instead of reporting the fault.
      {"{\n\"format\": 9999999e9999\n}",
       "line 2: the file is not valid JSON: the number 9999999e9999 is too large"},
  };
  for (const auto& [text, expected] : cases) {
    auto result = parse_qbank(text, {});
    ASSERT_FALSE(result.errors.empty()) << text;
    // Only the first error is compared, so the whole-file error must come first.
    EXPECT_TRUE(result.errors[0].text().starts_with(expected))
        << text << ":" << joined(result.errors);
  }
}

TEST(QbankFormat, ImageNamesStayInsideTheBank) {
  // image_name_problem returns an empty text for an acceptable name. The cases accept relative
  // paths with forward slashes and refuse empty or .. segments, a leading dot, spaces,
  // backslashes, drive prefixes, URLs and extensions outside the list; SCAN.JPG shows that upper
  // case is accepted.
  const std::pair<const char*, bool> cases[] = {
      {"ecg-1.png", true},
      {"figures/chest_x-ray.2.jpeg", true},
      {"SCAN.JPG", true},
      {"diagram.svg", false},  // it can carry script
      {"slide.webp", true},
      {"", false},
      {"/etc/ecg.png", false},
      {"C:ecg.png", false},
      {"figures\\ecg.png", false},
      {"https://example.com/ecg.png", false},
      {"../ecg.png", false},
      {"figures/../../ecg.png", false},
      {"figures//ecg.png", false},
      {".hidden.png", false},
      {"ecg 1.png", false},
      {"ecg.png.sh", false},
      {"ecg", false},
      {"ecg.gif", true},
      {"ecg.bmp", false},
  };
  for (const auto& [name, fine] : cases) {
    // The problem text is printed on failure, so a wrongly refused name shows why.
    EXPECT_EQ(image_name_problem(name).empty(), fine) << name << ": " << image_name_problem(name);
  }
}

TEST(QbankFormat, AnImagesTypeComesFromItsLeadingBytes) {
  using namespace std::string_literals;
  // The type is decided from the bytes alone: a RIFF file whose form is not WEBP, a cut PNG
  // signature, SVG text, a BMP header and an empty head all give an empty type.
  const std::pair<std::string, std::string_view> cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s, "image/png"},
      {"\xff\xd8\xff\xe0\0\x10JFIF"s, "image/jpeg"},
      {"GIF89a\x01\0\x01\0"s, "image/gif"},
      {"GIF87a"s, "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\0\0\0WAVEfmt "s, ""},  // a RIFF file, but sound
      {"\x89PNG\r\n"s, ""},             // cut short
      {"<svg xmlns=\"http://www.w3.org/2000/svg\">"s, ""},
      {"<?xml version=\"1.0\"?><svg>"s, ""},
      {"BM\x36\0\0\0"s, ""},  // BMP
      {""s, ""},
  };
  for (const auto& [head, type] : cases) {
    EXPECT_EQ(image_media_type(head), type) << head;
  }
}

TEST(QbankFormat, MarkdownImagesAreFoundInline) {
  // Only inline images count. The description keeps nested brackets, a target in angle brackets
  // loses them and a quoted title is dropped; an escaped image, a plain link and a reference image
  // are skipped. Names are not judged here, so the .svg target is still returned.
  auto images = markdown_images(
      "Text ![A [nested] strip](a.png) and ![b](<figures/b.svg>) and ![c](c.png \"title\")\n"
      "not \\![escaped](d.png), not [a link](e.png), not ![reference][f]");
  ASSERT_EQ(images.size(), 3U);
  EXPECT_EQ(images[0].description, "A [nested] strip");
  EXPECT_EQ(images[0].target, "a.png");
  EXPECT_EQ(images[1].target, "figures/b.svg");
  EXPECT_EQ(images[2].target, "c.png");
}

class QbankFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the run's random seed and the test name, so no two tests share a
    // folder.
    root_ = fs::temp_directory_path() /
            ("qbank-format-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers from an earlier run with the same name are removed first.
    fs::remove_all(root_);
    fs::create_directories(root_ / "bank");
    // outside.png sits beside the bank folder, not inside it, as a target for links that lead out
    // of it.
    write(root_ / "outside.png", "png");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, std::string_view text) {
    // The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path root_;
};

TEST_F(QbankFileTest, ImagesAreLookedUpNextToTheBankFile) {
  // The 16 explicit bytes keep the NULs; with "strip" the file is 21 bytes, which the reader must
  // report as its size.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + "strip";
  write(root_ / "bank" / "ecg-1.png", png);
  write(root_ / "bank" / "bank.json", kBank);
  // Images are looked up in the folder that holds bank.json.
  auto result = read_qbank_file(root_ / "bank" / "bank.json", "tarnwick-step-1");
  EXPECT_TRUE(result.errors.empty()) << joined(result.errors);
  ASSERT_TRUE(result.bank);
  ASSERT_EQ(result.bank->images.size(), 1U);
  EXPECT_EQ(result.bank->images[0].name, "ecg-1.png");
  EXPECT_EQ(result.bank->images[0].media_type, "image/png");
  EXPECT_EQ(result.bank->images[0].size, png.size());
  EXPECT_EQ(read_qbank_image(root_ / "bank" / "bank.json", "ecg-1.png"), png);
  // The bytes are read by the same rule as the check: nothing outside the folder.
  write(root_ / "secret.png", png);
  EXPECT_EQ(read_qbank_image(root_ / "bank" / "bank.json", "../secret.png"), std::nullopt);
  // A link inside the folder whose target lies outside it is refused like the ../ name above.
  fs::create_symlink(root_ / "secret.png", root_ / "bank" / "link.png");
  EXPECT_EQ(read_qbank_image(root_ / "bank" / "bank.json", "link.png"), std::nullopt);
}

TEST_F(QbankFileTest, MissingImagesAndLinksOutOfTheFolderAreRefused) {
  write(root_ / "bank" / "bank.json", kBank);
  auto missing = read_qbank_file(root_ / "bank" / "bank.json");
  ASSERT_EQ(missing.errors.size(), 1U) << joined(missing.errors);
  EXPECT_EQ(missing.errors[0].line, 22U);

  // A link named ecg-1.png that points out of the folder counts as no image at all.
  fs::create_symlink(root_ / "outside.png", root_ / "bank" / "ecg-1.png");
  auto linked = read_qbank_file(root_ / "bank" / "bank.json");
  ASSERT_EQ(linked.errors.size(), 1U) << joined(linked.errors);
  EXPECT_NE(linked.errors[0].message.find("holds no such image"), std::string::npos);
}

TEST_F(QbankFileTest, AnUnreadableFileIsOneError) {
  auto result = read_qbank_file(root_ / "bank" / "absent.json");
  ASSERT_EQ(result.errors.size(), 1U);
  EXPECT_EQ(result.errors[0].line, 0U);
  EXPECT_NE(result.errors[0].message.find("absent.json: cannot be read"), std::string::npos);
}

// Format 2: the same bank with a library. Line numbers below count lines of this text.
constexpr std::string_view kLibraryBank = R"json({
  "format": 2,
  "slug": "tarnwick-step-1",
  "title": "Tarnwick Step 1",
  "sample": false,
  "questions": [
    {
      "id": "q-001",
      "subject": "physiology",
      "system": "cardiovascular",
      "stem": "A runner faints.",
      "options": { "A": "a", "B": "b", "C": "c", "D": "d", "E": "e" },
      "answer": "C",
      "explanation": "See [the causes](article:syncope#causes-of-syncope).",
      "objective": "Know the third thing.",
      "articles": ["syncope"]
    },
    {
      "id": "q-002",
      "subject": "pathology",
      "system": "renal-urinary",
      "stem": "Second stem",
      "options": { "A": "a", "B": "b", "C": "c", "D": "d", "E": "e" },
      "answer": "E",
      "explanation": "Read [about the kidney](article:kidney).",
      "objective": "Second objective"
    }
  ],
  "articles": [
    {
      "id": "syncope",
      "title": "Syncope",
      "subject": "physiology",
      "system": "cardiovascular",
      "updated": "2026-11-30",
      "body": "Fainting.\n\n## Causes of syncope\n\n![Lead II rhythm strip](ecg-1.png)\n\n### Vasovagal\n\nSee [the kidney](article:kidney#filtration).",
      "references": "ESC 2018 syncope guideline.\n\n  Second line.  ",
      "images": ["ecg-1.png"]
    },
    {
      "id": "kidney",
      "title": "The kidney",
      "subject": "pathology",
      "system": "renal-urinary",
      "updated": "2024-02-29",
      "body": "## Filtration\n\n| Part | Role |\n|---|---|\n| Glomerulus | filters |",
      "references": "KDIGO 2024."
    }
  ]
}
)json";

// The same first-occurrence replacement as edited, applied to the format 2 bank.
std::string library_edited(std::vector<std::pair<std::string, std::string>> edits) {
  std::string text(kLibraryBank);
  for (const auto& [from, to] : edits) {
    auto at = text.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the library fixture has no " << from;
      continue;
    }
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(QbankFormat, FormatTwoReadsArticlesWithTheirHeadingsAndLinks) {
  auto result = parse_qbank(kLibraryBank, fixture_check());
  ASSERT_TRUE(result.errors.empty()) << joined(result.errors);
  const auto& bank = *result.bank;
  EXPECT_EQ(bank.format, 2);
  ASSERT_EQ(bank.articles.size(), 2U);
  const QbankArticle& syncope = bank.articles[0];
  EXPECT_EQ(syncope.id, "syncope");
  EXPECT_EQ(syncope.title, "Syncope");
  EXPECT_EQ(syncope.subject, "physiology");
  EXPECT_EQ(syncope.system, "cardiovascular");
  EXPECT_EQ(syncope.updated, "2026-11-30");
  // References are split into lines, with blank lines dropped and the rest trimmed.
  EXPECT_EQ(syncope.references,
            (std::vector<std::string>{"ESC 2018 syncope guideline.", "Second line."}));
  EXPECT_EQ(syncope.images, std::vector<std::string>{"ecg-1.png"});
  // The body's ## and ### lines become headings, each with its level and slug.
  ASSERT_EQ(syncope.headings.size(), 2U);
  EXPECT_EQ(syncope.headings[0].level, 2);
  EXPECT_EQ(syncope.headings[0].text, "Causes of syncope");
  EXPECT_EQ(syncope.headings[0].slug, "causes-of-syncope");
  EXPECT_EQ(syncope.headings[1].level, 3);
  EXPECT_EQ(syncope.headings[1].slug, "vasovagal");
  // The image an article shows is one of the bank's, stored with the questions' ones.
  ASSERT_EQ(bank.images.size(), 1U);
  EXPECT_EQ(bank.images[0].name, "ecg-1.png");

  EXPECT_EQ(bank.questions[0].articles, std::vector<std::string>{"syncope"});
  EXPECT_TRUE(bank.questions[1].articles.empty());
  // A question links through its list and its explanation's links.
  EXPECT_EQ(linked_articles(bank.questions[0]), std::vector<std::string>{"syncope"});
  // The second question has no articles list, so its one article comes only from the link in its
  // explanation.
  EXPECT_EQ(linked_articles(bank.questions[1]), std::vector<std::string>{"kidney"});

  // A sample bank may hold an article no question leads to.
  auto sample = parse_qbank(library_edited({{"\"sample\": false", "\"sample\": true"},
                                            {"[about the kidney](article:kidney)", "more"}}),
                            fixture_check());
  EXPECT_TRUE(sample.errors.empty()) << joined(sample.errors);
  // So may a format 2 file hold no library at all.
  std::string plain =
      library_edited({{"[the causes](article:syncope#causes-of-syncope)", "the causes"},
                      {",\n      \"articles\": [\"syncope\"]", ""},
                      {"[about the kidney](article:kidney)", "more"}});
  // Cuts from the articles member to the end and closes the object; the edits above removed every
  // link and list, so the questions stay valid.
  plain = plain.substr(0, plain.find(",\n  \"articles\": [\n")) + "\n}\n";
  auto without = parse_qbank(plain, fixture_check());
  EXPECT_TRUE(without.errors.empty()) << joined(without.errors);
}

TEST(QbankFormat, EachBadArticleOrLinkIsNamedWithItsLineAndNothingIsRead) {
  const std::string long_title(kMaxArticleTitleLength + 1, 'x');
  const std::string long_body(kMaxArticleBodyLength + 1, 'x');
  // The two format 1 cases make the same edit and each expects a different error from it, so both
  // are reported together. The date cases rest on 2024 being a leap year and 2026 not. Removing
  // the explanation's kidney link leaves only the syncope body's link to it, and the article still
  // counts as unlinked, so only questions count as leading to an article.
  const BadCase cases[] = {
      {"format beyond 2", {{"\"format\": 2", "\"format\": 3"}}, "line 2: format: must be 1 or 2"},
      {"articles in a format 1 file",
       {{"\"format\": 2", "\"format\": 1"}},
       "line 29: articles: is not a field here"},
      {"a question's articles in a format 1 file",
       {{"\"format\": 2", "\"format\": 1"}},
       "line 16: questions[0].articles: is not a field here"},
      {"a question naming an unknown article",
       {{"[\"syncope\"]", "[\"syncope\", \"nowhere\"]"}},
       "line 16: questions[0].articles[1]: names \"nowhere\", which is not an article of this "
       "bank"},
      {"a question naming an article twice",
       {{"[\"syncope\"]", "[\"syncope\", \"syncope\"]"}},
       "line 16: questions[0].articles[1]: names \"syncope\" a second time"},
      {"a question's articles not a list",
       {{"[\"syncope\"]", "\"syncope\""}},
       "line 16: questions[0].articles: must be an array of at most 10 article ids"},
      {"an explanation linking to a missing article",
       {{"(article:kidney)", "(article:liver)"}},
       "line 25: questions[1].explanation: links to \"article:liver\", but the bank has no "
       "article with the id \"liver\""},
      {"an explanation linking to a missing heading",
       {{"#causes-of-syncope)", "#causes)"}},
       "line 14: questions[0].explanation: links to \"article:syncope#causes\", but the "
       "article \"syncope\" has no heading with the slug \"causes\" (its headings: "
       "causes-of-syncope, vasovagal)"},
      {"an article linking to a missing heading",
       {{"#filtration)", "#filtering)"}},
       "line 36: articles[0].body: links to \"article:kidney#filtering\", but the article "
       "\"kidney\" has no heading with the slug \"filtering\" (its headings: filtration)"},
      {"two articles with one id",
       {{"\"id\": \"kidney\"", "\"id\": \"syncope\""}},
       "line 41: articles[1].id: repeats the id of articles[0] (line 31)"},
      {"two headings with one slug",
       {{"### Vasovagal", "## Causes of Syncope!"}},
       "line 36: articles[0].body: has two headings with the slug \"causes-of-syncope\""},
      {"an article no question links to",
       {{"[about the kidney](article:kidney)", "about the kidney"}},
       "line 40: articles[1]: no question links to it"},
      {"an article id of the wrong shape",
       {{"\"id\": \"kidney\"", "\"id\": \"the kidney\""}},
       "line 41: articles[1].id: must be 1 to 64 letters"},
      {"a missing title",
       {{"\"title\": \"Syncope\",", ""}},
       "line 30: articles[0].title: is missing"},
      {"a title too long",
       {{"\"title\": \"Syncope\"", "\"title\": \"" + long_title + "\""}},
       "line 32: articles[0].title: must be a non-empty text of at most 200 characters (this "
       "one has 201)"},
      {"a title on two lines",
       {{"\"title\": \"Syncope\"", "\"title\": \"Syn\\ncope\""}},
       "line 32: articles[0].title: must be a single line"},
      {"an unknown subject",
       {{"\"subject\": \"physiology\",\n      \"system\": \"cardiovascular\",\n      \"updated\"",
         "\"subject\": \"cardiology\",\n      \"system\": \"cardiovascular\",\n      \"updated\""}},
       "line 33: articles[0].subject: is \"cardiology\", which is not one of the subject codes"},
      {"an unknown system",
       {{"\"system\": \"renal-urinary\",\n      \"updated\"",
         "\"system\": \"kidney\",\n      \"updated\""}},
       "line 44: articles[1].system: is \"kidney\", which is not one of the system codes"},
      {"a date that does not exist",
       {{"2024-02-29", "2026-02-29"}},
       "line 45: articles[1].updated: is \"2026-02-29\"; it must be the date of the last "
       "revision, YYYY-MM-DD"},
      {"a date written another way",
       {{"2026-11-30", "30.11.2026"}},
       "line 35: articles[0].updated: is \"30.11.2026\""},
      {"a body too long",
       {{"\"body\": \"## Filtration", "\"body\": \"" + long_body + "## Filtration"}},
       "line 46: articles[1].body: must be a non-empty text of at most 100,000 characters"},
      {"no references",
       {{",\n      \"references\": \"KDIGO 2024.\"", ""}},
       "line 40: articles[1].references: is missing"},
      {"an image listed but not shown",
       {{"![Lead II rhythm strip](ecg-1.png)", "A strip."}},
       "line 38: articles[0].images[0]: is listed, but the body does not show it"},
      {"an image shown but not listed",
       {{",\n      \"images\": [\"ecg-1.png\"]", ""}},
       "line 36: articles[0].body: shows \"ecg-1.png\", which is not listed in images"},
      {"an unknown article field",
       {{"\"id\": \"kidney\",", "\"id\": \"kidney\", \"author\": \"x\","}},
       "line 41: articles[1].author: is not a field here"},
      {"an article that is not an object",
       {{"  \"articles\": [\n", "  \"articles\": [\n    7,\n"}},
       "line 30: articles[0]: must be an object"},
      {"articles not a list",
       {{"  \"articles\": [\n", "  \"articles\": 7, \"x\": [\n"}},
       "line 29: articles: must be an array of at most 5,000 articles"},
  };
  // Unlike the format 1 cases, these run without a byte order mark.
  for (const auto& c : cases) {
    auto result = parse_qbank(library_edited(c.edits), fixture_check());
    EXPECT_FALSE(result.bank) << c.rule;
    bool found = false;
    for (const auto& error : result.errors) found = found || error.text().starts_with(c.expected);
    EXPECT_TRUE(found) << c.rule << ": expected \"" << c.expected << "…\" among"
                       << joined(result.errors);
  }
}

TEST(QbankFormat, HeadingsLinksAndSearchTextAreReadFromTheMarkdown) {
  // A slug lower-cases the text, turns each run of other characters into one hyphen and trims
  // hyphens at both ends; the é becomes a separator, and a heading of punctuation alone gives an
  // empty slug.
  const std::pair<std::string, std::string> slugs[] = {
      {"Causes of syncope", "causes-of-syncope"},
      {"  DKA & potassium: the 3.5 mEq/L rule ", "dka-potassium-the-3-5-meq-l-rule"},
      {"Anémie — ferriprive", "an-mie-ferriprive"},
      {"---", ""},
  };
  for (const auto& [text, slug] : slugs) EXPECT_EQ(heading_slug(text), slug) << text;

  // A heading is a line of 1 to 6 # and a space, indented at most 3 spaces, with closing #s and
  // spaces removed. A # inside text, seven #s, no space, and lines inside code fences of
  // backquotes or tildes are not headings.
  auto headings = markdown_headings(
      "# Title\n\nText #not a heading\n\n## Second ##\n\n```\n## in code\n```\n\n   ### Indented "
      "\n####### seven\n#nospace\n###### Six\n~~~\n# fenced\n~~~\n");
  std::vector<std::tuple<int, std::string, std::string>> found;
  for (const auto& h : headings) found.emplace_back(h.level, h.text, h.slug);
  EXPECT_EQ(found,
            (std::vector<std::tuple<int, std::string, std::string>>{{1, "Title", "title"},
                                                                    {2, "Second", "second"},
                                                                    {3, "Indented", "indented"},
                                                                    {6, "Six", "six"}}));

  // Only targets that begin with article: count, split at # into article and heading; article:
  // inside another URL and the image are not links.
  auto links = article_links(
      "See [a](article:syncope), [b](article:kidney#filtration) and [c](https://x.org/article:y) "
      "and ![d](ecg.png).");
  ASSERT_EQ(links.size(), 2U);
  EXPECT_EQ(links[0].article, "syncope");
  EXPECT_EQ(links[0].heading, "");
  EXPECT_EQ(links[1].article, "kidney");
  EXPECT_EQ(links[1].heading, "filtration");

  EXPECT_EQ(markdown_search_text("## Causes\n\nSee **the** [kidney](article:kidney#x) and "
                                 "![strip](ecg.png).\n\n| Drug | Dose |\n|---|:-:|\n| K | 1 |\n"),
            "Causes See the kidney and strip . Drug Dose K 1");
}

// Keeps only the code of each category, in list order, to compare with a schema enum.
std::vector<std::string> codes(std::span<const QbankCategory> list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.emplace_back(entry.code);
  return out;
}

TEST(QbankFormat, TheSchemaListsWhatTheValidatorChecks) {
  std::ifstream in(VK_QBANK_SCHEMA);
  ASSERT_TRUE(in) << VK_QBANK_SCHEMA;
  auto schema = nlohmann::json::parse(in);
  const auto& defs = schema.at("$defs");
  // Vector equality means the enums must list the codes in the same order, not just the same set.
  EXPECT_EQ(defs.at("subject").at("enum").get<std::vector<std::string>>(), codes(qbank_subjects()));
  EXPECT_EQ(defs.at("system").at("enum").get<std::vector<std::string>>(), codes(qbank_systems()));

  const auto& question = defs.at("question").at("properties");
  // Each schema bound must equal the constant the validator uses, so a limit changed in only one
  // place fails here.
  const std::pair<nlohmann::json, std::size_t> limits[] = {
      {schema.at("properties").at("title").at("maxLength"), kMaxQbankTitleLength},
      {schema.at("properties").at("questions").at("maxItems"), kMaxQuestionsPerBank},
      {question.at("id").at("maxLength"), kMaxQuestionIdLength},
      {question.at("stem").at("maxLength"), kMaxStemLength},
      {question.at("explanation").at("maxLength"), kMaxExplanationLength},
      {question.at("objective").at("maxLength"), kMaxObjectiveLength},
      {question.at("images").at("maxItems"), kMaxImagesPerQuestion},
      {defs.at("optionText").at("maxLength"), kMaxOptionLength},
      {defs.at("imageName").at("maxLength"), kMaxImageNameLength},
  };
  for (const auto& [in_schema, in_code] : limits) EXPECT_EQ(in_schema.get<std::size_t>(), in_code);
  // format accepts exactly 1 and kQbankFormatVersion.
  EXPECT_EQ(schema.at("properties").at("format").at("enum").get<std::vector<int>>(),
            (std::vector<int>{1, kQbankFormatVersion}));
  const auto& article = defs.at("article").at("properties");
  const std::pair<nlohmann::json, std::size_t> article_limits[] = {
      {schema.at("properties").at("articles").at("maxItems"), kMaxArticlesPerBank},
      {question.at("articles").at("maxItems"), kMaxArticlesPerQuestion},
      {article.at("id").at("maxLength"), kMaxArticleIdLength},
      {article.at("title").at("maxLength"), kMaxArticleTitleLength},
      {article.at("body").at("maxLength"), kMaxArticleBodyLength},
      {article.at("references").at("maxLength"), kMaxArticleReferencesLength},
      {article.at("images").at("maxItems"), kMaxImagesPerArticle},
  };
  for (const auto& [in_schema, in_code] : article_limits) {
    EXPECT_EQ(in_schema.get<std::size_t>(), in_code);
  }
  // Articles share the question's subject and system definitions.
  EXPECT_EQ(article.at("subject").at("$ref"), "#/$defs/subject");
  EXPECT_EQ(article.at("system").at("$ref"), "#/$defs/system");
}

// An author copies the documented example first; it must be a bank the importer takes.
TEST(QbankFormat, TheDocumentedExampleIsValid) {
  std::ifstream in(VK_QBANK_FORMAT_DOC);
  ASSERT_TRUE(in) << VK_QBANK_FORMAT_DOC;
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  const std::string fence = "```json\n";
  // rfind takes the last fence that opens with three backquotes and json, up to the next three
  // backquotes.
  auto start = doc.rfind(fence);
  ASSERT_NE(start, std::string::npos);
  start += fence.size();
  auto end = doc.find("```", start);
  ASSERT_NE(end, std::string::npos);
  // With fixture_check, the only image the example can show is ecg-1.png.
  auto result = parse_qbank(std::string_view(doc).substr(start, end - start), fixture_check());
  EXPECT_TRUE(result.errors.empty()) << joined(result.errors);
}

// The banks that ship with the service: they must import cleanly and keep the promises
// made about them (breadth, a spread of answer letters, every wrong option explained).
TEST(QbankFormat, TheSampleBanksAreCleanAndBroad) {
  for (const char* slug : {"tarnwick-step-1", "tarnwick-step-2", "tarnwick-step-3"}) {
    SCOPED_TRACE(slug);
    // Each file is read with its own slug as the expected one.
    auto result = read_qbank_file(fs::path(VK_QBANK_CONTENT) / (std::string(slug) + ".json"), slug);
    ASSERT_TRUE(result.errors.empty()) << joined(result.errors);
    const auto& bank = *result.bank;
    EXPECT_TRUE(bank.sample);
    EXPECT_GE(bank.questions.size(), 25U);

    std::set<std::string> subjects;
    std::set<std::string> systems;
    std::map<char, int> answers;
    for (const auto& question : bank.questions) {
      subjects.insert(question.subject);
      systems.insert(question.system);
      ++answers[question.answer];
      // Each wrong letter must be explained by name, marked in bold as **B.** for B.
      for (char letter : kOptionLetters) {
        if (letter == question.answer) continue;
        std::string mark = std::string("**") + letter + ".**";
        EXPECT_NE(question.explanation.find(mark), std::string::npos)
            << question.id << " does not explain why " << letter << " is wrong";
      }
    }
    EXPECT_GE(subjects.size(), 6U);
    EXPECT_GE(systems.size(), 6U);
    // Roughly even: no letter is the answer to fewer than half its fair share.
    for (char letter : kOptionLetters) {
      // answers[letter] * 10 >= questions means each letter is the key of at least a tenth of
      // them, half of a fair fifth: with 30 questions, at least 3 each.
      EXPECT_GE(answers[letter] * 10, static_cast<int>(bank.questions.size()))
          << letter << " is the answer " << answers[letter] << " times";
    }
  }
}

// What a learner who pays for a bank expects of the keys and the library: no letter and no
// longest option gives the answer away, the banks do not share a key, and every question
// leads to reading that exists.
TEST(QbankFormat, TheSampleBanksKeysAreSpreadAndTheirLibrariesLinked) {
  std::map<std::string, std::string> keys;  // the answer letters, question by question
  for (const char* slug : {"tarnwick-step-1", "tarnwick-step-2", "tarnwick-step-3"}) {
    SCOPED_TRACE(slug);
    auto result = read_qbank_file(fs::path(VK_QBANK_CONTENT) / (std::string(slug) + ".json"), slug);
    ASSERT_TRUE(result.errors.empty()) << joined(result.errors);
    const auto& bank = *result.bank;
    ASSERT_FALSE(bank.questions.empty());
    const double total = static_cast<double>(bank.questions.size());

    std::map<char, int> answers;
    int longest_is_key = 0;
    // keys[slug] creates the entry, and the letters are appended question by question.
    std::string& key = keys[slug];
    std::set<std::string> articles;
    for (const auto& article : bank.articles) articles.insert(article.id);
    std::map<std::string, std::set<std::string>> slugs;
    for (const auto& article : bank.articles) {
      for (const auto& heading : article.headings) slugs[article.id].insert(heading.slug);
    }
    // A link resolves when the article exists and, if it names a heading, that slug is among the
    // article's; the article test runs first, so slugs[] is only indexed by known ids.
    auto resolves = [&](const ArticleLink& link) {
      return articles.count(link.article) != 0 &&
             (link.heading.empty() || slugs[link.article].count(link.heading) != 0);
    };
    for (const auto& question : bank.questions) {
      ++answers[question.answer];
      key += question.answer;
      // 'A' maps to 0, so the key's option can be compared with the longest one.
      const std::size_t index = static_cast<std::size_t>(question.answer - 'A');
      std::size_t longest = 0;
      // Strict > keeps the first of equally long options, counted in code points.
      for (std::size_t i = 1; i < question.options.size(); ++i) {
        if (code_points_of(question.options[i]) > code_points_of(question.options[longest])) {
          longest = i;
        }
      }
      if (longest == index) ++longest_is_key;

      // linked_articles takes both the question's list and its explanation's links.
      EXPECT_FALSE(linked_articles(question).empty()) << question.id << " links to no article";
      for (const auto& id : question.articles) {
        EXPECT_EQ(articles.count(id), 1U) << question.id << " names " << id;
      }
      for (const auto& link : article_links(question.explanation)) {
        EXPECT_TRUE(resolves(link))
            << question.id << " links to " << link.article << "#" << link.heading;
      }
    }
    for (const auto& article : bank.articles) {
      for (const auto& link : article_links(article.body)) {
        EXPECT_TRUE(resolves(link))
            << article.id << " links to " << link.article << "#" << link.heading;
      }
    }
    for (char letter : kOptionLetters) {
      // Each letter must be the key of 16 % to 24 % of the questions, so 8 to 12 of 50.
      const double share = answers[letter] / total;
      EXPECT_GE(share, 0.16) << letter << " is the answer " << answers[letter] << " times";
      EXPECT_LE(share, 0.24) << letter << " is the answer " << answers[letter] << " times";
    }
    // The longest option may be the key in at most a fifth of the questions.
    EXPECT_LE(longest_is_key / total, 0.20)
        << "the longest option is the answer " << longest_is_key << " times";
  }

  // Position by position, no two keys agree on more than 10 letters in a row.
  for (auto a = keys.begin(); a != keys.end(); ++a) {
    // Each pair of banks is compared once, position by position, up to the shorter key.
    for (auto b = std::next(a); b != keys.end(); ++b) {
      std::size_t run = 0;
      std::size_t longest = 0;
      std::size_t at = 0;
      for (std::size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i) {
        // run counts equal letters ending at i; at turns the start of the longest run into a
        // 1-based question number, so a run of 3 ending at i = 5 began at question 5 + 2 - 3 = 4.
        run = a->second[i] == b->second[i] ? run + 1 : 0;
        if (run > longest) {
          longest = run;
          at = i + 2 - run;
        }
      }
      EXPECT_LE(longest, 10U) << a->first << " and " << b->first << " share " << longest
                              << " answer letters in a row from question " << at;
    }
  }
}

}  // namespace
}  // namespace vk::service
