#include "bridge/save_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "bridge/args.hpp"

namespace vk::bridge {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxFileNameBytes = 255;  // NAME_MAX of the usual file systems

ArgError invalid(std::string_view key, std::string_view why) {
  return {"invalid args `" + std::string(key) + "` for command `" + std::string(kSaveText) +
          "`: " + std::string(why)};
}

// A name the dialog may offer: one file name, never a path.
std::optional<ArgError> check_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return invalid("suggestedName", "not a file name");
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return invalid("suggestedName", "a file name, not a path");
  }
  if (name.size() > kMaxFileNameBytes) return invalid("suggestedName", "longer than 255 bytes");
  return std::nullopt;
}

std::string reason(int error) { return std::generic_category().message(error); }

std::string could_not_save(const std::filesystem::path& path, const std::string& why) {
  return "Could not save “" + path.filename().string() + "”: " + why + ".";
}

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    created_ = fd_ >= 0;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool opened() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes it, reporting what close() found (a delayed write error).
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace

std::optional<std::string> write_file_atomically(const std::string& path, std::string_view text) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  if (!target.is_absolute() || !target.has_filename()) {
    return "Could not save to “" + path + "”: not a path to a file.";
  }
  struct stat existing {};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return could_not_save(target, "it is a folder");

  // Hidden, beside the target, so the rename stays within one file system.
  std::string temp_path = target.parent_path().string();
  temp_path.append("/.").append(target.filename().string()).append(".XXXXXX");
  TempFile temp(std::move(temp_path));
  if (!temp.opened()) return could_not_save(target, reason(errno));
  // An existing file keeps its permissions; a new one is readable by others, as an editor's.
  const mode_t mode = exists && S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : 0644;
  if (::fchmod(temp.fd(), mode) != 0) return could_not_save(target, reason(errno));
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(temp.fd(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return could_not_save(target, reason(errno));
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd()) != 0 || !temp.close()) return could_not_save(target, reason(errno));
  if (::rename(temp.path().c_str(), path.c_str()) != 0) {
    return could_not_save(target, reason(errno));
  }
  temp.keep();
  // The rename itself reaches the disk with the folder.
  const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return std::nullopt;
}

void save_text(const json& args, const SavePathChooser& choose, const TextWriter& write,
               const Settle& settle) {
  Arg<std::string> name = required_string(args, kSaveText, "suggestedName");
  if (auto* error = std::get_if<ArgError>(&name)) return settle(Reply::failure(error->message));
  if (auto error = check_file_name(std::get<std::string>(name))) {
    return settle(Reply::failure(error->message));
  }
  Arg<std::string> text = required_string(args, kSaveText, "text");
  if (auto* error = std::get_if<ArgError>(&text)) return settle(Reply::failure(error->message));
  if (std::get<std::string>(text).size() > kMaxSaveTextBytes) {
    return settle(Reply::failure(invalid("text", "larger than 20 MB").message));
  }

  choose(std::get<std::string>(name),
         [write, settle,
          text = std::get<std::string>(std::move(text))](const SaveChoice& choice) mutable {
           if (choice.cancelled) return settle(Reply::success({{"saved", false}}));
           if (!choice.failure.empty()) return settle(Reply::failure(choice.failure));
           const std::string file_name = std::filesystem::path(choice.path).filename().string();
           write(choice.path, std::move(text),
                 [settle, file_name](const std::optional<std::string>& failure) {
                   if (failure) return settle(Reply::failure(*failure));
                   settle(Reply::success({{"saved", true}, {"name", file_name}}));
                 });
         });
}

}  // namespace vk::bridge
