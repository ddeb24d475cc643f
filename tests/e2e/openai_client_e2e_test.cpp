// The official openai client library (Node.js, tests/e2e/openai_client) against the running proxy
// and a stand-in upstream: one plain and one streamed completion, read as an application would.
// scripts/test.sh installs the library from its lock file before the tests run.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "proxy_process.hpp"
#include "stand_in_peers.hpp"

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

TEST(OpenAiClient, PlainAndStreamedCompletionsReadAsTheLibraryExpects) {
  const std::filesystem::path dir = source_dir() / "tests" / "e2e" / "openai_client";
  ASSERT_TRUE(std::filesystem::exists(dir / "node_modules" / "openai" / "package.json"))
      << "the openai library is not installed: run `npm ci` in " << dir << " (scripts/test.sh does)";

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

  auto proxy = start_proxy("server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream.url("/v1") +
                           "\"\nllm:\n  endpoint: \"" + local.url("/v1/chat/completions") + "\"\n");
  ASSERT_NE(proxy, nullptr);

  auto [out, status] = run_command("cd '" + dir.string() + "' && node check.mjs '" + proxy->url("/v1") + "' gpt-x");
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

}  // namespace
}  // namespace quorvane::e2e
