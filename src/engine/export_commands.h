#pragma once

#include "tools.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace velmora {

struct ConvertPreset {
    QString name;
    QString extension;
    QStringList args;
};

// In the order of the "Output format" menu.
extern const std::vector<ConvertPreset> CONVERT_PRESETS;

// The ffmpeg command lines of an export, program first. The forms that take Tools read nothing
// and cannot fail; the others look the programs up first.
QStringList build_trim_command(const Tools& tools, const QString& input_path,
                               const QString& output_path, double start, double end, bool lossless);
QStringList build_trim_command(const QString& input_path, const QString& output_path,
                               double start, double end, bool lossless);
QStringList build_convert_command(const Tools& tools, const QString& input_path,
                                  const QString& output_path, double start, double end,
                                  const QStringList& preset_args);
QStringList build_convert_command(const QString& input_path, const QString& output_path,
                                  double start, double end, const QStringList& preset_args);

} // namespace velmora
