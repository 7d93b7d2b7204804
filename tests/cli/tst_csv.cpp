#include "csv.h"

#include <QtTest>

using namespace cams::cli;

// RFC 4180 as the list command writes it. The catalogue's names hold no
// comma or quote, so a process run never shows the quoting: checked here.
class TestCsv : public QObject {
    Q_OBJECT

private slots:
    void row_data();
    void row();
};

void TestCsv::row_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << QStringList{"AC 289", "101", "100"}
                           << QByteArray("AC 289,101,100\r\n");
    QTest::newRow("empty fields") << QStringList{"AC 427", "102", "", ""}
                                  << QByteArray("AC 427,102,,\r\n");
    QTest::newRow("blank at the end kept")
        << QStringList{"ALFA BRERA ", "275"} << QByteArray("ALFA BRERA ,275\r\n");
    QTest::newRow("comma") << QStringList{"Камера, ось X", "1"}
                           << QByteArray("\"Камера, ось X\",1\r\n");
    QTest::newRow("quotes doubled")
        << QStringList{"say \"hi\"", "\""} << QByteArray("\"say \"\"hi\"\"\",\"\"\"\"\r\n");
    QTest::newRow("line breaks") << QStringList{"a\nb", "c\rd", "e\r\nf"}
                                 << QByteArray("\"a\nb\",\"c\rd\",\"e\r\nf\"\r\n");
    QTest::newRow("apostrophe needs no quotes")
        << QStringList{"CHEVROLET CORVETTE 'SHOW AND GO'"}
        << QByteArray("CHEVROLET CORVETTE 'SHOW AND GO'\r\n");
    QTest::newRow("one empty field") << QStringList{""} << QByteArray("\r\n");
}

void TestCsv::row() {
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, bytes);
    QCOMPARE(csvRow(fields), bytes);
}

QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
