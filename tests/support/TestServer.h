#pragma once
// A loopback stand-in for the chat server: one listener on each of the four fixed
// ports of its own address. It records every byte it receives per channel, sends
// what a test scripts, and can relay chat lines to every chat connection.
#include "chat/Session.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>

class TestServer : public QObject {
    Q_OBJECT
public:
    explicit TestServer(const QString &address, QObject *parent = nullptr);
    ~TestServer() override;
    bool Listening() const { return m_ok; }
    QString Address() const { return m_address.toString(); }

    // Everything received on a channel, over all its connections.
    QByteArray Received(chat::Channel ch) const { return m_received.at(ch); }
    // Connections accepted so far on a channel, and those still open.
    int Accepted(chat::Channel ch) const { return m_accepted.at(ch); }
    int Open(chat::Channel ch) const;
    // Sends to the newest connection of a channel, as one write.
    bool Send(chat::Channel ch, const QByteArray &bytes);
    void AbortAll(chat::Channel ch);
    QTcpSocket *Newest(chat::Channel ch) const;

    // Relay mode: each arrival on a chat connection goes to every chat connection.
    void SetRelay(bool on) { m_relay = on; }

signals:
    void ReceivedData(chat::Channel ch);

private:
    QHostAddress m_address;
    bool m_ok = true;
    bool m_relay = false;
    std::map<chat::Channel, QTcpServer *> m_servers;
    std::map<chat::Channel, QList<QPointer<QTcpSocket>>> m_conns;
    std::map<chat::Channel, QByteArray> m_received;
    std::map<chat::Channel, int> m_accepted;
};
