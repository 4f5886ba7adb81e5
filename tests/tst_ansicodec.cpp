// The wire code page, checked against Qt's own converter for the same page.
#include "net/AnsiCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

class TestAnsiCodec : public QObject {
    Q_OBJECT
private slots:
    void everyByteRoundTripsAndMatchesQt();
    void encodingMatchesQt();
    void knownTexts_data();
    void knownTexts();
};

static QByteArray allBytes()
{
    // The byte at position i has the value i; the comparison with Qt relies on that to name the
    // byte that differs.
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

void TestAnsiCodec::everyByteRoundTripsAndMatchesQt()
{
    const QByteArray bytes = allBytes();
    const QString text = net::decodeAnsi(bytes);
    // One character for each byte, which also keeps at(i) in range in the loop below.
    QCOMPARE(text.size(), 256);
    // Getting all 256 bytes back also shows that no two of them decode to the same character.
    QCOMPARE(net::encodeAnsi(text), bytes);

    QStringDecoder qt(net::kAnsiCodePage);
    QVERIFY(qt.isValid());
    const QString expected = qt.decode(bytes);
    for (int i = 0; i < 256; ++i)
        QVERIFY2(text.at(i) == expected.at(i), qPrintable(QString::number(i, 16)));
}

// Every character Qt turns into a real byte must give the same byte here; the
// rest become '?'. Qt writes 0x1A (or nothing, for some invisible characters)
// where the page has no byte.
void TestAnsiCodec::encodingMatchesQt()
{
    QStringEncoder qt(net::kAnsiCodePage);
    QVERIFY(qt.isValid());
    int inPage = 0;
    // The counter is wider than 16 bits so that it can reach 0x10000; a char16_t would wrap to 0
    // and the loop would not end.
    for (char32_t u = 0; u < 0x10000; ++u) {
        // Surrogate halves are not characters by themselves; knownTexts has rows for them.
        if (u >= 0xD800 && u < 0xE000)
            continue;
        const QChar c{char16_t(u)};
        const QByteArray theirs = qt.encode(QStringView(&c, 1));
        const QByteArray ours = net::encodeAnsi(QStringView(&c, 1));
        // U+001A really is byte 0x1A, so that one answer from Qt counts as mapped.
        const bool unmapped = theirs.isEmpty() || (theirs == "\x1a" && u != 0x1A);
        const QByteArray expected = unmapped ? QByteArray("?") : theirs;
        if (ours != expected)
            QFAIL(qPrintable(
                QStringLiteral("U+%1: got %2, expected %3")
                    .arg(quint32(u), 4, 16, QLatin1Char('0'))
                    .arg(QString::fromLatin1(ours.toHex()), QString::fromLatin1(expected.toHex()))));
        inPage += unmapped ? 0 : 1;
    }
    // Guards the comparison itself: were Qt to map nothing, "?" would be expected everywhere. The
    // page has one character for each of its 256 byte values.
    QCOMPARE(inPage, 256);
}

void TestAnsiCodec::knownTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("<BOB> hello\r\n") << QByteArray("<BOB> hello\r\n");
    QTest::newRow("nul") << QString(QChar(0)) << QByteArray(1, '\0');
    // The byte literal is in two parts because a hex escape takes every hex digit after it:
    // "\x805" would be read as one escape.
    QTest::newRow("euro") << QStringLiteral("\u20AC5")
                          << QByteArray("\x80"
                                        "5");
    QTest::newRow("undefined slots") << QStringLiteral("\u0081\u008D\u008F\u0090\u009D")
                                     << QByteArray("\x81\x8D\x8F\x90\x9D");
    QTest::newRow("latin-1 half") << QStringLiteral("caf\u00E9 \u00FF") << QByteArray("caf\xE9 \xFF");
    // Byte 0x80 belongs to the euro sign here, so the control character U+0080 has no byte and is
    // replaced.
    QTest::newRow("C1 not in page") << QStringLiteral("a\u0080b") << QByteArray("a?b");
    QTest::newRow("cjk") << QStringLiteral("\u65E5\u672C") << QByteArray("??");
    // Two UTF-16 units make one "?", so the encoded text is shorter than the QString.
    QTest::newRow("surrogate pair is one char") << QStringLiteral("a\U0001F600b") << QByteArray("a?b");
    QTest::newRow("lone high at end") << QString(QChar(0xD83D)) << QByteArray("?");
    QTest::newRow("lone low") << QStringLiteral("x") + QChar(0xDE00) << QByteArray("x?");
}

void TestAnsiCodec::knownTexts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(net::encodeAnsi(text), bytes);
    // A "?" stands for a character that was lost, so those rows cannot be decoded back to their
    // text.
    if (!bytes.contains('?'))
        QCOMPARE(net::decodeAnsi(bytes), text);
}

QTEST_GUILESS_MAIN(TestAnsiCodec)
#include "tst_ansicodec.moc"
