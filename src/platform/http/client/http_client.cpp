/*
 * Creates the client and runs its POST calls as coroutines. create fills in settings from the
 * environment and starts the engine set. Each call picks an engine, builds a Transfer bound to one
 * of that engine's easy handles, arms the transfer's completion slot with the coroutine's handler
 * and only then submits it. The whole call resumes once with the full response. The streamed call
 * resumes once the head has arrived and hands the transfer on to a body source that pulls the
 * rest.
 */
#include "platform/http/client/http_client.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>

#include "platform/http/client/cancel_on_signal.hpp"
#include "platform/http/client/curl_body_source.hpp"
#include "platform/http/client/curl_engine.hpp"
#include "platform/http/client/engine_set.hpp"
#include "platform/http/client/transfer.hpp"

namespace quorvane::http {

namespace asio = boost::asio;

std::expected<HttpClient, ClientError> HttpClient::create(ClientSettings settings) {
  // libcurl reads no trust store from the environment; OpenSSL's own default store does.
  if (const char* file = std::getenv("SSL_CERT_FILE"); !settings.ca_file && file && *file) settings.ca_file = file;
  auto engines = EngineSet::start(settings, ProxyEnvironment::from_environment());
  if (!engines) return std::unexpected(std::move(engines.error()));
  return HttpClient(std::move(*engines));
}

const ClientSettings& HttpClient::settings() const { return engines_->settings(); }

std::size_t HttpClient::calls_in_flight() const { return engines_->unfinished(); }

namespace {

// The calls run as free coroutines holding the engine, so that a call does not depend on the
// handle it was made from.
asio::awaitable<std::expected<ClientResponse, ClientError>> post_whole(std::shared_ptr<CurlEngine> engine,
                                                                       std::string url, std::string body,
                                                                       HeaderList headers) {
  // A Transfer::create failure returns before anything is submitted; the transfer then owns and
  // frees the easy handle taken here.
  auto transfer = Transfer::create(Transfer::Mode::Whole, std::move(url), std::move(body), headers,
                                   engine->settings(), engine->proxies(), engine->take_easy());
  if (!transfer) co_return std::unexpected(std::move(transfer.error()));
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Transfer::WholeResult)>(
      [&](auto handler) {
        // The waiter is armed before submit because the curl side may finish the transfer at once,
        // and completing an unarmed slot does nothing, so the result would be lost and the
        // coroutine would never resume.
        cancel_on_signal(handler, engine, *transfer);
        (*transfer)->await_whole(PendingCompletion<Transfer::WholeResult>::bind(std::move(handler)));
        engine->submit(*transfer);
      },
      asio::use_awaitable);
}

asio::awaitable<std::expected<StreamedResponse, ClientError>> post_streamed(std::shared_ptr<CurlEngine> engine,
                                                                           std::string url, std::string body,
                                                                           HeaderList headers) {
  auto transfer = Transfer::create(Transfer::Mode::Streamed, std::move(url), std::move(body), headers,
                                   engine->settings(), engine->proxies(), engine->take_easy());
  if (!transfer) co_return std::unexpected(std::move(transfer.error()));
  // Only the head is awaited here; a failure before the head ends the call, and dropping the
  // transfer with it ends the transfer.
  auto head = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Transfer::HeadResult)>(
      [&](auto handler) {
        cancel_on_signal(handler, engine, *transfer);
        (*transfer)->await_head(PendingCompletion<Transfer::HeadResult>::bind(std::move(handler)));
        engine->submit(*transfer);
      },
      asio::use_awaitable);
  if (!head) co_return std::unexpected(std::move(head.error()));
  // The body source keeps both the engine and the transfer, so pulling the body does not depend on
  // this coroutine or on the client handle.
  co_return StreamedResponse{std::move(*head), std::make_unique<CurlBodySource>(engine, std::move(*transfer))};
}

}  // namespace

asio::awaitable<std::expected<ClientResponse, ClientError>> HttpClient::post_json(std::string url, std::string body,
                                                                                  HeaderList headers) const {
  // pick() runs when post_json is called, not when the returned awaitable is first awaited, so the
  // engine is chosen by the caller's thread at that moment.
  return post_whole(engines_->pick(), std::move(url), std::move(body), std::move(headers));
}

asio::awaitable<std::expected<StreamedResponse, ClientError>> HttpClient::post_json_streamed(
    std::string url, std::string body, HeaderList headers) const {
  return post_streamed(engines_->pick(), std::move(url), std::move(body), std::move(headers));
}

}  // namespace quorvane::http
