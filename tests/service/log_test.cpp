// The log never holds up the thread that writes a line, whatever its reader does.
#include "log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>

namespace vk::service {
namespace {

using namespace std::chrono_literals;

std::string read_available(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

TEST(Log, AReaderThatStopsReadingCostsLinesNotTime) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(::fdopen(ends[1], "w"), &std::fclose);
  ASSERT_TRUE(stream);
  {
    Log log(stream.get(), 64);
    // Far more than the pipe and the queue hold together, while nobody reads.
    auto writing = std::async(std::launch::async, [&] {
      for (int i = 0; i < 20000; ++i) log.line("request " + std::to_string(i));
    });
    ASSERT_EQ(writing.wait_for(10s), std::future_status::ready) << "a line waited for the reader";

    // The reader comes back and finds the lines queued before it stopped, a count of
    // those dropped since, and what is logged from then on.
    std::string seen;
    for (int i = 0; i < 200 && !log.flush(20ms); ++i) seen += read_available(ends[0]);
    log.line("after the reader came back");
    for (int i = 0; i < 200 && seen.find("after the reader came back\n") == std::string::npos;
         ++i) {
      log.flush(20ms);
      seen += read_available(ends[0]);
    }
    EXPECT_NE(seen.find("request 0\n"), std::string::npos) << seen.substr(0, 200);
    EXPECT_NE(seen.find(" lines dropped while the output was not being read\n"), std::string::npos)
        << seen.substr(0, 200);
    EXPECT_NE(seen.find("after the reader came back\n"), std::string::npos);
    // Lines are whole, never cut or merged.
    std::size_t at = 0;
    for (std::size_t next; (next = seen.find('\n', at)) != std::string::npos; at = next + 1) {
      std::string_view line(seen.data() + at, next - at);
      EXPECT_TRUE(line.starts_with("request ") || line.starts_with("log: ") ||
                  line == "after the reader came back")
          << line;
    }
  }
  ::close(ends[0]);
}

TEST(Log, GivesUpOnAStuckReaderWhenDestroyed) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  std::FILE* stream = ::fdopen(ends[1], "w");
  ASSERT_NE(stream, nullptr);
  auto ending = std::async(std::launch::async, [&] {
    Log log(stream, 16);
    for (int i = 0; i < 2000; ++i) log.line(std::string(100, 'x'));
  });
  EXPECT_EQ(ending.wait_for(10s), std::future_status::ready) << "the log waited for its reader";
  // The writer may still be blocked on the pipe: closing the reading end frees it. The
  // stream is left open on purpose, as the writer may still hold it.
  ::close(ends[0]);
}

}  // namespace
}  // namespace vk::service
