#pragma once
// Start-up's logging set-up: parse the filter (falling back to "info"), build the console writer
// on standard output and, when a file name is given, the rolling file writer in the working
// directory, and install them as the process-wide facility. Events raised before this are lost.
// Each writer writes from a thread of its own, so lines still queued when the process ends on its
// own are written by flush_logging, as far as the output takes them within its limit.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::log {

// Colour is on unless NO_COLOR holds a non-empty value that is valid UTF-8.
bool colour_from_environment();

// On failure the text is what start-up prints on standard error before exiting with a failure
// status: "initializing rolling file appender failed: " and the cause. The writers live until the
// process ends, and nothing waits for them then.
std::expected<void, std::string> install_logging(std::string_view filter_text,
                                                 const std::optional<std::string>& file_name);

// How long flush_logging waits in all, before the port is bound and before the process ends on its
// own taken together (at both points it is start-up's few lines that are awaited). A console that is only
// slow, such as a terminal scrolling a burst, takes them well within it; one that nobody reads (a
// paused pager, a stalled supervisor) must not keep the port closed or the process alive, so what
// it has not taken by then is left to the queue, which drops and counts as it does while serving.
inline constexpr std::chrono::seconds kFlushLimit{2};

// Waits until every line logged before the call has been written to the console and the file, or
// what earlier calls left of kFlushLimit has passed: the process calls it before it binds and before it ends on its own, so
// that its lines are not lost and come before its report on standard error. Does nothing when no
// logging was installed.
void flush_logging();

}  // namespace quorvane::log
