// Many export jobs at once, each cancelled or dropped at a random moment: every started job reports
// exactly once, with an outcome that fits what happened to it, and no ffmpeg child outlives its job.
#include "ffmpeg_service.h"
#include "job_report.h"
#include "patience.h"
#include "qtest_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

using velmora::FFmpegJob;
using velmora::testing::JobReport;
using velmora::testing::PATIENCE_MS;

namespace {

constexpr int JOB_COUNT = 200;
constexpr int AT_ONCE = 12;
// ffmpeg reads its half-second source in real time, so a run lasts a little over 500 ms and
// random moments up to this bound fall before, during and just after it.
constexpr int LATEST_MOMENT_MS = 700;
// Fixed, so that a failing mix of moments can be run again.
constexpr quint32 SEED = 20261220;

enum class Plan {
    run_to_end,
    cancel_before_start,
    cancel_right_after_start,
    cancel_at_random_moment,
    destroy_at_random_moment,
    cancel_and_destroy_at_random_moment,
    destroy_right_after_start,
    program_missing,
    never_started,
};

constexpr std::array ALL_PLANS{
    Plan::run_to_end,
    Plan::cancel_before_start,
    Plan::cancel_right_after_start,
    Plan::cancel_at_random_moment,
    Plan::destroy_at_random_moment,
    Plan::cancel_and_destroy_at_random_moment,
    Plan::destroy_right_after_start,
    Plan::program_missing,
    Plan::never_started,
};

// Shared with the callbacks, so a worker that reports late never writes into a finished test.
struct Tally {
    explicit Tally(int jobs) : reports(static_cast<std::size_t>(jobs)) {}
    std::vector<JobReport> reports;
    std::atomic<int> reported{0};
};

FFmpegJob::Callback recording(const std::shared_ptr<Tally>& tally, int index) {
    return [tally, index](bool success, QString message) {
        // The first report of a job is the one that counts towards the end of the run.
        if (tally->reports[static_cast<std::size_t>(index)].record(success, message) == 0)
            ++tally->reported;
    };
}

bool expects_report(Plan plan) {
    return plan != Plan::never_started;
}

// What the job may report, given what was done to it and when.
bool outcome_fits(Plan plan, bool success, const QString& message) {
    const bool finished = success && message.isEmpty();
    const bool cancelled = !success && message == QStringLiteral("Cancelled");
    switch (plan) {
    case Plan::run_to_end:
    case Plan::destroy_at_random_moment:
    case Plan::destroy_right_after_start: return finished;
    case Plan::cancel_before_start:
    case Plan::cancel_right_after_start: return cancelled;
    case Plan::cancel_at_random_moment:
    case Plan::cancel_and_destroy_at_random_moment:
        // A cancel that comes after the report changes nothing that was reported.
        return finished || cancelled;
    case Plan::program_missing: {
        const QString prefix = QStringLiteral("Cannot start no-such-ffmpeg: ");
        return !success && message.startsWith(prefix) && message.size() > prefix.size();
    }
    case Plan::never_started: return false;
    }
    return false;
}

QString plan_name(Plan plan) {
    switch (plan) {
    case Plan::run_to_end: return QStringLiteral("run to end");
    case Plan::cancel_before_start: return QStringLiteral("cancel before start");
    case Plan::cancel_right_after_start: return QStringLiteral("cancel right after start");
    case Plan::cancel_at_random_moment: return QStringLiteral("cancel at a random moment");
    case Plan::destroy_at_random_moment: return QStringLiteral("destroy at a random moment");
    case Plan::cancel_and_destroy_at_random_moment: return QStringLiteral("cancel and destroy at a random moment");
    case Plan::destroy_right_after_start: return QStringLiteral("destroy right after start");
    case Plan::program_missing: return QStringLiteral("program missing");
    case Plan::never_started: return QStringLiteral("never started");
    }
    return {};
}

// Processes that still mention the marker on their command line, and children of this process
// that have not been reaped (a zombie's command line is empty, so it is found by its parent).
QStringList leftover_processes(const QByteArray& marker) {
    QStringList found;
    const QByteArray own_pid = QByteArray::number(::getpid());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker))
            found << pid + QStringLiteral(" (runs an export of this test)");
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …": the name may hold spaces, so read past its closing bracket.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == own_pid)
            found << pid + QStringLiteral(" (a child of this test, state %1)").arg(QString::fromLatin1(fields.at(0)));
    }
    return found;
}

} // namespace

class TestExportStress : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _ffmpeg;

    QStringList command(int index, Plan plan) const {
        const QString program =
            plan == Plan::program_missing ? QDir(_dir.path()).filePath(QStringLiteral("no-such-ffmpeg")) : _ffmpeg;
        return {program, "-y",  "-loglevel",
                "error", "-re", "-f",
                "lavfi", "-i",  "testsrc=size=64x48:rate=25:duration=0.5",
                "-f",    "nut", QDir(_dir.path()).filePath(QStringLiteral("job-%1.nut").arg(index))};
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        _ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        QVERIFY2(!_ffmpeg.isEmpty(), "ffmpeg is not installed");
    }

    void random_cancels_and_drops_report_once_and_leave_no_child() {
        QRandomGenerator random(SEED);
        std::vector<Plan> plans;
        for (int i = 0; i < JOB_COUNT; ++i)
            plans.push_back(ALL_PLANS[random.bounded(static_cast<quint32>(ALL_PLANS.size()))]);
        // Every kind of treatment is met at least once, whatever the seed gives.
        for (std::size_t i = 0; i < ALL_PLANS.size(); ++i)
            plans[i] = ALL_PLANS[i];

        const auto tally = std::make_shared<Tally>(JOB_COUNT);
        std::vector<std::unique_ptr<FFmpegJob>> jobs(JOB_COUNT);
        QObject moments; // owns the timers of this run, so none fires after it
        int next = 0;
        int started = 0;

        const auto drop = [&jobs](int index) { jobs[static_cast<std::size_t>(index)].reset(); };
        const auto cancel = [&jobs](int index) {
            if (const auto& job = jobs[static_cast<std::size_t>(index)])
                job->cancel();
        };
        const auto launch = [&](int index) {
            const Plan plan = plans[static_cast<std::size_t>(index)];
            auto& job = jobs[static_cast<std::size_t>(index)];
            job = std::make_unique<FFmpegJob>(command(index, plan), recording(tally, index));
            const int moment = static_cast<int>(random.bounded(LATEST_MOMENT_MS + 1));
            switch (plan) {
            case Plan::never_started: drop(index); return;
            case Plan::cancel_before_start:
                job->cancel();
                job->start();
                break;
            case Plan::cancel_right_after_start:
                job->start();
                job->cancel();
                break;
            case Plan::destroy_right_after_start:
                job->start();
                drop(index);
                break;
            case Plan::cancel_at_random_moment:
                job->start();
                QTimer::singleShot(moment, &moments, [=] { cancel(index); });
                break;
            case Plan::destroy_at_random_moment:
                job->start();
                QTimer::singleShot(moment, &moments, [=] { drop(index); });
                break;
            case Plan::cancel_and_destroy_at_random_moment:
                job->start();
                QTimer::singleShot(moment, &moments, [=] {
                    cancel(index);
                    drop(index);
                });
                break;
            case Plan::run_to_end:
            case Plan::program_missing: job->start(); break;
            }
            ++started;
        };

        // Tops up the running jobs whenever reports have made room.
        QTimer feeder;
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            while (next < JOB_COUNT && started - tally->reported < AT_ONCE)
                launch(next++);
        });
        feeder.start(1);

        const int expected = static_cast<int>(std::count_if(plans.begin(), plans.end(), expects_report));
        QTRY_VERIFY_WITH_TIMEOUT(next == JOB_COUNT && tally->reported == expected, PATIENCE_MS);
        feeder.stop();

        for (int i = 0; i < JOB_COUNT; ++i) {
            const Plan plan = plans[static_cast<std::size_t>(i)];
            JobReport& report = tally->reports[static_cast<std::size_t>(i)];
            const std::lock_guard lock(report.mutex);
            const QByteArray what = QStringLiteral("job %1 (%2): %3 reports, last (%4, \"%5\")")
                                        .arg(i)
                                        .arg(plan_name(plan))
                                        .arg(report.calls.load())
                                        .arg(report.success ? "true" : "false", report.message)
                                        .toUtf8();
            QVERIFY2(report.calls == (expects_report(plan) ? 1 : 0), what.constData());
            if (!expects_report(plan))
                continue;
            QVERIFY2(outcome_fits(plan, report.success, report.message), what.constData());
            // A job reported as finished has written its whole output.
            if (report.success) {
                const QFileInfo output(QDir(_dir.path()).filePath(QStringLiteral("job-%1.nut").arg(i)));
                QVERIFY2(output.size() > 0, what.constData());
            }
        }

        const QStringList leftovers = leftover_processes(_dir.path().toUtf8());
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }
};

VELMORA_GUILESS_TEST_MAIN(TestExportStress)
#include "test_export_stress.moc"
