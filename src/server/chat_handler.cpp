#include "server/chat_handler.hpp"

namespace quorvane {

// Placeholder until the roads land: the route exists and answers, but serves nothing yet.
boost::asio::awaitable<http::Response> chat_completions_handler(const AppState&, http::Request&) {
  co_return http::Response::empty(501);
}

}  // namespace quorvane
