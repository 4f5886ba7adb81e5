// The room's rules without sockets or real time: what it answers to bytes
// on connections at given moments.
#include <QTest>

#include "Log.h"
#include "Names.h"
#include "Room.h"

#include <algorithm>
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
    void closeAll(const Window &w)
    {
        for (ConnId id : w.id)
            room->closed(id, now);
        collect();
    }
    bool logged(std::string_view needle) const
    {
        return std::any_of(logLines.begin(), logLines.end(),
            [&](const std::string &l) { return l.find(needle) != std::string::npos; });
    }
};

std::string joined(const std::string &nick) { return nick + " has joined the room."; }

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
    void earlyInputNeverRelayed();
    void rateLimitStopsReadingThenResumes();
    void secondWindowWaitsForReconnectThenIsRefused();
    void graceThenLeave();
    void unidentifiedConnectionsClosed();
    void perAddressCapAndReservedSlots();
    void refusedConnectionsHoldNoSlot();
    void registrationRateLimited();
    void twoWindowsOneAfterTheOtherArePaired();
    void neighbourCannotSteal_data();
    void neighbourCannotSteal();
    void newestClaimGetsTheNameAtReconnect();
    void refusedNamesToldOnJoinChannel_data();
    void refusedNamesToldOnJoinChannel();
    void joinAnnouncedOnceOnEveryJoinConnection();
    void leavePassedBareToOthers();
    void reconnectWithinGraceIsNoLeave_data();
    void reconnectWithinGraceIsNoLeave();
    void forgeriesRefused_data();
    void forgeriesRefused();
    void nicknameInPieces();
    void stopTellsEveryJoinChannel();
    void logNamesInUtf8_data();
    void logNamesInUtf8();
};

void TestRoom::nicknameKeys_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("lower and upper case") << QByteArray("anna") << QByteArray("ANNA") << true;
    QTest::newRow("trailing blank") << QByteArray("ANNA ") << QByteArray("ANNA") << true;
    QTest::newRow("no-break space inside") << QByteArray("AN\xa0NA") << QByteArray("AN NA") << true;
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
    for (const char *bad : {"", " ", "\xa0\xa0", "AN\nNA", "AN\x7fNA", "A\x81", "<BOB> hi",
             "\xad"
             "ANNA",
             "ANNA\xad", "ANNA> I agree", "A<B"})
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
    QTest::newRow("message of blanks") << L{"<ANNA>    "} << 0 << 1 << L{"<ANNA>    "};
    QTest::newRow("brackets in the message") << L{"<ANNA> hi > you <3"} << 0 << 1 << L{"<ANNA> hi > you <3"};
    QTest::newRow("windows-1252 bytes") << L{"<ANNA> caf\xE9 \x80 5"} << 0 << 1 << L{"<ANNA> caf\xE9 \x80 5"};
    QTest::newRow("NUL, ESC, backspace, bell become blanks")
        << L{QByteArray("<ANNA> a\0b\x1b[2Jc\x08\x07", 17)} << 0 << 1 << L{"<ANNA> a b [2Jc  "};
    QTest::newRow("no blank after >") << L{"<ANNA>hi"} << 0 << 0 << L{};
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
    auto unregistered = h.open("10.0.0.4");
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
    // Everyone hears it, the sender too.
    for (ConnId to : {w[Channel::Chat], a[Channel::Chat], unregistered[Channel::Chat]}) {
        QList<QByteArray> got;
        for (const std::string &s : h.writes[to])
            got << QByteArray::fromStdString(s);
        QCOMPARE(got, relayed);
    }
    // Chat content is never logged.
    for (const QByteArray &line : relayed)
        QVERIFY(!h.logged(line.mid(7).toStdString()));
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

void TestRoom::earlyInputNeverRelayed()
{
    Harness h;
    auto w = h.enter("10.0.0.3", "WATCH");
    h.take(w[Channel::Leave]);
    auto a = h.open("10.0.0.1");
    // Whoever sent these, it was before the window was in.
    h.in(a[Channel::Chat], "<ANNA> early");
    h.in(a[Channel::Leave], "ANNA");
    h.settle();
    h.in(a[Channel::Roster], "ANNA");
    h.in(a[Channel::Join], "ANNA");
    h.settle();
    QVERIFY(h.logged("before its window registered"));
    h.in(a[Channel::Chat], "<ANNA> now");
    h.settle();
    QCOMPARE(h.writes[w[Channel::Chat]], std::vector<std::string>{"<ANNA> now"});
    QCOMPARE(h.take(w[Channel::Leave]), std::string());
    QCOMPARE(h.room->usersOnline(), std::size_t(2));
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

void TestRoom::twoWindowsOneAfterTheOtherArePaired()
{
    Harness h;
    auto w = h.enter("10.0.0.3", "WATCH");
    // Two windows on one machine, the second right after the first.
    auto a = h.open("10.0.0.1");
    auto b = h.open("10.0.0.1");
    for (Channel ch : {Channel::Roster, Channel::Join}) {
        h.in(a[ch], "ANNA");
        h.in(b[ch], "BOB");
    }
    h.settle();
    h.in(a[Channel::Chat], "<ANNA> mine");
    h.in(b[Channel::Chat], "<BOB> mine");
    h.settle();
    QCOMPARE(h.writes[w[Channel::Chat]], (std::vector<std::string>{"<ANNA> mine", "<BOB> mine"}));
}

void TestRoom::neighbourCannotSteal_data()
{
    QTest::addColumn<int>("channel"); // of the neighbour's connection, opened before the window's
    QTest::addColumn<QByteArray>("early"); // what it sends before the window registers
    QTest::addColumn<QByteArray>("late"); // and after
    const int chat = int(Channel::Chat), leave = int(Channel::Leave), roster = int(Channel::Roster),
              join = int(Channel::Join);
    QTest::newRow("chat line under the window's name") << chat << QByteArray() << QByteArray("<ANNA> forged");
    QTest::newRow("chat line sent before the window") << chat << QByteArray("<ANNA> forged") << QByteArray();
    QTest::newRow("leave notice for the window") << leave << QByteArray() << QByteArray("ANNA");
    QTest::newRow("leave notice sent before the window") << leave << QByteArray("ANNA") << QByteArray();
    QTest::newRow("the window's name on a roster") << roster << QByteArray() << QByteArray("ANNA");
    QTest::newRow("the window's name on a join") << join << QByteArray() << QByteArray("ANNA");
}

void TestRoom::neighbourCannotSteal()
{
    QFETCH(int, channel);
    QFETCH(QByteArray, early);
    QFETCH(QByteArray, late);
    Harness h;
    auto w = h.enter("10.0.0.3", "WATCH");
    for (ConnId id : w.id)
        h.take(id);
    // A shared computer: the neighbour's connection waits, then the window connects.
    const ConnId n = h.next++;
    h.room->open(n, Channel(channel), "10.0.0.1", h.now);
    h.advance(milliseconds(200));
    auto a = h.open("10.0.0.1");
    if (!early.isEmpty())
        h.in(n, early.toStdString());
    h.in(a[Channel::Roster], "ANNA");
    h.in(a[Channel::Join], "ANNA");
    h.settle();
    if (!late.isEmpty())
        h.in(n, late.toStdString());
    h.settle();
    h.advance(h.cfg.takeover);
    h.in(a[Channel::Chat], "<ANNA> mine");
    h.settle();

    // The window is in and heard; nothing of the neighbour's went out.
    QCOMPARE(h.take(w[Channel::Chat]), std::string("<ANNA> mine"));
    QCOMPARE(h.take(w[Channel::Leave]), std::string());
    QCOMPARE(h.take(w[Channel::Roster]), std::string("ANNA"));
    QCOMPARE(h.take(w[Channel::Join]), joined("ANNA"));
    QCOMPARE(h.room->usersOnline(), std::size_t(2));
}

void TestRoom::newestClaimGetsTheNameAtReconnect()
{
    Harness h;
    auto w = h.enter("10.0.0.3", "WATCH");
    auto a = h.enter("10.0.0.1", "ANNA");
    h.advance(h.cfg.pairWindow);
    // A neighbour's roster connection asks for the name first; then the
    // window reconnects, and its old connections close.
    const ConnId n = h.next++;
    h.room->open(n, Channel::Roster, "10.0.0.1", h.now);
    h.in(n, "ANNA");
    h.settle();
    auto again = h.enter("10.0.0.1", "ANNA");
    h.closeAll(a);
    h.advance(h.cfg.takeover);
    QCOMPARE(h.take(again[Channel::Join]), joined("ANNA"));
    QVERIFY(h.closed.count(n));
    h.take(w[Channel::Chat]);
    h.in(again[Channel::Chat], "<ANNA> back");
    h.settle();
    QCOMPARE(h.take(w[Channel::Chat]), std::string("<ANNA> back"));
}

void TestRoom::refusedNamesToldOnJoinChannel_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("sentence");
    auto inUse = [](const char *n) { return QByteArray::fromStdString(sentence::nameTaken(n)); };
    const QByteArray blank = QByteArray::fromStdString(sentence::nameBlank());
    const QByteArray bracket = QByteArray::fromStdString(sentence::nameBracket());
    const QByteArray invisible = QByteArray::fromStdString(sentence::nameInvisible());
    QTest::newRow("taken, second window on the same machine")
        << QByteArray("10.0.0.1") << QByteArray("ALICE") << inUse("ALICE");
    QTest::newRow("taken, from another address")
        << QByteArray("10.0.0.4") << QByteArray("ALICE") << inUse("ALICE");
    QTest::newRow("lower case") << QByteArray("10.0.0.4") << QByteArray("alice") << inUse("alice");
    QTest::newRow("trailing blank") << QByteArray("10.0.0.4") << QByteArray("ALICE ") << inUse("ALICE ");
    QTest::newRow("trailing no-break space")
        << QByteArray("10.0.0.4") << QByteArray("ALICE\xa0") << inUse("ALICE\xa0");
    QTest::newRow("one blank") << QByteArray("10.0.0.4") << QByteArray(" ") << blank;
    QTest::newRow("blanks only") << QByteArray("10.0.0.4") << QByteArray("   ") << blank;
    QTest::newRow("no-break spaces only") << QByteArray("10.0.0.4") << QByteArray("\xa0\xa0") << blank;
    QTest::newRow("control character") << QByteArray("10.0.0.4") << QByteArray("EVE\x07")
                                       << QByteArray::fromStdString(sentence::nameUnprintable());
    QTest::newRow("soft hyphen in front") << QByteArray("10.0.0.4")
                                          << QByteArray("\xad"
                                                        "ALICE")
                                          << invisible;
    QTest::newRow("soft hyphen inside") << QByteArray("10.0.0.4")
                                        << QByteArray("AL\xad"
                                                      "ICE")
                                        << invisible;
    QTest::newRow("a chat line") << QByteArray("10.0.0.4") << QByteArray("<BOB> hi") << bracket;
    QTest::newRow("a name's end inside")
        << QByteArray("10.0.0.4") << QByteArray("ALICE> I agree, and") << bracket;
    QTest::newRow("a lone <") << QByteArray("10.0.0.4") << QByteArray("A<B") << bracket;
    QTest::newRow("too long") << QByteArray("10.0.0.4") << QByteArray(300, 'E')
                              << QByteArray::fromStdString(sentence::nameTooLong(256));
}

void TestRoom::refusedNamesToldOnJoinChannel()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, sentence);
    Harness h;
    auto a = h.enter("10.0.0.1", "ALICE");
    auto w = h.enter("10.0.0.3", "CAROL");
    h.advance(h.cfg.pairWindow);
    h.take(w[Channel::Join]);
    h.take(w[Channel::Roster]);

    // As a window sends it: roster and join, right after connecting.
    auto m = h.enter(source.toStdString(), nick.toStdString());
    h.advance(h.cfg.takeover); // a second window on one machine waits this long
    QCOMPARE(QByteArray::fromStdString(h.take(m[Channel::Join])), sentence);
    for (ConnId id : m.id)
        QVERIFY(h.closed.count(id));
    QVERIFY(h.logged("refused client from " + source.toStdString()));

    // The first ALICE is untouched: still online, still heard, never left.
    QCOMPARE(h.take(w[Channel::Roster]), std::string());
    QCOMPARE(h.take(w[Channel::Join]), std::string());
    h.in(a[Channel::Chat], "<ALICE> still here");
    h.settle();
    QCOMPARE(h.take(w[Channel::Chat]), std::string("<ALICE> still here"));
    h.in(a[Channel::Leave], "ALICE");
    h.settle();
    QCOMPARE(h.take(w[Channel::Leave]), std::string("ALICE"));
}

void TestRoom::joinAnnouncedOnceOnEveryJoinConnection()
{
    Harness h;
    auto a = h.open("10.0.0.1");
    auto b = h.open("10.0.0.2");
    auto silent = h.open("10.0.0.3");
    h.in(a[Channel::Join], "ALICE");
    h.settle();
    for (ConnId id : {a[Channel::Join], b[Channel::Join], silent[Channel::Join]})
        QCOMPARE(h.take(id), joined("ALICE"));
    // Its roster nickname is the same registration: no second announcement.
    h.in(a[Channel::Roster], "ALICE");
    h.settle();
    QCOMPARE(h.take(a[Channel::Roster]), std::string("ALICE"));
    QCOMPARE(h.take(b[Channel::Join]), std::string());
}

void TestRoom::leavePassedBareToOthers()
{
    Harness h;
    auto a = h.enter("10.0.0.1", "ALICE");
    auto b = h.enter("10.0.0.2", "BOB");
    auto c = h.enter("10.0.0.3", "CAROL");
    h.in(a[Channel::Leave], "ALICE");
    h.settle();
    QCOMPARE(h.writes[b[Channel::Leave]], std::vector<std::string>{"ALICE"});
    QCOMPARE(h.take(c[Channel::Leave]), std::string("ALICE"));
    // The leaver is not told of its own leave.
    QCOMPARE(h.take(a[Channel::Leave]), std::string());

    // Having left, it hears nothing more of the room.
    for (ConnId id : a.id)
        h.take(id);
    h.in(b[Channel::Leave], "BOB");
    h.in(c[Channel::Chat], "<CAROL> after");
    auto d = h.enter("10.0.0.4", "DAVE");
    h.settle();
    QCOMPARE(h.take(c[Channel::Leave]), std::string("BOB"));
    for (ConnId id : a.id)
        QCOMPARE(h.take(id), std::string());

    // Closing the window announces nothing more; its next Connect starts afresh.
    h.closeAll(a);
    h.advance(3 * h.cfg.grace);
    QCOMPARE(h.take(c[Channel::Leave]), std::string());
    h.take(c[Channel::Roster]);
    h.take(c[Channel::Join]);
    auto again = h.enter("10.0.0.1", "ALICE");
    QCOMPARE(h.take(c[Channel::Roster]), std::string("ALICE"));
    QCOMPARE(h.take(c[Channel::Join]), joined("ALICE"));
    QCOMPARE(h.take(again[Channel::Roster]), std::string("CAROLDAVEALICE"));
    h.in(d[Channel::Chat], "<DAVE> hi");
    h.settle();
    QCOMPARE(h.take(again[Channel::Chat]), std::string("<DAVE> hi"));
}

void TestRoom::reconnectWithinGraceIsNoLeave_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::newRow("old connections close first") << true;
    QTest::newRow("new roster registers first") << false;
}

void TestRoom::reconnectWithinGraceIsNoLeave()
{
    QFETCH(bool, closeFirst);
    Harness h;
    auto a = h.enter("10.0.0.1", "ALICE");
    auto b = h.enter("10.0.0.2", "BOB");
    h.advance(h.cfg.pairWindow);
    QCOMPARE(h.take(b[Channel::Roster]), std::string("ALICEBOB"));
    h.take(b[Channel::Join]);

    Harness::Window a2;
    if (closeFirst) {
        h.closeAll(a);
        a2 = h.enter("10.0.0.1", "ALICE");
    } else {
        // The new window's nickname waits for the old connections to go.
        a2 = h.enter("10.0.0.1", "ALICE");
        h.advance(milliseconds(100));
        h.closeAll(a);
    }
    h.settle();
    QVERIFY(h.logged("back within grace \"ALICE\""));
    QCOMPARE(h.take(a2[Channel::Roster]), std::string("ALICEBOB"));
    // Its own window hears it is in again; the others hear nothing of it.
    QCOMPARE(h.take(a2[Channel::Join]), joined("ALICE"));
    h.advance(3 * h.cfg.grace);
    QCOMPARE(h.take(b[Channel::Leave]), std::string());
    QCOMPARE(h.take(b[Channel::Roster]), std::string());
    QCOMPARE(h.take(b[Channel::Join]), std::string());

    h.in(a2[Channel::Chat], "<ALICE> still me");
    h.settle();
    QCOMPARE(h.take(b[Channel::Chat]), std::string("<ALICE> still me"));
    h.in(a2[Channel::Leave], "ALICE");
    h.settle();
    QCOMPARE(h.take(b[Channel::Leave]), std::string("ALICE"));
}

void TestRoom::forgeriesRefused_data()
{
    // 'A' ALICE's window, 'M' MALLORY's, 'O' another program at ALICE's address
    QTest::addColumn<char>("sender");
    QTest::addColumn<bool>("leftBefore"); // ALICE has sent her leave notice first
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("payload");
    const int chat = int(Channel::Chat), leave = int(Channel::Leave), roster = int(Channel::Roster),
              join = int(Channel::Join);
    QTest::newRow("chat: another user's nickname") << 'A' << false << chat << QByteArray("<BOB> psst");
    QTest::newRow("chat: from another user's window") << 'M' << false << chat << QByteArray("<ALICE> psst");
    QTest::newRow("chat: from another program") << 'O' << false << chat << QByteArray("<ALICE> psst");
    QTest::newRow("chat: after leave") << 'A' << true << chat << QByteArray("<ALICE> psst");
    QTest::newRow("chat: no blank after >") << 'A' << false << chat << QByteArray("<ALICE>psst");
    QTest::newRow("chat: no <") << 'A' << false << chat << QByteArray("ALICE> psst");
    QTest::newRow("chat: garbage") << 'A' << false << chat << QByteArray("\0\x01\xff psst", 8);
    QTest::newRow("leave: from another user's window") << 'M' << false << leave << QByteArray("ALICE");
    QTest::newRow("leave: from another program") << 'O' << false << leave << QByteArray("ALICE");
    QTest::newRow("leave: with a line break") << 'A' << false << leave << QByteArray("ALICE\r\n");
    QTest::newRow("leave: twice") << 'A' << true << leave << QByteArray("ALICE");
    QTest::newRow("leave: someone else") << 'A' << false << leave << QByteArray("BOB");
    QTest::newRow("roster: second nickname") << 'A' << false << roster << QByteArray("ALICE2");
    QTest::newRow("roster: a chat line") << 'O' << false << roster << QByteArray("<ALICE> psst");
    QTest::newRow("join: second nickname") << 'A' << false << join << QByteArray("ALICE2");
    QTest::newRow("join: a chat line") << 'O' << false << join << QByteArray("<ALICE> psst");
    QTest::newRow("join: someone online") << 'O' << false << join << QByteArray("BOB");
}

void TestRoom::forgeriesRefused()
{
    QFETCH(char, sender);
    QFETCH(bool, leftBefore);
    QFETCH(int, channel);
    QFETCH(QByteArray, payload);
    const auto ch = Channel(channel);
    Harness h;
    // CAROL only watches. DAVE and ERIN send what must come next on each channel.
    auto a = h.enter("10.0.0.1", "ALICE");
    auto b = h.enter("10.0.0.2", "BOB");
    auto w = h.enter("10.0.0.3", "CAROL");
    auto d = h.enter("10.0.0.5", "DAVE");
    auto m = h.enter("10.0.0.4", "MALLORY");
    if (leftBefore) {
        h.in(a[Channel::Leave], "ALICE");
        h.settle();
        QCOMPARE(h.take(w[Channel::Leave]), std::string("ALICE"));
    }
    h.writes.clear();
    for (ConnId id : w.id)
        h.take(id);

    const std::string bytes = payload.toStdString();
    const ConnId other = h.next++;
    if (sender == 'O') {
        h.room->open(other, ch, "10.0.0.1", h.now);
        h.in(other, bytes);
    } else {
        h.in((sender == 'A' ? a : m)[ch], bytes);
    }
    h.settle();
    // Refused messages are logged; a stray connection is refused or closed
    // for not saying who it is.
    h.advance(h.cfg.identify);
    if (sender == 'O')
        QVERIFY(
            h.logged("refused client from 10.0.0.1") || h.closed[other].rfind("did not identify", 0) == 0);
    else
        QVERIFY(h.logged("refused "));
    QVERIFY(!h.logged("psst"));

    // Had the refused message gone out, it would be there before these.
    std::string next;
    switch (ch) {
    case Channel::Chat:
        next = "<BOB> next";
        h.in(b[Channel::Chat], next);
        break;
    case Channel::Leave:
        next = "DAVE";
        h.in(d[Channel::Leave], next);
        break;
    case Channel::Roster:
        next = "ERIN";
        h.enter("10.0.0.8", "ERIN");
        break;
    case Channel::Join:
        next = joined("ERIN");
        h.enter("10.0.0.8", "ERIN");
        break;
    }
    h.settle();
    QCOMPARE(h.take(w[ch]), next);
    if (!leftBefore) {
        // ALICE is still online and heard.
        h.in(a[Channel::Chat], "<ALICE> fine");
        h.settle();
        QCOMPARE(h.take(w[Channel::Chat]), std::string("<ALICE> fine"));
    }
}

void TestRoom::nicknameInPieces()
{
    Harness h;
    auto w = h.enter("10.0.0.3", "CAROL");
    h.take(w[Channel::Roster]);
    h.take(w[Channel::Join]);
    auto a = h.open("10.0.0.1");
    // Each piece fills the connection's segment, so the rest may follow.
    const ReadEnd full{1, milliseconds(200), false};
    for (char c : std::string("ALICE")) {
        h.in(a[Channel::Roster], std::string(1, c), full);
        h.in(a[Channel::Join], std::string(1, c), full);
        h.advance(milliseconds(10));
    }
    h.settle();
    QCOMPARE(h.take(w[Channel::Roster]), std::string("ALICE"));
    QCOMPARE(h.take(w[Channel::Join]), joined("ALICE"));
}

void TestRoom::stopTellsEveryJoinChannel()
{
    Harness h;
    auto a = h.enter("10.0.0.1", "ALICE");
    auto unregistered = h.open("10.0.0.2");
    for (ConnId id : a.id)
        h.take(id);
    h.room->stop();
    h.collect();
    for (ConnId id : {a[Channel::Join], unregistered[Channel::Join]})
        QCOMPARE(h.writes[id].back(), sentence::stopping());
    for (ConnId id : {a[Channel::Chat], a[Channel::Roster], a[Channel::Leave]})
        QCOMPARE(h.take(id), std::string());
    for (const auto &w : {a, unregistered})
        for (ConnId id : w.id)
            QVERIFY(h.closed.count(id));
    QCOMPARE(h.room->connections(), std::size_t(0));
}

void TestRoom::logNamesInUtf8_data()
{
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("ascii") << QByteArray("ALICE") << QByteArray("\"ALICE\"");
    QTest::newRow("latin-1 letters") << QByteArray("BJ\xD6RN") << QByteArray("\"BJ\xC3\x96RN\"");
    QTest::newRow("windows-1252 extras")
        << QByteArray("\x80\x8A\x9F") << QByteArray("\"\xE2\x82\xAC\xC5\xA0\xC5\xB8\"");
    QTest::newRow("no-break space") << QByteArray("A\xA0"
                                                  "B")
                                    << QByteArray("\"A\xC2\xA0"
                                                  "B\"");
    QTest::newRow("what draws as nothing, escaped") << QByteArray("A\xAD\x81\x07"
                                                                  "B")
                                                    << QByteArray("\"A\\xAD\\x81\\x07B\"");
    QTest::newRow("quote and backslash escaped") << QByteArray("A\"\\B") << QByteArray("\"A\\x22\\x5CB\"");
}

void TestRoom::logNamesInUtf8()
{
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, logged);
    QCOMPARE(QByteArray::fromStdString(printableNick(nick.toStdString())), logged);
}

QTEST_GUILESS_MAIN(TestRoom)
#include "tst_room.moc"
