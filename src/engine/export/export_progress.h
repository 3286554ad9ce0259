#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

namespace velmora {

// One block of what ffmpeg writes with "-progress": key=value lines ended by a "progress=" line.
struct ProgressBlock {
    // Seconds of output written; none while ffmpeg has no time to give.
    std::optional<double> position;
    // Seconds of output written per second of running; none while ffmpeg gives none.
    std::optional<double> speed;
    // The run's last block.
    bool end = false;

    bool operator==(const ProgressBlock&) const = default;
};

// Reads ffmpeg's progress blocks from its standard output in whatever chunks the pipe delivers.
// It keeps at most one line, of bounded length: a longer one is skipped whole.
class ProgressParser {
public:
    static constexpr qsizetype MAX_LINE = 1024;

    // The blocks that these bytes complete, in order.
    std::vector<ProgressBlock> feed(QByteArrayView bytes);

private:
    void take_line(QByteArrayView line, std::vector<ProgressBlock>& completed);

    QByteArray _line;
    bool _skipping_long_line = false;
    ProgressBlock _block;
    std::optional<double> _clock_position;
};

// The command with ffmpeg asked to write progress blocks to its standard output and no
// statistics to its error output: program first, then these options, then the command's own.
QStringList with_progress_arguments(const QStringList& command);

// Where an export has got to, over all of its steps.
struct ExportProgress {
    // Of the whole export, 0 to 1; it never goes back.
    double fraction = 0.0;
    // The work done so far and still to do, in the unit of the steps' costs (StepShare).
    double position = 0.0;
    double remaining = 0.0;
    // Work done per second of running in the step that runs now; none while unknown.
    std::optional<double> speed;
};

// One step's part in an export's progress.
struct StepShare {
    // The length of what it writes: ffmpeg's output time runs from 0 to this.
    double seconds = 0.0;
    // The work it takes, in one unit for all steps of a plan; a step that copies streams costs far
    // less a second than one that encodes.
    double cost = 0.0;
};

// Turns the blocks of each step into one progress of the whole export, each step weighed by its
// cost, so that the bar moves with the time the export takes.
class PlanProgress {
public:
    explicit PlanProgress(std::vector<StepShare> steps);

    // The progress after this block of the step (counted from 0).
    ExportProgress update(std::size_t step, const ProgressBlock& block);
    // The progress once every step has ended: the whole clip.
    ExportProgress finished();

private:
    ExportProgress at(double fraction, std::optional<double> speed);

    std::vector<StepShare> _steps;
    double _total = 0.0;
    double _fraction = 0.0;
};

// "42 %" of a fraction, rounded down.
QString percent_text(double fraction);
// "42 %", or "42 % · 1:05 left" once the time left is known (hours from an hour on).
QString progress_text(double fraction, std::optional<double> seconds_left);

// The time an export has left: what remains of the clip over the measured speed. The speed is
// smoothed, so that the figure counts down steadily instead of jumping with every block.
class TimeLeftEstimate {
public:
    static constexpr double SMOOTHING = 0.25;

    // Seconds left, or none until a speed has been measured.
    std::optional<double> update(const ExportProgress& progress);

private:
    std::optional<double> _speed;
};

} // namespace velmora
