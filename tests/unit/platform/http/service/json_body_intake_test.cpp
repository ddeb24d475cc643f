// The JSON body intake: content-type test, collection within the 2 MiB allowance chunk by chunk,
// and the plain-text rejection replies, in process and over both protocols.

#include "platform/http/service/json_body_intake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http/limits.hpp"
#include "support/server_harness.hpp"
#include "platform/http/service/json_content_type.hpp"
#include "support/log_capture.hpp"

namespace quorvane::http {
namespace {

using namespace testing;

// The table shows the media type matched without regard to case, a +json suffix accepted only as
// the last suffix after a non-empty prefix, and no white space allowed around the type itself.
// Parameters may be empty or have white space around ";", but each needs a name, "=" with no space
// around it, and a value that is a plain token or a closed quoted string. A non-ASCII byte in a
// value fails the whole header.
TEST(JsonContentType, AcceptsApplicationJsonAndJsonSuffixesOnly) {
  struct Case {
    std::string_view value;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"Application/JSON", true},
      {"application/vnd.api+json", true},
      {"application/problem+JSON; x=y", true},
      {"application/json;", true},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonp", false},
      {"application/+json", false},
      {"application/json+xml", false},  // the suffix is xml
      {"application/xml+json+xml", false},
      {"application/json+json", true},
      {"application/json ", false},
      {" application/json", false},
      {"application/json\t", false},
      {"application", false},
      {"/json", false},
      {"", false},
      {"application/json; charset=\xc3\xa9", false},
      // Optional white space around ";", empty parameters, quoted pairs.
      {"application/json ; charset=utf-8", true},
      {"application/json\t;\tcharset=utf-8", true},
      {"application/json; ", true},
      {"application/json;;charset=utf-8", true},
      {"application/json; charset=\"a\\\"b; c\"", true},
      {"application/json; charset=\"\"", true},
      {"application/json; charset", false},
      {"application/json; charset=", false},
      {"application/json; charset = utf-8", false},
      {"application/json; charset=utf-8 x", false},
      {"application/json; charset=\"utf-8", false},
      {"application/json; charset=\"a\\", false},
      {"application/json; charset=\"a\"b", false},
      {"application /json", false},
      {"application/ json", false},
      {"application/json x", false},
  };
  // The brackets make leading and trailing spaces or tabs visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.value), c.json) << "[" << c.value << "]";
}

TEST(JsonContentType, LooksAtTheFirstContentTypeHeaderOnly) {
  HeaderList headers;
  // An empty list has no content type, so it is not JSON.
  EXPECT_FALSE(has_json_content_type(headers));
  headers.add("content-type", "text/plain");
  headers.add("content-type", "application/json");
  // Only the first content-type header counts, so a later application/json cannot rescue a leading
  // text/plain.
  EXPECT_FALSE(has_json_content_type(headers));
  HeaderList reversed;
  // The first header is added as Content-Type yet is still found, so the name is matched whatever
  // its case.
  reversed.add("Content-Type", "application/json");
  reversed.add("content-type", "text/plain");
  EXPECT_TRUE(has_json_content_type(reversed));
}

// A request body handed out in the given chunks, optionally breaking after them.
class ScriptedBody final : public RequestBody {
 public:
  ScriptedBody(std::vector<std::string> chunks, bool breaks) : chunks_(std::move(chunks)), breaks_(breaks) {}
  // Each call counts one pull, then hands out the next chunk in order. Once the chunks run out it
  // answers the read error when breaks_ is set, or an empty optional (end of body) when it is not,
  // on this and every later call.
  asio::awaitable<RequestBodyPiece> next() override {
    ++pulls;
    if (next_ < chunks_.size()) co_return std::optional<std::string>(chunks_[next_++]);
    if (breaks_) co_return std::unexpected(RequestBodyError{"connection reset"});
    co_return std::optional<std::string>{};
  }
  // Public so the test can read how many times the intake pulled, after the body itself has been
  // moved into the Request.
  int pulls = 0;

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  bool breaks_;
};

// Builds a POST with only the headers asked for and the scripted body, runs take_json_body on it,
// and optionally reports how many chunks were pulled.
std::expected<std::string, IntakeRejection> intake(std::optional<std::string> content_type,
                                                   std::vector<std::string> chunks, bool breaks = false,
                                                   int* pulls = nullptr,
                                                   std::optional<std::string> content_length = std::nullopt) {
  HeaderList headers;
  if (content_type) headers.add("content-type", *content_type);
  if (content_length) headers.add("content-length", *content_length);
  auto body = std::make_unique<ScriptedBody>(std::move(chunks), breaks);
  // The pointer is taken before ownership moves into the Request, and stays usable while request
  // is alive, which is until this function returns.
  ScriptedBody* raw = body.get();
  Request request("POST", "/v1/chat/completions", std::move(headers), std::move(body));
  auto result = run_coroutine(take_json_body(request));
  // Read before request, and the body it owns, is destroyed on return.
  if (pulls) *pulls = raw->pulls;
  return result;
}

// The checks run in a fixed order: a content type that is not JSON gives 415 before any of the
// body is read, even a broken one. A body growing past the limit gives 413. A body that fails to
// arrive gives 400 with the reader's error text appended. For example, {limit, "x"} is accepted
// through the first chunk and refused on the second.
TEST(JsonBodyIntake, CollectsOrRejectsInTheOrderOfItsChecks) {
  // Exactly kJsonBodyLimit bytes, the largest body that still passes.
  const std::string limit(limits::kJsonBodyLimit, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::vector<std::string> chunks;
    bool breaks;
    int status;  // 0: passes
    std::string text;
  };
  const std::string k415 = "Expected request with `Content-Type: application/json`";
  const std::string k413 = "Failed to buffer the request body: length limit exceeded";
  const Case cases[] = {
      {"no content type", std::nullopt, {"{}"}, false, 415, k415},
      {"text/plain", "text/plain", {"{}"}, false, 415, k415},
      {"text/json", "text/json", {"{}"}, false, 415, k415},
      {"wrong type wins over a broken body", "text/plain", {}, true, 415, k415},
      {"empty body passes to the reader", "application/json", {}, false, 0, ""},
      {"chunks are joined", "application/json", {"{\"a\"", ":1}"}, false, 0, "{\"a\":1}"},
      {"exactly the limit in one chunk", "application/json", {limit}, false, 0, limit},
      {"exactly the limit in pieces", "application/json", {limit.substr(0, 5), limit.substr(5)}, false, 0, limit},
      {"one byte over in one chunk", "application/json", {limit + "x"}, false, 413, k413},
      {"one byte over in the last chunk", "application/json", {limit, "x"}, false, 413, k413},
      {"broken body", "application/json", {"{"}, true, 400, "Failed to buffer the request body: connection reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = intake(c.content_type, c.chunks, c.breaks);
    if (c.status == 0) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, c.text);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().status, c.status);
      EXPECT_EQ(result.error().text, c.text);
    }
  }
}

// The room set aside for a declared length changes nothing in what is collected or refused,
// whatever the declaration says.
TEST(JsonBodyIntake, DeclaredLengthIsNeverTrusted) {
  const std::string limit(limits::kJsonBodyLimit, 'x');
  struct Case {
    const char* name;
    std::string declared;
    std::vector<std::string> chunks;
    bool passes;
  };
  // Each accepted body is the chunks joined, whatever the header says. For example, declared "16"
  // with limit+1 bytes sent is still refused with 413, and "-8" or a number too large for any
  // integer neither fails nor limits the body.
  const Case cases[] = {
      {"as sent, in pieces", "9", {"{\"a\"", ":1}", "  "}, true},
      {"shorter than sent", "3", {"{\"a\"", ":1}"}, true},
      {"longer than sent", "4096", {"{\"a\"", ":1}"}, true},
      {"past the limit, body within", std::to_string(limit.size() + 1), {"{\"a\"", ":1}"}, true},
      {"the limit, body at the limit in pieces", std::to_string(limit.size()), {limit.substr(0, 5), limit.substr(5)}, true},
      {"within, body one byte over", "16", {limit.substr(0, 5), limit.substr(5), "x"}, false},
      {"not a number", "8x", {"{\"a\"", ":1}"}, true},
      {"signed", "-8", {"{\"a\"", ":1}"}, true},
      {"too large for any integer", "999999999999999999999999", {"{\"a\"", ":1}"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The declared length goes in as a content-length header alongside the JSON content type.
    auto result = intake("application/json", c.chunks, false, nullptr, c.declared);
    if (c.passes) {
      ASSERT_TRUE(result.has_value());
      std::string joined;
      for (const auto& chunk : c.chunks) joined += chunk;
      EXPECT_EQ(*result, joined);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().status, 413);
    }
  }
}

// A first chunk already past the limit is refused after one pull, with the "more" chunks never
// read. A wrong content type is refused with zero pulls.
TEST(JsonBodyIntake, StopsReadingAtTheFirstChunkOverTheLimitAndNeverReadsA415Body) {
  int pulls = 0;
  auto over = intake("application/json", {std::string(limits::kJsonBodyLimit + 1, 'x'), "more", "more"}, false, &pulls);
  EXPECT_FALSE(over.has_value());
  EXPECT_EQ(pulls, 1);
  // The same pulls variable is reused; the helper overwrites it, so 0 here really means no pull.
  auto wrong_type = intake("text/plain", {"{}"}, false, &pulls);
  EXPECT_FALSE(wrong_type.has_value());
  EXPECT_EQ(pulls, 0);
}

TEST(JsonBodyIntake, RejectionReplyIsPlainTextAndTraced) {
  // The capture dispatcher is installed only around the one call and removed straight after, so no
  // other logging reaches it and later tests start with none.
  auto capture = std::make_shared<log::CaptureDispatcher>();
  log::set_dispatcher(capture);
  // Only the first and last values appear in the reply, as the status and the body text.
  Response reply = rejection_reply({413, "length_limit", "Failed to buffer the request body: length limit exceeded"});
  log::set_dispatcher(nullptr);
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(std::get<std::string>(reply.body), "Failed to buffer the request body: length limit exceeded");
  auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Trace);
  // Exactly one Trace event is logged per rejection reply, and its message begins with "rejecting
  // request".
  EXPECT_TRUE(events[0].message.starts_with("rejecting request"));
}

// Answers the collected length, or the rejection.
Handler intake_handler() {
  // The reply carries only the collected length, so the wire tests can check a 2 MiB body without
  // echoing it back.
  return [](Request& request) -> asio::awaitable<Response> {
    auto body = co_await take_json_body(request);
    if (!body) co_return rejection_reply(body.error());
    co_return Response::whole(200, "text/plain", std::to_string(body->size()));
  };
}

TEST(JsonBodyIntake, LimitHoldsOverHttp1) {
  TestServer server(intake_handler());
  Http1Client client(server.port());
  // The exact limit should pass with 200, and one byte more should get 413.
  for (std::size_t size : {limits::kJsonBodyLimit, limits::kJsonBodyLimit + 1}) {
    SCOPED_TRACE(size);
    client.send(fmt::format("POST /c HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                            "Content-Length: {}\r\n\r\n",
                            size));
    // The whole body is sent even when it is refused, so the server must skip the unread rest for
    // the next request on this connection to parse.
    client.send(std::string(size, ' '));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    if (size == limits::kJsonBodyLimit) {
      EXPECT_EQ(reply->result_int(), 200);
      EXPECT_EQ(reply->body(), std::to_string(size));
    } else {
      EXPECT_EQ(reply->result_int(), 413);
      EXPECT_EQ((*reply)["content-type"], "text/plain; charset=utf-8");
      EXPECT_EQ(reply->body(), "Failed to buffer the request body: length limit exceeded");
    }
  }
  // The unread rest of the refused body was skipped: the connection still serves.
  client.send("POST /c HTTP/1.1\r\nHost: t\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}");
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  // A 415 rather than a parse failure shows this request was read from a clean boundary after the
  // refused body.
  EXPECT_EQ(reply->result_int(), 415);
}

TEST(JsonBodyIntake, BodyBrokenOffIsAnswered400) {
  TestServer server(intake_handler());
  Http1Client client(server.port());
  // "zz" is not a valid chunk size, so reading the chunked body fails partway through.
  client.send("POST /c HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
              "zz\r\n");
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 400);
  EXPECT_TRUE(reply->body().starts_with("Failed to buffer the request body: "));
  // The reader's own error text follows the fixed prefix.
  EXPECT_GT(reply->body().size(), std::string_view("Failed to buffer the request body: ").size());
  // After a broken body the connection is not kept alive.
  EXPECT_FALSE(reply->keep_alive());
}

TEST(JsonBodyIntake, LimitHoldsOverHttp2) {
  TestServer server(intake_handler());
  Http2Client client(server.port());
  // Both requests go on one connection as separate streams, with no content-length given by the
  // test.
  auto exact = client.submit("POST", "/c", {{"content-type", "application/json"}}, std::string(limits::kJsonBodyLimit, ' '));
  auto over = client.submit("POST", "/c", {{"content-type", "application/json"}}, std::string(limits::kJsonBodyLimit + 1, ' '));
  // Pumps the connection until both streams have closed, and fails if that never happens.
  ASSERT_TRUE(client.pump_until([&] { return client.streams[exact].closed && client.streams[over].closed; }));
  EXPECT_EQ(client.streams[exact].status, 200);
  EXPECT_EQ(client.streams[exact].body(), std::to_string(limits::kJsonBodyLimit));
  EXPECT_EQ(client.streams[over].status, 413);
  EXPECT_EQ(client.streams[over].body(), "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(client.streams[over].header("content-type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace quorvane::http
