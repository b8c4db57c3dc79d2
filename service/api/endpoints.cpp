#include "endpoints.hpp"

#include <array>

namespace vk::service {

namespace {

using H = Handlers;
// Values for Endpoint::needs_session, named so that each row reads as a word instead of a bare
// true or false.
constexpr bool kSession = true;
constexpr bool kOpen = false;
// Values for Endpoint::runs_on. The kQuick rows either touch no store at all (session, the two
// link pages, catalog_books, catalog_videos) or read a few of the account's rows (downloads,
// catalog_qbanks, note); every other row is kWorker.
constexpr RunsOn kQuick = RunsOn::io_thread;
constexpr RunsOn kWorker = RunsOn::worker;

// The element type and count are deduced from the initializers, so adding a row needs no size
// edit. A handler pointer must match HandlerFn, Result<Reply>(const Call&), or the row does not
// compile. In the image row the "**" ends the pattern, so segment(0) is the QBank and segment(1)
// the rest of the image path.
const std::array kEndpoints = {
    Endpoint{"POST", "/api/auth/signup", &H::signup, kOpen, kWorker, "signup"},
    Endpoint{"POST", "/api/auth/login", &H::login, kOpen, kWorker, "login"},
    Endpoint{"GET", "/api/auth/session", &H::session, kSession, kQuick, "session"},
    Endpoint{"POST", "/api/auth/logout", &H::logout, kSession, kWorker, "logout"},
    // Opening the mailed link verifies nothing, so that mail scanners and HEAD requests
    // that follow links cannot; the page's one button does.
    Endpoint{"GET", "/api/auth/verify", &H::verify_page, kOpen, kQuick, "verify_page"},
    Endpoint{"POST", "/api/auth/verify", &H::verify_email, kOpen, kWorker, "verify_email"},
    Endpoint{"GET", "/api/auth/sign-in-link", &H::sign_in_link_page, kOpen, kQuick,
             "sign_in_link_page"},
    Endpoint{"POST", "/api/auth/sign-in-link", &H::open_sign_in_link, kOpen, kWorker,
             "open_sign_in_link"},
    Endpoint{"PATCH", "/api/me", &H::update_me, kSession, kWorker, "update_me"},
    Endpoint{"GET", "/api/downloads", &H::downloads, kSession, kQuick, "downloads"},
    Endpoint{"POST", "/api/downloads/qbanks/*", &H::add_qbank, kSession, kWorker, "add_qbank"},
    Endpoint{"GET", "/api/catalog/qbanks", &H::catalog_qbanks, kSession, kQuick, "catalog_qbanks"},
    Endpoint{"GET", "/api/catalog/books", &H::catalog_books, kSession, kQuick, "catalog_books"},
    Endpoint{"GET", "/api/catalog/videos", &H::catalog_videos, kSession, kQuick, "catalog_videos"},
    Endpoint{"GET", "/api/qbanks/*/counts", &H::study_counts, kSession, kWorker, "study_counts"},
    Endpoint{"POST", "/api/qbanks/*/tests", &H::create_test, kSession, kWorker, "create_test"},
    Endpoint{"GET", "/api/qbanks/*/tests", &H::list_tests, kSession, kWorker, "list_tests"},
    Endpoint{"GET", "/api/qbanks/*/performance", &H::performance, kSession, kWorker, "performance"},
    Endpoint{"GET", "/api/qbanks/*/cards", &H::list_cards, kSession, kWorker, "list_cards"},
    Endpoint{"POST", "/api/qbanks/*/cards", &H::create_cards, kSession, kWorker, "create_cards"},
    Endpoint{"GET", "/api/qbanks/*/cards/queue", &H::card_queue, kSession, kWorker, "card_queue"},
    Endpoint{"GET", "/api/qbanks/*/cards/stats", &H::card_stats, kSession, kWorker, "card_stats"},
    Endpoint{"GET", "/api/qbanks/*/cards/settings", &H::card_settings, kSession, kWorker,
             "card_settings"},
    Endpoint{"PATCH", "/api/qbanks/*/cards/settings", &H::change_card_settings, kSession, kWorker,
             "change_card_settings"},
    Endpoint{"GET", "/api/qbanks/*/images/**", &H::qbank_image, kSession, kWorker, "qbank_image"},
    Endpoint{"GET", "/api/qbanks/*/articles", &H::list_articles, kSession, kWorker,
             "list_articles"},
    Endpoint{"GET", "/api/qbanks/*/articles/*", &H::article, kSession, kWorker, "article"},
    Endpoint{"GET", "/api/qbanks/*/notes", &H::list_notes, kSession, kWorker, "list_notes"},
    Endpoint{"POST", "/api/qbanks/*/notes", &H::create_note, kSession, kWorker, "create_note"},
    Endpoint{"GET", "/api/notes/*", &H::note, kSession, kQuick, "note"},
    Endpoint{"PUT", "/api/notes/*", &H::edit_note, kSession, kWorker, "edit_note"},
    Endpoint{"DELETE", "/api/notes/*", &H::delete_note, kSession, kWorker, "delete_note"},
    Endpoint{"GET", "/api/tests/*", &H::test_state, kSession, kWorker, "test_state"},
    Endpoint{"GET", "/api/tests/*/items/*", &H::test_item, kSession, kWorker, "test_item"},
    Endpoint{"POST", "/api/tests/*/items/*/answer", &H::answer_item, kSession, kWorker,
             "answer_item"},
    Endpoint{"POST", "/api/tests/*/items/*/mark", &H::mark_item, kSession, kWorker, "mark_item"},
    Endpoint{"POST", "/api/tests/*/items/*/time", &H::spend_item_time, kSession, kWorker,
             "spend_item_time"},
    Endpoint{"PUT", "/api/tests/*/items/*/highlights", &H::highlight_item, kSession, kWorker,
             "highlight_item"},
    Endpoint{"POST", "/api/tests/*/suspend", &H::suspend_test, kSession, kWorker, "suspend_test"},
    Endpoint{"POST", "/api/tests/*/resume", &H::resume_test, kSession, kWorker, "resume_test"},
    Endpoint{"POST", "/api/tests/*/end", &H::end_test, kSession, kWorker, "end_test"},
    Endpoint{"GET", "/api/tests/*/review", &H::review_test, kSession, kWorker, "review_test"},
    Endpoint{"GET", "/api/cards/*", &H::get_card, kSession, kWorker, "get_card"},
    Endpoint{"PATCH", "/api/cards/*", &H::change_card, kSession, kWorker, "change_card"},
    Endpoint{"DELETE", "/api/cards/*", &H::delete_card, kSession, kWorker, "delete_card"},
    Endpoint{"POST", "/api/cards/*/reviews", &H::grade_card, kSession, kWorker, "grade_card"},
    Endpoint{"DELETE", "/api/cards/*/reviews/last", &H::undo_card_review, kSession, kWorker,
             "undo_card_review"},
};

}  // namespace

// The span views a static array that lives for the whole program, so callers may keep it.
std::span<const Endpoint> endpoints() { return kEndpoints; }

}  // namespace vk::service
