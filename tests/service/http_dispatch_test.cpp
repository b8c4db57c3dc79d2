// Where the HTTP front makes each answer: on the I/O thread that read the request, or on a
// worker, as its owner says per request. A long answer on a worker holds up no one else
// on that I/O thread.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace vk::service::testing
