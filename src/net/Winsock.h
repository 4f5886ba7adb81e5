#pragma once
// An asynchronous TCP client in the manner of the classic socket control: calls
// return at once and every outcome comes later as a signal from the event loop.
#include "net/SocketErrors.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

class QTcpSocket;

namespace net {

class Winsock : public QObject {
    Q_OBJECT
public:
    explicit Winsock(QObject *parent = nullptr);
    ~Winsock() override;

    // Ends the connection at once, unsent data and unread data included. Does
    // nothing on a closed control; Connect works again straight after.
    void Close();

    void SetRemoteHost(const QString &host);
    QString RemoteHost() const;
    void SetRemotePort(qint32 port);
    qint32 RemotePort() const;

    // Starts looking up and connecting and returns at once. Only a failure
    // found before anything starts (bad host text, bad port, control in use)
    // is returned; everything later is the Error signal.
    std::optional<SocketError> Connect();

    // Queues the text, in the ANSI code page and nothing added, behind earlier
    // sends. Refused unless ConnectEvent has been delivered for this connection.
    std::optional<SocketError> SendData(const QString &text);

    // Every byte waiting at this moment, decoded, as one string; then gone.
    QString GetData();

signals:
    void ConnectEvent();
    void DataArrival(qint32 bytesTotal);
    void Error(qint16 number, const QString &description);
    // The raw bytes a GetData took, before decoding (for tests and benchmarks).
    void DataTaken(const QByteArray &bytes);

private:
    enum class State { Closed, Connecting, Connected, PeerClosed, Failed };

    void startSocket();
    void dropSocket();
    void takeFromSocket();
    void scheduleArrival();
    void deliverArrival();
    void emitArrival(); // DataArrival with what is waiting
    template<typename F> void post(F &&f);

    QString m_host;
    qint32 m_port = 0;
    State m_state = State::Closed;
    QTcpSocket *m_socket = nullptr;
    // Bumped by Close and Connect; queued events of an older value are dropped.
    quint64 m_generation = 0;
    QByteArray m_pending;
    bool m_arrivalQueued = false;
    bool m_inArrival = false; // a DataArrival handler is running
};

} // namespace net
