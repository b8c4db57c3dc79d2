#include "qbank_content.hpp"

#include <chrono>

namespace vk::service {

namespace {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

QbankContent::QbankContent(Store& store) : store_(store) {}

Result<QbankImportCounts> QbankContent::import_qbank(std::string_view slug, const QbankFile& bank) {
  if (bank.slug != slug) {
    return validation_error("slug",
                            "The bank's slug is " + bank.slug + ", not " + std::string(slug) + ".");
  }
  auto imported = store_.import_questions(slug, bank, now_ms());
  if (!imported) return internal_error();
  if (!imported.value())
    return not_found("There is no QBank with the slug " + std::string(slug) + ".");
  return *imported.value();
}

Result<std::vector<std::string>> QbankContent::import_samples(
    std::span<const SampleQbank> samples) {
  std::vector<std::string> imported;
  for (const SampleQbank& sample : samples) {
    auto count = store_.question_count(sample.slug);
    if (!count) return internal_error();
    if (!count.value() || *count.value() > 0) continue;
    // The samples carry no images; a name in one is a fault of the build, not a file
    // to look for.
    QbankParse parsed = parse_qbank(
        sample.text, QbankCheck{.slug = std::string(sample.slug), .image_exists = nullptr});
    if (!parsed.bank) {
      return startup_error("the sample bank " + std::string(sample.slug) +
                           " is invalid: " + parsed.errors.front().text());
    }
    auto done = import_qbank(sample.slug, *parsed.bank);
    if (!done) return std::move(done).take_error();
    imported.emplace_back(sample.slug);
  }
  return imported;
}

}  // namespace vk::service
