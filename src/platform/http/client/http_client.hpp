#pragma once
// The outgoing HTTP client: a cheap, copyable handle on a set of curl engines (a libcurl multi
// handle each, and so a connection pool each) that share one set of settings. Copies share the
// engines. A call awaited on a loop of the runtime runs on that loop's own engine, made on the
// loop's first call and driven by the loop's sockets and timers, so it never leaves the loop's
// thread; a caller on no loop (tools, some tests) gets the least busy of the client's own curl
// threads (settings().transport_threads). Calls are POSTs of a JSON body (taken over, sent without
// copying) with optional extra headers. Every request sends `accept: */*`, follows up to 10
// redirects, takes proxies from the environment, and speaks HTTP/1.1 or HTTP/2 (by ALPN over TLS
// with the system's CA store).
//
// A call outlives the handle it was made from: destroying every handle while calls are in flight
// or body sources are alive lets them run to their end.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "platform/http/client/client_error.hpp"
#include "platform/http/client/client_response.hpp"
#include "platform/http/client/client_settings.hpp"
#include "platform/http/header_list.hpp"
#include "platform/http/client/streamed_response.hpp"

namespace quorvane::http {

class EngineSet;

class HttpClient {
 public:
  // Fails only when the transport cannot be set up; display() is the text to report.
  static std::expected<HttpClient, ClientError> create(ClientSettings settings = {});

  // The whole response. A failure after the head arrived has is_body() set.
  boost::asio::awaitable<std::expected<ClientResponse, ClientError>> post_json(std::string url, std::string body,
                                                                                HeaderList headers = {}) const;

  // The head as soon as it arrived, then the body through the returned source.
  boost::asio::awaitable<std::expected<StreamedResponse, ClientError>> post_json_streamed(
      std::string url, std::string body, HeaderList headers = {}) const;

  const ClientSettings& settings() const;

  // Calls of this client and its copies still running on its engines. A call resumes its
  // coroutine through that coroutine's io_context, so an io_context must outlive the calls awaited
  // on it: whoever tears one down while the process goes on waits for this to reach 0 first.
  std::size_t calls_in_flight() const;

 private:
  explicit HttpClient(std::shared_ptr<EngineSet> engines) : engines_(std::move(engines)) {}
  std::shared_ptr<EngineSet> engines_;
};

}  // namespace quorvane::http
