// Every chat road against peers that misbehave in ways the roads must not mistake for an answer:
// a peer that never answers while the request's coroutine is cancelled (its client left), and a
// peer whose reply head is cut off. The handler runs on a runtime loop as a session runs it, with
// a cancellation signal bound to its coroutine.

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/chat_requests.hpp"
#include "support/scripted_peer.hpp"
#include "support/local_model.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/log_capture.hpp"
#include "app/app_state.hpp"
#include "chat/chat_handler.hpp"
#include "types/chat_body_reader.hpp"

namespace quorvane {
namespace {

using namespace quorvane::testing;
using namespace std::chrono_literals;

// Safety net for waits on events; a working road is far quicker.
constexpr auto kWaitLimit = 20s;

// The roads a request can take, each by the request that takes it and the peer it waits on.
struct Road {
  const char* name;
  std::string body;
  http::HeaderList headers;
  bool waits_on_local;  // else on the upstream
};

std::vector<Road> forwarding_roads() {
  return {
      {"pipeline forward", chat_body("gpt-4o", false), {}, false},
      {"local model", chat_body(kLocalModel, false), {}, true},
      {"bypass", chat_body("gpt-4o", false), {{"x-quorvane-bypass", "true"}}, false},
      {"streamed upstream", chat_body("gpt-4o", true), {}, false},
      {"streamed local", chat_body(kLocalModel, true), {}, true},
  };
}

class ChatPeerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_dispatcher(capture_);
    runtime_ = std::move(*http::Runtime::create(1));
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& event : capture_->events())
        std::fprintf(stderr, "  log %s %s\n", std::string(log::level_name(event.level)).c_str(), event.message.c_str());
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (state_ && state_->client.calls_in_flight() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    // The clients are loop-bound: they go while their loop still exists.
    runtime_->block_on([this]() -> boost::asio::awaitable<void> {
      state_.reset();
      co_return;
    }());
    runtime_.reset();
    log::set_dispatcher(nullptr);
  }

  void start(const TestServer& local, const TestServer& upstream) {
    Config config;
    config.llm.endpoint = local.url("/v1/chat/completions");
    config.llm.timeout_secs = 60;
    config.server.upstream_url = upstream.url("/v1");
    config.server.upstream_timeout_secs = 60;
    auto created = AppState::create(std::move(config));
    ASSERT_TRUE(created.has_value()) << created.error().debug();
    state_ = std::make_shared<AppState>(std::move(*created));
  }

  // Starts the handler on the loop with the signal bound to it. The future holds the reply, or
  // nothing when the handler ended by an exception (which a session swallows as well).
  std::future<std::optional<http::Response>> spawn(const Road& road) {
    headers_ = road.headers;
    auto request = read_chat_request_body(road.body);
    EXPECT_TRUE(request.has_value());
    auto done = std::make_shared<std::promise<std::optional<http::Response>>>();
    auto reply = done->get_future();
    boost::asio::post(runtime_->context(), [this, done, request = std::move(*request)]() mutable {
      boost::asio::co_spawn(runtime_->context(), route_chat_request(state_->chat(), headers_, std::move(request)),
                            boost::asio::bind_cancellation_slot(
                                signal_.slot(), [done](std::exception_ptr failure, http::Response response) {
                                  if (failure) done->set_value(std::nullopt);
                                  else done->set_value(std::move(response));
                                }));
    });
    return reply;
  }

  void client_leaves() {
    boost::asio::post(runtime_->context(), [this] { signal_.emit(boost::asio::cancellation_type::terminal); });
  }

  Stats stats() const {
    return state_->stats->read([](const Stats& s) { return s; });
  }

  std::vector<std::string> warnings_and_errors() const {
    std::vector<std::string> found;
    for (const auto& event : capture_->events())
      if (event.level <= log::Level::Warn) found.push_back(event.message);
    return found;
  }
  bool logged_prefix(log::Level level, std::string_view prefix) const {
    for (const auto& event : capture_->events())
      if (event.level == level && event.message.starts_with(prefix)) return true;
    return false;
  }

  std::unique_ptr<http::Runtime> runtime_;
  std::shared_ptr<AppState> state_;
  http::HeaderList headers_;
  boost::asio::cancellation_signal signal_;
  std::shared_ptr<log::CaptureDispatcher> capture_ = std::make_shared<log::CaptureDispatcher>(log::Level::Debug);
};

// A local model server that classifies every request as needing the upstream, and answers each
// forward with `forward`.
TestServer::Handler classifying_local(std::function<TestReply(const TestRequest&)> forward) {
  return [forward = std::move(forward)](const TestRequest& request) {
    if (is_classification(request)) return completion_reply(R"({"intent":"ARCHITECTURE","confidence":0.9})");
    return forward(request);
  };
}

TestReply never_answers(const TestRequest&) { return TestReply{.hang = true}; }

TEST_F(ChatPeerFaults, ClientLeavingWhileAPeerIsAskedEndsThatCallQuietly) {
  struct Case {
    Road road;
    bool classification_hangs = false;
  };
  std::vector<Case> cases;
  cases.push_back({{"classification", chat_body("gpt-4o", false), {}, true}, true});
  for (auto& road : forwarding_roads()) cases.push_back({road});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.road.name);
    TestServer local(c.classification_hangs ? TestServer::Handler(never_answers) : classifying_local(never_answers));
    TestServer upstream(never_answers);
    start(local, upstream);
    capture_->clear();
    TestServer& waited_on = c.road.waits_on_local ? local : upstream;
    // A pipeline request asks the local model first and only then the upstream.
    const std::size_t requests_before = (!c.road.waits_on_local && c.road.name == std::string("pipeline forward")) ? 2 : 1;

    auto reply = spawn(c.road);
    ASSERT_TRUE(TestServer::eventually([&] { return local.requests().size() + upstream.requests().size() == requests_before; },
                                       kWaitLimit));
    ASSERT_TRUE(TestServer::eventually([&] { return !waited_on.requests().empty(); }, kWaitLimit));
    const Stats before = stats();
    client_leaves();

    ASSERT_EQ(reply.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(TestServer::eventually([&] { return waited_on.closed_by_client() == 1; }, kWaitLimit));
    EXPECT_EQ(local.requests().size() + upstream.requests().size(), requests_before) << "no fallback work";
    EXPECT_EQ(stats(), before);
    EXPECT_EQ(warnings_and_errors(), std::vector<std::string>{});
    EXPECT_EQ(state_->client.calls_in_flight(), 0u);

    runtime_->block_on([this]() -> boost::asio::awaitable<void> {
      state_.reset();
      co_return;
    }());
    signal_.slot().clear();
  }
}

TEST_F(ChatPeerFaults, CutOffHeadIsAFailureToCallThePeerOnEveryRoad) {
  const std::vector<std::string> cut_heads = {
      "HTTP/1.1 200 OK\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Le",
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 10\r\n",
  };
  struct Expected {
    const char* message_prefix;
    const char* log_prefix;  // nullptr: the road logs nothing
  };
  const std::map<std::string, Expected> expected = {
      {"pipeline forward", {"Upstream error: Failed to call upstream: request to ", "Non-stream connect failed (model=gpt-4o "}},
      {"local model", {"Upstream error: Failed to call local LLM: request to ", "Local LLM failed (model=" }},
      {"bypass", {"Upstream error: Failed to call upstream: request to ", nullptr}},
      {"streamed upstream", {"Upstream error: Failed to call upstream: request to ", "Stream connect failed (model=gpt-4o "}},
      {"streamed local", {"Upstream error: Failed to call upstream: request to ", "Local LLM stream failed (model="}},
  };

  for (const auto& head : cut_heads) {
    for (const auto& road : forwarding_roads()) {
      SCOPED_TRACE(std::string(road.name) + " / " + head);
      const auto cut = [head](const TestRequest&) { return TestReply{.parts = {head}, .close = true}; };
      TestServer local(classifying_local(cut));
      TestServer upstream(cut);
      start(local, upstream);
      capture_->clear();

      auto reply = spawn(road);
      ASSERT_EQ(reply.wait_for(kWaitLimit), std::future_status::ready);
      auto response = reply.get();
      ASSERT_TRUE(response.has_value());
      EXPECT_EQ(response->status, 502);
      const auto* body = std::get_if<std::string>(&response->body);
      ASSERT_NE(body, nullptr);
      const auto json = nlohmann::json::parse(*body);
      EXPECT_EQ(json["error"]["code"], "UPSTREAM_ERROR");
      const std::string message = json["error"]["message"];
      const auto& want = expected.at(road.name);
      EXPECT_TRUE(message.starts_with(want.message_prefix)) << message;
      EXPECT_TRUE(message.ends_with(" failed")) << message;
      if (want.log_prefix) {
        EXPECT_TRUE(logged_prefix(log::Level::Error, want.log_prefix));
        EXPECT_TRUE(logged_prefix(log::Level::Error, want.log_prefix) &&
                    std::ranges::any_of(capture_->events(), [](const log::CapturedEvent& e) {
                      return e.message.find("connection closed before the response head was complete") !=
                             std::string::npos;
                    }));
      } else {
        EXPECT_EQ(warnings_and_errors(), std::vector<std::string>{});
      }
      // Nothing was answered, so nothing but a stream's start is counted.
      const Stats counted = stats();
      EXPECT_EQ(counted.local.requests + counted.remote.requests + counted.remote.bypass_requests +
                    counted.llm.requests,
                0u);

      runtime_->block_on([this]() -> boost::asio::awaitable<void> {
        state_.reset();
        co_return;
      }());
    }
  }
}

}  // namespace
}  // namespace quorvane
