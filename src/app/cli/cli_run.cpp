/*
 * Carries out the parsed command and turns the results of its files into one exit status. Info
 * probes each file and describes it; Cut and Convert build a request per file, run it through a
 * session of its own and report the outcome, one file after the other. A file that fails is named
 * on standard error and does not stop the next one. Standard output carries only results: text or
 * paths as they come, or with --json a single array written at the end. One InterruptWatch spans
 * all exports, so a Ctrl+C ends the whole run.
 */
#include "cli_run.h"

#include "cli_console.h"
#include "config.h"
#include "export_session.h"
#include "keyframes.h"
#include "media_probe.h"
#include "shown_text.h"
#include "timecode.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velmora::cli {

namespace {

// What became of one file.
struct Outcome {
    QString input;
    bool success = false;
    // Meaningful only with success; outcome_json() writes null for it otherwise.
    QString saved;
    QString message;
    QString warnings;
};

// Names and messages from outside are shown by what they hold: no character of theirs can steer a
// terminal or hide another.
QString shown_path(const QString& path) {
    return shown_name(QDir::toNativeSeparators(path));
}

void say_error(const QString& file, const QString& message) {
    write_text(Stream::Error, QStringLiteral("%1: %2\n").arg(shown_path(file), clean_outside_text(message)));
}

// Printed for scripts: the exact path, unless a terminal would take its characters as commands.
void print_saved(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    write_text(Stream::Out, (is_terminal(Stream::Out) ? shown_name(native) : native) + u'\n');
}

QJsonObject outcome_json(const Outcome& outcome) {
    return {{"input", QDir::toNativeSeparators(outcome.input)},
            {"saved", outcome.success ? QJsonValue(QDir::toNativeSeparators(outcome.saved)) : QJsonValue()},
            {"success", outcome.success},
            {"message", outcome.message},
            {"warnings", outcome.warnings}};
}

QJsonObject media_json(const MediaInfo& media) {
    QJsonObject object{{"path", QDir::toNativeSeparators(media.path)},
                       {"duration", media.duration},
                       {"format", media.format_name},
                       {"summary", media.summary()}};
    // A value the probe did not find leaves its key out, rather than giving a null or a zero.
    if (media.video_codec)
        object["video_codec"] = *media.video_codec;
    if (media.audio_codec)
        object["audio_codec"] = *media.audio_codec;
    if (media.width && media.height) {
        object["width"] = *media.width;
        object["height"] = *media.height;
    }
    if (media.bitrate)
        object["bit_rate"] = double(*media.bitrate);
    if (media.frame_rate)
        object["frame_rate"] = *media.frame_rate;
    QJsonArray streams;
    for (const StreamInfo& stream : media.streams)
        streams.append(QJsonObject{{"index", stream.index}, {"kind", stream.kind}, {"codec", stream.codec}});
    object["streams"] = streams;
    return object;
}

// One file's description: its line as the window shows it, and its keyframes when asked.
bool describe(const QString& path, const Arguments& arguments, QJsonArray& described) {
    // A file that fails here, even at its keyframes after a good probe, adds nothing to the output
    // or the JSON array: only standard error names it.
    const Result<MediaInfo> probed = read_media(find_tools(), path);
    if (!probed) {
        say_error(path, probed.error());
        return false;
    }
    const MediaInfo& media = probed.value();
    QJsonObject object = media_json(media);
    QStringList times;
    if (arguments.keyframes) {
        const Result<KeyframeIndex> index = read_keyframes(find_tools(), path);
        if (!index) {
            say_error(path, index.error());
            return false;
        }
        QJsonArray seconds;
        for (const Keyframe& keyframe : index->keyframes()) {
            // Plain seconds for JSON, formatted times for the text.
            seconds.append(keyframe.time);
            times << format_time(keyframe.time);
        }
        object["keyframes"] = seconds;
    }
    if (arguments.json) {
        described.append(object);
        return true;
    }
    QString text = shown_path(path) + QStringLiteral("\n  ") + clean_outside_text(describe_media(media)) + u'\n';
    if (arguments.keyframes)
        text += QStringLiteral("  Keyframes: ") + (times.isEmpty() ? QStringLiteral("none") : times.join(u' ')) + u'\n';
    write_text(Stream::Out, text);
    return true;
}

int run_info(const Arguments& arguments) {
    QJsonArray described;
    // describe() stands before "&& all" in the loop: the other way round, the first failure would
    // keep the remaining files from being described.
    bool all = true;
    for (const QString& path : arguments.files)
        all = describe(path, arguments, described) && all;
    if (arguments.json)
        write_text(Stream::Out, QString::fromUtf8(QJsonDocument(described).toJson()));
    return all ? EXIT_ALL_SAVED : EXIT_SOME_FAILED;
}

// The folder results go to: --output, else the settings' output folder, else the default one.
QString output_folder(const Arguments& arguments, const UserSettings& settings) {
    // A relative folder counts from the current directory: "out" given in /srv becomes /srv/out.
    if (!arguments.output_dir.isEmpty())
        return QDir::toNativeSeparators(QFileInfo(arguments.output_dir).absoluteFilePath());
    return settings.output_dir.value_or(default_output_path());
}

// Runs one export through a session and waits for its end; a Ctrl+C meanwhile cancels it.
Outcome run_export(const ExportRequest& request, InterruptWatch& watch) {
    // Starts as a failure without a message, so an end that fills in nothing is reported as
    // "Export failed".
    Outcome outcome{request.media.path, false, {}, {}, {}};
    ExportSession session;
    ProgressLine line(shown_name(QFileInfo(request.media.path).fileName()));
    QEventLoop loop;
    QObject::connect(&session, &ExportSession::progress, [&](const ExportProgress& progress) { line.show(progress); });
    QObject::connect(&session, &ExportSession::refused, [&](const ExportRefusal& refusal) {
        outcome.message = refusal.message;
        loop.quit();
    });
    QObject::connect(&session, &ExportSession::finished, [&](const ExportReport& report) {
        outcome = {request.media.path, report.success, report.saved_path, report.message, report.warnings};
        loop.quit();
    });
    // Cancelling does not quit the loop itself; that waits for the session to report its end. With
    // the session as receiver, the connection goes when the session does, while the watch lives on
    // for the next file.
    QObject::connect(&watch, &InterruptWatch::interrupt, &session, &ExportSession::cancel);
    // A refusal known at once must return here: a quit() before exec() has no effect, so the loop
    // would start regardless.
    if (const std::optional<ExportRefusal> refusal = session.start(request)) {
        outcome.message = refusal->message;
        return outcome;
    }
    loop.exec();
    // Ends the bar's line before report() writes to the same stream.
    line.finish();
    return outcome;
}

// The request for one file, or why there is none: the file cannot be read, or its length is
// unknown and no End was given.
Result<ExportRequest> request_for(const QString& path, const Arguments& arguments, const Tools& tools,
                                  const QString& output_dir) {
    const Result<MediaInfo> probed = read_media(tools, path);
    if (!probed)
        return Failure{probed.error()};
    const MediaInfo& media = probed.value();
    // A length of zero or less counts as unknown. It matters only when the end has to come from
    // it.
    if (!arguments.end && media.duration <= 0.0)
        return Failure{QStringLiteral("The file's length is unknown: give --end.")};
    // A missing start is 0 and a missing end the file's length: --start 10 alone on a 60-second
    // file asks for 10 to 60.
    ExportRequest request{media,
                          arguments.start.value_or(0.0),
                          arguments.end.value_or(media.duration),
                          arguments.mode,
                          {},
                          output_dir,
                          tools,
                          {}};
    if (arguments.preset)
        request.preset = *arguments.preset;
    return request;
}

void report(const Outcome& outcome, const Arguments& arguments, QJsonArray& reported) {
    // Failures go into the array too, and on to standard error as well, so a script reading JSON
    // still leaves the reason visible.
    if (arguments.json)
        reported.append(outcome_json(outcome));
    if (!outcome.success) {
        say_error(outcome.input, outcome.message.isEmpty() ? QStringLiteral("Export failed") : outcome.message);
        return;
    }
    // Warnings do not make a failure: the file counts as saved and the exit status stays as it
    // was.
    if (!outcome.warnings.isEmpty())
        say_error(outcome.input, QStringLiteral("saved with warnings from FFmpeg:\n") + outcome.warnings);
    if (!arguments.json)
        print_saved(outcome.saved);
}

int run_exports(const Arguments& arguments) {
    // Made before the settings and tools are read, so that a Ctrl+C from here on goes to the
    // watch.
    InterruptWatch watch;
    // Read, never written: the window is the one that changes settings.
    const UserSettings settings = load_user_settings();
    const Tools tools = find_tools(settings);
    const QString output_dir = output_folder(arguments, settings);
    QJsonArray reported;
    bool all = true;
    for (const QString& path : arguments.files) {
        if (watch.interrupted())
            break;
        Result<ExportRequest> request = request_for(path, arguments, tools, output_dir);
        // Checked again because an interrupt noticed while probing came before there was a session
        // to cancel.
        if (watch.interrupted())
            break;
        const Outcome outcome =
            request ? run_export(request.value(), watch) : Outcome{path, false, {}, request.error(), {}};
        // An export that was saved despite the interrupt is still reported; a cancelled one is
        // not. With three files and a Ctrl+C that stops the second, only the first is reported and
        // the third is never opened.
        if (watch.interrupted() && !outcome.success)
            break;
        all = outcome.success && all;
        report(outcome, arguments, reported);
    }
    // Written after an interrupt too, so the array still lists the files reported until then.
    if (arguments.json)
        write_text(Stream::Out, QString::fromUtf8(QJsonDocument(reported).toJson()));
    if (watch.interrupted()) {
        write_text(Stream::Error, QStringLiteral("Interrupted: the export under way was stopped and removed.\n"));
        return EXIT_INTERRUPTED;
    }
    return all ? EXIT_ALL_SAVED : EXIT_SOME_FAILED;
}

} // namespace

int run(const Arguments& arguments) {
    switch (arguments.command) {
    case Command::Help: write_text(Stream::Out, usage_text()); return EXIT_ALL_SAVED;
    case Command::Version: write_text(Stream::Out, QStringLiteral("velmora-cli %1\n").arg(APP_VERSION)); return 0;
    case Command::Info: return run_info(arguments);
    case Command::Cut:
    case Command::Convert: break;
    }
    // Cut and Convert share this path, as their difference already lies in the arguments' mode and
    // preset. A new command without a case above would end up here as well.
    return run_exports(arguments);
}

} // namespace velmora::cli
