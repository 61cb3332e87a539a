// No credentials stay behind in released memory after an exchange, whatever way it goes and ends.
//
// Every block that the library releases is searched for parts of the credentials.

#include <gtest/gtest.h>

#include <functional>

#include "net/kvxhttp.h"
#include "tests/net/netsupport.h"
#include "tests/support/exceptions.h"
#include "tests/support/freedmemory.h"
#include "tests/support/tbtext.h"
#include "tests/support/tlsserver.h"

using namespace kvxtest;

namespace {

constexpr char kResponse[] = "HTTP/1.0 200 OK\r\n\r\nbody";

/// A request with credentials in its URL.
KVX_RequestInfo requestWithCredentials(std::string const& port, char const* scheme) {
    TbString url;
    url.keepSecret();
    url.assign(
        (std::string(scheme) + "://" + kCanaryUser + ":" + kCanaryPassword + "@127.0.0.1:" + port + "/x").c_str());
    KVX_RequestInfo request;
    EXPECT_NE(SplitUrl(url, request), 0);
    return request;
}

void leavesNothingBehind(std::function<void()> const& call) {
    FreedMemory const freed;
    call();
    EXPECT_GT(FreedMemory::searched(), 0);
    EXPECT_EQ(FreedMemory::leaks(), 0);
}

TEST(WipedCredentials, OfAUrlInParts) {
    leavesNothingBehind([] {
        KVX_RequestInfo const request = requestWithCredentials("80", "http");
        KVX_RequestInfo const copy(request);
        URL_INFO part;
        part = copy;
        part.user = "";
        part.password = "";
    });
}

TEST(WipedCredentials, OfAUrlInPartsThatAreNotCalledCredentials) {
    // The user lacks a password, so all of it is the host.
    for (char const* const text : {"http://S3cret-Canary/uQxZuser?S3cret-Canary", "uQxZuser://h:S3cret-Canary/"}) {
        TbString const plain(text);
        leavesNothingBehind([&] {
            TbString url;
            url.keepSecret();
            url.assign(plain.c_str());
            URL_INFO parts;
            EXPECT_NE(SplitUrl(url, parts), 0);
            for (TbString const& part : {parts.scheme, parts.host, parts.port, parts.path}) {
                EXPECT_TRUE(part.isSecret());
            }
        });
    }
    URL_INFO parts;
    EXPECT_NE(SplitUrl("http://h:1/p", parts), 0);
    for (TbString const& part : {parts.scheme, parts.host, parts.port, parts.path}) {
        EXPECT_FALSE(part.isSecret());
    }
}

TEST(WipedCredentials, OfAResponse) {
    std::string const body(5000, 'x');
    std::string const response = "HTTP/1.0 200 OK\r\n\r\n<KVX VTURL=\"https://uQxZuser:S3cret-Canary@host/\"/>" + body;
    RawServer const plain(response);
    TlsServer const secure(response);
    for (std::string const& url : {"http://127.0.0.1:" + plain.portText(), "https://127.0.0.1:" + secure.portText()}) {
        leavesNothingBehind([&] {
            KVX_RequestInfo request;
            EXPECT_NE(SplitUrl(stringOf(url + "/"), request), 0);
            TbStringStream out;
            HttpSession(request, out);
            EXPECT_TRUE(out.isSecret());
            EXPECT_NE(out.find(kCanaryPassword), TbString::npos);
        });
    }
}

TEST(WipedCredentials, OfAnExchange) {
    for (bool const traced : {false, true}) {
        RawServer const server(kResponse);
        CapturedOutput const silenced;
        leavesNothingBehind([&] {
            KVX_RequestInfo request = requestWithCredentials(server.portText(), "http");
            request.traceOptions = traced ? "rawhttp" : "";
            EXPECT_EQ(fetch(request), "body");
        });
    }
}

TEST(WipedCredentials, OfAnExchangeOverTls) {
    TlsServer const server(kResponse);
    leavesNothingBehind([&] { EXPECT_EQ(fetch(requestWithCredentials(server.portText(), "https")), "body"); });
}

TEST(WipedCredentials, OfARecordThatIsAUrlAlone) {
    RawServer const server(kResponse);
    leavesNothingBehind([&] {
        URL_INFO const request = requestWithCredentials(server.portText(), "http");
        TbStringStream out;
        HttpSession(request, out);
    });
}

TEST(WipedCredentials, OfAnExchangeThroughAProxy) {
    RawServer const proxy(kResponse);
    leavesNothingBehind([&] {
        KVX_RequestInfo request = requestWithCredentials("80", "http");
        request.proxyHost = "127.0.0.1";
        request.proxyPort = stringOf(proxy.portText());
        EXPECT_EQ(fetch(request), "body");
    });
}

TEST(WipedCredentials, OfWritesThatFail) {
    for (KVX_Connection* const connection :
         {static_cast<KVX_Connection*>(new SockConnection), static_cast<KVX_Connection*>(new SslConnection)}) {
        for (std::uint32_t const rest : {0U, 2U}) {  // with a zero byte a copy is sent
            leavesNothingBehind([&] {
                TbStringStream request;
                request.keepSecret();
                request.put(kCanaryPassword);
                request.put("\0x", rest);
                EXPECT_LT(connection->Write(request), 0);
            });
        }
        delete connection;
    }
}

TEST(WipedCredentials, OfTheTextOfARequest) {
    leavesNothingBehind([] {
        TbStringStream out;
        HttpRequest("/x", kCanaryUser, kCanaryPassword, &out);
        EXPECT_TRUE(out.isSecret());
    });
}

TEST(WipedCredentials, OfEncodedTexts) {
    leavesNothingBehind([] {
        TbStringStream plain;
        plain.keepSecret();
        plain.put(kCanaryPassword);
        TbStringStream base64;
        Base64Encode(&plain, &base64);
        EXPECT_EQ(bytesOf(base64), "UzNjcmV0LUNhbmFyeQAA");
        TbStringStream again(plain);
        TbStringStream percent;
        UrlEncode(&again, &percent);
        EXPECT_TRUE(percent.isSecret());
    });
}

}  // namespace
