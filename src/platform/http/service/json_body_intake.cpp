/*
 * Turns a request into JSON body bytes or a rejection. `take_json_body` checks the content type,
 * then awaits `collect_body` and maps each collection failure to a status and text.
 * `rejection_reply` turns any rejection into a plain-text reply and writes it to the trace log.
 */
#include "platform/http/service/json_body_intake.hpp"

#include "platform/http/service/body_collector.hpp"
#include "platform/http/service/json_content_type.hpp"
#include "platform/log/log.hpp"

namespace quorvane::http {

namespace {
constexpr std::string_view kLogTarget = "quorvane::server";
constexpr std::string_view kBufferFailure = "Failed to buffer the request body: ";
}  // namespace

boost::asio::awaitable<std::expected<std::string, IntakeRejection>> take_json_body(Request& request,
                                                                                  std::size_t limit) {
  // The type is checked before any body byte is read, so a wrong type costs no reading.
  if (!has_json_content_type(request.headers()))
    co_return std::unexpected(IntakeRejection{415, "missing_json_content_type",
                                              "Expected request with `Content-Type: application/json`"});
  auto body = co_await collect_body(request, limit);
  if (body) co_return std::move(*body);
  // A length overrun gets a fixed text, while any other failure appends the transport's own
  // message after the same prefix.
  if (body.error().kind == BodyCollectionError::Kind::LengthLimit)
    co_return std::unexpected(
        IntakeRejection{413, "length_limit", std::string(kBufferFailure) + "length limit exceeded"});
  co_return std::unexpected(
      IntakeRejection{400, "failed_to_buffer_body", std::string(kBufferFailure) + body.error().message});
}

Response rejection_reply(const IntakeRejection& rejection) {
  // `{:?}` prints the body text in its debug form, quoted.
  log::trace(kLogTarget, "rejecting request status={} body_text={:?} rejection_type={}", rejection.status,
             rejection.text, rejection.kind);
  return Response::whole(rejection.status, "text/plain; charset=utf-8", rejection.text);
}

}  // namespace quorvane::http
