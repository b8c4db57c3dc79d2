// Question images as a learner's client fetches them: from the database, for an owner of
// the bank only, byte for byte with their own type, and never by a path that steps
// outside the bank's names.
#include "qbank_content.hpp"
#include "qbank_format.hpp"
#include "store.hpp"
#include "study_fixture.hpp"

namespace vk::service::testing {
namespace {

// The bytes are built with explicit lengths because they hold NUL and high bytes, which a plain
// literal would cut off; a byte-for-byte check then catches truncation or text conversion.
const std::string kStrip =
    std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + std::string("\0\xff\x80 strip", 9);
const std::string kChart = std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10) + "chart";

class ImagesApi : public StudyTest {
 protected:
  // tarnwick-step-1 with one question showing an image at the top and one in a sub-folder.
  std::string learner_with_images() {
    // The stem and the explanation each show one image, and both names are listed in "images", one
    // at the top and one in a sub-folder.
    json question = {{"id", "q1"},
                     {"subject", "physiology"},
                     {"system", "cardiovascular"},
                     {"stem", "Stem q1\n\n![Lead II strip](ecg-1.png)"},
                     {"options", {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}, {"E", "e"}}},
                     {"answer", "A"},
                     {"explanation", "Why q1\n\n![Pressure chart](figures/lv/chart.jpg)"},
                     {"objective", "Goal q1"},
                     {"images", {"ecg-1.png", "figures/lv/chart.jpg"}}};
    json bank = {{"format", 1},
                 {"slug", "tarnwick-step-1"},
                 {"title", "Tarnwick Step 1"},
                 {"sample", false},
                 {"questions", {question}}};
    // std::less<> lets find look up a string_view without building a std::string.
    const std::map<std::string, std::string, std::less<>> files = {
        {"ecg-1.png", kStrip}, {"figures/lv/chart.jpg", kChart}};
    // Returns a copy of the named file's bytes, or nullopt; the parse check and the import both
    // use it.
    auto find = [&files](std::string_view name) -> std::optional<std::string> {
      auto it = files.find(name);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    // The parse check sees only each image's size and first kImageHeadBytes bytes, not the whole
    // file.
    QbankCheck check{.slug = "tarnwick-step-1",
                     .image_file = [&find](std::string_view name) -> std::optional<QbankImageFile> {
                       auto bytes = find(name);
                       if (!bytes) return std::nullopt;
                       return QbankImageFile{.size = bytes->size(),
                                             .head = bytes->substr(0, kImageHeadBytes)};
                     }};
    QbankParse parsed = parse_qbank(bank.dump(2), check);
    // front() is only reached when the expectation fails, that is, when errors is not empty.
    EXPECT_TRUE(parsed.errors.empty()) << parsed.errors.front().text();
    {
      // The inner block ends the store before bank_ready_ is set and start() runs the service.
      auto store = open_store_beside();
      auto imported = QbankContent(*store).import_qbank("tarnwick-step-1", *parsed.bank, find);
      EXPECT_TRUE(imported.ok());
    }
    bank_ready_ = true;
    start();
    return learner_in(Person{});
  }

  Answer image(const std::string& token, const std::string& rest,
               const std::string& slug = "tarnwick-step-1") {
    // The Origin header is sent so the reply's Access-Control-Allow-Origin can be checked.
    return call("GET", "/api/qbanks/" + slug + "/images/" + rest, std::nullopt, token,
                {{"Origin", "vornkeldra://localhost"}});
  }
};

TEST_F(ImagesApi, AnImageIsServedByteForByteWithItsTypeAndHeaders) {
  const std::string token = learner_with_images();
  struct Case {
    std::string path;
    std::string bytes;
    std::string type;
  };
  for (const Case& c :
       {Case{"ecg-1.png", kStrip, "image/png"}, Case{"figures/lv/chart.jpg", kChart, "image/jpeg"},
        Case{"figures/lv/chart%2Ejpg", kChart, "image/jpeg"}}) {
    SCOPED_TRACE(c.path);
    Answer got = image(token, c.path);
    ASSERT_EQ(got.status, 200) << got.text;
    EXPECT_EQ(got.text, c.bytes);
    EXPECT_EQ(got.header("Content-Type"), c.type);
    EXPECT_EQ(got.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got.header("Cache-Control"), "private, max-age=3600");
    // Exactly one Cache-Control header, so the image's caching replaces the default rather than
    // adding to it.
    EXPECT_EQ(got.headers.count("Cache-Control"), 1U);
    EXPECT_EQ(got.header("Access-Control-Allow-Origin"), "vornkeldra://localhost");
  }
  // Everything else still may not be kept.
  EXPECT_EQ(call("GET", "/api/downloads", std::nullopt, token).header("Cache-Control"), "no-store");
}

TEST_F(ImagesApi, OnlyAnOwnerOfTheBankGetsItsImages) {
  const std::string token = learner_with_images();
  EXPECT_EQ(image("", "ecg-1.png").status, 401);
  // A token that does not exist is treated like none at all.
  EXPECT_EQ(image("not-a-token", "ecg-1.png").status, 401);

  const Person other{.name = "Bo Rell",
                     .username = "bo_rell",
                     .email = "bo@example.com",
                     .password = "another horse battery"};
  // Bo is signed in but does not own the bank: 403 with its own code, unlike the 404 for a bank
  // that does not exist.
  const std::string stranger = signed_in(other, kDeviceB);
  Answer not_owned = image(stranger, "ecg-1.png");
  EXPECT_EQ(not_owned.status, 403);
  EXPECT_EQ(not_owned.code(), "QBANK_NOT_OWNED");

  Answer no_bank = image(token, "ecg-1.png", "no-such-bank");
  EXPECT_EQ(no_bank.status, 404);
  EXPECT_EQ(no_bank.code(), "NOT_FOUND");
  Answer no_image = image(token, "ecg-2.png");
  EXPECT_EQ(no_image.status, 404);
  EXPECT_EQ(no_image.code(), "NOT_FOUND");
  EXPECT_EQ(no_image.error(), "This QBank has no image by this name.");
  // Another bank's names are not this bank's.
  add_qbank(token, "tarnwick-step-2");
  // The learner owns tarnwick-step-2, but ecg-1.png belongs only to step 1.
  EXPECT_EQ(image(token, "ecg-1.png", "tarnwick-step-2").status, 404);
}

TEST_F(ImagesApi, PathTricksFindNothing) {
  const std::string token = learner_with_images();
  // The service data folder holds the database; none of these may reach it or anything
  // else on disk, and none may alias a stored name.
  for (const std::string rest :
       {"../../../service.sqlite3", "%2e%2e/%2e%2e/counts", "figures/lv/../lv/chart.jpg",
        "figures%2Flv%2Fchart.jpg", "figures/./lv/chart.jpg", "figures//lv/chart.jpg",
        "ecg-1.png%00", "/ecg-1.png", "%2Fecg-1.png", "ECG-1.PNG", "ecg-1.png/"}) {
    SCOPED_TRACE(rest);
    Answer got = image(token, rest);
    // Either 400 or 404 is accepted; what matters is that nothing is found.
    EXPECT_TRUE(got.status == 404 || got.status == 400) << got.status << " " << got.text;
    EXPECT_TRUE(got.body.is_object()) << got.text;
    // No database error text may leak into the reply.
    EXPECT_EQ(got.text.find("SQLite"), std::string::npos);
  }
}

}  // namespace
}  // namespace vk::service::testing
