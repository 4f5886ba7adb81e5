// The room's rules without sockets or real time: what it answers to bytes
// on connections at given moments.
#include <QTest>

#include "Log.h"
#include "Names.h"
#include "Room.h"

#include <map>
#include <vector>

using namespace tarvolo::server;
using wire::Channel;

namespace {

// A room, a clock, and what the room has said to each connection.
struct Harness {
    std::vector<std::string> logLines;
    Log log{[this](std::string_view l) { logLines.emplace_back(l); }};
    RoomConfig cfg;
    std::unique_ptr<Room> room;
    Time now = Time{} + std::chrono::hours(1);
    std::map<ConnId, std::string> sent; // everything, run together
    std::map<ConnId, std::vector<std::string>> writes;
    std::map<ConnId, std::string> closed;
    std::map<ConnId, bool> reading;
    ConnId next = 1;
    // A transport slow to report ends: the room has asked, the sockets are still there.
    bool holdCloses = false;

    explicit Harness(RoomConfig c = {}) : cfg(c) { room = std::make_unique<Room>(cfg, log); }

    void Collect()
    {
        RoomOutput out = room->take();
        for (auto &[id, data] : out.sends) {
            sent[id] += *data;
            writes[id].push_back(*data);
        }
        for (auto &[id, on] : out.reading)
            reading[id] = on;
        // As the transport does, one entry at a time, here all at once.
        for (ConnId id : out.rosters)
            while (Bytes b = room->pull(id)) {
                sent[id] += *b;
                writes[id].push_back(*b);
            }
        for (auto &[id, why] : out.closes) {
            closed[id] = why;
            if (!holdCloses)
                room->closed(id, now);
        }
    }
    void Advance(milliseconds ms)
    {
        now += ms;
        room->tick(now);
        Collect();
    }
    // Lets every quiet gap and timer due pass.
    void Settle() { Advance(cfg.quietGap + milliseconds(1)); }

    struct Window {
        std::array<ConnId, 4> id{};
        ConnId operator[](Channel c) const { return id[wire::indexOf(c)]; }
    };
    Window Open(const std::string &address)
    {
        Window w;
        for (const auto &info : wire::kChannels) {
            w.id[wire::indexOf(info.channel)] = next;
            room->open(next++, info.channel, address, now);
            Collect();
        }
        return w;
    }
    void In(ConnId id, std::string_view bytes)
    {
        room->input(id, bytes, now);
        Collect();
    }
    Window Enter(const std::string &address, const std::string &nick)
    {
        Window w = Open(address);
        In(w[Channel::Roster], nick);
        In(w[Channel::Join], nick);
        Settle();
        return w;
    }
    std::string Take(ConnId id) { return std::exchange(sent[id], {}); }
};

} // namespace

class TestRoom : public QObject {
    Q_OBJECT

private slots:
    void nicknameKeys_data();
    void nicknameKeys();
    void registrationAnswersRosterAndJoin();
    void chatFraming_data();
    void chatFraming();
    void longLineGoesInParts();
    void earlyLinesWaitForRegistration();
    void rateLimitStopsReadingThenResumes();
    void secondWindowWaitsForReconnectThenIsRefused();
    void graceThenLeave();
    void unidentifiedConnectionsClosed();
    void perAddressCapAndReservedSlots();
    void refusedConnectionsHoldNoSlot();
    void registrationRateLimited();
    void twoWindowsInterleavedArePaired();
};

void TestRoom::nicknameKeys_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("lower and upper case") << QByteArray("anna") << QByteArray("ANNA") << true;
    QTest::newRow("trailing blank") << QByteArray("ANNA ") << QByteArray("ANNA") << true;
    QTest::newRow("no-break space inside") << QByteArray("AN\xa0NA") << QByteArray("AN NA") << true;
    QTest::newRow("trailing soft hyphen") << QByteArray("ANNA\xad") << QByteArray("ANNA") << true;
    QTest::newRow("windows-1252 accents") << QByteArray("jos\xe9") << QByteArray("JOS\xc9") << true;
    QTest::newRow("leading blank counts") << QByteArray(" ANNA") << QByteArray("ANNA") << false;
    QTest::newRow("other letters") << QByteArray("ANNE") << QByteArray("ANNA") << false;
}

void TestRoom::nicknameKeys()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, same);
    const NickCheck ka = checkNick(a.toStdString(), 256), kb = checkNick(b.toStdString(), 256);
    QVERIFY(ka.ok() && kb.ok());
    QCOMPARE(ka.key == kb.key, same);
    for (const char *bad : {"", " ", "\xa0\xa0", "AN\nNA", "AN\x7fNA", "A\x81", "<BOB> hi"})
        QVERIFY2(!checkNick(bad, 256).ok(), bad);
    QVERIFY(!checkNick(std::string(257, 'A'), 256).ok());
}

void TestRoom::registrationAnswersRosterAndJoin()
{
    Harness h;
    auto a = h.Enter("10.0.0.1", "ANNA");
    QCOMPARE(h.Take(a[Channel::Roster]), std::string("ANNA"));
    QCOMPARE(h.Take(a[Channel::Join]), std::string("ANNA has joined the room."));
    auto b = h.Enter("10.0.0.2", "BOB");
    // Each name a write of its own, in the order they came; the join once for all.
    QCOMPARE(h.writes[b[Channel::Roster]], (std::vector<std::string>{"ANNA", "BOB"}));
    QCOMPARE(h.Take(b[Channel::Roster]), std::string("ANNABOB"));
    QCOMPARE(h.Take(a[Channel::Roster]), std::string("BOB"));
    QCOMPARE(h.Take(a[Channel::Join]), std::string("BOB has joined the room."));
    QCOMPARE(h.Take(b[Channel::Join]), std::string("BOB has joined the room."));
    QCOMPARE(h.room->usersOnline(), std::size_t(2));
}

void TestRoom::chatFraming_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces"); // each arrives after the one before, well within the gap
    QTest::addColumn<QList<QByteArray>>("relayed");
    QTest::newRow("whole") << QList<QByteArray>{"<ANNA> hi"} << QList<QByteArray>{"<ANNA> hi"};
    QTest::newRow("in pieces") << QList<QByteArray>{"<AN", "NA> h", "i"} << QList<QByteArray>{"<ANNA> hi"};
    QTest::newRow("two lines in one read")
        << QList<QByteArray>{"<ANNA> one<ANNA> two"} << QList<QByteArray>{"<ANNA> one", "<ANNA> two"};
    QTest::newRow("line breaks become blanks")
        << QList<QByteArray>{"<ANNA> hi\r\n<BOB> pw"} << QList<QByteArray>{"<ANNA> hi  <BOB> pw"};
    QTest::newRow("another name refused") << QList<QByteArray>{"<BOB> hi"} << QList<QByteArray>{};
    QTest::newRow("refused part, then own line")
        << QList<QByteArray>{"junk<ANNA> ok"} << QList<QByteArray>{"<ANNA> ok"};
    QTest::newRow("half a prefix at the gap") << QList<QByteArray>{"<ANN"} << QList<QByteArray>{};
}

void TestRoom::chatFraming()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, relayed);
    Harness h;
    auto a = h.Enter("10.0.0.1", "ANNA");
    auto w = h.Enter("10.0.0.3", "WATCH");
    h.writes.clear();
    for (const QByteArray &p : pieces) {
        h.In(a[Channel::Chat], p.toStdString());
        h.Advance(milliseconds(10));
    }
    h.Settle();
    QList<QByteArray> got;
    for (const std::string &s : h.writes[w[Channel::Chat]])
        got << QByteArray::fromStdString(s);
    QCOMPARE(got, relayed);
}

void TestRoom::longLineGoesInParts()
{
    Harness h;
    auto a = h.Enter("10.0.0.1", "ANNA");
    h.writes.clear();
    std::string text;
    for (int i = 0; text.size() < 40000; ++i)
        text += std::to_string(i) + ' ';
    h.In(a[Channel::Chat], "<ANNA> " + text);
    h.Settle();
    std::string rebuilt;
    for (const std::string &part : h.writes[a[Channel::Chat]]) {
        QVERIFY(part.rfind("<ANNA> ", 0) == 0);
        QVERIFY(part.size() <= h.cfg.maxLine);
        rebuilt += part.substr(7);
    }
    QCOMPARE(h.writes[a[Channel::Chat]].size(), std::size_t(3));
    QCOMPARE(rebuilt, text);
}

void TestRoom::earlyLinesWaitForRegistration()
{
    Harness h;
    auto w = h.Enter("10.0.0.3", "WATCH");
    auto a = h.Open("10.0.0.1");
    h.In(a[Channel::Chat], "<ANNA> early");
    h.Settle();
    QCOMPARE(h.Take(w[Channel::Chat]), std::string());
    h.In(a[Channel::Roster], "ANNA");
    h.Settle();
    QCOMPARE(h.Take(w[Channel::Chat]), std::string("<ANNA> early"));
}

void TestRoom::rateLimitStopsReadingThenResumes()
{
    RoomConfig cfg;
    cfg.chatBurst = 5;
    cfg.chatRate = 2;
    Harness h(cfg);
    auto a = h.Enter("10.0.0.1", "ANNA");
    std::string lines;
    for (int i = 0; i < 10; ++i)
        lines += "<ANNA> " + std::to_string(i);
    h.In(a[Channel::Chat], lines);
    h.Settle();
    QCOMPARE(h.writes[a[Channel::Chat]].size(), std::size_t(5)); // the burst
    QCOMPARE(h.reading[a[Channel::Chat]], false);
    h.Advance(milliseconds(3000));
    h.Settle();
    QCOMPARE(h.writes[a[Channel::Chat]].size(), std::size_t(10));
    QCOMPARE(h.reading[a[Channel::Chat]], true);
    QCOMPARE(std::count_if(h.logLines.begin(), h.logLines.end(),
                 [](const std::string &l) { return l.find("throttled") != std::string::npos; }),
        1);
}

void TestRoom::secondWindowWaitsForReconnectThenIsRefused()
{
    Harness h;
    auto a = h.Enter("10.0.0.1", "ANNA");
    h.Advance(milliseconds(3000)); // past the pairing window
    auto second = h.Enter("10.0.0.1", "ANNA");
    QCOMPARE(h.Take(second[Channel::Join]), std::string());
    h.Advance(h.cfg.takeover);
    QCOMPARE(h.Take(second[Channel::Join]), sentence::nameTaken("ANNA"));
    QVERIFY(h.closed.count(second[Channel::Roster]));
    QVERIFY(!h.closed.count(a[Channel::Roster]));

    // A reconnect: the old window closes while the new one waits.
    auto again = h.Enter("10.0.0.1", "ANNA");
    for (Channel ch : {Channel::Chat, Channel::Roster, Channel::Leave, Channel::Join})
        h.room->closed(a[ch], h.now);
    h.Settle();
    QCOMPARE(h.Take(again[Channel::Join]), std::string("ANNA has joined the room."));
    h.In(again[Channel::Chat], "<ANNA> back");
    h.Settle();
    QCOMPARE(h.Take(again[Channel::Chat]), std::string("<ANNA> back"));
}

void TestRoom::graceThenLeave()
{
    Harness h;
    auto a = h.Enter("10.0.0.1", "ANNA");
    auto b = h.Enter("10.0.0.2", "BOB");
    for (Channel ch : {Channel::Chat, Channel::Roster, Channel::Leave, Channel::Join})
        h.room->closed(a[ch], h.now);
    h.Advance(h.cfg.grace - milliseconds(10));
    QCOMPARE(h.Take(b[Channel::Leave]), std::string());
    h.Advance(milliseconds(20));
    QCOMPARE(h.Take(b[Channel::Leave]), std::string("ANNA"));
    // The name is free again, for anyone.
    auto c = h.Enter("10.0.0.3", "ANNA");
    QCOMPARE(h.Take(c[Channel::Join]), std::string("ANNA has joined the room."));
}

void TestRoom::unidentifiedConnectionsClosed()
{
    Harness h;
    auto a = h.Open("10.0.0.1");
    h.Advance(h.cfg.identify);
    for (ConnId id : a.id)
        QVERIFY(h.closed.count(id));
}

void TestRoom::perAddressCapAndReservedSlots()
{
    RoomConfig cfg;
    cfg.perAddress = 8;
    cfg.connectionSlots = 40;
    cfg.reserved = 8;
    cfg.fewPerAddress = 4;
    Harness h(cfg);
    h.Enter("10.0.0.1", "A1");
    h.Enter("10.0.0.1", "A2");
    auto third = h.Open("10.0.0.1");
    QCOMPARE(h.Take(third[Channel::Join]), sentence::tooManyConnections());
    // Others fill up to the reserve; then only addresses holding few get in.
    for (int i = 0; i < 4; ++i) {
        h.Enter("10.0.1." + std::to_string(i), "B" + std::to_string(i) + "X");
        h.Enter("10.0.1." + std::to_string(i), "B" + std::to_string(i) + "Y");
    }
    QCOMPARE(h.room->connections(), std::size_t(36)); // the last window of 10.0.1.3 refused
    auto full = h.Open("10.0.1.0");
    QCOMPARE(h.Take(full[Channel::Join]), sentence::serverFull());
    auto few = h.Enter("10.0.2.1", "FEW");
    QCOMPARE(h.Take(few[Channel::Join]), std::string("FEW has joined the room."));
}

void TestRoom::refusedConnectionsHoldNoSlot()
{
    RoomConfig cfg;
    cfg.perAddress = 8;
    cfg.connectionSlots = 16;
    cfg.reserved = 4;
    cfg.fewPerAddress = 4;
    Harness h(cfg);
    h.holdCloses = true;
    // A hoarder fills its share, then goes on; its rejects are not yet gone.
    for (int i = 0; i < 10; ++i)
        h.Open("10.0.0.9");
    QVERIFY(h.room->connections() >= 16);
    auto a = h.Enter("10.0.0.1", "ALICE");
    QCOMPARE(h.Take(a[Channel::Join]), std::string("ALICE has joined the room."));
}

void TestRoom::registrationRateLimited()
{
    RoomConfig cfg;
    cfg.registerBurst = 3;
    cfg.registerRate = 1.0 / 60;
    Harness h(cfg);
    for (int i = 0; i < 3; ++i) {
        auto w = h.Enter("10.0.0.1", "U" + std::to_string(i));
        QCOMPARE(h.Take(w[Channel::Join]), "U" + std::to_string(i) + " has joined the room.");
    }
    auto refused = h.Enter("10.0.0.1", "LATE");
    QCOMPARE(h.Take(refused[Channel::Join]), sentence::tooManyLogins());
    // Another address is not held up.
    auto other = h.Enter("10.0.0.2", "OTHER");
    QCOMPARE(h.Take(other[Channel::Join]), std::string("OTHER has joined the room."));
    h.Advance(std::chrono::minutes(1));
    auto later = h.Enter("10.0.0.1", "LATER");
    QCOMPARE(h.Take(later[Channel::Join]), std::string("LATER has joined the room."));
}

void TestRoom::twoWindowsInterleavedArePaired()
{
    Harness h;
    // Two windows on one machine connecting at the same moment, channel by channel.
    std::array<ConnId, 4> a{}, b{};
    for (const auto &info : wire::kChannels) {
        const std::size_t i = wire::indexOf(info.channel);
        a[i] = h.next++;
        h.room->open(a[i], info.channel, "10.0.0.1", h.now);
        b[i] = h.next++;
        h.room->open(b[i], info.channel, "10.0.0.1", h.now);
        h.Collect();
    }
    h.In(a[1], "ANNA");
    h.In(a[3], "ANNA");
    h.In(b[1], "BOB");
    h.In(b[3], "BOB");
    h.Settle();
    h.In(a[0], "<ANNA> mine");
    h.In(b[0], "<BOB> mine");
    h.Settle();
    QCOMPARE(h.Take(a[0]), std::string("<ANNA> mine<BOB> mine"));
}

QTEST_GUILESS_MAIN(TestRoom)
#include "tst_room.moc"
