// Where the HTTP front makes each answer: on the I/O thread that read the request, or on a
// worker, as its owner says per request. A long answer on a worker holds up no one else
// on that I/O thread.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_front.hpp"

namespace vk::service::testing {
namespace {

using namespace std::chrono_literals;

TEST(HttpDispatch, TheOwnerSaysWhichRequestsAWorkerAnswers) {
  std::promise<void> release_slow;
  std::shared_future<void> slow_released = release_slow.get_future().share();
  std::mutex mutex;
  std::map<std::string, std::thread::id> answered_on;
  HttpFront::Callbacks callbacks{
      .answer =
          [&](HttpRequest& request) {
            {
              std::lock_guard lock(mutex);
              answered_on[request.method + " " + request.path] = std::this_thread::get_id();
            }
            // Held until the test has seen another request answered meanwhile.
            if (request.path == "/slow") slow_released.wait_for(60s);
            HttpResponse response;
            response.body = request.path;
            return response;
          },
      // A read sent to a worker, and a write kept on the I/O thread.
      .on_io_thread = [](const HttpRequest& request) { return request.path != "/slow"; },
      .refuse =
          [](Refusal, std::string_view) {
            HttpResponse refused;
            refused.status = 400;
            return refused;
          },
      .fault = [](std::string_view) {}};
  // One I/O thread, so that the quick request shares it with the slow one.
  auto bound = HttpFront::bind("127.0.0.1", 0, HttpLimits{}, 1, 2, std::move(callbacks));
  ASSERT_TRUE(bound.ok());
  HttpFront& front = *bound.value();
  std::thread::id io_thread;
  std::thread runner([&] {
    io_thread = std::this_thread::get_id();
    front.run();
  });

  auto client = [&] {
    auto made = std::make_unique<httplib::Client>("127.0.0.1", front.port());
    made->set_read_timeout(30, 0);
    return made;
  };
  auto slow = std::async(std::launch::async, [&] { return client()->Get("/slow"); });
  // The slow answer is being made before the others are asked for.
  for (int i = 0; i < 3000; ++i) {
    std::lock_guard lock(mutex);
    if (answered_on.contains("GET /slow")) break;
    std::this_thread::sleep_for(10ms);
  }
  auto quick = client()->Get("/quick");
  auto posted = client()->Post("/write", "{}", "application/json");
  release_slow.set_value();
  auto slow_result = slow.get();

  ASSERT_TRUE(quick && posted && slow_result);
  EXPECT_EQ(quick->body, "/quick");
  EXPECT_EQ(posted->body, "/write");
  EXPECT_EQ(slow_result->body, "/slow");
  front.stop();
  runner.join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(answered_on["GET /quick"], io_thread);
  EXPECT_EQ(answered_on["POST /write"], io_thread);
  EXPECT_NE(answered_on["GET /slow"], io_thread);
}

// On a crowded machine the quick answers made on the I/O threads must not queue for a
// core behind the workers' slow ones: every worker runs at a lower priority, the I/O
// threads at the process's own.
TEST(HttpDispatch, EveryWorkerRunsBelowTheIoThreads) {
  constexpr int kWorkers = 3;
  std::mutex mutex;
  std::condition_variable all_in;
  std::map<std::thread::id, int> worker_nice;
  int io_nice = 0;
  auto nice_here = [] {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  };
  if (nice_here() >= 19) GTEST_SKIP() << "the test runs at the lowest priority already";
  HttpFront::Callbacks callbacks{
      .answer =
          [&](HttpRequest& request) {
            std::unique_lock lock(mutex);
            if (request.path == "/quick") {
              io_nice = nice_here();
            } else {
              worker_nice[std::this_thread::get_id()] = nice_here();
              // Held until every worker holds one, so that each request has a thread of
              // its own.
              all_in.notify_all();
              all_in.wait_for(lock, 60s, [&] { return worker_nice.size() == kWorkers; });
            }
            return HttpResponse{};
          },
      .on_io_thread = [](const HttpRequest& request) { return request.path == "/quick"; },
      .refuse =
          [](Refusal, std::string_view) {
            HttpResponse refused;
            refused.status = 400;
            return refused;
          },
      .fault = [](std::string_view) {}};
  auto bound = HttpFront::bind("127.0.0.1", 0, HttpLimits{}, 1, kWorkers, std::move(callbacks));
  ASSERT_TRUE(bound.ok());
  HttpFront& front = *bound.value();
  std::thread runner([&] { front.run(); });

  auto get = [&](const std::string& path) {
    httplib::Client client("127.0.0.1", front.port());
    client.set_read_timeout(60, 0);
    auto result = client.Get(path);
    return result && result->status == 200;
  };
  std::vector<std::future<bool>> slow;
  for (int i = 0; i < kWorkers; ++i) {
    slow.push_back(std::async(std::launch::async, get, "/slow/" + std::to_string(i)));
  }
  EXPECT_TRUE(get("/quick"));
  for (auto& answer : slow) EXPECT_TRUE(answer.get());
  front.stop();
  runner.join();

  std::lock_guard lock(mutex);
  ASSERT_EQ(worker_nice.size(), static_cast<std::size_t>(kWorkers));
  const int process_nice = nice_here();
  EXPECT_EQ(io_nice, process_nice);
  for (const auto& [thread, nice] : worker_nice) {
    EXPECT_GT(nice, io_nice) << "a worker runs at the I/O threads' priority";
  }
}

}  // namespace
}  // namespace vk::service::testing
