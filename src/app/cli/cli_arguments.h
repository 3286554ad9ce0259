#pragma once

#include "export_session.h"
#include "result.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the command line was asked to do, read from its arguments without touching any file.
namespace velmora::cli {

enum class Command { Info, Cut, Convert, Help, Version };

struct Arguments {
    Command command = Command::Help;
    QStringList files;
    // As the window reads its fields; none: the file's start, or its end.
    std::optional<double> start;
    std::optional<double> end;
    // Cut: Lossless (the window's default), Reencode or FrameAccurate; Convert for a conversion.
    ExportMode mode = ExportMode::Lossless;
    // For a conversion: the preset of the format asked for.
    std::optional<ConvertPreset> preset;
    // --range, as many as given: instead of --start and --end.
    std::vector<Segment> ranges;
    bool cut_out = false;
    bool join = false;
    std::optional<TrackSelection> tracks;
    ConvertQuality quality;
    OutputNaming naming = OutputNaming::Suffix;
    // Empty: the output folder of the settings.
    QString output_dir;
    bool json = false;
    // Info: list each file's keyframes too.
    bool keyframes = false;
};

// The arguments after the program's name, or what is wrong with them, in a sentence.
Result<Arguments> parse_arguments(const QStringList& arguments);

// How to call the program, for --help and after a bad argument.
QString usage_text();

// The exit statuses the command line documents.
inline constexpr int EXIT_ALL_SAVED = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_BAD_ARGUMENTS = 2;
inline constexpr int EXIT_INTERRUPTED = 130;

} // namespace velmora::cli
