/*
 * Imports question banks into the store: one already-checked bank by slug, or the built-in sample
 * banks. import_qbank refuses a bank whose slug differs, then lets the store pull each image
 * through a reader that refuses bytes no longer matching what the check saw, and maps the outcome
 * to a validation error naming the image, a store failure, not-found or the import counts.
 * import_samples skips any sample whose question count is missing or above zero, checks its text
 * against the built-in images, imports it through import_qbank and stops at the first error.
 */
#include "qbank_content.hpp"

#include "store_failure.hpp"

namespace vk::service {

QbankContent::QbankContent(Store& store, WallClock clock)
    : store_(store), now_(or_system_clock(std::move(clock))) {}

Result<QbankImportCounts> QbankContent::import_qbank(std::string_view slug, const QbankFile& bank,
                                                     const QbankImageSource& images) {
  if (bank.slug != slug) {
    return validation_error("slug",
                            "The bank's slug is " + bank.slug + ", not " + std::string(slug) + ".");
  }
  // The files were checked before the import began; one that changed since is refused
  // rather than stored unchecked.
  std::string changed;
  // Re-reads each image as the store asks for it and records the name of one that fails in
  // `changed`; that is how a failure caused by an image is told apart from any other failure of
  // the store, which reaches this code as the same error.
  auto checked_bytes = [&](const QbankImage& image) -> std::optional<std::string> {
    std::optional<std::string> bytes;
    if (images) bytes = images(image.name);
    // With no image source every image fails; otherwise the size must equal the checked size, and
    // the type read from the first kImageHeadBytes bytes must equal the checked type.
    if (!bytes || bytes->size() != image.size ||
        image_media_type(std::string_view(*bytes).substr(0, kImageHeadBytes)) != image.media_type) {
      changed = image.name;
      return std::nullopt;
    }
    return bytes;
  };
  auto imported = store_.import_questions(slug, bank, checked_bytes, now_());
  if (!imported && !changed.empty()) {
    return validation_error("images", "The image " + changed +
                                          " could not be read, or changed after it was "
                                          "checked; import the bank again.");
  }
  if (!imported) return store_failure(imported.error());
  // The store answers with no counts when no QBank has this slug.
  if (!imported.value())
    return not_found("There is no QBank with the slug " + std::string(slug) + ".");
  return *imported.value();
}

Result<std::vector<std::string>> QbankContent::import_samples(
    std::span<const SampleQbank> samples) {
  std::vector<std::string> imported;
  for (const SampleQbank& sample : samples) {
    VK_TRY_OR(count, store_.question_count(sample.slug), store_failure);
    if (!count.value() || *count.value() > 0) continue;
    // Their images are built in beside them, named as the banks name them.
    auto find = [](std::string_view name) -> std::optional<std::string_view> {
      for (const SampleImage& image : sample_qbank_images()) {
        if (image.name == name) return image.bytes;
      }
      return std::nullopt;
    };
    QbankCheck check{.slug = std::string(sample.slug),
                     .image_file = [&find](std::string_view name) -> std::optional<QbankImageFile> {
                       auto bytes = find(name);
                       if (!bytes) return std::nullopt;
                       return QbankImageFile{
                           .size = bytes->size(),
                           .head = std::string(bytes->substr(0, kImageHeadBytes))};
                     }};
    QbankParse parsed = parse_qbank(sample.text, check);
    if (!parsed.bank) {
      return startup_error("the sample bank " + std::string(sample.slug) +
                           " is invalid: " + parsed.errors.front().text());
    }
    auto done = import_qbank(sample.slug, *parsed.bank,
                             [&find](std::string_view name) -> std::optional<std::string> {
                               auto bytes = find(name);
                               if (!bytes) return std::nullopt;
                               return std::string(*bytes);
                             });
    if (!done) return std::move(done).take_error();
    imported.emplace_back(sample.slug);
  }
  return imported;
}

}  // namespace vk::service
