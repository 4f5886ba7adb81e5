#include "Modes.h"
#include "Support.h"

#include <sched.h>

namespace benchapp {

namespace {

// When timed lines go: from gapMs to twice that apart, not in lock-step
// with the 60 Hz paint.
struct LineClock {
    explicit LineClock(double gapMs) : gap(qint64(gapMs * 1e6)) { }
    qint64 Next()
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return next += gap + qint64(x % quint64(gap));
    }
    quint64 x = 88172645463325252ULL;
    qint64 next = nowNs();
    qint64 gap;
};

// Lengths step by four characters, eight apart, and the last is a W, so
// that each row's ink ends at its own place and the window's picture tells
// a row from its neighbours (see rowDrawn).
int timedLineLength(qint64 k) { return kLineBytes - 4 * int(k % 8); }

// Lines carrying the moment of their write on fd.
bool sendTimedLines(int fd, qint64 lines, double gapMs, const std::function<void()> &between = {})
{
    LineClock clock(gapMs);
    for (qint64 k = 0; k < lines; ++k) {
        const qint64 next = clock.Next();
        if (between)
            while (nowNs() < next - 200000) {
                between();
                usleep(100);
            }
        sleepUntil(next);
        const int length = timedLineLength(k);
        char line[kLineBytes + 1];
        const qint64 t = nowNs();
        std::snprintf(line, sizeof line, "<SRV> %020lld %s", (long long)t, makeLine(k, "").c_str());
        line[length - 1] = 'W';
        if (!sendAll(fd, line, std::size_t(length)))
            return false;
    }
    return true;
}

} // namespace

// Stand-in server for the latency run: takes the four connections, then writes
// lines carrying the moment of their write, a few milliseconds apart.
int runLineServer(const char *address, qint64 lines)
{
    int lst[4];
    for (int c = 0; c < 4; ++c)
        lst[c] = listenOn(address, kPorts[c]);
    std::printf("ready\n");
    std::fflush(stdout);
    int conn[4] = {-1, -1, -1, -1};
    for (int accepted = 0; accepted < 4;) {
        pollfd p[4];
        for (int c = 0; c < 4; ++c)
            p[c] = {conn[c] < 0 ? lst[c] : -1, POLLIN, 0};
        if (poll(p, 4, 20000) <= 0)
            return 1;
        for (int c = 0; c < 4; ++c)
            if (p[c].revents & POLLIN) {
                conn[c] = accept4(lst[c], nullptr, nullptr, SOCK_CLOEXEC);
                const int one = 1;
                setsockopt(conn[c], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ++accepted;
            }
    }
    usleep(500000);
    if (!sendTimedLines(conn[0], lines, 2.5))
        return 1;
    // Until the client hangs up.
    char buf[256];
    pollfd p{conn[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(conn[0], buf, sizeof buf) > 0) { }
    return 0;
}

// A user SRV on tarvolo-server at address, as a window connects: once BENCH is
// on its roster, timed lines go out as its chat lines, gapMs to twice that
// apart, and what the server sends back is read away. Ends when its own last
// line has come back.
int runLineClient(const char *address, qint64 lines, double gapMs)
{
    int fd[4];
    for (int c = 0; c < 4; ++c)
        if ((fd[c] = connectTo(address, kPorts[c])) < 0)
            die(std::string("cannot connect to ") + address);
    const std::string nick = "SRV";
    sendAll(fd[1], nick.data(), nick.size());
    sendAll(fd[3], nick.data(), nick.size());
    std::string roster;
    const qint64 t0 = nowNs();
    char buf[65536];
    while (roster.find("BENCH") == std::string::npos) {
        if (nowNs() - t0 > 60000000000LL)
            die("BENCH never came online");
        pollfd p{fd[1], POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            const ssize_t n = read(fd[1], buf, sizeof buf);
            if (n <= 0)
                die("the server closed the roster channel");
            roster.append(buf, std::size_t(n));
        }
    }
    usleep(500000);
    // Each line ends in its one W: counting them tells how many came back.
    qint64 back = 0;
    auto drain = [&] {
        for (int c = 0; c < 4; ++c)
            for (ssize_t n; (n = recv(fd[c], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
                if (c == 0)
                    back += std::count(buf, buf + n, 'W');
    };
    if (!sendTimedLines(fd[0], lines, gapMs, drain))
        die("the server closed the chat channel");
    const qint64 t1 = nowNs();
    while (back < lines && nowNs() - t1 < 10000000000LL) {
        drain();
        usleep(1000);
    }
    for (const int f : fd)
        close(f);
    return 0;
}

namespace {

// On a host of a simulated LAN (BENCH_NETNS): the window's sockets are made
// from now on inside that host's network namespace, while its connection to
// the X server stays where it was opened.
void enterHost()
{
    if (const char *ns = std::getenv("BENCH_NETNS")) {
        const int fd = open(("/run/netns/" + std::string(ns)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            die(std::string("cannot enter network namespace ") + ns);
        close(fd);
    }
}

} // namespace

// That user in a real window of its own: each line typed into Text2 and sent
// with the Send button, its time taken right before the click.
int runWindowSender(const char *address, qint64 lines, double gapMs)
{
    auto window = openWindow();
    enterHost();
    if (!connectWindow(*window, address, QStringLiteral("SRV")))
        die("the sending window did not get in");
    const bool listed = pumpUntil(
        [&] {
            for (int i = 0; i < window->List1->ListCount(); ++i)
                if (window->List1->List(i) == QLatin1String("BENCH"))
                    return true;
            return false;
        },
        60000);
    if (!listed)
        die("BENCH never came online");
    pumpUntil([] { return false; }, 500);
    LineClock clock(gapMs);
    for (qint64 k = 0; k < lines; ++k) {
        const qint64 next = clock.Next();
        // The text as typed, the name the window adds left out; its time,
        // taken at the click, is written in last.
        const int length = timedLineLength(k) - 6;
        std::string text = makeLine(k, "").substr(0, std::size_t(length));
        text.back() = 'W';
        pumpUntil([&] { return nowNs() >= next - 1000000; }, 10000);
        sleepUntil(next);
        char stamp[22];
        std::snprintf(stamp, sizeof stamp, "%020lld ", (long long)nowNs());
        text.replace(0, 21, stamp);
        window->Text2->SetText(QString::fromLatin1(text.data(), qsizetype(text.size())));
        window->Command1->click();
    }
    // Until the window on the other host has had time to show the last ones.
    pumpUntil([] { return false; }, 3000);
    return 0;
}

namespace {

// The window's frames: each top-level repaint (UpdateRequest on the window),
// when it started and ended, and what of the transcript's viewport it painted.
struct FrameWatch : EventWatch {
    const QObject *window = nullptr;
    const QObject *handle = nullptr;
    const QObject *viewport = nullptr;
    std::function<void(qint64 start, qint64 end, const QRegion &painted)> onFrame;
    int depth = 0;
    qint64 start = 0;
    QRegion painted;

    bool IsFrame(const QObject *o, const QEvent *e) const
    {
        return e->type() == QEvent::UpdateRequest && (o == window || o == handle);
    }
    void Before(QObject *o, QEvent *e) override
    {
        if (IsFrame(o, e) && depth++ == 0) {
            start = nowNs();
            painted = QRegion();
        } else if (depth > 0 && e->type() == QEvent::Paint && o == viewport) {
            painted += static_cast<QPaintEvent *>(e)->region();
        }
    }
    void After(QObject *o, QEvent *e) override
    {
        if (IsFrame(o, e) && --depth == 0 && onFrame)
            onFrame(start, nowNs(), painted);
    }
};

// Whether the repaint just flushed drew the transcript row whose text ends at
// caret (a CursorRect at the present top row), `below` rows lower than that:
// the whole row lies in the viewport's painted region, and in the window's
// backing store its ink ends where the text does. A row's first showing is
// always a paint of it, as it is new. Only the painted region is read: a
// scroll may move the rest in the X server's copy alone.
bool rowDrawn(frmMain &w, const QRegion &painted, QRect caret, int below)
{
    const QWidget *vp = w.Text1->viewport();
    if (caret.isNull())
        return false;
    const QRect r = caret.translated(0, below * caret.height());
    const QRect row(0, r.top(), vp->width(), r.height());
    if (!vp->rect().contains(row) || !QRegion(row).subtracted(painted).isEmpty())
        return false;
    const auto *img = dynamic_cast<const QImage *>(w.backingStore()->paintDevice());
    if (!img || img->depth() != 32)
        die("the window's backing store is not a 32-bit image");
    const int dpr = int(img->devicePixelRatio());
    const QPoint at = vp->mapTo(&w, QPoint(0, 0)) * dpr;
    // The W's ink ends a pixel or two inside its advance; looked for from
    // there to 48 pixels on.
    const int from = std::max(0, r.left() - 3) * dpr, to = std::min(vp->width() - 1, r.left() + 48) * dpr;
    const auto *corner = reinterpret_cast<const quint32 *>(img->constScanLine(at.y() + row.top() * dpr));
    const quint32 base = corner[at.x() + (vp->width() - 1) * dpr];
    int ink = -1;
    for (int y = row.top() * dpr; y <= (row.bottom() + 1) * dpr - 1; ++y) {
        const quint32 *line = reinterpret_cast<const quint32 *>(img->constScanLine(at.y() + y)) + at.x();
        for (int x = to; x > std::max(ink, from - 1); --x)
            if (line[x] != base) {
                ink = x;
                break;
            }
    }
    if (ink >= 0)
        ink /= dpr;
    return ink >= r.left() - 3 && ink <= r.left();
}

} // namespace

// A line's write in the server (or, outside, in the sending user) to the end of
// the session's handler that appended it, and to the end of the first frame
// after that handler that shows it.
int runLatency(const char *address, qint64 lines, const std::string &tag, bool outside)
{
    int out = -1;
    pid_t standIn = -1;
    if (!outside) {
        standIn = spawn({selfPath(), "line-server", address, std::to_string(lines)}, &out);
        char ready[16] = {};
        if (read(out, ready, sizeof ready - 1) <= 0)
            die("stand-in server did not start");
    }
    auto window = openWindow();
    if (outside)
        enterHost();
    ChatTap tap(*window);
    std::vector<qint64> writtenAt;
    std::vector<double> latencyMs, frameMs, checkMs;
    std::size_t counted = 0;
    // What each arrival appended, until a frame shows it: the lines it carried
    // and where its text ends in the transcript.
    struct Block {
        qint64 handlerEnd;
        qsizetype endPos;
        std::size_t firstLine, endLine;
    };
    std::deque<Block> unseen;
    qint64 frames = 0, transcriptFrames = 0, passedOver = 0, scrolledAway = 0, picturesBehind = 0,
           elsewhere = 0;
    tap.onBytes = [&](const QByteArray &b) {
        for (qsizetype at = b.indexOf("<SRV> "); at >= 0; at = b.indexOf("<SRV> ", at + 1))
            writtenAt.push_back(b.mid(at + 6, 20).toLongLong());
    };
    tap.afterHandler = [&] {
        const qint64 end = nowNs();
        const std::size_t first = counted;
        for (; counted < writtenAt.size(); ++counted)
            latencyMs.push_back(double(end - writtenAt[counted]) / 1e6);
        if (counted > first) // the text ends before the CR LF the window added
            unseen.push_back({end, window->Text1->Length() - 2, first, counted});
    };
    FrameWatch watch;
    watch.window = window.get();
    watch.handle = window->windowHandle();
    watch.viewport = window->Text1->viewport();
    watch.onFrame = [&](qint64 start, qint64 end, const QRegion &painted) {
        ++frames;
        transcriptFrames += !painted.isEmpty();
        form::TranscriptView &t = *window->Text1;
        const std::size_t due = std::size_t(std::find_if(unseen.begin(), unseen.end(), [&](const Block &bl) {
            return bl.handlerEnd > start;
        }) - unseen.begin());
        std::vector<QRect> carets(due);
        for (std::size_t i = 0; i < due && !painted.isEmpty(); ++i)
            carets[i] = t.CursorRect(unseen[i].endPos);
        // A line that arrived between the transcript's frame and this repaint
        // has moved the top row on, but not yet the picture: it may draw rows
        // a few lower than the present top row puts them, all by the same.
        constexpr int kMaxBelow = 4;
        int below = 0, most = 0, all = 0;
        for (int d = 0; !painted.isEmpty() && d <= kMaxBelow; ++d) {
            const auto n = std::count_if(carets.begin(), carets.end(),
                [&](const QRect &c) { return rowDrawn(*window, painted, c, d); });
            all += int(n);
            if (n > most) {
                most = int(n);
                below = d;
            }
        }
        // Rows that would pass at another shift too: how well the ink tells rows apart.
        elsewhere += all - most;

        std::deque<Block> still;
        for (std::size_t i = 0; i < due; ++i) {
            const Block &bl = unseen[i];
            if (most > 0 && rowDrawn(*window, painted, carets[i], below)) {
                for (std::size_t n = bl.firstLine; n < bl.endLine; ++n)
                    frameMs.push_back(double(end - writtenAt[n]) / 1e6);
            } else if (t.RowOfPosition(bl.endPos) < t.TopRow()) {
                ++scrolledAway; // gone past the top before a frame showed it
            } else {
                ++passedOver; // a frame after the handler that does not show its row
                still.push_back(bl);
            }
        }
        still.insert(still.end(), unseen.begin() + qsizetype(due), unseen.end());
        unseen.swap(still);
        picturesBehind += below > 0;
        checkMs.push_back(double(nowNs() - end) / 1e6);
    };
    EventWatch::s_active = &watch;
    window->TxtNick->SetText(QStringLiteral("BENCH"));
    window->Text3->SetText(QString::fromLatin1(address));
    window->CmdConnect_Click();
    const bool ok = pumpUntil([&] { return qint64(latencyMs.size()) >= lines && unseen.empty(); },
        outside ? 180000 : int(lines * 4 + 15000));
    EventWatch::s_active = nullptr;
    if (standIn > 0) {
        stop(standIn);
        close(out);
    }
    if (qint64(latencyMs.size()) < lines)
        die(outside ? "lines from the sending user went missing"
                    : "lines from the stand-in server went missing");
    if (!ok)
        die("no frame showed the last lines");
    const QScreen *screen = window->screen();
    const double hz = screen ? screen->refreshRate() : 0;
    const std::string k = tag.empty() ? "latency." : "latency." + tag + ".";
    key((k + "p50_ms").c_str(), percentile(latencyMs, 50));
    key((k + "p99_ms").c_str(), percentile(latencyMs, 99));
    key((k + "max_ms").c_str(), percentile(latencyMs, 100));
    key((k + "frame_p50_ms").c_str(), percentile(frameMs, 50));
    key((k + "frame_p99_ms").c_str(), percentile(frameMs, 99));
    key((k + "frame_max_ms").c_str(), percentile(frameMs, 100));
    key((k + "refresh_ms").c_str(), hz > 0 ? 1000.0 / hz : 0);
    key((k + "refresh_hz").c_str(), hz);
    key((k + "arrivals").c_str(), double(tap.arrivals));
    key((k + "frames").c_str(), double(frames));
    key((k + "transcript_frames").c_str(), double(transcriptFrames));
    key((k + "frames_passed_over").c_str(), double(passedOver));
    key((k + "arrivals_scrolled_away").c_str(), double(scrolledAway));
    key((k + "frames_behind_top_row").c_str(), double(picturesBehind));
    key((k + "rows_matching_elsewhere").c_str(), double(elsewhere));
    key((k + "check_p50_ms").c_str(), percentile(checkMs, 50));
    key((k + "check_max_ms").c_str(), percentile(checkMs, 100));
    return 0;
}

} // namespace benchapp
