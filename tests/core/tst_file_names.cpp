/*
 * Checks two predicates on file names, has_forbidden_name_character and is_reserved_file_name,
 * against one table. Every row carries both expected answers, so a name that trips one rule is
 * also shown not to trip the other. Qt Test calls the test function once for each row that the
 * matching _data function adds.
 */
#include "core/file_names.h"

#include <QTest>

using namespace kvs;

class TestFileNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windows_name_rules_data();
    void windows_name_rules();
};

void TestFileNames::windows_name_rules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("forbidden_character");
    QTest::addColumn<bool>("reserved");

    QTest::newRow("ordinary") << "clip_crop.png" << false << false;
    QTest::newRow("colon") << "a:b.png" << true << false;
    QTest::newRow("pipe") << "a|b.png" << true << false;
    QTest::newRow("control character") << "a\tb.png" << true << false;
    QTest::newRow("device name with extension") << "con.png" << false << true;
    QTest::newRow("device name in capitals, no extension") << "NUL" << false << true;
    // The device name is looked for before the first dot, with the space in front of it ignored:
    // "aux .tar.gz" comes down to "aux".
    QTest::newRow("device name before a space and a dot") << "aux .tar.gz" << false << true;
    QTest::newRow("numbered port") << "COM1.mp4" << false << true;
    QTest::newRow("numbered printer, superscript digit") << QString::fromUtf8("lpt\u00b9.txt") << false << true;
    QTest::newRow("port zero is a name") << "COM0.mp4" << false << false;
    QTest::newRow("longer word") << "CONSOLE.png" << false << false;
    QTest::newRow("device name inside a name") << "icon.png" << false << false;
    // A final dot or space counts as reserved, not as a forbidden character.
    QTest::newRow("trailing dot") << "clip." << false << true;
    QTest::newRow("trailing space") << "clip " << false << true;
}

void TestFileNames::windows_name_rules()
{
    QFETCH(QString, name);
    QFETCH(bool, forbidden_character);
    QFETCH(bool, reserved);
    QCOMPARE(has_forbidden_name_character(name), forbidden_character);
    QCOMPARE(is_reserved_file_name(name), reserved);
}

QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_file_names.moc"
