// Sessions through a proxy: forwarded requests, tunnels, and every response of the proxy.
//
// The proxy is a scripted server; requests are compared byte for byte. Odd: only the first read of the proxy's response
// counts, and refusals are printed to standard error.

#include <gtest/gtest.h>

#include <type_traits>

#include "net/kvxhttp.h"
#include "tests/net/interposed.h"
#include "tests/net/netsupport.h"
#include "tests/support/allocations.h"
#include "tests/support/exceptions.h"
#include "tests/support/tbtext.h"
#include "tests/support/tlsserver.h"
#include "tests/support/tracerecorder.h"

using namespace kvxtest;

namespace {

constexpr char kResponse[] = "HTTP/1.0 200 OK\r\n\r\nbody";
constexpr char kEstablished[] = "HTTP/1.0 200 Connection established\r\n\r\n";

std::uint32_t bits(std::int32_t code) {
    return static_cast<std::uint32_t>(code);
}

KVX_RequestInfo requestThrough(RawServer const& proxy, std::string const& url) {
    KVX_RequestInfo request = requestFor(url);
    request.proxyHost = "127.0.0.1";
    request.proxyPort = stringOf(proxy.portText());
    return request;
}

std::string fetchThrough(RawServer const& proxy, std::string const& url) {
    TbStringStream out;
    HttpSession(requestThrough(proxy, url), out);
    return bytesOf(out);
}

/// A proxy that sends `reply` to CONNECT and then acts as the TLS server itself.
RawServer::Script tunnel(RawServer*& self, std::string const& reply) {
    return [&self, reply](Peer& peer) {
        self->record(peer.receiveRequest());
        peer.send(reply);
        TlsPeer inside(peer);
        if (inside.isReady()) {
            self->record(inside.receiveRequest());
            inside.send(kResponse);
        }
    };
}

TEST(Proxy, GetsTheAbsoluteFormForPlainUrls) {
    RawServer proxy(kResponse);
    EXPECT_EQ(fetchThrough(proxy, "http://shop.example/x?a=b"), "body");
    EXPECT_EQ(proxy.records(), std::vector<std::string>{"GET http://shop.example:80/x?a=b HTTP/1.0\r\n"
                                                        "Authorization: Basic OgAA\r\n"
                                                        "UserAgent: Tallowin Application Component 1.0\r\n"
                                                        "\r\n"});
}

TEST(Proxy, GetsNoCredentialsInTheAddress) {
    RawServer proxy(kResponse);
    EXPECT_EQ(fetchThrough(proxy, "http://user:pass@shop.example:81/x"), "body");
    EXPECT_EQ(proxy.records(), std::vector<std::string>{"GET http://shop.example:81/x HTTP/1.0\r\n"
                                                        "Authorization: Basic dXNlcjpwYXNzAAAA\r\n"
                                                        "UserAgent: Tallowin Application Component 1.0\r\n"
                                                        "\r\n"});
}

/// The first line that a server receives for `request`, by the type that it is known by.
std::string requestLine(URL_INFO const& request, RawServer& server) {
    TbStringStream out;
    HttpSession(request, out);
    return server.records().at(0).substr(0, server.records().at(0).find("\r\n"));
}

TEST(Proxy, IsUsedByWhateverTypeTheRecordIsKnown) {
    {
        RawServer proxy(kResponse);
        KVX_RequestInfo const record = requestThrough(proxy, "http://shop.example/x");
        EXPECT_EQ(requestLine(record, proxy), "GET http://shop.example:80/x HTTP/1.0");
    }
    {
        RawServer proxy(kResponse);
        KVX_RequestInfo const record = requestThrough(proxy, "http://shop.example/x");
        KVX_RequestInfo const copy = record;
        URL_INFO const& part = copy;
        EXPECT_EQ(requestLine(part, proxy), "GET http://shop.example:80/x HTTP/1.0");
    }
    {
        RawServer proxy(kResponse);
        KVX_RequestInfo const record = requestThrough(proxy, "http://shop.example/x");
        KVX_RequestInfo assigned;
        assigned = record;
        URL_INFO& part = assigned;
        part = URL_INFO(record);  // an assignment to the part leaves a whole record
        EXPECT_EQ(requestLine(part, proxy), "GET http://shop.example:80/x HTTP/1.0");
    }
}

TEST(Proxy, IsNotUsedForACopyOfTheUrlAlone) {
    ClosedPort const nobody;
    for (bool const assigned : {false, true}) {
        RawServer server(kResponse);
        KVX_RequestInfo record = requestFor(plainUrl(server, "/x"));
        record.proxyHost = "127.0.0.1";
        record.proxyPort = stringOf(nobody.text());
        URL_INFO part = record;
        if (assigned) {
            part = URL_INFO();
            part = record;
        }
        EXPECT_FALSE(part.mark.isSet());
        EXPECT_EQ(requestLine(part, server), "GET /x HTTP/1.0");
    }
}

TEST(UrlInfo, IsAPlainRecordOfSixStrings) {
    static_assert(std::is_aggregate_v<URL_INFO>);
    RawServer server(kResponse);
    URL_INFO const request{"http", "", "", "127.0.0.1", stringOf(server.portText()), "/x"};
    EXPECT_EQ(requestLine(request, server), "GET /x HTTP/1.0");
}

TEST(Proxy, TunnelsSecureUrls) {
    RawServer* self = nullptr;
    RawServer proxy(tunnel(self, kEstablished));
    self = &proxy;
    CapturedOutput printed(CapturedOutput::Stream::kError);
    EXPECT_EQ(fetchThrough(proxy, "https://shop.example/x?a=b"), "body");
    EXPECT_EQ(printed.text(), std::string("Proxy response:\n") + kEstablished + "\n");
    ASSERT_EQ(proxy.records().size(), 2U);
    EXPECT_EQ(proxy.records().at(0),
              "CONNECT shop.example:443 HTTP/1.0\r\n"
              "Pragma: no-cache\r\n"
              "UserAgent: Tallowin Application Component 1.0\r\n"
              "\r\n");
    // Inside the tunnel there is the path alone.
    EXPECT_EQ(proxy.records().at(1),
              "GET /x?a=b HTTP/1.0\r\n"
              "Authorization: Basic OgAA\r\n"
              "UserAgent: Tallowin Application Component 1.0\r\n"
              "\r\n");
}

TEST(Proxy, IsTracedForPlainUrls) {
    RawServer const proxy(kResponse);
    TraceRecorder const trace;
    EXPECT_EQ(fetchThrough(proxy, "http://shop.example/x"), "body");
    ASSERT_EQ(trace.records().size(), 2U);
    EXPECT_EQ(trace.records().at(0).m_Event, "URL OPEN");
    EXPECT_EQ(trace.records().at(0).m_Detail, "http://shop.example:80");
    TraceRecorder::Record const& record = trace.records().at(1);
    EXPECT_EQ(record.m_Event, "USE PROXY");
    EXPECT_EQ(record.m_Detail, "127.0.0.1:" + proxy.portText());
    EXPECT_EQ(record.m_Code, 0);
    EXPECT_EQ(record.m_File, "kvxhttp");
}

TEST(Proxy, IsTracedForSecureUrls) {
    RawServer* self = nullptr;
    RawServer proxy(tunnel(self, kEstablished));
    self = &proxy;
    CapturedOutput const silenced(CapturedOutput::Stream::kError);
    TraceRecorder const trace;
    EXPECT_EQ(fetchThrough(proxy, "https://shop.example/x"), "body");
    ASSERT_EQ(trace.records().size(), 4U);
    EXPECT_EQ(trace.records().at(1).m_Event, "USE PROXY");
    TraceRecorder::Record const& record = trace.records().at(2);
    EXPECT_EQ(record.m_Event, "HTTP CONNECT");
    EXPECT_EQ(record.m_Detail, "");
    EXPECT_EQ(record.m_Code, 0);
    EXPECT_EQ(record.m_File, "kvxhttp");
    EXPECT_EQ(record.m_Line, 719);
    EXPECT_EQ(trace.records().at(3).m_Event, "USE SSL");
}

TEST(Proxy, IsResolvedInsteadOfTheHost) {
    ScriptedResolver const resolver(ScriptedResolver::Answer::kAddress, "127.0.0.1");
    RawServer const proxy(kResponse);
    KVX_RequestInfo request = requestThrough(proxy, "http://shop.example/x");
    request.proxyHost = "gateway";
    TbStringStream out;
    HttpSession(request, out);
    EXPECT_EQ(resolver.lookUps(), std::vector<std::string>{"gateway"});
}

TEST(Proxy, ReportsThatItCannotBeResolved) {
    ScriptedResolver const resolver(ScriptedResolver::Answer::kUnknown);
    KVX_RequestInfo request = requestFor("http://127.0.0.1/x");
    request.proxyHost = "gateway";
    TraceRecorder const trace;
    Thrown const failure = thrown([&] {
        TbStringStream out;
        HttpSession(request, out);
    });
    EXPECT_EQ(bits(failure.m_Code), 0x80042021U);
    EXPECT_EQ(failure.m_Text, "DNS lookup failed (the proxy address is invalid or could not be resolved)");
    EXPECT_TRUE(trace.of("USE PROXY").empty());
}

TEST(Proxy, ReportsSchemesThatItDoesNotKnow) {
    ClosedPort const nobody;
    KVX_RequestInfo request = requestFor("httpsx://127.0.0.1/x");
    request.proxyHost = "127.0.0.1";
    request.proxyPort = stringOf(nobody.text());
    Thrown const failure = thrown([&] {
        TbStringStream out;
        HttpSession(request, out);
    });
    EXPECT_EQ(bits(failure.m_Code), 0x80042020U);
    EXPECT_EQ(failure.m_Text, "ErrorCode = 0x80042020 (the protocol type of the URL is unknown)");
}

TEST(Proxy, ReportsARefusedConnection) {
    ClosedPort const nobody;
    KVX_RequestInfo request = requestFor("https://shop.example/x");
    request.proxyHost = "127.0.0.1";
    request.proxyPort = stringOf(nobody.text());
    Thrown const failure = thrown([&] {
        TbStringStream out;
        HttpSession(request, out);
    });
    EXPECT_EQ(bits(failure.m_Code), 0x8004303DU);
    EXPECT_EQ(failure.m_Text, "connection refused (failed to connect to host)");
}

TEST(ProxyConnect, RefusesATableOfReplies) {
    struct {
        std::string m_Reply;
        std::uint32_t m_Code;
    } const cases[] = {
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", 0x80042197U},
        {"HTTP/1.1 503 Busy\r\n\r\n", 0x800421F7U},
        {"HTTP/1.0 \t 403 Forbidden\r\n\r\n", 0x80042193U},  // blanks and tabs before the number
        {"noise HTTP/1.0 404 x", 0x80042194U},               // wherever the protocol stands
        {"", 0x80042022U},
        {"garbage", 0x80042022U},
        {"garbage 200 OK\r\n\r\n", 0x80042022U},
        {"HTTP/2 200 OK\r\n\r\n", 0x80042022U},
        {"http/1.0 200 OK\r\n\r\n", 0x80042022U},
        {"HTTP/1.0", 0x80042022U},
        {"200 HTTP/1.0", 0x80042022U},              // nothing behind the protocol
        {"HTTP/1.0\t200 OK\r\n\r\n", 0x80042022U},  // the first blank is the one before "OK"
        {"HTTP/1.0 OK\r\n\r\n", 0x80042022U},
        {"HTTP/1.0 0\r\n\r\n", 0x80042022U},
        {"HTTP/1.0 \r\n200", 0x80042022U},  // another line
        {"HTTP/1.0 \v200 OK\r\n\r\n", 0x80042022U},
        {"HTTP/1.0 \f200 OK\r\n\r\n", 0x80042022U},
        {"HTTP/1.0 +200 OK\r\n\r\n", 0x80042022U},  // digits alone
        {"HTTP/1.0 -200 OK\r\n\r\n", 0x80042022U},
        {"HTTP/1.0 4294967496 OK\r\n\r\n", 0xFFFFFFFFU},
        {"HTTP/1.0 407 %s%n\r\n\r\n", 0x80042197U},
    };
    for (auto const& row : cases) {
        RawServer const proxy(row.m_Reply);
        CapturedOutput printed(CapturedOutput::Stream::kError);
        Thrown const failure = thrown([&] { fetchThrough(proxy, "https://shop.example/x"); });
        EXPECT_EQ(printed.text(), "Proxy response:\n" + row.m_Reply + "\n");
        EXPECT_EQ(bits(failure.m_Code), row.m_Code) << row.m_Reply;
        EXPECT_EQ(failure.m_Text.find('('), std::string::npos) << failure.m_Text;
        EXPECT_EQ(failure.m_File, "kvxhttp");
    }
}

TEST(ProxyConnect, KeepsReadingTheReplyInOnePiece) {
    // A reply that comes in two pieces is judged by the first.
    RawServer const proxy([](Peer& peer) {
        peer.receiveRequest();
        peer.send("HTTP/1.0 4");
        peer.finish();
    });
    CapturedOutput printed(CapturedOutput::Stream::kError);
    EXPECT_EQ(bits(thrownCode([&] { fetchThrough(proxy, "https://shop.example/x"); })), 0x80042004U);
    EXPECT_EQ(printed.text(), "Proxy response:\nHTTP/1.0 4\n");
}

TEST(ProxyConnect, KeepsPrintingTheReplyWhateverTheTraceOptions) {
    for (char const* const options : {"", "none", "rawhttp"}) {
        RawServer const proxy("HTTP/1.0 407 x\r\n\r\n");
        KVX_RequestInfo request = requestThrough(proxy, "https://shop.example/x");
        request.traceOptions = options;
        CapturedOutput printed(CapturedOutput::Stream::kError);
        CapturedOutput output;
        EXPECT_EQ(bits(thrownCode([&] {
                      TbStringStream out;
                      HttpSession(request, out);
                  })),
                  0x80042197U);
        EXPECT_EQ(output.text(), "") << options;
        EXPECT_EQ(printed.text(), "Proxy response:\nHTTP/1.0 407 x\r\n\r\n\n") << options;
    }
}

TEST(ProxyConnect, ReportsAResetInsteadOfAReply) {
    RawServer const proxy([](Peer& peer) {
        peer.receiveRequest();
        peer.reset();
    });
    Thrown const failure = thrown([&] { fetchThrough(proxy, "https://shop.example/x"); });
    EXPECT_EQ(bits(failure.m_Code), 0x80043036U);
    EXPECT_EQ(failure.m_Text, "connection reset");
}

TEST(ProxyConnect, ReportsAHandshakeThatFailsInsideTheTunnel) {
    RawServer const proxy([](Peer& peer) {
        peer.receiveRequest();
        peer.send(kEstablished);
        peer.receive();
        peer.send("no TLS here at all");
        peer.finish();
    });
    CapturedOutput const silenced(CapturedOutput::Stream::kError);
    CapturedOutput printed;
    Thrown const failure = thrown([&] { fetchThrough(proxy, "https://shop.example/x"); });
    EXPECT_EQ(printed.text(), "SSL ERROR: connect failed\n");
    EXPECT_EQ(bits(failure.m_Code) & 0xFFFFF000U, 0x80044000U);
    EXPECT_NE(failure.m_Text.find(" (failed to setup protocol)"), std::string::npos);
}

TEST(ProxyConnect, SurvivesFailingAllocations) {
    RawServer* self = nullptr;
    RawServer proxy(tunnel(self, kEstablished));
    self = &proxy;
    CapturedOutput const silenced(CapturedOutput::Stream::kError);
    KVX_RequestInfo const request = requestThrough(proxy, "https://shop.example/x");
    survivesEveryFailingAllocation([&] {
        TbStringStream out;
        HttpSession(request, out);
        EXPECT_EQ(bytesOf(out), "body");
    });
}

}  // namespace
