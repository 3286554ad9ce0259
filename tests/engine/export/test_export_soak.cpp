// Two hundred exports through one session, every format the window opens and every way it exports
// them in turn: each is saved, and the program holds as many threads, open files and children
// afterwards as before.
#include "export_session.h"
#include "media_fixtures.h"
#include "patience.h"
#include "qtest_main.h"

#include "config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace velmora;
namespace fixtures = velmora::testing;

namespace {

constexpr int EXPORTS = 200;

struct Holdings {
    qsizetype threads = 0;
    qsizetype open_files = 0;
    qsizetype children = 0;

    bool operator==(const Holdings&) const = default;
    QString text() const {
        return QStringLiteral("%1 threads, %2 open files, %3 children").arg(threads).arg(open_files).arg(children);
    }
};

qsizetype entries_in(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size();
}

// A child that has ended but was not waited for still counts: its entry stays until it is.
qsizetype children_of_this_process() {
    const QByteArray me = QByteArray::number(qint64(getpid()));
    qsizetype children = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state parent …": the name may hold blanks and parentheses of its own.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == me)
            ++children;
    }
    return children;
}

Holdings holdings() {
    return {entries_in(QStringLiteral("/proc/self/task")), entries_in(QStringLiteral("/proc/self/fd")),
            children_of_this_process()};
}

struct Source {
    MediaInfo media;
    std::vector<std::pair<ExportMode, ConvertPreset>> ways;
};

} // namespace

class TestExportSoak : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::vector<Source> _sources;

    void add_source(const QString& path) {
        Source source{probe_media(path), {{ExportMode::Lossless, {}}, {ExportMode::Reencode, {}}}};
        const bool sound_only = !source.media.is_video();
        for (const ConvertPreset& preset : CONVERT_PRESETS) {
            if (!sound_only || !writes_video(preset))
                source.ways.emplace_back(ExportMode::Convert, preset);
        }
        _sources.push_back(std::move(source));
    }

    // The export-th of the run: the formats in turn, each of them exported its ways in turn.
    ExportRequest request_for(int index, const Tools& tools, const QString& output_dir) {
        const Source& source = _sources[std::size_t(index) % _sources.size()];
        const auto& [mode, preset] = source.ways[std::size_t(index) / _sources.size() % source.ways.size()];
        return {source.media, 0.0, 0.8, mode, preset, output_dir, tools, {}};
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        for (const char* extension : {".aac", ".m4a", ".mp3", ".ogg", ".wav", ".wma", ".flac", ".opus"})
            add_source(fixtures::make_sound(_dir.path(), QStringLiteral("sound") + extension, 1.0));
        for (const char* extension : {".avi", ".flv", ".m4v", ".mkv", ".mov", ".mp4", ".webm", ".wmv"})
            add_source(fixtures::make_small_clip(_dir.path(), QStringLiteral("clip") + extension, 1.0));
    }

    void many_exports_leave_nothing_behind() {
#ifndef Q_OS_LINUX
        QSKIP("Threads, open files and children are counted in /proc.");
#endif
        const QString output_dir = _dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(output_dir));
        const Tools tools = find_tools();
        ExportSession session;
        std::optional<ExportReport> report;
        connect(&session, &ExportSession::finished, this, [&](const ExportReport& finished) { report = finished; });
        const Holdings before = holdings();
        for (int index = 0; index < EXPORTS; ++index) {
            const ExportRequest request = request_for(index, tools, output_dir);
            report.reset();
            const std::optional<ExportRefusal> refusal = session.start(request);
            QVERIFY2(!refusal, qPrintable(refusal ? refusal->message : QString()));
            QVERIFY(QTest::qWaitFor([&] { return report.has_value(); }, fixtures::PATIENCE_MS));
            QVERIFY2(report->success, qPrintable(QFileInfo(request.media.path).fileName() + ": " + report->message));
            QVERIFY(QFile::remove(report->saved_path));
        }
        // A job's thread ends a moment after its report.
        Holdings after;
        const bool back = QTest::qWaitFor([&] { return (after = holdings()) == before; }, fixtures::PATIENCE_MS);
        QVERIFY2(back, qPrintable(QStringLiteral("before: %1; after: %2").arg(before.text(), after.text())));
        QCOMPARE(entries_in(output_dir), 0);
    }
};

VELMORA_GUILESS_TEST_MAIN(TestExportSoak)
#include "test_export_soak.moc"
