// The catalog and each account's library.
#include "service_fixture.hpp"

namespace vk::service::testing {
namespace {

class LibraryApi : public ServiceTest {
 protected:
  // ASSERT_FALSE stops every test at once if sign-in failed, before any call uses an empty token.
  void SetUp() override {
    start();
    token_ = signed_in(Person{});
    ASSERT_FALSE(token_.empty());
  }

  // Keeps the server's order, so the tests can check that the newest addition comes first.
  std::vector<std::string> library_slugs(const std::string& token) {
    Answer answer = call("GET", "/api/downloads", std::nullopt, token);
    EXPECT_EQ(answer.status, 200);
    std::vector<std::string> slugs;
    for (const json& item : answer.body["qbanks"]) slugs.push_back(item["slug"]);
    return slugs;
  }

  // Scans the catalog for the slug and returns its entry, or null when there is none.
  json catalog_item(const std::string& slug) {
    Answer catalog = call("GET", "/api/catalog/qbanks", std::nullopt, token_);
    for (const json& item : catalog.body["qbanks"]) {
      if (item["slug"] == slug) return item;
    }
    return nullptr;
  }

  std::string add(const std::string& slug) {
    json item = catalog_item(slug);
    // The qbank is added by its catalog id, not its slug; the reply must equal the catalog entry
    // field for field.
    Answer added = call("POST", "/api/downloads/qbanks/" + item["id"].dump(), std::nullopt, token_);
    EXPECT_EQ(added.status, 200) << added.text;
    EXPECT_EQ(added.body["qbank"], item);
    return added.body["qbank"].value("slug", "");
  }

  std::string token_;
};

TEST_F(LibraryApi, TheCatalogOffersTheRegistryQbanksAndOneMore) {
  Answer catalog = call("GET", "/api/catalog/qbanks", std::nullopt, token_);
  ASSERT_EQ(catalog.status, 200);
  const json& items = catalog.body["qbanks"];
  // Three registry banks in a fixed order, then one more.
  ASSERT_EQ(items.size(), 4u);
  const std::tuple<std::string, std::string, std::string> registry[] = {
      {"tarnwick-step-1", "Tarnwick Step 1", "#0d9488"},
      {"tarnwick-step-2", "Tarnwick Step 2", "#2563eb"},
      {"tarnwick-step-3", "Tarnwick Step 3", "#c2410c"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i]["slug"], std::get<0>(registry[i]));
    EXPECT_EQ(items[i]["title"], std::get<1>(registry[i]));
    EXPECT_EQ(items[i]["accent"], std::get<2>(registry[i]));
  }
  std::set<std::string> ids;
  for (const json& item : items) {
    ids.insert(item["id"].dump());
    EXPECT_FALSE(item["description"].get<std::string>().empty());
    std::string accent = item["accent"];
    EXPECT_EQ(accent.size(), 7u);
    // Seven characters drawn from '#' and lowercase hex digits, as in "#0d9488".
    EXPECT_EQ(accent.find_first_not_of("#0123456789abcdef"), std::string::npos);
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_TRUE(items[3]["slug"].get<std::string>().find("tarnwick") == std::string::npos);
}

TEST_F(LibraryApi, BooksAndVideosAreEmptyLists) {
  EXPECT_EQ(call("GET", "/api/catalog/books", std::nullopt, token_).body,
            (json{{"books", json::array()}}));
  EXPECT_EQ(call("GET", "/api/catalog/videos", std::nullopt, token_).body,
            (json{{"videos", json::array()}}));
}

TEST_F(LibraryApi, AddingIsIdempotentAndPutsTheQbankFirst) {
  EXPECT_TRUE(library_slugs(token_).empty());
  add("tarnwick-step-2");
  add("halden-pharmacology");
  add("tarnwick-step-1");
  // Newest first: step-2, halden and step-1 were added in that order, so they are listed in
  // reverse.
  EXPECT_EQ(
      library_slugs(token_),
      (std::vector<std::string>{"tarnwick-step-1", "halden-pharmacology", "tarnwick-step-2"}));
  // Re-adding moves step-2 to the front without a second entry; the next add repeats this and
  // changes nothing.
  add("tarnwick-step-2");  // again: no duplicate, now the most recent
  add("tarnwick-step-2");
  EXPECT_EQ(library_slugs(token_), (std::vector<std::string>{"tarnwick-step-2", "tarnwick-step-1",
                                                             "halden-pharmacology"}));
}

TEST_F(LibraryApi, LibrariesBelongToTheirAccount) {
  add("tarnwick-step-3");
  Person bo;
  // Only the username and email differ from the default Person{}, which is enough for a separate
  // account.
  bo.username = "bo_rhee";
  bo.email = "bo@example.com";
  std::string other = signed_in(bo, kDeviceB);
  EXPECT_TRUE(library_slugs(other).empty());
  EXPECT_EQ(library_slugs(token_), (std::vector<std::string>{"tarnwick-step-3"}));
}

TEST_F(LibraryApi, EveryLibraryCallNeedsALiveToken) {
  const std::pair<std::string, std::string> calls[] = {
      {"GET", "/api/downloads"},           {"GET", "/api/catalog/qbanks"},
      {"GET", "/api/catalog/books"},       {"GET", "/api/catalog/videos"},
      {"POST", "/api/downloads/qbanks/1"}, {"POST", "/api/downloads/qbanks/999"},
  };
  for (const auto& [method, path] : calls) {
    // Sent without any token.
    Answer answer = call(method, path);
    EXPECT_EQ(answer.status, 401) << path;
    EXPECT_EQ(answer.code(), "UNAUTHORIZED");
  }
  // The unauthorized POSTs added nothing.
  EXPECT_TRUE(library_slugs(token_).empty());
}

TEST_F(LibraryApi, AnUnknownIdIs404) {
  Answer answer = call("POST", "/api/downloads/qbanks/999", std::nullopt, token_);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.code(), "NOT_FOUND");
  // The failed add left no entry behind.
  EXPECT_TRUE(library_slugs(token_).empty());
}

}  // namespace
}  // namespace vk::service::testing
