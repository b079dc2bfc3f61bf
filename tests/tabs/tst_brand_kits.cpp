// Brand kit naming, listing and the two lookups, over real folders.

#include "tabs/brand_kits.h"

#include "support/files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace kvs;

namespace {

// U+FF21 sorts before U+20000 by code point, after it by UTF-16 unit.
const QString FULLWIDTH_A = QString::fromUcs4(U"\uFF21");
// In UTF-16 this is the pair D840 DC00. D840 is below FF21, so comparing QStrings unit by unit
// would put it before FULLWIDTH_A, while by code point 20000 comes after FF21.
const QString CJK_EXT_B = QString::fromUcs4(U"\U00020000");

} // namespace

// Qt Test runs initTestCase once before the other slots, then each test once for every row of its
// `_data` function. All rows share one temporary folder, so a test must not change the files in
// `example`.
class TestBrandKits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void listing_data();
    void listing();
    void lookups_data();
    void lookups();
    void safe_brand_name_data();
    void safe_brand_name();
    void valid_png_data();
    void valid_png();

private:
    QTemporaryDir m_dir;
    // Path of the filled kit folder, set by initTestCase.
    QString m_example;
};

void TestBrandKits::initTestCase()
{
    // A failed QVERIFY in initTestCase makes Qt Test skip the test functions, so none of them runs
    // on a half-made folder.
    QVERIFY(m_dir.isValid());
    m_example = m_dir.filePath(QStringLiteral("example"));
    QVERIFY(QDir().mkpath(m_example));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("empty"))));
    // The set covers a kit with both files (acme), kits with one file (Zed and the two non-ASCII
    // names), the generic pair without a prefix, and the special name Unbranded beside its
    // lower-case twin. The rows on letter case need a file system that keeps acme_overlogo.png and
    // Acme_OVERLOGO.png apart.
    const QStringList files{QStringLiteral("acme_overlogo.png"), QStringLiteral("acme_watermark.png"),
                            QStringLiteral("Zed_watermark.png"), QStringLiteral("overlogo.png"),
                            QStringLiteral("watermark.png"), QStringLiteral("Unbranded.png"),
                            QStringLiteral("Unbranded_watermark.png"), QStringLiteral("unbranded_overlogo.png"),
                            QStringLiteral("unbranded_watermark.png"), FULLWIDTH_A + QStringLiteral("_overlogo.png"),
                            CJK_EXT_B + QStringLiteral("_watermark.png"),
                            // Endings match exactly: these add no name and are no kit files.
                            QStringLiteral("Acme_OVERLOGO.png"), QStringLiteral("Bold_Watermark.PNG"),
                            QStringLiteral("_overlogo.png"), QStringLiteral("notes.txt")};
    for (const QString& name : files) {
        // The content is no PNG data, yet valid_png is expected to accept such files: the check
        // goes by the name and by the file being there.
        test::make_file(QDir(m_example).filePath(name), "not looked at");
    }
}

void TestBrandKits::listing_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("names");

    // These two names are expected even when the folder holds nothing or does not exist.
    const QStringList built_in{QStringLiteral("Dorvane"), QStringLiteral("Unbranded")};
    QTest::newRow("empty folder") << "empty" << built_in;
    QTest::newRow("missing folder") << "missing" << built_in;
    // Capitals sort before small letters, so Zed (Z is 5A) precedes acme (a is 61). Unbranded is
    // both built in and the prefix of Unbranded_watermark.png but appears once. The file
    // _overlogo.png would give an empty name and adds none.
    QTest::newRow("example folder, sorted by code point") << "example"
                                                          << QStringList{QStringLiteral("Dorvane"),
                                                                         QStringLiteral("Unbranded"),
                                                                         QStringLiteral("Zed"),
                                                                         QStringLiteral("acme"),
                                                                         QStringLiteral("unbranded"),
                                                                         FULLWIDTH_A,
                                                                         CJK_EXT_B};
}

void TestBrandKits::listing()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, names);
    QCOMPARE(brand_kits::brand_names(m_dir.filePath(folder)), names);
}

void TestBrandKits::lookups_data()
{
    // File names in the example folder; "-" for none.
    QTest::addColumn<QString>("brand");
    // The fallback lookup replaces a missing kit file with the generic overlogo.png or
    // watermark.png; the strict lookup leaves it out. Each row gives the expected results of both
    // for the same brand.
    QTest::addColumn<QString>("fallback_logo");
    QTest::addColumn<QString>("fallback_watermark");
    QTest::addColumn<QString>("strict_logo");
    QTest::addColumn<QString>("strict_watermark");

    QTest::newRow("kit with both files") << "acme"
                                         << "acme_overlogo.png"
                                         << "acme_watermark.png"
                                         << "acme_overlogo.png"
                                         << "acme_watermark.png";
    QTest::newRow("watermark only: generic logo in the fallback") << "Zed"
                                                                  << "overlogo.png"
                                                                  << "Zed_watermark.png"
                                                                  << "-"
                                                                  << "Zed_watermark.png";
    // Unbranded_watermark.png is in the folder and must still be ignored, and the logo is
    // Unbranded.png, without the usual _overlogo ending.
    QTest::newRow("Unbranded has no watermark whatever exists") << "Unbranded"
                                                                << "Unbranded.png"
                                                                << "-"
                                                                << "Unbranded.png"
                                                                << "-";
    QTest::newRow("lower-case unbranded is an ordinary kit") << "unbranded"
                                                             << "unbranded_overlogo.png"
                                                             << "unbranded_watermark.png"
                                                             << "unbranded_overlogo.png"
                                                             << "unbranded_watermark.png";
    QTest::newRow("built-in without files") << "Dorvane"
                                            << "overlogo.png"
                                            << "watermark.png"
                                            << "-"
                                            << "-";
    // Only Acme_OVERLOGO.png starts with this name, and its ending does not match, so the brand is
    // treated like one without files.
    QTest::newRow("another letter case is no kit file") << "Acme"
                                                        << "overlogo.png"
                                                        << "watermark.png"
                                                        << "-"
                                                        << "-";
    // This kit has a logo only, the reverse of Zed: the fallback fills in the generic watermark
    // and the strict lookup has none.
    QTest::newRow("name from the BMP's end") << FULLWIDTH_A << FULLWIDTH_A + "_overlogo.png"
                                             << "watermark.png" << FULLWIDTH_A + "_overlogo.png"
                                             << "-";
    QTest::newRow("name outside the BMP") << CJK_EXT_B << "overlogo.png" << CJK_EXT_B + "_watermark.png"
                                          << "-" << CJK_EXT_B + "_watermark.png";
}

void TestBrandKits::lookups()
{
    QFETCH(QString, brand);
    QFETCH(QString, fallback_logo);
    QFETCH(QString, fallback_watermark);
    QFETCH(QString, strict_logo);
    QFETCH(QString, strict_watermark);

    // Turns a table entry into what the lookups return: "-" becomes an empty optional, so a
    // missing file is told apart from any path.
    const auto path = [this](const QString& name) -> std::optional<QString> {
        if (name == QLatin1String("-")) {
            return std::nullopt;
        }
        return QDir(m_example).filePath(name);
    };
    const brand_kits::BrandFiles fallback = brand_kits::fallback_brand_files(m_example, brand);
    QCOMPARE(fallback.logo, path(fallback_logo));
    QCOMPARE(fallback.watermark, path(fallback_watermark));
    const brand_kits::BrandFiles strict = brand_kits::strict_brand_files(m_example, brand);
    QCOMPARE(strict.logo, path(strict_logo));
    QCOMPARE(strict.watermark, path(strict_watermark));

    // A missing folder answers nothing, never an error.
    const QString missing = m_dir.filePath(QStringLiteral("missing"));
    // The fallback has no generic file to offer here either, so it must not return a path that
    // does not exist.
    QVERIFY(!brand_kits::fallback_brand_files(missing, brand).logo);
    QVERIFY(!brand_kits::strict_brand_files(missing, brand).watermark);
}

void TestBrandKits::safe_brand_name_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("cleaned");

    QTest::newRow("punctuation and inner blank dropped") << "My Brand!"
                                                         << "MyBrand";
    // Dashes and underscores are kept between other characters: "__x-y__" loses its outer
    // underscores, but the dash between x and y stays.
    QTest::newRow("joiners trimmed at both ends only") << "__x-y__"
                                                       << "x-y";
    // Trimming may leave nothing, so callers have to expect an empty name.
    QTest::newRow("dashes and underscores only") << "-_--_"
                                                 << "";
    QTest::newRow("leading blank and a full stop") << " Acme Co."
                                                   << "AcmeCo";
    // Letters and digits are not limited to ASCII. The two blanks go, the inner dash stays, and ½
    // is kept although it is a number sign and not a decimal digit.
    QTest::newRow("letters and digits of another script")
        << QString::fromUtf8("Марка ٣-٤ ½") << QString::fromUtf8("Марка٣-٤½");
    // Both outer characters take two UTF-16 units. Judged unit by unit, neither half is a letter
    // and U+10400 would be lost; judged by code point, it stays and the emoji goes.
    QTest::newRow("letter outside the BMP stays, a symbol goes")
        << QString::fromUcs4(U"\U00010400x\U0001F600") << QString::fromUcs4(U"\U00010400x");
    QTest::newRow("only punctuation") << "!?. ,"
                                      << "";
}

void TestBrandKits::safe_brand_name()
{
    QFETCH(QString, typed);
    QFETCH(QString, cleaned);
    QCOMPARE(brand_kits::safe_brand_name(typed), cleaned);
}

void TestBrandKits::valid_png_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("lower-case suffix") << "example/acme_overlogo.png" << true;
    // Here the suffix may be in any case, unlike the kit endings: this same file adds no name to
    // the listing.
    QTest::newRow("suffix in capitals") << "example/Bold_Watermark.PNG" << true;
    QTest::newRow("not a png") << "example/notes.txt" << false;
    QTest::newRow("missing file") << "example/gone.png" << false;
    QTest::newRow("empty text") << "" << false;
    // The suffix alone is not enough; the path must also lead to a file.
    QTest::newRow("a folder named like a picture") << "folder.png" << false;
}

void TestBrandKits::valid_png()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    // This runs for every row; mkpath also succeeds when the folder is already there.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("folder.png"))));
    // An empty name is passed on as empty text. Joined to m_dir it would give the folder's own
    // path, and the row would no longer test empty input.
    QCOMPARE(brand_kits::valid_png(name.isEmpty() ? QString() : m_dir.filePath(name)), valid);
}

// Creates a QCoreApplication only, so the test needs no display. The .moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBrandKits)
#include "tst_brand_kits.moc"
