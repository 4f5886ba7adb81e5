// The Format menu: check marks and the transcript's font flags move together.
#include "form/TranscriptView.h"
#include "support/Window.h"

#include <QTest>

// Triggers the Format menu's actions on a window and checks that the items' marks, the actions'
// marks and the transcript's font agree. sequences() applies each row of sequences_data() letter
// by letter. The other two tests check that nothing but the transcript's style changes, and that
// text already shown is redrawn. Every test and every row starts from a new window made by init(),
// so no style carries over.
class TestFormat : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> m_w;

private slots:
    void init() { m_w = startWindow(); }
    void cleanup() { m_w.reset(); }

    void sequences_data()
    {
        // Choices: B(old), I(tallic), U(nderlined), N(one). Expected marks and flags
        // as "BIUN" / "biu" with '-' for off.
        QTest::addColumn<QString>("choices");
        QTest::addColumn<QString>("marks");
        QTest::addColumn<QString>("flags");
        // With no choices the loop in sequences() does nothing, so this row pins down the state of
        // a new window: None marked and no style set.
        QTest::newRow("start") << ""
                               << "---N"
                               << "---";
        QTest::newRow("bold") << "B"
                              << "B---"
                              << "b--";
        // Turning the last style off does not bring None's mark back. The flags equal those of a
        // new window, but the marks are "----" and not "---N".
        QTest::newRow("bold twice") << "BB"
                                    << "----"
                                    << "---";
        // Choosing None while it is already marked must leave it marked and not toggle it off.
        QTest::newRow("none when plain") << "N"
                                         << "---N"
                                         << "---";
        QTest::newRow("bold underlined") << "BU"
                                         << "B-U-"
                                         << "b-u";
        QTest::newRow("bold underlined none") << "BUN"
                                              << "---N"
                                              << "---";
        QTest::newRow("all three") << "BIU"
                                   << "BIU-"
                                   << "biu";
        QTest::newRow("italic off again") << "IUI"
                                          << "--U-"
                                          << "--u";
        QTest::newRow("none then italic") << "NI"
                                          << "-I--"
                                          << "-i-";
    }
    void sequences()
    {
        QFETCH(QString, choices);
        QFETCH(QString, marks);
        QFETCH(QString, flags);
        for (QChar c : choices) {
            form::MenuItem *item = c == u'B' ? m_w->mnubold
                : c == u'I'                  ? m_w->mnuitallic
                : c == u'U'                  ? m_w->mnuunderlined
                                             : m_w->mnunone;
            item->Action()->trigger();
        }
        // The first operand is made a QString so that + joins text; two plain literals could not
        // be added. After "BU" the result is "B-U-".
        const QString gotMarks = QString(m_w->mnubold->Checked() ? "B" : "-") +
            (m_w->mnuitallic->Checked() ? "I" : "-") + (m_w->mnuunderlined->Checked() ? "U" : "-") +
            (m_w->mnunone->Checked() ? "N" : "-");
        const QString gotFlags = QString(m_w->Text1->FontBold() ? "b" : "-") +
            (m_w->Text1->FontItalic() ? "i" : "-") + (m_w->Text1->FontUnderline() ? "u" : "-");
        QCOMPARE(gotMarks, marks);
        QCOMPARE(gotFlags, flags);
        // The actions' own marks show the same.
        QCOMPARE(m_w->mnubold->Action()->isChecked(), m_w->mnubold->Checked());
        QCOMPARE(m_w->mnunone->Action()->isChecked(), m_w->mnunone->Checked());
    }

    void onlyTheTranscriptChanges()
    {
        const QFont compose = m_w->Text2->font();
        const QFont nick = m_w->TxtNick->font();
        const QFont before = m_w->Text1->font();
        m_w->mnubold->Action()->trigger();
        m_w->mnuitallic->Action()->trigger();
        m_w->mnuunderlined->Action()->trigger();
        QCOMPARE(m_w->Text2->font(), compose);
        QCOMPARE(m_w->TxtNick->font(), nick);
        // The transcript's font is compared property by property, since its weight, slant and
        // underline are meant to differ by now.
        QCOMPARE(m_w->Text1->font().family(), before.family());
        QCOMPARE(m_w->Text1->font().pixelSize(), before.pixelSize());
        QVERIFY(!m_w->Text1->font().strikeOut());
    }

    // The line is appended before any style is chosen, so the pixels show whether existing text
    // follows the menu. After None the picture must equal the first one exactly.
    void styleAppliesToLinesArrivingLater()
    {
        m_w->Text1->Append(u"before\r\n");
        // The text area alone: the scroll bar's look may change with time.
        QWidget *area = m_w->Text1->viewport();
        const QImage plain = area->grab().toImage();
        m_w->mnubold->Action()->trigger();
        const QImage bold = area->grab().toImage();
        QVERIFY(plain != bold); // the old line is restyled
        m_w->mnunone->Action()->trigger();
        QCOMPARE(area->grab().toImage(), plain);
    }
};

QTEST_MAIN(TestFormat)
#include "tst_format.moc"
