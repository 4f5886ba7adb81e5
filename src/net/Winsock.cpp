#include "net/Winsock.h"

#include "net/AnsiCodec.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>
#include <limits>
#include <utility>

namespace net {
namespace {

bool isHostLabelChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True when the text can be an address or a host name. Anything else is turned
// away before a lookup, so no resolver ever sees blanks or control characters.
bool isPlausibleHost(const QString &host)
{
    if (host.isEmpty())
        return false;
    bool ascii = true;
    for (const QChar c : host) {
        const auto cat = c.category();
        if (c.isSpace() || cat == QChar::Other_Control || cat == QChar::Other_Format ||
            cat == QChar::Other_Surrogate || cat == QChar::Other_NotAssigned)
            return false;
        if (c.unicode() >= 0x80)
            ascii = false;
    }
    // QHostAddress would accept surrounding blanks, but those were refused above.
    if (QHostAddress address; address.setAddress(host))
        return true;

    QByteArray name = ascii ? host.toLatin1() : QUrl::toAce(host);
    if (name.endsWith('.'))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    bool lastLabelNumeric = true;
    qsizetype labelStart = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            const qsizetype len = i - labelStart;
            if (len < 1 || len > 63)
                return false;
            labelStart = i + 1;
            if (i != name.size())
                lastLabelNumeric = true;
            continue;
        }
        if (!isHostLabelChar(name[i]))
            return false;
        if (name[i] < '0' || name[i] > '9')
            lastLabelNumeric = false;
    }
    // No top-level domain is all digits: "300.1.2.3" or "1.2.3.4.5" is a broken
    // address, not a name worth asking the resolver about.
    return !lastLabelNumeric;
}

} // namespace

Winsock::Winsock(QObject *parent) : QObject(parent) { }

Winsock::~Winsock() { dropSocket(); }

void Winsock::SetRemoteHost(const QString &host) { m_host = host; }
QString Winsock::RemoteHost() const { return m_host; }
void Winsock::SetRemotePort(qint32 port) { m_port = port; }
qint32 Winsock::RemotePort() const { return m_port; }

// Every signal reaches the user from here, never from inside the call that
// caused it, and only while the connection it belongs to is still current.
template<typename F> void Winsock::post(F &&f)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation, f = std::forward<F>(f)]() {
            if (generation == m_generation)
                f();
        },
        Qt::QueuedConnection);
}

void Winsock::dropSocket()
{
    if (!m_socket)
        return;
    // Cut the wires first: abort() emits state changes synchronously.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void Winsock::Close()
{
    if (m_state == State::Closed && !m_socket)
        return;
    ++m_generation;
    dropSocket();
    m_state = State::Closed;
    m_pending.clear();
    m_arrivalQueued = false;
    m_inArrival = false;
}

std::optional<SocketError> Winsock::Connect()
{
    if (m_state != State::Closed)
        return errorFor(ErrorCode::AlreadyInUse);
    if (!isPlausibleHost(m_host))
        return errorFor(ErrorCode::HostNotFound);
    if (m_port < 1 || m_port > 65535)
        return errorFor(ErrorCode::InvalidPort);

    ++m_generation;
    m_state = State::Connecting;
    m_pending.clear();
    m_arrivalQueued = false;
    m_inArrival = false;
    startSocket();
    return std::nullopt;
}

void Winsock::startSocket()
{
    // A fresh socket per connection: nothing of an aborted one (a late lookup
    // result, a half-closed state) can leak into the next.
    m_socket = new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    QTcpSocket *s = m_socket;

    connect(s, &QTcpSocket::connected, this, [this, s] {
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        post([this] {
            if (m_state != State::Connecting)
                return;
            m_state = State::Connected;
            emit ConnectEvent();
        });
    });
    // channelReadyRead, unlike readyRead, also comes in a loop nested inside
    // a handler of the socket's own notification.
    connect(s, &QTcpSocket::channelReadyRead, this, [this] {
        takeFromSocket();
        deliverArrival();
    });
    connect(s, &QTcpSocket::disconnected, this, [this] {
        takeFromSocket();
        scheduleArrival();
        post([this] {
            if (m_state == State::Connecting || m_state == State::Connected)
                m_state = State::PeerClosed;
        });
    });
    connect(s, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError e) {
        // The server ending the connection (even by a reset) is not a failure
        // the user is told about; the channel just goes quiet.
        if (e == QAbstractSocket::RemoteHostClosedError)
            return;
        const SocketError err = errorFor(e, s->errorString());
        post([this, err] {
            if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
                m_state = State::Failed;
            emit Error(err.number, err.description);
        });
    });

    s->connectToHost(m_host, static_cast<quint16>(m_port));
}

std::optional<SocketError> Winsock::SendData(const QString &text)
{
    // Qt would buffer a write made while looking up or connecting and call it
    // a success; this control only sends on an established connection.
    if (m_state != State::Connected || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return errorFor(ErrorCode::NotConnected);
    const QByteArray bytes = encodeAnsi(text);
    if (bytes.isEmpty())
        return std::nullopt;
    if (m_socket->write(bytes) != bytes.size()) {
        if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
            return errorFor(ErrorCode::NotConnected);
        return errorFor(m_socket->error(), m_socket->errorString());
    }
    // Hand it to the system now, as a send of its own; a failure here comes
    // back through errorOccurred and so as a later Error signal.
    m_socket->flush();
    return std::nullopt;
}

void Winsock::takeFromSocket()
{
    if (m_socket && m_socket->bytesAvailable() > 0)
        m_pending.append(m_socket->readAll());
}

void Winsock::scheduleArrival()
{
    if (m_pending.isEmpty() || m_arrivalQueued)
        return;
    m_arrivalQueued = true;
    post([this] {
        m_arrivalQueued = false;
        // A GetData since the arrival may already have taken everything.
        if (m_pending.isEmpty())
            return;
        emitArrival();
    });
}

void Winsock::emitArrival()
{
    const qsizetype n = m_pending.size();
    emit DataArrival(static_cast<qint32>(qMin<qsizetype>(n, std::numeric_limits<qint32>::max())));
}

// The read signal comes from the event loop's socket notifier, never from inside a
// call of ours, so the arrival can be delivered right here: one dispatch a
// read instead of a posted event after it. It is posted as before when the
// connect event is still on its way (it must come first), when an arrival is
// already queued, or when this is a nested loop inside a handler.
void Winsock::deliverArrival()
{
    if (m_state != State::Connected || m_arrivalQueued || m_inArrival) {
        scheduleArrival();
        return;
    }
    if (m_pending.isEmpty())
        return;
    const quint64 generation = m_generation;
    const QPointer<Winsock> alive(this);
    m_inArrival = true;
    emitArrival();
    if (!alive || generation != m_generation)
        return; // gone, closed or reconnected by the handler (which resets m_inArrival)
    m_inArrival = false;
    // The socket does not signal again for what it read during a nested loop
    // of the handler, so look for that now. Bytes the handler left untaken are
    // not announced twice.
    if (m_socket && m_socket->bytesAvailable() > 0) {
        takeFromSocket();
        scheduleArrival();
    }
}

QString Winsock::GetData()
{
    takeFromSocket();
    const QByteArray bytes = std::exchange(m_pending, QByteArray());
    emit DataTaken(bytes);
    return decodeAnsi(bytes);
}

} // namespace net
