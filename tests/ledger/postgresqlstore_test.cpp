// What only a store on a server can meet: connections that end at any time, other users, other encodings, standbys.
//
// The tests need the server that tests/ledger/support/withpostgresql.py starts.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>

#include "ledger/sqlitedatabase.h"
#include "ledger/testpoints.h"
#include "tests/ledger/ledgersupport.h"
#include "tests/support/rawserver.h"

using namespace kvxtest;

namespace {

constexpr char kEndOthers[] =
    "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = current_database()"
    " AND pid <> pg_backend_pid()";

class PostgresqlStore : public LedgerTest {
protected:
    void SetUp() override {
        if (!runsOnPostgresql()) {
            GTEST_SKIP() << "without a server";
        }
    }
    ~PostgresqlStore() override { ledger::g_TestPoint = nullptr; }

    /// Ends all connections to the store, as a server does that is restarted.
    void endConnections() const { EXPECT_EQ(m_Store.run(kEndOthers), ""); }

    /// Calls `call` when the ledger comes to `point` for the first time.
    static void at(ledger::TestPoint point, std::function<void()> call) {
        static std::function<void()> s_Call;
        static ledger::TestPoint s_Point;
        s_Call = std::move(call);
        s_Point = point;
        ledger::g_TestPoint = [](ledger::TestPoint reached) {
            if (reached == s_Point) {
                ledger::g_TestPoint = nullptr;
                s_Call();
            }
        };
    }
};

/// Stands between a ledger and the server, and closes instead of passing on the answer to a commit.
class Between {
public:
    explicit Between(std::string const& store) : m_Store(store) {}

    /// The address of the store through here.
    [[nodiscard]] std::string address() const {
        std::size_t const database = m_Store.rfind('/', m_Store.find('?')) + 1;
        return "postgresql://shop@127.0.0.1:" + m_Server.portText() + "/" +
               m_Store.substr(database, m_Store.find('?') - database) + "?sslmode=disable";
    }

    std::atomic<bool> m_LosesCommit{false};
    std::atomic<int> m_Refusals{0};              ///< Connections to be closed at once from now on.
    std::atomic<char const*> m_Spoils{nullptr};  ///< What the server is to misread next; null when it has.

private:
    [[nodiscard]] int connected() const {
        std::string const folder = m_Store.substr(m_Store.find("?host=") + 6);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        (folder + "/.s.PGSQL.5432").copy(to.sun_path, sizeof to.sun_path - 1);
        int const number = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(number, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        return number;
    }

    void pass(Peer& peer) {
        if (m_Refusals > 0) {
            --m_Refusals;
            return;
        }
        int const server = connected();
        bool isCommit = false;
        std::array<char, 65536> bytes{};
        while (true) {
            std::array<pollfd, 2> ends = {pollfd{peer.socket(), POLLIN, 0}, pollfd{server, POLLIN, 0}};
            if (::poll(ends.data(), ends.size(), 10000) <= 0) {
                break;
            }
            bool const fromClient = ends[0].revents != 0;
            auto const length = ::recv(fromClient ? peer.socket() : server, bytes.data(), bytes.size(), 0);
            if (length <= 0 || (!fromClient && isCommit)) {
                break;  // the server has committed, and nobody hears of it
            }
            std::string piece(bytes.data(), static_cast<std::size_t>(length));
            char const* const spoilt = m_Spoils;
            std::size_t const place = spoilt == nullptr ? std::string::npos : piece.find(spoilt);
            if (fromClient && place != std::string::npos) {
                m_Spoils = nullptr;
                piece[place] = 'x';
            }
            if (fromClient && m_LosesCommit && piece.find("COMMIT") != std::string::npos) {
                m_LosesCommit = false;
                isCommit = true;
            }
            EXPECT_EQ(::send(fromClient ? server : peer.socket(), piece.data(), piece.size(), MSG_NOSIGNAL), length);
        }
        ::close(server);
    }

    std::string m_Store;
    RawServer m_Server{[this](Peer& peer) { pass(peer); }};
};

TEST_F(PostgresqlStore, IsReachedAgainAfterItsConnectionsEnded) {
    std::string const url = m_Ledger.url();
    endConnections();
    EXPECT_EQ(m_Ledger.state(), "waiting") << "reading";
    endConnections();
    EXPECT_EQ(m_Ledger.url(), url) << "beginning";
    endConnections();
    EXPECT_EQ(outcome("authorised"), "PAID_NOW");
    endConnections();
    EXPECT_EQ(m_Ledger.numbers("paid"), std::vector<std::string>{"A-17"});
}

TEST_F(PostgresqlStore, RunsATransactionAgainThatLostItsConnection) {
    static_cast<void>(m_Ledger.url());
    std::string const data = says("authorised");
    at(ledger::TestPoint::kBeforeCommit, [this] { endConnections(); });
    EXPECT_EQ(m_Ledger.confirm(data, m_Signer.sign(data)).m_Outcome, "PAID_NOW");
    EXPECT_EQ(ledger::g_TestPoint, nullptr) << "it was lost";
    EXPECT_EQ(m_Ledger.history().size(), 2U) << "recorded once";
    EXPECT_EQ(outcome("authorised"), "KNOWN_ALREADY");
}

TEST_F(PostgresqlStore, IsReachedAgainWhenItsConnectionEndsBetweenReadingAndChanging) {
    static_cast<void>(m_Ledger.url());
    std::string const data = says("authorised");
    at(ledger::TestPoint::kBeforeChange, [this] { endConnections(); });
    EXPECT_EQ(m_Ledger.confirm(data, m_Signer.sign(data)).m_Outcome, "PAID_NOW") << lastLedgerError();
    EXPECT_EQ(ledger::g_TestPoint, nullptr) << "it was lost";
    EXPECT_EQ(m_Ledger.history().size(), 2U) << "recorded once";
    EXPECT_EQ(outcome("authorised"), "KNOWN_ALREADY");
}

TEST_F(PostgresqlStore, KnowsACommitWhoseAnswerWasLost) {
    static_cast<void>(m_Ledger.url());
    std::string const data = says("authorised");
    Between between(store());
    LedgerHandle far;
    far.option("NOW", std::to_string(m_Start));
    ASSERT_EQ(far.open(between.address(), account()), KVX_OK) << lastLedgerError();
    between.m_LosesCommit = true;
    EXPECT_EQ(far.confirm(data, m_Signer.sign(data)).m_Outcome, "PAID_NOW") << "it is stored, and said once";
    EXPECT_FALSE(between.m_LosesCommit);
    EXPECT_EQ(m_Ledger.history().size(), 2U);
    EXPECT_EQ(outcome("authorised"), "KNOWN_ALREADY");
}

TEST_F(PostgresqlStore, GoesOnAfterWhatWasBegunInPart) {
    static_cast<void>(m_Ledger.url());
    std::string const data = says("authorised");
    Between between(store());
    LedgerHandle far;
    far.option("NOW", std::to_string(m_Start));
    ASSERT_EQ(far.open(between.address(), account()), KVX_OK) << lastLedgerError();
    between.m_Spoils = "txid_current";
    EXPECT_EQ(far.confirm(data, m_Signer.sign(data)).m_Code, KVX_E_LEDGER_STORE) << lastLedgerError();
    EXPECT_EQ(between.m_Spoils, nullptr);
    EXPECT_EQ(far.confirm(data, m_Signer.sign(data)).m_Outcome, "PAID_NOW") << lastLedgerError();
    endConnections();
    between.m_Spoils = "enable_seqscan";
    std::int32_t size = 0;
    EXPECT_EQ(Ledger_GetState(far.get(), "A-17", &size, nullptr), KVX_E_LEDGER_STORE) << "a connection made in part";
    EXPECT_EQ(between.m_Spoils, nullptr);
    EXPECT_EQ(far.state(), "authorised");
}

TEST_F(PostgresqlStore, IsWaitedForWhileItIsAway) {
    static_cast<void>(m_Ledger.url());
    Between between(store());
    LedgerHandle far;
    far.option("NOW", std::to_string(m_Start));
    far.option("BUSYSECONDS", "30");
    ASSERT_EQ(far.open(between.address(), account()), KVX_OK) << lastLedgerError();
    endConnections();
    between.m_Refusals = 3;
    EXPECT_EQ(far.state(), "waiting") << "reading";
    EXPECT_EQ(between.m_Refusals, 0);
    endConnections();
    between.m_Refusals = 3;
    std::string const data = says("authorised");
    EXPECT_EQ(far.confirm(data, m_Signer.sign(data)).m_Outcome, "PAID_NOW") << lastLedgerError();
    EXPECT_EQ(between.m_Refusals, 0);
}

TEST_F(PostgresqlStore, IsUnreachableWhenItIsGone) {
    static_cast<void>(m_Ledger.url());
    std::string const data = says("authorised");
    LedgerHandle far;
    {
        Between between(store());
        far.option("BUSYSECONDS", "1");
        ASSERT_EQ(far.open(between.address(), account()), KVX_OK) << lastLedgerError();
        endConnections();
    }
    EXPECT_EQ(far.confirm(data, m_Signer.sign(data)).m_Code, KVX_E_LEDGER_UNREACHABLE) << lastLedgerError();
    std::int32_t size = 0;
    EXPECT_EQ(Ledger_GetState(far.get(), "A-17", &size, nullptr), KVX_E_LEDGER_UNREACHABLE);
    EXPECT_EQ(outcome("authorised"), "PAID_NOW");
}

TEST_F(PostgresqlStore, CannotBeOpenedByAWrongAddress) {
    struct Case {
        std::string m_Store;
        std::int32_t m_Code;
    };
    Case const cases[] = {
        {"postgresql://shop@127.0.0.1:1/orders", KVX_E_LEDGER_CANNOT_OPEN},
        {"postgresql://shop:s3cret@[::1/orders", KVX_E_LEDGER_CANNOT_OPEN},
        {"postgresql://shop:s3cret@127.0.0.1:port/orders", KVX_E_LEDGER_CANNOT_OPEN},
        {"postgresql://shop:s3cret@127.0.0.1:1/orders?nosuch=1", KVX_E_LEDGER_CANNOT_OPEN},
        {"postgres:s3cret", KVX_E_LEDGER_CANNOT_OPEN},
    };
    for (Case const& row : cases) {
        LedgerHandle const ledger;
        EXPECT_EQ(ledger.open(row.m_Store, account()), row.m_Code) << row.m_Store << ": " << lastLedgerError();
        EXPECT_EQ(lastLedgerError().find("s3cret"), std::string::npos) << lastLedgerError();
    }
}

TEST_F(PostgresqlStore, OfANewerReleaseIsRefused) {
    ASSERT_EQ(m_Store.run("UPDATE ledger_version SET version = 99"), "");
    LedgerHandle const ledger;
    EXPECT_EQ(ledger.open(store(), account()), KVX_E_LEDGER_VERSION);
    EXPECT_NE(lastLedgerError().find("version 99"), std::string::npos) << lastLedgerError();
}

TEST_F(PostgresqlStore, OfAnotherProgramIsLeftAlone) {
    TestStore const other("");
    ASSERT_EQ(other.run("CREATE SCHEMA tallowin; CREATE TABLE tallowin.mine (x INTEGER)"), "");
    LedgerHandle const ledger;
    EXPECT_EQ(ledger.open(other.name(), account()), KVX_E_LEDGER_DAMAGED);
    EXPECT_EQ(other.run("SELECT x FROM mine"), "");
    EXPECT_NE(other.run("SELECT id FROM orders"), "");
}

TEST_F(PostgresqlStore, HasTheTablesAndColumnsOfAFile) {
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &file), SQLITE_OK);
    for (char const* const schema : ledger::kSqliteSchemas) {
        EXPECT_EQ(sqlite3_exec(file, schema, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    std::string columns;
    auto const take = [](void* out, int, char** row, char**) {
        *static_cast<std::string*>(out) = row[0];
        return 0;
    };
    EXPECT_EQ(sqlite3_exec(file,
                           "SELECT group_concat(name, ' ') FROM (SELECT tables.name || '.' || columns.name AS name"
                           " FROM sqlite_master AS tables, pragma_table_info(tables.name) AS columns"
                           " WHERE tables.type = 'table' AND tables.name NOT LIKE 'sqlite_%' ORDER BY 1)",
                           take, &columns, nullptr),
              SQLITE_OK);
    sqlite3_close(file);
    EXPECT_EQ(m_Store.one("SELECT string_agg(table_name || '.' || column_name, ' '"
                          " ORDER BY (table_name || '.' || column_name) COLLATE \"C\")"
                          " FROM information_schema.columns WHERE table_schema = 'tallowin'"
                          " AND table_name <> 'ledger_version'"),
              columns);
}

TEST_F(PostgresqlStore, LetsNobodyChangeItsEvidence) {
    static_cast<void>(m_Ledger.url());
    EXPECT_NE(m_Store.run("UPDATE transitions SET cause = 'nothing'"), "");
    EXPECT_NE(m_Store.run("DELETE FROM transitions"), "");
    EXPECT_NE(m_Store.run("TRUNCATE transitions CASCADE"), "");
}

TEST_F(PostgresqlStore, ThatIsReadOnlySaysSo) {
    static_cast<void>(m_Ledger.url());
    std::string const data = says("authorised");
    ASSERT_EQ(m_Store.run("DO $$ BEGIN EXECUTE 'ALTER DATABASE ' || current_database() ||"
                          " ' SET default_transaction_read_only = on'; END $$"),
              "");
    endConnections();
    EXPECT_EQ(m_Ledger.confirm(data, m_Signer.sign(data)).m_Code, KVX_E_LEDGER_READONLY) << lastLedgerError();
    EXPECT_EQ(m_Ledger.state(), "waiting");
}

TEST_F(PostgresqlStore, ThatIsAStandbySaysSo) {
    static_cast<void>(m_Ledger.url());
    std::string const data = says("authorised");
    // What a standby says to the beginning of a serializable transaction.
    ASSERT_EQ(m_Store.run("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                          " RAISE EXCEPTION 'cannot use serializable mode in a hot standby' USING ERRCODE = '0A000';"
                          " END $$; CREATE TRIGGER refuses BEFORE UPDATE ON attempts EXECUTE FUNCTION refuse()"),
              "");
    EXPECT_EQ(m_Ledger.confirm(data, m_Signer.sign(data)).m_Code, KVX_E_LEDGER_READONLY) << lastLedgerError();
    EXPECT_EQ(m_Ledger.state(), "waiting");
}

TEST_F(PostgresqlStore, ThatIsLockedMeansNothingAboutAnOrder) {
    static_cast<void>(m_Ledger.url());
    std::string const data = says("authorised");
    LedgerHandle impatient;
    impatient.option("BUSYSECONDS", "0");
    openAgain(impatient);
    at(ledger::TestPoint::kBeforeCommit,
       [&] { EXPECT_EQ(impatient.confirm(data, m_Signer.sign(data)).m_Code, KVX_E_LEDGER_BUSY) << lastLedgerError(); });
    EXPECT_EQ(m_Ledger.confirm(data, m_Signer.sign(data)).m_Outcome, "PAID_NOW");
    EXPECT_EQ(impatient.confirm(data, m_Signer.sign(data)).m_Outcome, "KNOWN_ALREADY");
}

TEST_F(PostgresqlStore, HoldsBytesThatAreNoText) {
    static_cast<void>(m_Ledger.url());
    std::string const bytes = "\x80\xff\xc3";
    Attributes const kept = {{"KEYID", "k" + bytes}, {"NOTE", bytes}};
    for (int time = 0; time < 2; ++time) {
        EXPECT_EQ(m_Ledger.confirm(says("authorised", kept), bytes, bytes).m_Reason, "UNKNOWN_KEY")
            << lastLedgerError();
    }
    EXPECT_EQ(m_Ledger.confirm(says("authorised", {{"KEYID", "k"}, {"TOKEN", bytes}}), "00").m_Reason, "UNKNOWN_TOKEN");
    EXPECT_EQ(confirm(says("authorised"), "server", "m" + bytes).m_Outcome, "PAID_NOW");
    EXPECT_EQ(m_Ledger.evidence().at("transitions").back().at("cause"), "m\u0080\u00ff\u00c3");
    std::int32_t size = 0;
    EXPECT_EQ(Ledger_GetState(m_Ledger.get(), bytes.c_str(), &size, nullptr), KVX_E_NOT_FOUND);
    EXPECT_EQ(Ledger_Resolve(m_Ledger.get(), "A-17", "captured", bytes.c_str()), KVX_E_LEDGER_STATE);
}

TEST_F(PostgresqlStore, HasOneClockForAllServers) {
    m_Ledger.option("NOW", "");
    static_cast<void>(m_Ledger.url());
    EXPECT_EQ(m_Store.run("DO $$ BEGIN ASSERT (SELECT abs(created_at - extract(epoch FROM clock_timestamp()) * 1000)"
                          " FROM tallowin.orders) < 60000; END $$"),
              "");
}

TEST_F(PostgresqlStore, FlushesEveryCommit) {
    ASSERT_EQ(m_Store.run("DO $$ BEGIN EXECUTE 'ALTER DATABASE ' || current_database() ||"
                          " ' SET synchronous_commit = off'; END $$"),
              "");
    LedgerHandle ledger;
    openAgain(ledger);
    // What the ledger's session has set is seen by a function that its own statements call.
    ASSERT_EQ(
        m_Store.run("CREATE FUNCTION require_flush() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                    " ASSERT current_setting('synchronous_commit') = 'on'; RETURN NEW; END $$;"
                    "CREATE TRIGGER flushes BEFORE INSERT ON orders FOR EACH ROW EXECUTE FUNCTION require_flush()"),
        "");
    EXPECT_NE(ledger.url(), "");
}

}  // namespace
