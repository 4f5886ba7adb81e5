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

    void collect()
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
    void advance(milliseconds ms)
    {
        now += ms;
        room->tick(now);
        collect();
    }
    // Lets the waits for the rest of a message pass (the tests give 200 ms).
    void settle() { advance(milliseconds(201)); }

    struct Window {
        std::array<ConnId, 4> id{};
        ConnId operator[](Channel c) const { return id[wire::indexOf(c)]; }
    };
    Window open(const std::string &address)
    {
        Window w;
        for (const auto &info : wire::kChannels) {
            w.id[wire::indexOf(info.channel)] = next;
            room->open(next++, info.channel, address, now);
            collect();
        }
        return w;
    }
    void in(ConnId id, std::string_view bytes, ReadEnd end = {})
    {
        room->input(id, bytes, now, end);
        collect();
    }
    Window enter(const std::string &address, const std::string &nick)
    {
        Window w = open(address);
        in(w[Channel::Roster], nick);
        in(w[Channel::Join], nick);
        settle();
        return w;
    }
    std::string take(ConnId id) { return std::exchange(sent[id], {}); }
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
    auto a = h.enter("10.0.0.1", "ANNA");
    QCOMPARE(h.take(a[Channel::Roster]), std::string("ANNA"));
    QCOMPARE(h.take(a[Channel::Join]), std::string("ANNA has joined the room."));
    auto b = h.enter("10.0.0.2", "BOB");
    // Each name a write of its own, in the order they came; the join once for all.
    QCOMPARE(h.writes[b[Channel::Roster]], (std::vector<std::string>{"ANNA", "BOB"}));
    QCOMPARE(h.take(b[Channel::Roster]), std::string("ANNABOB"));
    QCOMPARE(h.take(a[Channel::Roster]), std::string("BOB"));
    QCOMPARE(h.take(a[Channel::Join]), std::string("BOB has joined the room."));
    QCOMPARE(h.take(b[Channel::Join]), std::string("BOB has joined the room."));
    QCOMPARE(h.room->usersOnline(), std::size_t(2));
}

void TestRoom::chatFraming_data()
{
    // Pieces arrive one after another with no time between them; "~" lets
    // a retransmission's time pass. `segment`: the connection's full segment.
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("atOnce"); // lines relayed when the last piece is in
    QTest::addColumn<QList<QByteArray>>("relayed");
    using L = QList<QByteArray>;
    QTest::newRow("whole") << L{"<ANNA> hi"} << 0 << 1 << L{"<ANNA> hi"};
    QTest::newRow("short of a segment ends the line") << L{"<ANNA> hi"} << 4 << 1 << L{"<ANNA> hi"};
    QTest::newRow("full segments wait for the rest") << L{"<ANN", "A> h", "i"} << 4 << 1 << L{"<ANNA> hi"};
    QTest::newRow("ends on a full segment: waits") << L{"<ANNA> h"} << 4 << 0 << L{"<ANNA> h"};
    QTest::newRow("late tail under the sender's name")
        << L{"<ANNA> h", "~", "ere"} << 4 << 2 << L{"<ANNA> h", "<ANNA> ere"};
    QTest::newRow("read that filled its buffer waits") << L{"<ANNA> hi"} << -1 << 0 << L{"<ANNA> hi"};
    QTest::newRow("two lines in one read")
        << L{"<ANNA> one<ANNA> two"} << 0 << 2 << L{"<ANNA> one", "<ANNA> two"};
    QTest::newRow("line breaks become blanks")
        << L{"<ANNA> hi\r\n<BOB> pw"} << 0 << 1 << L{"<ANNA> hi  <BOB> pw"};
    QTest::newRow("another name refused") << L{"<BOB> hi"} << 0 << 0 << L{};
    QTest::newRow("refused part, then own line") << L{"junk<ANNA> ok"} << 0 << 1 << L{"<ANNA> ok"};
    QTest::newRow("posing part refused, then own line") << L{"<BOB> x<ANNA> ok"} << 0 << 1 << L{"<ANNA> ok"};
    QTest::newRow("half a prefix") << L{"<ANN"} << 0 << 0 << L{};
}

void TestRoom::chatFraming()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, segment);
    QFETCH(int, atOnce);
    QFETCH(QList<QByteArray>, relayed);
    Harness h;
    auto a = h.enter("10.0.0.1", "ANNA");
    auto w = h.enter("10.0.0.3", "WATCH");
    h.writes.clear();
    ReadEnd end{std::size_t(std::max(segment, 0)), milliseconds(200), segment < 0};
    for (const QByteArray &p : pieces) {
        if (p == "~")
            h.advance(end.wait);
        else
            h.in(a[Channel::Chat], p.toStdString(), end);
    }
    QCOMPARE(int(h.writes[w[Channel::Chat]].size()), atOnce);
    h.settle();
    QList<QByteArray> got;
    for (const std::string &s : h.writes[w[Channel::Chat]])
        got << QByteArray::fromStdString(s);
    QCOMPARE(got, relayed);
}

void TestRoom::longLineGoesInParts()
{
    Harness h;
    auto a = h.enter("10.0.0.1", "ANNA");
    h.writes.clear();
    std::string text;
    for (int i = 0; text.size() < 40000; ++i)
        text += std::to_string(i) + ' ';
    h.in(a[Channel::Chat], "<ANNA> " + text);
    h.settle();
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
    auto w = h.enter("10.0.0.3", "WATCH");
    auto a = h.open("10.0.0.1");
    h.in(a[Channel::Chat], "<ANNA> early");
    h.settle();
    QCOMPARE(h.take(w[Channel::Chat]), std::string());
    h.in(a[Channel::Roster], "ANNA");
    h.settle();
    QCOMPARE(h.take(w[Channel::Chat]), std::string("<ANNA> early"));
}

void TestRoom::rateLimitStopsReadingThenResumes()
{
    RoomConfig cfg;
    cfg.chatBurst = 5;
    cfg.chatRate = 2;
    Harness h(cfg);
    auto a = h.enter("10.0.0.1", "ANNA");
    std::string lines;
    for (int i = 0; i < 10; ++i)
        lines += "<ANNA> " + std::to_string(i);
    h.in(a[Channel::Chat], lines);
    h.settle();
    QCOMPARE(h.writes[a[Channel::Chat]].size(), std::size_t(5)); // the burst
    QCOMPARE(h.reading[a[Channel::Chat]], false);
    h.advance(milliseconds(3000));
    h.settle();
    QCOMPARE(h.writes[a[Channel::Chat]].size(), std::size_t(10));
    QCOMPARE(h.reading[a[Channel::Chat]], true);
    QCOMPARE(std::count_if(h.logLines.begin(), h.logLines.end(),
                 [](const std::string &l) { return l.find("throttled") != std::string::npos; }),
        1);
}

void TestRoom::secondWindowWaitsForReconnectThenIsRefused()
{
    Harness h;
    auto a = h.enter("10.0.0.1", "ANNA");
    h.advance(milliseconds(3000)); // past the pairing window
    auto second = h.enter("10.0.0.1", "ANNA");
    QCOMPARE(h.take(second[Channel::Join]), std::string());
    h.advance(h.cfg.takeover);
    QCOMPARE(h.take(second[Channel::Join]), sentence::nameTaken("ANNA"));
    QVERIFY(h.closed.count(second[Channel::Roster]));
    QVERIFY(!h.closed.count(a[Channel::Roster]));

    // A reconnect: the old window closes while the new one waits.
    auto again = h.enter("10.0.0.1", "ANNA");
    for (Channel ch : {Channel::Chat, Channel::Roster, Channel::Leave, Channel::Join})
        h.room->closed(a[ch], h.now);
    h.settle();
    QCOMPARE(h.take(again[Channel::Join]), std::string("ANNA has joined the room."));
    h.in(again[Channel::Chat], "<ANNA> back");
    h.settle();
    QCOMPARE(h.take(again[Channel::Chat]), std::string("<ANNA> back"));
}

void TestRoom::graceThenLeave()
{
    Harness h;
    auto a = h.enter("10.0.0.1", "ANNA");
    auto b = h.enter("10.0.0.2", "BOB");
    for (Channel ch : {Channel::Chat, Channel::Roster, Channel::Leave, Channel::Join})
        h.room->closed(a[ch], h.now);
    h.advance(h.cfg.grace - milliseconds(10));
    QCOMPARE(h.take(b[Channel::Leave]), std::string());
    h.advance(milliseconds(20));
    QCOMPARE(h.take(b[Channel::Leave]), std::string("ANNA"));
    // The name is free again, for anyone.
    auto c = h.enter("10.0.0.3", "ANNA");
    QCOMPARE(h.take(c[Channel::Join]), std::string("ANNA has joined the room."));
}

void TestRoom::unidentifiedConnectionsClosed()
{
    Harness h;
    auto a = h.open("10.0.0.1");
    h.advance(h.cfg.identify);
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
    h.enter("10.0.0.1", "A1");
    h.enter("10.0.0.1", "A2");
    auto third = h.open("10.0.0.1");
    QCOMPARE(h.take(third[Channel::Join]), sentence::tooManyConnections());
    // Others fill up to the reserve; then only addresses holding few get in.
    for (int i = 0; i < 4; ++i) {
        h.enter("10.0.1." + std::to_string(i), "B" + std::to_string(i) + "X");
        h.enter("10.0.1." + std::to_string(i), "B" + std::to_string(i) + "Y");
    }
    QCOMPARE(h.room->connections(), std::size_t(36)); // the last window of 10.0.1.3 refused
    auto full = h.open("10.0.1.0");
    QCOMPARE(h.take(full[Channel::Join]), sentence::serverFull());
    auto few = h.enter("10.0.2.1", "FEW");
    QCOMPARE(h.take(few[Channel::Join]), std::string("FEW has joined the room."));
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
        h.open("10.0.0.9");
    QVERIFY(h.room->connections() >= 16);
    auto a = h.enter("10.0.0.1", "ALICE");
    QCOMPARE(h.take(a[Channel::Join]), std::string("ALICE has joined the room."));
}

void TestRoom::registrationRateLimited()
{
    RoomConfig cfg;
    cfg.registerBurst = 3;
    cfg.registerRate = 1.0 / 60;
    Harness h(cfg);
    for (int i = 0; i < 3; ++i) {
        auto w = h.enter("10.0.0.1", "U" + std::to_string(i));
        QCOMPARE(h.take(w[Channel::Join]), "U" + std::to_string(i) + " has joined the room.");
    }
    auto refused = h.enter("10.0.0.1", "LATE");
    QCOMPARE(h.take(refused[Channel::Join]), sentence::tooManyLogins());
    // Another address is not held up.
    auto other = h.enter("10.0.0.2", "OTHER");
    QCOMPARE(h.take(other[Channel::Join]), std::string("OTHER has joined the room."));
    h.advance(std::chrono::minutes(1));
    auto later = h.enter("10.0.0.1", "LATER");
    QCOMPARE(h.take(later[Channel::Join]), std::string("LATER has joined the room."));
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
        h.collect();
    }
    h.in(a[1], "ANNA");
    h.in(a[3], "ANNA");
    h.in(b[1], "BOB");
    h.in(b[3], "BOB");
    h.settle();
    h.in(a[0], "<ANNA> mine");
    h.in(b[0], "<BOB> mine");
    h.settle();
    QCOMPARE(h.take(a[0]), std::string("<ANNA> mine<BOB> mine"));
}

QTEST_GUILESS_MAIN(TestRoom)
#include "tst_room.moc"
