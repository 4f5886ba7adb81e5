/*
 * Puts a real window and the scripted server together, drives the window through simulated input,
 * and compares what it took and shows with what the server sent and the log recorded. The waits
 * run the Qt event loop on the test's thread, because the window's sockets and handlers work only
 * while that loop turns. The log wakes the server after each arrival, so scripts waiting on
 * arrivals look again promptly.
 */
#include "support/Rig.h"

#include "chat/Session.h"
#include "form/TranscriptView.h"
#include "net/Winsock.h"
#include "support/Window.h"
#include "ui/frmMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace hostile {

bool keyReaches(frmMain &w, int timeoutMs, const std::function<void()> &meanwhile)
{
    form::TextBox *box = w.Text2->isEnabled() ? w.Text2 : w.TxtNick;
    if (!box->isEnabled() || !w.isVisible())
        return false;
    const QString before = box->Text();
    // With the cursor at the end, the letter must produce exactly the old text plus "q", which is
    // what the handler looks for.
    box->setCursorPosition(int(before.size()));
    QElapsedTimer clock;
    qint64 reachedAfter = -1;
    const auto watch = QObject::connect(box, &QLineEdit::textChanged, box, [&](const QString &t) {
        if (reachedAfter < 0 && t == before + u'q')
            reachedAfter = clock.elapsed();
    });
    clock.start();
    // Posted, not sent: it reaches the box only through the event loop.
    QCoreApplication::postEvent(
        box, new QKeyEvent(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q")));
    QCoreApplication::postEvent(
        box, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q")));
    if (meanwhile)
        meanwhile();
    // One handler that runs past the bound holds the wait up with it, so the
    // moment the letter came is what counts. A late key is still waited for, so
    // that it cannot land in the box after its text has been put back.
    [[maybe_unused]] const bool came =
        QTest::qWaitFor([&] { return reachedAfter >= 0; }, std::max(timeoutMs, 120000));
    QObject::disconnect(watch);
    box->SetText(before);
    // Judged by the time noted in the handler, not by the wait's result: with a bound of 5000 ms,
    // a letter that came after 6000 ms is a failure although it did arrive.
    if (reachedAfter < 0 || reachedAfter > timeoutMs) {
        qWarning("the key press reached the window after %lld ms (bound %d ms)", reachedAfter, timeoutMs);
        return false;
    }
    return true;
}

// --- Rig

Rig::Rig(const QString &address, HostileServer::Options options, const QString &argumentText)
    : server(address, options), address(address), log([this] { server.Wake(); }), w(startWindow(argumentText))
{
    log.Watch(w->Session());
    for (const auto &info : chat::kChannels)
        QObject::connect(&w->Session().Socket(info.channel), &net::Winsock::ConnectEvent, w.get(),
            [this, ch = info.channel] { ++m_connectEvents[std::size_t(indexOf(ch))]; });
}

// The window goes first, while the server, the log and the counters its socket handlers write to
// still exist.
Rig::~Rig() { w.reset(); }

bool Rig::ConnectAs(const QString &nick)
{
    w->TxtNick->setFocus();
    w->TxtNick->SetText(QString());
    QTest::keyClicks(w->TxtNick, nick);
    w->Text3->SetText(address);
    QTest::mouseClick(w->CmdConnect, Qt::LeftButton);
    return QTest::qWaitFor(
        [&] {
            for (Channel ch : kAllChannels)
                if (server.Open(ch) < 1 || m_connectEvents[std::size_t(indexOf(ch))] < 1)
                    return false;
            // The nickname is expected in capitals: for "Anna" both streams must end in "ANNA".
            // Checking the end rather than the whole lets bytes from earlier connections stand
            // before it.
            return server.Received(Channel::Roster).endsWith(nick.toUpper().toLatin1()) &&
                server.Received(Channel::Join).endsWith(nick.toUpper().toLatin1());
        },
        10000);
}

QString Rig::TranscriptProblem() const { return difference(w->Text1->Text(), log.ExpectedTranscript()); }

QString Rig::ChannelProblem(Channel ch, bool mayLoseTail) const
{
    const QByteArray taken = log.TakenBytes(ch);
    const QByteArray sent = server.Sent(ch);
    // If the server sent "abcdef" and the window took "abc", this is a problem unless
    // `mayLoseTail` is set; "abd" is one either way.
    const QString problem = mayLoseTail ? notAPrefix(taken, sent) : difference(taken, sent);
    return problem.isEmpty() ? problem
                             : QStringLiteral("%1 channel: %2").arg(QLatin1String(nameOf(ch)), problem);
}

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    // Asked once more, so a condition that became true just as the time ran out still counts.
    return done();
}

QString testAddress(const char *own)
{
    QString other = qEnvironmentVariable("TARVOLO_HOSTILE_ADDRESS");
    in_addr a{};
    if (!other.isEmpty() && ::inet_pton(AF_INET, other.toLatin1().constData(), &a) == 1 &&
        (ntohl(a.s_addr) >> 24) == 127)
        return other;
    if (!other.isEmpty())
        qWarning("TARVOLO_HOSTILE_ADDRESS is not a numeric loopback address: %s", qPrintable(other));
    return QString::fromLatin1(own);
}

int scaled(int normal, int underSanitizers)
{
    // Only the variable's presence counts, so even an empty value or "0" selects the sanitizer
    // count.
    return qEnvironmentVariableIsSet("TARVOLO_UNDER_SANITIZERS") ? underSanitizers : normal;
}

} // namespace hostile
