// The chat roads of the running proxy between a client and two stand-in peers (a local model
// server and an upstream), over HTTP/1.1 and cleartext HTTP/2: what the client gets, what each
// peer receives, what "/stats" reports afterwards, and how failures of the peers are answered.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http_call.hpp"
#include "proxy_process.hpp"
#include "support/chat_requests.hpp"
#include "support/held_port.hpp"
#include "support/process_figures.hpp"
#include "stand_in_peers.hpp"
#include "support/server_harness.hpp"

namespace quorvane::e2e {
namespace {

using quorvane::testing::kLocalModel;

// Header list that chat() puts first on every request. RefusedStreamsGetThePeersStatusAndBody also
// uses it as the exact set of content-type, cache-control and x-accel-buffering headers a refused
// stream must carry.
const std::vector<std::pair<std::string, std::string>> kJson = {{"content-type", "application/json"}};

// Builds a whole completion whose usage block gives the two counts; for example,
// completion_body(12, 7) reports 12 prompt and 7 completion tokens. Tests compare the proxy's
// reply with this same string, so the relay must pass the body on byte for byte.
std::string completion_body(int prompt_tokens, int completion_tokens) {
  return R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},)"
         R"("finish_reason":"stop"}],"usage":{"prompt_tokens":)" +
         std::to_string(prompt_tokens) + R"(,"completion_tokens":)" + std::to_string(completion_tokens) + "}}";
}

// A reply given in one piece, with status 200 unless told otherwise and no chunks.
PeerReply whole_reply(std::string body, int status = 200) {
  PeerReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// A reply sent as chunks with an event-stream content type. Its status stays at PeerReply's
// default, so tests that want an error status on a chunked reply set it afterwards.
PeerReply event_reply(std::vector<std::string> chunks) {
  PeerReply reply;
  reply.headers = {{"content-type", "text/event-stream"}};
  reply.chunks = std::move(chunks);
  return reply;
}

// Four events: two content deltas, one usage event with 10 prompt and 3 completion tokens, and the
// end marker. The statistics expected later read 10 and 3 from the third event as stream input and
// output tokens.
const std::vector<std::string> kEventChunks = {
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"he\"}}]}\n\n",
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"llo\"}}]}\n\n",
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":3,\"total_tokens\":13}}\n\n",
    "data: [DONE]\n\n"};

// The chunks joined in order, which is what the client receives when the proxy relays a stream
// unchanged.
std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const auto& c : chunks) all += c;
  return all;
}

// Binding to port 0 leaves the choice of port to the system, so tests reach the proxy only through
// proxy_->url. The local model timeout is fixed at 5 seconds. The upstream one can be lowered, and
// tests pass 1 so that a peer delayed 3 seconds outlasts it.
std::string proxy_config(const std::string& local_endpoint, const std::string& upstream_url,
                         int upstream_timeout_secs = 30) {
  return "server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream_url +
         "\"\n  upstream-timeout-secs: " + std::to_string(upstream_timeout_secs) + "\nllm:\n  endpoint: \"" +
         local_endpoint + "\"\n  timeout-secs: 5\n";
}

// A loopback URL where nothing listens.
std::string dead_url(const std::string& path) { return quorvane::testing::refused_loopback_url(path); }

// Each test runs once for each HttpVersion given at INSTANTIATE_TEST_SUITE_P, so every road is
// checked over HTTP/1.1 and over cleartext HTTP/2.
class ChatRoadsE2e : public ::testing::TestWithParam<HttpVersion> {
 protected:
  // On a failed test the proxy's console output is printed, because the proxy is a separate
  // process whose log lines are the only view of its side.
  void TearDown() override {
    if (HasFailure() && proxy_) std::fprintf(stderr, "proxy output:\n%s\n", proxy_->out().c_str());
  }
  // The upstream base ends in a slash, so the proxy's "/chat/completions" suffix reaches the peer
  // as "/v1//chat/completions", as EveryRoadThenTheStatistics checks.
  void start(int upstream_timeout_secs = 30) {
    start_with(proxy_config(local_.url("/v1/chat/completions"), upstream_.url("/v1/"), upstream_timeout_secs));
  }
  void start_with(const std::string& config) {
    // start_proxy gives null when the process cannot be started, and this assertion then fails the
    // test.
    proxy_ = start_proxy(config);
    ASSERT_NE(proxy_, nullptr);
  }

  // The JSON content type is inserted before the caller's headers. The version check fails the
  // test if the reply came back over a protocol other than the one under test.
  HttpReply chat(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.insert(headers.begin(), kJson.begin(), kJson.end());
    auto reply = http_call("POST", proxy_->url("/v1/chat/completions"), body, headers, GetParam());
    EXPECT_EQ(reply.version, GetParam()) << reply.error;
    return reply;
  }
  // Parsing without exceptions turns a body that is not JSON into a discarded value, so a broken
  // "/stats" reply fails the comparisons instead of throwing out of the test.
  nlohmann::json stats() {
    auto reply = http_call("GET", proxy_->url("/stats"), {}, {}, GetParam());
    EXPECT_EQ(reply.status, 200) << reply.error;
    return nlohmann::json::parse(reply.body, nullptr, false);
  }

  // The requests a peer received whose body names `model`.
  static std::vector<ReceivedRequest> naming(const StandInPeer& peer, std::string_view model) {
    // Matches only the compact form "model":"name" with no spaces around the colon, and rescans
    // every received request on each call, so indices count matching requests in arrival order.
    std::vector<ReceivedRequest> found;
    for (auto& request : peer.received())
      if (request.body.find("\"model\":\"" + std::string(model) + "\"") != std::string::npos) found.push_back(request);
    return found;
  }

  // The local model server the proxy is configured with, and the upstream behind it; each records
  // the requests it received.
  StandInPeer local_;
  StandInPeer upstream_;
  std::unique_ptr<ProxyProcess> proxy_;
};

// Six chat requests, one per road, then one exact comparison of the whole statistics document, so
// the counters of every road are checked together.
TEST_P(ChatRoadsE2e, EveryRoadThenTheStatistics) {
  start();
  local_.set_reply(whole_reply(completion_body(12, 7)));
  local_.set_stream_reply(event_reply(kEventChunks));
  PeerReply remote = whole_reply(completion_body(5, 6));
  remote.headers.push_back({"x-request-id", "req-9"});
  upstream_.set_reply(remote);
  upstream_.set_stream_reply(event_reply(kEventChunks));
  // The client always sends authorization, so the test can see that upstream calls keep it and
  // local server calls drop it.
  const std::vector<std::pair<std::string, std::string>> auth = {{"authorization", "Bearer sk-e2e"}};

  // The local model by name: every message, no authorization.
  const std::string by_name = R"({"model":")" + std::string(kLocalModel) +
                              R"(","messages":[{"role":"user","content":"Explain the design"}]})";
  auto named = chat(by_name, auth);
  EXPECT_EQ(named.status, 200) << named.error;
  EXPECT_EQ(named.header("content-type"), "application/json");
  EXPECT_EQ(named.body, completion_body(12, 7));
  ASSERT_EQ(naming(local_, kLocalModel).size(), 1u);
  EXPECT_EQ(naming(local_, kLocalModel)[0].body, by_name);
  EXPECT_EQ(naming(local_, kLocalModel)[0].target, "/v1/chat/completions");
  EXPECT_FALSE(naming(local_, kLocalModel)[0].has_header("authorization"));

  // Fast local routing: the local model's name, no authorization.
  auto fast = chat(R"({"model":"gpt-x","messages":[{"role":"user","content":"list the files"}]})", auth);
  EXPECT_EQ(fast.status, 200) << fast.error;
  EXPECT_EQ(fast.body, completion_body(12, 7));
  // The gpt-x request with a short instruction got the local model's reply. At the local server
  // its model field was rewritten to the local name, while the messages stayed as sent.
  ASSERT_EQ(naming(local_, kLocalModel).size(), 2u);
  EXPECT_EQ(naming(local_, kLocalModel)[1].body,
            R"({"model":")" + std::string(kLocalModel) + R"(","messages":[{"role":"user","content":"list the files"}]})");
  EXPECT_FALSE(naming(local_, kLocalModel)[1].has_header("authorization"));

  // Bypass: the request as received, with authorization, at the doubled slash of the base.
  const std::string bypassed = R"({"model":"gpt-x","messages":[{"role":"user","content":"list the files"}]})";
  // The bypass header is spelled "True" here and "true" elsewhere, and both spellings take the
  // bypass road.
  auto bypass = chat(bypassed, {{"authorization", "Bearer sk-e2e"}, {"x-quorvane-bypass", "True"}});
  EXPECT_EQ(bypass.status, 200) << bypass.error;
  EXPECT_EQ(bypass.body, completion_body(5, 6));
  // The peer replied with x-request-id, yet the client sees no x-quorvane-request-id on a bypassed
  // reply.
  EXPECT_FALSE(bypass.header("x-quorvane-request-id"));
  ASSERT_EQ(upstream_.received().size(), 1u);
  // The base "/v1/" is joined with "/chat/completions" without collapsing the slash.
  EXPECT_EQ(upstream_.received()[0].target, "/v1//chat/completions");
  EXPECT_EQ(upstream_.received()[0].body, bypassed);
  EXPECT_EQ(upstream_.received()[0].headers.at("authorization"), "Bearer sk-e2e");

  // The pipeline road: to the upstream with authorization.
  auto piped = chat(R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain the design"}]})", auth);
  EXPECT_EQ(piped.status, 200) << piped.error;
  EXPECT_EQ(piped.body, completion_body(5, 6));
  // Unlike "list the files", "Explain the design" under gpt-x goes to the upstream, with the
  // client's authorization kept.
  ASSERT_EQ(upstream_.received().size(), 2u);
  EXPECT_EQ(upstream_.received()[1].target, "/v1//chat/completions");
  EXPECT_EQ(upstream_.received()[1].headers.at("authorization"), "Bearer sk-e2e");

  // Streams from either peer, relayed byte for byte; usage is asked for.
  auto remote_stream =
      chat(R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain the design"}],"stream":true})", auth);
  EXPECT_EQ(remote_stream.status, 200) << remote_stream.error;
  EXPECT_EQ(remote_stream.header("content-type"), "text/event-stream");
  // A relayed stream turns off caching and intermediary buffering. A refused stream carries
  // neither header, as RefusedStreamsGetThePeersStatusAndBody checks.
  EXPECT_EQ(remote_stream.header("cache-control"), "no-cache");
  EXPECT_EQ(remote_stream.header("x-accel-buffering"), "no");
  EXPECT_EQ(remote_stream.body, joined(kEventChunks));
  ASSERT_EQ(upstream_.received().size(), 3u);
  // The forwarded body is the client's, with stream_options.include_usage appended at the end.
  // This makes the peer send the usage event the relay books.
  EXPECT_EQ(upstream_.received()[2].body,
            R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain the design"}],"stream":true,)"
            R"("stream_options":{"include_usage":true}})");
  EXPECT_EQ(upstream_.received()[2].headers.at("authorization"), "Bearer sk-e2e");

  auto local_stream = chat(R"({"model":")" + std::string(kLocalModel) + R"(","messages":[],"stream":true})", auth);
  EXPECT_EQ(local_stream.status, 200) << local_stream.error;
  EXPECT_EQ(local_stream.body, joined(kEventChunks));
  // The pipeline road's classification call went to the local model server as well; none of
  // its calls carried the client's authorization.
  const auto local_calls = local_.received();
  ASSERT_FALSE(local_calls.empty());
  // The last call the local server saw is the forwarded local stream, which still asks for a
  // stream.
  EXPECT_NE(local_calls.back().body.find("\"stream\":true"), std::string::npos);
  // The loop covers every local call, including the pipeline road's classification call.
  for (const auto& call : local_calls) EXPECT_FALSE(call.has_header("authorization")) << call.body;

  // The relay books a stream's usage once its end has passed; wait for the last one.
  ASSERT_TRUE(http::testing::eventually([&] { return stats()["llm"]["stream_input_tokens"] == 10; }, 10000ms));
  // "llm" is the local server's path. Its two whole replies give 12+12 input and 7+7 output, and
  // its stream adds 10 and 3, so total = 24+14+10+3 = 51. "remote" is the upstream's path. Bypass
  // and pipeline give 5+5 and 6+6, but only the pipeline call counts under requests. Adding the
  // stream's 10 and 3 gives totals of 20, 15 and 35. per_model books the fast request under the
  // local model's name. requests_processed is the six chat calls.
  const auto expected = nlohmann::json::parse(
      R"({"image_pipeline_enabled":true,)"
      R"("llm":{"input_tokens":24,"output_tokens":14,"requests":2,"stream_input_tokens":10,)"
      R"("stream_output_tokens":3,"stream_requests":1,"total_tokens":51},)"
      R"("local":{"input_tokens_estimated":0,"requests":0},)"
      R"("local_llm":")" + local_.url("/v1/chat/completions") + R"(",)"
      R"("per_model":{"gpt-x":{"input_tokens":20,"output_tokens":15,"requests":2,"stream_requests":1,"total_tokens":35},)"
      R"(")" + std::string(kLocalModel) + R"(":{"input_tokens":34,"output_tokens":17,"requests":2,"stream_requests":1,)"
      R"("total_tokens":51}},)"
      R"("remote":{"bypass_requests":1,"input_tokens":10,"output_tokens":12,"requests":1,)"
      R"("stream_input_tokens":10,"stream_mid_errors":0,"stream_output_tokens":3,)"
      R"("stream_requests":1,"total_input_tokens":20,"total_output_tokens":15,"total_tokens":35},)"
      R"("requests_processed":6,"tool_execution_enabled":true,"upstream":")" + upstream_.url("/v1/") + R"("})");
  // Comparing the whole document fails the test on any added, missing or changed key.
  EXPECT_EQ(stats(), expected);
}

TEST_P(ChatRoadsE2e, PeersThatCannotBeReachedGiveTheUpstreamError) {
  // Both peers point at loopback ports where nothing listens. The upstream base has no trailing
  // slash here, so its error names "/v1/chat/completions".
  const std::string local = dead_url("/v1/chat/completions");
  const std::string upstream = dead_url("/v1");
  start_with(proxy_config(local, upstream));
  const std::string upstream_text = "could not connect to " + upstream + "/chat/completions";
  const std::string local_text = "could not connect to " + local;
  // The request body, its extra headers, and the message expected after "Upstream error: ". The
  // local stream case is worded "Failed to call upstream" even though it names the local server's
  // address.
  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
  } cases[] = {
      {R"({"model":")" + std::string(kLocalModel) + R"(","messages":[]})", {}, "Failed to call local LLM: " + local_text},
      {R"({"model":"gpt-x","messages":[]})", {{"x-quorvane-bypass", "true"}}, "Failed to call upstream: " + upstream_text},
      {R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain"}]})", {}, "Failed to call upstream: " + upstream_text},
      {R"({"model":"gpt-x","messages":[],"stream":true})", {}, "Failed to call upstream: " + upstream_text},
      {R"({"model":")" + std::string(kLocalModel) + R"(","messages":[],"stream":true})", {},
       "Failed to call upstream: " + local_text},
  };
  // Each failure is answered with a 502 JSON error with code UPSTREAM_ERROR, whichever peer
  // failed.
  for (const auto& c : cases) {
    auto reply = chat(c.body, c.headers);
    EXPECT_EQ(reply.status, 502) << c.body << reply.error;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: )" + c.message + R"("}})");
  }
  auto s = stats();
  // All five requests count as processed. The two streams count as started on their paths, while
  // the three failed whole calls add nothing to either path's requests.
  EXPECT_EQ(s["requests_processed"], 5);
  EXPECT_EQ(s["remote"]["stream_requests"], 1);
  EXPECT_EQ(s["llm"]["stream_requests"], 1);
  EXPECT_EQ(s["remote"]["requests"], 0);
  EXPECT_EQ(s["llm"]["requests"], 0);
  // The failed upstream stream started the probe, whose line reaches the console.
  EXPECT_TRUE(proxy_->wait_for_out("TCP probe 127.0.0.1:"));
}

TEST_P(ChatRoadsE2e, PeerRepliesThatAreNotSuccessesAreRelayed) {
  // A one-second upstream limit, so the three-second delay below outlasts it.
  start(1);
  upstream_.set_reply(whole_reply("<html>Bad Gateway</html>", 502));
  auto html = chat(R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain"}]})");
  // The peer's status and HTML body are passed on unchanged, yet the reply is labelled
  // application/json.
  EXPECT_EQ(html.status, 502);
  EXPECT_EQ(html.header("content-type"), "application/json");
  EXPECT_EQ(html.body, "<html>Bad Gateway</html>");

  // A stream answered with an error status is answered as the call without a stream is.
  upstream_.set_reply(whole_reply(R"({"error":{"message":"bad key"}})", 401));
  auto denied = chat(R"({"model":"gpt-x","messages":[],"stream":true})");
  // A stream refused with 401 returns the peer's status and JSON body, and the refusal is logged
  // with the model and local=false.
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(denied.header("content-type"), "application/json");
  EXPECT_EQ(denied.body, R"({"error":{"message":"bad key"}})");
  EXPECT_TRUE(proxy_->wait_for_out("Stream upstream returned non-2xx: 401 Unauthorized (model=gpt-x local=false)"));

  // Too slow for upstream-timeout-secs before the head, then after it.
  PeerReply slow = whole_reply(completion_body(1, 1));
  // The head arrives after three seconds against a one-second limit, so the call fails and the log
  // line carries timeout=true.
  slow.delay_before_headers = 3000ms;
  upstream_.set_reply(slow);
  auto timed_out = chat(R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain"}]})");
  EXPECT_EQ(timed_out.status, 502);
  EXPECT_NE(timed_out.body.find("Upstream error: Failed to call upstream: "), std::string::npos) << timed_out.body;
  EXPECT_TRUE(proxy_->wait_for_out("timeout=true"));

  // This bypassed whole call gets a body cut after the fragment {"id":, so it fails while reading
  // the reply rather than while connecting.
  PeerReply cut = event_reply({R"({"id":)"});
  cut.cut_after_chunks = true;
  upstream_.set_reply(cut);
  auto unreadable = chat(R"({"model":"gpt-x","messages":[],"stream":false})", {{"x-quorvane-bypass", "true"}});
  EXPECT_EQ(unreadable.status, 502);
  EXPECT_NE(unreadable.body.find("Upstream error: Failed to read upstream response: "), std::string::npos)
      << unreadable.body;
  // No bypass in this test succeeded, and the one whose reply could not be read is not counted.
  EXPECT_EQ(stats()["remote"]["bypass_requests"], 0);
}

TEST_P(ChatRoadsE2e, RefusedStreamsGetThePeersStatusAndBody) {
  start();
  // Usage events in an error body: relayed as a stream, they would be booked.
  const std::string usage_event = kEventChunks[2];
  const std::string rate_limited = R"({"error":{"message":"Rate limit reached","code":"rate_limit_exceeded"}})";
  // Which peer answers, the status it sends, its reply, and the body the client must get back.
  struct Case {
    bool local;
    int status;
    PeerReply reply;
    std::string body;
  } cases[] = {
      {false, 429, whole_reply(rate_limited, 429), rate_limited},
      {false, 401, whole_reply(usage_event, 401), usage_event},
      {false, 500, event_reply({"{\"error\":", usage_event, "}"}), "{\"error\":" + usage_event + "}"},
      {false, 503, whole_reply("", 503), ""},
      {true, 429, event_reply({rate_limited}), rate_limited},
      {true, 401, whole_reply("unauthorized", 401), "unauthorized"},
      {true, 500, whole_reply(usage_event + usage_event, 500), usage_event + usage_event},
      {true, 503, event_reply({"busy"}), "busy"},
  };
  for (auto& c : cases) {
    // event_reply leaves the status at its default, so chunked cases get the case's status here
    // before the peer is given the reply.
    if (!c.reply.chunks.empty()) c.reply.status = c.status;
    // Labels any failure inside the loop with the peer and status of the case.
    SCOPED_TRACE(std::string(c.local ? "local " : "upstream ") + std::to_string(c.status));
    (c.local ? local_ : upstream_).set_reply(c.reply);
    const std::string model = c.local ? std::string(kLocalModel) : "gpt-x";
    auto reply = chat(R"({"model":")" + model + R"(","messages":[],"stream":true})");
    EXPECT_EQ(reply.status, c.status) << reply.error;
    // Only the three headers that mark a relayed stream are kept, and they must equal kJson
    // exactly. A refused stream is therefore labelled application/json, with no cache-control or
    // x-accel-buffering, even when the peer sent text/event-stream.
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& header : reply.headers)
      if (header.first == "content-type" || header.first == "cache-control" || header.first == "x-accel-buffering")
        headers.push_back(header);
    EXPECT_EQ(headers, kJson);
    // Bodies come back unchanged, with chunked ones joined and the empty 503 body staying empty.
    EXPECT_EQ(reply.body, c.body);
  }
  // The last local and the first upstream refusal are each logged with reason phrase, model and
  // whether the local server was asked.
  EXPECT_TRUE(proxy_->wait_for_out("Stream upstream returned non-2xx: 503 Service Unavailable (model=" +
                                   std::string(kLocalModel) + " local=true)"));
  EXPECT_TRUE(proxy_->wait_for_out("Stream upstream returned non-2xx: 429 Too Many Requests (model=gpt-x local=false)"));

  // Every start is counted, and no token of an error body.
  auto s = stats();
  // Four refused streams per path count as started; "llm" is the local server's path and "remote"
  // the upstream's.
  EXPECT_EQ(s["remote"]["stream_requests"], 4);
  EXPECT_EQ(s["llm"]["stream_requests"], 4);
  for (const char* path : {"remote", "llm"}) {
    EXPECT_EQ(s[path]["stream_input_tokens"], 0) << path;
    EXPECT_EQ(s[path]["stream_output_tokens"], 0) << path;
  }
  // A refusal is not counted as a mid-stream error.
  EXPECT_EQ(s["remote"]["stream_mid_errors"], 0);
  EXPECT_EQ(s["per_model"]["gpt-x"], nlohmann::json::parse(R"({"input_tokens":0,"output_tokens":0,"requests":0,)"
                                                            R"("stream_requests":4,"total_tokens":0})"));
  EXPECT_EQ(s["per_model"][std::string(kLocalModel)]["stream_requests"], 4);
  EXPECT_EQ(s["per_model"][std::string(kLocalModel)]["total_tokens"], 0);
  // None of the eight refused streams reached the completion log line.
  EXPECT_EQ(proxy_->out().find("Stream complete"), std::string::npos);
}

// The peer sends a 503 and part of an error body, then stays silent. The proxy keeps reading, and
// a client that leaves must end that transfer.
TEST_P(ChatRoadsE2e, ClientLeavingWhileTheErrorBodyIsReadCancelsThePeerTransfer) {
  start();
  PeerReply silent = event_reply({"{\"error\":"});
  silent.status = 503;
  silent.hang_after_chunks = true;
  upstream_.set_reply(silent);
  const std::string body = R"({"model":"gpt-x","messages":[],"stream":true})";
  const std::string refused = "Stream upstream returned non-2xx: 503 Service Unavailable";
  // Over HTTP/1.1 a raw client writes the request by hand. It waits until the proxy has logged the
  // refusal, which means it is reading the error body, and then drops the connection.
  if (GetParam() == HttpVersion::Http1) {
    http::testing::Http1Client client(proxy_->port());
    client.send("POST /v1/chat/completions HTTP/1.1\r\nhost: e2e\r\ncontent-type: application/json\r\ncontent-length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(proxy_->wait_for_out(refused));
    client.close();
  } else {
    // One stream reset, then one connection closed with its stream open.
    http::testing::Http2Client client(proxy_->port());
    auto id = client.submit("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body);
    // flush sends what submit queued.
    client.flush();
    ASSERT_TRUE(proxy_->wait_for_out(refused));
    // Resetting the stream must abandon the first peer transfer before a second request is made on
    // the same connection.
    client.reset(id);
    client.flush();
    ASSERT_TRUE(upstream_.wait_for_abandoned(1, 10000ms));
    client.submit("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body);
    client.flush();
    ASSERT_TRUE(proxy_->wait_for_out([&] {
      const std::string out = proxy_->out();
      // find and rfind differ only when the refusal line was logged at least twice, that is, once
      // more for the second request. With no occurrence both return npos.
      return out.find(refused) != out.rfind(refused);
    }));
    client.close();
  }
  // One abandoned transfer per request made: one over HTTP/1.1, two over HTTP/2.
  const std::size_t expected = GetParam() == HttpVersion::Http1 ? 1 : 2;
  EXPECT_TRUE(upstream_.wait_for_abandoned(expected, 10000ms));

  // The proxy still serves a full stream afterwards.
  upstream_.set_reply(event_reply(kEventChunks));
  auto after = chat(body);
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, joined(kEventChunks));
}

TEST_P(ChatRoadsE2e, BrokenStreamsEndWhereTheyBroke) {
  // A one-second upstream limit, so the hanging stream below is ended by the proxy.
  start(1);
  // What reached the client before the stream ended, and whether it ended without its proper end.
  const std::string body = R"({"model":"gpt-x","messages":[],"stream":true})";
  // Returns the body received and whether the stream ended broken. Over HTTP/1.1 that is a
  // non-empty error from chat(); over HTTP/2 it is a non-zero reset code on the stream.
  auto stream = [&]() -> std::pair<std::string, bool> {
    if (GetParam() == HttpVersion::Http1) {
      auto reply = chat(body);
      return {reply.body, !reply.error.empty()};
    }
    // A reset stream: read with a client that keeps what arrived before the reset.
    http::testing::Http2Client client(proxy_->port());
    auto id = client.submit("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body);
    // finish waits up to ten seconds for the stream to end, whether cleanly or by reset.
    EXPECT_TRUE(client.finish(id, 10000ms));
    return {client.streams[id].body(), client.streams[id].error_code != 0};
  };

  // Two content events, then the peer closes without the usage event or end marker; the client
  // must get exactly those two.
  PeerReply cut = event_reply({kEventChunks[0], kEventChunks[1]});
  cut.cut_after_chunks = true;
  upstream_.set_reply(cut);
  auto [broken, broken_cut] = stream();
  EXPECT_TRUE(broken_cut);
  EXPECT_EQ(broken, kEventChunks[0] + kEventChunks[1]);

  // A stream that outlasts upstream-timeout-secs is broken off by the time limit.
  PeerReply endless = event_reply({kEventChunks[0]});
  endless.hang_after_chunks = true;
  upstream_.set_reply(endless);
  // The peer sent one event and stays silent. After one second the proxy breaks the stream off, so
  // only that event arrives.
  auto [outlasting, outlasting_cut] = stream();
  EXPECT_TRUE(outlasting_cut);
  EXPECT_EQ(outlasting, kEventChunks[0]);
  EXPECT_TRUE(proxy_->wait_for_out("Stream mid-response disconnect (model=gpt-x"));
  EXPECT_TRUE(proxy_->wait_for_out("timeout=true"));
  // Both broken streams count as mid-response errors. The count is polled because it is booked
  // after the client sees the end.
  ASSERT_TRUE(http::testing::eventually([&] { return stats()["remote"]["stream_mid_errors"] == 2; }, 10000ms));
}

TEST_P(ChatRoadsE2e, ClientLeavingMidStreamCancelsThePeerTransfer) {
  start();
  // One event repeated every 5 ms with no end, so the transfer lasts until the client leaves.
  PeerReply endless = event_reply({kEventChunks[0]});
  endless.repeat_chunks = true;
  endless.chunk_delay = 5ms;
  upstream_.set_reply(endless);
  const std::string body = R"({"model":"gpt-x","messages":[],"stream":true})";
  if (GetParam() == HttpVersion::Http1) {
    http::testing::Http1Client client(proxy_->port());
    client.send("POST /v1/chat/completions HTTP/1.1\r\nhost: e2e\r\ncontent-type: application/json\r\ncontent-length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    // read_until returns once the first event arrives, which shows the stream was flowing before
    // the client closes.
    EXPECT_NE(client.read_until(kEventChunks[0]).find(kEventChunks[0]), std::string::npos);
    client.close();
  } else {
    // One stream reset, one connection closed with its stream open.
    http::testing::Http2Client client(proxy_->port());
    auto id = client.submit("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body);
    // pump_until drives the connection until the stream's first chunk has arrived.
    ASSERT_TRUE(client.pump_until([&] { return !client.streams[id].chunks.empty(); }));
    client.reset(id);
    client.flush();
    ASSERT_TRUE(upstream_.wait_for_abandoned(1, 10000ms));
    // A second stream on the same connection, left open when the connection closes.
    auto second = client.submit("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body);
    ASSERT_TRUE(client.pump_until([&] { return !client.streams[second].chunks.empty(); }));
    client.close();
  }
  const std::size_t expected = GetParam() == HttpVersion::Http1 ? 1 : 2;
  EXPECT_TRUE(upstream_.wait_for_abandoned(expected, 10000ms));

  // Still serving, and a client that left is no break of the peer's stream.
  upstream_.set_reply(event_reply(kEventChunks));
  auto after = chat(body);
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, joined(kEventChunks));
  // Transfers abandoned by the client are not counted as mid-stream errors.
  EXPECT_EQ(stats()["remote"]["stream_mid_errors"], 0);
}

// The name generator gives the test names the readable suffixes "Http1" and "Http2".
INSTANTIATE_TEST_SUITE_P(BothProtocols, ChatRoadsE2e, ::testing::Values(HttpVersion::Http1, HttpVersion::Http2),
                         [](const auto& info) { return info.param == HttpVersion::Http2 ? "Http2" : "Http1"; });

}  // namespace
}  // namespace quorvane::e2e

namespace quorvane::e2e {
namespace {

using quorvane::testing::resident_kib;

// A thousand requests over sixteen threads against dead peers. The test checks every answer, the
// processed count, health, and that resident memory does not grow.
TEST(ChatRoadsFaultTolerance, BurstAgainstADeadUpstreamIsAnsweredAndLeavesNothingBehind) {
  const std::string upstream = dead_url("/v1");
  // Both peers are dead, so every road fails at connecting.
  auto proxy = start_proxy(proxy_config(dead_url("/v1/chat/completions"), upstream));
  ASSERT_NE(proxy, nullptr);
  // Every call in the burst expects the upstream wording, because no body names the local model.
  const std::string expected = R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call upstream: )"
                               R"(could not connect to )" + upstream + R"(/chat/completions"}})";
  const std::string bodies[] = {
      R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain the design"}]})",
      R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain the design"}],"stream":true})",
  };
  // The index picks the road: i % 3 == 1 sends the stream body, i % 3 == 2 adds the bypass header
  // to the whole body, and the rest take the pipeline road. Odd indices use HTTP/2. For example, i
  // = 5 is a bypass over HTTP/2 and i = 4 a stream over HTTP/1.1.
  auto one = [&](int i) {
    std::vector<std::pair<std::string, std::string>> headers{{"content-type", "application/json"}};
    if (i % 3 == 2) headers.push_back({"x-quorvane-bypass", "true"});
    auto reply = http_call("POST", proxy->url("/v1/chat/completions"), bodies[i % 3 == 1 ? 1 : 0], headers,
                           i % 2 ? HttpVersion::Http2 : HttpVersion::Http1);
    return reply.status == 502 && reply.body == expected;
  };

  // Sixty sequential calls come first, so memory the proxy allocates once is already in the
  // baseline reading.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(one(i));
  const long before = resident_kib(proxy->pid());

  constexpr int kRequests = 1000;
  constexpr int kThreads = 16;
  std::atomic<int> answered{0};
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // fetch_add hands each index to one thread only. A thread stops at its first index at or
      // past kRequests, so exactly 1000 calls are made.
      for (int i; (i = next.fetch_add(1)) < kRequests;)
        if (one(i)) ++answered;
    });
  for (auto& thread : threads) thread.join();
  // answered counts the calls whose reply was the expected 502 body.
  EXPECT_EQ(answered.load(), kRequests);

  auto health = http_call("GET", proxy->url("/health"));
  EXPECT_EQ(health.status, 200);
  auto stats = nlohmann::json::parse(http_call("GET", proxy->url("/stats")).body, nullptr, false);
  ASSERT_FALSE(stats.is_discarded());
  // The warm-up calls and the burst are all counted: 60 + 1000.
  EXPECT_EQ(stats["requests_processed"], 60 + kRequests);
  // Nothing is held per failed request: a generous bound, yet one that a leak of some tens of KiB
  // per request would exceed.
  const long after = resident_kib(proxy->pid());
  RecordProperty("vmrss_before_kib", std::to_string(before));
  RecordProperty("vmrss_after_kib", std::to_string(after));
#if !defined(__SANITIZE_ADDRESS__)
  // The bound allows 48 × 1024 = 49152 KiB of growth, about 49 KiB per request over 1000 requests.
  EXPECT_LT(after, before + 48 * 1024) << "VmRSS before " << before << " KiB, after " << after << " KiB";
#endif  // under AddressSanitizer freed memory waits in its quarantine, so the figure says nothing
  // The process is still up after the burst.
  EXPECT_TRUE(proxy->running());
}

}  // namespace
}  // namespace quorvane::e2e
