// The official openai client library (Node.js, tests/e2e/openai_client) against the running proxy
// and stand-in peers: one plain and one streamed completion, read as an application would,
// streamed completions that the peers refuse, which the library must raise, and the tool-calling
// loop on every road. scripts/test.sh
// installs the library from its lock file before the tests run.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "proxy_process.hpp"
#include "stand_in_peers.hpp"
#include "support/chat_requests.hpp"

namespace quorvane::e2e {
namespace {

// Runs `command` through the shell; its standard output and exit status.
std::pair<std::string, int> run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  return {out, ::pclose(pipe)};
}

std::filesystem::path client_dir() { return source_dir() / "tests" / "e2e" / "openai_client"; }

void expect_library_installed() {
  ASSERT_TRUE(std::filesystem::exists(client_dir() / "node_modules" / "openai" / "package.json"))
      << "the openai library is not installed: run `npm ci` in " << client_dir() << " (scripts/test.sh does)";
}

// check.mjs run against the proxy with `arguments` after its base URL.
std::pair<std::string, int> run_check(const ProxyProcess& proxy, const std::string& arguments) {
  return run_command("cd '" + client_dir().string() + "' && node check.mjs '" + proxy.url("/v1") + "' " + arguments);
}

std::string proxy_config(const StandInPeer& local, const StandInPeer& upstream) {
  return "server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream.url("/v1") + "\"\nllm:\n  endpoint: \"" +
         local.url("/v1/chat/completions") + "\"\n";
}

TEST(OpenAiClient, PlainAndStreamedCompletionsReadAsTheLibraryExpects) {
  expect_library_installed();
  if (HasFatalFailure()) return;

  StandInPeer local;
  StandInPeer upstream;
  local.set_reply([] {
    PeerReply reply;
    reply.status = 503;
    reply.body = "busy";
    return reply;
  }());
  PeerReply plain;
  plain.body =
      R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"gpt-x","choices":[{"index":0,)"
      R"("message":{"role":"assistant","content":"plain answer"},"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":9,"completion_tokens":2,"total_tokens":11}})";
  upstream.set_reply(plain);
  PeerReply streamed;
  streamed.headers = {{"content-type", "text/event-stream"}};
  const std::string head = R"("id":"chatcmpl-2","object":"chat.completion.chunk","created":1700000000,"model":"gpt-x")";
  streamed.chunks = {
      "data: {" + head + R"(,"choices":[{"index":0,"delta":{"role":"assistant","content":"str"},"finish_reason":null}]})" + "\n\n",
      "data: {" + head + R"(,"choices":[{"index":0,"delta":{"content":"eamed"},"finish_reason":"stop"}]})" + "\n\n",
      "data: {" + head + R"(,"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":3,"total_tokens":12}})" + "\n\n",
      "data: [DONE]\n\n"};
  upstream.set_stream_reply(streamed);

  auto proxy = start_proxy(proxy_config(local, upstream));
  ASSERT_NE(proxy, nullptr);

  auto [out, status] = run_check(*proxy, "gpt-x");
  ASSERT_EQ(status, 0) << out << "\nproxy:\n" << proxy->out();
  auto result = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(result.is_discarded()) << out;
  EXPECT_EQ(result["plain"], "plain answer");
  EXPECT_EQ(result["plain_usage"], nlohmann::json::parse(R"({"prompt_tokens":9,"completion_tokens":2,"total_tokens":11})"));
  EXPECT_EQ(result["streamed"], "streamed");
  EXPECT_EQ(result["stream_usage"], nlohmann::json::parse(R"({"prompt_tokens":9,"completion_tokens":3,"total_tokens":12})"));

  // Both went to the upstream with the library's key; the stream asked for usage.
  auto received = upstream.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].headers["authorization"], "Bearer sk-check");
  EXPECT_EQ(received[1].headers["authorization"], "Bearer sk-check");
  EXPECT_NE(received[1].body.find(R"("stream_options":{"include_usage":true})"), std::string::npos) << received[1].body;
}

TEST(OpenAiClient, RefusedStreamsAreRaisedWithThePeersStatus) {
  expect_library_installed();
  if (HasFatalFailure()) return;

  StandInPeer local;
  StandInPeer upstream;
  PeerReply rate_limited;
  rate_limited.status = 429;
  rate_limited.body = R"({"error":{"message":"Rate limit reached for requests","type":"requests",)"
                      R"("param":null,"code":"rate_limit_exceeded"}})";
  upstream.set_reply(rate_limited);
  PeerReply busy;
  busy.status = 503;
  busy.headers = {{"content-type", "text/event-stream"}};
  busy.chunks = {R"({"error":{"message":"model is loading","code":"busy"}})"};
  local.set_reply(busy);

  auto proxy = start_proxy(proxy_config(local, upstream));
  ASSERT_NE(proxy, nullptr);

  auto [out, status] = run_check(*proxy, std::string("--refused gpt-x ") + quorvane::testing::kLocalModel);
  ASSERT_EQ(status, 0) << out << "\nproxy:\n" << proxy->out();
  auto outcomes = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(outcomes.is_array() && outcomes.size() == 2) << out;
  const auto expected = nlohmann::json::parse(
      R"([{"model":"gpt-x","raised":true,"api_error":true,"name":"RateLimitError","status":429,)"
      R"("code":"rate_limit_exceeded","message":"429 Rate limit reached for requests"},)"
      R"({"model":")" + std::string(quorvane::testing::kLocalModel) + R"(","raised":true,"api_error":true,)"
      R"("name":"InternalServerError","status":503,"code":"busy","message":"503 model is loading"}])");
  EXPECT_EQ(outcomes, expected);

  // Each was asked once: the library did not retry.
  EXPECT_EQ(upstream.received().size(), 1u);
  EXPECT_EQ(local.received().size(), 1u);
}

// A model's side of the tool-calling loop, for either peer: a tool call first, as the API answers it
// (content null beside the calls), whole or as an event stream of deltas; once the tool's result is
// in the conversation, an answer. The classification call is refused, so the pipeline falls back to
// its keyword classifier.
PeerReply tool_loop_reply(const ReceivedRequest& request) {
  PeerReply reply;
  if (quorvane::testing::is_classification(request)) {
    reply.status = 503;
    reply.body = "busy";
    return reply;
  }
  const bool answered = request.body.find(R"("role":"tool")") != std::string::npos;
  const std::string head = R"("id":"chatcmpl-t","object":"chat.completion.chunk","created":1700000000,"model":"m")";
  const auto event = [&](const std::string& choice) {
    return "data: {" + head + R"(,"choices":[)" + choice + "]}\n\n";
  };
  const std::string usage =
      "data: {" + head + R"(,"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":3,"total_tokens":12}})" + "\n\n";
  if (request.body.find(R"("stream":true)") != std::string::npos) {
    reply.headers = {{"content-type", "text/event-stream"}};
    if (answered) {
      reply.chunks = {event(R"({"index":0,"delta":{"role":"assistant","content":"it says "},"finish_reason":null})"),
                      event(R"({"index":0,"delta":{"content":"hello"},"finish_reason":"stop"})"), usage};
    } else {
      reply.chunks = {
          event(R"({"index":0,"delta":{"role":"assistant","content":null,"tool_calls":[{"index":0,"id":"call_1",)"
                R"("type":"function","function":{"name":"read_file","arguments":""}}]},"finish_reason":null})"),
          event(R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"path\":"}}]},)"
                R"("finish_reason":null})"),
          event(R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"hello.txt\"}"}}]},)"
                R"("finish_reason":null})"),
          event(R"({"index":0,"delta":{},"finish_reason":"tool_calls"})"), usage};
    }
    reply.chunks.push_back("data: [DONE]\n\n");
    return reply;
  }
  const std::string message =
      answered ? R"({"role":"assistant","content":"it says hello","refusal":null})"
               : R"({"role":"assistant","content":null,"refusal":null,"annotations":[],"tool_calls":[{"id":"call_1",)"
                 R"("type":"function","function":{"name":"read_file","arguments":"{\"path\":\"hello.txt\"}"}}]})";
  reply.body = R"({"id":"chatcmpl-t","object":"chat.completion","created":1700000000,"model":"m","choices":[{"index":0,)"
               R"("message":)" + message + R"(,"finish_reason":")" + (answered ? "stop" : "tool_calls") +
               R"("}],"usage":{"prompt_tokens":9,"completion_tokens":3,"total_tokens":12}})";
  return reply;
}

// Through every road the loop reaches, streamed and not: the client sends the tool-calling message
// back as the API gave it, and the peer of that road receives it with a null content.
TEST(OpenAiClient, ToolCallingLoopSendsTheCallingMessageBackWithNullContent) {
  expect_library_installed();
  if (HasFatalFailure()) return;

  StandInPeer local;
  StandInPeer upstream;
  local.set_replies(tool_loop_reply);
  upstream.set_replies(tool_loop_reply);
  auto proxy = start_proxy(proxy_config(local, upstream));
  ASSERT_NE(proxy, nullptr);

  const std::string local_model = quorvane::testing::kLocalModel;
  struct Run {
    const char* road;
    std::string model;
    bool stream;
    bool bypass;
    std::string text;  // each run's own, so that its requests can be told apart
    const StandInPeer* peer;
    std::string forwarded_model;
  };
  const std::string explain = "Explain the architecture of this service, part ";
  const Run runs[] = {
      {"pipeline", "gpt-x", false, false, explain + "1", &upstream, "gpt-x"},
      {"bypass", "gpt-x", false, true, explain + "2", &upstream, "gpt-x"},
      {"local model by name", local_model, false, false, explain + "3", &local, local_model},
      {"fast local", "gpt-x", false, false, "list the files, part 4", &local, local_model},
      {"streamed upstream", "gpt-x", true, false, explain + "5", &upstream, "gpt-x"},
      {"streamed with bypass", "gpt-x", true, true, explain + "6", &upstream, "gpt-x"},
      {"streamed local model by name", local_model, true, false, explain + "7", &local, local_model},
      {"streamed fast local", "gpt-x", true, false, "list the files, part 8", &local, local_model},
  };
  nlohmann::json plan = nlohmann::json::array();
  for (const Run& run : runs)
    plan.push_back({{"model", run.model}, {"stream", run.stream}, {"bypass", run.bypass}, {"text", run.text}});

  auto [out, status] = run_check(*proxy, "--tool-loop '" + plan.dump() + "'");
  ASSERT_EQ(status, 0) << out << "\nproxy:\n" << proxy->out();
  auto outcomes = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(outcomes.is_array() && outcomes.size() == std::size(runs)) << out;

  const std::string call =
      R"({"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"hello.txt\"}"}})";
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    const Run& run = runs[i];
    SCOPED_TRACE(run.road);
    const auto& outcome = outcomes[i];
    // What the client appended is what the API gives: no content beside the calls.
    EXPECT_TRUE(outcome["sent_back"]["content"].is_null()) << outcome;
    EXPECT_EQ(outcome["sent_back"]["tool_calls"].size(), 1u) << outcome;
    EXPECT_EQ(outcome["answer"], "it says hello") << outcome;

    std::vector<ReceivedRequest> seen;
    for (auto& request : run.peer->received())
      if (!quorvane::testing::is_classification(request) && request.body.find(run.text) != std::string::npos)
        seen.push_back(request);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body.find(R"({"model":")" + run.forwarded_model + R"(","messages":[{"role":"user","content":")" +
                                run.text + R"("},{"role":"assistant","content":null,"tool_calls":[)" + call +
                                R"(]},{"role":"tool","content":"contents of hello.txt","tool_call_id":"call_1"}],)"),
              0u)
        << seen[1].body;
  }
}

}  // namespace
}  // namespace quorvane::e2e
