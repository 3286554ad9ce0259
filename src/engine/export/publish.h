#pragma once

#include "result.h"

#include <QString>

// How an export's result reaches the output folder without ever replacing a file there: ffmpeg
// writes a file that this program has created under a hidden name of its own, and only a
// finished, checked result is moved to the first free output name.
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

// A hidden name in dir that no export takes (export names carry an underscore, this one none),
// ending in extension so that ffmpeg picks its format from it. Chosen at random, not created.
QString temporary_path(const QString& dir, const QString& extension);

// Creates an empty file under path, failing when anything is there already.
Result<> create_new_file(const QString& path);

// Moves the file at from to the name to unless something has that name: whether it moved, or why
// it could not.
Result<bool> move_unless_taken(const QString& from, const QString& to);

// Moves the finished file to the first free name of target and returns that name. Nothing is
// replaced: when a name is taken between the choice and the move, the next free one is used.
Result<QString> publish(const QString& finished, const OutputName& target);

} // namespace velmora
