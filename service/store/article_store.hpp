#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database.hpp"
#include "qbank_format.hpp"

namespace vk::service {

struct ArticleSummary {
  std::string id = {};  // the bank's own id
  std::string title = {};
  std::string subject = {};
  std::string system = {};
  std::string updated = {};
  std::string snippet = {};  // a search's: the body around the match
};

struct ArticleRecord {
  ArticleSummary summary = {};
  std::string body = {};
  std::string references_json = "[]";  // ["…", …]
  std::string headings_json = "[]";    // [{"level", "text", "slug"}, …]
  std::int64_t question_count = 0;     // live questions linking to it
};

// A bank's articles: stored with its questions, read by the library. Every value reaches
// SQL by binding, the search terms too.
class ArticleStore {
 public:
  explicit ArticleStore(Database& database) : database_(database) {}

  // Within the import's transaction on `db`, after the bank's questions are written: puts
  // the file's articles by id, deletes those it no longer holds and rewrites every link
  // from the bank's questions. False when a statement failed.
  static bool write_bank(Connection& db, std::int64_t qbank_id, const QbankFile& bank);

  // Every article of the bank, by system, subject and title.
  StoreResult<std::vector<ArticleSummary>> list(std::int64_t qbank_id);
  // The articles whose title or body holds every term as a word or a word's start, best
  // first, at most `limit`. Terms are lower-case letters and digits without accents.
  StoreResult<std::vector<ArticleSummary>> search(std::int64_t qbank_id,
                                                  std::span<const std::string> terms,
                                                  std::int64_t limit);
  StoreResult<std::optional<ArticleRecord>> article(std::int64_t qbank_id,
                                                    std::string_view article_id);
  StoreResult<bool> exists(std::int64_t qbank_id, std::string_view article_id);

 private:
  Database& database_;
};

}  // namespace vk::service
