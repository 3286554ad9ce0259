#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// Extensions, in lower case, of the files the program takes for media (dropped, queued, listed).
extern const QStringList SUPPORTED_EXTENSIONS;

// The last component's extension from its last dot, dot and case kept; empty when the name has
// no dot, only a leading dot, or ends with a dot.
QString file_extension(const QString& path);
// The last component without its extension.
QString file_stem(const QString& path);

// output_dir / (stem + suffix + extension), numbered _1, _2, … past names that already exist.
// An empty ext keeps the input's own extension. Throws Error when an existence check is refused.
QString build_output_path(const QString& input_path, const QString& output_dir, const QString& suffix,
                          const QString& ext = {});

} // namespace velmora
