// Replays every seed and every input that fuzzing once caught (fuzz/<target>/corpus and
// fuzz/<target>/regressions) through the same checks the fuzz targets run, in the normal build.

#include "fuzz_checks.h"
#include "qtest_main.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <algorithm>

using namespace velmora;

namespace {

// These names are the second part of each replayed path and row name. Corpus inputs run before
// regressions for each target.
const QStringList INPUT_FOLDERS{QStringLiteral("corpus"), QStringLiteral("regressions")};

// QVERIFY returns without a value, so it can't be used in a function that returns bytes. An
// unopenable file therefore ends the whole run through qFatal.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Cannot read %s", qPrintable(path));
    return file.readAll();
}

} // namespace

class TestFuzzRegressions : public QObject {
    Q_OBJECT

    QDir _fuzz;

private slots:
    void initTestCase() {
        // QtTest runs this first and skips the other tests if it fails, so they can rely on _fuzz
        // pointing at the real folder.
        _fuzz.setPath(QFINDTESTDATA("../../../fuzz"));
        QVERIFY2(!_fuzz.path().isEmpty() && _fuzz.exists(QStringLiteral("fuzz_checks.h")),
                 "the fuzz folder of the source tree was not found");
    }

    // A folder of inputs without a check of its own would be skipped here without a word.
    void every_input_folder_has_a_check() {
        for (const QString& folder : _fuzz.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir target(_fuzz.filePath(folder));
            // A folder with neither subfolder holds no inputs, so it needs no check.
            if (!target.exists(QStringLiteral("corpus")) && !target.exists(QStringLiteral("regressions")))
                continue;
            const bool checked = std::any_of(fuzz::TARGETS.begin(), fuzz::TARGETS.end(),
                                             [&](const fuzz::Target& t) { return folder == QLatin1String(t.name); });
            QVERIFY2(checked, qPrintable(QStringLiteral("fuzz/%1 has no check in fuzz_checks.h").arg(folder)));
        }
        // The reverse direction: a missing or empty corpus lists no files, so replay_data() would
        // add no corpus rows for that target. Only the corpus must be filled; regressions may be
        // empty.
        for (const fuzz::Target& target : fuzz::TARGETS) {
            const QDir corpus(_fuzz.filePath(QStringLiteral("%1/corpus").arg(target.name)));
            QVERIFY2(!corpus.entryList(QDir::Files).isEmpty(),
                     qPrintable(QStringLiteral("fuzz/%1/corpus holds no seed").arg(target.name)));
        }
    }

    void replay_data() {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("path");
        for (int index = 0; index < int(fuzz::TARGETS.size()); ++index) {
            const char* name = fuzz::TARGETS[index].name;
            for (const QString& kind : INPUT_FOLDERS) {
                const QDir inputs(_fuzz.filePath(QStringLiteral("%1/%2").arg(name, kind)));
                // Sorting by name keeps the row order stable. The row carries the target's index,
                // which replay() uses to find the check again.
                for (const QString& file : inputs.entryList(QDir::Files, QDir::Name))
                    QTest::addRow("%s/%s/%s", name, qPrintable(kind), qPrintable(file))
                        << index << inputs.filePath(file);
            }
        }
    }

    void replay() {
        QFETCH(int, target);
        QFETCH(QString, path);
        // An empty verdict is a pass; otherwise its text becomes the failure message.
        const fuzz::Verdict verdict = fuzz::TARGETS[target].check(read_bytes(path));
        QVERIFY2(!verdict, qPrintable(verdict.value_or(QString())));
    }
};

// The class with Q_OBJECT sits in a .cpp file, so its moc output has to be included here or the
// meta-object would be missing at link time.
VELMORA_GUILESS_TEST_MAIN(TestFuzzRegressions)
#include "test_fuzz_regressions.moc"
