// Outside text made fit to show: cleaned, and cut to what a box or the status line can hold.
#include "qtest_main.h"
#include "shown_text.h"

#include <QtTest>

using velmora::ShownText;

namespace {

const QString ELLIPSIS = QStringLiteral("\u2026");

QString lines(int count, const QString& prefix = QStringLiteral("[h264 @ 0x55d0] error while decoding MB ")) {
    QStringList all;
    for (int i = 1; i <= count; ++i)
        all << prefix + QString::number(i);
    return all.join(u'\n');
}

} // namespace

class TestShownText : public QObject {
    Q_OBJECT
private slots:
    void cleaning_data() {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("plain text stays") << "Größe 日本 🎬 a\tb"
                                          << "Größe 日本 🎬 a\tb";
        QTest::newRow("line ends become line feeds") << "a\r\nb\rc\u2028d\u2029e"
                                                     << "a\nb\nc\nd\ne";
        QTest::newRow("terminal colours and other controls go") << "\x1b[31mred\x1b[0m\a\b\x7f\u0085\u009b"
                                                                << "[31mred[0m";
        // Shown in order, the override makes the name read "Setup-exe.txt".
        QTest::newRow("a right-to-left override goes") << "Setup-\u202Etxt.exe"
                                                       << "Setup-txt.exe";
        QTest::newRow("every bidirectional control goes")
            << "a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i\u200Ej\u200Fk\u061Cl"
            << "abcdefghijkl";
        QTest::newRow("right-to-left letters stay") << "ملف.mp4"
                                                    << "ملف.mp4";
    }

    void cleaning() {
        QFETCH(QString, outside);
        QTEST(velmora::clean_outside_text(outside), "cleaned");
    }

    void fitting_to_a_box_data() {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("details");
        QTest::newRow("short text is shown whole") << "No such file"
                                                   << "No such file"
                                                   << "";
        QTest::newRow("twenty lines are shown whole") << lines(20) << lines(20) << "";
        QTest::newRow("blank lines after the twentieth are no cut") << lines(20) + "\n\n \n"
                                                                    << lines(20) + "\n\n \n"
                                                                    << "";
        QTest::newRow("426 error lines: the first twenty")
            << lines(426) << lines(20) + "\n" + ELLIPSIS << lines(426) + "";
        const QString flood(5 * 1024 * 1024, u'x');
        QTest::newRow("5 MB on one line: 2,000 characters, 64 KiB of details")
            << flood << QString(2000, u'x') + ELLIPSIS << QString(64 * 1024, u'x') + ELLIPSIS;
        // 1999 characters and the first half of a pair: the pair stays whole, after the cut.
        const QString pair = QStringLiteral("🎬");
        QTest::newRow("no half characters")
            << QString(1999, u'a') + pair + "b" << QString(1999, u'a') + ELLIPSIS << QString(1999, u'a') + pair + "b";
        QTest::newRow("cleaned before it is cut") << "\u202E" + lines(30) << lines(20) + "\n" + ELLIPSIS << lines(30);
    }

    void fitting_to_a_box() {
        QFETCH(QString, outside);
        const ShownText shown = velmora::fit_to_show(outside, "Lead: ", " (tail)");
        QCOMPARE(shown.lead, QStringLiteral("Lead: "));
        QCOMPARE(shown.tail, QStringLiteral(" (tail)"));
        QTEST(shown.outside, "shown");
        QTEST(shown.details, "details");
        QCOMPARE(shown.text(), "Lead: " + shown.outside + " (tail)");
    }

    void tighter_limits() {
        const ShownText shown = velmora::fit_to_show(lines(5), {}, {}, {2, 1000});
        QCOMPARE(shown.outside, lines(2) + "\n" + ELLIPSIS);
        QCOMPARE(shown.details, lines(5));
        QCOMPARE(velmora::fit_to_show("abcdef", {}, {}, {5, 3}).outside, "abc" + ELLIPSIS);
    }

    void fitting_to_one_line_data() {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("line");
        QTest::newRow("one line stays") << "Saved to clip_trim.mp4"
                                        << "Saved to clip_trim.mp4";
        QTest::newRow("line breaks become one blank") << "\n\nfirst\r\n\r\nsecond\nthird\n"
                                                      << "first second third";
        QTest::newRow("controls and overrides go") << "evil\u202Eexe.txt\x1b"
                                                   << "evilexe.txt";
        QTest::newRow("cut with an ellipsis") << lines(426) << lines(426).replace(u'\n', u' ').left(300) + ELLIPSIS;
    }

    void fitting_to_one_line() {
        QFETCH(QString, outside);
        QTEST(velmora::fit_to_line(outside), "line");
    }
};

VELMORA_GUILESS_TEST_MAIN(TestShownText)
#include "test_shown_text.moc"
