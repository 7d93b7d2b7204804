/*
 * Checks the CSV layer and the table reader built on it by feeding in literal text and comparing
 * what comes back. Qt Test runs each test function once per row that its _data function adds, so a
 * new case needs just a new row. Rows go from the smallest piece up: a line written and read back,
 * text split into records, text that must throw, and then whole files given to readTable. A
 * readable table yields rows plus refusals, which are flattened to strings before comparing, while
 * an unreadable one must throw with a message. The cases share only constants, so they can run in
 * any order.
 */
#include "csv.h"
#include "lines.h"
#include "table.h"

#include <QtTest>

using namespace cams::cli;

// RFC 4180 as the list command writes it and as restore reads it back,
// and the table restore takes, tested directly: the catalogue's names hold
// no comma or quote, so a process run never shows the quoting.
class TestCsv : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its data by name: row_data() fills the table that row() fetches
    // from. Renaming one without the other breaks the pair.
    void row_data();
    void row();
    void records_data();
    void records();
    void brokenRecords_data();
    void brokenRecords();
    void table_data();
    void table();
    void notATable_data();
    void notATable();
};

void TestCsv::row_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << QStringList{"AC 289", "101", "100"}
                           << QByteArray("AC 289,101,100\r\n");
    // Empty fields are written as nothing between the separators, without quotes, but the trailing
    // ones still get their commas, so the row keeps its width.
    QTest::newRow("empty fields") << QStringList{"AC 427", "102", "", ""}
                                  << QByteArray("AC 427,102,,\r\n");
    // The trailing blank is part of the field: it is neither trimmed nor a reason to quote.
    QTest::newRow("blank at the end kept")
        << QStringList{"ALFA BRERA ", "275"} << QByteArray("ALFA BRERA ,275\r\n");
    QTest::newRow("comma") << QStringList{"Камера, ось X", "1"}
                           << QByteArray("\"Камера, ось X\",1\r\n");
    // A field with a quote is wrapped in quotes and each quote inside is doubled. A field that is
    // a single quote thus becomes four: two around it and one doubled.
    QTest::newRow("quotes doubled")
        << QStringList{"say \"hi\"", "\""} << QByteArray("\"say \"\"hi\"\"\",\"\"\"\"\r\n");
    // CR alone forces quoting just as LF does, because the reader ends a record at a lone CR too.
    QTest::newRow("line breaks") << QStringList{"a\nb", "c\rd", "e\r\nf"}
                                 << QByteArray("\"a\nb\",\"c\rd\",\"e\r\nf\"\r\n");
    QTest::newRow("apostrophe needs no quotes")
        << QStringList{"CHEVROLET CORVETTE 'SHOW AND GO'"}
        << QByteArray("CHEVROLET CORVETTE 'SHOW AND GO'\r\n");
    // One empty field gives a bare line break, and an empty line reads back as one record with one
    // empty field, so the round trip holds here as well.
    QTest::newRow("one empty field") << QStringList{""} << QByteArray("\r\n");
}

void TestCsv::row() {
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, bytes);
    QCOMPARE(csvRow(fields), bytes);
    // What is written reads back the same.
    const std::vector<CsvRecord> back = csvRecords(QString::fromUtf8(bytes), QLatin1Char(','));
    // Stops the test before back[0] is touched if nothing was read. It also shows that the closing
    // line break does not start a second, empty record.
    QCOMPARE(back.size(), std::size_t(1));
    QCOMPARE(back[0].fields, fields);
}

// Records as spreadsheets save them; "|" separates the fields expected,
// "/" the records.
void TestCsv::records_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator"); // the one csvSeparator must find
    QTest::addColumn<QString>("records");
    // The line each record starts on, counted from 1. It differs from the record's index as soon
    // as a quoted field spans lines.
    QTest::addColumn<QList<int>>("lines");

    QTest::newRow("LF") << "a,b\n1,2\n"
                        << ","
                        << "a|b/1|2" << QList<int>{1, 2};
    QTest::newRow("CR LF, no break at the end") << "a,b\r\n1,2"
                                                << ","
                                                << "a|b/1|2" << QList<int>{1, 2};
    QTest::newRow("lone CR") << "a,b\r1,2\r"
                             << ","
                             << "a|b/1|2" << QList<int>{1, 2};
    // Only the header decides: the comma in 1,5 on the second line stays inside its field.
    QTest::newRow("semicolon") << "a;b\r\n1,5;2\r\n"
                               << ";"
                               << "a|b/1,5|2" << QList<int>{1, 2};
    // The comma inside the quotes is skipped, so the semicolon is the first separator met and b,c
    // remains one field.
    QTest::newRow("the first of the two in the header") << "\"x,y\";b,c\n"
                                                        << ";"
                                                        << "x,y|b,c" << QList<int>{1};
    QTest::newRow("neither: a comma") << "a\n1\n"
                                      << ","
                                      << "a/1" << QList<int>{1, 2};
    QTest::newRow("quoted separator, quote and line break")
        << "a,b\n\"AC, 289\",\"say \"\"hi\"\"\"\n\"two\r\nlines\",x\nlast,\"\"\n"
        << ","
        << "a|b/AC, 289|say \"hi\"/two\r\nlines|x/last|" << QList<int>{1, 2, 3, 5};
    // The empty line is kept as a record of its own, shown as nothing between the two slashes.
    // Dropping empty rows is left to readTable.
    QTest::newRow("empty fields and an empty line") << "a,,\n\n,b,\n"
                                                    << ","
                                                    << "a||//|b|" << QList<int>{1, 2, 3};
    QTest::newRow("blanks kept") << " a , b \n"
                                 << ","
                                 << " a | b " << QList<int>{1};
    // The tab comes before the comma in the header, so the comma stays text in b,c.
    QTest::newRow("a tab") << "a\tb,c\n1\t2\n"
                           << "\t"
                           << "a|b,c/1|2" << QList<int>{1, 2};
    // In the second line the comma comes first, yet the semicolon named above wins. The records
    // still include that line, split like any other into "sep=" and an empty field.
    QTest::newRow("a sep= line names it; csvRecords keeps the line")
        << "sep=;\na,b;c\n"
        << ";"
        << "sep=|/a,b|c" << QList<int>{1, 2};
    // Repeated separators after the first are the empty fields a spreadsheet adds to fill the
    // width; they do not stop the line from being recognised.
    QTest::newRow("a sep= line padded to the width, any case")
        << "SEP=,,,\r\na;b,c\r\n"
        << ","
        << "SEP=|||/a;b|c" << QList<int>{1, 2};
    QTest::newRow("sep= and more is a header") << "sep=;x;y\n"
                                               << ";"
                                               << "sep=|x|y" << QList<int>{1};
    // A quote opens a quoted field only as the field's first character.
    QTest::newRow("a quote inside a field is text") << "a\"b,c\n"
                                                    << ","
                                                    << "a\"b|c" << QList<int>{1};
}

void TestCsv::records() {
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QString, records);
    QFETCH(QList<int>, lines);
    QCOMPARE(csvSeparator(text), separator.at(0));
    // The separator is passed in rather than found again, so a wrong guess by csvSeparator is
    // reported by the check above and not as a wrong split.
    const std::vector<CsvRecord> got = csvRecords(text, separator.at(0));
    QStringList joined;
    QList<int> gotLines;
    for (const CsvRecord &r : got) {
        joined << r.fields.join(QLatin1Char('|'));
        gotLines << int(r.line);
    }
    QCOMPARE(joined.join(QLatin1Char('/')), records);
    QCOMPARE(gotLines, lines);
}

void TestCsv::brokenRecords_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::newRow("a quote never closed") << "a,b\n1,\"2\n3\n"
                                          << 2 << "кавычка, открытая в строке 2, не закрыта";
    QTest::newRow("text after a closing quote")
        << "a,b\n\n\"1\"x,2\n"
        << 3 << "в строке 3 после закрывающей кавычки идёт «x», а не «,» или конец строки";
}

void TestCsv::brokenRecords() {
    QFETCH(QString, text);
    try {
        (void)csvRecords(text, QLatin1Char(','));
        // Reached only when csvRecords returned without throwing.
        QFAIL("no CsvError");
    } catch (const CsvError &e) {
        QTEST(int(e.line()), "line");
        QTEST(QString::fromUtf8(e.what()), "message");
    }
}

namespace {

// Twelve columns: name, camera_id, position and the nine slots. The line ends in CR LF, so cases
// that add a column first take two bytes off with chopped(2). As it is const, cases that change
// the separator call replace on a copy.
const QByteArray kHeader =
    "name,camera_id,position,CameraX,CameraY,CameraZ,LookX,LookY,LookZ,WheelTurn,WheelTilt,"
    "Binocular\r\n";

// A table row read: "ID=v1 v2 ... v9", "ID=" without values; refusals
// joined by line breaks.
QString rowsText(const Table &t) {
    QStringList rows;
    for (const TableRow &r : t.rows) {
        QString row = QStringLiteral("%1=").arg(r.vehicle.id);
        // A row without values stops after "ID=", which keeps it apart from a row that has values
        // but lacks some columns.
        if (r.values) {
            QStringList values; // "-": a slot the table has no column for
            // A slot not given is shown as "-" rather than by its stored number, so the expected
            // text tells it from a real 0.
            for (std::size_t i = 0; i < cams::kSlotCount; ++i)
                values << (r.given[i] ? QString::number((*r.values)[i]) : QStringLiteral("-"));
            row += values.join(QLatin1Char(' '));
        }
        rows << row;
    }
    return rows.join(QLatin1Char('/'));
}

} // namespace

// Tables read: the rows, and every row refused with why.
void TestCsv::table_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("refusals");

    // The nine values all differ, so a value put in the wrong slot shows up. 65535 is also the
    // largest one accepted.
    const QByteArray ac = "AC 289,101,100,1,2,3,4,5,266,7,8,65535\r\n";
    const QString acRow = "101=1 2 3 4 5 266 7 8 65535";
    QTest::newRow("as list writes it, with a row without a record")
        << kHeader + ac + "AC 427,102,,,,,,,,,,\r\n"
        << acRow + "/102="
        << "";
    // The blanks around 101 are trimmed and the empty position is no obstacle.
    QTest::newRow("semicolons, a BOM, LF, quoted names, blanks")
        << QByteArray("\xEF\xBB\xBF"
                      "name;camera_id;position;CameraX;CameraY;CameraZ;LookX;LookY;LookZ;"
                      "WheelTurn;WheelTilt;Binocular\n"
                      "\"AC 289\"; 101 ;;1;2;3;4;5;266;7;8;65535\n")
        << acRow << "";
    // The BOM has to be removed before the sep= line is looked for, otherwise the line would not
    // start with sep=.
    QTest::newRow("a sep=; line, as a spreadsheet writes it, with a BOM")
        << "\xEF\xBB\xBFsep=;\r\n" + QByteArray(kHeader).replace(',', ';') +
               QByteArray(ac).replace(',', ';')
        << acRow << "";
    QTest::newRow("a sep=, line") << "sep=,\r\n" + kHeader + ac << acRow << "";
    QTest::newRow("a sep=<tab> line, padded to the width")
        << "sep=\t\t\t\r\n" + QByteArray(kHeader).replace(',', '\t') +
               QByteArray(ac).replace(',', '\t')
        << acRow << "";
    QTest::newRow("lines counted from the sep= line")
        << "sep=;\n" + QByteArray(kHeader).replace(',', ';') + "AC 289;101;;1;2\n"
        << ""
        << "«t», строка 3, AC 289 (ID 101): значения есть не во всех слотах, пусто: CameraZ, "
           "LookX, LookY, LookZ, WheelTurn, WheelTilt, Binocular.";
    QTest::newRow("Unicode text: UTF-16 LE, a BOM, tabs, CR LF")
        << testfiles::utf16(QString::fromUtf8(QByteArray(kHeader).replace(',', '\t') +
                                              QByteArray(ac).replace(',', '\t') +
                                              "ALFA BRERA \t275\t\t\t\t\t\t\t\t\t\t\r\n"))
        << acRow + "/275="
        << "";
    QTest::newRow("UTF-16 big endian with a sep= line")
        << testfiles::utf16("sep=;\r\n" + QString::fromUtf8(QByteArray(kHeader).replace(',', ';') +
                                                            QByteArray(ac).replace(',', ';')),
                            true)
        << acRow << "";
    QTest::newRow("JSON in UTF-16")
        << testfiles::utf16(QStringLiteral("[{\"id\": 101, \"values\": null}]")) << "101="
        << "";
    // Values find their slots by column name, ignoring case, so the order is free. Only camera_id
    // and at least one slot column are required.
    QTest::newRow("columns in another order, without name and position, other case")
        << QByteArray("Binocular,cameraX,CAMERA_ID,CameraY,CameraZ,LookX,LookY,LookZ,WheelTurn,"
                      "WheelTilt\n65535,1,101,2,3,4,5,266,7,8\n")
        << acRow << "";
    // A $ or 0x prefix means hexadecimal, for the ID too: $65 is 101, $10A is 266 and $FFFF is
    // 65535, which gives the same row as the decimal form.
    QTest::newRow("values as set reads them")
        << kHeader + "AC 289,$65,,0x1,$2,3,4,5,$10A,7,8,$FFFF\r\n"
        << acRow << "";
    // Blank rows are passed over without a refusal. Extra fields past the header are accepted
    // while empty, and AC 427, which ends after its position, reads as a row without values.
    QTest::newRow("empty rows, a short row and empty fields past the header")
        << kHeader + "\r\n,,,,,,\r\n" + ac.chopped(2) + ",,\r\nAC 427,102,5\r\n"
        << acRow + "/102="
        << "";
    // Unnamed columns are tolerated as long as nothing stands in them. The x in the second of them
    // refuses its row, but the row before is still read.
    QTest::newRow("empty columns without a name after the table")
        << kHeader.chopped(2) + ",,\r\n" + ac.chopped(2) + ",,\r\n" +
               "ALFA 8C,105,,1,1,1,1,1,1,1,1,1,,x\r\n"
        << acRow << "«t», строка 3: значение в столбце без названия.";
    // The check of name against ID works only for names the catalogue knows: "my car" passes,
    // while "AC 427" beside 101 is refused in a later case.
    QTest::newRow("an ID the catalogue does not know, a name it does not know")
        << kHeader + ",4242,,1,1,1,1,1,1,1,1,1\r\nmy car,101,,1,2,3,4,5,266,7,8,65535\r\n"
        << "4242=1 1 1 1 1 1 1 1 1/" + acRow << "";

    // A slot without a column is "not given", which differs from an empty cell. Completeness is
    // judged over the two columns present: 102 has both empty and reads as no values, 105 has one
    // of two and is refused.
    QTest::newRow("two slot columns: the others are not the row's")
        << QByteArray("camera_id;LookZ;CameraX\n101;600;$64\n102;;\n105;1;\n")
        << "101=100 - - - - 600 - - -/102="
        << "«t», строка 4, ALFA 8C (ID 105): значения есть не во всех слотах, пусто: CameraX.";
    // In JSON an omitted key means not given, while null counts as an empty cell, so LookX null
    // beside CameraX 1 makes element 3 incomplete. An empty object is refused, unlike "values":
    // null, which reads as a row without values.
    QTest::newRow("JSON elements naming some slots each")
        << QByteArray("[{\"id\": 101, \"values\": {\"LookZ\": 600}},"
                      " {\"id\": 102, \"values\": {\"CameraX\": 1, \"Binocular\": 2}},"
                      " {\"id\": 105, \"values\": {\"CameraX\": 1, \"LookX\": null}},"
                      " {\"id\": 275, \"values\": {}}]")
        << "101=- - - - - 600 - - -/102=1 - - - - - - - 2"
        << "«t», элемент 3, ALFA 8C (ID 105): значения есть не во всех слотах, пусто: LookX.\n"
           "«t», элемент 4: в values нет ни одного слота.";
    QTest::newRow("every refusal, each row on its own")
        << kHeader + "AC 427,101,100,1,2,3,4,5,266,7,8,65535\r\n" // moved
                     "AC 289,101,,1,,3,4,5,6,7,8,9\r\n"           // partial
                     "AC 289,101,,1,2,3,4,5,6,7,8,65536\r\n"      // out of range
                     "AC 289,101,,1,2,x,4,5,6,7,8,9\r\n"          // no number
                     ",,,1,2,3,4,5,6,7,8,9\r\n"                   // no ID
                     ",70000,,1,2,3,4,5,6,7,8,9\r\n"              // ID out of range
                     "AC 289,101,,1,2,3,4,5,6,7,8,9,10\r\n"       // past the header
                     "ALFA 8C,105,,1,1,1,1,1,1,1,1,1\r\n"         // read
        << "105=1 1 1 1 1 1 1 1 1"
        << "«t», строка 2, AC 289 (ID 101): название «AC 427» принадлежит машине с ID 102, а "
           "не 101: строка сдвинута?\n"
           "«t», строка 3, AC 289 (ID 101): значения есть не во всех слотах, пусто: CameraY.\n"
           "«t», строка 4, AC 289 (ID 101): значение Binocular 65536 вне пределов от 0 до "
           "65535.\n"
           "«t», строка 5, AC 289 (ID 101): значение CameraZ \"x\" не является целым числом.\n"
           "«t», строка 6: нет camera_id.\n"
           "«t», строка 7: camera_id 70000 вне пределов от 0 до 65535.\n"
           "«t», строка 8: полей 13, а столбцов в заголовке 12.";
    QTest::newRow("two rows for one ID, one of them empty")
        << kHeader + ac + "ALFA 8C,105,,1,1,1,1,1,1,1,1,1\r\nAC 289,$65,,,,,,,,,,\r\n"
        << "105=1 1 1 1 1 1 1 1 1"
        << "«t»: для AC 289 (ID 101) несколько строк: строка 2, строка 4.";

    // Keys such as duplicates and error must be accepted although the rows do not show them. Slots
    // go by key, so WheelTilt standing before WheelTurn changes nothing.
    QTest::newRow("JSON as list writes it")
        << QByteArray("[\n {\"id\": 101, \"name\": \"AC 289\", \"position\": 100, \"values\": "
                      "{\"Binocular\": 65535, \"CameraX\": 1, \"CameraY\": 2, \"CameraZ\": 3, "
                      "\"LookX\": 4, \"LookY\": 5, \"LookZ\": 266, \"WheelTilt\": 8, "
                      "\"WheelTurn\": 7}, \"duplicates\": [3000, 3500]},\n"
                      " {\"error\": \"...\", \"id\": 102, \"name\": \"AC 427\", \"position\": 3, "
                      "\"values\": null},\n"
                      " {\"id\": 4242, \"name\": null, \"position\": null, \"values\": null}\n]\n")
        << acRow + "/102=/4242="
        << "";
    // Elements are counted from 1. Element 4 has three faults and gets one refusal naming them
    // all, and an unknown key inside values is reported with its path, as values.Zoom.
    QTest::newRow("JSON refusals")
        << QByteArray(
               "\xEF\xBB\xBF[5, {\"id\": 101, \"values\": {\"CameraX\": 1, \"CameraY\": null}},"
               " {\"id\": 102, \"extra\": 1, \"values\": {\"Zoom\": 1}},"
               " {\"id\": true, \"name\": 3, \"values\": []},"
               " {\"id\": 1.5, \"values\": null}, {\"values\": null}]")
        << ""
        << "«t», элемент 1: не объект JSON.\n"
           "«t», элемент 2, AC 289 (ID 101): значения есть не во всех слотах, пусто: CameraY.\n"
           "«t», элемент 3: лишние ключи: «extra», «values.Zoom».\n"
           "«t», элемент 4: id — не число, name — не строка, values — не объект.\n"
           "«t», элемент 5: id \"1.5\" не является целым числом.\n"
           "«t», элемент 6: нет id.";
}

void TestCsv::table() {
    QFETCH(QByteArray, bytes);
    // The second argument is the name that messages use for the file, which is why every expected
    // text contains «t».
    const Table t = readTable(bytes, QStringLiteral("«t»"));
    QTEST(rowsText(t), "rows");
    QTEST(t.refusals.join(QLatin1Char('\n')), "refusals");
}

// What cannot be read as a table at all is refused whole, naming why.
void TestCsv::notATable_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // how it starts

    // A BOM alone is no content, so three bytes still count as empty.
    QTest::newRow("empty") << QByteArray("\xEF\xBB\xBF") << "Файл «t» — не таблица: он пуст.";
    QTest::newRow("a preset") << QByteArray("300\r\n2\r\n")
                              << "Файл «t» — не таблица: в первой строке нет ни одного столбца";
    // The length is given because the bytes contain zeros; without it the array would end at the
    // first one.
    QTest::newRow("a camera file")
        << QByteArray("\x65\x00\x00\x17\x55\x55\n\x01", 8)
        << "Файл «t» — не таблица: в первой строке нет ни одного столбца";
    // The leading blank does not keep the text from being taken for JSON.
    QTest::newRow("a JSON object")
        << QByteArray(" {\"id\": 101}") << "Файл «t» — не таблица: документ JSON — не массив.";
    // Only the fixed start is compared, as the parser's own wording follows it.
    QTest::newRow("broken JSON") << QByteArray("[{\"id\": 101,")
                                 << "Документ JSON «t» не читается:";
    // The comma comes first in the header and is the separator, so the semicolon stays in the name
    // «Binocular;x».
    QTest::newRow("an unknown column")
        << kHeader.chopped(2) + ";x,Note\r\n"
        << "В заголовке таблицы «t» лишние столбцы: «Binocular;x», «Note». Столбцы таблицы: "
           "name, camera_id, position, CameraX, CameraY, CameraZ, LookX, LookY, LookZ, WheelTurn, "
           "WheelTilt, Binocular; другие удалите. Ничего не записано.";
    QTest::newRow("no camera_id") << QByteArray("name;CameraX;CameraY\n")
                                  << "В заголовке таблицы «t» нет столбца camera_id. Ничего не "
                                     "записано.";
    QTest::newRow("no slot column")
        << QByteArray("name;camera_id;position\nAC 289;101;100\n")
        << "В заголовке таблицы «t» нет ни одного столбца слота: нужен хотя бы один из CameraX, "
           "CameraY, CameraZ, LookX, LookY, LookZ, WheelTurn, WheelTilt, Binocular (слоты без "
           "столбца сохраняют свои значения). Ничего не записано.";
    // The repeat is found ignoring case and reported in the standard spelling, CameraX for
    // cameraX.
    QTest::newRow("a column twice") << kHeader.chopped(2) + ",cameraX\r\n"
                                    << "В заголовке таблицы «t» дважды: CameraX. Ничего не "
                                       "записано.";
    // UTF-16 units take two bytes, so an odd count shows that the text was cut.
    QTest::newRow("UTF-16 cut by one byte")
        << testfiles::utf16(QString::fromUtf8(kHeader)).chopped(1)
        << "Текст таблицы «t» в кодировке UTF-16 повреждён: в нём нечётное число байтов (файл "
           "обрезан?). Сохраните файл заново как текст в кодировке UTF-8 или UTF-16. Ничего не "
           "записано.";
    QTest::newRow("UTF-16 with half a surrogate pair")
        << testfiles::utf16(QString::fromUtf8(kHeader) + QChar(0xD800) + "x")
        << "Текст таблицы «t» в кодировке UTF-16 повреждён: половина суррогатной пары без второй "
           "половины в строке 2.";
    QTest::newRow("only a sep= line")
        << QByteArray("sep=;\r\n") << "Файл «t» — не таблица: он пуст.";
    // The same wording as in brokenRecords, now set into a sentence that names the table.
    QTest::newRow("a quote never closed")
        << kHeader + "\"AC 289,101\r\n"
        << "В таблице «t» кавычка, открытая в строке 2, не закрыта. Ничего не записано.";
}

void TestCsv::notATable() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    try {
        (void)readTable(bytes, QStringLiteral("«t»"));
        QFAIL("not refused");
    } catch (const std::runtime_error &e) {
        const QString what = QString::fromUtf8(e.what());
        // The full text is passed along so that a mismatch prints what was really said.
        QVERIFY2(what.startsWith(message), qPrintable(what));
        // Each message of this kind must end by telling the user that nothing was written,
        // including those whose expected start stops short of it.
        QVERIFY2(what.endsWith(QStringLiteral("Ничего не записано.")), qPrintable(what));
    }
}

// Runs without a GUI application, so no display is needed. The moc file is included afterwards
// because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
