// No credentials stay behind in released memory, whatever a context does with them.
//
// Every block that the library releases is searched for parts of the credentials. The caller's own strings stay plain
// and live longer than each search.

#include <functional>
#include <memory>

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

/// An account whose addresses have credentials.
std::string configWithCredentials(std::string const& port, char const* scheme = "http") {
    std::string const address = std::string(scheme) + "://" + kCanaryUser + ":" + kCanaryPassword + "@127.0.0.1:";
    return "<KVX VTURL=\"" + address + port + "/page\" CAPTUREURL=\"" + address + port + "/capture\" MSGTYPE=\"" +
           "SetupResponse\">" + address + "</KVX>";
}

TEST(SecretsOfTheAccount, AreWipedAfterTheirFileWasRead) {
    Merchant account(configWithCredentials("1"));
    leavesNothingBehind("values", [&] {
        TbString value;
        EXPECT_TRUE(account.m_Context.QueryValue("config.xml", "VTURL", value));
        EXPECT_EQ(bytesOf(value), "http://uQxZuser:S3cret-Canary@127.0.0.1:1/page");
        EXPECT_TRUE(account.m_Context.QueryValue("config.xml", "", value));
        EXPECT_FALSE(account.m_Context.QueryValueOrAbsent("config.xml", "NONE", value));
        xmlElement* document = nullptr;
        TbString text;
        account.m_Context.QueryValue("config.xml", "", text);
        account.m_Context.XmlFromString(text, &document);
        document->release();
    });
}

TEST(SecretsOfTheAccount, AreWipedAfterTheirFileWasChanged) {
    Merchant account(configWithCredentials("1"));
    TbString const address("http://uQxZuser:S3cret-Canary@pay.example/");
    leavesNothingBehind("values", [&] {
        account.m_Context.SetValue("config.xml", "OTHER", "&", false);
        TbString given(address);
        given.keepSecret();
        account.m_Context.SetValue("config.xml", "CAPTUREURL", given, false);
    });
    EXPECT_NE(account.read("config.xml").find("CAPTUREURL=\"http://uQxZuser:S3cret-Canary@pay.example/\""),
              std::string::npos);
}

TEST(SecretsOfTheAccount, AreWipedAfterTheirFileWasWrittenInPlace) {
    Merchant account(configWithCredentials("1"));
    SystemCalls calls;
    calls->open = [](char const* path, int flags, mode_t mode) {
        errno = EACCES;  // as in a directory that may not be written
        return (flags & O_EXCL) != 0 ? -1 : TbSystemCalls::openFile(path, flags, mode);
    };
    leavesNothingBehind("written", [&] { account.m_Context.SetValue("config.xml", "OTHER", "new", false); });
    std::string const written = account.read("config.xml");
    EXPECT_NE(written.find("OTHER=\"new\""), std::string::npos);
    calls->fsync = [](int) {
        errno = EIO;
        return -1;
    };
    leavesNothingBehind("put back", [&] {
        EXPECT_EQ(thrownCode([&] { account.m_Context.SetValue("config.xml", "OTHER", "newer", false); }),
                  KVX_E_FILE_IO);
    });
    EXPECT_EQ(account.read("config.xml"), written);
}

TEST(SecretsOfTheAccount, AreWipedWhenTheirFileIsCutOff) {
    std::string const whole = configWithCredentials("1");
    Merchant account(whole);
    for (std::size_t length = whole.find("uQxZ") + 4; length < whole.size(); ++length) {
        account.write("config.xml", whole.substr(0, length));
        leavesNothingBehind("cut file", [&] {
            TbString value;
            EXPECT_EQ(thrownCode([&] { account.m_Context.QueryValue("config.xml", "VTURL", value); }),
                      KVX_E_INVALID_FORMAT)
                << length;
        });
    }
}

TEST(SecretsOfTheAccount, AreWipedWithMessagesThatUseThem) {
    ExchangeServer const plain({kCaptured, "<KVX MSGTYPE=\"StatusResponse\"/>"});
    TlsServer const secure(httpResponse(kCaptured));
    struct {
        char const* m_Scheme;
        std::string m_Port;
        bool m_Requests;
    } const cases[] = {{"http", plain.url("").substr(17), true}, {"https", secure.portText(), false}};
    for (auto const& row : cases) {
        Merchant account(configWithCredentials(row.m_Port, row.m_Scheme));
        leavesNothingBehind(row.m_Scheme, [&] {
            KVX_Message message;
            message.Create(&account.m_Context, "PayInit");
            TbString url;
            message.GetURL(url);
            EXPECT_EQ(bytesOf(url).find(std::string(row.m_Scheme) + "://uQxZuser:S3cret-Canary@127.0.0.1:"), 0U);
            message.FromString(kConfirmation);
            EXPECT_EQ(thrownCode([&] { message.Capture(); }), KVX_OK);
            if (row.m_Requests) {
                KVX_Message response;
                message.SetAttribute("MSGTYPE", "Status");
                EXPECT_EQ(thrownCode([&] { message.Request(response); }), KVX_OK);
            }
        });
    }
}

TEST(SecretsOfTheAccount, AreWipedWithTheAttributesThatTheyFill) {
    Merchant account;
    account.write("default.xml", R"(<KVX NOTIFYADDRESS="https://uQxZuser:S3cret-Canary@shop.example/?a&amp;b"/>)");
    leavesNothingBehind("attribute", [&] {
        KVX_Message message;
        message.Create(&account.m_Context, "PayInit");
        TbString value;
        EXPECT_TRUE(account.m_Context.QueryValueOrAbsent("default.xml", "NOTIFYADDRESS", value));
        message.SetAttribute("NOTIFYADDRESS", value);
        TbString url;
        message.GetURL(url);
        EXPECT_NE(bytesOf(url).find("S3cret%2dCanary"), std::string::npos);
        TbString text;
        EXPECT_TRUE(message.ToString(text));
        message.FromString(text);
    });
}

TEST(SecretsOfTheAccount, AreWipedAfterTheSetUpThatBroughtThem) {
    WithoutSync const quick;
    std::vector<std::string> const bodies = {
        configWithCredentials("1"),
        R"(<KVX MSGTYPE="LoadDefaultsResponse" NOTIFYADDRESS="https://uQxZuser:S3cret-Canary@shop.example/"/>)",
    };
    for (bool const isSecure : {false, true}) {
        for (std::string const& body : bodies) {
            std::unique_ptr<RawServer> server;
            if (isSecure) {
                server = std::make_unique<TlsServer>(httpResponse(body));
            } else {
                server = std::make_unique<RawServer>(httpResponse(body));
            }
            Account account;
            TbString const url =
                stringOf((isSecure ? "https://127.0.0.1:" : "http://127.0.0.1:") + server->portText() + "/auto");
            bool const isSetUp = &body == bodies.data();
            leavesNothingBehind("response", [&] {
                KVX_Context context(account.m_Context);
                context.SetOption("VTAUTOURL", url);
                isSetUp ? context.Setup() : context.LoadDefaults();
            });
            EXPECT_EQ(account.read(isSetUp ? "config.xml" : "default.xml"), body);
        }
    }
}

TEST(SecretsOfTheAccount, AreWipedWhenMemoryRunsOutAnywhere) {
    ExchangeServer const server({kCaptured});
    Merchant account(configWithCredentials(server.url("").substr(17)));
    FreedMemory const freed;
    survivesEveryFailingAllocation([&] {
        KVX_Message message;
        message.Create(&account.m_Context, "PayInit");
        TbString url;
        message.GetURL(url);
        message.FromString(kConfirmation);
        message.Capture();
        TbStringStream response;
        TbString value;
        account.m_Context.QueryValue("config.xml", "CAPTUREURL", value);
        account.m_Context.StreamFromURL(value, response);
        EXPECT_TRUE(response.isSecret());
    });
    EXPECT_EQ(FreedMemory::leaks(), 0);
}

}  // namespace
