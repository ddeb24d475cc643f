/*
 * Tests the streaming chat road. A request with stream true goes either to the upstream or to the
 * local model, chosen by model name or by fast routing on the classified intent, and the peer's
 * event stream is relayed to the client byte for byte. When the client gave no stream_options, the
 * road adds a request for usage. It books tokens from the usage event once the stream completes. A
 * non-2xx answer has its error body relayed as plain JSON. Connect failures, cut streams, timeouts
 * and departing clients are each checked for reply, log line and counters.
 */
#include "chat/streaming_road.hpp"

#include <gtest/gtest.h>

#include "unit/chat/chat_roads_test_support.hpp"
#include "platform/http/limits.hpp"
#include "types/chat_json.hpp"

namespace quorvane {
namespace {

using namespace quorvane::testing;
using namespace std::chrono_literals;

TEST(ProbeHost, IsTheUpstreamBaseWithoutSchemeAndPath) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://api.example.test/v1", "api.example.test"},
      {"http://api.example.test", "api.example.test"},
      {"https://api.example.test:8443/v1", "api.example.test:8443"},
      {"https://https://api.example.test/v1", "api.example.test"},
      {"https://http://api.example.test/v1", "api.example.test"},
      {"http://https://api.example.test/v1", "https:"},
      {"api.example.test/v1/x", "api.example.test"},
      {"HTTPS://api.example.test/v1", "HTTPS:"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_host(c.url), c.host) << c.url;
}

// Three events: a content delta, a usage event with no choices carrying 10 prompt and 3 completion
// tokens, and the closing [DONE].
const std::string kEvents =
    "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":3}}\n\n"
    "data: [DONE]\n\n";

// Cuts after each blank line and keeps the "\n\n", so the chunks join back into the input exactly.
// A tail with no blank line becomes the last chunk, and kEvents gives three chunks.
std::vector<std::string> split_events(const std::string& stream) {
  std::vector<std::string> chunks;
  for (std::size_t begin = 0; begin < stream.size();) {
    std::size_t end = stream.find("\n\n", begin);
    end = end == std::string::npos ? stream.size() : end + 2;
    chunks.push_back(stream.substr(begin, end - begin));
    begin = end;
  }
  return chunks;
}

// The reply must carry the headers that mark it an unbuffered event stream, and its body must
// equal what the peer sent.
void expect_event_stream_reply(const Http1Client::Reply& reply, const std::string& body) {
  EXPECT_EQ(reply.result_int(), 200);
  EXPECT_EQ(reply["content-type"], "text/event-stream");
  EXPECT_EQ(reply["cache-control"], "no-cache");
  EXPECT_EQ(reply["x-accel-buffering"], "no");
  EXPECT_EQ(reply.body(), body);
}

TEST_F(ChatRoadsTest, UpstreamStreamIsRelayedAskingForUsage) {
  start();
  e2e::PeerReply events = event_reply(split_events(kEvents));
  events.headers.push_back({"x-request-id", "r1"});
  upstream_.set_reply(events);
  const std::string body = R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain the design"}],"stream":true})";
  auto reply = post(body, "authorization: Bearer sk-1\r\n");
  ASSERT_TRUE(reply);
  expect_event_stream_reply(*reply, kEvents);
  // Unlike the non-streaming road, a streamed reply carries neither the peer's request id nor a
  // renamed copy.
  EXPECT_EQ(reply->count("x-request-id"), 0u);
  EXPECT_EQ(reply->count("x-quorvane-request-id"), 0u);

  ASSERT_EQ(upstream_.received().size(), 1u);
  const auto sent = upstream_.received()[0];
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer sk-1");
  // The client set no stream_options, so the road appends include_usage true after the client's
  // fields.
  EXPECT_EQ(sent.body, R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain the design"}],"stream":true,)"
                       R"("stream_options":{"include_usage":true}})");
  EXPECT_TRUE(local_.received().empty());

  // Usage is booked only once the stream is done, possibly after the client already has its reply,
  // so the test waits for the completion line.
  ASSERT_TRUE(http::testing::eventually([&] { return logged_prefix(log::Level::Info, "Stream complete"); }));
  auto s = stats();
  EXPECT_EQ(s.remote.stream_requests, 1u);
  EXPECT_EQ(s.remote.stream_input_tokens, 10u);
  EXPECT_EQ(s.remote.stream_output_tokens, 3u);
  EXPECT_EQ(s.per_model["gpt-x"], (ModelStats{0, 10, 3, 1}));
  // bytes is the full relayed length, the size of kEvents.
  EXPECT_EQ(logged(log::Level::Info, "Stream complete \\(model=gpt-x elapsed=\\d+\\.\\ds bytes=" +
                                         std::to_string(kEvents.size()) + "\\)")
                .size(),
            1u);
}

TEST_F(ChatRoadsTest, ClientStreamOptionsAreSentAsTheyAre) {
  start();
  upstream_.set_reply(event_reply(split_events(kEvents)));
  const std::string body = R"({"model":"gpt-x","messages":[{"role":"user","content":"hi"}],"stream":true,)"
                           R"("stream_options":{"include_usage":false}})";
  auto reply = post(body);
  ASSERT_TRUE(reply);
  expect_event_stream_reply(*reply, kEvents);
  // Client stream_options, even with include_usage false, are left alone: the body sent equals the
  // client's.
  EXPECT_EQ(upstream_.received().at(0).body, body);
}

TEST_F(ChatRoadsTest, LocalStreamsByNameAndByFastRouting) {
  start();
  local_.set_reply(event_reply(split_events(kEvents)));
  // By name: every message, unchanged, without authorization, even with an intent on no list.
  const std::string by_name = std::string(R"({"model":")") + kLocalModel +
                              R"(","messages":[{"role":"assistant","content":"a"},{"role":"user","content":"Explain"}],)"
                              R"("stream":true})";
  auto named = post(by_name, "authorization: Bearer sk-1\r\n");
  ASSERT_TRUE(named);
  expect_event_stream_reply(*named, kEvents);
  ASSERT_EQ(local_.received().size(), 1u);
  // The local peer never receives the client's authorization header.
  EXPECT_FALSE(local_.received()[0].has_header("authorization"));
  // A request chosen by name keeps both messages and the client's model name, gaining only
  // stream_options.
  EXPECT_EQ(local_.received()[0].body, std::string(R"({"model":")") + kLocalModel +
                                           R"(","messages":[{"role":"assistant","content":"a"},{"role":"user",)"
                                           R"("content":"Explain"}],"stream":true,"stream_options":{"include_usage":true}})");
  // Choosing by name skips fast routing, so its log line is absent.
  EXPECT_FALSE(logged_prefix(log::Level::Info, "Fast routing"));

  // Fast-routed: the local model's name and the trimmed list; log lines name the client's model.
  auto fast = post(R"({"model":"gpt-x","messages":[{"role":"assistant","content":"a"},)"
                   R"({"role":"user","content":"who are you"}],"stream":true})",
                   "authorization: Bearer sk-1\r\n");
  ASSERT_TRUE(fast);
  expect_event_stream_reply(*fast, kEvents);
  ASSERT_EQ(local_.received().size(), 2u);
  EXPECT_FALSE(local_.received()[1].has_header("authorization"));
  // Fast routing keeps only the last message and replaces gpt-x with the local model's name.
  EXPECT_EQ(local_.received()[1].body, std::string(R"({"model":")") + kLocalModel +
                                           R"(","messages":[{"role":"user","content":"who are you"}],"stream":true,)"
                                           R"("stream_options":{"include_usage":true}})");
  // The META intent at 0.90 confidence is sent to the local model, and the log gives the messages
  // kept out of the total.
  EXPECT_EQ(logged(log::Level::Info, std::string("Fast routing: intent=META conf=0\\.90 ") + kArrow +
                                         " local LLM, messages 1/2")
                .size(),
            1u);
  EXPECT_TRUE(upstream_.received().empty());

  ASSERT_TRUE(http::testing::eventually(
      [&] { return logged(log::Level::Info, "Stream complete \\(model=" + std::string(kLocalModel) + " .*").size() == 2; }));
  // Each stream books 10 and 3, so two give 20 and 6. All of it goes to the local counters and the
  // local model's entry, and nothing goes to the remote counters or a gpt-x entry.
  auto s = stats();
  EXPECT_EQ(s.llm.stream_requests, 2u);
  EXPECT_EQ(s.llm.stream_input_tokens, 20u);
  EXPECT_EQ(s.llm.stream_output_tokens, 6u);
  EXPECT_EQ(s.remote, RemoteStats{});
  EXPECT_EQ(s.per_model[kLocalModel], (ModelStats{0, 20, 6, 2}));
  EXPECT_EQ(s.per_model.count("gpt-x"), 0u);
}

TEST_F(ChatRoadsTest, OverBudgetStreamFallsBackToTheUpstreamUnchanged) {
  Config config = base_config();
  // A one-token context leaves no room for even the single message, so fast routing gives up.
  config.llm.max_context = 1;
  start(std::move(config));
  upstream_.set_reply(event_reply(split_events(kEvents)));
  auto reply = post(R"({"model":"gpt-x","messages":[{"role":"user","content":"list the files"}],"stream":true})");
  ASSERT_TRUE(reply);
  expect_event_stream_reply(*reply, kEvents);
  // SHELL at 0.80 is a fast-routing intent here, yet the budget check sends it to the upstream.
  EXPECT_EQ(logged(log::Level::Info, std::string("Fast routing: intent=SHELL conf=0\\.80 ") + kDash +
                                         " all 1 messages exceed local budget, falling back to remote")
                .size(),
            1u);
  // The fallback sends the client's request unchanged apart from the added stream_options.
  EXPECT_EQ(upstream_.received().at(0).body,
            R"({"model":"gpt-x","messages":[{"role":"user","content":"list the files"}],"stream":true,)"
            R"("stream_options":{"include_usage":true}})");
  EXPECT_TRUE(local_.received().empty());
}

// A usage event as a peer might put it in an error body: relayed as a stream, it would be booked.
const std::string kUsageEvent = "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":3}}\n\n";

std::string streamed_request(bool local) {
  // An empty message list, so the model name alone chooses the local or the upstream road.
  return std::string(R"({"model":")") + (local ? kLocalModel : "gpt-x") + R"(","messages":[],"stream":true})";
}

TEST_F(ChatRoadsTest, RefusedStreamIsAnsweredWithThePeersStatusAndBody) {
  start();
  const std::string rate_limited = R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})";
  struct Case {
    bool local;
    int status;
    const char* status_text;
    e2e::PeerReply reply;
    std::string body;
  } cases[] = {
      {false, 429, "429 Too Many Requests", whole_reply(rate_limited, 429), rate_limited},
      {false, 401, "401 Unauthorized", event_reply({kUsageEvent.substr(0, 20), kUsageEvent.substr(20)}, 401), kUsageEvent},
      {false, 500, "500 Internal Server Error", whole_reply("<html>oops</html>", 500), "<html>oops</html>"},
      {false, 503, "503 Service Unavailable", whole_reply("", 503), ""},
      {true, 429, "429 Too Many Requests", event_reply({rate_limited}, 429), rate_limited},
      {true, 401, "401 Unauthorized", whole_reply(kUsageEvent, 401), kUsageEvent},
      {true, 500, "500 Internal Server Error", event_reply({"{\"error\":", kUsageEvent, "}"}, 500),
       "{\"error\":" + kUsageEvent + "}"},
      {true, 503, "503 Service Unavailable", whole_reply("busy", 503), "busy"},
  };
  // Whether the peer sent its error body whole or in pieces, and even when the body is an event
  // stream carrying usage, it comes back as one JSON reply with the peer's status and without the
  // event-stream headers.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local ? "local " : "upstream ") + c.status_text);
    (c.local ? local_ : upstream_).set_reply(c.reply);
    auto reply = post(streamed_request(c.local));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), c.status);
    EXPECT_EQ(reply->count("content-type"), 1u);
    EXPECT_EQ((*reply)["content-type"], "application/json");
    EXPECT_EQ(reply->count("cache-control"), 0u);
    EXPECT_EQ(reply->count("x-accel-buffering"), 0u);
    EXPECT_EQ(reply->body(), c.body);
    // One error line per case names the status text, the model and which peer answered.
    EXPECT_EQ(logged(log::Level::Error, std::string("Stream upstream returned non-2xx: ") + c.status_text +
                                            " \\(model=" + (c.local ? kLocalModel : "gpt-x") +
                                            " local=" + (c.local ? "true" : "false") + "\\)")
                  .size(),
              1u);
  }
  // Each start is counted; nothing is read from an error body, and no stream ended or broke.
  auto s = stats();
  // Four starts per peer are counted even though each one was refused.
  EXPECT_EQ(s.remote.stream_requests, 4u);
  EXPECT_EQ(s.llm.stream_requests, 4u);
  EXPECT_EQ(s.remote.stream_input_tokens + s.remote.stream_output_tokens, 0u);
  EXPECT_EQ(s.llm.stream_input_tokens + s.llm.stream_output_tokens, 0u);
  EXPECT_EQ(s.remote.stream_mid_errors, 0u);
  EXPECT_EQ(s.per_model["gpt-x"], (ModelStats{0, 0, 0, 4}));
  EXPECT_EQ(s.per_model[kLocalModel], (ModelStats{0, 0, 0, 4}));
  // No refused stream logs completion.
  EXPECT_FALSE(logged_prefix(log::Level::Info, "Stream complete"));
}

TEST_F(ChatRoadsTest, RefusedStreamWhoseBodyCannotBeReadIsAnUnreadableReply) {
  start();
  const std::string local_url = local_.url("/v1/chat/completions");
  const std::string upstream_url = upstream_.url("/v1/chat/completions");
  // A 500 reply whose body is generated in 256 KiB writes, not framed as events; total sets its
  // size.
  auto generated = [](std::size_t total) {
    e2e::PeerReply reply;
    reply.status = 500;
    reply.generated = e2e::GeneratedBody{.total = total, .write_size = 256 * 1024, .event_stream = false};
    return reply;
  };
  // A 503 whose body stops after a partial JSON chunk, after which the connection is cut.
  e2e::PeerReply cut = event_reply({"{\"error\":"}, 503);
  cut.cut_after_chunks = true;
  struct Case {
    const char* name;
    bool local;
    e2e::PeerReply reply;
    std::string message;  // after "Upstream error: "
  } cases[] = {
      {"upstream, one byte past the limit", false, generated(http::limits::kPeerReplyLimit + 1),
       "Failed to read upstream response: reading the response body from " + upstream_url + " failed"},
      {"local, one byte past the limit", true, generated(http::limits::kPeerReplyLimit + 1),
       "Failed to read local LLM response: reading the response body from " + local_url + " failed"},
      {"upstream, cut short", false, cut,
       "Failed to read upstream response: reading the response body from " + upstream_url + " failed"},
      {"local, cut short", true, cut,
       "Failed to read local LLM response: reading the response body from " + local_url + " failed"},
  };
  // Past-limit and cut bodies alike become a 502 naming the peer's full URL, worded by which peer
  // answered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (c.local ? local_ : upstream_).set_reply(c.reply);
    auto reply = post(streamed_request(c.local));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 502);
    EXPECT_EQ((*reply)["content-type"], "application/json");
    EXPECT_EQ(reply->body(), R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: )" + c.message + R"("}})");
  }

  // A body of the limit exactly passes whole; its usage is not booked either.
  upstream_.set_reply(generated(http::limits::kPeerReplyLimit));
  // A distinct model name lets the peer's record of this request be found below.
  auto whole = post(R"({"model":"gpt-whole","messages":[],"stream":true})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->result_int(), 500);
  // Exactly kPeerReplyLimit bytes pass, still with the peer's 500.
  EXPECT_EQ(whole->body().size(), http::limits::kPeerReplyLimit);
  auto sent = upstream_.wait_for_sent("gpt-whole", 10s);
  ASSERT_TRUE(sent && sent->sent);
  // The digest of the relayed body matches that of what the peer sent, so the bytes are identical.
  EXPECT_EQ(e2e::sha256_hex(whole->body()), sent->sent->sha256);
  EXPECT_NE(sent->sent->prompt_tokens, 0u);
  auto s = stats();
  // Starts count even when the error body could not be read. The two upstream failures plus the
  // whole reply make 3, and the two local failures make 2.
  EXPECT_EQ(s.remote.stream_requests, 3u);
  EXPECT_EQ(s.llm.stream_requests, 2u);
  EXPECT_EQ(s.remote.stream_input_tokens + s.llm.stream_input_tokens, 0u);
  EXPECT_EQ(s.remote.stream_mid_errors, 0u);
}

TEST_F(ChatRoadsTest, ClientLeavingWhileTheErrorBodyIsReadCancelsThePeerTransfer) {
  start();
  e2e::PeerReply silent = event_reply({"{\"error\":"}, 503);
  // The peer sends a partial error body and then stays open without finishing it.
  silent.hang_after_chunks = true;
  upstream_.set_reply(silent);
  {
    Http1Client client(server_->port());
    client.send(request_bytes(streamed_request(false)));
    // Waiting for the non-2xx line means the road is already reading the error body when the
    // client goes.
    ASSERT_TRUE(http::testing::eventually(
        [&] { return logged_prefix(log::Level::Error, "Stream upstream returned non-2xx: 503"); }));
    client.close();
  }
  // Closing the client must make the proxy drop the peer connection.
  EXPECT_TRUE(upstream_.wait_for_abandoned(1, 10s));

  // The proxy goes on serving.
  upstream_.set_reply(event_reply(split_events(kEvents)));
  // A following stream succeeds, so the abandoned transfer left nothing behind.
  auto reply = post(streamed_request(false));
  ASSERT_TRUE(reply);
  expect_event_stream_reply(*reply, kEvents);
}

TEST_F(ChatRoadsTest, FailedSendsAreCountedAndOnlyTheUpstreamIsProbed) {
  Config config = base_config();
  // Both peers point at port 1 on loopback, which refuses connections.
  config.llm.endpoint = "http://127.0.0.1:1/v1/chat/completions";
  config.server.upstream_url = "http://127.0.0.1:1/v1";
  start(std::move(config));
  auto upstream = post(R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain"}],"stream":true})");
  ASSERT_TRUE(upstream);
  EXPECT_EQ(upstream->result_int(), 502);
  EXPECT_EQ(upstream->body(), R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call upstream: )"
                              R"(could not connect to http://127.0.0.1:1/v1/chat/completions"}})");
  // body_bytes=~7 is the length of "Explain". The stream log also reports body and decode flags
  // and ends with a debug tail.
  EXPECT_EQ(logged(log::Level::Error,
                   "Stream connect failed \\(model=gpt-x elapsed=\\d+\\.\\ds body_bytes=~7 connect=true timeout=false "
                   "body=false decode=false\\): could not connect to http://127\\.0\\.0\\.1:1/v1/chat/completions " +
                       std::string(kArrow) + " .+ \\| debug: .+")
                .size(),
            1u);
  // The probe host keeps the base's port, so the probe address cannot be resolved.
  ASSERT_TRUE(http::testing::eventually(
      [&] { return logged_prefix(log::Level::Error, std::string("TCP probe 127.0.0.1:1:443 ") + kArrow + " "); }));

  // A failed local stream gives the client the same message as the upstream failure.
  auto local = post(std::string(R"({"model":")") + kLocalModel + R"(","messages":[],"stream":true})");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->result_int(), 502);
  EXPECT_EQ(local->body(), R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call upstream: )"
                           R"(could not connect to http://127.0.0.1:1/v1/chat/completions"}})");
  EXPECT_EQ(logged(log::Level::Error, std::string("Local LLM stream failed \\(model=") + kLocalModel +
                                          " elapsed=\\d+\\.\\ds connect=true timeout=false\\): .+")
                .size(),
            1u);
  auto s = stats();
  // Failed sends count as streamed requests, once per peer and once per model.
  EXPECT_EQ(s.remote.stream_requests, 1u);
  EXPECT_EQ(s.llm.stream_requests, 1u);
  EXPECT_EQ(s.per_model["gpt-x"].stream_requests, 1u);
  EXPECT_EQ(s.per_model[kLocalModel].stream_requests, 1u);
  // One probe only: the local failure starts none.
  EXPECT_EQ(logged(log::Level::Error, "TCP probe .*").size() + logged(log::Level::Info, "TCP probe .*").size(), 1u);
}

TEST_F(ChatRoadsTest, StreamCutMidwayEndsTheClientStreamThere) {
  start();
  // Two 15-byte events, after which the peer cuts the connection.
  e2e::PeerReply cut = event_reply({"data: {\"n\":1}\n\n", "data: {\"n\":2}\n\n"});
  cut.cut_after_chunks = true;
  local_.set_reply(cut);
  Http1Client client(server_->port());
  client.send(request_bytes(std::string(R"({"model":")") + kLocalModel + R"(","messages":[],"stream":true})"));
  const std::string raw = client.read_to_end();
  EXPECT_NE(raw.find("data: {\"n\":1}\n\n"), std::string::npos);
  EXPECT_NE(raw.find("data: {\"n\":2}\n\n"), std::string::npos);
  // The chunked reply never gets its last chunk.
  EXPECT_EQ(raw.find("\r\n0\r\n\r\n"), std::string::npos);
  // A cut from the local peer is still counted in remote.stream_mid_errors.
  ASSERT_TRUE(http::testing::eventually([&] { return stats().remote.stream_mid_errors == 1; }));
  // bytes=30 is the two events relayed before the cut.
  EXPECT_EQ(logged(log::Level::Error, std::string("Stream mid-response disconnect \\(model=") + kLocalModel +
                                          " elapsed=\\d+\\.\\ds bytes=30 connect=false timeout=false\\): .+")
                .size(),
            1u);
  EXPECT_EQ(stats().llm.stream_input_tokens, 0u);
}

TEST_F(ChatRoadsTest, StreamOutlastingTheTimeLimitIsBrokenOff) {
  Config config = base_config();
  // The one-second limit also covers the gap after the first event, not only the wait for headers.
  config.server.upstream_timeout_secs = 1;
  start(std::move(config));
  e2e::PeerReply endless = event_reply({"data: {\"n\":1}\n\n"});
  endless.hang_after_chunks = true;
  upstream_.set_reply(endless);
  Http1Client client(server_->port());
  client.send(request_bytes(R"({"model":"gpt-x","messages":[],"stream":true})"));
  const std::string raw = client.read_to_end();
  EXPECT_NE(raw.find("data: {\"n\":1}\n\n"), std::string::npos);
  EXPECT_EQ(raw.find("\r\n0\r\n\r\n"), std::string::npos);
  ASSERT_TRUE(http::testing::eventually([&] { return stats().remote.stream_mid_errors == 1; }));
  // bytes=15 is the single event relayed, and timeout=true marks why the stream ended.
  EXPECT_EQ(logged(log::Level::Error, "Stream mid-response disconnect \\(model=gpt-x elapsed=\\d+\\.\\ds bytes=15 "
                                      "connect=false timeout=true\\): .+")
                .size(),
            1u);
}

TEST_F(ChatRoadsTest, ClientLeavingMidStreamCancelsThePeerTransfer) {
  start();
  e2e::PeerReply endless = event_reply({"data: {\"n\":1}\n\n"});
  // The peer repeats its event every 5 ms until it is abandoned.
  endless.repeat_chunks = true;
  endless.chunk_delay = 5ms;
  upstream_.set_reply(endless);
  {
    Http1Client client(server_->port());
    client.send(request_bytes(R"({"model":"gpt-x","messages":[],"stream":true})"));
    // Reading one event makes sure the stream is flowing before the client leaves.
    client.read_until("data: {\"n\":1}\n\n");
    client.close();
  }
  // The proxy must drop the peer once the client goes.
  EXPECT_TRUE(upstream_.wait_for_abandoned(1, 10s));
  EXPECT_FALSE(logged_prefix(log::Level::Info, "Stream complete"));
  // A client leaving is not a mid-response error, so nothing is logged or counted as one.
  EXPECT_FALSE(logged_prefix(log::Level::Error, "Stream mid-response disconnect"));
  EXPECT_EQ(stats().remote.stream_mid_errors, 0u);

  // The proxy goes on serving.
  upstream_.set_reply(event_reply(split_events(kEvents)));
  auto reply = post(R"({"model":"gpt-x","messages":[],"stream":true})");
  ASSERT_TRUE(reply);
  expect_event_stream_reply(*reply, kEvents);
}

}  // namespace
}  // namespace quorvane
