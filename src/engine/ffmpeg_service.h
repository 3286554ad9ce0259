#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// --- Time codes -------------------------------------------------------------------------------

// MM:SS.mmm under one hour, HH:MM:SS.mmm from one hour on; negative times read as 0.
QString format_time(double seconds);
// Seconds, M:S or H:M:S; the empty text is 0. Throws InvalidValue.
double parse_time(const QString& value);

// --- File names -------------------------------------------------------------------------------

// The last component's extension from its last dot, dot and case kept; empty when the name has
// no dot, only a leading dot, or ends with a dot.
QString file_extension(const QString& path);
// The last component without its extension.
QString file_stem(const QString& path);

// --- Media probe ------------------------------------------------------------------------------

struct MediaInfo {
    QString path;
    double duration = 0.0;
    QString format_name;
    std::optional<QString> video_codec;
    std::optional<QString> audio_codec;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<qint64> bitrate;

    bool is_video() const;
    bool is_audio() const;
    // For example: MP4 · 1920×1080 · H264 · AAC · 4500 kbps
    QString summary() const;
};

// Runs ffprobe on the file and reads its report. Throws Error with a message for the user.
MediaInfo probe_media(const QString& path);
// Turns an ffprobe JSON report of the file at path into a MediaInfo. Throws Error.
MediaInfo parse_probe_report(const QString& path, const QByteArray& report);

// --- Export commands --------------------------------------------------------------------------

struct ConvertPreset {
    QString name;
    QString extension;
    QStringList args;
};

// In the order of the "Output format" menu.
extern const std::vector<ConvertPreset> CONVERT_PRESETS;

// The shortest decimal text that reads back as the same double, as the commands write numbers.
QString number_text(double value);

// output_dir / (stem + suffix + extension), numbered _1, _2, … past names that already exist.
// An empty ext keeps the input's own extension. Throws Error when an existence check is refused.
QString build_output_path(const QString& input_path, const QString& output_dir,
                          const QString& suffix, const QString& ext = {});
QStringList build_trim_command(const QString& input_path, const QString& output_path,
                               double start, double end, bool lossless);
QStringList build_convert_command(const QString& input_path, const QString& output_path,
                                  double start, double end, const QStringList& preset_args);
// ffprobe asked for the file's format and streams as a JSON report on its standard output.
QStringList build_probe_command(const QString& path);

// --- Export job -------------------------------------------------------------------------------

// Runs one ffmpeg command line on a background thread and reports (success, message) exactly
// once, on that thread. Destroying the job never waits for or stops the child: the export runs
// to its end and the report still arrives. When the program ends it lets a callback in progress
// finish, so the callback must not wait for the UI thread.
class FFmpegJob {
public:
    using Callback = std::function<void(bool success, QString message)>;

    FFmpegJob(QStringList cmd, Callback on_done);
    ~FFmpegJob();
    FFmpegJob(const FFmpegJob&) = delete;
    FFmpegJob& operator=(const FFmpegJob&) = delete;

    const QStringList& cmd() const;
    void start();
    // Returns at once; the worker terminates the child and the job reports (false, "Cancelled").
    void cancel();
    bool cancelled() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace velmora
