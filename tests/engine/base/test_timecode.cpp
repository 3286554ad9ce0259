/*
 * Checks the two conversions between seconds and time-code text, format_time and parse_time. Each
 * _data slot fills a table, and Qt Test runs the slot of the same name once for every row.
 * Formatting is compared as exact text; parsing is compared as doubles, where QCOMPARE allows a
 * tiny relative error. The last tests join the two and bound what a trip through text may lose.
 */
#include "error.h"
#include "ffmpeg_service.h"
#include "qtest_main.h"

#include <QtTest>

#include <cmath>
#include <limits>

using velmora::format_time;
using velmora::parse_time;

class TestTimecode : public QObject {
    Q_OBJECT
private slots:
    void formats_time_codes_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << "00:00.000";
        QTest::newRow("fraction") << 5.5 << "00:05.500";
        QTest::newRow("minutes") << 75.25 << "01:15.250";
        QTest::newRow("one hour") << 3600.0 << "01:00:00.000";
        QTest::newRow("hours minutes seconds") << 3723.5 << "01:02:03.500";
        QTest::newRow("hundred hours") << 360000.0 << "100:00:00.000";
        QTest::newRow("negative reads as zero") << -3.0 << "00:00.000";
        // Seconds are rounded after the minutes are split off, and nothing carries over: 59.9996
        // fills the seconds field with 60.000 while the minutes stay at 00.
        QTest::newRow("rounds up to sixty seconds") << 59.9996 << "00:60.000";
        QTest::newRow("sixty seconds before the hour") << 3599.9999 << "59:60.000";
        // 0.0625 s is exactly 62.5 ms in binary, a true tie, so it goes to the even 62. In the
        // next row 187.5 ms goes to 188.
        QTest::newRow("half to even, down") << 0.0625 << "00:00.062";
        QTest::newRow("half to even, up") << 0.1875 << "00:00.188";
        QTest::newRow("binary value just below a half") << 1.0005 << "00:01.000";
        QTest::newRow("not a number") << std::nan("") << "00:00.000";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "00:00.000";
        // 3.6e22 / 3600 is 1e19 hours, above the signed 64-bit limit of about 9.2e18, so the hours
        // cannot pass through a qint64.
        QTest::newRow("hours beyond any integer type") << 3.6e22 << "10000000000000000000:00:00.000";
    }
    void formats_time_codes() {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(format_time(seconds), expected);
    }

    void parses_time_codes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("blanks") << "   \t" << 0.0;
        QTest::newRow("whole seconds") << "90" << 90.0;
        QTest::newRow("decimal seconds") << "12.5" << 12.5;
        QTest::newRow("minutes and seconds") << "1:30" << 90.0;
        QTest::newRow("hours minutes seconds") << "01:02:03.5" << 3723.5;
        QTest::newRow("seconds past sixty") << "1:75" << 135.0;
        QTest::newRow("minutes past sixty") << "90:00" << 5400.0;
        QTest::newRow("sixty seconds field") << "00:60.000" << 60.0;
        QTest::newRow("negative seconds") << "-5" << -5.0;
        // The sign belongs to the first field, not to the whole time: -0 minutes plus 30 s is 30,
        // and in the next row -60 plus 30 is -30.
        QTest::newRow("minus on zero minutes") << "-0:30" << 30.0;
        QTest::newRow("minus on minutes only") << "-1:30" << -30.0;
        QTest::newRow("plus sign") << "+5" << 5.0;
        QTest::newRow("trailing point") << "5." << 5.0;
        QTest::newRow("leading point") << ".5" << 0.5;
        QTest::newRow("exponent") << "1e2" << 100.0;
        QTest::newRow("exponent in seconds field") << "1:1.5E+1" << 75.0;
        QTest::newRow("blanks around fields") << " 1 : 02 : 3 " << 3723.0;
        QTest::newRow("surrounding blanks") << "  7.25\n" << 7.25;
        QTest::newRow("long hour field") << "000000000000000000001:0:0" << 3600.0;
        QTest::newRow("underflow is zero") << "1e-400" << 0.0;
    }
    void parses_time_codes() {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QCOMPARE(parse_time(text), expected);
    }

    void rejects_what_is_not_a_time_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("letters") << "abc";
        QTest::newRow("fraction in minutes") << "1.5:00";
        QTest::newRow("empty minutes field") << "1::2";
        QTest::newRow("empty seconds field") << "1:";
        QTest::newRow("lone point") << ".";
        QTest::newRow("lone sign") << "-";
        QTest::newRow("double sign") << "--5";
        QTest::newRow("exponent without digits") << "1e";
        QTest::newRow("exponent in minutes") << "1e1:00";
        QTest::newRow("blank inside a number") << "1 0";
        QTest::newRow("infinity") << "inf";
        QTest::newRow("signed infinity word") << "-Infinity";
        QTest::newRow("not a number") << "NaN";
        QTest::newRow("underscore between digits") << "1_0";
        QTest::newRow("full-width digits") << QString::fromUtf8("\xEF\xBC\x91\xEF\xBC\x90");
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\xD9\xA1:\xD9\xA2");
        QTest::newRow("hex") << "0x10";
        QTest::newRow("overflowing seconds") << "1e400";
        QTest::newRow("overflowing hours field") << QString(400, u'9') + ":00:00";
        // 1e305 hours still fits a double, but times 3600 it is 3.6e308, above the largest double
        // of about 1.8e308.
        QTest::newRow("overflowing product") << "1" + QString(305, u'0') + ":00:00";
        // Both fields are finite alone: 1e306 minutes are 6e307 s, and adding 1.7e308 s overflows.
        QTest::newRow("overflowing sum") << "1" + QString(306, u'0') + ":1.7e308";
    }
    void rejects_what_is_not_a_time() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(velmora::InvalidValue, parse_time(text));
    }

    void too_many_fields_names_the_trimmed_text() {
        try {
            // Caught by hand because the message is checked too: it quotes the text without its
            // outer blanks.
            parse_time("  1:2:3:4 ");
            QFAIL("1:2:3:4 was accepted");
        } catch (const velmora::InvalidValue& error) {
            QCOMPARE(error.message(), QStringLiteral("Invalid time format: 1:2:3:4"));
        }
    }

    void underflow_keeps_the_sign() {
        // QCOMPARE takes 0.0 and -0.0 as equal, so the sign bit is read directly.
        QVERIFY(std::signbit(parse_time("-1e-400")));
        QVERIFY(std::signbit(parse_time("-0")));
    }

    void round_trip_loses_only_the_rounding_data() {
        QTest::addColumn<double>("seconds");
        // Four decimals keep the row names distinct, as 3599.9999 and 3600.0004 show.
        for (const double seconds : {0.0, 0.001, 1.2345, 59.9996, 61.0625, 3599.9999, 3600.0004, 86399.5, 123456.789})
            QTest::addRow("%.4f", seconds) << seconds;
    }
    void round_trip_loses_only_the_rounding() {
        QFETCH(double, seconds);
        // Rounding to milliseconds moves a value by at most 0.0005, and 1e-9 allows for binary
        // error. 59.9996 comes back from "00:60.000" as 60, off by 0.0004.
        QVERIFY(std::abs(parse_time(format_time(seconds)) - seconds) <= 0.0005 + 1e-9);
    }
};

// The moc output is included after the class because Q_OBJECT is used in a .cpp file.
VELMORA_GUILESS_TEST_MAIN(TestTimecode)
#include "test_timecode.moc"
