// No credentials that pass through the native methods stay behind in released memory.
//
// The simulated virtual machine refuses characters that are released as they are.

#include <gtest/gtest.h>

#include "tests/jni/shop.h"
#include "tests/support/freedmemory.h"
#include "tests/support/rawserver.h"

using namespace kvxtest;

namespace {

constexpr char kUrl[] = "https://uQxZuser:S3cret-Canary@pay.example/";

/// Calls a method of a new object and searches all memory that is released before the object is gone. The code of the
/// exception, or KVX_OK.
std::int32_t codeWithoutTraces(Shop const& shop, KvxNative native, std::array<std::string, 3> const& texts) {
    NativeRow const& row = rowOf(native);
    SCOPED_TRACE(row.name());
    FakeJvm jvm;
    FreedMemory const freed;
    {
        JavaObject const object(row, shop.create(row));
        row.call(jvm, jvm.newObject(object.handle()), texts);
    }
    EXPECT_GT(FreedMemory::searched(), 0);
    EXPECT_EQ(FreedMemory::leaks(), 0);
    return jvm.pendingCode();
}

}  // namespace

TEST(NativeSecrets, OfArgumentsAreWiped) {
    Shop const shop;
    ClosedPort const nobody;
    std::string const plain = "http://127.0.0.1:" + nobody.text() + "/";
    std::string const inUrl = "http://uQxZuser:S3cret-Canary@" + plain.substr(7);
    EXPECT_EQ(codeWithoutTraces(shop, KvxNative::kSetupSetOption, {"UserName", kCanaryUser}), KVX_OK);
    EXPECT_EQ(codeWithoutTraces(shop, KvxNative::kSetupSetOption, {"Password", kCanaryPassword}), KVX_OK);
    EXPECT_EQ(codeWithoutTraces(shop, KvxNative::kSetupSetOption, {"Passwort", kCanaryPassword}), KVX_E_INVALID_OPTION);
    EXPECT_EQ(codeWithoutTraces(shop, KvxNative::kSetupReconfigure, {plain, kCanaryUser, kCanaryPassword}),
              KVX_E_SOCKET_REFUSED);
    EXPECT_EQ(codeWithoutTraces(shop, KvxNative::kSetupReconfigure, {inUrl, "", ""}), KVX_E_SOCKET_REFUSED);
    EXPECT_EQ(codeWithoutTraces(shop, KvxNative::kSetupSetAttribute, {"config.xml", "CAPTUREURL", kUrl}), KVX_OK);
    EXPECT_EQ(codeWithoutTraces(shop, KvxNative::kMessageSetAttribute, {"NOTIFYADDRESS", kUrl}), KVX_OK);
}

TEST(NativeSecrets, ThatAServerRepeatsInAnErrorAreWiped) {
    Shop const shop;
    RawServer const server([](Peer& peer) {
        peer.receiveRequest();
        peer.send(httpResponse(R"(<KVX MSGTYPE="Error" MESSAGE="uQxZuser may not use S3cret-Canary"/>)"));
    });
    EXPECT_EQ(codeWithoutTraces(shop, KvxNative::kSetupReconfigure,
                                {"http://127.0.0.1:" + server.portText() + "/", kCanaryUser, kCanaryPassword}),
              KVX_E_SERVER_ERROR);
}

TEST(NativeSecrets, OfTheAccountAreWiped) {
    Shop const shop;
    NativeRow const& row = rowOf(KvxNative::kSetupGetAttribute);
    FakeJvm jvm;
    FreedMemory const freed;
    {
        JavaObject const object(row, shop.create(row));
        ConfigurationSetup_SetAttribute(objectOf(object.handle()), "config.xml", "CAPTUREURL", kUrl);
        Returned const returned = row.call(jvm, jvm.newObject(object.handle()), {"config.xml", "CAPTUREURL"});
        expectFine(jvm);
        EXPECT_EQ(jvm.textOf(returned.m_Text), kUrl);
    }
    EXPECT_GT(FreedMemory::searched(), 0);
    EXPECT_EQ(FreedMemory::leaks(), 0);
}
