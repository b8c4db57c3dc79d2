#pragma once

#include <span>
#include <string>
#include <string_view>

#include "accounts.hpp"
#include "api_error.hpp"
#include "articles.hpp"
#include "flashcards.hpp"
#include "http_message.hpp"
#include "library.hpp"
#include "notes.hpp"
#include "store.hpp"
#include "study.hpp"

namespace vk::service {

// What an endpoint's handler is given: the request, the segments its path's "*"s stood
// for (in order), and, when the endpoint needs a session, the caller's live one (checked
// before the call).
struct Call {
  const HttpRequest& http;
  std::span<const std::string> segments;
  const SessionLookup* session = nullptr;

  // The n-th "*" of the path (from 0); the router guarantees as many as the path has.
  std::string_view segment(std::size_t n) const {
    return n < segments.size() ? std::string_view(segments[n]) : std::string_view();
  }
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Sent in place of `body` when set: large bytes that many answers share (images).
  std::shared_ptr<const std::string> shared_body = nullptr;
  // Replaces the default of no caching, for answers that may be kept.
  std::string cache_control = {};
};

// The HTTP side of each endpoint: reads the request, calls the application layer and
// writes its answer as JSON (or the verification pages as HTML). Policies live in the
// application layer; these only translate.
class Handlers {
 public:
  Handlers(Accounts& accounts, Library& library, Study& study, Articles& articles,
           Flashcards& flashcards, Notes& notes);

  Result<Reply> signup(const Call& call);
  Result<Reply> login(const Call& call);
  Result<Reply> verify_page(const Call& call);
  Result<Reply> verify_email(const Call& call);
  Result<Reply> sign_in_link_page(const Call& call);
  Result<Reply> open_sign_in_link(const Call& call);
  Result<Reply> session(const Call& call);
  Result<Reply> logout(const Call& call);
  Result<Reply> update_me(const Call& call);
  Result<Reply> downloads(const Call& call);
  Result<Reply> add_qbank(const Call& call);
  Result<Reply> catalog_qbanks(const Call& call);
  Result<Reply> catalog_books(const Call& call);
  Result<Reply> catalog_videos(const Call& call);

  // Study: /api/qbanks/{slug}/… and /api/tests/{id}/….
  Result<Reply> study_counts(const Call& call);
  Result<Reply> create_test(const Call& call);
  Result<Reply> list_tests(const Call& call);
  Result<Reply> performance(const Call& call);
  Result<Reply> test_state(const Call& call);
  Result<Reply> test_item(const Call& call);
  Result<Reply> answer_item(const Call& call);
  Result<Reply> spend_item_time(const Call& call);
  Result<Reply> mark_item(const Call& call);
  Result<Reply> highlight_item(const Call& call);
  Result<Reply> suspend_test(const Call& call);
  Result<Reply> resume_test(const Call& call);
  Result<Reply> end_test(const Call& call);
  Result<Reply> review_test(const Call& call);
  Result<Reply> qbank_image(const Call& call);
  // The Medical library: /api/qbanks/{slug}/articles[/{id}].
  Result<Reply> list_articles(const Call& call);
  Result<Reply> article(const Call& call);

  // Flashcards: /api/qbanks/{slug}/cards… and /api/cards/{id}….
  Result<Reply> list_cards(const Call& call);
  Result<Reply> create_cards(const Call& call);
  Result<Reply> card_queue(const Call& call);
  Result<Reply> card_stats(const Call& call);
  Result<Reply> card_settings(const Call& call);
  Result<Reply> change_card_settings(const Call& call);
  Result<Reply> get_card(const Call& call);
  Result<Reply> change_card(const Call& call);
  Result<Reply> delete_card(const Call& call);
  Result<Reply> grade_card(const Call& call);
  Result<Reply> undo_card_review(const Call& call);

  // Notes: /api/qbanks/{slug}/notes and /api/notes/{id}.
  Result<Reply> list_notes(const Call& call);
  Result<Reply> create_note(const Call& call);
  Result<Reply> note(const Call& call);
  Result<Reply> edit_note(const Call& call);
  Result<Reply> delete_note(const Call& call);

 private:
  Accounts& accounts_;
  Library& library_;
  Study& study_;
  Articles& articles_;
  Flashcards& flashcards_;
  Notes& notes_;
};

}  // namespace vk::service
