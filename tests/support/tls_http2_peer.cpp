/*
 * Runs a TLS HTTP/2 server on a loopback port with a self-signed certificate written to a
 * temporary PEM file, answering on its own thread with the replies the test set and recording what
 * it received. One poll loop owns every connection: each goes through a non-blocking TLS handshake
 * that must agree on h2, then feeds decrypted bytes to an nghttp2 server session whose callbacks
 * build a Stream per request and call answer once the request ends. read_body hands out only
 * released bytes: a whole body at once, a chunk list as its timers fall due, a generated body one
 * write size at a time after the previous piece was written. The test's thread reaches the loop
 * through the ReplyBook, the PeerRecord, two atomic flags and the wake eventfd; the destructor
 * stops the loop, joins it and deletes the certificate file.
 */
#include "tls_http2_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "platform/text/ascii.hpp"

namespace quorvane::e2e {

namespace {

// A self-signed certificate for loopback with its key.
struct Identity {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  // Frees both when the Identity leaves scope, also when make_identity throws halfway; OpenSSL's
  // free functions accept null, so a half-made identity needs no checks.
  ~Identity() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject, as it signs itself.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension || X509_add_ext(certificate, extension, -1) != 1)
    throw std::runtime_error("the test certificate could not be made");
  X509_EXTENSION_free(extension);
}

void make_identity(Identity& identity) {
  identity.key = EVP_EC_gen("P-256");
  identity.certificate = X509_new();
  if (!identity.key || !identity.certificate) throw std::runtime_error("the test certificate could not be made");
  X509* c = identity.certificate;
  // 2 here means X.509 version 3, which the extensions below need.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), static_cast<long>(::getpid()));
  // Valid from an hour back to a week ahead, so a client clock a little behind does not find it
  // not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7 * 24 * 3600);
  X509_set_pubkey(c, identity.key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("stand-in upstream"), -1,
                             -1, 0);
  // Issuer equals subject, and with CA:TRUE and keyCertSign the certificate can be its own trust
  // anchor for a client loading the PEM file.
  X509_set_issuer_name(c, name);
  add_extension(c, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(c, NID_key_usage, "critical,digitalSignature,keyCertSign");
  // Covers both loopback names, so hostname checks pass for url() and for localhost.
  add_extension(c, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (X509_sign(c, identity.key, EVP_sha256()) == 0) throw std::runtime_error("the test certificate could not be signed");
}

std::filesystem::path write_certificate(X509* certificate) {
  // Process id plus a per-process counter keep the files of several peers, in one process or in
  // parallel test processes, apart.
  static std::atomic<int> counter{0};
  const auto path = std::filesystem::temp_directory_path() /
                    ("stand-in-h2-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pem");
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) throw std::runtime_error("the test certificate could not be written");
  // Only the certificate is written, never the key; the file is closed whether or not the write
  // worked, and a failure throws after that.
  const bool written = PEM_write_X509(file, certificate) == 1;
  std::fclose(file);
  if (!written) throw std::runtime_error("the test certificate could not be written");
  return path;
}

int select_h2(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
              unsigned int in_length, void*) {
  // ALPN wire format: each protocol prefixed by its length, here a single two-byte entry.
  static const unsigned char kH2[] = {2, 'h', '2'};
  unsigned char* selected = nullptr;
  // No overlap with the client's list fails the handshake with a fatal alert, so a client offering
  // only HTTP/1.1 never gets a session.
  if (SSL_select_next_proto(&selected, out_length, kH2, sizeof kH2, in, in_length) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;  // this peer speaks HTTP/2 only
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

struct TlsHttp2Peer::Impl {
  // One request and its reply, owned by the connection's map from the request HEADERS until the
  // session closes the stream; the response's data provider points at it. Bytes go content, then
  // released (what read_body may hand out), then offset (what the session has taken).
  struct Stream {
    std::int32_t id = 0;
    ReceivedRequest request;
    std::size_t index = 0;  // in the record
    PeerReply reply;
    std::string content;      // what is given out so far, or the whole generated body
    std::size_t total = 0;    // bytes the reply will hold
    std::size_t released = 0;  // given to the session so far
    std::size_t offset = 0;    // taken by the session so far
    std::size_t chunks_released = 0;
    std::chrono::steady_clock::time_point next_chunk{};
    std::optional<SentReply> sent;  // for a generated body
    bool answered = false;
    bool ended = false;  // its END_STREAM was sent
    // Set when read_body returned NGHTTP2_ERR_DEFERRED; the session asks for data again only after
    // resume.
    bool deferred = false;

    // A chunk list with hang_after_chunks never counts as complete, so read_body never sets EOF
    // and the stream stays open and silent.
    bool all_released() const { return released == total && !(reply.hang_after_chunks && !reply.chunks.empty()); }
  };

  // One accepted socket, first through the TLS handshake, then with an nghttp2 session that gets
  // this object as user data; it sits behind a unique_ptr so that address stays fixed while the
  // vector grows.
  struct Connection {
    Impl* peer = nullptr;
    int fd = -1;
    SSL* ssl = nullptr;
    bool secured = false;
    nghttp2_session* session = nullptr;
    std::string pending;  // from the session, not yet taken by SSL_write
    // Asks poll for POLLOUT because TLS or the socket is waiting to write.
    bool wants_write = false;
    bool dead = false;
    // Set during destruction so on_stream_close neither erases from streams while the destructor
    // iterates it nor counts a stream twice.
    bool closing = false;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams;

    // Streams whose reply began but never sent END_STREAM count as abandoned. The session is
    // deleted while the Stream objects its data providers point at still exist, and SSL is freed
    // before its fd is closed.
    ~Connection() {
      closing = true;
      for (auto& [id, stream] : streams)
        if (stream->answered && !stream->ended) peer->record.note_abandoned();
      if (session) nghttp2_session_del(session);
      if (ssl) SSL_free(ssl);
      if (fd >= 0) ::close(fd);
    }
  };

  SSL_CTX* context = nullptr;
  int listener = -1;
  int wake = -1;
  std::atomic<bool> stopping{false};
  // Written by end_streams_apart on the test's thread, read by read_body on the loop thread.
  std::atomic<bool> end_apart{false};
  std::thread thread;
  // replies and record lock inside and are used from both threads; connections is touched by the
  // loop thread alone.
  ReplyBook replies;
  PeerRecord record;
  std::vector<std::unique_ptr<Connection>> connections;

  // run clears connections before its thread ends, so the context is freed after every SSL object
  // made from it.
  ~Impl() {
    if (listener >= 0) ::close(listener);
    if (wake >= 0) ::close(wake);
    SSL_CTX_free(context);
  }

  void run() {
    // OpenSSL writes with write(2): a client gone would raise SIGPIPE in this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // The wake fd is never read: a write to it only ends the poll, and stopping is checked here.
    while (!stopping.load()) {
      // Layout: wake at 0, listener at 1, then one entry per connection in the order of
      // connections.
      std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}};
      for (auto& c : connections) {
        short events = POLLIN;
        if (c->wants_write) events |= POLLOUT;
        fds.push_back({c->fd, events, 0});
      }
      ::poll(fds.data(), fds.size(), poll_timeout());
      if (fds[1].revents & POLLIN) accept_all();
      // accept_all appends connections that got no pollfd this pass; the bound on fds skips them,
      // as they were served once on accept.
      for (std::size_t i = 0; i < connections.size() && i + 2 < fds.size(); ++i)
        if (fds[i + 2].revents) serve(*connections[i], fds[i + 2].revents);
      // Chunk timers are checked on every pass, whatever ended the poll.
      for (auto& c : connections) release_due_chunks(*c);
      // Destroying a dead connection counts its unfinished streams as abandoned.
      std::erase_if(connections, [](const auto& c) { return c->dead; });
    }
    connections.clear();
  }

  // Until the next chunk is due; a while otherwise, to see a stop.
  int poll_timeout() const {
    // Chunk lists waiting for their next chunk bring the wake-up forward; the 200 ms cap brings
    // the loop round even without traffic.
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (const auto& c : connections)
      for (const auto& [id, s] : c->streams)
        if (s->answered && s->chunks_released < s->reply.chunks.size()) next = std::min(next, s->next_chunk);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    // The cast truncates, hence the extra millisecond: 4.6 ms left gives 4 + 1 = 5, so poll does
    // not return just before the chunk is due and spin; an overdue chunk gives 0.
    return static_cast<int>(std::max<std::int64_t>(0, wait.count() + 1));
  }

  void accept_all() {
    for (;;) {
      // The listener is non-blocking, so this drains the backlog and stops at the first failure,
      // EAGAIN included.
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto c = std::make_unique<Connection>();
      c->peer = this;
      c->fd = fd;
      c->ssl = SSL_new(context);
      SSL_set_fd(c->ssl, fd);
      SSL_set_accept_state(c->ssl);
      // Partial writes let write_pending drop what was taken and retry the rest; the moving-buffer
      // mode allows a retry from pending.data() after the string moved.
      SSL_set_mode(c->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      // Counted on accept, so a connection whose handshake fails still counts.
      record.note_connection();
      connections.push_back(std::move(c));
      serve(*connections.back(), 0);
    }
  }

  void serve(Connection& c, short revents) {
    if (revents & (POLLERR | POLLNVAL)) {
      c.dead = true;
      return;
    }
    // Nothing else runs until the handshake finishes; the pass that finishes it goes on to read
    // what came with it and to send the SETTINGS frame.
    if (!c.secured && !handshake(c)) return;
    read_all(c);
    if (!c.dead) flush(c);
  }

  bool handshake(Connection& c) {
    ERR_clear_error();  // SSL_get_error reads the thread's queue, which another connection may have left
    const int result = SSL_accept(c.ssl);
    if (result != 1) {
      const int error = SSL_get_error(c.ssl, result);
      // Anything but WANT_READ or WANT_WRITE ends the connection, such as a client whose ALPN list
      // lacks h2.
      c.wants_write = error == SSL_ERROR_WANT_WRITE;
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) c.dead = true;
      return false;
    }
    c.wants_write = false;
    c.secured = true;
    start_session(c);
    return !c.dead;
  }

  void start_session(Connection& c) {
    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
    // Every callback receives the connection as user data; the session keeps its own copy of the
    // callbacks, so they are deleted right after.
    nghttp2_session_server_new(&c.session, callbacks, &c);
    nghttp2_session_callbacks_del(callbacks);
    // Queued only; it goes out on the next flush.
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 128}};
    nghttp2_submit_settings(c.session, NGHTTP2_FLAG_NONE, settings, 1);
  }

  void read_all(Connection& c) {
    // Reads until OpenSSL needs the socket again, as bytes already decrypted in its buffer would
    // not wake poll.
    std::uint8_t buffer[16 * 1024];
    for (;;) {
      ERR_clear_error();
      const int n = SSL_read(c.ssl, buffer, sizeof buffer);
      if (n > 0) {
        // Session callbacks run inside this call and may answer a finished request, which submits
        // its response.
        if (nghttp2_session_mem_recv(c.session, buffer, static_cast<std::size_t>(n)) < 0) {
          c.dead = true;
          return;
        }
        continue;
      }
      const int error = SSL_get_error(c.ssl, n);
      if (error == SSL_ERROR_WANT_READ) return;
      // TLS may need to write before it can read on, so wait for writability.
      if (error == SSL_ERROR_WANT_WRITE) {
        c.wants_write = true;
        return;
      }
      c.dead = true;  // closed by the client, or broken
      return;
    }
  }

  // Writes what the session has; a generated body gets its next piece only once the previous one
  // was written, so the peer writes in pieces of the reply's write size.
  void flush(Connection& c) {
    // Alternates until the socket is full or nothing is left. Example: total 40000, write size
    // 16384: answer releases 16384, and after that is written the next rounds release 32768, then
    // 40000.
    for (;;) {
      if (!write_pending(c)) return;
      if (!release_pieces(c)) break;
    }
    // A session wanting neither to read nor to write, with nothing pending, is finished, for
    // example after GOAWAY.
    if (!nghttp2_session_want_read(c.session) && !nghttp2_session_want_write(c.session) && c.pending.empty())
      c.dead = true;
  }

  // False while SSL_write cannot take more.
  bool write_pending(Connection& c) {
    for (;;) {
      // Pending is refilled only when empty, so a retry after WANT_WRITE starts with the same
      // bytes, as OpenSSL requires.
      if (c.pending.empty()) {
        for (;;) {
          const std::uint8_t* data = nullptr;
          const ssize_t n = nghttp2_session_mem_send(c.session, &data);
          if (n < 0) {
            c.dead = true;
            return false;
          }
          if (n == 0) break;
          // The session's buffer holds only until its next call, hence the copy.
          c.pending.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
          // Stops serializing at 256 KiB to write first, which bounds pending.
          if (c.pending.size() >= 256 * 1024) break;
        }
        // The only true return: everything written and the session has nothing more.
        if (c.pending.empty()) {
          c.wants_write = false;
          return true;
        }
      }
      ERR_clear_error();
      const int n = SSL_write(c.ssl, c.pending.data(), static_cast<int>(c.pending.size()));
      if (n > 0) {
        c.pending.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      const int error = SSL_get_error(c.ssl, n);
      // WANT_READ also waits on poll, where POLLIN is always asked for.
      if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
        c.wants_write = true;
        return false;
      }
      c.dead = true;
      return false;
    }
  }

  // Gives each generated body whose last piece the session took its next one; true when any got one.
  bool release_pieces(Connection& c) {
    bool any = false;
    for (auto& [id, s] : c.streams) {
      // A body held by flow control keeps offset below released and gets nothing until a
      // WINDOW_UPDATE lets the session take the rest.
      if (!s->answered || !s->reply.generated || s->offset < s->released || s->released == s->total) continue;
      // A write size of 0 is taken as 1 so the body still advances.
      s->released = std::min(s->total, s->released + std::max<std::size_t>(1, s->reply.generated->write_size));
      resume(c, *s);
      any = true;
    }
    return any;
  }

  void release_due_chunks(Connection& c) {
    // Before the handshake there is no session to give chunks to.
    if (c.dead || !c.session) return;
    const auto now = std::chrono::steady_clock::now();
    bool any = false;
    for (auto& [id, s] : c.streams) {
      if (!s->answered) continue;
      // With chunk_delay 0 every chunk goes in this pass; otherwise one per pass, the next due
      // chunk_delay after this pass, so three chunks 50 ms apart go at about 50, 100 and 150 ms
      // after the request ended.
      while (s->chunks_released < s->reply.chunks.size() && s->next_chunk <= now) {
        s->content += s->reply.chunks[s->chunks_released++];
        s->released = s->content.size();
        s->next_chunk = now + s->reply.chunk_delay;
        any = true;
        if (s->reply.chunk_delay.count() > 0) break;
      }
      if (any) resume(c, *s);
    }
    // Sends the new bytes now rather than waiting for the socket to be polled.
    if (any) flush(c);
  }

  void resume(Connection& c, Stream& s) {
    // Only a deferred stream needs resuming; the session then calls read_body again.
    if (!s.deferred) return;
    s.deferred = false;
    nghttp2_session_resume_data(c.session, s.id);
  }

  // Runs once per stream, when the request has ended: body hashed, reply chosen, request recorded
  // with its index kept for mark_sent, then the response submitted with read_body as its data
  // source.
  void answer(Connection& c, Stream& s) {
    s.request.body_sha256 = sha256_hex(s.request.body);
    s.reply = replies.reply_to(s.request);
    s.index = record.add(s.request);
    s.answered = true;
    const PeerReply& reply = s.reply;
    if (reply.generated) {
      auto generated = generate_content(*reply.generated, s.request.body);
      // Computed now, recorded only once END_STREAM goes out, in on_frame_send.
      s.sent = SentReply{generated.content.size(), sha256_hex(generated.content), generated.prompt_tokens,
                         generated.completion_tokens};
      s.content = std::move(generated.content);
      s.total = s.content.size();
      // The first piece is released at once; release_pieces adds the rest as pieces are written.
      s.released = std::min(s.total, std::max<std::size_t>(1, reply.generated->write_size));
    } else if (!reply.chunks.empty()) {
      // The total is known, but nothing is released before release_due_chunks, the first chunk due
      // chunk_delay from now.
      for (const auto& chunk : reply.chunks) s.total += chunk.size();
      s.next_chunk = std::chrono::steady_clock::now() + reply.chunk_delay;
    } else {
      s.content = reply.body;
      s.total = s.released = s.content.size();
    }

    // :status comes first because HTTP/2 puts pseudo-headers before the others; names are
    // lower-cased because HTTP/2 forbids upper case in field names.
    std::vector<std::pair<std::string, std::string>> fields{{":status", std::to_string(reply.status)}};
    for (const auto& [name, value] : reply.headers) fields.emplace_back(text::ascii_lowered(name), value);
    // Chunk lists and generated event streams have no content-length; END_STREAM marks their end.
    if (reply.chunks.empty() && !(reply.generated && reply.generated->event_stream))
      fields.emplace_back("content-length", std::to_string(s.total));
    std::vector<nghttp2_nv> nva;
    // Points into fields, which outlives the submit call; with NGHTTP2_NV_FLAG_NONE the session
    // copies names and values.
    for (auto& [name, value] : fields)
      nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                     name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    nghttp2_data_provider provider{};
    provider.source.ptr = &s;
    provider.read_callback = &read_body;
    nghttp2_submit_response(c.session, s.id, nva.data(), nva.size(), &provider);
  }

  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void* user) {
    auto& s = *static_cast<Stream*>(source->ptr);
    const auto& c = *static_cast<Connection*>(user);
    // Bytes released but not yet taken, at most what this frame can hold.
    const std::size_t n = std::min(length, s.released - s.offset);
    // Nothing available and the reply unfinished: defer until resume; a hanging chunk list stays
    // here for good.
    if (n == 0 && !(s.all_released() && s.offset == s.total)) {
      s.deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    std::memcpy(buffer, s.content.data() + s.offset, n);
    // With end_apart set, the call taking the last bytes sets no EOF and the next finds n 0 and
    // ends on an empty DATA frame: a 10-byte body gives a frame of 10, then one of 0 with
    // END_STREAM. Unset, the 10-byte frame ends it; an empty body ends on a 0-byte frame either
    // way.
    s.offset += n;
    // With the last bytes, or on a frame of its own after them.
    if (s.all_released() && s.offset == s.total && (n == 0 || !c.peer->end_apart.load()))
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static Stream* find(Connection& c, std::int32_t id) {
    const auto found = c.streams.find(id);
    return found == c.streams.end() ? nullptr : found->second.get();
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& c = *static_cast<Connection*>(user);
    // Only a request's first HEADERS opens a Stream; trailers come in another category and find
    // the existing one.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      auto stream = std::make_unique<Stream>();
      stream->id = frame->hd.stream_id;
      c.streams.emplace(frame->hd.stream_id, std::move(stream));
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                       const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user) {
    Stream* s = find(*static_cast<Connection*>(user), frame->hd.stream_id);
    if (!s) return 0;
    const std::string key(reinterpret_cast<const char*>(name), name_length);
    std::string text(reinterpret_cast<const char*>(value), value_length);
    // Other pseudo-headers such as :authority are dropped; trailer fields land in the same map,
    // and emplace keeps the first value of a repeated name.
    if (key == ":method")
      s->request.method = std::move(text);
    else if (key == ":path")
      s->request.target = std::move(text);
    else if (!key.starts_with(':'))
      s->request.headers.emplace(key, std::move(text));
    return 0;
  }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                     void* user) {
    if (Stream* s = find(*static_cast<Connection*>(user), id))
      s->request.body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& c = *static_cast<Connection*>(user);
    // END_STREAM comes on HEADERS for a request without body or with trailers, or on DATA;
    // answered keeps a request from being answered twice.
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
      if (Stream* s = find(c, frame->hd.stream_id); s && !s->answered) c.peer->answer(c, *s);
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& c = *static_cast<Connection*>(user);
    // Called as the session serializes the frame into pending, so when mark_sent wakes
    // wait_for_sent the last bytes may still be on their way to the socket.
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
      if (Stream* s = find(c, frame->hd.stream_id)) {
        s->ended = true;
        if (s->sent) c.peer->record.mark_sent(s->index, *s->sent);
      }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    auto& c = *static_cast<Connection*>(user);
    if (c.closing) return 0;
    const auto found = c.streams.find(id);
    if (found == c.streams.end()) return 0;
    // Closed after its reply began but before END_STREAM went out, such as a client reset, counts
    // as abandoned; an unanswered request goes uncounted.
    if (found->second->answered && !found->second->ended) c.peer->record.note_abandoned();
    c.streams.erase(found);
    return 0;
  }
};

// The identity lives only in this constructor; the context takes its own references to key and
// certificate.
TlsHttp2Peer::TlsHttp2Peer() : impl_(std::make_unique<Impl>()) {
  Identity identity;
  make_identity(identity);
  // The PEM file is what a client loads to trust this peer; the destructor removes it.
  certificate_file_ = write_certificate(identity.certificate);

  impl_->context = SSL_CTX_new(TLS_server_method());
  if (!impl_->context || SSL_CTX_use_certificate(impl_->context, identity.certificate) != 1 ||
      SSL_CTX_use_PrivateKey(impl_->context, identity.key) != 1)
    throw std::runtime_error("the stand-in's TLS context could not be made");
  SSL_CTX_set_min_proto_version(impl_->context, TLS1_2_VERSION);
  SSL_CTX_set_options(impl_->context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  SSL_CTX_set_alpn_select_cb(impl_->context, &select_h2, nullptr);

  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(impl_->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The zeroed address leaves port 0, so the kernel picks a free port, read back by getsockname.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listener, 1024) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("the stand-in could not listen");
  port_ = ntohs(address.sin_port);
  impl_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The thread holds the raw Impl; the destructor joins it before impl_ can go.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

TlsHttp2Peer::~TlsHttp2Peer() {
  // Set before the wake, so the loop ends its poll at once instead of up to 200 ms later and sees
  // the flag.
  impl_->stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(impl_->wake, &one, sizeof one);
  impl_->thread.join();
  std::error_code ignored;
  std::filesystem::remove(certificate_file_, ignored);
}

std::string TlsHttp2Peer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TlsHttp2Peer::set_reply(PeerReply reply) { impl_->replies.set_reply(std::move(reply)); }

void TlsHttp2Peer::set_stream_reply(PeerReply reply) { impl_->replies.set_stream_reply(std::move(reply)); }

void TlsHttp2Peer::set_replies(std::function<PeerReply(const ReceivedRequest&)> choose) {
  impl_->replies.set_replies(std::move(choose));
}

// Applies to streams whose last bytes read_body takes after the change.
void TlsHttp2Peer::end_streams_apart(bool apart) { impl_->end_apart = apart; }

std::size_t TlsHttp2Peer::connections() const { return impl_->record.connections(); }

std::vector<ReceivedRequest> TlsHttp2Peer::received() const { return impl_->record.received(); }

bool TlsHttp2Peer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->record.wait_for_requests(count, timeout);
}

std::size_t TlsHttp2Peer::abandoned_streams() const { return impl_->record.abandoned(); }

bool TlsHttp2Peer::wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->record.wait_for_abandoned(count, timeout);
}

std::optional<ReceivedRequest> TlsHttp2Peer::wait_for_sent(std::string_view body_part,
                                                           std::chrono::milliseconds timeout) const {
  return impl_->record.wait_for_sent(body_part, timeout);
}

}  // namespace quorvane::e2e
