// The program's error type: display, debug form, status, code and JSON reply.

#include "error/proxy_error.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quorvane {
namespace {

// A stub failure with fixed texts that reports itself as a connect failure, so the Http variant's
// display, debug and accessor can be checked without sending a request.
class FakeHttpFailure : public http::HttpFailure {
 public:
  std::string display() const override { return "error sending request for url (http://x/)"; }
  std::vector<std::string> causes() const override { return {"connection refused"}; }
  std::string debug() const override { return "reqwest::Error { kind: Request }"; }
  bool is_connect() const override { return true; }
  bool is_timeout() const override { return false; }
  bool is_request_body() const override { return false; }
  bool is_decode() const override { return false; }
};

// Each row pairs a factory with its exact display, status, code and debug name; for example
// llm("t") must display "LLM inference error: t" and answer 502 with code LLM_ERROR.
TEST(ProxyError, EveryVariantHasItsPrefixStatusAndCode) {
  struct Case {
    ProxyError (*make)(std::string);
    const char* display;
    int status;
    const char* code;
    const char* name;
  } cases[] = {
      {ProxyError::llm, "LLM inference error: t", 502, "LLM_ERROR", "Llm"},
      {ProxyError::intent, "Intent classification error: t", 500, "INTENT_ERROR", "Intent"},
      {ProxyError::image, "Image processing error: t", 422, "IMAGE_ERROR", "Image"},
      {ProxyError::timeout, "Timeout error: t", 504, "TIMEOUT_ERROR", "Timeout"},
      {ProxyError::invalid_request, "Invalid request: t", 400, "INVALID_REQUEST", "InvalidRequest"},
      {ProxyError::upstream, "Upstream error: t", 502, "UPSTREAM_ERROR", "Upstream"},
      {ProxyError::routing, "Routing error: t", 500, "ROUTING_ERROR", "Routing"},
      {ProxyError::tool_execution, "Tool execution error: t", 500, "TOOL_EXECUTION_ERROR", "ToolExecution"},
  };
  for (const auto& c : cases) {
    ProxyError error = c.make("t");
    EXPECT_EQ(error.display(), c.display);
    EXPECT_EQ(error.debug(), std::string(c.name) + "(\"t\")");
    // These string variants wrap no inner error, so source() must be empty.
    EXPECT_FALSE(error.source().has_value());
    // into_response consumes the error, so it is called on a moved value after every other check.
    ErrorResponse response = std::move(error).into_response();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, "application/json");
    // The message field equals the display text; plain "t" needs no escaping, so the expected body
    // can be built by concatenation.
    EXPECT_EQ(response.body, std::string(R"({"error":{"code":")") + c.code + R"(","message":")" + c.display + "\"}}");
  }
}

TEST(ProxyError, ConfigVariantWrapsTheConfigurationError) {
  ProxyError error(ConfigError::validation("Invalid bind address: invalid socket address syntax"));
  // Display nests two prefixes: the outer "Configuration error: " and the inner error's own
  // "Invalid configuration: ".
  EXPECT_EQ(error.display(), "Configuration error: Invalid configuration: Invalid bind address: invalid socket address syntax");
  EXPECT_EQ(error.debug(), "Config(Validation(\"Invalid bind address: invalid socket address syntax\"))");
  // Unlike the string variants, source() here holds the inner error's display text.
  EXPECT_EQ(error.source(), "Invalid configuration: Invalid bind address: invalid socket address syntax");
  ErrorResponse response = std::move(error).into_response();
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body,
            R"({"error":{"code":"CONFIG_ERROR","message":"Configuration error: Invalid configuration: )"
            R"(Invalid bind address: invalid socket address syntax"}})");
}

TEST(ProxyError, PayloadVariantsShowTheirFacilitysForms) {
  // The Http variant takes ownership of the failure through a unique_ptr.
  ProxyError http(std::make_unique<FakeHttpFailure>());
  EXPECT_EQ(http.display(), "HTTP request error: error sending request for url (http://x/)");
  EXPECT_EQ(http.debug(), "Http(reqwest::Error { kind: Request })");
  EXPECT_EQ(http.status(), 502);
  EXPECT_EQ(http.code(), "HTTP_ERROR");
  // ASSERT ends the test here if the accessor returns null, so the next line never dereferences a
  // null pointer.
  ASSERT_NE(http.http_failure(), nullptr);
  EXPECT_TRUE(http.http_failure()->is_connect());

  ProxyError json(json::JsonError{"expected value", json::ErrorCategory::Syntax, 1, 5, {}});
  EXPECT_EQ(json.display(), "JSON error: expected value at line 1 column 5");
  EXPECT_EQ(json.debug(), R"(Json(Error("expected value", line: 1, column: 5)))");
  EXPECT_EQ(json.status(), 400);

  // Expected texts come from a second IoError built from the same OS code, so the test does not
  // rely on the platform's wording for that code.
  ProxyError io(IoError::from_os(98));
  EXPECT_EQ(io.display(), "IO error: " + IoError::from_os(98).display());
  EXPECT_EQ(io.debug(), "Io(" + IoError::from_os(98).debug() + ")");
  EXPECT_EQ(io.source(), IoError::from_os(98).display());
  EXPECT_EQ(std::move(io).into_response().status, 500);
}

TEST(ProxyError, TextsAreEscapedForTheBodyAndTheDebugForm) {
  // The input mixes a quote, a backslash, a newline, a multi-byte UTF-8 sequence and control byte
  // 0x01, so that each escaping rule is exercised.
  ProxyError error = ProxyError::upstream("say \"hi\" \\ now\nthen \xe2\x86\x92 done\x01");
  EXPECT_EQ(error.debug(), "Upstream(\"say \\\"hi\\\" \\\\ now\\nthen \xe2\x86\x92 done\\u{1}\")");
  EXPECT_EQ(std::move(error).into_response().body,
            "{\"error\":{\"code\":\"UPSTREAM_ERROR\",\"message\":\"Upstream error: say \\\"hi\\\" \\\\ now\\nthen "
            "\xe2\x86\x92 done\\u0001\"}}");

  // An empty message still gives the prefix with its trailing space and a well-formed body.
  ProxyError empty = ProxyError::upstream("");
  EXPECT_EQ(empty.display(), "Upstream error: ");
  EXPECT_EQ(std::move(empty).into_response().body,
            R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: "}})");
}

}  // namespace
}  // namespace quorvane
