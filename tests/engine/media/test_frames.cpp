/*
 * Runs the commands that the frame builders return against FFmpeg, and feeds hand-made bytes to
 * the code that reads pictures back. Where a picture is needed, a builder gives an argument list,
 * run() executes it, read_frame() turns the bytes into an image within a box, and frame_number()
 * tells from the middle pixel which frame it is. The counting video is made once in initTestCase
 * and shared through its path; a few tests make files of their own beside it. The tests for
 * splitting, planning and strict reading start no process. Each data function fills the table that
 * the test of the same name reads row by row.
 */
#include "environment.h"
#include "frames.h"
#include "media_fixtures.h"
#include "patience.h"
#include "qtest_main.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;
namespace fixtures = velmora::testing;

// Makes Seek known to Qt's meta-type system, through which the data tables store it and QFETCH
// takes it out. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(velmora::Seek)

namespace {

// Bare names, so QProcess looks for both programs on the PATH.
const Tools TOOLS{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};
// A 16:9 box. The counting video is 4:3, so its pictures come out 120×90, limited by the height.
const QSize BOX{160, 90};

// Output and errors are kept apart because the output is the picture's raw bytes, while the errors
// serve only as text for messages.
struct Run {
    bool succeeded = false;
    QByteArray output;
    QString errors;
};

// Blocks until the process ends or the patience runs out. A program that cannot start makes
// waitForFinished return false, so it counts as a failed run like any other. The command must not
// be empty, since first() needs an element.
Run run(const QStringList& command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    const bool ended = process.waitForFinished(fixtures::PATIENCE_MS);
    // The exit code means something only after a normal exit, so the status is asked first. A
    // crash therefore never passes for success.
    return {ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardOutput(), QString::fromUtf8(process.readAllStandardError())};
}

// The picture that the command writes, read as the window reads it.
Result<RgbImage> picture_of(const QStringList& command, QSize box = BOX) {
    // Success of the run alone does not promise a picture: FFmpeg can end cleanly having written
    // nothing, and then read_frame supplies the failure.
    const Run result = run(command);
    if (!result.succeeded)
        return Failure{QStringLiteral("ffmpeg failed: ") + result.errors};
    return read_frame(result.output, box);
}

// The counting video's number of the picture's middle pixel.
int frame_number(const RgbImage& image) {
    // Offset of the first of the pixel's three bytes. For 120×90 it is (45 * 120 + 60) * 3 =
    // 16380.
    const qsizetype middle = (qsizetype(image.height / 2) * image.width + image.width / 2) * 3;
    // char may be signed, so without the cast a byte of 200 would read as -56.
    const auto byte = [&](qsizetype at) { return int(static_cast<unsigned char>(image.pixels[at])); };
    return fixtures::counted_frame(byte(middle), byte(middle + 1), byte(middle + 2));
}

// The number of pixel bytes is given apart from width and height, so that a table can ask for a
// body that is too short or too long for its header. The header tail can be swapped for another
// sample range.
QByteArray ppm(int width, int height, qsizetype pixel_bytes, const QByteArray& header_tail = "255\n") {
    return "P6\n" + QByteArray::number(width) + ' ' + QByteArray::number(height) + '\n' + header_tail +
           QByteArray(pixel_bytes, '\x7f');
}

} // namespace

class TestFrames : public QObject {
    Q_OBJECT

    QTemporaryDir _media;
    // Path of the shared video: 100 frames at 25 a second, so frame n starts at n / 25 s and the
    // last one, 99, at 3.96 s.
    QString _counting;

private slots:
    // Qt Test calls this once before the other tests, and a failed check here keeps them from
    // running with an unset path.
    void initTestCase() {
        QVERIFY(_media.isValid());
        _counting = fixtures::make_counting_video(_media.path());
    }

    // The counting video has a key frame every 50 frames, so an exact frame away from them is
    // decoded from the key frame before it, B-frames and all.
    void frame_at_a_time_data() {
        // Exact seeking gives the first frame that starts at or after the time: 1.01 s is 25.25
        // frames in, so frame 26. Key-frame seeking goes back instead: from 3.5 s to frame 50 at 2
        // s, and from 1.9 s to frame 0.
        QTest::addColumn<Seek>("seek");
        QTest::addColumn<double>("at");
        QTest::addColumn<int>("frame");
        QTest::newRow("exact: the start") << Seek::Exact << 0.0 << 0;
        QTest::newRow("exact: on a frame") << Seek::Exact << 1.0 << 25;
        QTest::newRow("exact: between frames, the next") << Seek::Exact << 1.01 << 26;
        QTest::newRow("exact: a millisecond before a frame") << Seek::Exact << 1.039 << 26;
        QTest::newRow("exact: on a key frame") << Seek::Exact << 2.0 << 50;
        QTest::newRow("exact: the last frame") << Seek::Exact << 3.96 << 99;
        // A time before the file is no error; it gives the first frame.
        QTest::newRow("exact: before the start") << Seek::Exact << -1.0 << 0;
        QTest::newRow("key frame: the one before") << Seek::KeyFrame << 3.5 << 50;
        QTest::newRow("key frame: on it") << Seek::KeyFrame << 2.0 << 50;
        QTest::newRow("key frame: the first") << Seek::KeyFrame << 1.9 << 0;
    }

    void frame_at_a_time() {
        QFETCH(Seek, seek);
        QFETCH(double, at);
        const Result<RgbImage> image = picture_of(build_frame_command(TOOLS, _counting, at, BOX, seek));
        QVERIFY2(image.ok(), qPrintable(image.error()));
        QTEST(frame_number(image.value()), "frame");
    }

    // The limit itself is excluded. At 1.0 s frame 25 is just starting, so the answer is 24, which
    // starts at 0.96 s; a millisecond later it is 25.
    void last_frame_before_a_time_data() {
        QTest::addColumn<double>("before");
        QTest::addColumn<int>("frame");
        QTest::newRow("just after the first frame") << 0.001 << 0;
        QTest::newRow("on a frame: the one before it") << 1.0 << 24;
        QTest::newRow("just after a frame: that frame") << 1.001 << 25;
        QTest::newRow("a millisecond before a frame's start") << 1.039 << 25;
        QTest::newRow("on a key frame") << 2.0 << 49;
        QTest::newRow("the end") << 4.0 << 99;
    }

    void last_frame_before_a_time() {
        QFETCH(double, before);
        // Only the frame rate is filled in, so the narrow window has to follow from that alone and
        // still hold the frame wanted in each row.
        MediaInfo info;
        info.frame_rate = 25.0;
        const Result<RgbImage> image =
            picture_of(build_last_frame_command(TOOLS, _counting, before, narrow_last_frame_window(info), BOX));
        QVERIFY2(image.ok(), qPrintable(image.error()));
        QTEST(frame_number(image.value()), "frame");
    }

    // The picture ends at two seconds, the sound at four: the narrow window at the end holds no
    // frame, and the wide one finds the picture's last.
    void last_frame_where_the_picture_ended_early() {
        // Two seconds of picture are frames 0 to 49, the last starting at 1.96 s. The narrow
        // window reaches back 2 / 25 = 0.08 s from 3.5 s, to 3.42 s, well after it.
        const QString video = fixtures::make_counting_video(_media.path(), "short-picture.mp4", 4.0, 2.0);
        const Run narrow = run(build_last_frame_command(TOOLS, video, 3.5, 2.0 / 25.0, BOX));
        QVERIFY2(narrow.succeeded, qPrintable(narrow.errors));
        // The run above succeeds even though it finds no frame. A caller therefore has to look at
        // the output, not at the exit code, to know that the wide window is needed.
        FrameReader reader(BOX);
        reader.feed(narrow.output);
        QVERIFY(reader.empty());
        const Result<RgbImage> image =
            picture_of(build_last_frame_command(TOOLS, video, 3.5, WIDE_LAST_FRAME_WINDOW, BOX));
        QVERIFY2(image.ok(), qPrintable(image.error()));
        QCOMPARE(frame_number(image.value()), 49);
    }

    // The side that meets the box first sets the scale. A 4:3 picture in 160×90 is 90 high and 90
    // * 4 / 3 = 120 wide; in 64×64 it is 64 wide and 48 high. With pixels twice as wide it becomes
    // 8:3, so 160 wide and 160 * 3 / 8 = 60 high.
    void picture_fits_the_box_at_its_display_aspect_data() {
        QTest::addColumn<bool>("wide_pixels");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("size");
        QTest::newRow("4:3 into 16:9: as high as the box") << false << BOX << QSize(120, 90);
        QTest::newRow("4:3 into a square: as wide") << false << QSize(64, 64) << QSize(64, 48);
        QTest::newRow("4:3 into 4:3") << false << QSize(80, 60) << QSize(80, 60);
        QTest::newRow("pixels twice as wide: 8:3") << true << BOX << QSize(160, 60);
    }

    void picture_fits_the_box_at_its_display_aspect() {
        QFETCH(bool, wide_pixels);
        QFETCH(QSize, box);
        const QString video = wide_pixels ? fixtures::make_wide_pixels(_media.path()) : _counting;
        // The way of seeking must not change the size, so each row is checked with both.
        for (const Seek seek : {Seek::Exact, Seek::KeyFrame}) {
            const Result<RgbImage> image = picture_of(build_frame_command(TOOLS, video, 0.5, box, seek), box);
            QVERIFY2(image.ok(), qPrintable(image.error()));
            QTEST(QSize(image->width, image->height), "size");
        }
    }

    // Each time is an input of its own with the seek options of a single picture, so each part
    // of the row is exactly the picture that the single command writes for its time.
    void row_of_frames_data() {
        // The frames follow the rules for single pictures: 3.5 s is 87.5 frames in, so the exact
        // frame is 88, while the key frame is 50. Times out of order or with the same answer must
        // keep their places in the row.
        QTest::addColumn<Seek>("seek");
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QList<int>>("frames");
        QTest::newRow("exact, in order") << Seek::Exact << QList<double>{0.0, 1.01, 2.0, 3.96}
                                         << QList<int>{0, 26, 50, 99};
        QTest::newRow("exact, out of order") << Seek::Exact << QList<double>{3.5, 1.039, 1.0} << QList<int>{88, 26, 25};
        QTest::newRow("key frames") << Seek::KeyFrame << QList<double>{3.5, 1.9, 2.5} << QList<int>{50, 0, 50};
        QTest::newRow("one: the single command") << Seek::Exact << QList<double>{1.01} << QList<int>{26};
        QTest::newRow("one key frame: the single command") << Seek::KeyFrame << QList<double>{3.5} << QList<int>{50};
    }

    void row_of_frames() {
        QFETCH(Seek, seek);
        QFETCH(QList<double>, times);
        QFETCH(QList<int>, frames);
        const QStringList command = build_frames_command(TOOLS, _counting, {times.begin(), times.end()}, BOX, seek);
        // For a single time the whole argument list must be equal, not just the picture it makes.
        if (times.size() == 1)
            QCOMPARE(command, build_frame_command(TOOLS, _counting, times.first(), BOX, seek));
        // Every time brings its own input, and with key frames every input needs its own
        // -noaccurate_seek, since FFmpeg applies input options only to the input that follows
        // them.
        QCOMPARE(command.count(QStringLiteral("-i")), times.size());
        QCOMPARE(command.count(QStringLiteral("-noaccurate_seek")), seek == Seek::KeyFrame ? times.size() : 0);
        // The row needs a box widened for all its pictures. Four pictures of 120 pixels make 480,
        // which the reader would refuse as wider than BOX.
        const Result<RgbImage> row = picture_of(command, side_by_side_box(BOX, int(times.size())));
        QVERIFY2(row.ok(), qPrintable(row.error()));
        const Result<std::vector<RgbImage>> parts = split_side_by_side(row.value(), int(times.size()), BOX);
        QVERIFY2(parts.ok(), qPrintable(parts.error()));
        for (int k = 0; k < times.size(); ++k) {
            const RgbImage& part = parts.value()[std::size_t(k)];
            QCOMPARE(frame_number(part), frames[k]);
            const Result<RgbImage> single = picture_of(build_frame_command(TOOLS, _counting, times[k], BOX, seek));
            QVERIFY2(single.ok(), qPrintable(single.error()));
            QCOMPARE(QSize(part.width, part.height), QSize(single->width, single->height));
            // Comparing the bytes catches what the middle pixel cannot show, such as a row split
            // one column off or scaled differently.
            QVERIFY2(part.pixels == single->pixels, qPrintable(QStringLiteral("part %1 differs").arg(k)));
        }
    }

    // A time past the end of the picture holds no frame: the run ends cleanly with no picture at
    // all, not even the others'.
    void row_with_a_time_past_the_picture() {
        const QString video = fixtures::make_counting_video(_media.path(), "short-row.mp4", 4.0, 2.0);
        // Only the middle time, 3.0 s, lies past the picture's two seconds; the times on either
        // side of it have frames.
        const Run row = run(build_frames_command(TOOLS, video, {0.5, 3.0, 1.5}, BOX, Seek::Exact));
        QVERIFY2(row.succeeded, qPrintable(row.errors));
        FrameReader reader(side_by_side_box(BOX, 3));
        reader.feed(row.output);
        QVERIFY(reader.empty());
    }

    void splitting_a_row_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<qsizetype>("pixel_bytes");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("error");
        // The message carries the size of the whole row, not of one part.
        const QString size = QStringLiteral("FFmpeg wrote a row of pictures of another size (%1×%2)");
        QTest::newRow("three boxes") << 3 * 160 << 90 << qsizetype(3 * 160 * 90 * 3) << 3 << QString();
        QTest::newRow("three narrower pictures") << 3 * 120 << 90 << qsizetype(3 * 120 * 90 * 3) << 3 << QString();
        QTest::newRow("one") << 120 << 90 << qsizetype(120 * 90 * 3) << 1 << QString();
        // 361 columns cannot be shared equally by three pictures, so the row is refused rather
        // than cut with a column left over.
        QTest::newRow("not three equal widths")
            << 3 * 120 + 1 << 90 << qsizetype((3 * 120 + 1) * 90 * 3) << 3 << size.arg(361).arg(90);
        QTest::newRow("wider than the boxes")
            << 2 * 161 << 90 << qsizetype(2 * 161 * 90 * 3) << 2 << size.arg(322).arg(90);
        QTest::newRow("higher than a box")
            << 2 * 120 << 91 << qsizetype(2 * 120 * 91 * 3) << 2 << size.arg(240).arg(91);
        // Two columns for three pictures would make parts of width 0. This and a count of 0 must
        // come back as errors, not as a division by zero or empty pictures.
        QTest::newRow("narrower than one pixel each") << 2 << 90 << qsizetype(2 * 90 * 3) << 3 << size.arg(2).arg(90);
        QTest::newRow("no pictures") << 120 << 90 << qsizetype(120 * 90 * 3) << 0 << size.arg(120).arg(90);
        QTest::newRow("pixels missing") << 2 * 120 << 90 << qsizetype(2 * 120 * 90 * 3 - 1) << 2
                                        << QStringLiteral("FFmpeg's picture was cut short");
    }

    // Part k of a well-formed row is the k-th picture from the left: its bytes are all k here.
    void splitting_a_row() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(qsizetype, pixel_bytes);
        QFETCH(int, count);
        QFETCH(QString, error);
        RgbImage row{width, height, QByteArray(pixel_bytes, '\0')};
        const int part_width = count > 0 ? width / count : 0;
        // Gives every byte the number of its part: at / 3 is the pixel, % width its column, /
        // part_width the part. With three parts of 120, byte 726 is pixel 242 in column 242, so
        // part 2. The check for 0 covers the rows whose part width is 0.
        for (qsizetype at = 0; at < pixel_bytes; ++at)
            row.pixels[at] = char(part_width > 0 ? (at / 3 % width) / part_width : 0);
        const Result<std::vector<RgbImage>> parts = split_side_by_side(row, count, BOX);
        // The rows that should succeed hold an empty text, so this also requires that error() is
        // empty on success.
        QCOMPARE(parts.error(), error);
        if (!error.isEmpty())
            return;
        QCOMPARE(int(parts->size()), count);
        for (int k = 0; k < count; ++k) {
            const RgbImage& part = parts.value()[std::size_t(k)];
            QCOMPARE(QSize(part.width, part.height), QSize(part_width, height));
            QCOMPARE(part.pixels, QByteArray(qsizetype(part_width) * height * 3, char(k)));
        }
    }

    // A cover picture is a video stream too; it is not the file's picture.
    void cover_art_is_not_a_frame() {
        const QString song = fixtures::make_mp3(_media.path(), "covered.mp3", 2.0, true);
        // The run itself has to fail here, unlike a time past the end of the picture, where it
        // succeeds without output.
        QVERIFY(!run(build_frame_command(TOOLS, song, 0.5, BOX, Seek::Exact)).succeeded);
    }

    // An invalid QVariant stands for a value that the file does not have. The cover row has a
    // codec but no frame rate, so a codec alone must not count as a picture that moves.
    void shows_frames_data() {
        QTest::addColumn<QVariant>("video_codec");
        QTest::addColumn<QVariant>("frame_rate");
        QTest::addColumn<bool>("shows");
        QTest::newRow("video") << QVariant("h264") << QVariant(25.0) << true;
        QTest::newRow("cover picture: no rate") << QVariant("png") << QVariant() << false;
        QTest::newRow("sound only") << QVariant() << QVariant() << false;
    }

    void shows_frames() {
        QFETCH(QVariant, video_codec);
        QFETCH(QVariant, frame_rate);
        MediaInfo info;
        info.audio_codec = QStringLiteral("mp3");
        if (video_codec.isValid())
            info.video_codec = video_codec.toString();
        if (frame_rate.isValid())
            info.frame_rate = frame_rate.toDouble();
        // The qualified name is needed because this method has the same name and would hide the
        // function.
        QTEST(velmora::shows_frames(info), "shows");
    }

    // Each thumbnail shows the middle of its share of the length: 10 s for four is 2.5 s each, so
    // 1.25, 3.75 and on. With shares of 20 s the plan turns to key frames. Without room or length
    // the plan is empty.
    void thumbnail_plan_data() {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<Seek>("seek");
        QTest::newRow("short: exact frames") << 10.0 << 4 << QList<double>{1.25, 3.75, 6.25, 8.75} << Seek::Exact;
        QTest::newRow("twenty seconds a thumbnail: key frames")
            << 60.0 << 3 << QList<double>{10.0, 30.0, 50.0} << Seek::KeyFrame;
        QTest::newRow("no room") << 60.0 << 0 << QList<double>{} << Seek::Exact;
        QTest::newRow("no length") << 0.0 << 5 << QList<double>{} << Seek::Exact;
    }

    void thumbnail_plan() {
        QFETCH(double, duration);
        QFETCH(int, count);
        const ThumbnailPlan plan = plan_thumbnails(duration, count);
        QTEST(QList<double>(plan.times.begin(), plan.times.end()), "times");
        QTEST(plan.seek, "seek");
    }

    void reader_is_strict_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("error");
        const QString other = QStringLiteral("FFmpeg wrote something other than a picture");
        const QString cut = QStringLiteral("FFmpeg's picture was cut short");
        QTest::newRow("a picture") << ppm(120, 90, 120 * 90 * 3) << QString();
        // Any run of blanks may separate the numbers, but just one blank, here the \r, ends the
        // header. The six bytes after it are the pixels of a 2×1 picture.
        QTest::newRow("blanks of every kind") << QByteArray("P6 \t\r\n2\v\f1  255\r") + QByteArray(6, 'x') << QString();
        QTest::newRow("as large as the box") << ppm(160, 90, 160 * 90 * 3) << QString();
        QTest::newRow("nothing") << QByteArray() << QStringLiteral("FFmpeg wrote no picture");
        QTest::newRow("not a PPM") << QByteArray("\x89PNG\r\n\x1a\n") << other;
        QTest::newRow("a text PPM") << QByteArray("P3\n1 1\n255\n0 0 0\n") << other;
        QTest::newRow("header cut off") << QByteArray("P6\n120 9") << other;
        QTest::newRow("no blank after the magic") << QByteArray("P61 1\n255\n...") << other;
        QTest::newRow("a comment") << QByteArray("P6\n# ffmpeg\n1 1\n255\n...") << other;
        QTest::newRow("a sign") << QByteArray("P6\n+1 1\n255\n...") << other;
        // The digits are counted, not the value: 000001 is refused although it means 1.
        QTest::newRow("too many digits") << QByteArray("P6\n000001 1\n255\n...") << other;
        QTest::newRow("no blank before the pixels") << QByteArray("P6\n1 1\n255") << other;
        QTest::newRow("pixels cut short") << ppm(120, 90, 120 * 90 * 3 - 1) << cut;
        QTest::newRow("only a header") << ppm(120, 90, 0) << cut;
        // Two tiny pictures stay well below what the box allows in bytes, so the surplus shows
        // only when the size in the header is compared with the length.
        QTest::newRow("a second picture")
            << ppm(1, 1, 3) + ppm(1, 1, 3) << QStringLiteral("FFmpeg wrote more than one picture");
        QTest::newRow("wider than the box")
            << ppm(161, 1, 161 * 3) << QStringLiteral("FFmpeg wrote a picture of another size (161×1)");
        QTest::newRow("higher than the box")
            << ppm(16, 91, 16 * 91 * 3) << QStringLiteral("FFmpeg wrote a picture of another size (16×91)");
        // A width of 0 asks for no pixel bytes, so the length would fit; the size has to be
        // refused by itself.
        QTest::newRow("no width") << ppm(0, 90, 0) << QStringLiteral("FFmpeg wrote a picture of another size (0×90)");
        QTest::newRow("16-bit samples") << ppm(1, 1, 6, "65535\n")
                                        << QStringLiteral("FFmpeg wrote a picture of another size (1×1)");
        QTest::newRow("more than the largest picture")
            << ppm(160, 90, 160 * 90 * 3 + 64) << QStringLiteral("FFmpeg wrote more than one small picture");
    }

    void reader_is_strict() {
        QFETCH(QByteArray, output);
        QFETCH(QString, error);
        const Result<RgbImage> whole = read_frame(output, BOX);
        QCOMPARE(whole.error(), error);
        // Output arrives in pieces of any size.
        FrameReader pieces(BOX);
        // Seven bytes split even a header: "P6\n120 90\n255\n" is 14 bytes and breaks between
        // width and height. Empty output feeds nothing at all, so finish() must also answer for a
        // reader that was never fed.
        for (qsizetype at = 0; at < output.size(); at += 7)
            pieces.feed(QByteArrayView(output).sliced(at, std::min<qsizetype>(7, output.size() - at)));
        const Result<RgbImage> read = pieces.finish();
        QCOMPARE(read.error(), error);
        if (error.isEmpty()) {
            QCOMPARE(read->pixels, whole->pixels);
            QCOMPARE(qsizetype(read->width) * read->height * 3, read->pixels.size());
        }
    }

    // Past the limit nothing is kept, however much more comes.
    void reader_keeps_no_more_than_a_picture() {
        FrameReader reader(QSize(2, 2));
        // The header's 11 bytes and 12 of pixels fit the limit of a 2×2 box. The 64 bytes after
        // them do not, and from then on feed() returns false even for a well-formed picture.
        QVERIFY(reader.feed(ppm(2, 2, 12)));
        QVERIFY(!reader.feed(QByteArray(64, 'x')));
        QVERIFY(!reader.feed(ppm(2, 2, 12)));
        // Dropping the bytes must not make the reader look as if nothing came, which would read as
        // a time without a frame.
        QVERIFY(!reader.empty());
        QCOMPARE(reader.finish().error(), QStringLiteral("FFmpeg wrote more than one small picture"));
    }
};

// The class has Q_OBJECT in a source file, so the moc output must be included here, after the
// class.
VELMORA_GUILESS_TEST_MAIN(TestFrames)
#include "test_frames.moc"
