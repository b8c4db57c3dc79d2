// What the note search makes of a query before any database sees it, and how a note names
// its question.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "note_store.hpp"
#include "notes.hpp"
#include "text.hpp"

namespace vk::service {
namespace {

using Terms = std::vector<std::string>;

TEST(SearchTerms, WordsAreFoldedAndEverythingElseOnlySeparates) {
  const struct {
    std::string query;
    Terms terms;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"Metoprolol", {"metoprolol"}},
      {"CAFÉ naïve Ærø", {"cafe", "naive", "ærø"}},
      {"cafe\xCC\x81", {"cafe"}},  // a combining accent stays with its word and goes
      {"loop  furo", {"loop", "furo"}},
      {"β-blocker", {"β", "blocker"}},
      {"Loop loop LOOP", {"loop"}},
      {"\"a\" AND b* OR NOT (c) NEAR(d e) col:x ^f -g +h",
       {"a", "and", "b", "or", "not", "c", "near", "d", "e", "col", "x", "f", "g", "h"}},
      {"it's 3.5 mg/kg", {"it", "s", "3", "5", "mg", "kg"}},
      {"'; DROP TABLE notes; --", {"drop", "table", "notes"}},
      {"Σίσυφος", {"σισυφοσ"}},  // folded as case folding does, final sigma included
      {"\xFF\xFEok", {"ok"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search_terms(c.query), c.terms) << c.query;
}

TEST(NoteSearchSyntax, EveryTermIsQuotedPlainTextAndAPrefix) {
  const Terms terms = {"loop", "fu\"ro", "it's\\"};
  EXPECT_EQ(NoteStore::fts5_query(terms), R"("loop"* AND "fu""ro"* AND "it's\"*)");
  EXPECT_EQ(NoteStore::tsquery(terms), R"('loop':* & 'fu"ro':* & 'it''s\\':*)");
  EXPECT_EQ(NoteStore::fts5_query({}), "");
}

TEST(StemFirstLine, PlainFirstLineCutAt160Characters) {
  const std::string long_line(200, 'a');
  const std::string accents(170, 'x');
  const struct {
    std::string stem;
    std::string line;
  } cases[] = {
      {"A 54-year-old man has chest pain.\n\nWhich drug?", "A 54-year-old man has chest pain."},
      {"\n  \n## **Case** of a *child*\nmore", "Case of a child"},
      {"> Quoted `code` line", "Quoted code line"},
      {"- A [linked](https://example.com) word ![ECG](figures/ecg.png) here", "A linked word here"},
      {"1. Numbered   with    spaces", "Numbered with spaces"},
      {"snake_case stays _emphasis_ goes", "snake_case stays emphasis goes"},
      {long_line, std::string(159, 'a') + "…"},
      {std::string(160, 'b'), std::string(160, 'b')},
      {"é" + accents, "é" + std::string(158, 'x') + "…"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stem_first_line(c.stem), c.line) << c.stem;
}

}  // namespace
}  // namespace vk::service
