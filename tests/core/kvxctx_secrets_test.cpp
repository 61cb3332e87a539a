// No credentials stay behind in released memory, whatever a context does with them.
//
// Every block that the library releases is searched for parts of the credentials. The caller's own strings stay plain
// and live longer than each search.

#include <functional>

#include "foundation/tbexception.h"
#include "tests/core/coresupport.h"
#include "tests/support/allocations.h"
#include "tests/support/exceptions.h"
#include "tests/support/freedmemory.h"
#include "tests/support/systemcalls.h"
#include "tests/support/tbtext.h"
#include "tests/support/tlsserver.h"

using namespace kvxtest;

namespace {

constexpr char kCaptured[] = "<KVX MSGTYPE=\"PayConfirm\" STATUS=\"captured\"/>";
constexpr char kConfirmation[] = "<KVX MSGTYPE=\"PayConfirm\" TOKEN=\"t\"/>";

/// The caller's own strings: plain ones, which outlive the search.
struct Credentials {
    TbString m_User{kCanaryUser};
    TbString m_Password{kCanaryPassword};
    TbString m_Url{"https://uQxZuser:S3cret-Canary@pay.example/"};
};

void setCredentials(KVX_Context& context, Credentials const& credentials) {
    context.SetOption("UserName", credentials.m_User);
    context.SetOption("Password", credentials.m_Password);
}

/// Runs `call` and fails the test when it leaves credentials behind.
void leavesNothingBehind(char const* what, std::function<void()> const& call) {
    FreedMemory const freed;
    call();
    EXPECT_GT(FreedMemory::searched(), 0) << what;
    EXPECT_EQ(FreedMemory::leaks(), 0) << what;
}

std::string captureAddress(std::string const& port, char const* scheme = "http") {
    return std::string("<KVX VTURL=\"https://pay.example/page\" CAPTUREURL=\"") + scheme + "://127.0.0.1:" + port +
           "/capture\"/>";
}

/// Captures with credentials in the context; the code of the failure, or 0.
std::int32_t capture(Merchant& account, Credentials const& credentials) {
    KVX_Context context(account.m_Context);
    setCredentials(context, credentials);
    KVX_Message message;
    message.Create(&context, "ERROR");
    message.FromString(kConfirmation);
    return thrownCode([&] { message.Capture(); });
}

TEST(Secrets, AreFoundInPlainStrings) {
    FreedMemory const freed;
    { TbString const plain(kCanaryPassword); }
    EXPECT_EQ(FreedMemory::leaks(), 1);
    {
        TbString grown(kCanaryUser);
        grown.grow(100000);
        grown.keepSecret();
    }
    EXPECT_EQ(FreedMemory::leaks(), 2);
}

TEST(Secrets, AreWipedWithTheContext) {
    Credentials const credentials;
    leavesNothingBehind("options", [&] {
        KVX_Context context;
        setCredentials(context, credentials);
        KVX_Context copy(context);
        KVX_Context assigned;
        assigned = copy;
    });
    leavesNothingBehind("address", [&] {
        KVX_Context context;
        context.SetOption("VTAUTOURL", credentials.m_Url);
    });
}

TEST(Secrets, AreWipedWhenAnotherValueTakesTheirPlace) {
    Credentials const credentials;
    for (char const* const name : {"UserName", "Password", "VTAUTOURL"}) {
        KVX_Context context;
        context.SetOption(name, credentials.m_Password);
        leavesNothingBehind(name, [&] { context.SetOption(name, "x"); });
    }
}

TEST(Secrets, AreWipedWhenTheOptionIsUnknown) {
    Credentials const credentials;
    leavesNothingBehind("unknown option", [&] {
        KVX_Context context;
        EXPECT_EQ(thrownCode([&] { context.SetOption("Passwort", credentials.m_Password); }), KVX_E_INVALID_OPTION);
    });
}

TEST(Secrets, AreWipedWithThePaymentUrl) {
    Credentials const credentials;
    Merchant const account;
    leavesNothingBehind("payment URL", [&] {
        KVX_Context context(account.m_Context);
        setCredentials(context, credentials);
        KVX_Message message;
        message.Create(&context, "PayInit");
        message.SetAttribute("DESCRIPTION", stringOf(std::string(3000, 'x')));
        TbString url;
        message.GetURL(url);
        EXPECT_EQ(bytesOf(url).substr(0, 45), "https://uQxZuser:S3cret-Canary@pay.example/pa");
        url.append("&more=");
        url.append(std::string(3000, 'y').c_str());
    });
}

TEST(Secrets, AreWipedAfterACapture) {
    Credentials const credentials;
    ExchangeServer const server({kCaptured});
    Merchant account(captureAddress(server.url("").substr(17)));
    leavesNothingBehind("capture", [&] { EXPECT_EQ(capture(account, credentials), KVX_OK); });
}

TEST(Secrets, AreWipedAfterACaptureOverTls) {
    Credentials const credentials;
    TlsServer const server(httpResponse(kCaptured));
    Merchant account(captureAddress(server.portText(), "https"));
    leavesNothingBehind("capture over TLS", [&] { EXPECT_EQ(capture(account, credentials), KVX_OK); });
}

TEST(Secrets, AreWipedAfterEveryFailureOfACapture) {
    Credentials const credentials;
    struct {
        char const* m_Name;
        RawServer::Script m_Script;
    } const cases[] = {
        {"reset before the request", [](Peer& peer) { peer.reset(); }},
        {"reset instead of a response",
         [](Peer& peer) {
             peer.receiveRequest();
             peer.reset();
         }},
        {"no response", [](Peer& peer) { peer.receiveRequest(); }},
        {"status",
         [](Peer& peer) {
             peer.receiveRequest();
             peer.send("HTTP/1.0 401 Unauthorized\r\n\r\n");
         }},
        {"another response",
         [](Peer& peer) {
             peer.receiveRequest();
             peer.send(httpResponse("<KVX MSGTYPE=\"Other\"/>"));
         }},
        {"error",
         [](Peer& peer) {
             peer.receiveRequest();
             peer.send(httpResponse("<KVX MSGTYPE=\"Error\" MESSAGE=\"no\"/>"));
         }},
        {"no document",
         [](Peer& peer) {
             peer.receiveRequest();
             peer.send(httpResponse("<"));
         }},
    };
    for (auto const& row : cases) {
        RawServer const server(row.m_Script);
        Merchant account(captureAddress(server.portText()));
        leavesNothingBehind(row.m_Name, [&] { EXPECT_NE(capture(account, credentials), KVX_OK) << row.m_Name; });
    }
    ClosedPort const nobody;
    Merchant refused(captureAddress(nobody.text()));
    leavesNothingBehind("refused", [&] { EXPECT_EQ(capture(refused, credentials), KVX_E_SOCKET_REFUSED); });
    Merchant unknown(captureAddress("1", "httpsx"));
    leavesNothingBehind("unknown scheme", [&] { EXPECT_EQ(capture(unknown, credentials), KVX_E_HTTP_UNKNOWN_SCHEME); });
}

TEST(Secrets, AreWipedWhenMemoryRunsOutAnywhere) {
    Credentials const credentials;
    ExchangeServer const server({kCaptured});
    Merchant account(captureAddress(server.url("").substr(17)));
    FreedMemory const freed;
    survivesEveryFailingAllocation([&] {
        KVX_Context context(account.m_Context);
        setCredentials(context, credentials);
        KVX_Message message;
        message.Create(&context, "ERROR");
        message.FromString(kConfirmation);
        message.Capture();
    });
    EXPECT_EQ(FreedMemory::leaks(), 0);
}

TEST(Secrets, AreWipedAfterASetUp) {
    Credentials const credentials;
    WithoutSync const quick;
    std::vector<std::string> const responses = {
        "<KVX MSGTYPE=\"SetupResponse\" VERSION=\"7\" VTKEYID=\"vt-1\" CUSTOMERID=\"4711\"/>",
        "<KVX MSGTYPE=\"LoadDefaultsResponse\" KVX.ISVALID=\"yes\"/>",
        "<KVX MSGTYPE=\"KeyQueryResponse\" KEYID=\"vt-1\" KEYBLOB=\"3048\"/>",
        "<KVX MSGTYPE=\"KeyExportResponse\"/>",
    };
    for (std::size_t count = 0; count <= responses.size(); ++count) {
        std::vector<std::string> served(responses.begin(), responses.begin() + static_cast<std::ptrdiff_t>(count));
        served.emplace_back("<KVX MSGTYPE=\"Error\" MESSAGE=\"not today\"/>");
        for (char const* const inUrl : {"", "uQxZuser:S3cret-Canary@"}) {
            ExchangeServer const server(served);
            Account account;
            TbString const url = stringOf("http://" + std::string(inUrl) + server.url("/auto").substr(7));
            leavesNothingBehind("set-up", [&] {
                KVX_Context context(account.m_Context);
                if (*inUrl == '\0') {
                    setCredentials(context, credentials);
                }
                context.SetOption("VTAUTOURL", url);
                EXPECT_EQ(thrownCode([&] { context.Reconfigure(); }),
                          count == responses.size() ? KVX_OK : KVX_E_SERVER_ERROR);
            });
        }
    }
}

}  // namespace
