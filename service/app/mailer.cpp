/*
 * Builds plain-text account emails and writes them out as files. Each compose function starts from
 * headers, which fixes the sender, quotes or encodes the recipient's display name and ends with
 * the blank line before the body; rfc5322_date supplies the Date value. Outbox::deliver writes a
 * hidden .partial file, flushes it, renames it to .eml and flushes the folder, and
 * remove_partial_files clears files an interrupted delivery left.
 */
#include "mailer.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

namespace vk::service {

namespace {

constexpr std::string_view kFrom = "Vorn Keldra <no-reply@vornkeldra.app>";

// Rejects control characters, DEL, every non-ASCII byte, the quote and the backslash, so the name
// can sit between double quotes with nothing to escape and no line break reaches the header.
bool is_plain_ascii_phrase(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

// A display name that cannot break out of its header: quoted when plain ASCII,
// otherwise an RFC 2047 encoded word (UTF-8, base64).
std::string encode_display_name(std::string_view name) {
  std::string out;
  if (is_plain_ascii_phrase(name)) {
    out.append("\"").append(name).append("\"");
    return out;
  }
  // Example: "Zoë" has the non-ASCII bytes C3 AB, so its four UTF-8 bytes become
  // "=?UTF-8?B?Wm/Dqw==?=".
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string encoded(sodium_base64_ENCODED_LEN(name.size(), kVariant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(name.data()), name.size(), kVariant);
  // The computed length leaves room for a terminating NUL, which is cut off here so the encoded
  // word ends at its last base64 character.
  encoded.resize(encoded.find('\0'));
  out.append("=?UTF-8?B?").append(encoded).append("?=");
  return out;
}

// Closes its descriptor on scope exit; a negative value, as open returns on failure, is never
// closed.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// write may accept only part of the data, so the loop advances past what was written; an
// interrupted call is retried and any other error gives false.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string headers(std::string_view to_name, std::string_view to_address, std::string_view subject,
                    std::string_view date, std::string_view message_id) {
  std::string m;
  m += "From: " + std::string(kFrom) + "\n";
  m += "To: " + encode_display_name(to_name) + " <" + std::string(to_address) + ">\n";
  m += "Subject: " + std::string(subject) + "\n";
  m += "Date: " + std::string(date) + "\n";
  m += "Message-ID: <" + std::string(message_id) + ">\n";
  m += "MIME-Version: 1.0\n";
  m += "Content-Type: text/plain; charset=UTF-8\n";
  m += "Content-Transfer-Encoding: 8bit\n";
  m += "\n";
  return m;
}

}  // namespace

std::string rfc5322_date(std::int64_t unix_ms) {
  // Integer division drops the milliseconds; gmtime_r yields UTC, hence the literal +0000, and 64
  // bytes hold the 31 characters this format gives for a four-digit year.
  std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 64> text{};
  std::size_t n = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return std::string(text.data(), n);
}

std::string compose_verification_email(const VerificationEmail& email) {
  std::string m =
      headers(email.to_name, email.to_address, "Verify your email address for Vorn Keldra",
              email.date, email.message_id);
  m += "Hello " + std::string(email.to_name) + ",\n";
  m += "\n";
  m += "Welcome to Vorn Keldra. Open this link to verify your email address:\n";
  m += "\n";
  m += std::string(email.link) + "\n";
  m += "\n";
  m += "The link works for 7 days. Once your address is verified you can sign in.\n";
  m += "If you did not create an account, you can ignore this email.\n";
  m += "\n";
  m += "\xE2\x80\x94 Vorn Keldra\n";
  return m;
}

std::string compose_signup_notice_email(const SignupNoticeEmail& email) {
  std::string m =
      headers(email.to_name, email.to_address, "Someone tried to sign up with your email address",
              email.date, email.message_id);
  m += "Hello " + std::string(email.to_name) + ",\n";
  m += "\n";
  m += "Someone just tried to create a new Vorn Keldra account with this email address.\n";
  m += "It already belongs to your account (username " + std::string(email.username) + "), so no\n";
  m += "account was created and nothing in yours has changed.\n";
  m += "\n";
  m += "If that was you, sign in with your username or this email address instead.\n";
  m += "If it was not you, you can ignore this email.\n";
  m += "\n";
  m += "\xE2\x80\x94 Vorn Keldra\n";
  return m;
}

std::string compose_sign_in_link_email(const SignInLinkEmail& email) {
  std::string m = headers(email.to_name, email.to_address, "Your sign-in link for Vorn Keldra",
                          email.date, email.message_id);
  m += "Hello " + std::string(email.to_name) + ",\n";
  m += "\n";
  m += "Someone has been trying many wrong passwords on your Vorn Keldra account, so\n";
  m += "signing in on a new device takes one more step. Your password was just entered\n";
  m += "correctly on a new device (" + std::string(email.device_label) + ").\n";
  m += "\n";
  m += "If that was you, open this link, then sign in on that device again:\n";
  m += "\n";
  m += std::string(email.link) + "\n";
  m += "\n";
  m += "The link works once, for " + std::string(email.valid_for) + ".\n";
  m += "If it was not you, do not open the link: someone else knows your password.\n";
  m += "\n";
  m += "\xE2\x80\x94 Vorn Keldra\n";
  return m;
}

Outbox::Outbox(std::filesystem::path folder) : folder_(std::move(folder)) {}

Result<std::filesystem::path> Outbox::deliver(std::string_view message) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return internal_error();

  // Eight random bytes make 16 hex digits plus the terminator sodium_bin2hex writes, hence 17
  // chars; two deliveries in one second are unlikely to share a name, and O_EXCL refuses one that
  // exists rather than overwrite it.
  std::array<unsigned char, 8> random{};
  randombytes_buf(random.data(), random.size());
  std::array<char, 17> suffix{};
  sodium_bin2hex(suffix.data(), suffix.size(), random.data(), random.size());
  std::string name = std::to_string(::time(nullptr)) + "-" + suffix.data();

  // The leading dot and .partial suffix are exactly what remove_partial_files looks for.
  std::filesystem::path partial = folder_ / ("." + name + ".partial");
  std::filesystem::path final_path = folder_ / (name + ".eml");
  bool written = false;
  {
    // The descriptor closes at the end of this block, before the rename; fsync makes the contents
    // durable first, so a file under the final name is never half written.
    UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return internal_error();
    written = write_all(fd.get(), message) && ::fsync(fd.get()) == 0;
  }
  if (written) std::filesystem::rename(partial, final_path, ec);
  // Any failed step removes the partial file, ignoring errors of that removal, and reports an
  // internal error.
  if (!written || ec) {
    std::filesystem::remove(partial, ec);
    return internal_error();
  }
  // Failing to open the folder skips this flush but still returns the delivered path.
  UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // the rename itself must survive a crash
  return final_path;
}

void Outbox::discard(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

void Outbox::remove_partial_files() {
  std::error_code ec;
  // With an error code the iteration is empty when the folder is missing or unreadable, so nothing
  // happens then.
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".partial")) discard(entry.path());
  }
}

}  // namespace vk::service
