/*
 * Turns every DataTaken signal of a watched session's sockets into one record of channel, bytes
 * and epoch, in the order the handlers run. Counts, byte streams and the expected transcript are
 * worked out from those records on request, while a separate atomic total per channel can be read
 * from another thread. Bytes taken before Watch are not recovered.
 */
#include "support/ArrivalLog.h"

#include "chat/Session.h"
#include "net/AnsiCodec.h"
#include "net/Winsock.h"

#include <QObject>

namespace hostile {

ArrivalLog::ArrivalLog(std::function<void()> onArrival) : m_onArrival(std::move(onArrival))
{
    for (auto &t : m_taken)
        t = 0;
}

ArrivalLog::~ArrivalLog()
{
    // The handlers capture `this` and have no context object, so a socket that outlives the log
    // would otherwise call into a destroyed object.
    for (const QMetaObject::Connection &c : m_links)
        QObject::disconnect(c);
}

void ArrivalLog::Watch(chat::Session &session)
{
    for (const auto &info : chat::kChannels)
        m_links.push_back(QObject::connect(&session.Socket(info.channel), &net::Winsock::DataTaken,
            [this, ch = info.channel](const QByteArray &bytes) {
                // A copy of its own size: what the socket hands over may sit in a
                // read chunk many times larger.
                m_arrivals.push_back({ch, QByteArray(bytes.constData(), bytes.size()), m_epoch});
                // Raised before the callback, so a thread which that callback wakes already sees
                // the new total.
                m_taken[indexOf(ch)] += bytes.size();
                if (m_onArrival)
                    m_onArrival();
            }));
}

int ArrivalLog::Count(Channel ch) const
{
    int n = 0;
    for (const Arrival &a : m_arrivals)
        n += a.channel == ch;
    return n;
}

QByteArray ArrivalLog::TakenBytes(Channel ch, int epoch) const
{
    QByteArray all;
    for (const Arrival &a : m_arrivals)
        if (a.channel == ch && (epoch < 0 || a.epoch == epoch))
            all += a.bytes;
    return all;
}

QString ArrivalLog::ExpectedTranscript() const
{
    QString text;
    for (const Arrival &a : m_arrivals) {
        if (a.channel == Channel::Roster)
            continue;
        text += net::decodeAnsi(a.bytes);
        if (a.channel == Channel::Leave)
            text += chat::kLeftTheRoom;
        text += chat::kLineBreak;
    }
    return text;
}

} // namespace hostile
