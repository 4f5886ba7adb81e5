#include <QTest>
class TestRoom : public QObject {
    Q_OBJECT
};
QTEST_GUILESS_MAIN(TestRoom)
#include "tst_room.moc"
