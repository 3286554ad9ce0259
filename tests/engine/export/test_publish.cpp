// An export's files are made in a folder of its own, and the result is published from there under
// the first free output name without ever replacing a file, also when many publish into one folder
// at the same moment.
#include "export_folder.h"
#include "files.h"
#include "publish.h"
#include "qtest_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

using namespace velmora;
using velmora::testing::read_file;
using velmora::testing::write_file;

namespace {

// Written under names that are already taken and compared byte for byte after publishing, so a
// file that was replaced shows up even when its name is still there.
const QByteArray USERS_FILE = "a file of the user's, which must survive\n";
// The same name serves in all the export folders, even the sixteen in use at once, because each
// result lies in a folder of its own until it is moved out.
const QString RESULT = QStringLiteral("result.mp4");

// Everything in the folder, hidden files too.
QStringList entries_in(const QString& folder) {
    // Hidden adds names that start with a dot on Unix, and System adds links that lead nowhere,
    // which a plain listing leaves out. Without these flags a leftover could go unseen. Sorting by
    // name keeps the comparisons with fixed lists stable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Ties the two halves together: publish supplies a candidate name and the lambda tries to move the
// result out under it. The folder is captured by reference, so it must live until publish returns.
Result<QString> publish_from(const ExportFolder& folder, const OutputName& target) {
    return publish([&folder](const QString& name) { return folder.move_out(RESULT, name); }, target);
}

} // namespace

// The tests build a finished export with finished(), send it out with publish_from() and then look
// at both sides: what the scratch folder holds and what is left in the export's own folder. Qt
// Test runs init() before each test function and each data row, so no row sees names taken by the
// one before. The export folders are locals of the tests and are gone before their scratch folder
// is replaced.
class TestPublish : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _scratch;

    QString path(const QString& name) const { return QDir(_scratch->path()).filePath(name); }

    // Something under the name: a file, a folder or a link to nowhere.
    void place(const QString& kind, const QString& name) {
        // A failed QVERIFY returns from this helper alone, so the calling test runs on although it
        // is already marked as failed. The link matters as a kind of its own: QFileInfo::exists()
        // is false for it, yet its name is taken.
        if (kind == "file")
            QVERIFY(write_file(path(name), USERS_FILE));
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path(name)));
        else
            QVERIFY(QFile::link(path("nowhere"), path(name)));
    }

    // An export's folder in the scratch folder, holding a finished result.
    std::unique_ptr<ExportFolder> finished(const QByteArray& bytes) {
        // QVERIFY cannot be used here, as it returns without a value. A folder or file that cannot
        // be made therefore ends the whole run through qFatal, with the reason printed.
        Result<std::unique_ptr<ExportFolder>> folder = ExportFolder::make(_scratch->path());
        if (!folder)
            qFatal("%s", qPrintable(folder.error()));
        if (const Result<> created = folder.value()->create_file(RESULT, bytes); !created)
            qFatal("%s", qPrintable(created.error()));
        // The Result is turned into an rvalue so that the unique_ptr inside can be moved out,
        // since it cannot be copied. The caller then owns the folder and decides when it goes
        // away.
        return std::move(folder).value();
    }

private slots:
    void init() {
        // Assigning the new folder destroys the previous QTemporaryDir, which removes that folder
        // and what a failed test may have left in it.
        _scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(_scratch->isValid());
    }

    // Hidden, never an export's name, and gone with everything in it when the export ends.
    void an_export_folder_is_hidden_and_leaves_nothing() {
        // Both exports are alive at the same time. If the first had ended before the second began,
        // different paths would prove nothing about two exports running side by side.
        auto first = finished("first");
        auto second = finished("second");
        QVERIFY(first->path() != second->path());
        for (const ExportFolder* folder : {first.get(), second.get()}) {
            const QFileInfo info(folder->path());
            QCOMPARE(QDir::toNativeSeparators(info.path()), QDir::toNativeSeparators(_scratch->path()));
            QVERIFY2(info.fileName().startsWith(EXPORT_FOLDER_PREFIX) && info.isHidden(), qPrintable(folder->path()));
            // Every export name has an underscore before its extension: "_trim", "_converted", "_1".
            QVERIFY2(!info.fileName().contains('_'), qPrintable(folder->path()));
            // The lock is there while the export lives. It lies inside the folder, so it has to
            // disappear together with it below.
            QVERIFY(QFileInfo::exists(QDir(folder->path()).filePath(EXPORT_LOCK_NAME)));
        }
        // The folders are destroyed by hand, before the test ends, so that the scratch folder can
        // still be listed afterwards.
        first.reset();
        second.reset();
        QCOMPARE(entries_in(_scratch->path()), QStringList());
    }

    void a_new_file_never_takes_a_name_that_is_there_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("made_before");
        QTest::newRow("made before") << "result.mp4" << true;
        // The lock is not made by this test: it comes with the folder, so its name is taken from
        // the start.
        QTest::newRow("the lock") << EXPORT_LOCK_NAME << false;
        // Nothing exists under this name or the next one beforehand, so a taken name cannot be the
        // reason for failing. They check that a name with a path in it is refused too.
        QTest::newRow("in the folder above") << "../result.mp4" << false;
        QTest::newRow("in a folder inside") << "parts/result.mp4" << false;
    }

    void a_new_file_never_takes_a_name_that_is_there() {
        QFETCH(QString, name);
        QFETCH(bool, made_before);
        const auto folder = finished("the result");
        // The first refusal must not free the name: the same call is made again below and has to
        // fail in the same way.
        if (made_before)
            QVERIFY(!folder->create_file(name, "again"));
        const Result<> created = folder->create_file(name, "again");
        QVERIFY(!created);
        // The message names the folder the export was made in. The colon directly after that path
        // rules out the hidden folder's own name appearing there.
        QVERIFY2(created.error().startsWith("Cannot write in " + QDir::toNativeSeparators(_scratch->path()) + ": "),
                 qPrintable(created.error()));
        QCOMPARE(read_file(QDir(folder->path()).filePath(RESULT)), QByteArray("the result"));
        // The export's folder is still the sole entry, which shows that "../result.mp4" was not
        // written next to it.
        QCOMPARE(entries_in(_scratch->path()), QStringList{QFileInfo(folder->path()).fileName()});
    }

    // Only the file that was made is published: not one put in its place, nor a link.
    void only_the_file_made_is_the_result_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("held");
        QTest::newRow("as made") << "none" << true;
        // Still held although the bytes differ: what counts is that it is the same file, not what
        // it contains. A tool may write over the file made for it.
        QTest::newRow("written over") << "written" << true;
        QTest::newRow("removed") << "removed" << false;
        QTest::newRow("another file in its place") << "replaced" << false;
        QTest::newRow("a link in its place") << "link" << false;
    }

    void only_the_file_made_is_the_result() {
        QFETCH(QString, change);
        QFETCH(bool, held);
        const auto folder = finished("the result");
        const QString result = QDir(folder->path()).filePath(RESULT);
        if (change == "written")
            QVERIFY(write_file(result, "ffmpeg's"));
        // Moved aside rather than removed, so that the new file cannot get its number.
        if (change != "none" && change != "written")
            QVERIFY(QFile::rename(result, result + ".aside"));
        if (change == "replaced")
            QVERIFY(write_file(result, "another"));
        // The link's target is not there, so this is a link to nowhere standing under the result's
        // name.
        if (change == "link")
            QVERIFY(QFile::link(path("elsewhere.mp4"), result));
        QCOMPARE(folder->holds_own_file(RESULT), held);
        // A changed file inside says nothing about the folder itself, which must still count as in
        // place in all five rows.
        QVERIFY(folder->in_place());
    }

    void publishes_under_the_first_free_name_data() {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("published");
        // With nothing taken, the kind in this row is not used.
        QTest::newRow("free") << QStringList{} << "file"
                              << "holiday_trim.mp4";
        QTest::newRow("file there") << QStringList{"holiday_trim.mp4"} << "file"
                                    << "holiday_trim_1.mp4";
        QTest::newRow("folder there") << QStringList{"holiday_trim.mp4"} << "folder"
                                      << "holiday_trim_1.mp4";
        QTest::newRow("link to nowhere there") << QStringList{"holiday_trim.mp4"} << "link"
                                               << "holiday_trim_1.mp4";
        QTest::newRow("two taken") << QStringList{"holiday_trim.mp4", "holiday_trim_1.mp4"} << "file"
                                   << "holiday_trim_2.mp4";
    }

    void publishes_under_the_first_free_name() {
        QFETCH(QStringList, taken);
        QFETCH(QString, kind);
        QFETCH(QString, published);
        for (const QString& name : taken)
            place(kind, name);
        const auto folder = finished("the result");
        // The source is only a name here and is not read: "holiday", "_trim" and the source's
        // ".mp4" make "holiday_trim.mp4". The empty last value leaves the extension to the source,
        // while the MP3 test below gives its own.
        const Result<QString> saved = publish_from(*folder, {"/media/holiday.mp4", _scratch->path(), "_trim", {}});
        QVERIFY2(saved, qPrintable(saved.error()));
        QCOMPARE(saved.value(), QDir::toNativeSeparators(path(published)));
        QCOMPARE(read_file(saved.value()), QByteArray("the result"));
        // The result was moved, not copied, so nothing may be left under its old name.
        QVERIFY(!QFileInfo::exists(QDir(folder->path()).filePath(RESULT)));
        // Only a file has bytes to compare. For a folder or a link the number in the published
        // name shows that it was passed over.
        for (const QString& name : taken) {
            if (kind == "file")
                QCOMPARE(read_file(path(name)), USERS_FILE);
        }
    }

    // Every result goes out at the same moment under the same first free name: one takes it,
    // each of the others the next free one, and no result is lost or replaced.
    void simultaneous_results_all_survive() {
        constexpr int RESULTS = 16;
        // With the plain name taken beforehand, the sixteen results compete for "_1" and the names
        // after it, and the user's file is at stake too.
        place("file", "clip_converted.mp3");
        // Holds the threads back until the sixteenth has arrived. Without it the first could be
        // done before the last had started, and no two would meet at one name.
        std::latch ready(RESULTS);
        // Given its full size before a thread starts, so it does not move in memory and each
        // thread writes its own element without a lock. The starting failure exposes an element
        // that was not filled.
        std::vector<Result<QString>> saved(RESULTS, Failure{"not published"});
        std::vector<std::unique_ptr<ExportFolder>> folders;
        std::vector<std::thread> publishers;
        for (int i = 0; i < RESULTS; ++i) {
            folders.push_back(finished(QByteArray::number(i)));
            // The index and the plain pointer are copied when the thread is made. The loop goes on
            // changing i, and folders may move its elements as it grows, but the ExportFolder
            // pointed to stays where it is.
            publishers.emplace_back([&, i, folder = folders.back().get()] {
                ready.arrive_and_wait();
                saved[std::size_t(i)] = publish_from(*folder, {"clip.mp4", _scratch->path(), "_converted", ".mp3"});
            });
        }
        // All threads are joined before the first check, because a failing QVERIFY returns at once
        // and destroying a thread that is still joinable ends the program.
        for (std::thread& publisher : publishers)
            publisher.join();
        QSet<QString> names;
        for (int i = 0; i < RESULTS; ++i) {
            const Result<QString>& result = saved[std::size_t(i)];
            QVERIFY2(result, qPrintable(result.error()));
            // Each result holds its own number, so a file that was swapped or replaced is noticed
            // even when all sixteen names exist.
            QCOMPARE(read_file(result.value()), QByteArray::number(i));
            names << QFileInfo(result.value()).fileName();
        }
        // Sixteen different names, together with the loop below, mean exactly "_1" to "_16", with
        // no gap and no name given twice.
        QCOMPARE(names.size(), RESULTS);
        for (int n = 1; n <= RESULTS; ++n)
            QVERIFY(names.contains(QStringLiteral("clip_converted_%1.mp3").arg(n)));
        QCOMPARE(read_file(path("clip_converted.mp3")), USERS_FILE);
    }

    void a_name_that_cannot_be_checked_fails_publishing() {
#ifdef Q_OS_WIN
        QSKIP("Windows reports a name longer than it allows as missing, not as too long.");
#endif
        const auto folder = finished("the result");
        // The source's name has 251 + 4 = 255 characters, which common file systems just allow.
        // With "_trim" it grows to 260, so asking whether the output name is free ends in an error
        // instead of a yes or no.
        const OutputName target{QString(251, u'n') + ".mp4", _scratch->path(), "_trim", {}};
        // A name that cannot be checked must not pass for a free one, nor send the search on
        // through further numbers.
        QVERIFY(!first_free_name(target));
        const Result<QString> saved = publish_from(*folder, target);
        QVERIFY(!saved);
        QVERIFY2(saved.error().contains("File name too long"), qPrintable(saved.error()));
        // After a failure the finished result is still in the export's folder, so the work is not
        // lost while that folder lives.
        QCOMPARE(read_file(QDir(folder->path()).filePath(RESULT)), QByteArray("the result"));
    }

    void a_folder_that_is_gone_fails_publishing() {
        // This folder is not made, so the move itself has nowhere to go.
        const QString gone = path("out");
        const auto folder = finished("the result");
        const Result<QString> saved = publish_from(*folder, {"clip.mp4", gone, "_trim", {}});
        QVERIFY(!saved);
        QVERIFY2(
            saved.error().startsWith("Cannot save " + QDir::toNativeSeparators(QDir(gone).filePath("clip_trim.mp4"))),
            qPrintable(saved.error()));
        QCOMPARE(read_file(QDir(folder->path()).filePath(RESULT)), QByteArray("the result"));
    }
};

VELMORA_GUILESS_TEST_MAIN(TestPublish)
#include "test_publish.moc"
