#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"

namespace vk::bridge {

inline constexpr std::string_view kSaveText = "dialog:save_text";
// The most text one call may save: far beyond any notebook, and a bound on what a page can
// make the host hold and write.
inline constexpr std::size_t kMaxSaveTextBytes = 20U * 1024U * 1024U;

// What the learner did with the save dialog: cancelled it, chose a path, or chose a place
// the program cannot write to as a file (`failure` says so in words).
struct SaveChoice {
  bool cancelled = false;
  std::string path = {};
  std::string failure = {};
};

// Shows the save dialog with the suggested file name and reports the choice, once, on the
// main thread.
using SavePathChooser =
    std::function<void(const std::string& suggested_name, std::function<void(SaveChoice)> chosen)>;

// Writes the text to the path and reports, once, on the main thread: nothing on success,
// else what went wrong in words.
using TextWriter = std::function<void(const std::string& path, std::string text,
                                      std::function<void(std::optional<std::string>)> done)>;

// Writes `text` to `path` through a temporary file in the same folder that is renamed over
// it, so that the file holds either the whole new text or what it held before. A symbolic
// link at `path` is replaced, never written through. Nothing on success, else a sentence.
std::optional<std::string> write_file_atomically(const std::string& path, std::string_view text);

// dialog:save_text {suggestedName, text} → {saved: true, name} | {saved: false} when the
// learner cancelled. The arguments are checked before the dialog shows; the text goes only
// to the path the learner chose.
void save_text(const nlohmann::json& args, const SavePathChooser& choose, const TextWriter& write,
               const Settle& settle);

}  // namespace vk::bridge
