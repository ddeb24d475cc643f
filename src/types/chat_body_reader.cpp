/*
 * Maps a read failure to its status: a data error, well-formed JSON that does not fit the records,
 * gives 422, every other failure 400, each with the error's text and path.
 */
#include "types/chat_body_reader.hpp"

#include "types/chat_json.hpp"

namespace quorvane {

std::expected<ChatCompletionRequest, BodyRejection> read_chat_request_body(std::string_view body) {
  auto request = read_chat_request(body);
  if (request) return std::move(*request);
  const json::JsonError& error = request.error();
  if (error.is_data()) {
    return std::unexpected(BodyRejection{
        422, "Failed to deserialize the JSON body into the target type: " + error.display_with_path()});
  }
  return std::unexpected(
      BodyRejection{400, "Failed to parse the request body as JSON: " + error.display_with_path()});
}

}  // namespace quorvane
