// The HTTP server stack the proxy runs on (runtime, listener, both protocols, CORS layer, router),
// serving one fixed small JSON reply on "/bench", for scripts/server_bench.sh to drive next to an
// nginx answering the same bytes. Prints "listening on PORT" once it accepts, then runs until
// killed.
//
//   server_bench_target [--port N] [--threads N]

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <string_view>

#include "platform/http/service/cors_layer.hpp"
#include "platform/http/server/listener.hpp"
#include "platform/http/service/router.hpp"
#include "platform/runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace quorvane::http;

namespace {

// The same bytes scripts/server_bench.sh puts into nginx's `return 200`.
constexpr std::string_view kReply =
    R"({"id":"chatcmpl-bench","object":"chat.completion","created":1700000000,"model":"bench",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 0;
  unsigned threads = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--threads") == 0) threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  // `--print-reply` lets the script hand nginx exactly these bytes.
  if (argc == 2 && std::strcmp(argv[1], "--print-reply") == 0) {
    std::fwrite(kReply.data(), 1, kReply.size(), stdout);
    return 0;
  }

  auto runtime = Runtime::create(threads);
  if (!runtime) {
    std::fprintf(stderr, "cannot start the runtime: %s\n", runtime.error().message().c_str());
    return 1;
  }
  auto& context = (*runtime)->context();
  auto listener = Listener::bind(**runtime, {asio::ip::make_address("127.0.0.1"), port});
  if (!listener) {
    std::fprintf(stderr, "cannot listen: %s\n", listener.error().message().c_str());
    return 1;
  }

  Router router;
  router.route("/bench", [](Request&) -> asio::awaitable<Response> {
    co_return Response::whole(200, "application/json", std::string(kReply));
  });
  Handler handler = CorsLayer{}.wrap(std::move(router).into_handler());
  asio::co_spawn(context, listener->serve(std::move(handler)), asio::detached);

  std::printf("listening on %u\n", static_cast<unsigned>(listener->local_endpoint().port()));
  std::fflush(stdout);

  std::promise<void> stopped;
  asio::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { stopped.set_value(); });
  stopped.get_future().wait();
  listener->close();
  (*runtime)->stop();
  return 0;
}
