/*
 * Lists the API's routes in one constant table. Each entry ties an HTTP method and a path pattern
 * to a Handlers member, says whether a live session is required, and names the route. endpoints()
 * hands the table out as a read-only span. The handlers read the values matched by "*" through
 * Call::segment by index, as add_qbank does with segment 0.
 */
#include "endpoints.hpp"

#include <array>

namespace vk::service {

namespace {

using H = Handlers;
// Named flags for the needs_session column, so each line reads as session-only or open.
constexpr bool kSession = true;
constexpr bool kOpen = false;

// std::array deduces its size from the initializers, so adding a line changes no count. Only
// signup, login and the two verify and two sign-in-link routes are open. Every profile, downloads,
// catalog, qbank and test route needs a session.
const std::array kEndpoints = {
    Endpoint{"POST", "/api/auth/signup", &H::signup, kOpen, "signup"},
    Endpoint{"POST", "/api/auth/login", &H::login, kOpen, "login"},
    Endpoint{"GET", "/api/auth/session", &H::session, kSession, "session"},
    Endpoint{"POST", "/api/auth/logout", &H::logout, kSession, "logout"},
    // Opening the mailed link verifies nothing, so that mail scanners and HEAD requests
    // that follow links cannot; the page's one button does.
    Endpoint{"GET", "/api/auth/verify", &H::verify_page, kOpen, "verify_page"},
    Endpoint{"POST", "/api/auth/verify", &H::verify_email, kOpen, "verify_email"},
    Endpoint{"GET", "/api/auth/sign-in-link", &H::sign_in_link_page, kOpen, "sign_in_link_page"},
    Endpoint{"POST", "/api/auth/sign-in-link", &H::open_sign_in_link, kOpen, "open_sign_in_link"},
    Endpoint{"PATCH", "/api/me", &H::update_me, kSession, "update_me"},
    Endpoint{"GET", "/api/downloads", &H::downloads, kSession, "downloads"},
    Endpoint{"POST", "/api/downloads/qbanks/*", &H::add_qbank, kSession, "add_qbank"},
    Endpoint{"GET", "/api/catalog/qbanks", &H::catalog_qbanks, kSession, "catalog_qbanks"},
    Endpoint{"GET", "/api/catalog/books", &H::catalog_books, kSession, "catalog_books"},
    Endpoint{"GET", "/api/catalog/videos", &H::catalog_videos, kSession, "catalog_videos"},
    Endpoint{"GET", "/api/qbanks/*/counts", &H::study_counts, kSession, "study_counts"},
    Endpoint{"POST", "/api/qbanks/*/tests", &H::create_test, kSession, "create_test"},
    Endpoint{"GET", "/api/qbanks/*/tests", &H::list_tests, kSession, "list_tests"},
    Endpoint{"GET", "/api/qbanks/*/performance", &H::performance, kSession, "performance"},
    Endpoint{"GET", "/api/qbanks/*/images/**", &H::qbank_image, kSession, "qbank_image"},
    Endpoint{"GET", "/api/tests/*", &H::test_state, kSession, "test_state"},
    Endpoint{"GET", "/api/tests/*/items/*", &H::test_item, kSession, "test_item"},
    Endpoint{"POST", "/api/tests/*/items/*/answer", &H::answer_item, kSession, "answer_item"},
    Endpoint{"POST", "/api/tests/*/items/*/mark", &H::mark_item, kSession, "mark_item"},
    Endpoint{"POST", "/api/tests/*/suspend", &H::suspend_test, kSession, "suspend_test"},
    Endpoint{"POST", "/api/tests/*/resume", &H::resume_test, kSession, "resume_test"},
    Endpoint{"POST", "/api/tests/*/end", &H::end_test, kSession, "end_test"},
    Endpoint{"GET", "/api/tests/*/review", &H::review_test, kSession, "review_test"},
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the rest of the program.
std::span<const Endpoint> endpoints() { return kEndpoints; }

}  // namespace vk::service
