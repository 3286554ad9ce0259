#include "held_export.h"

#include "config.h"
#include "files.h"
#include "patience.h"
#include "processes.h"
#include "standin.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <stdexcept>

namespace velmora::testing {

namespace {

// Counts up for the whole test process, so no two exports share a folder and a go file left by one
// cannot release the next.
int held_count = 0;

} // namespace

HeldExport::HeldExport(const QString& kind, const QString& input, const QString& output_dir, const QString& scratch)
    : _program(std::make_unique<QProcess>()) {
    // A name of its own: the tests name their other folders after what they hold, with a number.
    const QString folder = QDir(scratch).filePath(QStringLiteral("held-export-%1").arg(++held_count));
    _started = QDir(folder).filePath(QStringLiteral("started"));
    _go = QDir(folder).filePath(QStringLiteral("go"));
    const QString ffmpeg = write_standin(QDir(folder).filePath(QStringLiteral("tools")), FFMPEG_FILE,
                                         Steps().pid_to(_started).wait_for(_go).exec(QStringLiteral("ffmpeg")));
    _program->setStandardInputFile(QProcess::nullDevice());
    _program->start(QStringLiteral(VELMORA_HELD_EXPORT), {kind, input, output_dir, ffmpeg});
    // The wait also ends when the program stops early, so the id has to be checked again
    // afterwards.
    if (!QTest::qWaitFor([this] { return pid_in(_started) > 0 || _program->state() == QProcess::NotRunning; },
                         PATIENCE_MS) ||
        pid_in(_started) <= 0)
        throw std::runtime_error(
            qPrintable(QStringLiteral("the held export did not start: ") + QString::fromUtf8(_program->readAll())));
}

HeldExport::~HeldExport() {
    if (_program->state() != QProcess::NotRunning)
        kill();
}

void HeldExport::kill() {
    const qint64 ffmpeg = pid_in(_started);
    kill_process(_program->processId());
    _program->waitForFinished(PATIENCE_MS);
    // The end of the program does not prove that its ffmpeg has ended too, so that process is
    // awaited by its own id.
    if (!QTest::qWaitFor([ffmpeg] { return process_is_gone(ffmpeg); }, PATIENCE_MS))
        throw std::runtime_error("the held export's ffmpeg outlived it");
}

QString HeldExport::finish() {
    if (!write_file(_go))
        throw std::runtime_error("cannot let the held export go");
    _program->waitForFinished(PATIENCE_MS);
    return QString::fromUtf8(_program->readAllStandardOutput()).trimmed();
}

} // namespace velmora::testing
