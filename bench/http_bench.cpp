// One HTTP/1.0 exchange with a server in this process that closes the connection.
//
// Contestants: libcurl's easy interface with a new handle per exchange; a bare socket loop, the least that receives a
// response. Processor time of the client.
//
// Times faster in one run:
//   HTTP exchange, response of 1 KB, libcurl            1.73
//   HTTP exchange, response of 1 KB, bare socket loop   0.88
//   HTTP exchange, response of 1 MB, libcurl            0.66
//   HTTP exchange, response of 10 MB, libcurl           0.76

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "bench/bench_support.h"
#include "net/kvxhttp.h"

namespace {

using kvxbench::require;

constexpr char kUser[] = "merchant";
constexpr char kPassword[] = "secret";

/// Serves the same response to every client on a free loopback port, one client after another, on its own thread.
class Server {
public:
    explicit Server(std::string const& body) : m_Response(headerFor(body) + body) {
        m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto* const where = reinterpret_cast<sockaddr*>(&address);
        socklen_t length = sizeof address;
        require(::bind(m_Listener, where, length) == 0 && ::listen(m_Listener, SOMAXCONN) == 0 &&
                    ::getsockname(m_Listener, where, &length) == 0,
                "cannot listen");
        m_Port = std::to_string(ntohs(address.sin_port));
        m_Thread = std::thread([this] { serve(); });
    }
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;
    ~Server() {
        ::shutdown(m_Listener, SHUT_RDWR);  // ends the accept
        m_Thread.join();
        ::close(m_Listener);
    }

    [[nodiscard]] std::string const& port() const { return m_Port; }

private:
    static std::string headerFor(std::string const& body) {
        return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n";
    }

    void serve() const {
        for (;;) {
            int const client = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client == -1) {
                return;
            }
            respond(client);
            ::close(client);
        }
    }

    void respond(int client) const {
        std::string request;
        char chunk[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t const count = ::recv(client, chunk, sizeof chunk, 0);
            if (count <= 0) {
                return;
            }
            request.append(chunk, static_cast<std::size_t>(count));
        }
        for (std::size_t sent = 0; sent < m_Response.size();) {
            ssize_t const count = ::send(client, m_Response.data() + sent, m_Response.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(count);
        }
    }

    std::string m_Response;
    std::string m_Port;
    int m_Listener = -1;
    std::thread m_Thread;
};

std::size_t oursFetch(std::string const& port) {
    URL_INFO info;
    info.scheme = "http";
    info.user = kUser;
    info.password = kPassword;
    info.host = "127.0.0.1";
    info.port = port.c_str();
    info.path = "/vt/auto?DATA=some";
    TbStringStream body;
    HttpSession(info, body);
    return body.length();
}

struct EasyReleaser {
    void operator()(CURL* handle) const { ::curl_easy_cleanup(handle); }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

std::size_t curlFetch(std::string const& port) {
    std::unique_ptr<CURL, EasyReleaser> const handle(::curl_easy_init());
    std::string const url = "http://127.0.0.1:" + port + "/vt/auto?DATA=some";
    std::string body;
    ::curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    ::curl_easy_setopt(handle.get(), CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_0});
    ::curl_easy_setopt(handle.get(), CURLOPT_FORBID_REUSE, 1L);
    ::curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "*");
    ::curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    ::curl_easy_setopt(handle.get(), CURLOPT_USERNAME, kUser);
    ::curl_easy_setopt(handle.get(), CURLOPT_PASSWORD, kPassword);
    ::curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &collect);
    ::curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    require(::curl_easy_perform(handle.get()) == CURLE_OK, "libcurl fails");
    return body.size();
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
    auto const server = std::make_shared<Server const>(std::string(bytes, 'x'));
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
    kvxbench::compareScaling("scaling: HTTP exchange, 10 MB of 1 MB", "HTTP exchange, response of 10 MB/ours",
                             "HTTP exchange, response of 1 MB/ours", 10);
}

}  // namespace

int main(int argc, char** argv) {
    return kvxbench::benchMain(argc, argv, &setUp);
}
