#pragma once
// A stand-in local model server for the classifier's and the pipeline's tests: a loopback server
// whose answers are scripted per test, chat-completion records around a chosen answer text, and
// a port that refuses connections.

#include <boost/asio.hpp>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "support/scripted_peer.hpp"
#include "support/client_calls.hpp"
#include "support/proxy_process.hpp"
#include "support/held_port.hpp"
#include "support/log_capture.hpp"

namespace quorvane::testing {

// A chat-completion answer whose first choice says `content`.
inline std::string completion_body(std::string_view content) {
  const nlohmann::json record = {
      {"id", "chatcmpl-1"},
      {"object", "chat.completion"},
      {"created", 1700000000},
      {"model", "local"},
      {"choices",
       {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}},
      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}},
  };
  return record.dump();
}

inline TestReply completion_reply(std::string_view content) {
  return reply(200, "OK", completion_body(content), "Content-Type: application/json\r\n");
}

// A loopback URL on which nothing listens.
inline std::string refused_url() { return refused_loopback_url("/v1/chat/completions"); }

// Installs a capturing log dispatcher for the life of the object.
struct LogCapture {
  std::shared_ptr<log::CaptureDispatcher> sink = std::make_shared<log::CaptureDispatcher>();
  LogCapture() { log::set_dispatcher(sink); }
  ~LogCapture() { log::set_dispatcher(nullptr); }

  // The messages of one target, in order.
  std::vector<log::CapturedEvent> of(std::string_view target) const {
    std::vector<log::CapturedEvent> out;
    for (auto& e : sink->events())
      if (e.target == target) out.push_back(e);
    return out;
  }
};

}  // namespace quorvane::testing
