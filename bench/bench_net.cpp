// Figures for the socket layer: codec speed and a 16 MiB loopback transfer
// each way. Prints numbers; asserts nothing.
#include "net/AnsiCodec.h"
#include "net/Winsock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <cstdio>

namespace {

constexpr qsizetype kSize = 16 * 1024 * 1024;

// Keeps the fastest run, because other work on the machine can only add time to a run. With zero
// runs it would return the starting value 1e30.
template<typename F> double bestMs(int runs, F &&f)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// The rate is worked out from kSize whatever was timed, so each measured step has to handle kSize
// bytes or characters. For example, 8 ms gives 16 / 0.008 = 2000 MiB/s.
void report(const char *what, double ms)
{
    std::printf("%-34s %9.2f ms  %8.0f MiB/s\n", what, ms, (kSize / 1048576.0) / (ms / 1000.0));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    QByteArray bytes(kSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < kSize; ++i)
        bytes[i] = char(i * 131);
    QString text;
    report("decode 16 MiB (all byte values)", bestMs(5, [&] { text = net::decodeAnsi(bytes); }));
    const QByteArray asciiBytes(kSize, 'a');
    report("decode 16 MiB (ASCII)", bestMs(5, [&] { text = net::decodeAnsi(asciiBytes); }));
    // The floor: Qt's vectorised Latin-1 conversion, mostly the cost of
    // allocating and touching a 32 MiB string.
    report("  for scale: QString::fromLatin1", bestMs(5, [&] { text = QString::fromLatin1(asciiBytes); }));
    text = net::decodeAnsi(bytes);
    QByteArray back;
    report("encode 16 MiB (all byte values)", bestMs(5, [&] { back = net::encodeAnsi(text); }));
    const QString ascii(kSize, QLatin1Char('a'));
    report("encode 16 MiB (ASCII)", bestMs(5, [&] { back = net::encodeAnsi(ascii); }));
    const QString cjk(kSize, QChar(0x65E5));
    report("encode 16 MiB (outside the page)", bestMs(5, [&] { back = net::encodeAnsi(cjk); }));

    QTcpServer srv;
    if (!srv.listen(QHostAddress(QStringLiteral("127.0.10.90")))) {
        std::printf("cannot listen: %s\n", qPrintable(srv.errorString()));
        return 1;
    }
    net::Winsock w;
    bool up = false;
    qsizetype got = 0;
    int arrivals = 0;
    QObject::connect(&w, &net::Winsock::ConnectEvent, [&] { up = true; });
    QObject::connect(&w, &net::Winsock::DataArrival, [&] {
        ++arrivals;
        got += w.GetData().size();
    });
    w.SetRemoteHost(srv.serverAddress().toString());
    w.SetRemotePort(srv.serverPort());
    w.Connect();
    if (!QTest::qWaitFor([&] { return up && srv.hasPendingConnections(); }, 5000)) {
        std::printf("no connection\n");
        return 1;
    }
    QTcpSocket *peer = srv.nextPendingConnection();

    QElapsedTimer t;
    t.start();
    peer->write(bytes);
    (void)QTest::qWaitFor([&] { return got >= kSize; }, 60000);
    const double inMs = t.nsecsElapsed() / 1e6;
    report("receive 16 MiB over loopback", inMs);
    std::printf("%-34s %9d\n", "  arrivals for it", arrivals);

    qsizetype seen = 0;
    t.restart();
    w.SendData(text);
    (void)QTest::qWaitFor(
        [&] {
            seen += peer->readAll().size();
            return seen >= kSize;
        },
        60000);
    report("send 16 MiB over loopback", t.nsecsElapsed() / 1e6);
    return got == kSize && seen == kSize ? 0 : 1;
}
