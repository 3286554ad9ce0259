#include "ffmpeg_service.h"

#include "config.h"
#include "error.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace velmora {

namespace {

qsizetype extension_dot(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && dot < name.size() - 1 ? dot : -1;
}

QString file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

// Sees anything with that name, a dangling link too, so an export never writes through one.
bool entry_exists(const QString& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(std::filesystem::path(path.toStdU16String()), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (error)
        throw Error(QStringLiteral("Cannot check whether %1 exists: %2")
                        .arg(QDir::toNativeSeparators(path), QString::fromStdString(error.message())));
    return true;
}

QString plain_number(bool negative, const std::string& digits, int point) {
    QString text = negative ? QStringLiteral("-") : QString();
    const auto length = static_cast<int>(digits.size());
    if (point <= 0)
        return text + QStringLiteral("0.") + QString(-point, u'0') + QString::fromStdString(digits);
    if (point >= length)
        return text + QString::fromStdString(digits) + QString(point - length, u'0') + QStringLiteral(".0");
    return text + QString::fromStdString(digits.substr(0, point)) + u'.' + QString::fromStdString(digits.substr(point));
}

QStringList command_head(const QString& input_path, double start, double end) {
    const double duration = std::max(end - start, 0.0);
    return {ffmpeg_exe(), QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-ss"), number_text(start), QStringLiteral("-i"),
            input_path, QStringLiteral("-t"), number_text(duration)};
}

} // namespace

QString file_extension(const QString& path) {
    const QString name = file_name(path);
    const qsizetype dot = extension_dot(name);
    return dot < 0 ? QString() : name.mid(dot);
}

QString file_stem(const QString& path) {
    const QString name = file_name(path);
    const qsizetype dot = extension_dot(name);
    return dot < 0 ? name : name.left(dot);
}

const std::vector<ConvertPreset> CONVERT_PRESETS = {
    {QStringLiteral("MP3 (audio)"), QStringLiteral(".mp3"), {"-c:a", "libmp3lame", "-q:a", "2"}},
    {QStringLiteral("WAV (audio)"), QStringLiteral(".wav"), {"-c:a", "pcm_s16le"}},
    {QStringLiteral("AAC (audio)"), QStringLiteral(".aac"), {"-c:a", "aac", "-b:a", "192k"}},
    {QStringLiteral("FLAC (audio)"), QStringLiteral(".flac"), {"-c:a", "flac"}},
    {QStringLiteral("MP4 (video)"), QStringLiteral(".mp4"),
     {"-c:v", "libx264", "-crf", "18", "-c:a", "aac", "-b:a", "192k"}},
    {QStringLiteral("MKV (video)"), QStringLiteral(".mkv"), {"-c:v", "libx264", "-crf", "18", "-c:a", "aac"}},
    {QStringLiteral("WEBM (video)"), QStringLiteral(".webm"),
     {"-c:v", "libvpx-vp9", "-crf", "30", "-c:a", "libopus"}},
    {QStringLiteral("GIF (video)"), QStringLiteral(".gif"),
     {"-vf", "fps=15,scale=480:-1:flags=lanczos", "-c:v", "gif"}},
};

QString number_text(double value) {
    if (!std::isfinite(value))
        return std::isnan(value) ? QStringLiteral("nan") : value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The shortest scientific form already has the exponent style wanted for tiny and huge values.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const bool negative = std::signbit(value);
    const auto e = scientific.find('e');
    const int point = std::stoi(scientific.substr(e + 1)) + 1;
    if (point <= -4 || point > 16)
        return (negative ? QStringLiteral("-") : QString()) + QString::fromStdString(scientific);
    std::string digits = scientific.substr(0, e);
    std::erase(digits, '.');
    return plain_number(negative, digits, point);
}

QString build_output_path(const QString& input_path, const QString& output_dir, const QString& suffix,
                          const QString& ext) {
    const QString extension = ext.isEmpty() ? file_extension(input_path) : ext;
    const QString base = file_stem(input_path) + suffix;
    const QDir folder(output_dir);
    QString candidate = folder.filePath(base + extension);
    for (qint64 n = 1; entry_exists(candidate); ++n)
        candidate = folder.filePath(base + u'_' + QString::number(n) + extension);
    return QDir::toNativeSeparators(candidate);
}

QStringList build_trim_command(const QString& input_path, const QString& output_path, double start, double end,
                               bool lossless) {
    const QStringList codecs = lossless ? QStringList{"-c", "copy"}
                                        : QStringList{"-c:v", "libx264", "-crf", "18", "-c:a", "aac"};
    return command_head(input_path, start, end) + codecs
           + QStringList{QStringLiteral("-avoid_negative_ts"), QStringLiteral("make_zero"), output_path};
}

QStringList build_convert_command(const QString& input_path, const QString& output_path, double start, double end,
                                  const QStringList& preset_args) {
    return command_head(input_path, start, end) + preset_args + QStringList{output_path};
}

QStringList build_probe_command(const QString& path) {
    return {ffprobe_exe(), QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"),
            QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"), path};
}

} // namespace velmora
