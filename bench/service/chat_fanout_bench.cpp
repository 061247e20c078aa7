// Chat socket load for the service benchmark.
//   fanout PORTS COOKIE SOCKETS MESSAGES  one message posted at a time, delivery
//                                         time to every socket (p50/p99/max, ms)
//   idle PORTS COOKIE SOCKETS SECONDS     opens the sockets and holds them
// PORTS is one port or several joined by commas (instances sharing one
// database): the sockets are spread over them in turn, messages are posted
// to the first.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One client socket with the buffer its reads fill. Readers are held by unique_ptr, so their
// addresses stay put while the vector grows and a pending read can refer to them.
struct Reader {
  websocket::stream<tcp::socket> socket;
  beast::flat_buffer buffer;
  explicit Reader(asio::io_context& io) : socket(io) {}
};

// For "8080,8081" the first comma is at 4, so start becomes 5; the second search finds none and is
// clamped to the length 9, start becomes 10 and the loop ends. An empty piece makes std::stoi
// throw, so a returned list has at least one port.
std::vector<unsigned short> parse_ports(const std::string& text) {
  std::vector<unsigned short> ports;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = std::min(text.find(',', start), text.size());
    ports.push_back(static_cast<unsigned short>(std::stoi(text.substr(start, comma - start))));
    start = comma + 1;
  }
  return ports;
}

// Connects and shakes hands one socket after another, blocking, and throws on the first failure.
// Socket i goes to port i modulo the number of ports: five sockets over two ports split three and
// two.
std::vector<std::unique_ptr<Reader>> open_sockets(asio::io_context& io,
                                                  const std::vector<unsigned short>& ports,
                                                  const std::string& cookie, int count) {
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < count; ++i) {
    unsigned short port = ports[static_cast<std::size_t>(i) % ports.size()];
    auto reader = std::make_unique<Reader>(io);
    reader->socket.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // The decorator edits the upgrade request, so it must be set before the handshake for the
    // cookie to be sent.
    reader->socket.set_option(websocket::stream_base::decorator(
        [cookie](websocket::request_type& r) { r.set(http::field::cookie, cookie); }));
    reader->socket.handshake("127.0.0.1:" + std::to_string(port), "/api/chat.ws");
    readers.push_back(std::move(reader));
  }
  return readers;
}

// Posts over a fresh connection with its own io_context, so it can run on another thread beside
// the readers' context. The text goes into the JSON unescaped and must hold no quotes, backslashes
// or control characters.
void post_message(unsigned short port, const std::string& cookie, const std::string& text) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> request{http::verb::post, "/api/chat.php", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::cookie, cookie);
  request.set(http::field::content_type, "application/json");
  request.body() = "{\"body\":\"" + text + "\"}";
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
}

// Takes the values by copy because it sorts them. With 10 values, p = 0.5 picks index 5, and p =
// 1.0 gives 10, which is clamped to 9, the largest.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

int fanout(const std::vector<unsigned short>& ports, const std::string& cookie, int sockets,
           int messages) {
  asio::io_context io;
  auto readers = open_sockets(io, ports, cookie, sockets);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> delays;
  for (int m = 0; m < messages; ++m) {
    std::atomic<int> pending{sockets};
    Clock::time_point sent;
    // Declared before it is assigned so that the lambda can call itself to read again.
    std::function<void(Reader&)> read_one;
    read_one = [&](Reader& reader) {
      reader.socket.async_read(reader.buffer, [&](beast::error_code error, std::size_t) {
        if (error) {
          --pending;
          return;
        }
        std::string frame = beast::buffers_to_string(reader.buffer.data());
        reader.buffer.consume(reader.buffer.size());
        // Other kinds of frame may arrive on the same socket; they are dropped and the read is
        // started again without counting as a delivery.
        if (frame.find("\"type\":\"message\"") == std::string::npos) {
          read_one(reader);
          return;
        }
        // Handlers run only on the thread that runs io, so the vector needs no lock. The delay
        // also includes starting the poster thread and its connect.
        delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        --pending;
      });
    };
    for (auto& reader : readers)
      read_one(*reader);
    sent = Clock::now();
    // The post blocks until it is answered, so it gets its own thread while this one takes
    // deliveries.
    std::thread poster(
        [&] { post_message(ports.front(), cookie, "fan-out " + std::to_string(m)); });
    // A context that ran out of work in the previous round stays stopped, and run_one_for would
    // then return 0 at once.
    io.restart();
    // The five seconds start anew with each handler that runs, so the wait ends early only after
    // that long without one.
    while (pending > 0 && io.run_one_for(std::chrono::seconds(5))) {
    }
    poster.join();
  }
  // A socket that got nothing within 5 s counts as missed, not as fast.
  std::size_t missed =
      static_cast<std::size_t>(sockets) * static_cast<std::size_t>(messages) - delays.size();
  // With 100 sockets and 20 messages, 2000 deliveries are expected; 1990 recorded delays give
  // missed=10. Reads that ended in an error are among the missed.
  std::printf("fanout sockets=%d messages=%d delivery_ms p50=%.2f p99=%.2f max=%.2f missed=%zu\n",
              sockets, messages, percentile(delays, 0.5), percentile(delays, 0.99),
              percentile(delays, 1.0), missed);
  return 0;
}

int idle(const std::vector<unsigned short>& ports, const std::string& cookie, int sockets,
         int seconds) {
  asio::io_context io;
  auto readers = open_sockets(io, ports, cookie, sockets);
  std::printf("idle sockets=%d open\n", sockets);
  // Output to a pipe is held back in a buffer, so without the flush the line would appear only
  // after the hold.
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: bench_chat_fanout fanout|idle PORT[,PORT...] COOKIE SOCKETS COUNT\n";
    return 2;
  }
  std::string mode = argv[1];
  std::string cookie = argv[3];
  // Bad numbers, refused connections and failed handshakes throw while the sockets are being
  // opened and end here as exit code 1.
  try {
    auto ports = parse_ports(argv[2]);
    int sockets = std::stoi(argv[4]);
    int count = std::stoi(argv[5]);
    return mode == "fanout" ? fanout(ports, cookie, sockets, count)
                            : idle(ports, cookie, sockets, count);
  } catch (const std::exception& error) {
    std::cerr << "bench_chat_fanout: " << error.what() << "\n";
    return 1;
  }
}
