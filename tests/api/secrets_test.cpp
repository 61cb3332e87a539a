// No credentials that come through the flat functions stay behind in released memory.

#include "tests/api/apisupport.h"
#include "tests/support/freedmemory.h"
#include "tests/support/rawserver.h"
#include "tests/support/systemcalls.h"

using namespace kvxtest;

namespace {

TEST(FlatSecrets, OfOptionsAreWiped) {
    FreedMemory const freed;
    {
        SetupHandle const setup;
        EXPECT_EQ(ConfigurationSetup_SetOption(setup.get(), "UserName", kCanaryUser), KVX_OK);
        for (char const* const name : {"Password", "VTAUTOURL"}) {
            EXPECT_EQ(ConfigurationSetup_SetOption(setup.get(), name, kCanaryPassword), KVX_OK);
            EXPECT_EQ(ConfigurationSetup_SetOption(setup.get(), name, "short"), KVX_OK);
            EXPECT_EQ(ConfigurationSetup_SetOption(setup.get(), name, kCanaryPassword), KVX_OK);
        }
        EXPECT_EQ(ConfigurationSetup_SetOption(setup.get(), "Passwort", kCanaryPassword), KVX_E_INVALID_OPTION);
    }
    EXPECT_GT(FreedMemory::searched(), 0);
    EXPECT_EQ(FreedMemory::leaks(), 0);
}

TEST(FlatSecrets, OfASetUpAreWipedHoweverItEnds) {
    WithoutSync const quick;
    TemporaryDirectory const directory;
    RawServer const refusing(httpResponse(R"(<KVX MSGTYPE="Error" MESSAGE="not today"/>)"));
    ClosedPort const nobody;
    for (std::string const& port : {refusing.portText(), nobody.text()}) {
        std::string const credentials = std::string(kCanaryUser) + ":" + kCanaryPassword + "@";
        std::string const plain = "http://127.0.0.1:" + port + "/auto";
        std::string const inUrl = "http://" + credentials + "127.0.0.1:" + port + "/auto";
        FreedMemory const freed;
        {
            SetupHandle const setup;
            ConfigurationSetup_SetConfiguration(setup.get(), directory.path().c_str());
            EXPECT_NE(ConfigurationSetup_Reconfigure(setup.get(), plain.c_str(), kCanaryUser, kCanaryPassword), KVX_OK);
            EXPECT_NE(ConfigurationSetup_Reconfigure(setup.get(), inUrl.c_str(), "", ""), KVX_OK);
            EXPECT_NE(ConfigurationSetup_Reconfigure(setup.get(), kCanaryPassword, "u", "p"), KVX_OK);
        }
        EXPECT_GT(FreedMemory::searched(), 0);
        EXPECT_EQ(FreedMemory::leaks(), 0);
    }
}

TEST(FlatSecrets, OfTheAccountAreWiped) {
    AccountDirectory const directory;
    constexpr char kUrl[] = "https://uQxZuser:S3cret-Canary@pay.example/pay";
    char text[4096];
    FreedMemory const freed;
    {
        SetupHandle const setup;
        ConfigurationSetup_SetConfiguration(setup.get(), directory.path().c_str());
        std::int32_t size = sizeof text;
        EXPECT_EQ(ConfigurationSetup_SetAttribute(setup.get(), "config.xml", "VTURL", kUrl), KVX_OK);
        EXPECT_EQ(ConfigurationSetup_GetAttribute(setup.get(), "config.xml", "VTURL", &size, text), KVX_OK);
        EXPECT_STREQ(text, kUrl);
        directory.setDefaults(R"( NOTIFYADDRESS="https://uQxZuser:S3cret-Canary@shop.example/")");
        FactoryHandle const factory(directory.path());
        MadeMessage payment;
        EXPECT_EQ(MessageFactory_CreatePayInit(factory.get(), payment.out()), KVX_OK);
        size = sizeof text;
        EXPECT_EQ(MessageObject_GetURL(payment.get(), &size, text), KVX_OK);
        EXPECT_EQ(std::string(text).find(kUrl), 0U);
        size = sizeof text;
        EXPECT_EQ(MessageObject_ToString(payment.get(), &size, text), KVX_OK);
        EXPECT_NE(std::string(text).find("NOTIFYADDRESS=\"https://uQxZuser:S3cret-Canary@"), std::string::npos);
    }
    EXPECT_GT(FreedMemory::searched(), 0);
    EXPECT_EQ(FreedMemory::leaks(), 0);
}

}  // namespace
