/*
 * Holds one request and hands its body to the handler, remembering the first end or error so the
 * body reader is not pulled after it.
 */
#include "platform/http/server/request.hpp"

namespace quorvane::http {

Request::Request(std::string method, std::string target, HeaderList headers,
                 std::unique_ptr<RequestBody> body)
    : method_(std::move(method)), target_(std::move(target)), headers_(std::move(headers)),
      body_(std::move(body)) {}

std::string_view Request::path() const {
  std::string_view target = target_;
  return target.substr(0, target.find('?'));
}

boost::asio::awaitable<RequestBodyPiece> Request::read_body_chunk() {
  // A remembered end repeats as an empty optional, and an error repeats with the same message.
  if (final_) {
    if (final_->has_value()) co_return std::optional<std::string>{};
    co_return std::unexpected(final_->error());
  }
  if (!body_) {
    final_.emplace(std::optional<std::string>{});
    co_return std::optional<std::string>{};
  }
  RequestBodyPiece piece = co_await body_->next();
  // !piece is an error and !*piece the end; an ordinary chunk is not remembered.
  if (!piece || !*piece) final_ = piece;
  co_return piece;
}

}  // namespace quorvane::http
