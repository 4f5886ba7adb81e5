// The Format menu: check marks and the transcript's font flags move together.
#include "form/TranscriptView.h"
#include "support/Window.h"

#include <QTest>

// Triggers the Format menu's actions and compares the items' check marks, the actions' own marks
// and the transcript's font. One test replays sequences of choices from a table, one checks that
// the other text boxes and the font's family and size stay as they were, and one compares rendered
// images of the text area. The window is rebuilt for each test and each table row, so no choice
// carries over into the next.
class TestFormat : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> w;

private slots:
    void init() { w = StartWindow(); }
    void cleanup() { w.reset(); }

    // The rows fix these rules: a style toggles itself and clears the None mark, styles combine
    // freely, and None clears all three and marks itself.
    void sequences_data()
    {
        // Choices: B(old), I(tallic), U(nderlined), N(one). Expected marks and flags
        // as "BIUN" / "biu" with '-' for off.
        QTest::addColumn<QString>("choices");
        QTest::addColumn<QString>("marks");
        QTest::addColumn<QString>("flags");
        QTest::newRow("start") << ""
                               << "---N"
                               << "---";
        QTest::newRow("bold") << "B"
                              << "B---"
                              << "b--";
        // The first B turns bold on and None off, the second turns bold off again. None does not
        // come back by itself, so the marks differ from the start row although the flags are the
        // same.
        QTest::newRow("bold twice") << "BB"
                                    << "----"
                                    << "---";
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
            form::MenuItem *item = c == u'B' ? w->mnubold
                : c == u'I'                  ? w->mnuitallic
                : c == u'U'                  ? w->mnuunderlined
                                             : w->mnunone;
            item->action()->trigger();
        }
        // The first operand is made a QString because two plain character pointers cannot be
        // added.
        const QString gotMarks = QString(w->mnubold->Checked() ? "B" : "-") +
            (w->mnuitallic->Checked() ? "I" : "-") + (w->mnuunderlined->Checked() ? "U" : "-") +
            (w->mnunone->Checked() ? "N" : "-");
        const QString gotFlags = QString(w->Text1->FontBold() ? "b" : "-") +
            (w->Text1->FontItalic() ? "i" : "-") + (w->Text1->FontUnderline() ? "u" : "-");
        QCOMPARE(gotMarks, marks);
        QCOMPARE(gotFlags, flags);
        // The actions' own marks show the same.
        QCOMPARE(w->mnubold->action()->isChecked(), w->mnubold->Checked());
        QCOMPARE(w->mnunone->action()->isChecked(), w->mnunone->Checked());
    }

    void onlyTheTranscriptChanges()
    {
        // Copies taken before the first choice, to compare against once all three styles are on.
        const QFont compose = w->Text2->font();
        const QFont nick = w->TxtNick->font();
        const QFont before = w->Text1->font();
        w->mnubold->action()->trigger();
        w->mnuitallic->action()->trigger();
        w->mnuunderlined->action()->trigger();
        QCOMPARE(w->Text2->font(), compose);
        QCOMPARE(w->TxtNick->font(), nick);
        // The transcript's font is compared by parts, since its weight, slant and underline are
        // meant to differ by now.
        QCOMPARE(w->Text1->font().family(), before.family());
        QCOMPARE(w->Text1->font().pixelSize(), before.pixelSize());
        QVERIFY(!w->Text1->font().strikeOut());
    }

    void styleAppliesToLinesArrivingLater()
    {
        // There must be text to draw, or the plain and bold images would be equal.
        w->Text1->Append(u"before\r\n");
        // The text area alone: the scroll bar's look may change with time.
        QWidget *area = w->Text1->viewport();
        const QImage plain = area->grab().toImage();
        w->mnubold->action()->trigger();
        const QImage bold = area->grab().toImage();
        QVERIFY(plain != bold); // the old line is restyled
        w->mnunone->action()->trigger();
        // Going back to None has to give the same pixels, so a leftover in style, spacing or
        // scroll position would show here.
        QCOMPARE(area->grab().toImage(), plain);
    }
};

QTEST_MAIN(TestFormat)
#include "tst_format.moc"
