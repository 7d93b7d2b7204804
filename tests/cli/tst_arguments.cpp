// Command-line words: every argv entry comes back as the same bytes, UTF-8
// or not, and reads as the text it holds where it is UTF-8.

#include "arguments.h"

#include <QtTest>

using cams::cli::argumentText;
using cams::cli::localPath;

// argumentText makes a QString of raw argv bytes and localPath has to give the same bytes back.
// The tests check the two as a pair, and trimmedWord apart from them.
class TestArguments : public QObject {
    Q_OBJECT

private slots:
    void bytesComeBack_data();
    void bytesComeBack();
    void everyTwoBytesComeBack();
    void trimmedWord_data();
    void trimmedWord();
};

void TestArguments::bytesComeBack_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text"); // what the parser sees; null: not checked

    QTest::newRow("ASCII") << QByteArray("Cameras.bin") << QStringLiteral("Cameras.bin");
    QTest::newRow("UTF-8 Cyrillic") << QByteArray("Пр.bin") << QStringLiteral("Пр.bin");
    QTest::newRow("four-byte UTF-8") << QByteArray("\xF0\x9F\x9A\x97") << QStringLiteral("🚗");
    // A null QString() marks bytes that are not UTF-8: bytesComeBack then checks just the way
    // back.
    QTest::newRow("CP1251 «Пр»") << QByteArray("\xCF\xF0") << QString();
    // The literal is split because a "b" right after \xAF would be read as one more hex digit.
    QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF"
                                                  "b")
                                    << QString();
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << QString();
    // Decoded by the UTF-8 pattern these bytes would give U+110000, one past the last code point.
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QString();
    // E2 announces three bytes, but the text ends after two.
    QTest::newRow("cut short at the end") << QByteArray("x\xE2\x82") << QString();
    QTest::newRow("continuation byte alone") << QByteArray("\x80z") << QString();
    QTest::newRow("UTF-8 beside a stray byte") << QByteArray("Пр\xFFр") << QString();
}

void TestArguments::bytesComeBack() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString argument = argumentText(bytes.constData());
    // isNull, not isEmpty: an expected empty text would still be compared.
    if (!text.isNull())
        QCOMPARE(argument, text);
    QCOMPARE(QByteArray::fromStdString(localPath(argument)), bytes);
}

void TestArguments::everyTwoBytesComeBack() {
    // Both loops start at 1, since a zero byte ends an argv entry. That makes 255 × 255 = 65025
    // pairs.
    for (int first = 1; first < 256; ++first) {
        for (int second = 1; second < 256; ++second) {
            // The "x" follows the pair so that a lead byte in second place meets a byte that
            // cannot continue it.
            const char bytes[] = {char(first), char(second), 'x', '\0'};
            // localPath gives a std::string, so this compares contents, not pointers.
            if (localPath(argumentText(bytes)) != bytes)
                QFAIL(qPrintable(QStringLiteral("%1 %2").arg(first, 2, 16).arg(second, 2, 16)));
        }
    }
}

void TestArguments::trimmedWord_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("word");
    QTest::newRow("blanks both ends") << " ALFA BRERA "
                                      << "ALFA BRERA";
    QTest::newRow("tab at the end") << "101\t"
                                    << "101";
    QTest::newRow("inner blanks stay") << "AC  289"
                                       << "AC  289";
    QTest::newRow("only blanks") << "   "
                                 << "";
    QTest::newRow("pasted line break at the end") << "AC 289\n"
                                                  << "AC 289";
    QTest::newRow("CR LF of a Windows file") << "\r\n5\r\n"
                                             << "5";
    // Only the ends are trimmed; a break inside stays part of the word.
    QTest::newRow("line break inside stays") << "5\nCameraY=6"
                                             << "5\nCameraY=6";
}

void TestArguments::trimmedWord() {
    QFETCH(QString, argument);
    QFETCH(QString, word);
    QCOMPARE(cams::cli::trimmedWord(argument), word);
}

QTEST_GUILESS_MAIN(TestArguments)
#include "tst_arguments.moc"
