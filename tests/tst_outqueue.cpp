// A connection's output queue: what goes out in which write, and what it costs.
#include <QTest>

#include "OutQueue.h"

#include <string>
#include <vector>

using namespace tarvolo::server;

namespace {

// Writes the queue out as the transport does: joined fronts of at most `most` bytes.
std::vector<std::string> drain(OutQueue &q, const Payloads &p, std::size_t most)
{
    std::vector<std::string> writes;
    while (!q.Empty()) {
        q.JoinFront(p, most, "\r\n");
        const std::string w(q.Front());
        q.Wrote(w.size());
        writes.push_back(w);
    }
    return writes;
}

} // namespace

class TestOutQueue : public QObject {
    Q_OBJECT

private slots:
    void speakersShareTheWrites_data();
    void speakersShareTheWrites();
    void costsReturnWhenDrainedOrCleared();
};

void TestOutQueue::speakersShareTheWrites_data()
{
    QTest::addColumn<QStringList>("pushed");
    QTest::addColumn<int>("most");
    QTest::addColumn<QStringList>("written");
    // A backlog of one speaker, then a line of another: it goes next, not last.
    QTest::newRow("a quiet speaker overtakes a backlog")
        << QStringList{"<A> 1", "<A> 2", "<A> 3", "<A> 4", "<B> hi"} << 5
        << QStringList{"<A> 1", "<B> hi", "<A> 2", "<A> 3", "<A> 4"};
    // Two at their limits alternate by bytes; each one's lines keep their order.
    QTest::newRow("two backlogs alternate")
        << QStringList{"<A> a1", "<A> a2", "<A> a3", "<B> b1", "<B> b2", "<B> b3"} << 6
        << QStringList{"<A> a1", "<B> b1", "<A> a2", "<B> b2", "<A> a3", "<B> b3"};
    QTest::newRow("joined in turn up to the limit")
        << QStringList{"<A> a1", "<A> a2", "<A> a3", "<B> b1"} << 14
        << QStringList{"<A> a1\r\n<B> b1", "<A> a2\r\n<A> a3"};
    // Lines with no speaker's name share one turn, in order.
    QTest::newRow("no name") << QStringList{"x", "y", "<A> a"} << 1 << QStringList{"x", "<A> a", "y"};
}

void TestOutQueue::speakersShareTheWrites()
{
    QFETCH(QStringList, pushed);
    QFETCH(int, most);
    QFETCH(QStringList, written);
    std::size_t held = 0;
    Payloads p;
    OutQueue q(held);
    q.ShareBySpeaker();
    for (const QString &s : pushed)
        q.Push(p.Make(s.toStdString()));
    QStringList got;
    for (const std::string &w : drain(q, p, std::size_t(most)))
        got << QString::fromStdString(w);
    QCOMPARE(got, written);
}

void TestOutQueue::costsReturnWhenDrainedOrCleared()
{
    for (const bool share : {false, true})
        for (const bool clear : {false, true}) {
            std::size_t held = 0;
            Payloads p;
            {
                OutQueue q(held);
                if (share)
                    q.ShareBySpeaker();
                for (int i = 0; i < 50; ++i)
                    q.Push(p.Make("<U" + std::to_string(i % 7) + "> line " + std::to_string(i)));
                QVERIFY(q.Cost() > 0);
                if (clear)
                    q.Clear();
                else
                    drain(q, p, 64);
                QCOMPARE(q.Cost(), std::size_t(0));
                QVERIFY(q.Empty());
                QCOMPARE(held, std::size_t(0));
            }
            QCOMPARE(p.Held(), std::size_t(0));
        }
}

QTEST_GUILESS_MAIN(TestOutQueue)
#include "tst_outqueue.moc"
