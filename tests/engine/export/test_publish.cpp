// Results are written under a name of their own and published under the first free output name,
// without ever replacing a file, also when many publish into one folder at the same moment.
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
#include <thread>
#include <vector>

using namespace velmora;
using velmora::testing::read_file;
using velmora::testing::write_file;

namespace {

const QByteArray USERS_FILE = "a file of the user's, which must survive\n";

} // namespace

class TestPublish : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _scratch;

    QString path(const QString& name) const { return QDir(_scratch->path()).filePath(name); }

    // Something under the name: a file, a folder or a link to nowhere.
    void place(const QString& kind, const QString& name) {
        if (kind == "file")
            QVERIFY(write_file(path(name), USERS_FILE));
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path(name)));
        else
            QVERIFY(QFile::link(path("nowhere"), path(name)));
    }

private slots:
    void init() {
        _scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(_scratch->isValid());
    }

    void temporary_names_are_hidden_and_never_an_export_name() {
        const QString first = temporary_path(_scratch->path(), ".mp4");
        const QString second = temporary_path(_scratch->path(), ".mp4");
        QVERIFY(first != second);
        const QFileInfo info(first);
        QCOMPARE(QDir::toNativeSeparators(info.path()), QDir::toNativeSeparators(_scratch->path()));
        QVERIFY2(info.fileName().startsWith('.') && info.fileName().endsWith(".mp4"), qPrintable(first));
        // Every export name has an underscore before its extension: "_trim", "_converted", "_1".
        QVERIFY2(!info.fileName().chopped(4).contains('_'), qPrintable(first));
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(QFileInfo(temporary_path(_scratch->path(), {})).fileName().startsWith(".velmora-"));
    }

    void a_new_file_never_takes_an_existing_name_data() {
        QTest::addColumn<QString>("existing");
        QTest::newRow("file") << "file";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to nowhere") << "link";
    }

    void a_new_file_never_takes_an_existing_name() {
        QFETCH(QString, existing);
        const QString name = ".velmora-taken.mp4";
        place(existing, name);
        const Result<> created = create_new_file(path(name));
        QVERIFY(!created);
        QVERIFY2(created.error().startsWith("Cannot write in " + QDir::toNativeSeparators(_scratch->path()) + ": "),
                 qPrintable(created.error()));
        if (existing == "file")
            QCOMPARE(read_file(path(name)), USERS_FILE);
        QVERIFY(!QFileInfo::exists(path("nowhere")));

        QVERIFY(create_new_file(path(".velmora-free.mp4")));
        QCOMPARE(QFileInfo(path(".velmora-free.mp4")).size(), 0);
    }

    void publishes_under_the_first_free_name_data() {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("published");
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
        const QString finished = path(".velmora-done.mp4");
        QVERIFY(write_file(finished, "the result"));
        const Result<QString> saved = publish(finished, {"/media/holiday.mp4", _scratch->path(), "_trim", {}});
        QVERIFY2(saved, qPrintable(saved.error()));
        QCOMPARE(saved.value(), QDir::toNativeSeparators(path(published)));
        QCOMPARE(read_file(saved.value()), QByteArray("the result"));
        QVERIFY(!QFileInfo::exists(finished));
        for (const QString& name : taken) {
            if (kind == "file")
                QCOMPARE(read_file(path(name)), USERS_FILE);
        }
    }

    // Every result goes out at the same moment under the same first free name: one takes it,
    // each of the others the next free one, and no result is lost or replaced.
    void simultaneous_results_all_survive() {
        constexpr int RESULTS = 16;
        place("file", "clip_converted.mp3");
        std::latch ready(RESULTS);
        std::vector<Result<QString>> saved(RESULTS, Failure{"not published"});
        std::vector<std::thread> publishers;
        for (int i = 0; i < RESULTS; ++i) {
            const QString finished = path(QStringLiteral(".velmora-%1.mp3").arg(i));
            QVERIFY(write_file(finished, QByteArray::number(i)));
            publishers.emplace_back([&, i, finished] {
                ready.arrive_and_wait();
                saved[std::size_t(i)] = publish(finished, {"clip.mp4", _scratch->path(), "_converted", ".mp3"});
            });
        }
        for (std::thread& publisher : publishers)
            publisher.join();
        QSet<QString> names;
        for (int i = 0; i < RESULTS; ++i) {
            const Result<QString>& result = saved[std::size_t(i)];
            QVERIFY2(result, qPrintable(result.error()));
            QCOMPARE(read_file(result.value()), QByteArray::number(i));
            names << QFileInfo(result.value()).fileName();
        }
        QCOMPARE(names.size(), RESULTS);
        for (int n = 1; n <= RESULTS; ++n)
            QVERIFY(names.contains(QStringLiteral("clip_converted_%1.mp3").arg(n)));
        QCOMPARE(read_file(path("clip_converted.mp3")), USERS_FILE);
    }

    void a_name_that_cannot_be_checked_fails_publishing() {
#ifdef Q_OS_WIN
        QSKIP("Windows reports a name longer than it allows as missing, not as too long.");
#endif
        const QString finished = path(".velmora-done.mp4");
        QVERIFY(write_file(finished, "the result"));
        const OutputName target{QString(251, u'n') + ".mp4", _scratch->path(), "_trim", {}};
        QVERIFY(!first_free_name(target));
        const Result<QString> saved = publish(finished, target);
        QVERIFY(!saved);
        QVERIFY2(saved.error().contains("File name too long"), qPrintable(saved.error()));
        QCOMPARE(read_file(finished), QByteArray("the result"));
    }

    void a_folder_that_is_gone_fails_publishing() {
        const QString folder = path("out");
        QVERIFY(QDir().mkpath(folder));
        const QString finished = QDir(folder).filePath(".velmora-done.mp4");
        QVERIFY(write_file(finished, "the result"));
        QVERIFY(QDir(folder).removeRecursively());
        const Result<QString> saved = publish(finished, {"clip.mp4", folder, "_trim", {}});
        QVERIFY(!saved);
        QVERIFY2(
            saved.error().startsWith("Cannot save " + QDir::toNativeSeparators(QDir(folder).filePath("clip_trim.mp4"))),
            qPrintable(saved.error()));
    }
};

VELMORA_GUILESS_TEST_MAIN(TestPublish)
#include "test_publish.moc"
