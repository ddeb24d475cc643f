// The listener: binding (port 0, an address in use), and serving a stock client (libcurl) over
// HTTP/1.1 and over HTTP/2 with prior knowledge on the same port.

#include "platform/http/server/listener.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/server_harness.hpp"

namespace quorvane::http {
namespace {

using namespace testing;

// Port 0 lets the system pick a free port, which local_endpoint then reports. Because `first`
// stays open to the end of the test, binding its exact endpoint again must fail with
// address_in_use.
TEST(Listener, BindsToAFreePortAndReportsAnAddressInUse) {
  auto runtime = std::move(*Runtime::create(1));
  auto first = Listener::bind(runtime->context(), {asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(first.has_value());
  auto endpoint = first->local_endpoint();
  EXPECT_NE(endpoint.port(), 0);
  EXPECT_EQ(endpoint.address().to_string(), "127.0.0.1");

  auto second = Listener::bind(runtime->context(), endpoint);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), std::errc::address_in_use);
}

// `status` and `version` are filled from curl_easy_getinfo, so `version` holds one of curl's
// CURL_HTTP_VERSION_* values. `headers` gathers the raw header lines curl passes to the header
// callback.
struct CurlReply {
  long status = 0;
  long version = 0;
  std::string body;
  std::string headers;
};

// This serves as both curl's write callback and its header callback, and `out` is the std::string
// set as WRITEDATA or HEADERDATA. Returning size * count tells curl every byte was taken, and any
// other value would abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

CurlReply curl_get(std::uint16_t port, long http_version, const char* path) {
  CurlReply reply;
  CURL* curl = curl_easy_init();
  std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, http_version);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // The 5 s timeout turns a server that never answers into a failed transfer instead of a hang.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  // An empty proxy keeps curl from using a proxy set in the environment, so the request goes
  // straight to loopback.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // EXPECT rather than ASSERT, since this function returns a value; after a failed transfer the
  // reply is still returned, with whatever getinfo reports.
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &reply.version);
  curl_easy_cleanup(curl);
  return reply;
}

TEST(Listener, ServesCurlOverBothProtocolsOnOnePort) {
  TestServer server([](Request& request) -> asio::awaitable<Response> {
    if (request.path() == "/stream") {
      // `left--` yields 3, 2, 1, giving "chunk3;chunk2;chunk1;", and the empty optional then ends
      // the body.
      struct Three final : BodySource {
        int left = 3;
        asio::awaitable<BodyPiece> next() override {
          if (left == 0) co_return std::optional<std::string>{};
          co_return std::optional<std::string>("chunk" + std::to_string(left--) + ";");
        }
      };
      co_return Response::streamed(200, std::make_unique<Three>());
    }
    co_return Response::whole(200, "application/json", R"({"ok":true})");
  });
  struct Case {
    long requested;
    long expected;
  };
  // With prior knowledge curl opens with the HTTP/2 preface over cleartext and no upgrade, so the
  // server tells the two protocols apart on the same port. curl reports the HTTP/2 result as
  // CURL_HTTP_VERSION_2_0.
  for (auto [requested, expected] : {Case{CURL_HTTP_VERSION_1_1, CURL_HTTP_VERSION_1_1},
                                     Case{CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE, CURL_HTTP_VERSION_2_0}}) {
    SCOPED_TRACE(requested);
    auto whole = curl_get(server.port(), requested, "/json");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.version, expected);
    EXPECT_EQ(whole.body, R"({"ok":true})");
    auto streamed = curl_get(server.port(), requested, "/stream");
    EXPECT_EQ(streamed.status, 200);
    EXPECT_EQ(streamed.body, "chunk3;chunk2;chunk1;");
  }
}

}  // namespace
}  // namespace quorvane::http
