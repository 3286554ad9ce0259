/*
 * Checks how keyframe times are read from ffprobe's listing, looked up, and put into words for the
 * user. Fixed listings go through parse_keyframe_list or, in pieces, KeyframeListReader into a
 * KeyframeIndex, whose answers are compared with tables. KnownKeyframes gathers the indexes of
 * separate stretches until a whole index replaces them; it is tested with hand-made indexes first
 * and then through KeyframeReader, which reads generated files in the background and reports
 * through its changed signal. Times in an index count from the file's start time, while a
 * ReadInterval uses the file's own clock. initTestCase sets up the scratch folders before any test
 * looks for the tools.
 */
#include "config.h"
#include "environment.h"
#include "indexed_media.h"
#include "keyframe_reader.h"
#include "keyframes.h"
#include "patience.h"
#include "qtest_main.h"
#include "timecode.h"

#include <QProcess>

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <map>

using namespace velmora;
namespace fixtures = velmora::testing;

// Lets the data tables hold lists of times, which they store through Qt's meta-type system. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// Listings as ffprobe 5.1 wrote them for the fixtures: MP4 with B-frames (negative DTS), Matroska
// (a keyframe without DTS) and MPEG-TS (side-data columns, their empty rows, a late start).
const QByteArray MP4_LISTING = "packet,0.000000,-0.080000,K_\n"
                               "packet,0.120000,-0.040000,__\n"
                               "packet,0.040000,0.000000,__\n"
                               "packet,1.000000,0.920000,K_\n"
                               "format,0.000000\n";
const QByteArray MKV_LISTING = "packet,0.021000,N/A,K_\n"
                               "packet,0.181000,N/A,__\n"
                               "packet,0.101000,0.021000,__\n"
                               "format,0.000000\n";
// Two rows carry the extra side-data fields and are followed by an empty row, and the third has
// neither, so one listing mixes both forms.
const QByteArray TS_LISTING = "packet,1.480000,1.400000,K_,side_data,\n"
                              "\n"
                              "packet,1.640000,1.440000,__,side_data,\n"
                              "\n"
                              "packet,2.480000,2.400000,K_\n"
                              "format,1.458667\n";

std::vector<double> times_of(const KeyframeIndex& index) {
    std::vector<double> times;
    for (const Keyframe& keyframe : index.keyframes())
        times.push_back(keyframe.time);
    return times;
}

// Times come from subtracting the start time, so they can differ from the written decimals in
// their last bits; 1e-9 s forgives that and nothing ffprobe could print. The sizes are compared
// first because std::equal would otherwise read past the end of a shorter expected list.
bool same_times(const std::vector<double>& actual, const std::vector<double>& expected) {
    return actual.size() == expected.size() && std::equal(actual.begin(), actual.end(), expected.begin(),
                                                          [](double a, double b) { return std::abs(a - b) < 1e-9; });
}

// Text for failure messages, with six decimals as ffprobe prints them.
QByteArray describe(const std::vector<double>& times) {
    QStringList texts;
    for (double time : times)
        texts << QString::number(time, 'f', 6);
    return texts.join(u' ').toUtf8();
}

std::optional<double> time_of(const std::optional<Keyframe>& keyframe) {
    return keyframe ? std::optional(keyframe->time) : std::nullopt;
}

// No value becomes an invalid QVariant, as the tables write it. This keeps "no keyframe" apart
// from a keyframe at 0.
QVariant maybe(std::optional<double> value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace

class TestKeyframes : public QObject {
    Q_OBJECT

    QTemporaryDir _media;

private slots:
    void initTestCase() {
        QVERIFY(_media.isValid());
        fixtures::use_scratch_user_folders(_media.filePath("home"), _media.filePath("data"));
    }

    void command_lists_packet_flags_data() {
        QTest::addColumn<double>("interval"); // its start; below 0 for none
        QTest::addColumn<QStringList>("expected");
        // The lists are compared whole, so the order of the arguments counts too, with the input
        // file last.
        const QStringList head{"ffprobe",
                               "-v",
                               "error",
                               "-select_streams",
                               "v:0",
                               "-show_entries",
                               "packet=pts_time,dts_time,flags:format=start_time",
                               "-of",
                               "csv=p=1",
                               "-o",
                               "/tmp/list.csv"};
        // The blank in the file name must stay inside one argument; the list goes to the process
        // without a shell, so nothing needs quoting.
        QTest::newRow("whole file") << -1.0 << head + QStringList{"in put.mp4"};
        // ffprobe's interval is start%+length. With the start left empty, as in the next row, it
        // does not seek at all, which differs from seeking to 0.
        QTest::newRow("around a time") << 12.5 << head + QStringList{"-read_intervals", "12.5%+30.0", "in put.mp4"};
        QTest::newRow("from the file's start") << 0.0 << head + QStringList{"-read_intervals", "%+30.0", "in put.mp4"};
    }

    void command_lists_packet_flags() {
        QFETCH(double, interval);
        QFETCH(QStringList, expected);
        const Tools tools{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};
        // 0 is a start of its own, with its own form of the argument, so only a negative number
        // can mean "no interval".
        const auto range = interval >= 0.0 ? std::optional(ReadInterval{interval, 30.0}) : std::nullopt;
        QCOMPARE(build_keyframe_command(tools, QStringLiteral("in put.mp4"), QStringLiteral("/tmp/list.csv"), range),
                 expected);
    }

    // The packet count takes in every packet row, keyframe or not. last_discarded is the number,
    // from 0, of the last packet with the D flag, or -1 when there is none.
    void reads_listing_data() {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<std::vector<double>>("times");
        QTest::addColumn<qint64>("packets");
        QTest::addColumn<qint64>("last_discarded");
        QTest::newRow("mp4") << MP4_LISTING << std::vector<double>{0.0, 1.0} << qint64(4) << qint64(-1);
        QTest::newRow("matroska") << MKV_LISTING << std::vector<double>{0.021} << qint64(3) << qint64(-1);
        // The start time is taken off each keyframe: 1.480000 - 1.458667 = 0.021333, and 2.480000
        // - 1.458667 = 1.021333. The empty rows do not count as packets.
        QTest::newRow("mpeg-ts, times from its start")
            << TS_LISTING << std::vector<double>{0.021333, 1.021333} << qint64(3) << qint64(-1);
        // The \r before each line end must not become part of the last field, where it would spoil
        // the flags and the start time.
        QTest::newRow("CRLF line ends") << QByteArray(MP4_LISTING).replace("\n", "\r\n")
                                        << std::vector<double>{0.0, 1.0} << qint64(4) << qint64(-1);
        // With no presentation time, the decoding time stands in for it.
        QTest::newRow("keyframe known by its DTS only") << QByteArray("packet,N/A,3.500000,K_\nformat,0.000000\n")
                                                        << std::vector<double>{3.5} << qint64(1) << qint64(-1);
        // The keyframe is dropped but its packet still counts, hence 2. A start time of N/A is
        // taken as 0, so the other keyframe stays at 2.0.
        QTest::newRow("keyframe without any time is passed over")
            << QByteArray("packet,N/A,N/A,K_\npacket,2.000000,2.000000,K_\nformat,N/A\n") << std::vector<double>{2.0}
            << qint64(2) << qint64(-1);
        QTest::newRow("out of order, sorted by time")
            << QByteArray("packet,5.000000,5.000000,K_\npacket,1.000000,1.000000,K_\nformat,0.000000\n")
            << std::vector<double>{1.0, 5.0} << qint64(2) << qint64(-1);
        // Packets 0 and 1 have the D flag, so the last discarded is 1. The first is a keyframe as
        // well and stays in the list, at a time below 0.
        QTest::newRow("packets marked to be skipped")
            << QByteArray("packet,-0.040000,-0.080000,K_D\npacket,0.000000,-0.040000,_D\n"
                          "packet,0.040000,0.000000,__\nformat,0.000000\n")
            << std::vector<double>{-0.04} << qint64(3) << qint64(1);
        // A video without packets gives an empty index, not an error, because the closing row with
        // the start time did come.
        QTest::newRow("no packets") << QByteArray("format,0.000000\n") << std::vector<double>{} << qint64(0)
                                    << qint64(-1);
    }

    void reads_listing() {
        QFETCH(QByteArray, listing);
        QFETCH(std::vector<double>, times);
        QFETCH(qint64, packets);
        QFETCH(qint64, last_discarded);
        const Result<KeyframeIndex> index = parse_keyframe_list(listing);
        QVERIFY2(index, qPrintable(index.error()));
        QVERIFY2(same_times(times_of(index.value()), times), describe(times_of(index.value())));
        QCOMPARE(index->packet_count(), packets);
        QCOMPARE(index->last_discarded(), last_discarded);
    }

    // A listing is read the same however its bytes arrive.
    void reads_listing_in_any_pieces() {
        const Result<KeyframeIndex> whole = parse_keyframe_list(TS_LISTING);
        QVERIFY(whole);
        // Tries each first cut with a second one every seven bytes after it. Cuts fall inside
        // numbers, flags and line ends, and at the edges some pieces are empty.
        for (qsizetype cut = 0; cut <= TS_LISTING.size(); ++cut) {
            for (qsizetype second = cut; second <= TS_LISTING.size(); second += 7) {
                KeyframeListReader reader;
                reader.feed(QByteArrayView(TS_LISTING).first(cut));
                reader.feed(QByteArrayView(TS_LISTING).sliced(cut, second - cut));
                reader.feed(QByteArrayView(TS_LISTING).sliced(second));
                const Result<KeyframeIndex> pieces = reader.finish();
                QVERIFY2(pieces,
                         qPrintable(QStringLiteral("cut at %1 and %2: %3").arg(cut).arg(second).arg(pieces.error())));
                // No tolerance here: the same bytes must give the very same doubles.
                QCOMPARE(pieces->keyframes(), whole->keyframes());
                QCOMPARE(pieces->packet_count(), whole->packet_count());
            }
        }
    }

    // Two kinds of refusal are kept apart: a row that breaks the form is reported with its number,
    // counted from 1, while a listing that is fine as far as it goes but lacks the closing start
    // time is reported as ended.
    void refuses_listing_data() {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QString>("message");
        const QString malformed =
            QStringLiteral("FFprobe listed the video's packets in a form that cannot be read (line %1).");
        const QString ended = QStringLiteral("FFprobe's keyframe listing ended before the file's start time.");
        QTest::newRow("nothing") << QByteArray() << ended;
        // The first row is 29 bytes, so 40 leave "packet,0.12" of the second: an unfinished row,
        // which is not blamed as malformed.
        QTest::newRow("cut off inside a row") << MP4_LISTING.left(40) << ended;
        // What remains is "format,0.0000". It reads as a full number, and only the missing line
        // end shows that digits may have been lost.
        QTest::newRow("cut off inside the start time") << MP4_LISTING.chopped(3) << ended;
        // Without the closing row, a listing that broke off between two rows could not be told
        // from a complete one.
        QTest::newRow("no start time") << QByteArray("packet,0.000000,0.000000,K_\n") << ended;
        QTest::newRow("garbage") << QByteArray("\x89PNG\r\n\x1a\n") << malformed.arg(1);
        QTest::newRow("an error message on the wrong stream")
            << QByteArray("clip.mp4: Invalid data found when processing input\n") << malformed.arg(1);
        QTest::newRow("another section") << QByteArray("stream,0.000000\nformat,0.000000\n") << malformed.arg(1);
        QTest::newRow("too few fields") << QByteArray("packet,0.000000,K_\nformat,0.000000\n") << malformed.arg(1);
        // Further fields are allowed only in the side-data form seen in the MPEG-TS listing, not
        // as any fifth field.
        QTest::newRow("a field too many") << QByteArray("packet,0.0,0.0,K_,12\nformat,0.000000\n") << malformed.arg(1);
        QTest::newRow("flags in lower case") << QByteArray("packet,0.0,0.0,k_\nformat,0.0\n") << malformed.arg(1);
        // An exponent, inf and a leading blank are all forms that C's strtod accepts, so these
        // rows would slip through if the field were simply handed to such a parser.
        QTest::newRow("time with an exponent") << QByteArray("packet,1e3,0.0,K_\nformat,0.0\n") << malformed.arg(1);
        QTest::newRow("time that is not finite") << QByteArray("packet,inf,0.0,K_\nformat,0.0\n") << malformed.arg(1);
        QTest::newRow("time with blanks") << QByteArray("packet, 1.0,0.0,K_\nformat,0.0\n") << malformed.arg(1);
        QTest::newRow("time of thirteen digits")
            << QByteArray("packet,1234567890123.0,0.0,K_\nformat,0.0\n") << malformed.arg(1);
        QTest::newRow("start time twice") << QByteArray("format,0.0\nformat,0.0\n") << malformed.arg(2);
        QTest::newRow("packets after the start time")
            << QByteArray("format,0.0\npacket,0.0,0.0,K_\n") << malformed.arg(2);
        QTest::newRow("start time that is not a number") << QByteArray("format,soon\n") << malformed.arg(1);
        // This has no line end either, yet it is malformed rather than ended: a row is given up
        // for its length, so endless output without line breaks cannot pile up as one row.
        QTest::newRow("a row without end") << QByteArray(100000, '7') << malformed.arg(1);
        QTest::newRow("a very long row") << "packet," + QByteArray(300, '1') + ".0,0.0,K_\nformat,0.0\n"
                                         << malformed.arg(1);
    }

    void refuses_listing() {
        QFETCH(QByteArray, listing);
        QFETCH(QString, message);
        const Result<KeyframeIndex> index = parse_keyframe_list(listing);
        QVERIFY(!index);
        QCOMPARE(index.error(), message);
    }

    // Every row is checked, but only keyframes are kept, and only up to a number no file reaches.
    void keeps_at_most_a_million_keyframes() {
        // A short row keeps the listing near 13 MB (13 bytes a million times). It also shows that
        // a lone K is enough for the flags.
        const QByteArray key_row("packet,1,1,K\n");
        QByteArray listing;
        listing.reserve(key_row.size() * 1'000'001 + 32);
        for (int row = 0; row < 1'000'000; ++row)
            listing += key_row;
        // Exactly a million is still accepted, and one more is refused. All rows have the same
        // time, so the limit counts keyframes, not distinct times.
        QVERIFY(parse_keyframe_list(listing + "format,0.0\n"));
        const Result<KeyframeIndex> over = parse_keyframe_list(listing + key_row + "format,0.0\n");
        QCOMPARE(over.error(), QStringLiteral("The video has more keyframes than can be listed."));
    }

    void looks_up_around_a_time_data() {
        // The at_or_ lookups include a keyframe at the time itself, the other two do not. At 2.0
        // both at_or_ columns are 2.0, while after gives 4.5 and before gives 0.
        QTest::addColumn<double>("time");
        QTest::addColumn<QVariant>("at_or_before");
        QTest::addColumn<QVariant>("at_or_after");
        QTest::addColumn<QVariant>("after");
        QTest::addColumn<QVariant>("before");
        // Keyframes at 0, 2 and 4.5.
        QTest::newRow("before the first") << -1.0 << QVariant() << QVariant(0.0) << QVariant(0.0) << QVariant();
        QTest::newRow("on the first") << 0.0 << QVariant(0.0) << QVariant(0.0) << QVariant(2.0) << QVariant();
        QTest::newRow("between") << 3.0 << QVariant(2.0) << QVariant(4.5) << QVariant(4.5) << QVariant(2.0);
        QTest::newRow("on a middle one") << 2.0 << QVariant(2.0) << QVariant(2.0) << QVariant(4.5) << QVariant(0.0);
        QTest::newRow("on the last") << 4.5 << QVariant(4.5) << QVariant(4.5) << QVariant() << QVariant(2.0);
        QTest::newRow("past the last") << 9.0 << QVariant(4.5) << QVariant() << QVariant() << QVariant(4.5);
    }

    void looks_up_around_a_time() {
        QFETCH(double, time);
        QFETCH(QVariant, at_or_before);
        QFETCH(QVariant, at_or_after);
        QFETCH(QVariant, after);
        QFETCH(QVariant, before);
        // The keyframes are handed over unsorted, so the lookups are right only if the index sorts
        // them itself.
        const KeyframeIndex index({{4.5, 90}, {0.0, 0}, {2.0, 40}}, 100, 0.0);
        QCOMPARE(maybe(time_of(index.at_or_before(time))), at_or_before);
        QCOMPARE(maybe(time_of(index.at_or_after(time))), at_or_after);
        QCOMPARE(maybe(time_of(index.after(time))), after);
        QCOMPARE(maybe(time_of(index.before(time))), before);
    }

    // The note names the last keyframe at or before Start, since a copied picture can begin only
    // at a keyframe. Only when there is none before does it name the first one after.
    void note_says_where_a_lossless_cut_starts_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("note");
        QTest::newRow("after a keyframe")
            << 12.0 << "A lossless cut starts at the keyframe 00:10.000, 2.000 s before Start.";
        QTest::newRow("on a keyframe") << 10.0 << "Start is on a keyframe: the cut starts exactly there.";
        // 10.0004 s shows as 10.000 in a field of milliseconds, so it counts as on the keyframe;
        // 10.001 is the first time that shows a distance.
        QTest::newRow("within the field's millisecond")
            << 10.0004 << "Start is on a keyframe: the cut starts exactly there.";
        QTest::newRow("a millisecond after")
            << 10.001 << "A lossless cut starts at the keyframe 00:10.000, 0.001 s before Start.";
        QTest::newRow("before the first keyframe")
            << 0.0 << "A lossless cut starts at the keyframe 00:00.021, 0.021 s after Start.";
        // 3720 s is 01:02:00, and 3725.5 - 3720 = 5.5 s. The hours appear in the time only from
        // one hour on.
        QTest::newRow("past an hour") << 3725.5
                                      << "A lossless cut starts at the keyframe 01:02:00.000, 5.500 s before Start.";
    }

    void note_says_where_a_lossless_cut_starts() {
        QFETCH(double, start);
        QFETCH(QString, note);
        const KeyframeIndex index({{0.021, 0}, {10.0, 250}, {3720.0, 93000}}, 100000, 0.0);
        QCOMPARE(keyframe_note_text(index, start), note);
        // An index without keyframes has nothing to say, so the note stays empty rather than
        // naming a time.
        QCOMPARE(keyframe_note_text(KeyframeIndex(), start), QString());
    }

    // A Matroska file with Opus starts at -0.007 s: its keyframes' times are ffprobe's less that,
    // which doubles hold a hair off the times the window shows and the user types.
    void finds_keyframes_at_the_times_it_shows_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("note");
        QTest::addColumn<double>("at_or_before");
        QTest::addColumn<double>("at_or_after");
        // 3.007 - (-0.007) need not be the same double as the typed 3.014. With an exact
        // comparison, at_or_after could skip this keyframe and answer 40.014, or at_or_before fall
        // back to 0.014.
        QTest::newRow("on a keyframe") << 3.014 << "Start is on a keyframe: the cut starts exactly there." << 3.014
                                       << 3.014;
        QTest::newRow("on a later one") << 40.014 << "Start is on a keyframe: the cut starts exactly there." << 40.014
                                        << 40.014;
        QTest::newRow("a frame after it")
            << 40.054 << "A lossless cut starts at the keyframe 00:40.014, 0.040 s before Start." << 40.014 << 50.014;
    }

    void finds_keyframes_at_the_times_it_shows() {
        QFETCH(double, start);
        QFETCH(QString, note);
        QFETCH(double, at_or_before);
        QFETCH(double, at_or_after);
        const Result<KeyframeIndex> index =
            parse_keyframe_list("packet,0.007000,N/A,K_\npacket,3.007000,N/A,K_\npacket,40.007000,N/A,K_\n"
                                "packet,50.007000,N/A,K_\nformat,-0.007000\n");
        QVERIFY2(index, qPrintable(index.error()));
        QCOMPARE(keyframe_note_text(index.value(), start), note);
        // Compared as shown text, because the times found may be a hair off those in the table.
        QCOMPARE(format_time(index->at_or_after(start).value().time), format_time(at_or_after));
        QCOMPARE(format_time(index->at_or_before(start).value().time), format_time(at_or_before));
    }

    // Each stretch reaches 30 s to both sides of an end of the range. Around 100 that is 70 to
    // 130, written as start 70 and length 60; around 0 it is cut off at the file's start and 30
    // long.
    void long_files_list_stretches_first_data() {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<std::vector<double>>("stretches"); // start and length of each
        // An empty list means that no stretch comes first and the whole file is listed at once.
        QTest::newRow("ten minutes: whole at once") << 600.0 << 0.0 << 600.0 << std::vector<double>{};
        QTest::newRow("two hours: both ends") << 7200.0 << 0.0 << 7200.0 << std::vector<double>{0, 30, 7170, 60};
        QTest::newRow("a narrowed range") << 7200.0 << 100.0 << 4000.0 << std::vector<double>{70, 60, 3970, 60};
        // 70 to 130 and 120 to 180 overlap, so they are joined into 70 to 180, a length of 110.
        QTest::newRow("ends close together: one stretch") << 7200.0 << 100.0 << 150.0 << std::vector<double>{70, 110};
    }

    void long_files_list_stretches_first() {
        QFETCH(double, duration);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(std::vector<double>, stretches);
        std::vector<double> found;
        for (const ReadInterval& stretch : keyframe_stretches(duration, start, end))
            found.insert(found.end(), {stretch.start, stretch.length});
        QVERIFY2(same_times(found, stretches), describe(found));
    }

    // A stretch's listing holds every keyframe from its first to its last, and nothing is known
    // of the file outside them until the whole index has come.
    void stretches_answer_only_between_their_keyframes_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QVariant>("previous");
        QTest::addColumn<QVariant>("next");
        // Stretches with keyframes at 10, 20, 30 and at 100, 110; the file has more.
        const QString ten = QStringLiteral("A lossless cut starts at the keyframe 00:10.000, 2.000 s before Start.");
        QTest::newRow("inside") << 12.0 << ten << QVariant(10.0) << QVariant(20.0);
        // The note is certain, because Start is on a known keyframe. Previous has no answer,
        // because a keyframe between the start of the file and 10 may exist that the stretch does
        // not hold.
        QTest::newRow("on its first keyframe")
            << 10.0 << "Start is on a keyframe: the cut starts exactly there." << QVariant() << QVariant(20.0);
        QTest::newRow("on its last keyframe")
            << 30.0 << "Start is on a keyframe: the cut starts exactly there." << QVariant(20.0) << QVariant();
        QTest::newRow("before it") << 5.0 << QString() << QVariant() << QVariant();
        // 50 lies between 30 and 100, where neither stretch has looked. Naming 30 as the keyframe
        // before it could be wrong, so note and steps stay empty.
        QTest::newRow("between two stretches") << 50.0 << QString() << QVariant() << QVariant();
        QTest::newRow("in the second") << 105.0
                                       << "A lossless cut starts at the keyframe 01:40.000, 5.000 s before Start."
                                       << QVariant(100.0) << QVariant(110.0);
    }

    void stretches_answer_only_between_their_keyframes() {
        QFETCH(double, start);
        QFETCH(QString, note);
        QFETCH(QVariant, previous);
        QFETCH(QVariant, next);
        KnownKeyframes known;
        known.add_stretch(KeyframeIndex({{10.0, 0}, {20.0, 250}, {30.0, 500}}, 700, 0.0));
        known.add_stretch(KeyframeIndex({{100.0, 0}, {110.0, 250}}, 400, 0.0));
        QCOMPARE(keyframe_note_text(known, start), note);
        // The steps look strictly before and after Start, so on a keyframe they move on to its
        // neighbour. The last argument, false, asks for the rounding of a plain cut.
        QCOMPARE(maybe(keyframe_step(known, start, KeyframeStep::Previous, false)), previous);
        QCOMPARE(maybe(keyframe_step(known, start, KeyframeStep::Next, false)), next);

        // The whole index answers everywhere, and replaces what the stretches knew.
        known.set_whole(KeyframeIndex({{0.0, 0}, {40.0, 1000}}, 2000, 0.0));
        QCOMPARE(known.times(), (std::vector<double>{0.0, 40.0}));
        QCOMPARE(keyframe_note_text(known, 50.0),
                 QStringLiteral("A lossless cut starts at the keyframe 00:40.000, 10.000 s before Start."));
        QCOMPARE(maybe(keyframe_step(known, 50.0, KeyframeStep::Previous, false)), QVariant(40.0));
        // No answer here means that no keyframe follows 40. A step returns the same empty value
        // for this as for a time it knows nothing about.
        QCOMPARE(maybe(keyframe_step(known, 50.0, KeyframeStep::Next, false)), QVariant());
    }

    // The field holds milliseconds: a keyframe between two is rounded up for a plain cut, which
    // then starts at it, and down for a frame-accurate one, whose first frame it then is.
    void steps_to_keyframes_in_whole_milliseconds_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<bool>("frame_accurate");
        QTest::addColumn<QVariant>("previous");
        QTest::addColumn<QVariant>("next");
        // Keyframes at 0, 2.0 and 3.0334 (30 frames a second), 5.0.
        QTest::newRow("between, plain") << 2.5 << false << QVariant(2.0) << QVariant(3.034);
        QTest::newRow("between, frame-accurate") << 2.5 << true << QVariant(2.0) << QVariant(3.033);
        // The keyframe at 3.033367 is 3.034 in the field of a plain cut. Previous must not take it
        // as one before Start, or the step would land on 3.034 again and never get past it.
        QTest::newRow("on the rounded-up keyframe") << 3.034 << false << QVariant(2.0) << QVariant(5.0);
        // The same trap the other way round: 3.033 lies just below the keyframe, so a simple
        // search for the next one would find 3.033367, round it down to 3.033 and stay in place.
        QTest::newRow("on the rounded-down keyframe") << 3.033 << true << QVariant(2.0) << QVariant(5.0);
        QTest::newRow("on an exact keyframe") << 2.0 << false << QVariant(0.0) << QVariant(3.034);
        QTest::newRow("on the first") << 0.0 << false << QVariant() << QVariant(2.0);
        QTest::newRow("past the last") << 7.0 << false << QVariant(5.0) << QVariant();
    }

    void steps_to_keyframes_in_whole_milliseconds() {
        QFETCH(double, start);
        QFETCH(bool, frame_accurate);
        QFETCH(QVariant, previous);
        QFETCH(QVariant, next);
        KnownKeyframes known;
        known.set_whole(KeyframeIndex({{0.0, 0}, {2.0, 60}, {3.033367, 91}, {5.0, 150}}, 200, 0.0));
        // Rounding to a whole millisecond gives the same double as the table's literal, so the
        // values can be compared exactly. A step that forgot to round up would still show, as
        // 3.033 instead of 3.034.
        const auto step = [&](KeyframeStep direction) {
            const std::optional<double> to = keyframe_step(known, start, direction, frame_accurate);
            return to ? QVariant(std::round(*to * 1000.0) / 1000.0) : QVariant();
        };
        QCOMPARE(step(KeyframeStep::Previous), previous);
        QCOMPARE(step(KeyframeStep::Next), next);
    }

    // The listing names the keyframes that start each second of the fixtures, the open GOPs, VP9 and
    // the variable frame rate included, and counts every packet of the video.
    void lists_the_keyframes_of_real_files_data() {
        // The kind travels as an int, which the table can hold without registering the enum, and
        // is cast back in the test.
        QTest::addColumn<int>("kind");
        for (const fixtures::IndexedKind kind : fixtures::all_indexed_kinds())
            QTest::newRow(qPrintable(fixtures::indexed_name(kind))) << int(kind);
    }

    void lists_the_keyframes_of_real_files() {
        QFETCH(int, kind);
        fixtures::IndexedMedia media;
        std::vector<fixtures::DecodedFrame> frames;
        // The fixtures report trouble by throwing. Caught here, it fails just this row, with the
        // reason as its message.
        try {
            media = fixtures::make_indexed_media(_media.path(), fixtures::IndexedKind(kind), 4.0, 1.0);
            frames = fixtures::decode_frames(media.path);
        } catch (const std::runtime_error& error) {
            QFAIL(error.what());
        }
        const Result<KeyframeIndex> index = read_keyframes(find_tools(), media.path);
        QVERIFY2(index, qPrintable(index.error()));
        // One packet for each decoded frame: a listing that lost or doubled rows would show here
        // even if its keyframes were right.
        QCOMPARE(index->packet_count(), qint64(frames.size()));
        // The frame shown at each whole second, by the index drawn into it.
        const std::map<fixtures::IndexedKind, std::vector<int>> second_starts{
            {fixtures::IndexedKind::VariableRate, {0, 25, 50, 100}}};
        const std::vector<int> expected = second_starts.contains(fixtures::IndexedKind(kind))
                                              ? second_starts.at(fixtures::IndexedKind(kind))
                                              : std::vector<int>{0, 25, 50, 75};
        std::vector<int> found;
        for (const Keyframe& keyframe : index->keyframes()) {
            // Decoded frames carry the file's own times and keyframes count from its start, so the
            // start time is taken off before comparing. The tolerance is a unit of ffprobe's last
            // decimal.
            const auto frame = std::ranges::find_if(frames, [&](const fixtures::DecodedFrame& f) {
                return std::abs(f.time - index->start_time() - keyframe.time) < 1e-6;
            });
            QVERIFY2(frame != frames.end(), qPrintable(QStringLiteral("no frame at %1").arg(keyframe.time)));
            found.push_back(frame->index);
        }
        QCOMPARE(found, expected);

        // Around a time only the neighbourhood is read, from the keyframe before it.
        const Result<KeyframeIndex> around =
            read_keyframes(find_tools(), media.path, ReadInterval{index->start_time() + 2.5, 0.6});
        QVERIFY2(around, qPrintable(around.error()));
        QVERIFY(!around->empty());
        QCOMPARE(around->keyframes().front().time, index->keyframes()[2].time);
        QVERIFY(around->keyframes().back().time < 3.5);
    }

    // An eleven-minute file, tiny and at one frame a second, is long enough to be listed in
    // stretches first: what they know agrees with the whole index, which comes last.
    void reader_lists_stretches_then_the_whole_file() {
        const QString path = _media.filePath("long.mp4");
        QProcess ffmpeg;
        // One frame a second with a keyframe every 10 frames puts keyframes at 0, 10, 20 and on to
        // 650, which makes 66 in 660 s.
        ffmpeg.start(find_tools().ffmpeg,
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=32x32:rate=1:duration=660", "-c:v",
                      "libx264", "-g", "10", "-pix_fmt", "yuv420p", path});
        QVERIFY(ffmpeg.waitForFinished(fixtures::PATIENCE_MS) && ffmpeg.exitCode() == 0);
        KeyframeReader reader;
        std::vector<bool> whole_known;
        // Notes at each change whether the whole index is there yet, passing over changes that
        // come while nothing is known.
        connect(&reader, &KeyframeReader::changed, this, [&] {
            if (!reader.known().times().empty())
                whole_known.push_back(reader.known().whole().has_value());
        });
        // The ends of the range, 95 and 600, lie far apart, so two stretches come first, around
        // each of them, and then the whole file: false, false, true.
        reader.load(find_tools(), path, 660.0, 95.0, 600.0);
        QVERIFY(reader.busy());
        // The wait keeps the event loop running, which the reader needs to hear from its process;
        // a plain blocking wait would never see it finish.
        QTRY_VERIFY_WITH_TIMEOUT(!reader.busy(), fixtures::PATIENCE_MS);
        QCOMPARE(whole_known, (std::vector<bool>{false, false, true}));
        QCOMPARE(reader.known().times().size(), std::size_t(66));
        QVERIFY(!reader.failure());
        QCOMPARE(keyframe_note_text(reader.known(), 95.0),
                 QStringLiteral("A lossless cut starts at the keyframe 01:30.000, 5.000 s before Start."));

        // Another file replaces the read under way, which never reports.
        reader.load(find_tools(), path, 660.0, 0.0, 660.0);
        // Called before the event loop runs again, so the first read is certainly unfinished. If
        // it still reported, its keyframes would turn up under the name of the missing file.
        reader.load(find_tools(), _media.filePath("missing.mp4"), 10.0, 0.0, 10.0);
        QTRY_VERIFY_WITH_TIMEOUT(!reader.busy(), fixtures::PATIENCE_MS);
        // This also requires that loading another file forgets the 66 keyframes of the one before.
        QVERIFY(reader.known().times().empty());
        QVERIFY2(reader.failure() && reader.failure()->contains(QStringLiteral("No such file")),
                 qPrintable(reader.failure().value_or(QString())));
    }

    // Start is 0 after every load, and a video often begins a little after its sound: the stretch
    // listed from the file's start knows that no keyframe comes before its first, so the note
    // need not wait for the whole index.
    void a_stretch_from_the_file_start_answers_before_its_first_keyframe() {
        KnownKeyframes known;
        // The last argument marks a stretch that begins where the file does. Without it, a time
        // before the first keyframe gets no answer, since an earlier keyframe might exist.
        known.add_stretch(KeyframeIndex({{0.021, 0}, {10.0, 250}}, 300, -0.021), true);
        QCOMPARE(keyframe_note_text(known, 0.0),
                 QStringLiteral("A lossless cut starts at the keyframe 00:00.021, 0.021 s after Start."));
        QCOMPARE(maybe(keyframe_step(known, 0.0, KeyframeStep::Previous, false)), QVariant());
        QCOMPARE(maybe(keyframe_step(known, 0.0, KeyframeStep::Next, false)), QVariant(0.021));
        // The end of the stretch stays open: 10.5 is past its last keyframe, and another one could
        // lie between 10 and 10.5.
        QCOMPARE(keyframe_note_text(known, 10.5), QString());

        // Eleven minutes whose picture starts a quarter of a second after its sound.
        const QString made = _media.filePath("made.mkv");
        const QString path = _media.filePath("sound-first.mkv");
        const QStringList quiet{"-v", "error", "-y"};
        // The order matters, as the second command reads what the first wrote. It opens that file
        // twice and takes the sound from the first input and the picture from the second, which
        // -itsoffset delays by 0.25 s. Copying the streams leaves the keyframes as they were.
        for (const QStringList& arguments :
             {quiet + QStringList{"-f", "lavfi", "-i", "testsrc2=size=32x32:rate=1:duration=660", "-f", "lavfi", "-i",
                                  "sine=sample_rate=8000:duration=660", "-c:v", "libx264", "-g", "10", "-pix_fmt",
                                  "yuv420p", "-c:a", "aac", "-b:a", "8k", made},
              quiet + QStringList{"-i", made, "-itsoffset", "0.25", "-i", made, "-map", "0:a", "-map", "1:v", "-c",
                                  "copy", path}}) {
            QProcess ffmpeg;
            ffmpeg.start(find_tools().ffmpeg, arguments);
            QVERIFY(ffmpeg.waitForFinished(fixtures::PATIENCE_MS) && ffmpeg.exitCode() == 0);
        }
        KeyframeReader reader;
        std::optional<QString> first_note;
        connect(&reader, &KeyframeReader::changed, this, [&] {
            // Keeps only the first note made with any keyframes known, which is the one the user
            // would see before the whole index is there.
            if (!first_note && !reader.known().times().empty())
                first_note = keyframe_note_text(reader.known(), 0.0);
        });
        reader.load(find_tools(), path, 660.0, 0.0, 660.0);
        QTRY_VERIFY_WITH_TIMEOUT(!reader.busy(), fixtures::PATIENCE_MS);
        QVERIFY(reader.known().whole());
        const Keyframe first = reader.known().whole()->keyframes().front();
        // Checks the file rather than the reader: if the picture began with the sound, Start would
        // be on a keyframe and the test would prove nothing about the time before it.
        QVERIFY2(first.time > 0.001, qPrintable(QString::number(first.time)));
        // The early note must already be the final one. The substitute text tells a stretch that
        // never came apart from a note that was empty.
        QCOMPARE(first_note.value_or("(no stretch came)"), keyframe_note_text(reader.known(), 0.0));
        QVERIFY(keyframe_note_text(reader.known(), 0.0).endsWith(" s after Start."));
    }

    // Two failures with different sources: here ffprobe runs and its own message has to get
    // through, while below the program cannot be started at all.
    void reports_why_ffprobe_could_not_list() {
        const Result<KeyframeIndex> missing = read_keyframes(find_tools(), _media.filePath("missing.mp4"));
        QVERIFY(!missing);
        QVERIFY2(missing.error().contains(QStringLiteral("No such file")), qPrintable(missing.error()));
        const Result<KeyframeIndex> no_program =
            read_keyframes(Tools{QStringLiteral("ffmpeg"), _media.filePath("no-ffprobe")}, _media.filePath("x.mp4"));
        // The message names the program without its folder. Only its beginning is compared,
        // because the reason after the colon is the system's own wording.
        QVERIFY(no_program.error().startsWith(QStringLiteral("Cannot start no-ffprobe: ")));
    }
};

VELMORA_GUILESS_TEST_MAIN(TestKeyframes)
#include "test_keyframes.moc"
