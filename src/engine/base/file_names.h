#pragma once

#include "result.h"

#include <QString>

namespace velmora {

// The last component's extension from its last dot, dot and case kept; empty when the name has
// no dot, only a leading dot, or ends with a dot.
QString file_extension(const QString& path);
// The last component without its extension.
QString file_stem(const QString& path);

// Whether the path cannot be followed because its links lead round in a loop (a link to itself,
// or to a folder that holds it).
bool links_in_a_loop(const QString& path);

// Moves the file at from to the name to unless something has that name, even when another program
// takes it at the same moment: whether it moved, or why it could not.
Result<bool> move_unless_taken(const QString& from, const QString& to);

// output_dir / (stem + suffix + extension), numbered _1, _2, … past names that already exist.
// An empty ext keeps the input's own extension. Throws Error when an existence check is refused.
QString build_output_path(const QString& input_path, const QString& output_dir, const QString& suffix,
                          const QString& ext = {});

} // namespace velmora
