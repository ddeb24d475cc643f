#pragma once
// Start-up's logging set-up: parse the filter (falling back to "info"), build the console writer
// on standard output and, when a file name is given, the rolling file writer in the working
// directory, and install them as the process-wide facility. Events raised before this are lost.
// Each writer writes from a thread of its own, so lines still queued when the process ends on its
// own are written by flush_logging.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::log {

// Colour is on unless NO_COLOR holds a non-empty value that is valid UTF-8.
bool colour_from_environment();

// On failure the text is what start-up prints on standard error before exiting with a failure
// status: "initializing rolling file appender failed: " and the cause. The writers live until the
// process ends.
std::expected<void, std::string> install_logging(std::string_view filter_text,
                                                 const std::optional<std::string>& file_name);

// Waits until every line logged before the call has been written to the console and the file:
// the process calls it before it ends on its own, so that its last lines are not lost and come
// before its report on standard error. Does nothing when no logging was installed.
void flush_logging();

}  // namespace quorvane::log
