#pragma once
// Every size and protocol limit of the server transport, of the request body intake and of what a
// peer's reply may make the client hold, so that what one client or peer can make the proxy hold is
// read in one place. Each line says what it bounds and
// why it has its value. Time limits are not here: the server sets none on requests or connections.

#include <cstddef>
#include <cstdint>

namespace quorvane::http::limits {

// Protocol detection. Each read while the first bytes are compared with the 24-byte HTTP/2
// preface; one page, which also takes most HTTP/1.1 request heads whole, handed on to the session.
inline constexpr std::size_t kFirstReadSize = 4096;

namespace http1 {
// Request line and header fields of one request, blank line included; a larger head is answered
// 431 and ends the connection. Far above what clients send (large cookies included), and the
// figure of HTTP/2's header list limit, so both protocols take much the same requests.
inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Empty lines (CRLF or a bare LF) skipped before a request line, at the start of a connection and
// between requests: older clients send one after a body. One more is parsed as a head, and so
// answered 400, so that a stream of them cannot hold a connection open outside the head limit.
inline constexpr int kEmptyLinesBeforeRequest = 4;
// One read of a request body, and so the largest chunk a handler is handed: the same as one HTTP/2
// read, and the 2 MiB body limit still takes only 32 reads.
inline constexpr std::size_t kBodyReadSize = 64 * 1024;
// What a pipelining client may send ahead while its request is served, kept for the requests that
// follow; past this its hang-up goes unseen until a write fails. One head's worth.
inline constexpr std::size_t kReadAheadLimit = kHeaderLimit;
// After a refused head the connection is half-closed and what the client still sends is discarded,
// up to this much, so that the refusal is read before the close; a client that sends more gets a
// reset. A few heads' worth, what a client sends before it reads the refusal.
inline constexpr std::size_t kRefusalDrainLimit = 4 * kHeaderLimit;
// A streamed reply's write goes out once it has gathered this many bytes or pieces, which bounds
// what a connection holds of pieces at hand. 16 pieces with their size lines and trailers, the
// head and the last chunk make 50 buffers, under the 64 that Asio hands to one writev.
inline constexpr std::size_t kWriteBatch = 256 * 1024;
inline constexpr std::size_t kWriteBatchPieces = 16;
}  // namespace http1

namespace http2 {
// Flow-control window offered per stream: how much request body may wait unread in one stream.
// The body limit, so the largest body a route takes can arrive without waiting for an update.
inline constexpr std::int32_t kStreamWindow = 2 * 1024 * 1024;
// The same for the whole connection: the unread request body one connection can make the server
// hold, two and a half full stream windows so a few uploads still run side by side.
inline constexpr std::int32_t kConnectionWindow = 5 * 1024 * 1024;
// The header block of one request, counted as HTTP/2 counts it (name, value, 32 per field); the
// same as HTTP/1.1's head limit.
inline constexpr std::size_t kHeaderListLimit = 64 * 1024;
// The floor that HTTP/2 recommends, so clients keep their parallelism; every open stream holds a
// request and its reply, so this also caps what one connection can make the server hold.
inline constexpr std::uint32_t kMaxConcurrentStreams = 100;
// Frames nghttp2 may hold unwritten (reply heads, resets, window updates, acknowledgements)
// before the connection stops reading: a client that does not read cannot make them pile up.
inline constexpr std::size_t kMaxQueuedFrames = 256;
// One socket read: a few full DATA frames of 16 KiB at a time, and the session's input buffer.
inline constexpr std::size_t kReadSize = 64 * 1024;
// Input is handed to nghttp2 this much at a time, so a paused connection overshoots its queue
// bound by what one slice can provoke (a few hundred frames), not by a whole read.
inline constexpr std::size_t kFeedSlice = 4 * 1024;
// Output gathered before it is written (one frame more may pass it): a few frames per write
// without holding much per connection.
inline constexpr std::size_t kWriteBatch = 64 * 1024;
// What of the write batch's storage a connection keeps while it waits for more to send: enough for
// a paced stream's small frames, which then cost no allocation each; a larger batch's is let go.
inline constexpr std::size_t kIdleWriteStorage = 4 * 1024;
}  // namespace http2

// Request body intake: a JSON body of exactly 2 MiB passes, one byte more is answered 413. Part of
// the API that clients rely on, not a tuning figure.
inline constexpr std::size_t kJsonBodyLimit = 2 * 1024 * 1024;

// A peer reply held whole (a non-streamed reply, or the error body of a refused stream): far past
// any completion a model sends (a long answer with its log-probabilities is a few MiB), so a peer
// can no longer make one request hold what it likes. A longer reply is a reply that cannot be read.
// What many requests hold at once is bounded by how many there are (kMaxConcurrentStreams per
// HTTP/2 connection), not here.
inline constexpr std::size_t kPeerReplyLimit = 32 * 1024 * 1024;

}  // namespace quorvane::http::limits
