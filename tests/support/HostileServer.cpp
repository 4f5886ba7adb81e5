/*
 * Serves the four channels from a poll loop on one thread, which also runs the queued scripts; a
 * script that writes or waits calls pump() itself, so accepting and reading go on beneath it. The
 * test's thread and the server's meet only through m_mutex, the atomics and the wake pipe. The
 * rest sets what was sent against what the window took and shows: ArrivalLog records, the
 * difference functions compare, and Rig joins a window, a log and a server.
 */
#include "support/HostileServer.h"

#include "form/TranscriptView.h"
#include "net/AnsiCodec.h"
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
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hostile {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as a wait without end.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

// --- HostileServer

HostileServer::HostileServer(const QString &address, Options options)
{
    // Set before the thread starts, as pump() reads these flags on each round.
    for (auto &r : m_reading)
        r = true;
    // Both ends are non-blocking: pump() reads until the pipe is empty, and wake() must not hang
    // when it is full.
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        m_listening = false;
        return;
    }
    in_addr addr{};
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &addr) != 1) {
        qWarning("HostileServer: not a numeric IPv4 address: %s", qPrintable(address));
        m_listening = false;
        return;
    }
    // A failure does not end the loop, so each unusable port gets its own warning. A socket() that
    // fails leaves -1, which bind() rejects, so that case is reported here too. The destructor
    // closes whatever was opened.
    for (Channel ch : kAllChannels) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_listen[indexOf(ch)] = fd;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Set on the listener so that accepted connections start with it and
        // the window they advertise is small from the first segment.
        if (options.receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(chat::portOf(ch));
        sa.sin_addr = addr;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
            qWarning("HostileServer: cannot listen on %s:%u: %s", qPrintable(address), chat::portOf(ch),
                std::strerror(errno));
            m_listening = false;
        }
    }
    // The thread runs only when all the ports are open. Without it a queued script stays
    // unfinished and busy() stays true, so check listening() before calling run().
    if (m_listening)
        m_thread = std::thread([this] { loop(); });
}

HostileServer::~HostileServer()
{
    // The flag comes before the wake, so that the woken thread sees it. The join comes before the
    // closing, because the thread uses these descriptors until it ends. A script inside write() or
    // waitUntil() gets false and can return.
    m_stop = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    for (auto &list : m_conns)
        for (auto &c : list)
            if (c->fd >= 0)
                ::close(c->fd);
    for (int fd : m_listen)
        if (fd >= 0)
            ::close(fd);
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void HostileServer::run(Script script)
{
    {
        std::lock_guard lock(m_mutex);
        // Counted from queueing until the script has returned, so busy() has no gap while a script
        // is off the queue but still running.
        m_scripts.push_back(std::move(script));
        ++m_unfinished;
    }
    wake();
}

bool HostileServer::busy() const
{
    std::lock_guard lock(m_mutex);
    return m_unfinished > 0;
}

QStringList HostileServer::failures() const
{
    std::lock_guard lock(m_mutex);
    return m_failures;
}

void HostileServer::fail(const QString &why)
{
    std::lock_guard lock(m_mutex);
    m_failures << why;
}

void HostileServer::setReading(Channel ch, bool on)
{
    // Stored before the wake, so the next round of pump() builds its list with the new value.
    m_reading[indexOf(ch)] = on;
    wake();
}

void HostileServer::setGreeting(Channel ch, Greeting answer)
{
    // Also reaches connections that are already open and not yet greeted: their next bytes trigger
    // the answer, which is then given everything received so far.
    std::lock_guard lock(m_mutex);
    m_greetings[indexOf(ch)] = std::move(answer);
}

int HostileServer::accepted(Channel ch) const
{
    std::lock_guard lock(m_mutex);
    // Ended connections stay in the list, so this number never falls.
    return int(m_conns[indexOf(ch)].size());
}

int HostileServer::open(Channel ch) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    // drop() sets fd to -1 but leaves the entry, which keeps its bytes and its number.
    for (const auto &c : m_conns[indexOf(ch)])
        n += c->fd >= 0;
    return n;
}

QByteArray HostileServer::received(Channel ch) const
{
    std::lock_guard lock(m_mutex);
    QByteArray all;
    for (const auto &c : m_conns[indexOf(ch)])
        all += c->received;
    return all;
}

QList<QByteArray> HostileServer::receivedByConnection(Channel ch) const
{
    std::lock_guard lock(m_mutex);
    QList<QByteArray> out;
    for (const auto &c : m_conns[indexOf(ch)])
        out << c->received;
    return out;
}

QByteArray HostileServer::sent(Channel ch) const
{
    std::lock_guard lock(m_mutex);
    QByteArray all;
    for (const auto &c : m_conns[indexOf(ch)])
        all += c->sent;
    return all;
}

QByteArray HostileServer::sentOn(Channel ch, int connection) const
{
    std::lock_guard lock(m_mutex);
    const auto &list = m_conns[indexOf(ch)];
    // Unlike in the script calls, -1 does not mean the newest here; an index out of range gives an
    // empty array.
    return connection >= 0 && connection < int(list.size()) ? list[std::size_t(connection)]->sent
                                                            : QByteArray();
}

void HostileServer::wake()
{
    const char b = 1;
    if (m_wake[1] >= 0) [[maybe_unused]]
        auto n = ::write(m_wake[1], &b, 1); // a full pipe wakes it as well
}

void HostileServer::loop()
{
    while (!m_stop) {
        Script script;
        {
            std::lock_guard lock(m_mutex);
            if (!m_scripts.empty()) {
                script = std::move(m_scripts.front());
                m_scripts.pop_front();
            }
        }
        if (script) {
            // Run without the lock: write(), fail() and the getters a script may call take the
            // same mutex, which is not recursive.
            script(*this);
            std::lock_guard lock(m_mutex);
            --m_unfinished;
            continue;
        }
        // With no script to run, m_stop and the queue are looked at again after 200 ms at the
        // latest, even if no wake comes.
        pump(-1, 200);
    }
}

bool HostileServer::pump(int writeFd, int timeoutMs)
{
    // Both vectors run in step: slot 0 is the wake pipe, slots 1 to 4 are the listeners, and
    // connections follow from slot 5.
    std::vector<pollfd> fds;
    std::vector<std::pair<int, Conn *>> owners; // per slot; no owner for the wake pipe and listeners
    fds.push_back({m_wake[0], POLLIN, 0});
    owners.push_back({-1, nullptr});
    for (int i = 0; i < kChannelCount; ++i) {
        fds.push_back({m_listen[std::size_t(i)], POLLIN, 0});
        owners.push_back({-1, nullptr});
    }
    bool writeFdListed = false;
    {
        // Held only while the list is built, so the test's thread is not shut out during poll().
        // The Conn pointers stay good after that, as entries are never removed and each Conn has
        // its own heap block.
        std::lock_guard lock(m_mutex);
        for (int i = 0; i < kChannelCount; ++i) {
            // Left out altogether: poll() reports unread data again on every call, so listing such
            // a connection for reading would turn the loop into a busy one. It also means that a
            // client's hang-up is not noticed by reading until the channel is switched back on.
            if (!m_reading[std::size_t(i)])
                continue;
            for (auto &c : m_conns[std::size_t(i)])
                if (c->fd >= 0) {
                    // The connection being written to is read as well, or a
                    // client that writes back could stall both sides.
                    const bool w = c->fd == writeFd;
                    writeFdListed = writeFdListed || w;
                    fds.push_back({c->fd, short(POLLIN | (w ? POLLOUT : 0)), 0});
                    owners.push_back({i, c.get()});
                }
        }
    }
    // The target of a write may be on a channel that is not read. It is then watched for room
    // only, without an owner, so its incoming bytes stay in the kernel.
    if (writeFd >= 0 && !writeFdListed) {
        fds.push_back({writeFd, POLLOUT, 0});
        owners.push_back({-1, nullptr});
    }

    // A time-out and an interrupted call look the same to the callers, which all loop and try
    // again.
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return false;

    // Emptied completely, or the next poll() would return at once. Several wakes thus merge into
    // one.
    if (fds[0].revents) {
        char buf[256];
        while (::read(m_wake[0], buf, sizeof buf) > 0) { }
    }
    // Connections accepted here are not in fds yet; they are first read in the next round.
    for (int i = 0; i < kChannelCount; ++i)
        if (fds[std::size_t(1 + i)].revents & POLLIN)
            acceptOn(i);

    bool writable = false;
    for (std::size_t k = 1 + kChannelCount; k < fds.size(); ++k) {
        const short ev = fds[k].revents;
        // An error or hang-up counts as writable too, since the next send() will not block but
        // report it.
        if (fds[k].fd == writeFd && (ev & (POLLOUT | POLLERR | POLLHUP)))
            writable = true;
        auto [channel, c] = owners[k];
        // The descriptors are compared so that a connection dropped since the list was built is
        // passed over.
        if (c && c->fd == fds[k].fd && (ev & (POLLIN | POLLERR | POLLHUP)))
            readFrom(channel, *c);
    }
    return writable;
}

void HostileServer::acceptOn(int channel)
{
    // Takes all waiting connections until accept4() fails, which on a non-blocking listener
    // includes the case that none is left.
    for (;;) {
        const int fd =
            ::accept4(m_listen[std::size_t(channel)], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Without this, a small write could be held back until the client acknowledges the one
        // before it.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        std::lock_guard lock(m_mutex);
        // The number equals the index in the list, which is how connAt() and sentOn() find a
        // connection.
        c->number = int(m_conns[std::size_t(channel)].size());
        m_conns[std::size_t(channel)].push_back(std::move(c));
    }
}

void HostileServer::readFrom(int channel, Conn &c)
{
    char buf[65536];
    // Bounded per call so that a chatty connection cannot starve the others.
    for (int round = 0; round < 16 && c.fd >= 0; ++round) {
        // At most 16 reads of 64 KiB, so 1 MiB per call; what is left makes the next poll() report
        // the connection again.
        const ssize_t k = ::recv(c.fd, buf, sizeof buf, 0);
        if (k > 0) {
            std::lock_guard lock(m_mutex);
            c.received.append(buf, k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        drop(c); // the client ended it (FIN or reset)
        return;
    }
    Greeting greet;
    QByteArray first;
    {
        std::lock_guard lock(m_mutex);
        // Reached only while the connection is still open: a client that sends and hangs up within
        // one call has its bytes recorded but gets no answer.
        if (c.greeted || c.received.isEmpty() || !m_greetings[std::size_t(channel)])
            return;
        // Marked before the answer is made, so a connection is greeted once even if sending fails.
        // The function is copied here and called after the lock is released, so it may use the
        // server's getters.
        c.greeted = true;
        greet = m_greetings[std::size_t(channel)];
        first = c.received;
    }
    const QByteArray answer = greet(first, c.number);
    // A small answer on a fresh connection: the kernel takes it in one go.
    const ssize_t k =
        ::send(c.fd, answer.constData(), std::size_t(answer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Only what the kernel took is recorded. A failed send gives -1 and is reported below; an
    // empty answer gives 0, which equals its size, and passes.
    if (k > 0) {
        std::lock_guard lock(m_mutex);
        c.sent.append(answer.constData(), k);
    }
    if (k != answer.size())
        fail(QStringLiteral("greeting on %1 connection %2 went out short")
                 .arg(QLatin1String(nameOf(kAllChannels[std::size_t(channel)])))
                 .arg(c.number));
}

HostileServer::Conn *HostileServer::connAt(Channel ch, int connection)
{
    // The lock covers the lookup only. The pointer may be used afterwards because entries are
    // never removed while the thread runs. With three connections, -1 and 2 give the last one and
    // 3 gives null.
    std::lock_guard lock(m_mutex);
    auto &list = m_conns[indexOf(ch)];
    if (list.empty())
        return nullptr;
    if (connection < 0)
        return list.back().get();
    return connection < int(list.size()) ? list[std::size_t(connection)].get() : nullptr;
}

void HostileServer::drop(Conn &c)
{
    if (c.fd < 0)
        return;
    ::close(c.fd);
    // The -1 keeps the descriptor from being closed twice, which matters because the kernel may
    // soon give the same number to a new connection. The lock is for open(), which reads fd from
    // the test's thread.
    std::lock_guard lock(m_mutex);
    c.fd = -1;
}

bool HostileServer::waitConnection(Channel ch, int connection, int timeoutMs)
{
    // The argument is an index: 0 needs one accepted connection, 1 needs two, and -1 is met at
    // once. Connections that have ended since count as well.
    return waitUntil([&] { return accepted(ch) > connection; }, timeoutMs);
}

bool HostileServer::write(Channel ch, const QByteArray &bytes, int connection)
{
    // Looked up once, so with -1 the whole write stays on the connection that was newest at the
    // start, even if pump() accepts another meanwhile.
    Conn *c = connAt(ch, connection);
    if (!c)
        return false;
    qsizetype off = 0;
    while (off < bytes.size()) {
        // Checked on each turn, because pump() below reads this connection too and drops it when
        // the client ends it.
        if (m_stop || c->fd < 0)
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE would end the
        // test process.
        const ssize_t k = ::send(
            c->fd, bytes.constData() + off, std::size_t(bytes.size() - off), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            // Each partial send is recorded as it happens, so sent() is right even when the write
            // fails halfway.
            std::lock_guard lock(m_mutex);
            c->sent.append(bytes.constData() + off, k);
            off += k;
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The kernel's buffer is full. The connections are served until there is room, for 100
            // ms at most, so that m_stop is seen in time.
            pump(c->fd, 100);
            continue;
        }
        drop(*c); // EPIPE or ECONNRESET: the client has gone
        return false;
    }
    return true;
}

void HostileServer::close(Channel ch, int connection)
{
    if (Conn *c = connAt(ch, connection))
        drop(*c);
}

void HostileServer::reset(Channel ch, int connection)
{
    Conn *c = connAt(ch, connection);
    if (!c || c->fd < 0)
        return;
    // On with a time of zero, and set before drop(), because it is close() that acts on it.
    const linger lg{1, 0};
    ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    drop(*c);
}

bool HostileServer::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Asked before the clock is read, so a timeout of 0 still gets one look, and a condition
        // met during the last pump() still counts.
        if (done())
            return true;
        if (m_stop || Clock::now() >= deadline)
            return false;
        pump(-1, std::min(msLeft(deadline), 50));
    }
}

// --- ArrivalLog

ArrivalLog::ArrivalLog(std::function<void()> onArrival) : m_onArrival(std::move(onArrival))
{
    for (auto &t : m_taken)
        t = 0;
    // The hook belongs to the class, not to one socket, so the channel is found from the remote
    // port. A port that is not in the table is recorded as Chat.
    net::Winsock::setArrivalHook([this](const net::Winsock &ws, const QByteArray &bytes) {
        Channel ch = Channel::Chat;
        for (const auto &info : chat::kChannels)
            if (info.port == ws.RemotePort())
                ch = info.channel;
        // A copy of its own size: what the socket hands over may sit in a
        // read chunk many times larger.
        m_arrivals.push_back({ch, QByteArray(bytes.constData(), bytes.size()), m_epoch});
        // Added before the callback runs: Rig's callback wakes the server's thread, where a script
        // may be waiting on taken().
        m_taken[indexOf(ch)] += bytes.size();
        if (m_onArrival)
            m_onArrival();
    });
}

// The hook captures this, so it must not outlive the log.
ArrivalLog::~ArrivalLog() { net::Winsock::setArrivalHook(nullptr); }

int ArrivalLog::count(Channel ch) const
{
    int n = 0;
    for (const Arrival &a : m_arrivals)
        n += a.channel == ch;
    return n;
}

QByteArray ArrivalLog::takenBytes(Channel ch, int epoch) const
{
    QByteArray all;
    for (const Arrival &a : m_arrivals)
        if (a.channel == ch && (epoch < 0 || a.epoch == epoch))
            all += a.bytes;
    return all;
}

QString ArrivalLog::expectedTranscript() const
{
    QString text;
    for (const Arrival &a : m_arrivals) {
        if (a.channel == Channel::Roster)
            continue;
        text += net::decodeAnsi(a.bytes);
        if (a.channel == Channel::Leave)
            text += chat::kLeftTheRoom;
        // One break for each arrival, not for each message: two notices taken in one piece get a
        // single break after both.
        text += chat::kLineBreak;
    }
    return text;
}

// --- Checks

namespace {

uint codeOf(QChar c) { return c.unicode(); }
// The cast keeps bytes from 0x80 up at two hex digits where char is signed.
uint codeOf(char c) { return uchar(c); }

template<typename S> QString describe(const S &s, qsizetype at)
{
    QString out;
    // The text "Hi" gives "48 69"; an index at the very end gives "(end)".
    for (qsizetype i = at; i < s.size() && i < at + 16; ++i)
        out += QStringLiteral("%1 ").arg(codeOf(s[i]), 0, 16);
    return out.isEmpty() ? QStringLiteral("(end)") : out.trimmed();
}

template<typename S> QString firstDifference(const S &actual, const S &expected, bool prefixOnly)
{
    const qsizetype n = std::min(actual.size(), expected.size());
    qsizetype i = 0;
    while (i < n && actual[i] == expected[i])
        ++i;
    // Reaching the end of actual is enough for a prefix; for equality, expected must end there
    // too.
    if (i == actual.size() && (i == expected.size() || prefixOnly))
        return {};
    return QStringLiteral("lengths %1 and %2; they part at %3: actual [%4], expected [%5]")
        .arg(actual.size())
        .arg(expected.size())
        .arg(i)
        .arg(describe(actual, i), describe(expected, i));
}

} // namespace

QString difference(const QString &actual, const QString &expected)
{
    return firstDifference(actual, expected, false);
}

QString difference(const QByteArray &actual, const QByteArray &expected)
{
    return firstDifference(actual, expected, false);
}

QString notAPrefix(const QByteArray &actual, const QByteArray &full)
{
    return firstDifference(actual, full, true);
}

bool keyReaches(frmMain &w, int timeoutMs, const std::function<void()> &meanwhile)
{
    // The nick box stands in while Text2 is disabled. If neither can take a key, or the window is
    // hidden, the answer is false without posting anything.
    form::TextBox *box = w.Text2->isEnabled() ? w.Text2 : w.TxtNick;
    if (!box->isEnabled() || !w.isVisible())
        return false;
    const QString before = box->Text();
    // The cursor goes to the end so that the letter is appended, which is the only text the
    // handler below accepts.
    box->setCursorPosition(int(before.size()));
    QElapsedTimer clock;
    qint64 reachedAfter = -1;
    const auto watch = QObject::connect(box, &QLineEdit::textChanged, box, [&](const QString &t) {
        if (reachedAfter < 0 && t == before + u'q')
            reachedAfter = clock.elapsed();
    });
    // Started before the key is posted, so the time spent in meanwhile() counts towards the bound.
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
    // The handler refers to local variables, so it must be gone before this function returns.
    QObject::disconnect(watch);
    box->SetText(before);
    // With a bound of 500 ms, a letter that comes after 700 ms is still waited for and removed,
    // but the result is false.
    if (reachedAfter < 0 || reachedAfter > timeoutMs) {
        qWarning("the key press reached the window after %lld ms (bound %d ms)", reachedAfter, timeoutMs);
        return false;
    }
    return true;
}

// --- Rig

Rig::Rig(const QString &address, HostileServer::Options options, const QString &argumentText)
    : server(address, options), address(address), log([this] { server.wake(); }), w(StartWindow(argumentText))
{
    const std::pair<net::Winsock *, Channel> sockets[] = {{w->Winsock1, Channel::Chat},
        {w->Winsock2, Channel::Roster}, {w->Winleft, Channel::Leave}, {w->Winjoin, Channel::Join}};
    // Counted on the window's side, because the server can have accepted a connection before the
    // window has handled its connect event. The window is the context object, so these handlers
    // end with it.
    for (auto [sock, ch] : sockets)
        QObject::connect(sock, &net::Winsock::ConnectEvent, w.get(),
            [this, ch = ch] { ++m_connectEvents[std::size_t(indexOf(ch))]; });
}

// Destroyed here, ahead of all the members, so the window's sockets are gone before the log and
// the server are.
Rig::~Rig() { w.reset(); }

bool Rig::connectAs(const QString &nick)
{
    w->TxtNick->setFocus();
    w->TxtNick->SetText(QString());
    QTest::keyClicks(w->TxtNick, nick);
    w->Text3->SetText(address);
    QTest::mouseClick(w->CmdConnect, Qt::LeftButton);
    return QTest::qWaitFor(
        [&] {
            // Both sides must agree on each channel: the server holds an open connection and the
            // window has seen its connect event.
            for (Channel ch : kAllChannels)
                if (server.open(ch) < 1 || m_connectEvents[std::size_t(indexOf(ch))] < 1)
                    return false;
            // Only the end is compared, since received() joins all connections and earlier ones
            // leave their bytes in front. The nick is expected in upper case.
            return server.received(Channel::Roster).endsWith(nick.toUpper().toLatin1()) &&
                server.received(Channel::Join).endsWith(nick.toUpper().toLatin1());
        },
        10000);
}

QString Rig::transcriptProblem() const { return difference(w->Text1->Text(), log.expectedTranscript()); }

QString Rig::channelProblem(Channel ch, bool mayLoseTail) const
{
    const QByteArray taken = log.takenBytes(ch);
    const QByteArray sent = server.sent(ch);
    // If "abcdef" was sent and "abcd" taken, this passes only with mayLoseTail; a wrong or extra
    // byte fails either way.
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
    // Tied to the loop object, so the shot is cancelled if the condition ends the wait early.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    // Asked again because the time-out also ends the loop; a condition that has just come true
    // still counts.
    return done();
}

QString testAddress(const char *own)
{
    const QString other = qEnvironmentVariable("TARVOLO_HOSTILE_ADDRESS");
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
    // Being set is what counts, so an empty value or "0" also selects the second number.
    return qEnvironmentVariableIsSet("TARVOLO_UNDER_SANITIZERS") ? underSanitizers : normal;
}

} // namespace hostile
