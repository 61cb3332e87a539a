// Whole sessions: the request, every form of response, status codes, redirects, chunked reads.
//
// Whole exchanges run against a scripted server. Single states of a session run over a fake connection with a chosen
// chunk size, so that a response is cut at every position.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <thread>

#include "core/kvxbase.h"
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

std::uint32_t bits(std::int32_t code) {
    return static_cast<std::uint32_t>(code);
}

constexpr char kResponse[] = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<KVX a=\"b\"/>";
constexpr char kBody[] = "<KVX a=\"b\"/>";

// The whole exchange.

TEST(HttpSession, SendsExactlyThisRequest) {
    RawServer server(kResponse);
    EXPECT_EQ(fetch(plainUrl(server, "/x/y?DATA=%3c&b")), kBody);
    EXPECT_EQ(server.records(), std::vector<std::string>{"GET /x/y?DATA=%3c&b HTTP/1.0\r\n"
                                                         "Authorization: Basic OgAA\r\n"
                                                         "UserAgent: Tallowin Application Component 1.0\r\n"
                                                         "\r\n"});
}

TEST(HttpSession, SendsTheSameRequestOverTls) {
    TlsServer server(kResponse);
    EXPECT_EQ(fetch(secureUrl(server, "/x/y?DATA=%3c&b")), kBody);
    EXPECT_EQ(server.records(), std::vector<std::string>{"GET /x/y?DATA=%3c&b HTTP/1.0\r\n"
                                                         "Authorization: Basic OgAA\r\n"
                                                         "UserAgent: Tallowin Application Component 1.0\r\n"
                                                         "\r\n"});
}

TEST(HttpSession, SendsCredentials) {
    RawServer server(kResponse);
    EXPECT_EQ(fetch("http://user:pass@127.0.0.1:" + server.portText() + "/x"), kBody);
    EXPECT_EQ(server.records(), std::vector<std::string>{"GET /x HTTP/1.0\r\n"
                                                         "Authorization: Basic dXNlcjpwYXNzAAAA\r\n"
                                                         "UserAgent: Tallowin Application Component 1.0\r\n"
                                                         "\r\n"});
}

TEST(HttpSession, AppendsTheBody) {
    RawServer const server(kResponse);
    TbStringStream out("before ");
    HttpSession(requestFor(plainUrl(server, "/")), out);
    EXPECT_EQ(bytesOf(out), std::string("before ") + kBody);
}

TEST(HttpSession, TakesAPlainUrlRecord) {
    RawServer const server(kResponse);
    URL_INFO request;
    ASSERT_NE(SplitUrl(stringOf(plainUrl(server, "/")), request), 0);
    TbStringStream out;
    HttpSession(request, out);
    EXPECT_EQ(bytesOf(out), kBody);
}

TEST(HttpSession, TracesItsStart) {
    RawServer const server(kResponse);
    TraceRecorder const trace;
    fetch(plainUrl(server, "/x"));
    ASSERT_EQ(trace.records().size(), 1U);
    TraceRecorder::Record const& record = trace.records().front();
    EXPECT_EQ(record.m_Event, "URL OPEN");
    EXPECT_EQ(record.m_Detail, "http://127.0.0.1:" + server.portText());
    EXPECT_EQ(record.m_Code, 0);
    EXPECT_EQ(record.m_File, "kvxhttp");
    EXPECT_EQ(record.m_Line, 885);
}

TEST(HttpSession, TracesItsStartBeforeAnythingFails) {
    ScriptedResolver const resolver(ScriptedResolver::Answer::kUnknown);
    TraceRecorder const trace;
    EXPECT_EQ(bits(thrownCode([] { fetch("http://gateway/x"); })), 0x80042021U);
    ASSERT_EQ(trace.records().size(), 2U);
    EXPECT_EQ(trace.records().at(0).m_Event, "URL OPEN");
    EXPECT_EQ(trace.records().at(0).m_Detail, "http://gateway:80");
    EXPECT_EQ(trace.records().at(1).m_Event, "EXCEPTION");
}

TEST(HttpSession, TracesNameLookUpAndTlsInOrder) {
    ScriptedResolver const resolver(ScriptedResolver::Answer::kAddress, "127.0.0.1");
    TlsServer const server(kResponse);
    TraceRecorder const trace;
    fetch("https://gateway:" + server.portText() + "/x");
    ASSERT_EQ(trace.records().size(), 3U);
    EXPECT_EQ(trace.records().at(0).m_Event, "URL OPEN");
    EXPECT_EQ(trace.records().at(1).m_Event, "DNS LOOKUP");
    EXPECT_EQ(trace.records().at(2).m_Event, "USE SSL");
}

TEST(HttpSession, ReceivesAnswersHoweverTheyArrive) {
    std::string const answer = std::string("HTTP/1.0 200 OK\r\n\r\n") + std::string(5000, 'x') + "\r\n\r\nend";
    std::string const body = answer.substr(answer.find("\r\n\r\n") + 4);
    RawServer::Script const ways[] = {
        [&](Peer& peer) { peer.send(answer); },
        [&](Peer& peer) {
            for (std::size_t at = 0; at < answer.size(); at += 700) {
                peer.send(answer.substr(at, 700));
            }
        },
    };
    for (RawServer::Script const& way : ways) {
        RawServer const plain([&way](Peer& peer) {
            peer.receiveRequest();
            way(peer);
        });
        EXPECT_EQ(fetch(plainUrl(plain, "/")), body);
        TlsServer const secure([&way](Peer& peer) {
            peer.receiveRequest();
            way(peer);
        });
        EXPECT_EQ(fetch(secureUrl(secure, "/")), body);
    }
}

TEST(HttpSession, KeepsRedirectsUnfollowed) {
    RawServer const server("HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\nbody");
    Thrown const failure = thrown([&] { fetch(plainUrl(server, "/")); });
    EXPECT_EQ(bits(failure.m_Code), 0x8004212EU);
    EXPECT_EQ(failure.m_Text, "ErrorCode = 0x8004212e");
}

TEST(HttpSession, ReportsHostsThatCannotBeResolved) {
    ScriptedResolver const resolver(ScriptedResolver::Answer::kUnknown);
    Thrown const failure = thrown([] { fetch("http://gateway/x"); });
    EXPECT_EQ(bits(failure.m_Code), 0x80042021U);
    EXPECT_EQ(failure.m_Text, "DNS lookup failed (the host address is invalid or could not be resolved)");
    EXPECT_EQ(failure.m_File, "kvxhttp");
}

TEST(HttpSession, KeepsNeedingASlashBehindTheHost) {
    // Without one the whole URL goes by before a host is found.
    ScriptedResolver const resolver(ScriptedResolver::Answer::kUnknown);
    EXPECT_EQ(bits(thrownCode([] { fetch("http://127.0.0.1?DATA=x"); })), 0x80042021U);
    EXPECT_EQ(resolver.lookUps(), std::vector<std::string>{""});
}

TEST(HttpSession, ReportsSchemesThatItDoesNotKnow) {
    for (char const* const url : {"httpsx://127.0.0.1/x", "HTTP://127.0.0.1/x", "ftp://127.0.0.1/x"}) {
        Thrown const failure = thrown([url] { fetch(url); });
        EXPECT_EQ(bits(failure.m_Code), 0x80042020U) << url;
        EXPECT_EQ(failure.m_Text, "ErrorCode = 0x80042020 (the protocol type of the URL is unknown)") << url;
    }
}

TEST(HttpSession, ResolvesTheHostBeforeItLooksAtTheScheme) {
    ScriptedResolver const resolver(ScriptedResolver::Answer::kUnknown);
    EXPECT_EQ(bits(thrownCode([] { fetch("httpsx://gateway/x"); })), 0x80042021U);
}

TEST(HttpSession, ReportsAHandshakeThatFails) {
    RawServer const server([](Peer& peer) {
        peer.receive();
        peer.send("HTTP/1.0 400 Bad Request\r\n\r\n");
        peer.finish();
    });
    CapturedOutput printed;
    Thrown const failure = thrown([&] { fetch(secureUrl(server, "/")); });
    EXPECT_EQ(printed.text(), "SSL ERROR: connect failed\n");
    std::uint32_t const code = 0x80044000U | SSL_R_WRONG_VERSION_NUMBER;
    EXPECT_EQ(bits(failure.m_Code), code);
    EXPECT_EQ(failure.m_Text, "ErrorCode = 0x8004410b (failed to setup protocol)");
}

TEST(HttpSession, ReportsAResetWhileReceiving) {
    RawServer const server([](Peer& peer) {
        peer.receiveRequest();
        peer.send("HTTP/1.0 200 OK\r\n");
        peer.reset();
    });
    Thrown const failure = thrown([&] { fetch(plainUrl(server, "/")); });
    EXPECT_EQ(bits(failure.m_Code), 0x80043036U);
    EXPECT_EQ(failure.m_Text, "connection reset (failed to receive from host)");
}

TEST(HttpSession, RunsInSeveralThreadsAtOnce) {
    RawServer const plain(kResponse);
    TlsServer const secure(kResponse);
    auto const exchange = [](std::string const& url) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(fetch(url), kBody);
        }
    };
    std::thread first(exchange, plainUrl(plain, "/"));
    std::thread second(exchange, secureUrl(secure, "/"));
    exchange(plainUrl(plain, "/"));
    first.join();
    second.join();
}

TEST(HttpSession, SurvivesFailingAllocations) {
    RawServer const plain(kResponse);
    TlsServer const secure(kResponse);
    RawServer const denied("HTTP/1.0 404 Not Found\r\n\r\n");
    for (std::string const& url : {plainUrl(plain, "/"), secureUrl(secure, "/")}) {
        KVX_RequestInfo const request = requestFor(url);
        long const runs = survivesEveryFailingAllocation([&] {
            TbStringStream out;
            HttpSession(request, out);
            EXPECT_EQ(bytesOf(out), kBody);
        });
        EXPECT_GT(runs, 5);
    }
    KVX_RequestInfo const request = requestFor(plainUrl(denied, "/"));
    survivesEveryFailingAllocation([&] {
        TbStringStream out;
        try {
            HttpSession(request, out);
        } catch (KVX_Exception const& failure) {
            EXPECT_EQ(failure.code(), KVX_E_HTTP_NOT_FOUND);
        }
    });
}

// The steps.

struct Step {
    char const* m_Name;  ///< As the message has it.
    int m_Required;      ///< The state it needs.
    void (*m_Call)(OpenSession& session);
};

Step const kSteps[] = {
    {"ConnectNetwork", 0, [](OpenSession& session) { session.ConnectNetwork(); }},
    {"BuildRequest", 1, [](OpenSession& session) { session.BuildRequest(); }},
    {"SendRequest", 2, [](OpenSession& session) { session.SendRequest(); }},
    {"ReceiveResponse", 3, [](OpenSession& session) { session.ReceiveResponse(); }},
    // Deliberate (step-names-the-one-before): this step names the one before it.
    {"ReceiveResponse", 4,
     [](OpenSession& session) {
         TbStringStream out;
         session.ExtractResponse(out);
     }},
};

TEST(KVX_HttpSession, RefusesStepsOutOfOrder) {
    RawServer const server(kResponse);
    KVX_RequestInfo const request = requestFor(plainUrl(server, "/"));
    for (int state = 0; state <= 4; ++state) {
        for (Step const& step : kSteps) {
            OpenSession session(request);
            session.enter(state, new FakeConnection);
            session.m_Response.put(kResponse);
            Thrown const failure = thrown([&] { step.m_Call(session); });
            if (state == step.m_Required) {
                EXPECT_EQ(failure.m_Code, 0) << failure.m_Text;
                EXPECT_EQ(session.m_State, state == 4 ? 4 : state + 1);
                continue;
            }
            EXPECT_EQ(bits(failure.m_Code), 0x80042023U);
            EXPECT_EQ(failure.m_Text,
                      std::string("ErrorCode = 0x80042023 (invalid session state during ") + step.m_Name + ")");
            EXPECT_EQ(failure.m_File, "kvxhttp");
            EXPECT_EQ(session.m_State, state);
        }
    }
}

TEST(KVX_HttpSession, StaysWhereItIsWhenAStepFails) {
    ClosedPort const nobody;
    KVX_RequestInfo const request = requestFor("http://127.0.0.1:" + nobody.text() + "/x");
    OpenSession session(request);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(bits(thrownCode([&] { session.ConnectNetwork(); })), 0x8004303DU);
        EXPECT_EQ(session.m_State, 0);
    }
}

TEST(KVX_HttpSession, LivesOnTheHeapOfTheLibrary) {
    KVX_RequestInfo const request = requestFor("http://127.0.0.1/x");
    survivesEveryFailingAllocation([&] {
        KVX_HttpSession* const session = new OpenSession(request);
        delete session;
    });
}

TEST(KVX_HttpSession, NamesItself) {
    EXPECT_STREQ(KVX_HttpSession::m_UserAgent, "Tallowin Application Component 1.0");
}

TEST(KVX_HttpSession, ReportsWhatItCannotSend) {
    KVX_RequestInfo const request = requestFor("http://127.0.0.1/x");
    for (std::int32_t const result : {-1, KVX_E_TLS_FAMILY | 5}) {
        OpenSession session(request);
        auto* const connection = new FakeConnection;
        connection->m_WriteResult = result;
        session.enter(2, connection);
        Thrown const failure = thrown([&] { session.SendRequest(); });
        EXPECT_EQ(bits(failure.m_Code), 0x80043036U);
        EXPECT_EQ(failure.m_Text, "connection reset (failed to write to host)");
        EXPECT_EQ(session.m_State, 2);
    }
}

TEST(KVX_HttpSession, KeepsAShortSendForASuccess) {
    KVX_RequestInfo const request = requestFor("http://127.0.0.1/x");
    OpenSession session(request);
    auto* const connection = new FakeConnection;
    connection->m_WriteResult = 1;
    session.enter(2, connection);
    session.SendRequest();
    EXPECT_EQ(session.m_State, 3);
}

TEST(KVX_HttpSession, ReportsWhatItCannotReceive) {
    KVX_RequestInfo const request = requestFor("http://127.0.0.1/x");
    OpenSession session(request);
    auto* const connection = new FakeConnection;
    connection->respond(kResponse, 10);
    connection->m_AfterLast = -1;
    session.enter(3, connection);
    Thrown const failure = thrown([&] { session.ReceiveResponse(); });
    EXPECT_EQ(bits(failure.m_Code), 0x80043036U);
    EXPECT_EQ(failure.m_Text, "connection reset (failed to receive from host)");
    EXPECT_EQ(session.m_State, 3);
}

// Answers.

/// The body that a session extracts from a response, received in chunks.
std::string extract(std::string const& answer, std::size_t chunk = 1024) {
    KVX_RequestInfo const request = requestFor("http://127.0.0.1/x");
    OpenSession session(request);
    auto* const connection = new FakeConnection;
    connection->respond(answer, chunk);
    session.enter(3, connection);
    session.ReceiveResponse();
    TbStringStream out;
    session.ExtractResponse(out);
    return bytesOf(out);
}

TEST(ExtractResponse, AcceptsATable) {
    struct {
        std::string m_Response;
        std::string m_Body;
    } const cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nbody", "body"},
        {"HTTP/1.1 200 OK\r\n\r\nbody", "body"},
        {"HTTP/1.0 200\r\n\r\nbody", "body"},
        {"HTTP/1.0 200OK\r\n\r\nbody", "body"},
        {"HTTP/1.0    200 OK\r\n\r\nbody", "body"},  // several blanks
        {"HTTP/1.0 \t200 OK\r\n\r\nbody", "body"},
        {"HTTP/1.0 +200 OK\r\n\r\nbody", "body"},
        {"HTTP/1.0 0200 OK\r\n\r\nbody", "body"},
        {"HTTP/1.0 \r\n\r\n200", "200"},  // white space of any kind before the number
        {" 200\r\n\r\nbody", "body"},     // the protocol is not looked at
        {"FTP 200\r\n\r\nbody", "body"},
        {"a\r\n\r\nb 200\r\n\r\nbody", "body"},   // the blank line behind the status counts
        {"HTTP/1.0 200 OK\r\na: b\r\n\r\n", ""},  // an empty body
        {"HTTP/1.0 200 OK\r\n\r\n\r\n\r\n", "\r\n\r\n"},
        {"HTTP/1.0 200 OK\r\n\r\r\n\r\nbody", "body"},
        {"HTTP/1.0 200 OK\r\n\r\na %s %n b", "a %s %n b"},
    };
    for (auto const& row : cases) {
        for (std::size_t const chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1024}}) {
            std::string body;
            EXPECT_EQ(thrownCode([&] { body = extract(row.m_Response, chunk); }), 0) << row.m_Response;
            EXPECT_EQ(body, row.m_Body) << row.m_Response;
        }
    }
}

TEST(ExtractResponse, RefusesATable) {
    struct {
        std::string m_Response;
        std::uint32_t m_Code;
    } const cases[] = {
        {"", 0x80042022U},
        {"HTTP/1.0", 0x80042022U},
        {"HTTP/1.0\t200\t\r\n\r\nbody", 0x80042022U},  // no blank at all
        {"HTTP/1.0 ", 0x80042022U},
        {"HTTP/1.0 OK\r\n\r\nbody", 0x80042022U},
        {"HTTP/1.0 0 OK\r\n\r\nbody", 0x80042022U},
        {"HTTP/1.0 000\r\n\r\nbody", 0x80042022U},
        {"HTTP/1.0 200 OK", 0x80042022U},  // no blank line
        {"HTTP/1.0 200 OK\r\n", 0x80042022U},
        {"HTTP/1.0 200 OK\r\n\r", 0x80042022U},
        {"HTTP/1.0 200 OK\n\nbody", 0x80042022U},
        {"a\r\n\r\nb 200", 0x80042022U},          // one before the status only
        {"HTTP/1.0 404 Not Found", 0x80042194U},  // no blank line needed
        {"HTTP/1.0 401\r\n\r\nbody", 0x80042191U},
        {"HTTP/1.0 2000 OK\r\n\r\nbody", 0x800427D0U},
        {"HTTP/1.0 20 0\r\n\r\nbody", 0x80042014U},
        {"HTTP/1.0 4294967496 OK\r\n\r\nbody", 0xFFFFFFFFU},  // saturates, is not 200
        {"HTTP/1.0 -200 OK\r\n\r\nbody", 0xFFFFFF38U},
    };
    for (auto const& row : cases) {
        EXPECT_EQ(bits(thrownCode([&] { extract(row.m_Response); })), row.m_Code) << row.m_Response;
    }
}

TEST(ExtractResponse, RefusesEveryCutOfAHeader) {
    std::string const answer = "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n";
    for (std::size_t length = 0; length < answer.size(); ++length) {
        std::int32_t const code = thrownCode([&] { extract(answer.substr(0, length)); });
        // "2" and "20" are statuses of their own.
        bool const isStatus = length == 10 || length == 11;
        EXPECT_EQ(bits(code), isStatus ? 0x80042000U | (length == 10 ? 2U : 20U) : 0x80042022U) << length;
    }
    EXPECT_EQ(extract(answer), "");
}

TEST(ExtractResponse, ReadsCutsOfALongNumberAsOtherStatuses) {
    EXPECT_EQ(bits(thrownCode([] { extract("HTTP/1.0 2"); })), 0x80042002U);
}

// The trace of the raw exchange.

TEST(RawTrace, PrintsRequestAndResponseByteForByte) {
    RawServer server(kResponse);
    KVX_RequestInfo request = requestFor(plainUrl(server, "/x?%s%n"));
    request.traceOptions = "other rawhttp,more";
    CapturedOutput printed;
    TbStringStream out;
    HttpSession(request, out);
    std::string const text = printed.text();
    EXPECT_EQ(text, "\n" + server.records().at(0) + "\n\n" + "\n" + kResponse + "\n\n");
}

TEST(RawTrace, PrintsAResponseThatIsThenRefused) {
    RawServer const server("garbage");
    KVX_RequestInfo request = requestFor(plainUrl(server, "/"));
    request.traceOptions = "rawhttp";
    CapturedOutput printed;
    TbStringStream out;
    EXPECT_EQ(bits(thrownCode([&] { HttpSession(request, out); })), 0x80042022U);
    std::string const text = printed.text();
    EXPECT_NE(text.find("\ngarbage\n\n"), std::string::npos);
}

TEST(RawTrace, PrintsNothingUnlessAskedFor) {
    for (char const* const options : {"", "raw", "RAWHTTP", "rawhtt p"}) {
        RawServer const server(kResponse);
        KVX_RequestInfo request = requestFor(plainUrl(server, "/"));
        request.traceOptions = options;
        CapturedOutput printed;
        TbStringStream out;
        HttpSession(request, out);
        EXPECT_EQ(printed.text(), "") << options;
    }
}

// The text of a request alone.

TEST(HttpRequest, BuildsTheTextOfARequest) {
    TbStringStream out("before ");
    HttpRequest("/x?a=b", "user", "pass", &out);
    EXPECT_EQ(bytesOf(out), "before GET /x?a=b HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNzAAAA\r\n\r\n");
}

TEST(HttpRequest, TakesEmptyAndMissingTexts) {
    TbStringStream out;
    HttpRequest("", "", "", &out);
    HttpRequest(nullptr, nullptr, nullptr, &out);
    std::string const one = "GET  HTTP/1.0\r\nAuthorization: Basic OgAA\r\n\r\n";
    EXPECT_EQ(bytesOf(out), one + one);
}

}  // namespace
