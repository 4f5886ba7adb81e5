// The socket layer against loopback servers of the test's own.
#include "net/AnsiCodec.h"
#include "net/Winsock.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <utility>

#include <sys/socket.h>

using net::Winsock;

namespace {

// Each test has an address of its own, so the suite can run beside others.
QHostAddress addr(int n) { return QHostAddress(QStringLiteral("127.0.10.%1").arg(n)); }

// Counts the three events of one control from the moment it is built. The counts run on over Close
// and a new Connect, so a second successful connection shows as connected.count() == 2.
struct Spies {
    explicit Spies(Winsock &w)
        : connected(&w, &Winsock::ConnectEvent),
          arrived(&w, &Winsock::DataArrival),
          failed(&w, &Winsock::Error)
    {
    }
    QSignalSpy connected, arrived, failed;
};

// The tests listen without naming a port and let the system choose one, so it has to be read back
// from the server.
void pointAt(Winsock &w, const QTcpServer &srv)
{
    w.SetRemoteHost(srv.serverAddress().toString());
    w.SetRemotePort(srv.serverPort());
}

// Waits with the event loop running, so that the client's side of the connection can move on too.
// Gives null after 5 seconds without a connection.
QTcpSocket *acceptOne(QTcpServer &srv)
{
    if (!QTest::qWaitFor([&] { return srv.hasPendingConnections(); }, 5000))
        return nullptr;
    return srv.nextPendingConnection();
}

// Stops waiting once n bytes are there, but returns everything received: fewer than n if the time
// ran out, more if extra bytes came along. Callers compare the whole result, so both cases show as
// a mismatch.
QByteArray readExactly(QTcpSocket *s, qsizetype n, int timeoutMs = 10000)
{
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got.append(s->readAll());
            return got.size() >= n;
        },
        timeoutMs);
    got.append(s->readAll());
    return got;
}

// Connects and waits for the event; the peer socket belongs to the server.
QTcpSocket *establish(Winsock &w, QTcpServer &srv, Spies &spies)
{
    // Only for the first connection of a control, since it waits for a count of exactly 1. Tests
    // that reconnect call acceptOne themselves and wait for 2.
    pointAt(w, srv);
    if (w.Connect())
        return nullptr;
    QTcpSocket *peer = acceptOne(srv);
    if (!peer || !QTest::qWaitFor([&] { return spies.connected.count() == 1; }, 5000))
        return nullptr;
    return peer;
}

} // namespace

// Drives the socket control against real servers on loopback addresses. Connect and SendData
// return an error when they refuse at once and nothing when they accept; what happens later
// arrives as ConnectEvent, DataArrival or Error from the event loop. Most tests build the control
// and its Spies, reach the server through establish or pointAt, and then read the counts. The
// recurring concern is that an event must belong to the connection now open, and that Close makes
// the control free for another Connect.
class TestWinsock : public QObject {
    Q_OBJECT
private slots:
    void connectSendReceive();
    void refusedComesFromEventLoop();
    void refusedAtOnce_data();
    void refusedAtOnce();
    void sendRefusedWhenClosed();
    void closeWithUnsentDataThenReconnect();
    void eventsOfClosedConnectionDropped();
    void queuedEventsRecheckedOnDelivery_data();
    void queuedEventsRecheckedOnDelivery();
    void serverCloseIsSilent_data();
    void serverCloseIsSilent();
    void allByteValuesRoundTrip();
    void largeTransfersArriveWhole();
    void arrivalsSurviveNestedLoop();
    void connectEventPrecedesEarlyData();
    void dataTakenCarriesTheRawBytes();
};

void TestWinsock::connectSendReceive()
{
    QTcpServer srv;
    QVERIFY(srv.listen(addr(1)));
    Winsock w;
    Spies spies(w);
    pointAt(w, srv);
    // No error here only means that the attempt has begun, not that the server has answered.
    QVERIFY(!w.Connect());
    QCOMPARE(spies.connected.count(), 0); // never from inside the call

    // Qt would queue this and send it once connected; it must be refused.
    const auto early = w.SendData(QStringLiteral("early"));
    QVERIFY(early);
    QCOMPARE(early->number, qint16(10057));

    QTcpSocket *peer = acceptOne(srv);
    QVERIFY(peer);
    QTRY_COMPARE(spies.connected.count(), 1);
    // The control keeps its Qt socket as a child object, which lets the test look at its options.
    auto *inner = w.findChild<QTcpSocket *>();
    QVERIFY(inner);
    // Small chat lines go out at once instead of being held back to be joined with later ones.
    QCOMPARE(inner->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    QVERIFY(!w.SendData(QStringLiteral("<BOB> hello")));
    QVERIFY(!w.SendData(QStringLiteral(" again")));
    // Handed to the system at once, not when the event loop next runs: the
    // peer's blocking wait below runs no loop.
    QByteArray sent;
    // The two lines are 11 and 6 bytes, 17 in all, and may arrive in one piece or several. The
    // loop ends early if 2 seconds pass with nothing to read, and the comparison then fails.
    while (sent.size() < 17 && peer->waitForReadyRead(2000))
        sent += peer->readAll();
    QCOMPARE(sent, QByteArray("<BOB> hello again"));

    peer->write("world");
    QTRY_COMPARE(spies.arrived.count(), 1);
    // DataArrival carries the number of waiting bytes, here the 5 of "world".
    QCOMPARE(spies.arrived.at(0).at(0).value<qint32>(), 5);
    QCOMPARE(w.GetData(), QStringLiteral("world"));
    // The first read took everything, so a second one finds nothing and is no error.
    QCOMPARE(w.GetData(), QString());
    QCOMPARE(spies.failed.count(), 0);
}

void TestWinsock::refusedComesFromEventLoop()
{
    quint16 port;
    {
        // Listening for a moment yields a port the system had free. Once the probe goes out of
        // scope nobody listens there, and a connection to it is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(addr(2)));
        port = probe.serverPort();
    }
    Winsock w;
    Spies spies(w);
    w.SetRemoteHost(addr(2).toString());
    w.SetRemotePort(port);
    QVERIFY(!w.Connect());
    // The refusal may not be reported from inside Connect, whose caller would not be expecting it
    // yet.
    QCOMPARE(spies.failed.count(), 0);
    QTRY_COMPARE(spies.failed.count(), 1);
    QCOMPARE(spies.failed.at(0).at(0).value<qint16>(), qint16(10061));
    QCOMPARE(spies.failed.at(0).at(1).toString(), QStringLiteral("The server refused the connection."));
    QCOMPARE(spies.connected.count(), 0);

    // A failed control stays in use until closed.
    const auto again = w.Connect();
    QVERIFY(again);
    QCOMPARE(again->number, qint16(10056));
    w.Close();
    QVERIFY(!w.Connect());
    QTRY_COMPARE(spies.failed.count(), 2);
}

void TestWinsock::refusedAtOnce_data()
{
    QTest::addColumn<QString>("host");
    // Wider than the 16 bits of a real port, so that -1 and 65536 reach the control as they are.
    // Cut to 16 bits they would turn into 65535 and 0.
    QTest::addColumn<qint32>("port");
    QTest::addColumn<int>("number");
    const QString ok = addr(3).toString();
    QTest::newRow("empty") << QString() << 10420 << 11001;
    QTest::newRow("one blank") << QStringLiteral(" ") << 10420 << 11001;
    QTest::newRow("blank inside") << QStringLiteral("chat server") << 10420 << 11001;
    // The address in this row and the next is valid apart from the blank, so the control must
    // refuse it and not trim it.
    QTest::newRow("leading blank") << QStringLiteral(" ") + ok << 10420 << 11001;
    QTest::newRow("trailing blank") << ok + QStringLiteral(" ") << 10420 << 11001;
    QTest::newRow("tab") << QStringLiteral("a\tb") << 10420 << 11001;
    QTest::newRow("line break") << QStringLiteral("host\n") << 10420 << 11001;
    QTest::newRow("control") << QStringLiteral("ho\x01st") << 10420 << 11001;
    QTest::newRow("no-break space") << QStringLiteral("a\u00A0b") << 10420 << 11001;
    QTest::newRow("zero width") << QStringLiteral("a\u200Bb") << 10420 << 11001;
    QTest::newRow("empty label") << QStringLiteral("a..b") << 10420 << 11001;
    QTest::newRow("slash") << QStringLiteral("a/b") << 10420 << 11001;
    // 300 is more than a byte can hold, so this is no address. It must not be tried as a host name
    // either.
    QTest::newRow("bad quad") << QStringLiteral("300.1.2.3") << 10420 << 11001;
    QTest::newRow("five parts") << QStringLiteral("1.2.3.4.5") << 10420 << 11001;
    // A label in a host name may have 63 characters at most; this one has 64.
    QTest::newRow("long label") << QString(64, QLatin1Char('a')) + QStringLiteral(".lan") << 10420 << 11001;
    QTest::newRow("port 0") << ok << 0 << 10022;
    QTest::newRow("port 65536") << ok << 65536 << 10022;
    QTest::newRow("negative port") << ok << -1 << 10022;
}

void TestWinsock::refusedAtOnce()
{
    QFETCH(QString, host);
    QFETCH(qint32, port);
    QFETCH(int, number);
    Winsock w;
    Spies spies(w);
    w.SetRemoteHost(host);
    w.SetRemotePort(port);
    // The setters keep even a bad value unchanged; it is Connect that judges it.
    QCOMPARE(w.RemoteHost(), host);
    QCOMPARE(w.RemotePort(), port);
    const auto err = w.Connect();
    QVERIFY(err);
    QCOMPARE(err->number, qint16(number));
    QVERIFY(!err->description.isEmpty());
    // Gives the event loop time to deliver anything queued, because an error that was returned
    // must not be announced a second time as an event.
    QTest::qWait(20);
    QCOMPARE(spies.failed.count() + spies.connected.count(), 0);
    // Nothing started, so the control is still free.
    w.SetRemoteHost(addr(3).toString());
    w.SetRemotePort(1);
    // It is enough that the attempt starts; how it ends is not looked at.
    QVERIFY(!w.Connect());
}

void TestWinsock::sendRefusedWhenClosed()
{
    QTcpServer srv;
    QVERIFY(srv.listen(addr(11)));
    Winsock w;
    Spies spies(w);
    QCOMPARE(w.SendData(QStringLiteral("x"))->number, qint16(10057));
    w.Close(); // closing a closed control does nothing
    QTcpSocket *peer = establish(w, srv, spies);
    QVERIFY(peer);
    w.Close();
    QCOMPARE(w.SendData(QStringLiteral("x"))->number, qint16(10057));
    // The peer notices the close by itself, and the empty read after it shows that the refused "x"
    // was never sent.
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(peer->readAll(), QByteArray());
}

void TestWinsock::closeWithUnsentDataThenReconnect()
{
    QTcpServer srv;
    QVERIFY(srv.listen(addr(4)));
    Winsock w;
    Spies spies(w);
    QTcpSocket *first = establish(w, srv, spies);
    QVERIFY(first);

    // Far more than the system's buffers take at once: most of it is still
    // queued when Close comes.
    const qsizetype big = 32 * 1024 * 1024;
    // The whole 32 MiB is accepted without an error, although it cannot have been delivered yet.
    QVERIFY(!w.SendData(QString(big, QLatin1Char('x'))));
    w.Close();
    // Directly after Close, with no turn of the event loop in between: unsent data of the old
    // connection must not keep the control busy.
    QVERIFY(!w.Connect());

    QTcpSocket *second = acceptOne(srv);
    QVERIFY(second);
    QTRY_COMPARE(spies.connected.count(), 2);
    QVERIFY(!w.SendData(QStringLiteral("again")));
    // Nothing but the new text may arrive here; an x left over from the old queue would come first
    // and spoil the comparison.
    QCOMPARE(readExactly(second, 5), QByteArray("again"));

    QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
    // Close drops what is still queued, so the first peer gets only a part of the 32 MiB.
    QVERIFY(first->readAll().size() < big);
    QCOMPARE(spies.failed.count(), 0);
}

void TestWinsock::eventsOfClosedConnectionDropped()
{
    QTcpServer srv;
    QVERIFY(srv.listen(addr(5)));
    quint16 deadPort;
    {
        // Shares the address with srv, which keeps its own port, so deadPort is sure to be a
        // different one.
        QTcpServer probe;
        QVERIFY(probe.listen(addr(5)));
        deadPort = probe.serverPort();
    }
    Winsock w;
    Spies spies(w);

    // A refusal, however early Qt reports it, belongs to a connection that is
    // gone once Close returns.
    w.SetRemoteHost(addr(5).toString());
    w.SetRemotePort(deadPort);
    QVERIFY(!w.Connect());
    w.Close();

    // The server writes before the client has seen its connection; the client
    // closes in its Connect handler, so neither the waiting data nor its
    // arrival may show.
    connect(&w, &Winsock::ConnectEvent, this, [&w] { w.Close(); });
    pointAt(w, srv);
    QVERIFY(!w.Connect());
    QVERIFY(srv.waitForNewConnection(5000));
    QTcpSocket *peer = srv.nextPendingConnection();
    peer->write("stale");
    QVERIFY(peer->waitForBytesWritten(5000));

    // Exactly one: the abandoned first attempt adds no event of its own.
    QTRY_COMPARE(spies.connected.count(), 1);
    // Long enough for a late arrival or refusal to turn up before the counts are read.
    QTest::qWait(100);
    QCOMPARE(spies.arrived.count(), 0);
    QCOMPARE(spies.failed.count(), 0);
    // Bytes that reached the closed connection cannot be read afterwards.
    QCOMPARE(w.GetData(), QString());
}

// The user can act in the gap between the socket underneath reporting
// something and the queued signal reaching him. The fixture acts in that gap by
// hooking the inner socket's own signal, which runs after the control queued
// its event: closing and reconnecting makes the queued event stale; taking the
// data leaves nothing to announce.
enum class Gap { Connected, Refused, DataTaken };
// Lets the test table store a Gap, which a column of a type of one's own requires.
Q_DECLARE_METATYPE(Gap)

void TestWinsock::queuedEventsRecheckedOnDelivery_data()
{
    QTest::addColumn<Gap>("gap");
    QTest::newRow("connect of a closed connection") << Gap::Connected;
    QTest::newRow("refusal of a closed connection") << Gap::Refused;
    QTest::newRow("arrival already taken") << Gap::DataTaken;
}

// Each row sets up one event, acts before it is delivered and checks that it never shows. In the
// Connected row the control reaches srv, then closes and turns to the dead port, so a refusal is
// all that may be seen. The Refused row goes the other way, from the dead port to srv. The
// DataTaken row reads the bytes before their arrival is announced.
void TestWinsock::queuedEventsRecheckedOnDelivery()
{
    QFETCH(Gap, gap);
    QTcpServer srv;
    QVERIFY(srv.listen(addr(12)));
    quint16 deadPort;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(addr(12)));
        deadPort = probe.serverPort();
    }
    Winsock w;
    Spies spies(w);
    QTcpSocket *peer = nullptr;
    if (gap == Gap::DataTaken) {
        peer = establish(w, srv, spies);
        QVERIFY(peer);
    } else {
        w.SetRemoteHost(addr(12).toString());
        w.SetRemotePort(gap == Gap::Connected ? srv.serverPort() : deadPort);
        QVERIFY(!w.Connect());
    }
    auto *inner = w.findChild<QTcpSocket *>();
    QVERIFY(inner);

    bool acted = false;
    QString taken;
    const auto reconnectElsewhere = [&] {
        // Acts once only. Should the control use the same inner socket for the second attempt, the
        // hooked signal would fire again and close that one too.
        if (std::exchange(acted, true))
            return;
        w.Close();
        w.SetRemotePort(gap == Gap::Connected ? deadPort : srv.serverPort());
        QVERIFY(!w.Connect());
    };
    switch (gap) {
    case Gap::Connected:
        connect(inner, &QTcpSocket::connected, this, reconnectElsewhere);
        break;
    case Gap::Refused:
        connect(inner, &QTcpSocket::errorOccurred, this, reconnectElsewhere);
        break;
    case Gap::DataTaken:
        connect(inner, &QTcpSocket::readyRead, this, [&] {
            acted = true;
            // Added up, because the bytes may come in more than one piece.
            taken += w.GetData();
        });
        peer->write("early");
        break;
    }

    QTRY_VERIFY(acted);
    switch (gap) {
    case Gap::Connected: // only the second connection's refusal may show
        QTRY_COMPARE(spies.failed.count(), 1);
        QCOMPARE(spies.failed.at(0).at(0).value<qint16>(), qint16(10061));
        break;
    case Gap::Refused:
        QTRY_COMPARE(spies.connected.count(), 1);
        QVERIFY(acceptOne(srv));
        break;
    case Gap::DataTaken:
        QTRY_COMPARE(taken, QStringLiteral("early"));
        break;
    }
    // Leaves time for a stale event to come in late before the final counts are taken.
    QTest::qWait(50);
    // The DataTaken row also expects 1, from the connection that establish made.
    QCOMPARE(spies.connected.count(), gap == Gap::Connected ? 0 : 1);
    QCOMPARE(spies.failed.count(), gap == Gap::Connected ? 1 : 0);
    // Holds for DataTaken as well: the bytes were gone when the queued event came up, so there was
    // nothing to announce.
    QCOMPARE(spies.arrived.count(), 0);
}

void TestWinsock::serverCloseIsSilent_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly close") << false;
    QTest::newRow("reset") << true;
}

void TestWinsock::serverCloseIsSilent()
{
    QFETCH(bool, reset);
    QTcpServer srv;
    QVERIFY(srv.listen(addr(6)));
    Winsock w;
    Spies spies(w);
    QTcpSocket *peer = establish(w, srv, spies);
    QVERIFY(peer);

    peer->write("bye");
    QVERIFY(peer->waitForBytesWritten(5000));
    QTRY_COMPARE(spies.arrived.count(), 1);
    QCOMPARE(w.GetData(), QStringLiteral("bye"));
    if (reset) {
        // Lingering switched on with a time of 0 makes the system drop the connection with a reset
        // instead of the usual orderly close.
        const linger hard{1, 0};
        QCOMPARE(::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        peer->abort();
    } else {
        peer->disconnectFromHost();
    }

    // Once the close is seen the control refuses to send, but says nothing.
    // (An empty send probes the state without writing.)
    QTRY_VERIFY(w.SendData(QString()).has_value());
    QCOMPARE(w.SendData(QStringLiteral("x"))->number, qint16(10057));
    QTest::qWait(50);
    // Neither kind of ending raises Error, so a user of this control has to learn of it from a
    // refused SendData.
    QCOMPARE(spies.failed.count(), 0);
    QCOMPARE(spies.arrived.count(), 1);

    w.Close();
    // After Close the control connects to the same server again, which makes this its second
    // ConnectEvent.
    QVERIFY(!w.Connect());
    QVERIFY(acceptOne(srv));
    QTRY_COMPARE(spies.connected.count(), 2);
}

void TestWinsock::allByteValuesRoundTrip()
{
    QTcpServer srv;
    QVERIFY(srv.listen(addr(7)));
    Winsock w;
    Spies spies(w);
    QTcpSocket *peer = establish(w, srv, spies);
    QVERIFY(peer);

    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    peer->write(all);
    QString text;
    // Every try adds what has come so far, since the 256 bytes need not arrive together.
    QTRY_VERIFY((text += w.GetData()).size() == 256);
    QCOMPARE(text.at(0x41), QLatin1Char('A'));
    // The text follows Windows code page 1252, where byte 0x80 is the euro sign.
    QCOMPARE(text.at(0x80), QChar(0x20AC));
    // The code page has no character for 0x81, so it becomes the code point of the same value.
    // Replacing it with a question mark would lose the byte on the way back.
    QCOMPARE(text.at(0x81), QChar(0x0081));
    QCOMPARE(text.at(0x9F), QChar(0x0178));
    QCOMPARE(text.at(0xFF), QChar(0x00FF));

    QVERIFY(!w.SendData(text));
    QCOMPARE(readExactly(peer, 256), all);
}

void TestWinsock::largeTransfersArriveWhole()
{
    QTcpServer srv;
    QVERIFY(srv.listen(addr(8)));
    Winsock w;
    Spies spies(w);
    QTcpSocket *peer = establish(w, srv, spies);
    QVERIFY(peer);

    const qsizetype size = 16 * 1024 * 1024;
    QByteArray data(size, Qt::Uninitialized);
    // Mixes a fast and a slow pattern: bytes 0, 1 and 2 are 0, 131 and 6 (262 & 0xFF), and the i /
    // 7919 part shifts the sequence by one every 7919 bytes. A lost or swapped block therefore
    // changes the content, where a plain repeating pattern could hide it.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 131 + i / 7919) & 0xFF);

    QString received;
    int emptyReads = 0;
    connect(&w, &Winsock::DataArrival, this, [&] {
        const QString part = w.GetData();
        // Each DataArrival has to find something to read, however the 16 MiB are split up.
        emptyReads += part.isEmpty() ? 1 : 0;
        received += part;
    });
    peer->write(data);
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= size, 30000);
    QCOMPARE(received.size(), size);
    QCOMPARE(emptyReads, 0);
    // Encoding the text again gives the original bytes, so no byte was changed or cut where two
    // pieces meet.
    QVERIFY(net::encodeAnsi(received) == data);

    QVERIFY(!w.SendData(received));
    const QByteArray back = readExactly(peer, size, 30000);
    QCOMPARE(back.size(), size);
    QVERIFY(back == data);
}

void TestWinsock::arrivalsSurviveNestedLoop()
{
    QTcpServer srv;
    QVERIFY(srv.listen(addr(9)));
    Winsock w;
    Spies spies(w);
    QTcpSocket *peer = establish(w, srv, spies);
    QVERIFY(peer);

    QStringList got;
    connect(&w, &Winsock::DataArrival, this, [&] {
        got << w.GetData();
        // Only the first arrival opens the nested loop; the later ones are just recorded.
        if (got.size() != 1)
            return;
        // What a modal message box does: a nested loop inside the handler.
        QEventLoop modal;
        // Ends the nested loop when "two" arrives. The loop object is the receiver, so the
        // connection goes away with it.
        connect(&w, &Winsock::DataArrival, &modal, &QEventLoop::quit);
        // If the second arrival never came, this would end the loop after 5 seconds and the test
        // would fail instead of hanging.
        QTimer::singleShot(5000, &modal, &QEventLoop::quit);
        peer->write("two");
        modal.exec();
    });
    peer->write("one");
    QTRY_COMPARE(got.size(), 2);
    // Sent once the handler has recorded two arrivals, to show that events still flow after the
    // nested loop.
    peer->write("three");
    QTRY_COMPARE(got, QStringList({"one", "two", "three"}));
}

// The peer writes before the loop has even seen the connection complete, so
// the socket becomes readable and connected at the same moment.
void TestWinsock::connectEventPrecedesEarlyData()
{
    QTcpServer srv;
    QVERIFY(srv.listen(addr(13)));
    Winsock w;
    Spies spies(w);
    pointAt(w, srv);
    QVERIFY(!w.Connect());
    QVERIFY(srv.waitForNewConnection(5000));
    QTcpSocket *peer = srv.nextPendingConnection();
    QVERIFY(peer);
    peer->write("early");
    QVERIFY(peer->waitForBytesWritten(5000));

    // Stays -1 until data is announced, so that 0 can mean the data came before the connect event.
    qsizetype connectedFirst = -1;
    connect(&w, &Winsock::DataArrival, this, [&] {
        connectedFirst = spies.connected.count();
        (void)w.GetData();
    });
    QTRY_VERIFY(connectedFirst >= 0);
    QCOMPARE(connectedFirst, 1);
}

void TestWinsock::dataTakenCarriesTheRawBytes()
{
    QTcpServer srv;
    QVERIFY(srv.listen(addr(10)));
    Winsock w;
    Spies spies(w);
    QTcpSocket *peer = establish(w, srv, spies);
    QVERIFY(peer);

    QByteArrayList seen;
    // DataTaken hands over the bytes as they came off the wire, before they are turned into text.
    // The connection is kept so that it can be cut below.
    const auto tap = connect(&w, &Winsock::DataTaken, this, [&](const QByteArray &bytes) { seen << bytes; });
    Winsock other;
    // A second control that takes no data, to show that the signal comes from the control that was
    // read and from no other.
    QSignalSpy otherTaken(&other, &Winsock::DataTaken);

    peer->write("\x80\x81 hi");
    QTRY_COMPARE(spies.arrived.count(), 1);
    QCOMPARE(w.GetData(), QStringLiteral("\u20AC\u0081 hi"));
    // The raw bytes 0x80 and 0x81 are still there, while GetData gave U+20AC and U+0081 for them.
    QCOMPARE(seen, QByteArrayList({"\x80\x81 hi"}));
    QCOMPARE(otherTaken.count(), 0);

    disconnect(tap);
    peer->write("more");
    QTRY_COMPARE(spies.arrived.count(), 2);
    QCOMPARE(w.GetData(), QStringLiteral("more"));
    // The second read works without a listener, and the list still holds just the first entry.
    QCOMPARE(seen.size(), 1);
}

// Sockets and timers need an event loop but no windows, so this suite runs without a display.
QTEST_GUILESS_MAIN(TestWinsock)
#include "tst_winsock.moc"
