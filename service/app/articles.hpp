#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"
#include "article_store.hpp"
#include "store.hpp"

namespace vk::service {

// A search's text at most, and the words of it that count; a longer query is a paste,
// not a search.
inline constexpr std::size_t kMaxArticleQueryLength = 200;
inline constexpr std::size_t kMaxArticleQueryTerms = 8;
// A search answers with the best matches only.
inline constexpr std::int64_t kMaxArticleMatches = 50;

struct ArticleList {
  std::vector<ArticleSummary> articles = {};
  // For a search: the words matched (lower-case, without accents), which the reader
  // highlights as whole words or their starts.
  std::optional<std::vector<std::string>> terms = {};
};

// The Medical library of a QBank: its articles for the accounts that added the QBank.
class Articles {
 public:
  explicit Articles(Store& store) : store_(store), articles_(store.database()) {}

  // Every article, or with a query the matching ones, best first, each with a snippet.
  Result<ArticleList> list(std::int64_t user_id, std::string_view slug,
                           std::optional<std::string_view> query);
  Result<ArticleRecord> article(std::int64_t user_id, std::string_view slug,
                                std::string_view article_id);

 private:
  Result<QbankAccess> owned_qbank(std::int64_t user_id, std::string_view slug);

  Store& store_;
  ArticleStore articles_;
};

}  // namespace vk::service
