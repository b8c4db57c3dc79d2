#include "mailer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "service_fixture.hpp"

namespace vk::service {
namespace {

const std::string kLink =
    "https://study.example/api/auth/verify?token=1Hv_2z_Nf6MrUEImxAhwFF4kDDhYgf0-i83cS-90uFE";

std::string compose(std::string_view name) {
  return compose_verification_email({.to_name = name,
                                     .to_address = "ada@example.com",
                                     .link = kLink,
                                     .date = "Tue, 04 Mar 2025 10:15:00 +0000",
                                     .message_id = "abc@vornkeldra.app"});
}

TEST(Mailer, TheLinkStandsWholeOnALineOfItsOwn) {
  std::string message = compose("Ada Quill");
  EXPECT_NE(message.find("\n\n" + kLink + "\n\n"), std::string::npos);
  std::size_t body = message.find("\n\n");
  ASSERT_NE(body, std::string::npos);
  std::string head = message.substr(0, body);
  for (const char* header :
       {"From: Vorn Keldra <no-reply@vornkeldra.app>", "To: \"Ada Quill\" <ada@example.com>",
        "Subject: Verify your email address for Vorn Keldra",
        "Date: Tue, 04 Mar 2025 10:15:00 +0000", "Message-ID: <abc@vornkeldra.app>",
        "MIME-Version: 1.0", "Content-Type: text/plain; charset=UTF-8",
        "Content-Transfer-Encoding: 8bit"}) {
    EXPECT_NE(head.find(header), std::string::npos) << header;
  }
}

TEST(Mailer, DisplayNamesCannotBreakOutOfTheirHeader) {
  struct Case {
    const char* name;
    const char* to;
  };
  const Case cases[] = {
      {"Ada Quill", "To: \"Ada Quill\" <ada@example.com>"},
      {"Zoë", "To: =?UTF-8?B?Wm/Dqw==?= <ada@example.com>"},
      {"Eve\"\nBcc: x@y", "To: =?UTF-8?B?RXZlIgpCY2M6IHhAeQ==?= <ada@example.com>"},
      {"Back\\slash", "To: =?UTF-8?B?QmFja1xzbGFzaA==?= <ada@example.com>"},
  };
  for (const Case& c : cases) {
    std::string message = compose(c.name);
    EXPECT_NE(message.find(std::string(c.to) + "\n"), std::string::npos) << c.name;
    std::string head = message.substr(0, message.find("\n\n"));
    EXPECT_EQ(head.find("\nBcc:"), std::string::npos) << c.name;
  }
}

TEST(Mailer, DeliveryWritesWholeFilesOnly) {
  testing::TempDir dir;
  Outbox outbox(dir.path() / "outbox");
  auto first = outbox.deliver("one");
  auto second = outbox.deliver("two");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.value(), second.value());
  EXPECT_EQ(first->extension(), ".eml");
  std::ifstream in(first.value());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "one");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "outbox")) {
    EXPECT_EQ(entry.path().extension(), ".eml");  // no partial files left behind
    ++files;
  }
  EXPECT_EQ(files, 2u);
  outbox.discard(first.value());
  EXPECT_FALSE(std::filesystem::exists(first.value()));
}

TEST(Mailer, DeliveryIntoAnUnwritablePlaceFailsAsAValue) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a-file") << "x";
  Outbox outbox(dir.path() / "a-file" / "outbox");
  auto result = outbox.deliver("one");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(http_status(result.error()), 500);
}

TEST(Mailer, DatesAreRfc5322) {
  EXPECT_EQ(rfc5322_date(0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(rfc5322_date(1741083300123), "Tue, 04 Mar 2025 10:15:00 +0000");
}

}  // namespace
}  // namespace vk::service
