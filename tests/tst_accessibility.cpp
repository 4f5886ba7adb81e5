// What a screen reader is told, as Qt's accessibility layer tells it: the
// events the window raises (recorded in place of a platform bridge) and the
// tree of accessible objects.
#include "form/ListBox.h"
#include "support/Window.h"

#include <QAccessible>
#include <QTest>

namespace {

struct Raised {
    QAccessible::Event type;
    QObject *object;
    int child;
};
QList<Raised> g_raised;

void record(QAccessibleEvent *e) { g_raised.append({e->type(), e->object(), e->child()}); }

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> w;

private slots:
    void initTestCase()
    {
        QAccessible::installUpdateHandler(record);
        QAccessible::setActive(true);
    }
    void init()
    {
        w = StartWindow();
        g_raised.clear();
    }
    void cleanup() { w.reset(); }

    // The hidden box that holds a leaver's name is no accessible object, and
    // what it holds raises nothing.
    void hiddenBoxIsNotExposed()
    {
        QAccessibleInterface *client = QAccessible::queryAccessibleInterface(w->centralWidget());
        QVERIFY(client);
        QList<QObject *> children;
        for (int i = 0; i < client->childCount(); ++i) {
            QAccessibleInterface *c = client->child(i);
            QVERIFY(c);
            QCOMPARE(client->indexOfChild(c), i);
            QCOMPARE(c->parent()->object(), w->centralWidget());
            children << c->object();
        }
        QVERIFY(!children.contains(static_cast<QObject *>(w->Text4)));
        QVERIFY(children.contains(static_cast<QObject *>(w->List1)));
        QVERIFY(children.contains(static_cast<QObject *>(w->Frame2)));
        w->Text4->SetText(QStringLiteral("BOB"));
        w->Text4->SetText(QString());
        for (const Raised &r : g_raised)
            QVERIFY2(r.object != w->Text4, qPrintable(QString::number(int(r.type), 16)));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
