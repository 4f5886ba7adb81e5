#pragma once
// The real window connected to a HostileServer, and the helpers the abuse
// tests drive it with.
#include "support/ArrivalLog.h"
#include "support/Differences.h"
#include "support/HostileServer.h"
#include "support/MsgBoxes.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>

class frmMain;

namespace hostile {

// Posts a key press to the text box that takes input in the window's present
// state (the compose box when connected, else the nickname field) and tells
// whether the letter appeared within the bound; the box's text is put back
// afterwards. `meanwhile` runs right after the key is posted, for work the
// window does while the user presses it.
bool keyReaches(frmMain &w, int timeoutMs = 5000, const std::function<void()> &meanwhile = {});

// The real window connected to a HostileServer, its arrivals logged and its
// message boxes answered.
struct Rig {
    // `argumentText` is the program's command line ("-st" starts it minimised).
    explicit Rig(
        const QString &address, HostileServer::Options options = {}, const QString &argumentText = {});
    ~Rig();

    // Types the nickname and the server, clicks Connect and waits until all four
    // connections are up on both sides and the nickname has come on the roster
    // and join channels.
    bool ConnectAs(const QString &nick);
    // Connect events the window's sockets have delivered, per channel.
    int ConnectEvents(Channel ch) const { return m_connectEvents[std::size_t(indexOf(ch))]; }

    // Empty when the transcript is every logged chat, join and leave arrival in
    // handler order; else where it goes wrong.
    QString TranscriptProblem() const;
    // Empty when the window took exactly the bytes the server sent on the
    // channel (with `mayLoseTail`, a prefix of them, as after a reset).
    QString ChannelProblem(Channel ch, bool mayLoseTail = false) const;

    HostileServer server;
    const QString address;
    ArrivalLog log;
    MsgBoxRecorder boxes;
    std::unique_ptr<frmMain> w;

private:
    std::array<int, kChannelCount> m_connectEvents{};
};

// Runs the event loop the way the program's own loop runs, blocked in the
// system's poll between events rather than sleeping between passes as
// QTest::qWait does, until `done` holds (looked at every few milliseconds) or
// the time is up. Returns `done()`.
bool spinUntil(const std::function<bool()> &done, int timeoutMs);

// The loopback address a test executable serves on: its own, unless
// TARVOLO_HOSTILE_ADDRESS names another numeric 127.x.y.z address (so that
// copies of one executable can run side by side).
QString testAddress(const char *own);

// The count to use for work that sanitizers slow down a lot.
int scaled(int normal, int underSanitizers);

} // namespace hostile
