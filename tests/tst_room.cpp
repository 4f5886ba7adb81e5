// The room's rules without sockets or real time: what it answers to bytes
// on connections at given moments.
#include <QTest>

#include "Log.h"
#include "Names.h"
#include "Room.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

using namespace tarvolo::server;
using wire::Channel;

namespace {

// A room, a clock, and what the room has said to each connection.
struct Harness {
    // Filled by the callback in log below. It is declared before log and room, so it is destroyed
    // after them and is still there if either writes a line while being torn down.
    std::vector<std::string> logLines;
    // The callback holds this, so a Harness has to stay where it was built; a copy or a moved one
    // would go on writing into the old object's logLines.
    Log log{[this](std::string_view l) { logLines.emplace_back(l); }};
    RoomConfig cfg;
    std::unique_ptr<Room> room;
    // Moves only in Advance(). Everything done between two Advance() calls happens at one and the
    // same moment for the room.
    Time now = Time{} + std::chrono::hours(1);
    // Take() empties an entry here, so a later check sees just what came since. The boundaries
    // between writes are lost; use writes where they matter.
    std::map<ConnId, std::string> sent; // everything, run together
    // One element per write. Take() leaves this map alone, so tests that compare it clear it by
    // hand once their setup is done.
    std::map<ConnId, std::vector<std::string>> writes;
    // The reason the room gave, by connection. Entries stay for the whole test, so count() answers
    // whether the room has ever asked for that close.
    std::map<ConnId, std::string> closed;
    // The last on or off the room asked for. Looking up an id the room has said nothing about
    // through operator[] yields false.
    std::map<ConnId, bool> reading;
    // Ids start at 1, which leaves 0 in a Window to mean that the channel was not opened.
    ConnId next = 1;
    // A transport slow to report ends: the room has asked, the sockets are still there.
    bool holdCloses = false;
    // Roster entries go out only when pullOne() says, and are acknowledged
    // only when deliver() says; otherwise all at once, heard at once.
    bool stepRosters = false;
    // listing holds roster connections that may have entries left to pull; awaiting holds those
    // whose acknowledgement the room has asked to hear of. Being sets, they take a repeated
    // request for one connection as a single one.
    std::set<ConnId> listing, awaiting;

    explicit Harness(RoomConfig c = {}) : cfg(c) { room = std::make_unique<Room>(cfg, log); }

    // Plays the transport: takes what the room wants done, does it, and calls itself again,
    // because pulling, acknowledging and closing may each make the room produce more. It ends when
    // Take() comes back empty. Every helper that feeds the room ends here, while a test that calls
    // the room directly must call Collect() or another helper before it looks at the results.
    void Collect()
    {
        RoomOutput out = room->Take();
        if (out.Empty())
            return;
        // Sends are recorded before the closes are handled below, so a last sentence to a
        // connection that is being refused still shows up in sent and writes.
        for (auto &[id, data] : out.sends) {
            sent[id] += *data;
            writes[id].push_back(*data);
        }
        for (auto &[id, on] : out.reading)
            reading[id] = on;
        // Merged rather than assigned: in stepped mode, requests from earlier rounds may still be
        // waiting for the test to act on them.
        listing.insert(out.rosters.begin(), out.rosters.end());
        awaiting.insert(out.acks.begin(), out.acks.end());
        // As the transport does, one entry at a time, here all at once.
        while (!stepRosters && !listing.empty())
            PullOne(*listing.begin());
        // Runs after the lists have been pulled to their end, so in this mode an acknowledgement
        // comes after all the entries it could cover.
        while (!stepRosters && !awaiting.empty())
            Deliver(*awaiting.begin());
        // With holdCloses the reason is noted but the room is not told that the connection has
        // ended, so for the room it is still there.
        for (auto &[id, why] : out.closes) {
            closed[id] = why;
            if (!holdCloses)
                room->Closed(id, now);
        }
        Collect(); // what the pulls and closes made
    }
    // The next roster entry, once all before it was acknowledged.
    void PullOne(ConnId id)
    {
        // Lets a test pull more often than there are entries; the surplus calls do nothing.
        if (!listing.count(id))
            return;
        // A null result means the list has run out for now. The connection then leaves listing and
        // comes back when the room names it in out.rosters again.
        Bytes b = room->Pull(id);
        if (b) {
            sent[id] += *b;
            writes[id].push_back(*b);
        } else {
            listing.erase(id);
        }
        // In stepped mode a test is the caller, so what the pull led to is collected here.
        // Otherwise Collect() itself is the caller and goes round again on its own.
        if (stepRosters)
            Collect();
    }
    // All sent on this roster connection has been acknowledged.
    void Deliver(ConnId id)
    {
        // erase() returns 0 when the room has not asked about this connection, so Delivered() is
        // called once per request and not unasked.
        if (awaiting.erase(id))
            room->Delivered(id);
        if (stepRosters)
            Collect();
    }
    // One jump and one Tick(), however long the span: waits that run out on the way are all
    // handled at the end time. Tests that care about the steps between advance several times.
    void Advance(milliseconds ms)
    {
        now += ms;
        room->Tick(now);
        Collect();
    }
    // Lets the waits for the rest of a message pass (the tests give 200 ms).
    void Settle() { Advance(milliseconds(201)); }

    // The ids of one client's four connections, stored by wire::indexOf. A channel left out by
    // Open() keeps the 0 from the initialiser.
    struct Window {
        std::array<ConnId, 4> id{};
        ConnId operator[](Channel c) const { return id[wire::indexOf(c)]; }
    };
    // A window's four connections; with `lost`, all but that one (its SYN lost).
    Window Open(const std::string &address, std::optional<Channel> lost = {})
    {
        // All connections open at the same moment, in the order of wire::kChannels. The tests with
        // several windows at one address depend on that order.
        Window w;
        for (const auto &info : wire::kChannels) {
            // An empty optional is unequal to every channel, so without lost nothing is skipped.
            if (info.channel == lost)
                continue;
            w.id[wire::indexOf(info.channel)] = next;
            room->Open(next++, info.channel, address, now);
            Collect();
        }
        return w;
    }
    // Hands over one read. In the order the tests fill it, end holds the size of a full segment,
    // how long to wait for a rest, whether the read filled its buffer, and how many bytes a
    // segment may fall short.
    void In(ConnId id, std::string_view bytes, ReadEnd end = {})
    {
        room->Input(id, bytes, now, end);
        Collect();
    }
    // Connects and registers as a client does, with the name on both the roster and the join
    // connection. The Settle() moves the clock by 201 ms each time, which counts towards every
    // wait and rate under test.
    Window Enter(const std::string &address, const std::string &nick)
    {
        Window w = Open(address);
        In(w[Channel::Roster], nick);
        In(w[Channel::Join], nick);
        Settle();
        return w;
    }
    // Returns what came since the last Take() and empties it. Comparing the result with an empty
    // string is how the tests show that nothing was sent in between.
    std::string Take(ConnId id) { return std::exchange(sent[id], {}); }
    // The writes as Qt types, so that they compare directly with a data column. Nothing is
    // consumed.
    QList<QByteArray> Writes(ConnId id)
    {
        QList<QByteArray> got;
        for (const std::string &w : writes[id])
            got << QByteArray::fromStdString(w);
        return got;
    }
    // The room hears of all four ends at one moment before anything is collected, as when a whole
    // window goes away.
    void CloseAll(const Window &w)
    {
        for (ConnId id : w.id)
            room->Closed(id, now);
        Collect();
    }
    // Searches every line logged since the harness was built, the setup included.
    bool Logged(std::string_view needle) const
    {
        return std::any_of(logLines.begin(), logLines.end(),
            [&](const std::string &l) { return l.find(needle) != std::string::npos; });
    }
};

std::string joined(const std::string &nick) { return nick + " has joined the room."; }

} // namespace

// Qt Test runs each slot, and where a slot of the same name ending in _data exists, runs it once
// for every row made there. Tests that need a room build their own Harness, so no slot depends on
// another having run first.
class TestRoom : public QObject {
    Q_OBJECT

private slots:
    void nicknameKeys_data();
    void nicknameKeys();
    void registrationAnswersRosterAndJoin();
    void chatFraming_data();
    void chatFraming();
    void segmentsShortByOptions_data();
    void segmentsShortByOptions();
    void restAfterAGap_data();
    void restAfterAGap();
    void bytesSharedByAnAddress();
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
    void chatConnectionLateJoinsItsWindow();
    void chatAndJoinLateJoinTheirWindow();
    void lateChatOfTwoWindowsOnOneMachine();
    void loneChatJoinsTheWindowItsLineNames_data();
    void loneChatJoinsTheWindowItsLineNames();
    void connectionLateAfterLeaveRegistersNobody();
    void neighbourCannotSteal_data();
    void neighbourCannotSteal();
    void newestClaimGetsTheNameAtReconnect();
    void refusedNamesToldOnJoinChannel_data();
    void refusedNamesToldOnJoinChannel();
    void joinAnnouncedOnceOnEveryJoinConnection();
    void leavePassedBareToOthers();
    void lateLinesUnderTheName_data();
    void lateLinesUnderTheName();
    void leaveNeverBeforeItsEntry_data();
    void leaveNeverBeforeItsEntry();
    void leaveWaitsForTheLeaveConnection();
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
    // Byte arrays rather than QString, because nicknames are bytes in windows-1252 and a
    // conversion on the way could change them.
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("lower and upper case") << QByteArray("anna") << QByteArray("ANNA") << true;
    QTest::newRow("trailing blank") << QByteArray("ANNA ") << QByteArray("ANNA") << true;
    QTest::newRow("no-break space inside") << QByteArray("AN\xa0NA") << QByteArray("AN NA") << true;
    // In windows-1252, 0xE9 and 0xC9 are the small and capital form of the same accented letter,
    // so folding has to reach beyond ASCII.
    QTest::newRow("windows-1252 accents") << QByteArray("jos\xe9") << QByteArray("JOS\xc9") << true;
    QTest::newRow("leading blank counts") << QByteArray(" ANNA") << QByteArray("ANNA") << false;
    QTest::newRow("other letters") << QByteArray("ANNE") << QByteArray("ANNA") << false;
}

void TestRoom::nicknameKeys()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, same);
    // Both names must pass before their keys mean anything. The key decides whether two names
    // count as one user's; 256 is the longest name allowed, in bytes.
    const NickCheck ka = checkNick(a.toStdString(), 256), kb = checkNick(b.toStdString(), 256);
    QVERIFY(ka.Ok() && kb.Ok());
    QCOMPARE(ka.key == kb.key, same);
    // The A after the soft hyphen is written \x41 because a plain A would be read as one more hex
    // digit of \xad. The last entries show that angle brackets are refused anywhere in a name,
    // since they mark off the name in a chat line.
    for (const char *bad : {"", " ", "\xa0\xa0", "AN\nNA", "AN\x7fNA", "A\x81", "<BOB> hi", "\xad\x41NNA",
             "ANNA\xad", "ANNA> I agree", "A<B"})
        QVERIFY2(!checkNick(bad, 256).Ok(), bad);
    // One byte past the limit of 256.
    QVERIFY(!checkNick(std::string(257, 'A'), 256).Ok());
}

void TestRoom::registrationAnswersRosterAndJoin()
{
    Harness h;
    auto a = h.Enter("10.0.0.1", "ANNA");
    // ANNA finds herself on her own list. Taking it here leaves just the later BOB for the check
    // further down.
    QCOMPARE(h.Take(a[Channel::Roster]), std::string("ANNA"));
    QCOMPARE(h.Take(a[Channel::Join]), std::string("ANNA has joined the room."));
    auto b = h.Enter("10.0.0.2", "BOB");
    // Each name a write of its own, in the order they came; the join once for all.
    QCOMPARE(h.writes[b[Channel::Roster]], (std::vector<std::string>{"ANNA", "BOB"}));
    // The same two entries run together, because a roster entry carries no separator: the write
    // boundaries are what keep the names apart.
    QCOMPARE(h.Take(b[Channel::Roster]), std::string("ANNABOB"));
    QCOMPARE(h.Take(a[Channel::Roster]), std::string("BOB"));
    QCOMPARE(h.Take(a[Channel::Join]), std::string("BOB has joined the room."));
    QCOMPARE(h.Take(b[Channel::Join]), std::string("BOB has joined the room."));
    QCOMPARE(h.room->UsersOnline(), std::size_t(2));
}

void TestRoom::chatFraming_data()
{
    // Pieces arrive one after another with no time between them; "~" lets
    // a retransmission's time pass. `segment`: the connection's full segment.
    QTest::addColumn<QList<QByteArray>>("pieces");
    // 0 stands for no known segment size, and -1 for a read that filled its buffer. The test turns
    // both into a ReadEnd.
    QTest::addColumn<int>("segment");
    // Counted before the final wait, which tells a line relayed straight away from one held back
    // for a possible rest.
    QTest::addColumn<int>("atOnce"); // lines relayed when the last piece is in
    QTest::addColumn<QList<QByteArray>>("relayed");
    using L = QList<QByteArray>;
    QTest::newRow("whole") << L{"<ANNA> hi"} << 0 << 1 << L{"<ANNA> hi"};
    // 9 bytes with segments of 4 make two full ones and one byte over. The short last segment
    // shows that the sender had no more to send, so the line goes out without waiting.
    QTest::newRow("short of a segment ends the line") << L{"<ANNA> hi"} << 4 << 1 << L{"<ANNA> hi"};
    // The reads of 4 and 4 bytes end on full segments and are held; the single byte after them is
    // short and completes the line.
    QTest::newRow("full segments wait for the rest") << L{"<ANN", "A> h", "i"} << 4 << 1 << L{"<ANNA> hi"};
    // 8 bytes are exactly two segments of 4, so more may follow. The line goes out when the wait
    // has passed.
    QTest::newRow("ends on a full segment: waits") << L{"<ANNA> h"} << 4 << 0 << L{"<ANNA> h"};
    // The wait runs out after the first 8 bytes, so they are relayed as a line. The tail then has
    // no name of its own and gets the sender's, rather than being dropped.
    QTest::newRow("late tail under the sender's name")
        << L{"<ANNA> h", "~", "ere"} << 4 << 2 << L{"<ANNA> h", "<ANNA> ere"};
    QTest::newRow("read that filled its buffer waits") << L{"<ANNA> hi"} << -1 << 0 << L{"<ANNA> hi"};
    // The sender's own prefix inside a read begins a new line, which is how lines that arrived
    // together are told apart.
    QTest::newRow("two lines in one read")
        << L{"<ANNA> one<ANNA> two"} << 0 << 2 << L{"<ANNA> one", "<ANNA> two"};
    // Carriage return and line feed each become a blank, so what looks like a line from BOB stays
    // inside ANNA's and cannot show up as a line of its own.
    QTest::newRow("line breaks become blanks")
        << L{"<ANNA> hi\r\n<BOB> pw"} << 0 << 1 << L{"<ANNA> hi  <BOB> pw"};
    QTest::newRow("another name refused") << L{"<BOB> hi"} << 0 << 0 << L{};
    QTest::newRow("text without a name: under the sender's")
        << L{"junk<ANNA> ok"} << 0 << 2 << L{"<ANNA> junk", "<ANNA> ok"};
    QTest::newRow("no <: under the sender's") << L{"ANNA> hi"} << 0 << 1 << L{"<ANNA> ANNA> hi"};
    // The length 5 is given because the data starts with a NUL. Of the three blanks expected after
    // the name, one belongs to the prefix and two replace the control bytes; 0xFF is a letter in
    // windows-1252 and stays.
    QTest::newRow("garbage: under the sender's, blanked")
        << L{QByteArray("\0\x01\xff x", 5)} << 0 << 1 << L{"<ANNA>   \xff x"};
    // Pieces that could still grow into the sender's prefix are held even with no segment size
    // known. Once the prefix is whole, "hello" makes a line, and " there", coming in a read of its
    // own, makes another with its leading blank kept.
    QTest::newRow("a byte at a time: each piece under the name")
        << L{"<", "A", "NNA", ">", " ", "hello", " there"} << 0 << 2 << L{"<ANNA> hello", "<ANNA>  there"};
    // "<3" cannot become the sender's prefix, so it is text like any other tail.
    QTest::newRow("late tail that starts with <")
        << L{"<ANNA> h", "~", "<3"} << 4 << 2 << L{"<ANNA> h", "<ANNA> <3"};
    // The part under the other name is dropped up to where the sender's own prefix begins; the
    // rest of the read still counts.
    QTest::newRow("posing part refused, then own line") << L{"<BOB> x<ANNA> ok"} << 0 << 1 << L{"<ANNA> ok"};
    // A piece of the prefix alone carries no message, so it is not relayed even after the wait.
    QTest::newRow("half a prefix") << L{"<ANN"} << 0 << 0 << L{};
    QTest::newRow("message of blanks") << L{"<ANNA>    "} << 0 << 1 << L{"<ANNA>    "};
    QTest::newRow("brackets in the message") << L{"<ANNA> hi > you <3"} << 0 << 1 << L{"<ANNA> hi > you <3"};
    QTest::newRow("windows-1252 bytes") << L{"<ANNA> caf\xE9 \x80 5"} << 0 << 1 << L{"<ANNA> caf\xE9 \x80 5"};
    // The 17 counts past the NUL inside the data. Four control bytes become blanks, while the
    // printable "[2J" after the escape byte stays.
    QTest::newRow("NUL, ESC, backspace, bell become blanks")
        << L{QByteArray("<ANNA> a\0b\x1b[2Jc\x08\x07", 17)} << 0 << 1 << L{"<ANNA> a b [2Jc  "};
    // The blank is part of the prefix. Without it the text names somebody but is no chat line, and
    // it is refused rather than put under the sender's name.
    QTest::newRow("no blank after >") << L{"<ANNA>hi"} << 0 << 0 << L{};
}

void TestRoom::chatFraming()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, segment);
    QFETCH(int, atOnce);
    QFETCH(QList<QByteArray>, relayed);
    Harness h;
    auto a = h.Enter("10.0.0.1", "ANNA");
    auto w = h.Enter("10.0.0.3", "WATCH");
    // Connected but never registered: it still hears the chat, which the loop further down checks.
    auto unregistered = h.Open("10.0.0.4");
    // Drops what the three windows were sent while entering, so that writes holds chat alone.
    h.writes.clear();
    // A negative segment becomes size 0 with the flag for a filled buffer set. "~" then advances
    // by exactly this wait, so a wait must end on its limit and not just after it.
    ReadEnd end{std::size_t(std::max(segment, 0)), milliseconds(200), segment < 0};
    for (const QByteArray &p : pieces) {
        if (p == "~")
            h.Advance(end.wait);
        else
            h.In(a[Channel::Chat], p.toStdString(), end);
    }
    // Taken before Settle(), so lines still held for a rest are not in this count.
    QCOMPARE(int(h.writes[w[Channel::Chat]].size()), atOnce);
    // After this nothing may be held any more, and the full list is compared. The log check below
    // skips the 7 bytes of "<ANNA> " because the name may be logged while the text may not.
    h.Settle();
    // Everyone hears it, the sender too.
    for (ConnId to : {w[Channel::Chat], a[Channel::Chat], unregistered[Channel::Chat]})
        QCOMPARE(h.Writes(to), relayed);
    // Chat content is never logged.
    for (const QByteArray &line : relayed)
        QVERIFY(!h.Logged(line.mid(7).toStdString()));
}

void TestRoom::segmentsShortByOptions_data()
{
    // Segments of 8 bytes, each 2 short while the peer reports a loss.
    QTest::addColumn<QByteArray>("first"); // the first read
    QTest::addColumn<int>("slack");
    QTest::addColumn<QList<QByteArray>>("relayed"); // once the rest came at once after it
    using L = QList<QByteArray>;
    // 12 bytes are two segments of 8 - 2 = 6, so both may be full ones made shorter, and the rest
    // is waited for.
    QTest::newRow("two short segments wait") << QByteArray("<ANNA> hi th") << 2 << L{"<ANNA> hi there"};
    // 13 bytes lie between 12 (two segments at 6) and 16 (two at 8), so two segments cut short by
    // the options remain possible.
    QTest::newRow("one full, one short") << QByteArray("<ANNA> hi the") << 2 << L{"<ANNA> hi there"};
    // 10 bytes are more than one full segment of 8 and fewer than two of 6. The last segment was
    // really short, so the line ends here and the rest becomes a second line.
    QTest::newRow("shorter than that ends the line")
        << QByteArray("<ANNA> hi ") << 2 << L{"<ANNA> hi ", "<ANNA> there"};
    // The same 12 bytes without slack: no multiple of 8, so the read ends the line at once.
    QTest::newRow("no loss: full segments only")
        << QByteArray("<ANNA> hi th") << 0 << L{"<ANNA> hi th", "<ANNA> ere"};
}

void TestRoom::segmentsShortByOptions()
{
    QFETCH(QByteArray, first);
    QFETCH(int, slack);
    QFETCH(QList<QByteArray>, relayed);
    Harness h;
    auto a = h.Enter("10.0.0.1", "ANNA");
    auto w = h.Enter("10.0.0.3", "WATCH");
    h.writes.clear();
    const ReadEnd end{8, milliseconds(200), false, std::size_t(slack)};
    h.In(a[Channel::Chat], first.toStdString(), end);
    // The second read is whatever first left over of the 15-byte line, for example "ere" after 12
    // bytes. No time passes between the two, so a split shows that the first read was taken as
    // complete.
    h.In(a[Channel::Chat], QByteArray("<ANNA> hi there").mid(first.size()).toStdString(), end);
    h.Settle();
    QCOMPARE(h.Writes(w[Channel::Chat]), relayed);
}

void TestRoom::restAfterAGap_data()
{
    // A line ends on a full segment; the short wait passes. `gap`: the
    // transport has seen segments come ahead of a missing one. `restAt`:
    // when the rest comes, in ms after the read (-1: never).
    QTest::addColumn<bool>("gap");
    QTest::addColumn<int>("restAt");
    QTest::addColumn<QList<QByteArray>>("relayed");
    using L = QList<QByteArray>;
    QTest::newRow("nothing missing: the short wait ends it") << false << -1 << L{"<ANNA> h"};
    QTest::newRow("nothing missing, rest after the wait") << false << 100 << L{"<ANNA> h", "<ANNA> ere"};
    // The short wait of 20 ms runs out at a moment when a missing segment is known, so the line is
    // kept open. The rest at 100 ms then joins it.
    QTest::newRow("a gap: waits on for the resend") << true << 100 << L{"<ANNA> here"};
    // The longest wait is the quietGap of 500 ms set in the test; after it the front goes out
    // alone.
    QTest::newRow("a gap that never fills: given up at the longest wait") << true << -1 << L{"<ANNA> h"};
}

void TestRoom::restAfterAGap()
{
    QFETCH(bool, gap);
    QFETCH(int, restAt);
    QFETCH(QList<QByteArray>, relayed);
    RoomConfig cfg;
    cfg.quietGap = milliseconds(500);
    Harness h(cfg);
    // The probe reads gap by reference. That variable is declared before the harness and so
    // outlives it.
    h.room->SetGapProbe([&](ConnId) { return gap; });
    auto a = h.Enter("10.0.0.1", "ANNA");
    auto w = h.Enter("10.0.0.3", "WATCH");
    h.writes.clear();
    const ReadEnd end{4, milliseconds(20), false};
    // 8 bytes are two full segments of 4, so the line is held for a possible rest.
    h.In(a[Channel::Chat], "<ANNA> h", end);
    h.Advance(milliseconds(30));
    // 30 ms is past the short wait of 20. Without a gap the line must be out by now; with one it
    // must still be held.
    QCOMPARE(h.writes[w[Channel::Chat]].empty(), gap);
    if (restAt >= 0) {
        // 30 ms have gone already, so with restAt 100 this adds 70.
        h.Advance(milliseconds(restAt - 30));
        h.In(a[Channel::Chat], "ere", ReadEnd{4, milliseconds(20), false});
    }
    // Longer than quietGap, so whatever was still held has been given up and sent by now.
    h.Advance(milliseconds(600));
    QCOMPARE(h.Writes(w[Channel::Chat]), relayed);
}

void TestRoom::bytesSharedByAnAddress()
{
    RoomConfig cfg;
    cfg.userBytesBurst = 64 * 1024;
    // One address may send 96 KiB at once and one user 64 KiB, so a single sender cannot use up
    // the share of its address, but two together can.
    cfg.addressBytesBurst = 96 * 1024;
    cfg.userBytesRate = cfg.addressBytesRate = 16 * 1024;
    Harness h(cfg);
    auto reader = h.Enter("10.0.0.9", "READER");
    std::vector<Harness::Window> senders;
    for (const char *nick : {"S0", "S1", "S2"})
        senders.push_back(h.Enter("10.0.0.1", nick));
    // Each sends its burst of lines of 16 KiB: within the lines allowed,
    // over the bytes its address may send at once.
    for (std::size_t s = 0; s < senders.size(); ++s) {
        const std::string prefix = "<S" + std::to_string(s) + "> ";
        std::string lines;
        // Ten lines of exactly 16 KiB, prefix included, make 160 KiB per sender. The body length
        // leaves out the prefix so that the sums below come out even.
        for (int i = 0; i < 10; ++i)
            lines += prefix + std::string(16 * 1024 - prefix.size(), char('a' + i));
        h.In(senders[s][Channel::Chat], lines, ReadEnd{0, milliseconds(0), false});
    }
    auto relayed = [&] { return h.writes[reader[Channel::Chat]].size(); };
    // 96 / 16 = 6 lines out of the 30 sent; the others are held, not lost.
    QCOMPARE(relayed(), std::size_t(6)); // 96 KiB: the address's burst
    // Even a sender whose own share is not spent must stop being read when the address as a whole
    // is over its limit.
    for (auto &w : senders)
        QCOMPARE(h.reading[w[Channel::Chat]], false);
    // Then the address's rate, shared: a line a second; nothing is dropped.
    h.Advance(milliseconds(3100));
    QCOMPARE(relayed(), std::size_t(9));
    // 21 lines are left, and at one a second they take 21 s of these 30.
    for (int i = 0; i < 30; ++i)
        h.Advance(milliseconds(1000));
    QCOMPARE(relayed(), std::size_t(30));
    // Reading has to be switched on again once the held lines are gone, or the connections would
    // stay silent for good.
    for (auto &w : senders)
        QCOMPARE(h.reading[w[Channel::Chat]], true);
    // A user elsewhere has a share of its own.
    h.In(reader[Channel::Chat], "<READER> " + std::string(16000, 'r'));
    QCOMPARE(relayed(), std::size_t(31));
}

void TestRoom::longLineGoesInParts()
{
    Harness h;
    auto a = h.Enter("10.0.0.1", "ANNA");
    h.writes.clear();
    std::string text;
    // Numbers that keep counting up make every word different, so a part that was lost, repeated
    // or swapped would show when the text is put together again.
    for (int i = 0; text.size() < 40000; ++i)
        text += std::to_string(i) + ' ';
    h.In(a[Channel::Chat], "<ANNA> " + text);
    h.Settle();
    std::string rebuilt;
    // Each part has to stand as a line of its own: it starts with the sender's prefix (rfind from
    // position 0 tests just that) and fits maxLine, the prefix counted in.
    for (const std::string &part : h.writes[a[Channel::Chat]]) {
        QVERIFY(part.rfind("<ANNA> ", 0) == 0);
        QVERIFY(part.size() <= h.cfg.maxLine);
        // Cut at a blank, never inside a word.
        if (rebuilt.size() + part.size() - 7 < text.size())
            QCOMPARE(part.back(), ' ');
        // Takes off the 7 bytes of "<ANNA> " so that the parts join up to the original text.
        rebuilt += part.substr(7);
    }
    QCOMPARE(h.writes[a[Channel::Chat]].size(), std::size_t(3));
    QCOMPARE(rebuilt, text);
}

void TestRoom::earlyInputNeverRelayed()
{
    Harness h;
    auto w = h.Enter("10.0.0.3", "WATCH");
    // Empties what was sent on the leave channel so far, so the later check covers this test's
    // input alone.
    h.Take(w[Channel::Leave]);
    // The window is connected but has not said its name, so what comes on its chat and leave
    // connections belongs to nobody yet.
    auto a = h.Open("10.0.0.1");
    // Whoever sent these, it was before the window was in.
    h.In(a[Channel::Chat], "<ANNA> early");
    h.In(a[Channel::Leave], "ANNA");
    h.Settle();
    h.In(a[Channel::Roster], "ANNA");
    h.In(a[Channel::Join], "ANNA");
    h.Settle();
    // The early bytes are dropped with a note in the log. They are not kept and replayed when the
    // window registers.
    QVERIFY(h.Logged("before its window registered"));
    h.In(a[Channel::Chat], "<ANNA> now");
    h.Settle();
    QCOMPARE(h.writes[w[Channel::Chat]], std::vector<std::string>{"<ANNA> now"});
    QCOMPARE(h.Take(w[Channel::Leave]), std::string());
    // WATCH and ANNA: the early leave notice must not put ANNA out once she has registered.
    QCOMPARE(h.room->UsersOnline(), std::size_t(2));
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
    // All ten lines arrive in a single read, so five of them are already in the room when the
    // limit is reached and have to be kept there.
    h.In(a[Channel::Chat], lines);
    h.Settle();
    // The 201 ms of Settle() earn 0.4 of a line at 2 a second, not enough for a sixth.
    QCOMPARE(h.writes[a[Channel::Chat]].size(), std::size_t(5)); // the burst
    QCOMPARE(h.reading[a[Channel::Chat]], false);
    // 3 s at 2 lines a second cover the five that were held.
    h.Advance(milliseconds(3000));
    h.Settle();
    QCOMPARE(h.writes[a[Channel::Chat]].size(), std::size_t(10));
    QCOMPARE(h.reading[a[Channel::Chat]], true);
    // One log line per spell of throttling, not one per line held back.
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
    // No answer yet: the first window may be about to close, as in a reconnect, so the second one
    // is kept waiting for the takeover time.
    QCOMPARE(h.Take(second[Channel::Join]), std::string());
    h.Advance(h.cfg.takeover);
    // The first window is still there when the wait ends, so the newcomer is told on its join
    // channel and closed, and the first one is left alone.
    QCOMPARE(h.Take(second[Channel::Join]), sentence::nameTaken("ANNA"));
    QVERIFY(h.closed.count(second[Channel::Roster]));
    QVERIFY(!h.closed.count(a[Channel::Roster]));

    // A reconnect: the old window closes while the new one waits.
    auto again = h.Enter("10.0.0.1", "ANNA");
    // The old connections end before the takeover wait of the new window is over, which gives the
    // name to the window that is waiting.
    for (Channel ch : {Channel::Chat, Channel::Roster, Channel::Leave, Channel::Join})
        h.room->Closed(a[ch], h.now);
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
        h.room->Closed(a[ch], h.now);
    // Ten milliseconds short of the grace: the others must not hear of a leave yet, because the
    // user may still reconnect.
    h.Advance(h.cfg.grace - milliseconds(10));
    QCOMPARE(h.Take(b[Channel::Leave]), std::string());
    // Now 10 ms past the grace, so the leave goes out.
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
    // Connections that say no name are closed when the identify time is up, all four channels
    // alike.
    h.Advance(h.cfg.identify);
    for (ConnId id : a.id)
        QVERIFY(h.closed.count(id));
}

void TestRoom::perAddressCapAndReservedSlots()
{
    RoomConfig cfg;
    // Eight connections are two whole windows. Of the 40 slots 8 are reserved, so once 32 are
    // taken only addresses holding fewer than 4 are let in.
    cfg.perAddress = 8;
    cfg.connectionSlots = 40;
    cfg.reserved = 8;
    cfg.fewPerAddress = 4;
    Harness h(cfg);
    h.Enter("10.0.0.1", "A1");
    h.Enter("10.0.0.1", "A2");
    // This would be the ninth connection of its address. The refusal is read on the join channel,
    // where the tests look for every such sentence.
    auto third = h.Open("10.0.0.1");
    QCOMPARE(h.Take(third[Channel::Join]), sentence::tooManyConnections());
    // Others fill up to the reserve; then only addresses holding few get in.
    for (int i = 0; i < 4; ++i) {
        h.Enter("10.0.1." + std::to_string(i), "B" + std::to_string(i) + "X");
        h.Enter("10.0.1." + std::to_string(i), "B" + std::to_string(i) + "Y");
    }
    // 8 from the first address and 3 * 8 from the next three make 32. The fourth gets its first
    // window in from the reserve, 36 in all, and then holds 4, so its second window is refused.
    QCOMPARE(h.room->Connections(), std::size_t(36)); // the last window of 10.0.1.3 refused
    // This address is also at its own cap of 8, yet it is told that the server is full: past the
    // reserve line that answer comes first.
    auto full = h.Open("10.0.1.0");
    QCOMPARE(h.Take(full[Channel::Join]), sentence::serverFull());
    // An address with nothing open may still use the last 4 slots.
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
    // Refused connections are now asked to close but never reported closed, so they stay in
    // Connections().
    h.holdCloses = true;
    // A hoarder fills its share, then goes on; its rejects are not yet gone.
    for (int i = 0; i < 10; ++i)
        h.Open("10.0.0.9");
    // The hoarder has opened 40 connections; 8 fill its share and the others are rejects that
    // linger. The plain count is thus at the slot limit already.
    QVERIFY(h.room->Connections() >= 16);
    // ALICE still gets in, which shows that slots are counted without the rejects: 8 held plus her
    // 4 make 12, within the 16 - 4 open to everybody.
    auto a = h.Enter("10.0.0.1", "ALICE");
    QCOMPARE(h.Take(a[Channel::Join]), std::string("ALICE has joined the room."));
}

void TestRoom::registrationRateLimited()
{
    RoomConfig cfg;
    cfg.registerBurst = 3;
    // One registration a minute, after a burst of three.
    cfg.registerRate = 1.0 / 60;
    Harness h(cfg);
    for (int i = 0; i < 3; ++i) {
        auto w = h.Enter("10.0.0.1", "U" + std::to_string(i));
        QCOMPARE(h.Take(w[Channel::Join]), "U" + std::to_string(i) + " has joined the room.");
    }
    // The address has used its three. The few hundred milliseconds spent in Enter() earn next to
    // nothing at this rate.
    auto refused = h.Enter("10.0.0.1", "LATE");
    QCOMPARE(h.Take(refused[Channel::Join]), sentence::tooManyLogins());
    // Another address is not held up.
    auto other = h.Enter("10.0.0.2", "OTHER");
    QCOMPARE(h.Take(other[Channel::Join]), std::string("OTHER has joined the room."));
    // One minute earns exactly one registration, which LATER uses.
    h.Advance(std::chrono::minutes(1));
    auto later = h.Enter("10.0.0.1", "LATER");
    QCOMPARE(h.Take(later[Channel::Join]), std::string("LATER has joined the room."));
}

void TestRoom::twoWindowsOneAfterTheOtherArePaired()
{
    Harness h;
    auto w = h.Enter("10.0.0.3", "WATCH");
    // Two windows on one machine, the second right after the first.
    auto a = h.Open("10.0.0.1");
    // All eight connections come from one address at one moment, so time cannot tell the two
    // windows apart; the order of opening has to.
    auto b = h.Open("10.0.0.1");
    for (Channel ch : {Channel::Roster, Channel::Join}) {
        h.In(a[ch], "ANNA");
        h.In(b[ch], "BOB");
    }
    h.Settle();
    // A chat line is relayed only from a connection that belongs to the named user, so both lines
    // getting through shows that each chat connection went to the right window.
    h.In(a[Channel::Chat], "<ANNA> mine");
    h.In(b[Channel::Chat], "<BOB> mine");
    h.Settle();
    QCOMPARE(h.writes[w[Channel::Chat]], (std::vector<std::string>{"<ANNA> mine", "<BOB> mine"}));
}

void TestRoom::chatConnectionLateJoinsItsWindow()
{
    Harness h;
    auto w = h.Enter("10.0.0.3", "WATCH");
    // Its chat connection's SYN was lost: the other three came first.
    auto a = h.Open("10.0.0.1", Channel::Chat);
    h.In(a[Channel::Roster], "ANNA");
    h.In(a[Channel::Join], "ANNA");
    h.Settle();
    // The room goes on meanwhile: the window is listed, and shown the line when it can be.
    h.In(w[Channel::Chat], "<WATCH> hello anna");
    h.Advance(milliseconds(1000));
    const ConnId chat = h.next++;
    h.room->Open(chat, Channel::Chat, "10.0.0.1", h.now);
    h.Collect();
    // The held line is there as soon as the connection opens, before it has sent anything: it goes
    // to the one window at this address that lacks a chat connection.
    QCOMPARE(h.Take(chat), std::string("<WATCH> hello anna"));
    h.Take(w[Channel::Chat]);
    h.In(chat, "<ANNA> late but mine");
    h.Settle();
    QCOMPARE(h.writes[w[Channel::Chat]].back(), std::string("<ANNA> late but mine"));
    QCOMPARE(h.Take(chat), std::string("<ANNA> late but mine"));
}

void TestRoom::chatAndJoinLateJoinTheirWindow()
{
    Harness h;
    auto w = h.Enter("10.0.0.3", "WATCH");
    // Two SYNs of one window lost: its chat and its join connection come late.
    const ConnId roster = h.next++, leave = h.next++;
    h.room->Open(roster, Channel::Roster, "10.0.0.1", h.now);
    h.room->Open(leave, Channel::Leave, "10.0.0.1", h.now);
    // The roster connection alone is enough to register ANNA.
    h.In(roster, "ANNA");
    h.Settle();
    h.Advance(milliseconds(1000));
    const ConnId chat = h.next++, join = h.next++;
    h.room->Open(chat, Channel::Chat, "10.0.0.1", h.now);
    h.room->Open(join, Channel::Join, "10.0.0.1", h.now);
    h.In(join, "ANNA");
    h.Settle();
    h.Take(w[Channel::Chat]);
    h.In(chat, "<ANNA> late, both");
    h.Settle();
    QCOMPARE(h.Take(w[Channel::Chat]), std::string("<ANNA> late, both"));
    // WATCH and ANNA: the name arriving later on the join connection belongs to the registration
    // already made and adds no second user.
    QCOMPARE(h.room->UsersOnline(), std::size_t(2));
}

void TestRoom::lateChatOfTwoWindowsOnOneMachine()
{
    Harness h;
    auto w = h.Enter("10.0.0.3", "WATCH");
    // Two windows connect at once on one machine; the first one's chat SYN
    // is lost, so the second one's chat comes right after the first's join.
    auto a = h.Open("10.0.0.1", Channel::Chat);
    // When the second window's chat connection opens, the first window is the one lacking a chat.
    // Giving it to ANNA for good would leave BOB's lines refused.
    auto b = h.Open("10.0.0.1");
    for (Channel ch : {Channel::Roster, Channel::Join}) {
        h.In(a[ch], "ANNA");
        h.In(b[ch], "BOB");
    }
    h.Settle();
    h.Advance(milliseconds(1000));
    const ConnId chat = h.next++;
    h.room->Open(chat, Channel::Chat, "10.0.0.1", h.now);
    h.Collect();
    h.Take(w[Channel::Chat]);
    // BOB speaks first, on the connection that could have been mistaken for ANNA's.
    h.In(b[Channel::Chat], "<BOB> mine");
    h.In(chat, "<ANNA> mine");
    h.Settle();
    QCOMPARE(h.writes[w[Channel::Chat]], (std::vector<std::string>{"<BOB> mine", "<ANNA> mine"}));
    // Both lines coming through is not enough; neither may have been refused on the way either.
    QVERIFY(!h.Logged("refused"));
}

void TestRoom::loneChatJoinsTheWindowItsLineNames_data()
{
    // The chat connection, after the window's other three; -1: before them,
    // longer ago than the pair window.
    QTest::addColumn<int>("openedAfterMs");
    QTest::addColumn<bool>("relayed");
    // The window's chat ACK was lost: the server has it once its first line comes.
    QTest::newRow("the window's own, its ACK lost") << 250 << true;
    QTest::newRow("a neighbour's, waiting from before") << -1 << false;
}

void TestRoom::loneChatJoinsTheWindowItsLineNames()
{
    QFETCH(int, openedAfterMs);
    QFETCH(bool, relayed);
    Harness h;
    auto w = h.Enter("10.0.0.3", "WATCH");
    const ConnId chat = h.next++;
    if (openedAfterMs < 0) {
        h.room->Open(chat, Channel::Chat, "10.0.0.1", h.now);
        // Makes the lone connection older than the pair window, so it can no longer count as part
        // of the window opened next.
        h.Advance(h.cfg.pairWindow + milliseconds(500));
    }
    auto a = h.Open("10.0.0.1", Channel::Chat);
    h.In(a[Channel::Roster], "ANNA");
    h.In(a[Channel::Join], "ANNA");
    // Said while ANNA is registered but has no chat connection; the room has to keep it for her.
    h.In(w[Channel::Chat], "<WATCH> hello anna");
    h.Settle();
    if (openedAfterMs >= 0) {
        // Settle() has used 201 ms already, so for 250 another 49 are added.
        h.Advance(milliseconds(openedAfterMs) - milliseconds(201));
        h.room->Open(chat, Channel::Chat, "10.0.0.1", h.now);
        h.Collect();
    }
    h.Take(w[Channel::Chat]);
    h.In(chat, "<ANNA> first");
    h.Settle();
    // The line names ANNA in both rows. What decides is how long the connection had been open
    // before her window came, not the name alone.
    QCOMPARE(h.Take(w[Channel::Chat]), std::string(relayed ? "<ANNA> first" : ""));
    // What the room said before it came reaches the window with it.
    if (relayed)
        QCOMPARE(h.Take(chat), std::string("<WATCH> hello anna<ANNA> first"));
}

void TestRoom::connectionLateAfterLeaveRegistersNobody()
{
    Harness h;
    auto w = h.Enter("10.0.0.3", "WATCH");
    // Its roster connection's SYN was lost; the user chose Disconnect
    // before the resent SYN came through.
    auto a = h.Open("10.0.0.1", Channel::Roster);
    // The join connection registers ANNA, so there is a user who can leave although the roster
    // connection is missing.
    h.In(a[Channel::Join], "ANNA");
    h.Settle();
    h.In(a[Channel::Leave], "ANNA");
    h.Settle();
    QCOMPARE(h.room->UsersOnline(), std::size_t(1));
    for (ConnId id : w.id)
        h.Take(id);
    h.Advance(milliseconds(1000));
    const ConnId roster = h.next++;
    // The late connection says a name that was registered a second ago and has left. It must be
    // seen as a remainder of that window, not as a new user.
    h.room->Open(roster, Channel::Roster, "10.0.0.1", h.now);
    h.In(roster, "ANNA");
    h.Settle();
    // Long enough for both waits: being closed for not registering, and getting the name after
    // waiting for it.
    h.Advance(h.cfg.identify + h.cfg.takeover);
    QCOMPARE(h.room->UsersOnline(), std::size_t(1));
    QCOMPARE(h.Take(w[Channel::Roster]), std::string());
    QCOMPARE(h.Take(w[Channel::Join]), std::string());
    QCOMPARE(h.Take(roster), std::string()); // who left hears nothing
    QVERIFY(!h.closed.count(roster)); // the window keeps it until its next Connect
}

void TestRoom::neighbourCannotSteal_data()
{
    // The enum travels as an int, so the column needs no metatype of its own; the test casts it
    // back.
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
    auto w = h.Enter("10.0.0.3", "WATCH");
    for (ConnId id : w.id)
        h.Take(id);
    // A shared computer: the neighbour's connection waits, then the window connects.
    const ConnId n = h.next++;
    // A single connection from the same address, already there when the window's four arrive, so
    // the room has a wrong one to choose from.
    h.room->Open(n, Channel(channel), "10.0.0.1", h.now);
    h.Advance(milliseconds(200));
    auto a = h.Open("10.0.0.1");
    if (!early.isEmpty())
        h.In(n, early.toStdString());
    // Whatever was sent early, the window's own registration must go through as usual.
    h.In(a[Channel::Roster], "ANNA");
    h.In(a[Channel::Join], "ANNA");
    h.Settle();
    if (!late.isEmpty())
        h.In(n, late.toStdString());
    h.Settle();
    // If the neighbour's claim to the name was put on hold, it is decided within this time.
    h.Advance(h.cfg.takeover);
    h.In(a[Channel::Chat], "<ANNA> mine");
    h.Settle();

    // The window is in and heard; nothing of the neighbour's went out.
    QCOMPARE(h.Take(w[Channel::Chat]), std::string("<ANNA> mine"));
    QCOMPARE(h.Take(w[Channel::Leave]), std::string());
    QCOMPARE(h.Take(w[Channel::Roster]), std::string("ANNA"));
    QCOMPARE(h.Take(w[Channel::Join]), joined("ANNA"));
    QCOMPARE(h.room->UsersOnline(), std::size_t(2));
}

void TestRoom::newestClaimGetsTheNameAtReconnect()
{
    Harness h;
    auto w = h.Enter("10.0.0.3", "WATCH");
    auto a = h.Enter("10.0.0.1", "ANNA");
    // Past the pair window, so the next connection from this address is not taken for a part of
    // ANNA's window.
    h.Advance(h.cfg.pairWindow);
    // A neighbour's roster connection asks for the name first; then the
    // window reconnects, and its old connections close.
    const ConnId n = h.next++;
    h.room->Open(n, Channel::Roster, "10.0.0.1", h.now);
    h.In(n, "ANNA");
    h.Settle();
    // Now two claims wait for a name that is still in use: the neighbour's single connection and,
    // later, the whole window.
    auto again = h.Enter("10.0.0.1", "ANNA");
    // The name comes free. It goes to the later claim, and the earlier one is closed.
    h.CloseAll(a);
    h.Advance(h.cfg.takeover);
    QCOMPARE(h.Take(again[Channel::Join]), joined("ANNA"));
    QVERIFY(h.closed.count(n));
    h.Take(w[Channel::Chat]);
    h.In(again[Channel::Chat], "<ANNA> back");
    h.Settle();
    QCOMPARE(h.Take(w[Channel::Chat]), std::string("<ANNA> back"));
}

void TestRoom::refusedNamesToldOnJoinChannel_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("sentence");
    // The sentence repeats the name as the client sent it, lower case or trailing blank included,
    // not as the user online spells it.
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
    // The literal is split because the A of ALICE would otherwise be read as a hex digit belonging
    // to \xad.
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
    auto a = h.Enter("10.0.0.1", "ALICE");
    auto w = h.Enter("10.0.0.3", "CAROL");
    // Sets the first ALICE apart in time, so that a second window from her own address is not
    // paired with her connections.
    h.Advance(h.cfg.pairWindow);
    h.Take(w[Channel::Join]);
    h.Take(w[Channel::Roster]);

    // As a window sends it: roster and join, right after connecting.
    auto m = h.Enter(source.toStdString(), nick.toStdString());
    h.Advance(h.cfg.takeover); // a second window on one machine waits this long
    QCOMPARE(QByteArray::fromStdString(h.Take(m[Channel::Join])), sentence);
    for (ConnId id : m.id)
        QVERIFY(h.closed.count(id));
    // The log names the address of the refused client, which is how an operator can tell who it
    // was.
    QVERIFY(h.Logged("refused client from " + source.toStdString()));

    // The first ALICE is untouched: still online, still heard, never left.
    QCOMPARE(h.Take(w[Channel::Roster]), std::string());
    QCOMPARE(h.Take(w[Channel::Join]), std::string());
    h.In(a[Channel::Chat], "<ALICE> still here");
    h.Settle();
    QCOMPARE(h.Take(w[Channel::Chat]), std::string("<ALICE> still here"));
    // The leave still works, so the refused namesake has not taken over or broken the first
    // registration.
    h.In(a[Channel::Leave], "ALICE");
    h.Settle();
    QCOMPARE(h.Take(w[Channel::Leave]), std::string("ALICE"));
}

void TestRoom::joinAnnouncedOnceOnEveryJoinConnection()
{
    Harness h;
    auto a = h.Open("10.0.0.1");
    auto b = h.Open("10.0.0.2");
    // None of the three has registered. The join connection hears announcements from the moment it
    // is open.
    auto silent = h.Open("10.0.0.3");
    h.In(a[Channel::Join], "ALICE");
    h.Settle();
    for (ConnId id : {a[Channel::Join], b[Channel::Join], silent[Channel::Join]})
        QCOMPARE(h.Take(id), joined("ALICE"));
    // Its roster nickname is the same registration: no second announcement.
    h.In(a[Channel::Roster], "ALICE");
    h.Settle();
    // Just her own name: the other two windows have not said theirs and are on no list.
    QCOMPARE(h.Take(a[Channel::Roster]), std::string("ALICE"));
    QCOMPARE(h.Take(b[Channel::Join]), std::string());
}

void TestRoom::leavePassedBareToOthers()
{
    Harness h;
    auto a = h.Enter("10.0.0.1", "ALICE");
    auto b = h.Enter("10.0.0.2", "BOB");
    auto c = h.Enter("10.0.0.3", "CAROL");
    h.In(a[Channel::Leave], "ALICE");
    h.Settle();
    // One write holding the bare name, with no sentence around it as on the join channel.
    QCOMPARE(h.writes[b[Channel::Leave]], std::vector<std::string>{"ALICE"});
    QCOMPARE(h.Take(c[Channel::Leave]), std::string("ALICE"));
    // The leaver is not told of its own leave.
    QCOMPARE(h.Take(a[Channel::Leave]), std::string());

    // Having left, it hears nothing more of the room.
    for (ConnId id : a.id)
        h.Take(id);
    // A leave, a chat line and a newcomer together give something to send on each of the four
    // channels.
    h.In(b[Channel::Leave], "BOB");
    h.In(c[Channel::Chat], "<CAROL> after");
    auto d = h.Enter("10.0.0.4", "DAVE");
    h.Settle();
    QCOMPARE(h.Take(c[Channel::Leave]), std::string("BOB"));
    for (ConnId id : a.id)
        QCOMPARE(h.Take(id), std::string());

    // Closing the window announces nothing more; its next Connect starts afresh.
    h.CloseAll(a);
    // Three times the grace: closing connections whose user has already left must not start a
    // second leave.
    h.Advance(3 * h.cfg.grace);
    QCOMPARE(h.Take(c[Channel::Leave]), std::string());
    h.Take(c[Channel::Roster]);
    h.Take(c[Channel::Join]);
    auto again = h.Enter("10.0.0.1", "ALICE");
    QCOMPARE(h.Take(c[Channel::Roster]), std::string("ALICE"));
    QCOMPARE(h.Take(c[Channel::Join]), joined("ALICE"));
    // The order of registration: BOB is gone, and ALICE comes after DAVE because she left properly
    // and counts as new. Compare a return within the grace, which keeps the old place.
    QCOMPARE(h.Take(again[Channel::Roster]), std::string("CAROLDAVEALICE"));
    h.In(d[Channel::Chat], "<DAVE> hi");
    h.Settle();
    QCOMPARE(h.Take(again[Channel::Chat]), std::string("<DAVE> hi"));
}

void TestRoom::lateLinesUnderTheName_data()
{
    // What the window did before its last bytes on the chat connection came.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QList<QByteArray>>("relayed");
    using L = QList<QByteArray>;
    QTest::newRow("closed its roster and join") << "closed" << L{"<ANNA> bye"};
    QTest::newRow("connected again within the grace") << "reconnected" << L{"<ANNA> bye"};
    QTest::newRow("sent its leave notice between a line's front and rest") << "left" << L{"<ANNA> bye"};
    QTest::newRow("closed, and the grace is over") << "gone" << L{};
}

void TestRoom::lateLinesUnderTheName()
{
    QFETCH(QString, before);
    QFETCH(QList<QByteArray>, relayed);
    Harness h;
    auto a = h.Enter("10.0.0.1", "ANNA");
    auto w = h.Enter("10.0.0.3", "WATCH");
    h.Advance(h.cfg.pairWindow);
    h.writes.clear();
    // The old connection stays open in every row; what changes is the state of the user it belongs
    // to.
    const ConnId chat = a[Channel::Chat];
    if (before == "left") {
        // Ends on a full segment: its rest may follow.
        h.In(chat, "<ANNA> b", ReadEnd{4, milliseconds(200), false});
        // The front, 8 bytes of two full segments, is still held when the leave arrives. The rest
        // must join it and go out under the name all the same.
        h.In(a[Channel::Leave], "ANNA");
        h.In(chat, "ye");
    } else {
        // Only roster and join close. The last chat bytes may still be under way, since the
        // connections deliver independently of one another.
        h.room->Closed(a[Channel::Roster], h.now);
        h.room->Closed(a[Channel::Join], h.now);
        // The name now belongs to a new window, but the old chat connection still speaks for the
        // same user.
        if (before == "reconnected")
            h.Enter("10.0.0.1", "ANNA");
        // One millisecond past the grace the user has left, and the line is dropped.
        if (before == "gone")
            h.Advance(h.cfg.grace + milliseconds(1));
        h.In(chat, "<ANNA> bye");
    }
    h.Settle();
    QList<QByteArray> got;
    for (const std::string &line : h.writes[w[Channel::Chat]])
        got << QByteArray::fromStdString(line);
    QCOMPARE(got, relayed);
}

void TestRoom::leaveNeverBeforeItsEntry_data()
{
    // A newcomer's list is going out, one entry at a time, when X joins.
    QTest::addColumn<int>("pulledBefore"); // entries of the newcomer's list out before X joins
    QTest::addColumn<int>("pulledAfter"); // and after, before X leaves
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<QStringList>("roster"); // the newcomer's, in the end
    QTest::addColumn<bool>("leaveAtOnce"); // the newcomer hears the leave before the ack
    QTest::addColumn<bool>("leaveAfterAck");
    const QStringList withX = {"ANNA", "BOB", "NEW", "X"}, withoutX = {"ANNA", "BOB", "NEW"};
    // The newcomer's list is ANNA, BOB, NEW. One entry is out when X joins, so X is added behind
    // the two still to come and must not be sent separately as well.
    QTest::newRow("joins while the list goes out: listed once") << 1 << 0 << false << withX << false << false;
    // The newcomer never learns of X, so a leave would name somebody it has not heard of.
    QTest::newRow("joins and leaves before its entry: neither goes")
        << 1 << 0 << true << withoutX << false << false;
    // Three pulls empty the first list and the fourth sends X. The other connection could overtake
    // it, so the leave is kept until the entry is acknowledged.
    QTest::newRow("leaves while its entry is unacknowledged: the leave waits")
        << 3 << 1 << true << withX << false << true;
    // The fifth pull finds nothing left, but asking for it means that everything before was
    // acknowledged, so the leave can go at once.
    QTest::newRow("leaves after its entry was heard: at once") << 3 << 2 << true << withX << true << true;
}

void TestRoom::leaveNeverBeforeItsEntry()
{
    QFETCH(int, pulledBefore);
    QFETCH(int, pulledAfter);
    QFETCH(bool, leaves);
    QFETCH(QStringList, roster);
    QFETCH(bool, leaveAtOnce);
    QFETCH(bool, leaveAfterAck);
    Harness h;
    h.Enter("10.0.0.1", "ANNA");
    h.Enter("10.0.0.2", "BOB");
    // Switched on after ANNA and BOB are in, so their lists have gone out in full and just the
    // newcomer's is stepped.
    h.stepRosters = true;
    auto n = h.Enter("10.0.0.9", "NEW");
    const ConnId list = n[Channel::Roster];
    for (int i = 0; i < pulledBefore; ++i)
        h.PullOne(list);
    auto x = h.Enter("10.0.0.4", "X");
    for (int i = 0; i < pulledAfter; ++i)
        h.PullOne(list);
    if (leaves) {
        h.In(x[Channel::Leave], "X");
        h.Settle();
    }
    // Takes what the newcomer has heard so far. That is why the second check expects nothing more
    // in the row where the leave has already gone out.
    QCOMPARE(h.Take(n[Channel::Leave]), std::string(leaveAtOnce ? "X" : ""));
    // More pulls than the longest list needs; PullOne() ignores the surplus.
    for (int i = 0; i < 6; ++i)
        h.PullOne(list);
    h.Deliver(list);
    QCOMPARE(h.Take(n[Channel::Leave]), std::string(leaveAfterAck && !leaveAtOnce ? "X" : ""));
    QStringList got;
    for (const std::string &e : h.writes[list])
        got << QString::fromStdString(e);
    QCOMPARE(got, roster);
}

void TestRoom::leaveWaitsForTheLeaveConnection()
{
    Harness h;
    auto x = h.Enter("10.0.0.4", "X");
    // The newcomer's roster is listed before its leave connection is there.
    const ConnId chat = h.next++, roster = h.next++, leave = h.next++;
    h.room->Open(chat, Channel::Chat, "10.0.0.9", h.now);
    h.room->Open(roster, Channel::Roster, "10.0.0.9", h.now);
    h.In(roster, "NEW");
    h.Settle();
    // X has been listed for the newcomer, so from here on it is owed the leave if X goes.
    QCOMPARE(h.Take(roster), std::string("XNEW"));
    h.In(x[Channel::Leave], "X");
    h.Settle();
    // The leave that was kept goes out as soon as the connection is there.
    h.room->Open(leave, Channel::Leave, "10.0.0.9", h.now);
    h.Collect();
    QCOMPARE(h.Take(leave), std::string("X"));
}

void TestRoom::reconnectWithinGraceIsNoLeave_data()
{
    // 'c' old connections close first, 'r' the new roster registers first,
    // 'i' each channel closed right before it reopens, as the window does.
    QTest::addColumn<char>("order");
    QTest::addColumn<bool>("soon"); // within the pair window of the first Connect
    QTest::newRow("old connections close first") << 'c' << false;
    QTest::newRow("new roster registers first") << 'r' << false;
    QTest::newRow("each channel closed and reopened") << 'i' << false;
    QTest::newRow("each channel closed and reopened, soon") << 'i' << true;
}

void TestRoom::reconnectWithinGraceIsNoLeave()
{
    QFETCH(char, order);
    QFETCH(bool, soon);
    Harness h;
    auto a = h.Enter("10.0.0.1", "ALICE");
    auto b = h.Enter("10.0.0.2", "BOB");
    // 100 ms keeps the reconnect inside the pair window, where new connections could be mistaken
    // for late ones of the old window.
    h.Advance(soon ? milliseconds(100) : h.cfg.pairWindow);
    QCOMPARE(h.Take(b[Channel::Roster]), std::string("ALICEBOB"));
    h.Take(b[Channel::Join]);

    Harness::Window a2;
    if (order == 'c') {
        h.CloseAll(a);
        a2 = h.Enter("10.0.0.1", "ALICE");
    } else if (order == 'i') {
        for (const auto &info : wire::kChannels) {
            // The index is taken from the old window and used for both, so each channel's new
            // connection replaces its own predecessor.
            const auto i = wire::indexOf(info.channel);
            h.room->Closed(a.id[i], h.now);
            a2.id[i] = h.next;
            h.room->Open(h.next++, info.channel, "10.0.0.1", h.now);
            h.Collect();
        }
        h.In(a2[Channel::Roster], "ALICE");
        h.In(a2[Channel::Join], "ALICE");
    } else {
        // The new window's nickname waits for the old connections to go.
        a2 = h.Enter("10.0.0.1", "ALICE");
        // The new window has now asked for the name while the old one still holds it; closing the
        // old connections lets it in.
        h.Advance(milliseconds(100));
        h.CloseAll(a);
    }
    h.Settle();
    QVERIFY(h.Logged("back within grace \"ALICE\""));
    // ALICE still stands before BOB: a return within the grace keeps the registration and its
    // place on the list.
    QCOMPARE(h.Take(a2[Channel::Roster]), std::string("ALICEBOB"));
    // Its own window hears it is in again; the others hear nothing of it.
    QCOMPARE(h.Take(a2[Channel::Join]), joined("ALICE"));
    // A leave wrongly started by the old connections closing would have gone out by now.
    h.Advance(3 * h.cfg.grace);
    QCOMPARE(h.Take(b[Channel::Leave]), std::string());
    QCOMPARE(h.Take(b[Channel::Roster]), std::string());
    QCOMPARE(h.Take(b[Channel::Join]), std::string());

    h.In(a2[Channel::Chat], "<ALICE> still me");
    h.Settle();
    QCOMPARE(h.Take(b[Channel::Chat]), std::string("<ALICE> still me"));
    // A proper leave on the new connection still reaches the others, so the returning window is
    // fully tied to the user.
    h.In(a2[Channel::Leave], "ALICE");
    h.Settle();
    QCOMPARE(h.Take(b[Channel::Leave]), std::string("ALICE"));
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
    // The leave notice ends the right to speak, even on the user's own connection.
    QTest::newRow("chat: after leave") << 'A' << true << chat << QByteArray("<ALICE> psst");
    QTest::newRow("chat: no blank after >") << 'A' << false << chat << QByteArray("<ALICE>psst");
    QTest::newRow("leave: from another user's window") << 'M' << false << leave << QByteArray("ALICE");
    QTest::newRow("leave: from another program") << 'O' << false << leave << QByteArray("ALICE");
    // A notice must be the bare name; with a line break it is refused, and ALICE is still online
    // afterwards.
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
    auto a = h.Enter("10.0.0.1", "ALICE");
    auto b = h.Enter("10.0.0.2", "BOB");
    auto w = h.Enter("10.0.0.3", "CAROL");
    auto d = h.Enter("10.0.0.5", "DAVE");
    auto m = h.Enter("10.0.0.4", "MALLORY");
    if (leftBefore) {
        h.In(a[Channel::Leave], "ALICE");
        h.Settle();
        QCOMPARE(h.Take(w[Channel::Leave]), std::string("ALICE"));
    }
    // Clears the setup from writes, and the loop below it from CAROL's sent, so her next bytes are
    // what this row caused.
    h.writes.clear();
    for (ConnId id : w.id)
        h.Take(id);

    const std::string bytes = payload.toStdString();
    // Drawn in every row, but opened only for 'O'. For the other senders the id stays unused.
    const ConnId other = h.next++;
    if (sender == 'O') {
        h.room->Open(other, ch, "10.0.0.1", h.now);
        h.In(other, bytes);
    } else {
        h.In((sender == 'A' ? a : m)[ch], bytes);
    }
    h.Settle();
    // Refused messages are logged; a stray connection is refused or closed
    // for not saying who it is.
    h.Advance(h.cfg.identify);
    if (sender == 'O')
        QVERIFY(
            h.Logged("refused client from 10.0.0.1") || h.closed[other].rfind("did not identify", 0) == 0);
    else
        QVERIFY(h.Logged("refused "));
    // "psst" is the text of the forged lines. The log may say that something was refused, but not
    // what it said.
    QVERIFY(!h.Logged("psst"));

    // Had the refused message gone out, it would be there before these.
    std::string next;
    // Makes one legitimate event on the same channel. CAROL must then have exactly that and
    // nothing before it, which proves the forgery was not passed on without waiting for an
    // absence.
    switch (ch) {
    case Channel::Chat:
        next = "<BOB> next";
        h.In(b[Channel::Chat], next);
        break;
    case Channel::Leave:
        next = "DAVE";
        h.In(d[Channel::Leave], next);
        break;
    case Channel::Roster:
        next = "ERIN";
        h.Enter("10.0.0.8", "ERIN");
        break;
    case Channel::Join:
        next = joined("ERIN");
        h.Enter("10.0.0.8", "ERIN");
        break;
    }
    h.Settle();
    QCOMPARE(h.Take(w[ch]), next);
    // Skipped in the rows where ALICE has already left, since her line would rightly be refused
    // there.
    if (!leftBefore) {
        // ALICE is still online and heard.
        h.In(a[Channel::Chat], "<ALICE> fine");
        h.Settle();
        QCOMPARE(h.Take(w[Channel::Chat]), std::string("<ALICE> fine"));
    }
}

void TestRoom::nicknameInPieces()
{
    Harness h;
    auto w = h.Enter("10.0.0.3", "CAROL");
    h.Take(w[Channel::Roster]);
    h.Take(w[Channel::Join]);
    auto a = h.Open("10.0.0.1");
    // Each piece fills the connection's segment, so the rest may follow.
    const ReadEnd full{1, milliseconds(200), false};
    for (char c : std::string("ALICE")) {
        h.In(a[Channel::Roster], std::string(1, c), full);
        h.In(a[Channel::Join], std::string(1, c), full);
        // Five steps of 10 ms stay well within the wait of 200, so the name is complete only when
        // Settle() has passed.
        h.Advance(milliseconds(10));
    }
    h.Settle();
    QCOMPARE(h.Take(w[Channel::Roster]), std::string("ALICE"));
    QCOMPARE(h.Take(w[Channel::Join]), joined("ALICE"));
}

void TestRoom::stopTellsEveryJoinChannel()
{
    Harness h;
    auto a = h.Enter("10.0.0.1", "ALICE");
    auto unregistered = h.Open("10.0.0.2");
    for (ConnId id : a.id)
        h.Take(id);
    // Called on the room directly, so Collect() has to follow for the sentences and closes to be
    // recorded.
    h.room->Stop();
    h.Collect();
    // The registered and the unregistered window are told alike.
    for (ConnId id : {a[Channel::Join], unregistered[Channel::Join]})
        QCOMPARE(h.writes[id].back(), sentence::stopping());
    for (ConnId id : {a[Channel::Chat], a[Channel::Roster], a[Channel::Leave]})
        QCOMPARE(h.Take(id), std::string());
    for (const auto &w : {a, unregistered})
        for (ConnId id : w.id)
            QVERIFY(h.closed.count(id));
    // Collect() has reported every close back to the room, and none is left over.
    QCOMPARE(h.room->Connections(), std::size_t(0));
}

void TestRoom::logNamesInUtf8_data()
{
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("ascii") << QByteArray("ALICE") << QByteArray("\"ALICE\"");
    // 0xD6 becomes the two bytes C3 96, so the log is valid UTF-8 although the names arrive in
    // windows-1252.
    QTest::newRow("latin-1 letters") << QByteArray("BJ\xD6RN") << QByteArray("\"BJ\xC3\x96RN\"");
    // These three lie in the range where windows-1252 differs from Latin-1: 0x80 is the euro sign,
    // E2 82 AC in UTF-8, and the other two are letters.
    QTest::newRow("windows-1252 extras")
        << QByteArray("\x80\x8A\x9F") << QByteArray("\"\xE2\x82\xAC\xC5\xA0\xC5\xB8\"");
    // A no-break space is converted and not escaped. The literals are split before the B, which
    // would otherwise count as a hex digit.
    QTest::newRow("no-break space") << QByteArray("A\xA0"
                                                  "B")
                                    << QByteArray("\"A\xC2\xA0"
                                                  "B\"");
    QTest::newRow("what draws as nothing, escaped") << QByteArray("A\xAD\x81\x07"
                                                                  "B")
                                                    << QByteArray("\"A\\xAD\\x81\\x07B\"");
    // Both are escaped because the name stands in quotes and a backslash begins an escape;
    // otherwise a name could look like the end of the quotes or like an escaped byte.
    QTest::newRow("quote and backslash escaped") << QByteArray("A\"\\B") << QByteArray("\"A\\x22\\x5CB\"");
}

void TestRoom::logNamesInUtf8()
{
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, logged);
    // The quotes are part of what printableNick() returns.
    QCOMPARE(QByteArray::fromStdString(printableNick(nick.toStdString())), logged);
}

// Supplies main() with a QCoreApplication and no GUI. The moc file has to be included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRoom)
#include "tst_room.moc"
