#include "articles.hpp"

#include "store_failure.hpp"
#include "text.hpp"

namespace vk::service {

Result<QbankAccess> Articles::owned_qbank(std::int64_t user_id, std::string_view slug) {
  VK_TRY_OR(access, store_.qbank_access(user_id, slug), store_failure);
  if (!access.value()) return not_found("There is no QBank with this name.");
  if (!access.value()->owned) return ApiError{.code = ErrorCode::qbank_not_owned};
  return *access.value();
}

Result<ArticleList> Articles::list(std::int64_t user_id, std::string_view slug,
                                   std::optional<std::string_view> query) {
  VK_TRY(access, owned_qbank(user_id, slug));
  ArticleList out;
  if (!query) {
    VK_TRY_OR(all, articles_.list(access->qbank_id), store_failure);
    out.articles = std::move(all).value();
    return out;
  }
  out.terms = search_terms(*query, kMaxArticleQueryTerms);
  // A query of punctuation alone matches nothing, rather than everything.
  if (out.terms->empty()) return out;
  VK_TRY_OR(found, articles_.search(access->qbank_id, *out.terms, kMaxArticleMatches),
            store_failure);
  out.articles = std::move(found).value();
  return out;
}

Result<ArticleRecord> Articles::article(std::int64_t user_id, std::string_view slug,
                                        std::string_view article_id) {
  VK_TRY(access, owned_qbank(user_id, slug));
  VK_TRY_OR(found, articles_.article(access->qbank_id, article_id), store_failure);
  if (!found.value()) return not_found("This QBank has no article with this id.");
  return std::move(*found.value());
}

}  // namespace vk::service
