/*
 * Checks the number routines of the cams namespace: reading text as a 32-bit integer, writing
 * values as hexadecimal or decimal, filtering typed characters, and joining two bytes into a
 * 16-bit slot value. The tables come from functions ending in _data, which Qt Test runs first; the
 * function of the same name without the suffix then runs once per row and fetches the columns by
 * name. The rule of readInteger is the base: hasIntegerForm, readIntegerOrThrow and decimalToHex
 * are each held to it. The slot forms are also tried over the whole range 0 to 65535, against
 * snprintf and by a round trip. No state passes from one test to another.
 */
#include "numbertext.h"

#include <QtTest>

#include <climits>
#include <cstdio>
#include <stdexcept>

// Qt Test finds the tests through the meta-object, so a function runs only if it is declared under
// private slots. A table must keep the exact name of its test plus _data, or the test runs without
// rows and its QFETCH calls fail.
class TestNumberText : public QObject {
    Q_OBJECT

private slots:
    void readInteger_data();
    void readInteger();
    void readIntegerOrThrow_acceptsWhatReadIntegerAccepts();
    void hasIntegerForm_data();
    void hasIntegerForm();
    void readIntegerOrThrow_quotesTheText_data();
    void readIntegerOrThrow_quotesTheText();
    void readIntegerOrThrow_shortensHugeTexts();
    void hexText_data();
    void hexText();
    void decimalToHex_data();
    void decimalToHex();
    void decimalToHex_failsLikeTheRule();
    void keyPasses_data();
    void keyPasses();
    void slotForms_data();
    void slotForms();
    void slotFormsAllValues();
    void parseSlotHex_data();
    void parseSlotHex();
    void parseSlotHexRoundTrip();
};

namespace {

// Passes the size explicitly, so a zero byte inside the text reaches the code under test instead
// of ending it. The view owns nothing: the QByteArray must outlive it and stay unchanged
// meanwhile.
std::string_view view(const QByteArray &bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

} // namespace

// The rule the rows pin down is: blanks, then at most one sign, then an optional hexadecimal
// prefix, then digits up to the very end. Anything left over refuses the whole text; no leading
// part is read on its own.
void TestNumberText::readInteger_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    const auto accept = [](const char *name, const QByteArray &text, int value) {
        QTest::newRow(name) << text << true << value;
    };
    // The 0 only fills the value column. The test compares the value when ok is true, so a refused
    // row never looks at it.
    const auto reject = [](const char *name, const QByteArray &text) {
        QTest::newRow(name) << text << false << 0;
    };

    // Decimal.
    accept("zero", "0", 0);
    accept("plain", "42", 42);
    accept("leading blanks", "  42", 42);
    accept("plus sign", "+5", 5);
    accept("minus sign", "-7", -7);
    accept("minus zero", "-0", 0);
    accept("blanks then sign", "   -12", -12);
    // A leading zero does not switch to octal, where 0010 would be 8.
    accept("leading zeros are decimal", "0010", 10);
    // Size is judged by the value and not by the length: the zeros in front add nothing, and
    // INT_MAX remains.
    accept("many leading zeros", "000000000000002147483647", INT_MAX);
    accept("max", "2147483647", INT_MAX);
    accept("plus max", "+2147483647", INT_MAX);
    accept("min", "-2147483648", INT_MIN);
    accept("16-bit top", "65535", 65535);

    // Hexadecimal: every prefix, either case of digits.
    accept("dollar", "$1F", 31);
    accept("x lower digits", "x1f", 31);
    accept("X prefix", "X1F", 31);
    accept("0x prefix", "0x1F", 31);
    accept("0X prefix mixed digits", "0X1f", 31);
    accept("dollar mixed case", "$aBcDeF", 0xABCDEF);
    accept("dollar zero", "$0", 0);
    accept("minus dollar", "-$10", -16);
    accept("plus dollar", "+$10", 16);
    accept("blanks minus 0x", "  -0x10", -16);
    // Eight hexadecimal digits are taken as a 32-bit pattern, so the top bit gives a negative
    // number. Decimal text has no such reading: 2147483648 is refused below, while $80000000 is
    // accepted as INT_MIN.
    accept("eight F is minus one", "$FFFFFFFF", -1);
    accept("0x eight F", "0xffffffff", -1);
    accept("hex max", "$7FFFFFFF", INT_MAX);
    accept("hex min pattern", "$80000000", INT_MIN);
    // The sign is applied to the pattern modulo 2^32. Negating 80000000 gives 80000000 again,
    // hence INT_MIN; negating FFFFFFFF, which is -1, gives 1. In C++ a plain int negation of
    // INT_MIN would overflow, so this row guards the way the sign is applied.
    accept("minus hex min wraps", "-$80000000", INT_MIN);
    accept("minus eight F", "-$FFFFFFFF", 1);
    // The limit of eight digits counts from the first one that is not zero: ten digits are written
    // here, but only FF is significant. Compare $100000000 below, refused with nine significant
    // digits.
    accept("zeros beyond eight", "$00000000FF", 255);
    accept("nine zeros", "$000000000", 0);
    accept("zeros then eight digits", "x0000FFFFFFFF", -1);

    // Nothing at all, or no digits.
    reject("empty", "");
    reject("blanks only", "   ");
    reject("lone plus", "+");
    reject("lone minus", "-");
    reject("blanks lone minus", "  -");
    reject("lone dollar", "$");
    reject("lone x", "x");
    reject("0x alone", "0x");
    reject("0X alone", "0X");
    reject("minus 0x alone", "-0x");

    // Out of range.
    reject("max plus one", "2147483648");
    reject("min minus one", "-2147483649");
    reject("twenty digits", "99999999999999999999");
    reject("nine significant hex digits", "$100000000");
    reject("nine F", "0xFFFFFFFFF");

    // Characters the rule does not allow.
    reject("trailing blank", "42 ");
    reject("blank inside", "4 2");
    reject("tab before", "\t42");
    // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
    // follows; joined, the 42 would become part of the \xA0 escape.
    reject("nbsp before", "\xC2\xA0"
                          "42");
    reject("full stop", "1.5");
    reject("comma after", "12,");
    reject("comma before", ",5");
    // Letters alone do not make a text hexadecimal. Without a prefix it is decimal, so 1F fails at
    // the F instead of giving 31.
    reject("hex without prefix", "FFFFFFFF");
    reject("hex letters without prefix", "1F");
    reject("letter after digits", "12a");
    reject("exponent", "1e3");
    reject("bad hex digit", "$1G");
    reject("two signs", "+-5");
    reject("double minus", "--5");
    reject("blank after sign", "- 5");
    // The order is fixed: the sign goes before the prefix, so -$10 is -16 and $-10 is refused.
    reject("sign after prefix", "$-10");
    reject("blank after prefix", "$ 1F");
    reject("two prefixes", "0x$10");
    reject("dollar then 0x", "$0x10");
    reject("extra zero before 0x", "00x10");
    reject("hex trailing blank", "$1F ");
    // The explicit length keeps the zero byte; built from the bare literal, the QByteArray would
    // end before it and the row would test a plain 4.
    reject("zero byte after digits", QByteArray("4\0", 2));
    // Two literals again, for another reason: \04 written in one piece would be a single octal
    // escape and not a zero byte followed by the digit 4.
    reject("zero byte before digits", QByteArray("\0"
                                                 "4",
                                                 2));
}

void TestNumberText::readInteger() {
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, value);

    // The optional is checked before it is read, since the value of an empty one must not be
    // touched. Accepted texts are then passed to hasIntegerForm, which ties the two functions
    // together: whatever has a value must have the form.
    const std::optional<std::int32_t> result = cams::readInteger(view(text));
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, value);
    // Whatever the rule reads is written as an integer.
    if (ok)
        QVERIFY(cams::hasIntegerForm(view(text)));
}

// Texts the rule refuses only for their size still have an integer's form,
// so that a message can say "out of range" instead of "not a number".
void TestNumberText::hasIntegerForm_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("form");
    // The texts are wrapped in QByteArray because a bare literal streamed into a row is stored as
    // a QString, which would not match the type of the column.
    QTest::newRow("one past max") << QByteArray("2147483648") << true;
    QTest::newRow("one past min") << QByteArray("-2147483649") << true;
    QTest::newRow("twenty digits") << QByteArray("99999999999999999999") << true;
    // Blanks, sign and prefix follow the same rule as in readInteger; only the limit on size is
    // dropped.
    QTest::newRow("nine hex digits") << QByteArray(" $123456789") << true;
    QTest::newRow("0x and sign") << QByteArray("-0x1FFFFFFFFF") << true;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("sign alone") << QByteArray("-") << false;
    QTest::newRow("prefix alone") << QByteArray("$") << false;
    QTest::newRow("trailing blank") << QByteArray("12 ") << false;
    // Being too long does not excuse a wrong character: the letter at the end takes the form away
    // although the digits before it are already out of range.
    QTest::newRow("letter after digits") << QByteArray("99999999999a") << false;
    QTest::newRow("hex digit without prefix") << QByteArray("1F") << false;
    QTest::newRow("decimal comma") << QByteArray("3,5") << false;
}

void TestNumberText::hasIntegerForm() {
    QFETCH(QByteArray, text);
    QFETCH(bool, form);
    QCOMPARE(cams::hasIntegerForm(view(text)), form);
    // Each row must also be one that readInteger refuses. A readable text such as 42 would fail
    // here, so it belongs in the table of readInteger, whose test checks the form as well.
    QVERIFY(!cams::readInteger(view(text)));
}

void TestNumberText::readIntegerOrThrow_acceptsWhatReadIntegerAccepts() {
    QCOMPARE(cams::readIntegerOrThrow("  -$10"), -16);
    QCOMPARE(cams::readIntegerOrThrow("2147483647"), INT_MAX);
}

void TestNumberText::readIntegerOrThrow_quotesTheText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("separator") << QByteArray("12,");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("trailing blank") << QByteArray("42 ");
    // Text outside ASCII must come back in the message unchanged. The test decodes the message as
    // UTF-8, so this source has to be stored as UTF-8 too.
    QTest::newRow("cyrillic") << QByteArray("двенадцать");
}

void TestNumberText::readIntegerOrThrow_quotesTheText() {
    QFETCH(QByteArray, text);
    try {
        (void)cams::readIntegerOrThrow(view(text));
        // Reached only if nothing was thrown. QFAIL records the failure and leaves the test;
        // without it a silent acceptance would pass.
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        // The whole message is compared, with the text between the quotes exactly as given: 42
        // with its trailing blank keeps the blank, and an empty text leaves two quotes side by
        // side.
        const QString message = QString::fromUtf8(e.what());
        QCOMPARE(message,
                 u'"' + QString::fromUtf8(text) + QStringLiteral("\" не является целым числом"));
    }
}

void TestNumberText::readIntegerOrThrow_shortensHugeTexts() {
    // A preset line can be arbitrarily long; the error box must stay small,
    // and the cut must not split a multi-byte character.
    QByteArray text;
    // The letter takes two bytes in UTF-8, so the text is 10000 bytes long.
    for (int i = 0; i < 5000; ++i)
        text += "ж";
    try {
        (void)cams::readIntegerOrThrow(view(text));
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        const std::string message = e.what();
        // This size counts bytes and not characters, so it bounds the whole message, fixed words
        // included.
        QVERIFY(message.size() < 300);
        const QString decoded = QString::fromUtf8(message.data(), qsizetype(message.size()));
        // Half a character at the cut would decode to the replacement character, which is how a
        // split shows up here.
        QVERIFY(!decoded.contains(QChar::ReplacementCharacter));
        QVERIFY(decoded.startsWith(QStringLiteral("\"жжж")));
        QVERIFY(decoded.endsWith(QStringLiteral("…\" не является целым числом")));
    }
}

// Four digits are the least width and not a limit: 10 is padded to 000A, while 70000 needs five
// digits and keeps them as 11170. Negative values appear as their 32-bit pattern, so -1 gives
// eight F.
void TestNumberText::hexText_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("hex");

    QTest::newRow("0") << 0 << "0000";
    QTest::newRow("10") << 10 << "000A";
    QTest::newRow("266") << 266 << "010A";
    QTest::newRow("1234") << 1234 << "04D2";
    QTest::newRow("65535") << 65535 << "FFFF";
    QTest::newRow("65536") << 65536 << "10000";
    QTest::newRow("70000") << 70000 << "11170";
    QTest::newRow("655350") << 655350 << "9FFF6";
    QTest::newRow("INT_MAX") << INT_MAX << "7FFFFFFF";
    QTest::newRow("-1") << -1 << "FFFFFFFF";
    QTest::newRow("-2") << -2 << "FFFFFFFE";
    QTest::newRow("-65536") << -65536 << "FFFF0000";
    QTest::newRow("INT_MIN") << INT_MIN << "80000000";
}

void TestNumberText::hexText() {
    QFETCH(int, value);
    QFETCH(QString, hex);
    QCOMPARE(QString::fromStdString(cams::hexText(value)), hex);
}

void TestNumberText::decimalToHex_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("hex");

    // Typing 1, 2, 3, 4 shows each intermediate value.
    QTest::newRow("1") << QByteArray("1") << "0001";
    QTest::newRow("12") << QByteArray("12") << "000C";
    QTest::newRow("123") << QByteArray("123") << "007B";
    QTest::newRow("1234") << QByteArray("1234") << "04D2";
    QTest::newRow("70000") << QByteArray("70000") << "11170";
    QTest::newRow("leading zeros") << QByteArray("0010") << "000A";
    QTest::newRow("blanks first") << QByteArray("  42") << "002A";
    // Despite the name of the function, the input follows the full rule of readInteger,
    // hexadecimal prefixes included: $1F is read as 31 and written back as 001F.
    QTest::newRow("dollar") << QByteArray("$1F") << "001F";
    QTest::newRow("minus one") << QByteArray("-1") << "FFFFFFFF";
    QTest::newRow("max") << QByteArray("2147483647") << "7FFFFFFF";
}

void TestNumberText::decimalToHex() {
    QFETCH(QByteArray, text);
    QFETCH(QString, hex);
    QCOMPARE(QString::fromStdString(cams::decimalToHex(view(text))), hex);
}

// One row for each kind of refusal: nothing to read, a character left over, a value one past
// INT_MAX and a trailing blank. The cast to void discards the result on purpose, as the exception
// is what counts.
void TestNumberText::decimalToHex_failsLikeTheRule() {
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, (void)cams::decimalToHex(""));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, (void)cams::decimalToHex("12,"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, (void)cams::decimalToHex("2147483648"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, (void)cams::decimalToHex("42 "));
}

void TestNumberText::keyPasses_data() {
    QTest::addColumn<uint>("ch");
    QTest::addColumn<uint>("separator");
    QTest::addColumn<bool>("passes");

    // Character code 8 is the only control character that passes; enter, tab, escape and delete
    // are refused further down.
    QTest::newRow("backspace") << 8u << uint('.') << true;
    QTest::newRow("digit 0") << uint('0') << uint('.') << true;
    QTest::newRow("digit 5") << uint('5') << uint(',') << true;
    QTest::newRow("digit 9") << uint('9') << uint('.') << true;
    QTest::newRow("full stop as separator") << uint('.') << uint('.') << true;
    QTest::newRow("comma as separator") << uint(',') << uint(',') << true;
    QTest::newRow("arabic separator") << 0x066Bu << 0x066Bu << true;
    // A separator of 0 stands for none known, and the full stop takes its place. The comma is then
    // refused, as it is whenever the separator is a full stop.
    QTest::newRow("no separator means full stop") << uint('.') << 0u << true;

    QTest::newRow("comma when separator is full stop") << uint(',') << uint('.') << false;
    QTest::newRow("full stop when separator is comma") << uint('.') << uint(',') << false;
    QTest::newRow("comma when no separator") << uint(',') << 0u << false;
    QTest::newRow("slash before 0") << uint('/') << uint('.') << false;
    QTest::newRow("colon after 9") << uint(':') << uint('.') << false;
    QTest::newRow("minus") << uint('-') << uint('.') << false;
    QTest::newRow("plus") << uint('+') << uint('.') << false;
    QTest::newRow("blank") << uint(' ') << uint('.') << false;
    QTest::newRow("letter") << uint('a') << uint('.') << false;
    QTest::newRow("dollar") << uint('$') << uint('.') << false;
    QTest::newRow("enter") << uint('\r') << uint('.') << false;
    QTest::newRow("line feed") << uint('\n') << uint('.') << false;
    QTest::newRow("tab") << uint('\t') << uint('.') << false;
    QTest::newRow("escape") << 0x1Bu << uint('.') << false;
    QTest::newRow("delete") << 0x7Fu << uint('.') << false;
    QTest::newRow("zero character") << 0u << uint('.') << false;
    // Here both arguments are 0. Comparing them directly would let the character pass, so the
    // replacement by a full stop has to come before the comparison.
    QTest::newRow("zero character, no separator") << 0u << 0u << false;
    // Only the ASCII digits count. A general Unicode test for digits would accept this character
    // and the fullwidth one below.
    QTest::newRow("arabic-indic digit one") << 0x0661u << uint('.') << false;
    QTest::newRow("fullwidth digit one") << 0xFF11u << uint('.') << false;
}

void TestNumberText::keyPasses() {
    QFETCH(uint, ch);
    QFETCH(uint, separator);
    QFETCH(bool, passes);
    QCOMPARE(cams::keyPasses(char32_t(ch), char32_t(separator)), passes);
}

// The low byte comes first in the arguments and last in the hexadecimal text: the value is high *
// 256 + low. For 10 and 27 that is 0x27 * 256 + 0x10 = 9984 + 16 = 10000, written 2710.
void TestNumberText::slotForms_data() {
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("decimal");

    QTest::newRow("0A 01") << 0x0A << 0x01 << "010A" << "266";
    QTest::newRow("05 00") << 0x05 << 0x00 << "0005" << "5";
    QTest::newRow("AB 05") << 0xAB << 0x05 << "05AB" << "1451";
    QTest::newRow("00 00") << 0x00 << 0x00 << "0000" << "0";
    QTest::newRow("FF FF") << 0xFF << 0xFF << "FFFF" << "65535";
    QTest::newRow("00 01") << 0x00 << 0x01 << "0100" << "256";
    QTest::newRow("10 27") << 0x10 << 0x27 << "2710" << "10000";
}

void TestNumberText::slotForms() {
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(QString, hex);
    QFETCH(QString, decimal);
    // The table holds plain int columns, so the bytes are narrowed here; rows must stay within 0
    // to 0xFF or the cast would silently drop the higher bits.
    const auto lo = static_cast<std::uint8_t>(low);
    const auto hi = static_cast<std::uint8_t>(high);
    QCOMPARE(QString::fromStdString(cams::hexForm(lo, hi)), hex);
    QCOMPARE(QString::fromStdString(cams::decimalForm(lo, hi)), decimal);
}

void TestNumberText::slotFormsAllValues() {
    // Against printf, whose %04X and %u ignore the locale.
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        // Eight characters are enough for the longest results, FFFF and 65535, with their
        // terminating zero.
        char hex[8], dec[8];
        std::snprintf(hex, sizeof hex, "%04X", v);
        std::snprintf(dec, sizeof dec, "%u", v);
        const auto lo = static_cast<std::uint8_t>(v & 0xFF);
        const auto hi = static_cast<std::uint8_t>(v >> 8);
        // The left sides are std::string, so these comparisons look at the characters and not at
        // the addresses of the buffers.
        if (cams::hexForm(lo, hi) != hex || cams::decimalForm(lo, hi) != dec)
            QFAIL(qPrintable(QStringLiteral("value %1: %2 / %3").arg(v).arg(
                QString::fromStdString(cams::hexForm(lo, hi)), QString::fromStdString(cams::decimalForm(lo, hi)))));
    }
}

// Exactly four hexadecimal digits in either case are accepted, with no blank, sign or prefix. This
// is narrower than what hexText can write: 70000 gives 11170 and -1 gives FFFFFFFF, and both are
// refused instead of being cut to 16 bits.
void TestNumberText::parseSlotHex_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value"); // -1: refused

    QTest::newRow("uppercase") << "1A2B" << 0x1A2B;
    QTest::newRow("lowercase") << "1a2b" << 0x1A2B;
    QTest::newRow("mixed case") << "aBcD" << 0xABCD;
    QTest::newRow("zero") << "0000" << 0;
    QTest::newRow("max") << "FFFF" << 0xFFFF;
    QTest::newRow("leading zeros") << "007F" << 0x7F;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("two digits") << "7F" << -1;
    QTest::newRow("three digits") << "ABC" << -1;
    QTest::newRow("five digits from 70000") << "11170" << -1;
    QTest::newRow("eight digits from -1") << "FFFFFFFF" << -1;
    QTest::newRow("blank inside") << " 1 2" << -1;
    QTest::newRow("trailing blank") << "1A2B " << -1;
    QTest::newRow("letter G") << "12G4" << -1;
    QTest::newRow("sign") << "-123" << -1;
    QTest::newRow("prefix") << "0x12" << -1;
    QTest::newRow("dollar prefix") << "$123" << -1;
}

void TestNumberText::parseSlotHex() {
    QFETCH(QString, text);
    QFETCH(int, value);
    const std::optional<std::uint16_t> parsed = cams::parseSlotHex(text.toStdString());
    // The mark -1 cannot be mistaken for a result, because a parsed slot is unsigned and lies
    // between 0 and 65535.
    QCOMPARE(parsed.has_value(), value >= 0);
    if (parsed)
        QCOMPARE(int(*parsed), value);
}

void TestNumberText::parseSlotHexRoundTrip() {
    // The counter must be wider than 16 bits: a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        const std::string hex = cams::hexForm(static_cast<std::uint8_t>(v & 0xFF),
                                        static_cast<std::uint8_t>(v >> 8));
        const std::optional<std::uint16_t> parsed = cams::parseSlotHex(hex);
        if (!parsed || *parsed != v)
            QFAIL(qPrintable(QStringLiteral("value %1 does not survive %2").arg(v).arg(
                QString::fromStdString(hex))));
    }
}

// Provides main with a QCoreApplication, so no display is needed. The generated moc file is
// included after it because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestNumberText)
#include "tst_numbertext.moc"
