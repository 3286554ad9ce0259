// Outside text made fit to show: what hides shown by its code, and cut to what a box or the status
// line can hold.
#include "qtest_main.h"
#include "shown_text.h"

#include <QtTest>

using velmora::ShownText;

namespace {

// A single character, so a text cut at 2,000 characters comes back 2,001 long.
const QString ELLIPSIS = QStringLiteral("\u2026");

// Numbers the lines from 1 and leaves no line feed at the end. The default prefix has 40
// characters, so lines(20) is 850 characters long: 9 lines of 41, 11 of 42 and 19 line feeds.
QString lines(int count, const QString& prefix = QStringLiteral("[h264 @ 0x55d0] error while decoding MB ")) {
    QStringList all;
    for (int i = 1; i <= count; ++i)
        all << prefix + QString::number(i);
    return all.join(u'\n');
}

} // namespace

// The cleaning rows settle the ⟨U+…⟩ form of hidden characters. The name, box and line tests then
// expect that same form in their own output.
class TestShownText : public QObject {
    Q_OBJECT
private slots:
    void cleaning_data() {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("plain text stays") << "Größe 日本 🎬 a\tb"
                                          << "Größe 日本 🎬 a\tb";
        // The pair \r\n counts as one line end, so "a\r\nb" gives one line feed and not two.
        QTest::newRow("line ends become line feeds") << "a\r\nb\rc\u2028d\u2029e"
                                                     << "a\nb\nc\nd\ne";
        // Only the escape character itself is replaced, so the rest of the sequence, "[31m", stays
        // as plain text. U+0085 is shown by its code and not taken as a line end, and the tab in
        // the row above stays as it is.
        QTest::newRow("terminal colours and other controls are shown by their codes")
            << "\x1b[31mred\x1b[0m\a\b\x7f\u0085\u009b"
            << "⟨U+001B⟩[31mred⟨U+001B⟩[0m⟨U+0007⟩⟨U+0008⟩⟨U+007F⟩⟨U+0085⟩⟨U+009B⟩";
        // Shown in order, the override would make the name read "Setup-exe.txt".
        QTest::newRow("a right-to-left override is shown") << "Setup-\u202Etxt.exe"
                                                           << "Setup-⟨U+202E⟩txt.exe";
        QTest::newRow("every bidirectional control is shown")
            << "a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i\u200Ej\u200Fk\u061Cl"
            << "a⟨U+202A⟩b⟨U+202B⟩c⟨U+202C⟩d⟨U+202D⟩e⟨U+2066⟩f⟨U+2067⟩g⟨U+2068⟩h⟨U+2069⟩i⟨U+200E⟩j⟨U+200F⟩k⟨U+061C⟩l";
        // U+E0041 takes two QChars in a QString but must come out as one code of five digits, not
        // as two halves.
        QTest::newRow("characters of no width are shown")
            << "a\u200Bb\u2060c\uFEFFd\u00ADe" + QString::fromUcs4(U"\U000E0041") + "f"
            << "a⟨U+200B⟩b⟨U+2060⟩c⟨U+FEFF⟩d⟨U+00AD⟩e⟨U+E0041⟩f";
        QTest::newRow("half of a pair is shown") << QChar(0xD83C) + QStringLiteral("x") << "⟨U+D83C⟩x";
        // Whether a joiner is shown depends on its neighbours: U+200D and U+200C get codes between
        // Latin letters here, but stay between emoji or Persian letters in the next row, where
        // they shape the text.
        QTest::newRow("joiners beside plain letters are shown") << "in\u200Dvoice\u200C.mp4"
                                                                << "in⟨U+200D⟩voice⟨U+200C⟩.mp4";
        QTest::newRow("joiners in emoji and in scripts stay") << "👨\u200D👩 می\u200Cخواهم"
                                                              << "👨\u200D👩 می\u200Cخواهم";
        QTest::newRow("right-to-left letters stay") << "ملف.mp4"
                                                    << "ملف.mp4";
    }

    void cleaning() {
        QFETCH(QString, outside);
        QTEST(velmora::clean_outside_text(outside), "cleaned");
    }

    // The name of the file that is really there: nothing in it hides, and no line breaks it.
    void showing_a_name_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain name stays") << "/home/ana/Vidéos/été 2024 🎬.mp4"
                                          << "/home/ana/Vidéos/été 2024 🎬.mp4";
        QTest::newRow("an override is shown") << "/tmp/out/invoice\u202Egpj_trim.mp4"
                                              << "/tmp/out/invoice⟨U+202E⟩gpj_trim.mp4";
        QTest::newRow("a line feed is ⏎") << "invoice\ngpj_trim.mp4"
                                          << "invoice⏎gpj_trim.mp4";
        // Stricter than the cleaning above: \r\n is not merged and a tab gets its code, so a name
        // holding \r\n still looks different from one holding only \n.
        QTest::newRow("other line breaks and tabs by their codes") << "a\r\nb\tc\u2028d\re"
                                                                   << "a⟨U+000D⟩⏎b⟨U+0009⟩c⟨U+2028⟩d⟨U+000D⟩e";
    }

    void showing_a_name() {
        QFETCH(QString, name);
        QTEST(velmora::shown_name(name), "shown");
        // A name already shown must pass through the one-line fitting unchanged, so its codes and
        // ⏎ are not converted a second time.
        QTEST(velmora::fit_to_line(velmora::shown_name(name)), "shown");
    }

    void fitting_to_a_box_data() {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("details");
        // Empty details mean that nothing was cut.
        QTest::newRow("short text is shown whole") << "No such file"
                                                   << "No such file"
                                                   << "";
        QTest::newRow("twenty lines are shown whole") << lines(20) << lines(20) << "";
        // The text has more than twenty lines, but only blanks follow the twentieth, so it comes
        // back untouched and without an ellipsis.
        QTest::newRow("blank lines after the twentieth are no cut") << lines(20) + "\n\n \n"
                                                                    << lines(20) + "\n\n \n"
                                                                    << "";
        // The line limit acts first, as twenty lines take only 850 characters. The ellipsis gets a
        // line of its own, and the details keep all 18,635 characters.
        QTest::newRow("426 error lines: the first twenty")
            << lines(426) << lines(20) + "\n" + ELLIPSIS << lines(426) + "";
        // With no line feed to stop at, the character limits decide: 2,000 for the box and 65,536
        // for the details. Each cut puts the ellipsis straight after the last character.
        const QString flood(5 * 1024 * 1024, u'x');
        QTest::newRow("5 MB on one line: 2,000 characters, 64 KiB of details")
            << flood << QString(2000, u'x') + ELLIPSIS << QString(64 * 1024, u'x') + ELLIPSIS;
        // 1999 characters and the first half of a pair: the pair stays whole, after the cut.
        const QString pair = QStringLiteral("🎬");
        QTest::newRow("no half characters")
            << QString(1999, u'a') + pair + "b" << QString(1999, u'a') + ELLIPSIS << QString(1999, u'a') + pair + "b";
        // Box and details both hold the cleaned text, so the raw override reaches neither of them.
        QTest::newRow("cleaned before it is cut")
            << "\u202E" + lines(30) << "⟨U+202E⟩" + lines(20) + "\n" + ELLIPSIS << "⟨U+202E⟩" + lines(30);
    }

    void fitting_to_a_box() {
        QFETCH(QString, outside);
        // Lead and tail must come back unchanged in every row, including those where the outside
        // text is cut.
        const ShownText shown = velmora::fit_to_show(outside, "Lead: ", " (tail)");
        QCOMPARE(shown.lead, QStringLiteral("Lead: "));
        QCOMPARE(shown.tail, QStringLiteral(" (tail)"));
        QTEST(shown.outside, "shown");
        QTEST(shown.details, "details");
        QCOMPARE(shown.text(), "Lead: " + shown.outside + " (tail)");
    }

    void tighter_limits() {
        // The limits are lines first, then characters: {2, 1000} stops after two lines, while {5,
        // 3} stops "abcdef" after three characters.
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
        // A run of breaks gives one blank, so the four characters of \r\n\r\n count once, and
        // breaks at either end leave nothing behind.
        QTest::newRow("line breaks become one blank") << "\n\nfirst\r\n\r\nsecond\nthird\n"
                                                      << "first second third";
        QTest::newRow("controls and overrides are shown") << "evil\u202Eexe.txt\x1b"
                                                          << "evil⟨U+202E⟩exe.txt⟨U+001B⟩";
        // The limit of 300 applies to the joined line, and the ellipsis comes on top, which makes
        // 301 characters.
        QTest::newRow("cut with an ellipsis") << lines(426) << lines(426).replace(u'\n', u' ').left(300) + ELLIPSIS;
    }

    void fitting_to_one_line() {
        QFETCH(QString, outside);
        QTEST(velmora::fit_to_line(outside), "line");
    }
};

VELMORA_GUILESS_TEST_MAIN(TestShownText)
#include "test_shown_text.moc"
