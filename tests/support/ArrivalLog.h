#pragma once
// ArrivalLog listens to the window's four sockets and records, in handler
// order, the raw bytes that every GetData of the window took. From it follow the
// transcript the window must show and the bytes each channel must have carried.
#include "support/HostileServer.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace chat {
class Session;
}

namespace hostile {

class ArrivalLog {
public:
    struct Arrival {
        Channel channel;
        QByteArray bytes;
        int epoch;
    };
    // `onArrival` runs after each record.
    explicit ArrivalLog(std::function<void()> onArrival = {});
    ~ArrivalLog();
    ArrivalLog(const ArrivalLog &) = delete;
    ArrivalLog &operator=(const ArrivalLog &) = delete;

    // Records what the session's sockets take from now on.
    void Watch(chat::Session &session);

    // Starts a new epoch: call right before a Connect command replaces the
    // connections, so what the old ones delivered can be told apart.
    void NextEpoch() { ++m_epoch; }
    int Epoch() const { return m_epoch; }

    const std::vector<Arrival> &Arrivals() const { return m_arrivals; } // test's thread
    int Count(Channel ch) const; // test's thread
    qint64 Taken(Channel ch) const { return m_taken[indexOf(ch)].load(); } // any thread
    QByteArray TakenBytes(Channel ch, int epoch = -1) const; // -1: every epoch
    // Each chat, join and leave arrival decoded, " left the room." after a
    // leave notice, CR LF after each, in handler order.
    QString ExpectedTranscript() const;

private:
    std::vector<Arrival> m_arrivals;
    std::array<std::atomic<qint64>, kChannelCount> m_taken;
    std::function<void()> m_onArrival;
    std::vector<QMetaObject::Connection> m_links;
    int m_epoch = 0;
};

} // namespace hostile
