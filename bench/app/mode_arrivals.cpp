#include "Modes.h"
#include "Support.h"

namespace benchapp {

// Arrivals of kLineBytes bytes, decoded and handed on the way
// Winsock1_DataArrival does (GetData's decoding, CR LF added, Append):
//   window  the window's session and Text1 (Append raising Text1_Change), events run after each
//   plain   QPlainTextEdit in Text1's place (appendPlainText, caret to the end), same
//   decode  the reference: each arrival written to a loopback socket, read back
//           and decoded, nothing shown
int runArrivals(const QString &kind, qint64 n, double budgetS)
{
    const auto &pool = linePool();
    const bool fromSocket = kind == u"decode";
    int wfd = -1, rfd = -1;
    if (fromSocket) {
        const int lst = listenOn(kArrivalAddr, 0);
        wfd = connectTo(kArrivalAddr, portOf(lst));
        rfd = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
        if (wfd < 0 || rfd < 0)
            die("loopback socket pair");
        close(lst);
    }

    std::unique_ptr<frmMain> window;
    QPlainTextEdit *plain = nullptr;
    PaintCounter paints;
    std::function<void(QString &)> show;
    if (kind == u"window") {
        window = openWindow();
        window->Text1->viewport()->installEventFilter(&paints);
        show = [&](QString &block) {
            window->Session().Arrived(chat::Channel::Chat, block);
            QCoreApplication::processEvents();
        };
    } else if (kind == u"plain") {
        window = openWindow();
        plain = new QPlainTextEdit(window->Text1->parentWidget());
        plain->setReadOnly(true);
        plain->setUndoRedoEnabled(false);
        plain->setFont(window->Text1->font());
        plain->setGeometry(window->Text1->geometry());
        window->Text1->hide();
        plain->show();
        pumpUntil([] { return false; }, 200);
        plain->viewport()->installEventFilter(&paints);
        show = [&](QString &block) {
            plain->appendPlainText(block);
            plain->moveCursor(QTextCursor::End);
            QCoreApplication::processEvents();
        };
    } else if (kind == u"decode") {
        show = [](QString &block) { block += chat::kLineBreak; };
    } else {
        die("arrivals: kind is window, plain or decode");
    }

    static char buf[65536];
    qint64 chars = 0;
    std::vector<double> batchMs; // each 1,000 arrivals
    qint64 done = 0;
    const qint64 t0 = nowNs();
    qint64 batch = t0;
    for (qint64 i = 0; i < n; ++i) {
        const std::string &line = pool[std::size_t(i) & 4095];
        QByteArrayView bytes(line.data(), qsizetype(line.size()));
        if (fromSocket) {
            if (!sendAll(wfd, line.data(), line.size()))
                die("send");
            const ssize_t got = read(rfd, buf, sizeof buf);
            if (got <= 0)
                die("read");
            bytes = QByteArrayView(buf, got);
        }
        QString block = net::decodeAnsi(bytes);
        show(block);
        chars += block.size();
        if (i % 1000 == 999) {
            const qint64 now = nowNs();
            batchMs.push_back(double(now - batch) / 1e6);
            batch = now;
            done = i + 1;
            if (budgetS > 0 && double(now - t0) / 1e9 > budgetS)
                break;
        }
    }
    const double seconds = double(nowNs() - t0) / 1e9;
    if (done == 0)
        done = n;
    const std::string k = "arrivals." + kind.toStdString();
    key((k + ".rate").c_str(), double(done) / seconds);
    // The last ten batches against the first ten, each by its median: one batch
    // is a few milliseconds, and a single frame painted in it would decide.
    const std::size_t span = std::min<std::size_t>(10, batchMs.size() / 2);
    const double firstMs =
        span ? percentile(std::vector<double>(batchMs.begin(), batchMs.begin() + long(span)), 50) : 0;
    const double lastMs =
        span ? percentile(std::vector<double>(batchMs.end() - long(span), batchMs.end()), 50) : 0;
    key((k + ".ratio").c_str(), firstMs > 0 ? lastMs / firstMs : 0);
    key((k + ".done").c_str(), double(done));
    key((k + ".paints").c_str(), paints.count);
    if (chars < done * kLineBytes)
        die("arrivals went missing");
    if (fromSocket) {
        close(wfd);
        close(rfd);
    }
    return 0;
}

} // namespace benchapp
