/*
 * Exercises LlmClient::chat against an in-process TestServer, and
 * IntentClassifier::classify_with_llm built on it. Each test builds a client from an LlmConfig
 * holding just an endpoint and a timeout, and drives the async call to completion with run_async.
 * It then checks the result or ProxyError, the requests the server recorded, and the lines logged
 * under "quorvane::llm". HTTP error statuses log one ERROR line, while undecodable 2xx bodies log
 * nothing. The classification tests pin the request built from the prompt and the last user
 * message, how answers in different shapes are read, and how failures surface.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "intent/llm_classification.hpp"
#include "llm/llm_client.hpp"
#include "support/local_model.hpp"
#include "pipeline/intent_classifier.hpp"
#include "types/chat_json.hpp"

namespace quorvane {
namespace {

using testing::completion_body;
using testing::completion_reply;
using testing::LogCapture;
using testing::run_async;
using testing::TestReply;
using testing::TestRequest;
using testing::TestServer;

constexpr std::string_view kLlm = "quorvane::llm";

// timeout_secs defaults to 10. Tests pass 1 or 0 to reach the timeout path.
LlmConfig local_model(std::string endpoint, std::uint64_t timeout_secs = 10) {
  LlmConfig config;
  config.endpoint = std::move(endpoint);
  config.timeout_secs = timeout_secs;
  return config;
}

// Turns a failed create into an exception, so a bad config stops the test with the error's display
// text.
LlmClient make_client(LlmConfig config) {
  auto client = LlmClient::create(std::move(config));
  if (!client) throw std::runtime_error(client.error().display());
  return std::move(*client);
}

// Message with only a role and content. The three remaining optional fields stay empty.
ChatMessage msg(Role role, MessageContent content) {
  return ChatMessage{role, std::move(content), std::nullopt, std::nullopt, std::nullopt};
}

// Minimal non-streaming request. Its write_chat_request serialisation is the body the first test
// expects on the wire.
ChatCompletionRequest small_request() {
  ChatCompletionRequest request;
  request.model = "local";
  request.messages = {msg(Role::User, "hi")};
  request.stream = false;
  return request;
}

TEST(LlmClient, PostsTheRequestAsJsonToTheEndpointAndReadsTheAnswer) {
  // Every request gets a completion whose message text is this JSON string.
  TestServer server([](const TestRequest&) { return completion_reply("{\"intent\":\"SHELL\"}"); });
  LogCapture logs;
  const LlmClient client = make_client(local_model(server.url("/v1/chat/completions?x=1")));

  auto answer = run_async([&] { return client.chat(small_request()); });
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  ASSERT_EQ(answer->choices.size(), 1u);
  EXPECT_EQ(answer->choices[0].message.content.display(), "{\"intent\":\"SHELL\"}");
  EXPECT_EQ(answer->usage.total_tokens, 15u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The endpoint, query string included, is the request target.
  EXPECT_EQ(requests[0].target, "/v1/chat/completions?x=1");  // used as written, nothing appended
  EXPECT_EQ(requests[0].headers.get("content-type").value_or(""), "application/json");
  // The config here sets nothing beyond endpoint and timeout, and the request must carry no
  // authorization header.
  EXPECT_FALSE(requests[0].headers.get("authorization").has_value());
  EXPECT_EQ(requests[0].body, write_chat_request(small_request()));
  // A successful call writes nothing under the llm target.
  EXPECT_TRUE(logs.of(kLlm).empty());
}

// One failure row: the canned reply, the expected ProxyError kind, its display text, and the
// optional ERROR log line.
struct FailureCase {
  const char* name;
  TestReply reply;
  ProxyError::Kind kind;
  std::string text;                 // the error's display text, {url} standing for the endpoint
  std::optional<std::string> log;   // the one ERROR line of quorvane::llm, if any
};

// Replaces only the first "{url}" with the live server address. 5 is the length of "{url}".
std::string with_url(std::string text, const std::string& url) {
  if (auto at = text.find("{url}"); at != std::string::npos) text.replace(at, 5, url);
  return text;
}

TEST(LlmClient, FailuresCarryTheirVariantAndLogLine) {
  using K = ProxyError::Kind;
  // The reason phrase comes from the status code, not the server's own text: a reply of 503 "Busy"
  // reads "503 Service Unavailable". The body follows the colon or dash. It is decoded by its
  // charset, or as UTF-8 with replacement, and is empty when the body was cut short. 2xx failures
  // name the endpoint and log nothing.
  const std::vector<FailureCase> cases = {
      {"error status with empty body", testing::reply(503, "Busy", ""), K::Llm,
       "LLM inference error: Request failed with status 503 Service Unavailable: ",
       "LLM request failed: 503 Service Unavailable - "},
      {"error status with non-utf-8 body", testing::reply(500, "Oops", "bad \xFF body"), K::Llm,
       "LLM inference error: Request failed with status 500 Internal Server Error: bad \xEF\xBF\xBD body",
       "LLM request failed: 500 Internal Server Error - bad \xEF\xBF\xBD body"},
      {"error status body by its charset", testing::reply(404, "NF", "caf\xE9", "Content-Type: text/plain; charset=latin1\r\n"),
       K::Llm, "LLM inference error: Request failed with status 404 Not Found: caf\xC3\xA9",
       "LLM request failed: 404 Not Found - caf\xC3\xA9"},
      {"error status with body cut short",
       TestReply{{"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 50\r\n\r\npartial"}, {}, false, true}, K::Llm,
       "LLM inference error: Request failed with status 502 Bad Gateway: ", "LLM request failed: 502 Bad Gateway - "},
      {"2xx body that is not a chat completion", testing::reply(200, "OK", "{\"ok\":true}"), K::Llm,
       "LLM inference error: Failed to parse LLM response: could not decode the response body from {url}", std::nullopt},
      {"2xx body that is not json", testing::reply(200, "OK", "hello"), K::Llm,
       "LLM inference error: Failed to parse LLM response: could not decode the response body from {url}", std::nullopt},
      {"2xx body cut short", TestReply{{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"id\""}, {}, false, true},
       K::Llm, "LLM inference error: Failed to parse LLM response: reading the response body from {url} failed",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per row keeps recorded requests apart. The handler holds c by reference,
    // which stays valid for this loop pass.
    TestServer server([&](const TestRequest&) { return c.reply; });
    const std::string url = server.url("/v1/chat/completions");
    const LlmClient client = make_client(local_model(url));
    LogCapture logs;

    auto answer = run_async([&] { return client.chat(small_request()); });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind(), c.kind);
    EXPECT_EQ(answer.error().display(), with_url(c.text, url));
    const auto events = logs.of(kLlm);
    if (c.log) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, log::Level::Error);
      EXPECT_EQ(events[0].message, *c.log);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

// refused_url gives an endpoint nobody listens on. The failure is of Http kind and carries an HTTP
// failure whose is_connect is true.
TEST(LlmClient, RefusedConnectionIsAnHttpError) {
  const std::string url = testing::refused_url();
  const LlmClient client = make_client(local_model(url));
  LogCapture logs;

  auto answer = run_async([&] { return client.chat(small_request()); });
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), ProxyError::Kind::Http);
  ASSERT_NE(answer.error().http_failure(), nullptr);
  EXPECT_TRUE(answer.error().http_failure()->is_connect());
  const std::string client_text = answer.error().http_failure()->display();
  EXPECT_EQ(client_text, "could not connect to " + url);
  const auto events = logs.of(kLlm);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  // The log line is the client failure text behind "LLM request error: ".
  EXPECT_EQ(events[0].message, "LLM request error: " + client_text);
}

TEST(LlmClient, ServerThatNeverAnswersTimesOut) {
  // hang keeps the connection open without ever answering, so only the client's 1s timeout ends
  // the call.
  TestServer silent([](const TestRequest&) { return TestReply{.hang = true}; });
  const LlmClient client = make_client(local_model(silent.url("/v1/chat/completions"), 1));
  LogCapture logs;

  auto answer = run_async([&] { return client.chat(small_request()); });
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), ProxyError::Kind::Timeout);
  // The error text says "timed out" and the log says "timeout". Both spell the limit as "1s".
  EXPECT_EQ(answer.error().text(), "LLM request timed out after 1s");
  const auto events = logs.of(kLlm);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_EQ(events[0].message, "LLM request timeout after 1s");
  // The abandoned exchange is dropped, not left open.
  EXPECT_TRUE(silent.wait_until([&] { return silent.closed_by_client() == 1; }));
}

// A zero timeout ends in Timeout even though this server would answer.
TEST(LlmClient, ZeroTimeoutFailsAtOnce) {
  TestServer server([](const TestRequest&) { return completion_reply("{}"); });
  const LlmClient client = make_client(local_model(server.url(), 0));
  LogCapture logs;

  auto answer = run_async([&] { return client.chat(small_request()); });
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), ProxyError::Kind::Timeout);
  EXPECT_EQ(answer.error().text(), "LLM request timed out after 0s");
  // Checks that the line is present in the sink rather than counting events.
  EXPECT_TRUE(logs.sink->contains(log::Level::Error, "LLM request timeout after 0s"));
}

// classify_with_llm through the pipeline's classifier.

IntentClassifier classifier_for(const std::string& endpoint) {
  // Classifier with a default RoutingConfig around a client for the given endpoint.
  return IntentClassifier(make_client(local_model(endpoint)), RoutingConfig{});
}

// The request carries the configured model, temperature and top_p, with stream false. It has a
// fixed JSON-only system message, then one user message: the prompt, "\n\nUser request:\n", and
// the text parts of the last user message. The earlier user message and the trailing assistant
// message are not included.
TEST(ClassifyWithLlm, AsksWithThePromptAndTheLastUserMessage) {
  TestServer server([](const TestRequest&) {
    return completion_reply(R"({"intent": "debug", "confidence": 0.85, "reasoning": "a trace", "sub_intent": "stack"})");
  });
  LlmConfig config = local_model(server.url("/v1/chat/completions"));
  config.model = "tiny-model";
  config.temperature = 0.25f;
  config.top_p = 0.5f;
  const IntentClassifier classifier(make_client(config), RoutingConfig{});
  const std::vector<ChatMessage> conversation = {
      msg(Role::System, "be brief"), msg(Role::User, "older question"),
      msg(Role::User, MessageContent(std::vector<ContentPart>{ContentPart::text("why does"),
                                                              ContentPart::image(ImageUrl{"u", std::nullopt}),
                                                              ContentPart::text("it crash?")})),
      msg(Role::Assistant, "thinking")};

  auto got = run_async([&] { return classifier.classify_with_llm(conversation); });
  ASSERT_TRUE(got.has_value()) << got.error().display();
  // Lower-case "debug" maps to IntentKind::Debug, and sub_intent "stack" is kept.
  EXPECT_EQ(*got, (IntentClassification{IntentKind::Debug, 0.85f, "a trace", "stack"}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Compared as parsed JSON, so key order and spacing in the body do not matter.
  const auto sent = nlohmann::json::parse(requests[0].body);
  const auto expected = nlohmann::json::parse(R"({
    "model": "tiny-model",
    "messages": [
      {"role": "system", "content": "You are a JSON-only response bot. Respond with valid JSON only, no markdown."},
      {"role": "user", "content": ""}
    ],
    "temperature": 0.25, "top_p": 0.5, "stream": false})");
  auto with_text = expected;
  // The text parts join with "\n" and the image part is dropped: "why does" and "it crash?" become
  // "why does\nit crash?".
  with_text["messages"][1]["content"] = std::string(INTENT_CLASSIFIER_PROMPT) + "\n\nUser request:\nwhy does\nit crash?";
  EXPECT_EQ(sent, with_text);
}

// Bare, prose-wrapped and fenced answers all give the same classification. Text with no JSON fails
// as an Intent error with a fixed prefix.
TEST(ClassifyWithLlm, AnswerShapes) {
  struct Case {
    const char* name;
    std::string answer;
    std::optional<IntentClassification> expected;  // none: an Intent error
  };
  const IntentClassification shell{IntentKind::Shell, 0.9f, "listing", std::nullopt};
  const std::vector<Case> cases = {
      {"bare object", R"({"intent":"SHELL","confidence":0.9,"reasoning":"listing"})", shell},
      {"prose around", "Here you go: {\"intent\":\"SHELL\",\"confidence\":0.9,\"reasoning\":\"listing\"} Done.",
       shell},
      {"fenced", "```json\n{\"intent\":\"SHELL\",\"confidence\":0.9,\"reasoning\":\"listing\"}\n\n```", shell},
      {"no json at all", "I think it is a shell request.", std::nullopt},
  };
  std::string answer;
  // The handler captures answer by reference, so assigning it per row changes the next reply
  // without restarting the server.
  TestServer server([&](const TestRequest&) { return completion_reply(answer); });
  const IntentClassifier classifier = classifier_for(server.url("/v1/chat/completions"));
  const std::vector<ChatMessage> conversation = {msg(Role::User, "list files")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    auto got = run_async([&] { return classifier.classify_with_llm(conversation); });
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), ProxyError::Kind::Intent);
      EXPECT_TRUE(got.error().text().starts_with("Failed to parse intent classification: ")) << got.error().text();
    }
  }
}

// An empty choices array is an Intent error, not an Llm error.
TEST(ClassifyWithLlm, AnswerWithoutChoicesIsAnIntentError) {
  TestServer server([](const TestRequest&) {
    return testing::reply(200, "OK",
                          R"({"id":"x","object":"chat.completion","created":1,"model":"m","choices":[],)"
                          R"("usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})");
  });
  const IntentClassifier classifier = classifier_for(server.url());
  const std::vector<ChatMessage> conversation = {msg(Role::User, "hello")};
  auto got = run_async([&] { return classifier.classify_with_llm(conversation); });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ProxyError::Kind::Intent);
}

// The chat failure is returned as it is. text() lacks the "LLM inference error: " prefix that
// display() shows in the failure table.
TEST(ClassifyWithLlm, CallFailureComesBackUnchanged) {
  TestServer server([](const TestRequest&) { return testing::reply(503, "Busy", "later"); });
  const IntentClassifier classifier = classifier_for(server.url());
  const std::vector<ChatMessage> conversation = {msg(Role::User, "hello")};
  auto got = run_async([&] { return classifier.classify_with_llm(conversation); });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ProxyError::Kind::Llm);
  EXPECT_EQ(got.error().text(), "Request failed with status 503 Service Unavailable: later");
}

// An empty list, a system-only list, a last user message with empty text, and one with no parts
// each give Unknown, 0, "No user message found". Only the last user message counts, even when an
// earlier one has text, and the server must see no request.
TEST(ClassifyWithLlm, NoUsableUserMessageAsksNothing) {
  TestServer server([](const TestRequest&) { return completion_reply("{}"); });
  const IntentClassifier classifier = classifier_for(server.url());
  const std::vector<std::vector<ChatMessage>> conversations = {
      {},
      {msg(Role::System, "list the files")},
      {msg(Role::User, "list the files"), msg(Role::User, "")},
      {msg(Role::User, "list the files"), msg(Role::User, MessageContent(std::vector<ContentPart>{}))},
  };
  for (const auto& conversation : conversations) {
    auto got = run_async([&] { return classifier.classify_with_llm(conversation); });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (IntentClassification{IntentKind::Unknown, 0.0f, "No user message found", std::nullopt}));
  }
  EXPECT_TRUE(server.requests().empty());
}

// An image-only user message still sends, with empty request text. A missing reasoning becomes "No
// reasoning provided" and a missing sub_intent stays empty.
TEST(ClassifyWithLlm, ImageOnlyMessageIsStillSent) {
  TestServer server([](const TestRequest&) { return completion_reply(R"({"intent":"VISION","confidence":0.8})"); });
  const IntentClassifier classifier = classifier_for(server.url());
  const std::vector<ChatMessage> conversation = {
      msg(Role::User, MessageContent(std::vector<ContentPart>{ContentPart::image(ImageUrl{"u", std::nullopt})}))};
  auto got = run_async([&] { return classifier.classify_with_llm(conversation); });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (IntentClassification{IntentKind::Vision, 0.8f, "No reasoning provided", std::nullopt}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string user_text = nlohmann::json::parse(requests[0].body)["messages"][1]["content"];
  EXPECT_TRUE(user_text.ends_with("\n\nUser request:\n"));
}

}  // namespace
}  // namespace quorvane
