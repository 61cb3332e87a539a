// One HTTP/1.0 exchange with a server in this process that closes the connection.
//
// Contestants: libcurl's easy interface with a new handle per exchange; a bare socket loop, the least that receives a
// response. Processor time of the client.
//
// Times faster in one run:
//   HTTP exchange, response of 1 KB, libcurl            1.54
//   HTTP exchange, response of 1 KB, bare socket loop   0.92
//   HTTP exchange, response of 1 MB, libcurl            2.23
//   HTTP exchange, response of 10 MB, libcurl           8.02

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "bench/curlfetch.h"
#include "bench/responder.h"
#include "net/kvxhttp.h"

namespace {

using kvxbench::require;

std::size_t oursFetch(std::string const& port) {
    URL_INFO info;
    info.scheme = "http";
    info.user = kvxbench::kUser;
    info.password = kvxbench::kPassword;
    info.host = "127.0.0.1";
    info.port = port.c_str();
    info.path = "/vt/auto?DATA=some";
    TbStringStream body;
    HttpSession(info, body);
    return body.length();
}

std::size_t curlFetch(std::string const& port) {
    return kvxbench::CurlFetch("http", port).body().size();
}

/// Closes a descriptor.
class Descriptor {
public:
    explicit Descriptor(int number) : m_Number(number) {}
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    ~Descriptor() { ::close(m_Number); }

    [[nodiscard]] int number() const { return m_Number; }

private:
    int m_Number;
};

/// Connects, sends a request that is ready, receives into one string, cuts off the header.
std::size_t bareFetch(std::string const& port) {
    static std::string const s_Request =
        "GET /vt/auto?DATA=some HTTP/1.0\r\nAuthorization: Basic bWVyY2hhbnQ6c2VjcmV0\r\n\r\n";
    Descriptor const socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    require(::connect(socket.number(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::send(socket.number(), s_Request.data(), s_Request.size(), MSG_NOSIGNAL) > 0,
            "cannot send");
    std::string response;
    char chunk[16384];
    for (ssize_t count = 0; (count = ::recv(socket.number(), chunk, sizeof chunk, 0)) > 0;) {
        response.append(chunk, static_cast<std::size_t>(count));
    }
    std::size_t const end = response.find("\r\n\r\n");
    require(response.compare(0, 12, "HTTP/1.0 200") == 0 && end != std::string::npos, "no response");
    response.erase(0, end + 4);
    return response.size();
}

void addResponse(std::string const& size, std::size_t bytes, double curlGoal, double bareGoal) {
    auto const server = std::make_shared<kvxbench::Responder const>(std::string(bytes, 'x'));
    require(
        oursFetch(server->port()) == bytes && curlFetch(server->port()) == bytes && bareFetch(server->port()) == bytes,
        "a response is incomplete");
    std::string const name = "HTTP exchange, response of " + size;
    kvxbench::addContest(
        name, [server] { benchmark::DoNotOptimize(oursFetch(server->port())); },
        {{"libcurl", [server] { benchmark::DoNotOptimize(curlFetch(server->port())); }, curlGoal},
         {"bare socket loop", [server] { benchmark::DoNotOptimize(bareFetch(server->port())); }, bareGoal}});
}

void setUp() {
    require(::curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "libcurl cannot start");
    addResponse("1 KB", 1024, 2, 1 / 1.1);
    addResponse("1 MB", std::size_t{1} << 20, 1, kvxbench::kNoGoal);
    addResponse("10 MB", std::size_t{10} << 20, 1.4, kvxbench::kNoGoal);
    kvxbench::compareScaling("HTTP exchange, 10 MB of 1 MB", "HTTP exchange, response of 10 MB/ours",
                             "HTTP exchange, response of 1 MB/ours", 10);
}

}  // namespace

int main(int argc, char** argv) {
    return kvxbench::benchMain(argc, argv, &setUp);
}
