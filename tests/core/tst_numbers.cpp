/*
 * Pins down how numbers become text and how text becomes numbers: shortest text, rounding and
 * truncation, fixed decimals, and strict parsing of doubles and 64-bit integers. The tables favour
 * values where the result changes, such as ties, the switch to exponent form and the ends of the
 * integer range. Both parsers return an optional, so a refused text cannot be mistaken for a
 * parsed zero.
 */
#include "core/numbers.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace kvs;

class TestNumbers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shortest_repr_cases_data();
    void shortest_repr_cases();
    void round_half_even_cases_data();
    void round_half_even_cases();
    void fixed_text_data();
    void fixed_text();
    void parse_double_cases_data();
    void parse_double_cases();
    void parse_int_cases_data();
    void parse_int_cases();
};

// The exponent form is used for 1e-05 but not yet for 0.0001, and for 1e16 but not yet for
// 1234567890123456. Between those, a whole number is written out and ends in ".0". Exponents have
// at least two digits and carry their sign, as in 1e-05 and 1e+16.
void TestNumbers::shortest_repr_cases_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("hundred") << 100.0 << "100.0";
    QTest::newRow("quarter") << 0.25 << "0.25";
    QTest::newRow("negative zero") << -0.0 << "-0.0";
    QTest::newRow("1e-05") << 1e-05 << "1e-05";
    QTest::newRow("0.0001") << 0.0001 << "0.0001";
    QTest::newRow("1e15") << 1e15 << "1000000000000000.0";
    QTest::newRow("1234567890123456") << 1234567890123456.0 << "1234567890123456.0";
    QTest::newRow("1e16") << 1e16 << "1e+16";
    QTest::newRow("1.5e-07") << 1.5e-07 << "1.5e-07";
    QTest::newRow("1e100") << 1e100 << "1e+100";
    QTest::newRow("0.1") << 0.1 << "0.1";
    QTest::newRow("third") << 1.0 / 3.0 << "0.3333333333333333";
    QTest::newRow("12.5") << 12.5 << "12.5";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "NaN";
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "-Infinity";
}

void TestNumbers::shortest_repr_cases()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    // Comparing text also checks the sign of zero, which comparing the doubles would miss.
    QCOMPARE(QString::fromStdString(numbers::shortest_repr(value)), text);
}

// Ties go to the even neighbour, so 2.5 gives 2 while 3.5 gives 4. Truncation drops the fraction
// towards zero: -1.7 becomes -1, where rounding down would give -2.
void TestNumbers::round_half_even_cases_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("rounded");
    QTest::addColumn<qint64>("truncated");
    QTest::newRow("2.5") << 2.5 << qint64(2) << qint64(2);
    QTest::newRow("3.5") << 3.5 << qint64(4) << qint64(3);
    QTest::newRow("-2.5") << -2.5 << qint64(-2) << qint64(-2);
    QTest::newRow("62.5") << 62.5 << qint64(62) << qint64(62);
    QTest::newRow("-1.7") << -1.7 << qint64(-2) << qint64(-1);
}

void TestNumbers::round_half_even_cases()
{
    QFETCH(double, value);
    QFETCH(qint64, rounded);
    QFETCH(qint64, truncated);
    // QCOMPARE wants the same type on both sides, hence the cast to the column's type.
    QCOMPARE(qint64(numbers::round_half_even(value)), rounded);
    QCOMPARE(qint64(numbers::truncate(value)), truncated);
}

void TestNumbers::fixed_text_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("six") << 1.5 << 6 << "1.500000";
    // 0.125 is exact in binary, so it lies truly halfway between 0.12 and 0.13 and goes to the
    // even digit.
    QTest::newRow("exact binary tie") << 0.125 << 2 << "0.12";
    QTest::newRow("below tie") << 2.675 << 2 << "2.67"; // 2.675 is stored just below
    QTest::newRow("third") << 1.0 / 3.0 << 6 << "0.333333";
}

void TestNumbers::fixed_text()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(numbers::fixed(value, decimals), text);
}

// Spaces around the number are accepted, but everything between them must belong to it: "24fps" is
// refused, not read as 24. The value in a refused row is a filler that is never compared.
void TestNumbers::parse_double_cases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "12.5" << true << 12.5;
    QTest::newRow("spaces") << "  7 " << true << 7.0;
    QTest::newRow("plus") << "+3" << true << 3.0;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("suffix") << "24fps" << false << 0.0;
    QTest::newRow("comma") << "1,5" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("double sign") << "+-1" << false << 0.0;
    QTest::newRow("infinity") << "Infinity" << true << std::numeric_limits<double>::infinity();
    QTest::newRow("-inf") << "-inf" << true << -std::numeric_limits<double>::infinity();
    // Out of range reads the way a decimal reader rounds: to zero (keeping the sign) or infinity.
    QTest::newRow("1E-400") << "1E-400" << true << 0.0;
    QTest::newRow("-1e-400") << "-1e-400" << true << -0.0;
    QTest::newRow("1e400") << "1e400" << true << std::numeric_limits<double>::infinity();
    // Both ends are powers of two, which a double holds exactly. The positive one is one more than
    // parse_int accepts.
    QTest::newRow("-9223372036854775808") << "-9223372036854775808" << true << -9223372036854775808.0;
    QTest::newRow("9223372036854775808") << "9223372036854775808" << true << 9223372036854775808.0;
}

void TestNumbers::parse_double_cases()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const auto parsed = numbers::parse_double(text);
    QCOMPARE(parsed.has_value(), ok);
    if (ok) {
        QCOMPARE(*parsed, value);
        // -0.0 and 0.0 compare as equal, so only the sign bit shows that "-1e-400" kept its minus.
        QCOMPARE(std::signbit(*parsed), std::signbit(value));
    }
    // NaN is not equal to itself and is therefore tested with isnan, outside the table. These two
    // checks do not depend on the row.
    QVERIFY(numbers::parse_double(QStringLiteral("nan")).has_value());
    QVERIFY(std::isnan(*numbers::parse_double(QStringLiteral("NaN"))));
}

void TestNumbers::parse_int_cases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("value");
    QTest::newRow("plain") << " -42 " << true << qint64(-42);
    QTest::newRow("fraction") << "12.0" << false << qint64(0);
    // The smallest and largest qint64 are accepted, and one step beyond either is refused rather
    // than wrapped or clamped.
    QTest::newRow("-9223372036854775808") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
    QTest::newRow("9223372036854775807") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
    // Beyond the stored integers: not a number the field can hold.
    QTest::newRow("9223372036854775808") << "9223372036854775808" << false << qint64(0);
    QTest::newRow("-9223372036854775809") << "-9223372036854775809" << false << qint64(0);
}

void TestNumbers::parse_int_cases()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint64, value);
    const auto parsed = numbers::parse_int(text);
    QCOMPARE(parsed.has_value(), ok);
    if (ok) {
        QCOMPARE(qint64(*parsed), value);
    }
}

QTEST_GUILESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
