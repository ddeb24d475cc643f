#pragma once
// Collects a request body in full within a byte allowance. Each chunk is held against what is left
// of the allowance as it arrives, so a body is refused as soon as it goes over, without buffering
// the rest. A declared length within the allowance only sets aside room for the body; it is not
// trusted, nor needed.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <string>

#include "platform/http/server/request.hpp"

namespace quorvane::http {

struct BodyCollectionError {
  enum class Kind { LengthLimit, Transport };
  Kind kind;
  // The transport's own wording for Transport; empty for LengthLimit.
  std::string message;
};

boost::asio::awaitable<std::expected<std::string, BodyCollectionError>> collect_body(Request& request,
                                                                                    std::size_t limit);

}  // namespace quorvane::http
