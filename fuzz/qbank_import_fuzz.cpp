// libFuzzer target: a bank file's text through the checker and, when the checker takes
// it, into a real store, as `import-qbank` does. Besides memory errors and undefined
// behaviour it checks what the importer promises: a refused file names each fault with a
// line and a message; a file that passes holds only what the format allows; importing it
// accounts for every question; and importing the same file again changes nothing.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "database.hpp"
#include "qbank_content.hpp"
#include "qbank_format.hpp"
#include "store.hpp"

namespace {

using namespace vk::service;

constexpr std::string_view kSlug = "tarnwick-step-1";

void check(bool condition, std::string_view what) {
  if (!condition) {
    std::fprintf(stderr, "qbank import fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

struct Fixture {
  std::filesystem::path folder;
  std::unique_ptr<Store> store;

  Fixture() {
    // /dev/shm keeps SQLite's files in memory, so the fuzzer is not bound by the disk.
    std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    folder = base / ("vk-qbank-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto opened = Store::open(folder / "service.sqlite3", [](std::string_view line) {
      std::fprintf(stderr, "database: %.*s\n", static_cast<int>(line.size()), line.data());
    });
    check(static_cast<bool>(opened), "the store did not open");
    store = std::move(opened).value();
  }

  ~Fixture() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

bool listed(std::span<const QbankCategory> list, const std::string& code) {
  for (const QbankCategory& category : list) {
    if (category.code == code) return true;
  }
  return false;
}

void check_bank(const QbankFile& bank) {
  check(bank.slug == kSlug, "a bank for another QBank was taken");
  check(!bank.questions.empty(), "a bank without questions was taken");
  std::set<std::string> ids;
  for (const QbankQuestion& q : bank.questions) {
    check(ids.insert(q.id).second, "two questions with one id were taken");
    check(q.answer >= 'A' && q.answer <= 'E', "an answer outside A to E was taken");
    check(listed(qbank_subjects(), q.subject) && listed(qbank_systems(), q.system),
          "a subject or system outside the lists was taken");
    std::set<std::string> texts;
    for (const std::string& option : q.options) texts.insert(comparable_text(option));
    check(texts.size() == q.options.size(), "two options that look the same were taken");
    for (const std::string& image : q.images) {
      check(image_name_problem(image).empty(), "an unsafe image name was taken");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Images whose name has an even length exist (a PNG of the name's own bytes), so both
  // answers of the check are met.
  auto image_bytes = [](std::string_view name) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(name);
  };
  QbankParse parse = parse_qbank(
      text, QbankCheck{.slug = std::string(kSlug),
                       .image_file = [&](std::string_view name) -> std::optional<QbankImageFile> {
                         if (name.size() % 2 != 0) return std::nullopt;
                         std::string bytes = image_bytes(name);
                         return QbankImageFile{.size = bytes.size(),
                                               .head = bytes.substr(0, kImageHeadBytes)};
                       }});
  if (!parse.bank) {
    check(!parse.errors.empty(), "a file was refused without a reason");
    for (const QbankFormatError& error : parse.errors) {
      check(!error.message.empty(), "a fault without a message");
    }
    return 0;
  }
  check(parse.errors.empty(), "a file was taken with faults");
  check_bank(*parse.bank);

  QbankContent content(*fixture().store);
  auto source = [&](std::string_view name) -> std::optional<std::string> {
    return image_bytes(name);
  };
  auto first = content.import_qbank(kSlug, *parse.bank, source);
  check(static_cast<bool>(first), "a checked bank could not be imported");
  check(static_cast<std::size_t>(first.value().added + first.value().updated) ==
            parse.bank->questions.size(),
        "an import lost count of questions");
  auto again = content.import_qbank(kSlug, *parse.bank, source);
  check(static_cast<bool>(again), "a checked bank could not be imported twice");
  check(again.value().added == 0 && again.value().retired == 0 &&
            static_cast<std::size_t>(again.value().updated) == parse.bank->questions.size(),
        "importing the same bank again changed what it holds");
  return 0;
}
