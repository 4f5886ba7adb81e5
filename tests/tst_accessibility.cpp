// The tree of accessible objects a screen reader walks, as Qt's accessibility
// layer builds it. What a screen reader hears over AT-SPI while people come
// and go is tests/screen-reader.py's.
#include "form/ListBox.h"
#include "support/Window.h"

#include <QAccessible>
#include <QTest>

class TestAccessibility : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> m_w;

private slots:
    void init() { m_w = startWindow(); }
    void cleanup() { m_w.reset(); }

    // The hidden box that holds a leaver's name is no accessible object.
    void hiddenBoxIsNotExposed()
    {
        QAccessibleInterface *client = QAccessible::queryAccessibleInterface(m_w->centralWidget());
        QVERIFY(client);
        QList<QObject *> children;
        for (int i = 0; i < client->childCount(); ++i) {
            QAccessibleInterface *c = client->child(i);
            QVERIFY(c);
            QCOMPARE(client->indexOfChild(c), i);
            QCOMPARE(c->parent()->object(), m_w->centralWidget());
            children << c->object();
        }
        QVERIFY(!children.contains(static_cast<QObject *>(m_w->Text4)));
        QVERIFY(children.contains(static_cast<QObject *>(m_w->List1)));
        QVERIFY(children.contains(static_cast<QObject *>(m_w->Frame2)));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
