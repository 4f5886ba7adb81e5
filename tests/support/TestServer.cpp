/*
 * Accepts clients on one listener per channel, keeps what they send and lets a test write back or
 * cut them off. The constructor wires it all through signals, so clients are accepted and bytes
 * recorded while the event loop runs. Sockets stay in their channel's list after closing, held by
 * guarded pointers, so Open and Newest check the state of what they find instead of trusting the
 * list's length.
 */
#include "support/TestServer.h"

TestServer::TestServer(const QString &address, QObject *parent) : QObject(parent), m_address(address)
{
    for (const chat::ChannelInfo &info : chat::kChannels) {
        const chat::Channel ch = info.channel;
        // Creates an empty record, because Received reads the map with at(), which throws on a
        // missing key.
        m_received[ch];
        m_accepted[ch] = 0;
        auto *server = new QTcpServer(this);
        // A port that fails clears m_ok for good, while the loop still tries the remaining ones.
        if (!server->listen(m_address, info.port)) {
            qWarning("TestServer: cannot listen on %s:%u: %s", qPrintable(address), info.port,
                qPrintable(server->errorString()));
            m_ok = false;
        }
        m_servers[ch] = server;
        connect(server, &QTcpServer::newConnection, this, [this, server, ch] {
            while (QTcpSocket *s = server->nextPendingConnection()) {
                s->setParent(this);
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                ++m_accepted[ch];
                m_conns[ch].append(s);
                connect(s, &QTcpSocket::readyRead, this, [this, s, ch] {
                    const QByteArray data = s->readAll();
                    // Recorded before the relay and the signal, so a slot on ReceivedData already
                    // finds the bytes in Received.
                    m_received[ch] += data;
                    if (m_relay && ch == chat::Channel::Chat)
                        for (const auto &c : m_conns[ch])
                            if (c && c->state() == QAbstractSocket::ConnectedState) {
                                c->write(data);
                                c->flush();
                            }
                    emit ReceivedData(ch);
                });
            }
        });
    }
}

TestServer::~TestServer()
{
    for (auto &[ch, list] : m_conns)
        for (const auto &s : list)
            if (s)
                s->abort();
}

int TestServer::Open(chat::Channel ch) const
{
    int n = 0;
    auto it = m_conns.find(ch);
    if (it != m_conns.end())
        for (const auto &s : it->second)
            if (s && s->state() == QAbstractSocket::ConnectedState)
                ++n;
    return n;
}

QTcpSocket *TestServer::Newest(chat::Channel ch) const
{
    auto it = m_conns.find(ch);
    if (it == m_conns.end())
        return nullptr;
    // Searches from the back, so after a reconnect the latest open socket wins over older ones.
    for (auto s = it->second.crbegin(); s != it->second.crend(); ++s)
        if (*s && (*s)->state() == QAbstractSocket::ConnectedState)
            return *s;
    return nullptr;
}

bool TestServer::Send(chat::Channel ch, const QByteArray &bytes)
{
    QTcpSocket *s = Newest(ch);
    if (!s)
        return false;
    s->write(bytes);
    s->flush();
    return true;
}

void TestServer::AbortAll(chat::Channel ch)
{
    for (const auto &s : m_conns[ch])
        if (s)
            s->abort();
}
