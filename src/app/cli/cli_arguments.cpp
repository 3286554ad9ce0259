/*
 * Turns the words of a command line into an Arguments value, or into a Failure whose text can be
 * shown to the user. The first word picks the command, and OptionReader then walks the remaining
 * words, storing files and option values as it meets them. Rules that depend on several options
 * together wait for check_complete, because options may come in any order. The command has to be
 * stored before the walk, since it decides which options are accepted. The usage text is built
 * from the same preset and choice lists that the options are checked against, so the two stay in
 * step.
 */
#include "cli_arguments.h"

#include "error.h"
#include "timecode.h"

#include <algorithm>
#include <functional>

namespace velmora::cli {

namespace {

// The format names --format takes: each preset's extension without its dot.
QString format_name(const ConvertPreset& preset) {
    return preset.extension.mid(1);
}

// The names keep the order of CONVERT_PRESETS, which is the order shown both in error messages and
// in the usage text.
QStringList format_names() {
    QStringList names;
    for (const ConvertPreset& preset : CONVERT_PRESETS)
        names << format_name(preset);
    return names;
}

// Turns the InvalidValue that parse_time throws into a Failure naming the option, so the callers
// here handle one kind of error. Any other exception passes through.
Result<double> time_value(const QString& option, const QString& text) {
    try {
        return parse_time(text);
    } catch (const InvalidValue&) {
        // Passing both strings to one arg() call fills the markers in a single pass, so a "%1"
        // typed by the user is not replaced in turn.
        return Failure{QStringLiteral("%1 %2 is not a time: use MM:SS.ms, HH:MM:SS.ms or seconds.").arg(option, text)};
    }
}

// "1:05..1:30" and the like: two times around "..".
Result<Segment> range_value(const QString& text) {
    // The first ".." splits the text: in "1:05..1:30" it is at 4, so the halves are left(4),
    // "1:05", and mid(6), "1:30". A single decimal point does not count, so "1.5..2" splits at 3.
    const qsizetype dots = text.indexOf(QStringLiteral(".."));
    if (dots < 0)
        return Failure{QStringLiteral("--range %1 is not START..END.").arg(text.left(80))};
    const Result<double> start = time_value(QStringLiteral("--range"), text.left(dots));
    const Result<double> end = time_value(QStringLiteral("--range"), text.mid(dots + 2));
    // Both halves have been read by now, and when both are bad the start is the one reported. If
    // the start is good, the failure must be the end's, so error() is only asked of a failed
    // result.
    if (!start || !end)
        return Failure{start ? end.error() : start.error()};
    // Equal times are refused too, so a range that gets through has a length above zero.
    if (end.value() <= start.value())
        return Failure{QStringLiteral("--range %1: End time must be after start time.").arg(text.left(80))};
    return Segment{start.value(), end.value(), {}};
}

// Accepts a whole number that is in the allowed list; an empty list lets every number through. The
// refusal quotes at most 40 characters of the input and lists the choices.
Result<int> whole_value(const QString& option, const QString& text, const std::vector<int>& allowed) {
    bool number = false;
    // A failed conversion also yields 0, so the flag is what tells "720p" from a real "0".
    const int value = text.toInt(&number);
    if (number && (allowed.empty() || std::ranges::find(allowed, value) != allowed.end()))
        return value;
    QStringList names;
    for (const int each : allowed)
        names << QString::number(each);
    return Failure{
        QStringLiteral("%1 %2 is not one of %3.").arg(option, text.left(40), names.join(QStringLiteral(", ")))};
}

// Matches the whole word and its case, so "Cut" is not a command. The caller passes only the first
// word, which means --help, -h and --version work in that place alone.
std::optional<Command> command_named(const QString& word) {
    if (word == QLatin1String("info"))
        return Command::Info;
    if (word == QLatin1String("cut"))
        return Command::Cut;
    if (word == QLatin1String("convert"))
        return Command::Convert;
    if (word == QLatin1String("help") || word == QLatin1String("--help") || word == QLatin1String("-h"))
        return Command::Help;
    if (word == QLatin1String("--version"))
        return Command::Version;
    return std::nullopt;
}

// Reads the option at arguments[at] (and its value), or says why it cannot be read.
class OptionReader {
public:
    // Keeps references to both arguments, so they must outlive the reader. parsed.command must
    // already be set, because the option checks read it.
    OptionReader(const QStringList& arguments, Arguments& parsed) : _arguments(arguments), _parsed(parsed) {}

    Result<> read() {
        // Word 0 is the command, so the walk starts at 1. The index is a member because value()
        // moves it on: in "cut a.mp4 --start 5" the option is at 2, value() steps to 3, and the
        // loop goes on at 4 without taking "5" for a file.
        for (_at = 1; _at < _arguments.size(); ++_at) {
            const QString& word = _arguments[_at];
            // A lone "-" counts as a file, while any other word with a leading dash is tried as an
            // option until "--" has been seen. After that even "--json" is a file name.
            if (_files_only || !word.startsWith(u'-') || word == QLatin1String("-")) {
                _parsed.files << word;
            } else if (word == QLatin1String("--")) {
                _files_only = true;
            } else if (Result<> read = option(word); !read) {
                return read;
            }
        }
        return {};
    }

private:
    // The word after the option; another option there means the value was left out.
    Result<QString> value(const QString& option) {
        // Only a leading "--" is taken for another option. A value with a single dash, such as
        // "-5", is handed on and left to the option's own check.
        if (_at + 1 >= _arguments.size() || _arguments[_at + 1].startsWith(QLatin1String("--")))
            return Failure{option + QStringLiteral(" needs a value.")};
        return _arguments[++_at];
    }

    // Writes to the target only once the time has been read, so a failure leaves it as it was.
    // Giving the option twice keeps the last time.
    Result<> time_option(const QString& option, std::optional<double>& into) {
        const Result<QString> text = value(option);
        if (!text)
            return Failure{text.error()};
        const Result<double> seconds = time_value(option, text.value());
        if (!seconds)
            return Failure{seconds.error()};
        into = seconds.value();
        return {};
    }

    Result<> mode_option(ExportMode mode) {
        if (_parsed.command != Command::Cut)
            return Failure{QStringLiteral("--lossless, --reencode and --frame-accurate belong to cut.")};
        // Repeating the same mode is harmless; only two different ones conflict. The flag is
        // needed because the mode field alone cannot show whether an option set it.
        if (_mode_given && _parsed.mode != mode)
            return Failure{QStringLiteral("Choose one of --lossless, --reencode and --frame-accurate.")};
        _parsed.mode = mode;
        _mode_given = true;
        return {};
    }

    Result<> format_option() {
        // Checked before the value is read, so with another command the user hears that the option
        // does not belong there, not that its value is missing or wrong.
        if (_parsed.command != Command::Convert)
            return Failure{QStringLiteral("--format belongs to convert.")};
        const Result<QString> name = value(QStringLiteral("--format"));
        if (!name)
            return Failure{name.error()};
        // The search compares the lower-cased input with format_name of each preset, so "MP4"
        // finds the preset whose extension is ".mp4". Typing the dot as well finds nothing.
        const auto preset = std::ranges::find(CONVERT_PRESETS, name->toLower(), format_name);
        if (preset == CONVERT_PRESETS.end())
            return Failure{QStringLiteral("--format %1 is not one of %2.")
                               .arg(name.value(), format_names().join(QStringLiteral(", ")))};
        _parsed.preset = *preset;
        return {};
    }

    Result<> range_option() {
        const Result<QString> text = value(QStringLiteral("--range"));
        if (!text)
            return Failure{text.error()};
        const Result<Segment> range = range_value(text.value());
        if (!range)
            return Failure{range.error()};
        // Each --range adds to the list in the order given, unlike --start and --end, where a
        // repeat replaces the earlier value.
        _parsed.ranges.push_back(range.value());
        return {};
    }

    Result<> tracks_option() {
        const Result<QString> text = value(QStringLiteral("--tracks"));
        if (!text)
            return Failure{text.error()};
        const Result<TrackSelection> selection = parse_track_selection(text.value());
        if (!selection)
            return Failure{QStringLiteral("--tracks: ") + selection.error()};
        _parsed.tracks = selection.value();
        return {};
    }

    // A whole number among the allowed ones, into the quality.
    Result<> number_option(const QString& option, const std::vector<int>& allowed,
                           const std::function<void(int)>& set) {
        // The setter runs only after the command, the value and the allowed list have all been
        // checked, so a refused number leaves the quality unchanged. It is called before this
        // method returns, which is why callers may pass lambdas that capture local references.
        if (_parsed.command != Command::Convert)
            return Failure{option + QStringLiteral(" belongs to convert.")};
        const Result<QString> text = value(option);
        if (!text)
            return Failure{text.error()};
        const Result<int> number = whole_value(option, text.value(), allowed);
        if (!number)
            return Failure{number.error()};
        set(number.value());
        return {};
    }

    Result<> quality_option() {
        if (_parsed.command != Command::Convert)
            return Failure{QStringLiteral("--quality belongs to convert.")};
        const Result<QString> text = value(QStringLiteral("--quality"));
        if (!text)
            return Failure{text.error()};
        const QString name = text->toLower();
        // The empty optional in the last arm makes the whole chain an optional, so an unknown name
        // ends up as no value instead of some default quality.
        const std::optional<VideoQuality> quality = name == QLatin1String("same")    ? VideoQuality::Source
                                                    : name == QLatin1String("high")  ? VideoQuality::High
                                                    : name == QLatin1String("small") ? VideoQuality::Small
                                                                                     : std::optional<VideoQuality>();
        if (!quality)
            return Failure{QStringLiteral("--quality %1 is not one of same, high, small.").arg(text->left(40))};
        _parsed.quality.video = *quality;
        return {};
    }

    // The options of several ranges, tracks and quality; none when the word is none of them.
    std::optional<Result<>> choice_option(const QString& word) {
        // The result has two layers: an empty optional means the word is not one of these options,
        // while a filled one means it was recognised and holds either success or the Failure to
        // report.
        ConvertQuality& quality = _parsed.quality;
        if (word == QLatin1String("--range"))
            return range_option();
        // The comma runs the assignment first and then returns a successful Result, which the
        // return type wraps in the optional. The other plain switches below work the same way.
        if (word == QLatin1String("--cut-out"))
            return _parsed.cut_out = true, Result<>();
        if (word == QLatin1String("--join"))
            return _parsed.join = true, Result<>();
        if (word == QLatin1String("--time-code-names"))
            return _parsed.naming = OutputNaming::TimeCodes, Result<>();
        if (word == QLatin1String("--tracks"))
            return tracks_option();
        if (word == QLatin1String("--quality"))
            return quality_option();
        if (word == QLatin1String("--max-height"))
            return number_option(word, max_height_choices(), [&](int value) { quality.max_height = value; });
        if (word == QLatin1String("--frame-rate"))
            return number_option(word, frame_rate_choices(), [&](int value) { quality.frame_rate = value; });
        if (word == QLatin1String("--audio-bitrate"))
            return number_option(word, audio_kbps_choices(), [&](int value) { quality.audio_kbps = value; });
        if (word == QLatin1String("--gif-width"))
            return number_option(word, gif_width_choices(), [&](int value) { quality.gif_width = value; });
        if (word == QLatin1String("--gif-fps"))
            return number_option(word, gif_fps_choices(), [&](int value) { quality.gif_fps = value; });
        return std::nullopt;
    }

    Result<> option(const QString& word) {
        const bool exports = _parsed.command == Command::Cut || _parsed.command == Command::Convert;
        // Only cut and convert get these options. With info, a word such as --range falls through
        // to the last branch and is reported as not being an option of info.
        if (exports) {
            // A filled optional ends the lookup even when it holds a Failure; otherwise a known
            // option with a bad value would be reported as unknown.
            if (std::optional<Result<>> chosen = choice_option(word))
                return *chosen;
        }
        if (word == QLatin1String("--json")) {
            _parsed.json = true;
        } else if (word == QLatin1String("--keyframes") && _parsed.command == Command::Info) {
            // The command is part of the condition, so --keyframes with cut drops to the final
            // else and gets the general message. The mode options and --format are matched for
            // every command instead, and their own methods explain where they belong.
            _parsed.keyframes = true;
        } else if (word == QLatin1String("--start") && exports) {
            return time_option(word, _parsed.start);
        } else if (word == QLatin1String("--end") && exports) {
            return time_option(word, _parsed.end);
        } else if (word == QLatin1String("--output") && exports) {
            const Result<QString> folder = value(word);
            if (!folder)
                return Failure{folder.error()};
            _parsed.output_dir = folder.value();
        } else if (word == QLatin1String("--lossless")) {
            return mode_option(ExportMode::Lossless);
        } else if (word == QLatin1String("--reencode")) {
            return mode_option(ExportMode::Reencode);
        } else if (word == QLatin1String("--frame-accurate")) {
            return mode_option(ExportMode::FrameAccurate);
        } else if (word == QLatin1String("--format")) {
            return format_option();
        } else {
            return Failure{QStringLiteral("%1 is not an option of %2.").arg(word, _arguments.first())};
        }
        return {};
    }

    const QStringList& _arguments;
    Arguments& _parsed;
    // Index of the word being read; after value() succeeds it stands on the option's value.
    qsizetype _at = 1;
    bool _files_only = false;
    bool _mode_given = false;
};

// What each command needs besides its options.
Result<> check_complete(const Arguments& parsed) {
    // Runs after all words are read. For info this is the only test that can fail, as the reader
    // refuses it ranges, times, modes and formats.
    if (parsed.files.isEmpty())
        return Failure{QStringLiteral("Name at least one file.")};
    const bool ranges = !parsed.ranges.empty();
    // Rejecting the mix here lets the later checks treat ranges and the start and end pair as
    // alternatives.
    if (ranges && (parsed.start || parsed.end))
        return Failure{QStringLiteral("--range takes the place of --start and --end: give one or the other.")};
    if ((parsed.cut_out || parsed.join) && !ranges)
        return Failure{QStringLiteral("--cut-out and --join need --range.")};
    if (parsed.command == Command::Cut && !ranges && (!parsed.start || !parsed.end))
        return Failure{QStringLiteral("cut needs --start and --end, or --range.")};
    if (parsed.command == Command::Convert && !parsed.preset)
        return Failure{QStringLiteral("convert needs --format (%1).").arg(format_names().join(QStringLiteral(", ")))};
    // Reached with both times for cut, but convert may give just one or neither, so they are
    // compared only when both are there. Equal times fail, as they do for --range.
    if (parsed.start && parsed.end && *parsed.end <= *parsed.start)
        return Failure{QStringLiteral("End time must be after start time.")};
    return {};
}

} // namespace

// Expects the words after the program's name, with the command first. The first problem found is
// the one returned, and no partly filled Arguments comes back with it.
Result<Arguments> parse_arguments(const QStringList& arguments) {
    if (arguments.isEmpty())
        return Failure{QStringLiteral("Say what to do: info, cut or convert.")};
    const std::optional<Command> command = command_named(arguments.first());
    if (!command)
        return Failure{QStringLiteral("%1 is not a command: use info, cut or convert.").arg(arguments.first())};
    Arguments parsed;
    parsed.command = *command;
    // Help and version return before the options are read, so further words after them are ignored
    // and no file is required.
    if (*command == Command::Help || *command == Command::Version)
        return parsed;
    // Set before the reader runs; mode_option refuses every command but cut, so no option can
    // change this mode afterwards.
    if (*command == Command::Convert)
        parsed.mode = ExportMode::Convert;
    if (const Result<> read = OptionReader(arguments, parsed).read(); !read)
        return Failure{read.error()};
    if (const Result<> complete = check_complete(parsed); !complete)
        return Failure{complete.error()};
    return parsed;
}

namespace {

// Joins the choices the way the usage text writes alternatives: 1, 2 and 3 become "1|2|3".
QString numbers_text(const std::vector<int>& numbers) {
    QStringList texts;
    for (const int number : numbers)
        texts << QString::number(number);
    return texts.join(u'|');
}

} // namespace

// The six strings passed to arg() fill %1 to %6 by position, so a new marker in the text needs its
// argument at the matching place.
QString usage_text() {
    return QStringLiteral("Usage:\n"
                          "  velmora-cli info FILE... [--keyframes] [--json]\n"
                          "  velmora-cli cut FILE... (--start TIME --end TIME | --range TIME..TIME...)\n"
                          "                          [--lossless | --reencode | --frame-accurate] [CHOICES] [--json]\n"
                          "  velmora-cli convert FILE... --format %1\n"
                          "                              [--start TIME] [--end TIME | --range TIME..TIME...]\n"
                          "                              [--quality same|high|small] [--max-height %2]\n"
                          "                              [--frame-rate %3] [--audio-bitrate %4]\n"
                          "                              [--gif-width %5] [--gif-fps %6] [CHOICES] [--json]\n"
                          "CHOICES: [--cut-out] [--join] [--tracks v:0,a:1,s:0] [--time-code-names] [--output FOLDER]\n"
                          "\n"
                          "TIME is MM:SS.mmm, HH:MM:SS.mmm or seconds. FILE may be a folder: its media files are\n"
                          "exported. --range is repeatable: one file each, or one joined file with --join; with\n"
                          "--cut-out the ranges are removed and the rest is kept. --tracks keeps the tracks named as\n"
                          "ffmpeg names them (v video, a audio, s subtitles, counted from 0). Results go to FOLDER,\n"
                          "else to the output folder of Velmora's settings, and never replace a file. Each saved\n"
                          "file's path is printed.\n"
                          "Exit status: 0 all saved, 1 any failed, 2 bad arguments, 130 interrupted.\n")
        .arg(format_names().join(u'|'), numbers_text(max_height_choices()), numbers_text(frame_rate_choices()),
             numbers_text(audio_kbps_choices()), numbers_text(gif_width_choices()), numbers_text(gif_fps_choices()));
}

} // namespace velmora::cli
