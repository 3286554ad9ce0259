#pragma once

#include "result.h"

#include <QString>

#include <functional>

// How an export's result reaches the output folder without ever replacing a file there: ffmpeg
// writes into the export's own folder (export_folder.h), and only a finished, checked result is
// moved from there to the first free output name.
namespace velmora {

// The name a result is published under: build_output_path's first free name for these.
struct OutputName {
    QString input_path;
    QString output_dir;
    QString suffix;
    // Empty: the input's own extension.
    QString extension;
};

// The first free name for target now, or why none can be chosen (an existence check refused).
Result<QString> first_free_name(const OutputName& target);

enum class Move { done, name_taken, failed };

// How a move to one name went; the reason is the system's, for a failed one.
struct MoveOutcome {
    Move kind;
    QString reason;
};

// Moves the finished result, by move, to the first free name of target and returns that name. The
// move must refuse a name that is taken; the next free one is then tried, so that nothing is
// replaced when a name is taken between the choice and the move.
Result<QString> publish(const std::function<MoveOutcome(const QString& name)>& move, const OutputName& target);

} // namespace velmora
