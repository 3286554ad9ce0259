#include "cli_arguments.h"

#include "error.h"
#include "timecode.h"

#include <algorithm>

namespace velmora::cli {

namespace {

// The format names --format takes: each preset's extension without its dot.
QString format_name(const ConvertPreset& preset) {
    return preset.extension.mid(1);
}

QStringList format_names() {
    QStringList names;
    for (const ConvertPreset& preset : CONVERT_PRESETS)
        names << format_name(preset);
    return names;
}

Result<double> time_value(const QString& option, const QString& text) {
    try {
        return parse_time(text);
    } catch (const InvalidValue&) {
        return Failure{QStringLiteral("%1 %2 is not a time: use MM:SS.ms, HH:MM:SS.ms or seconds.").arg(option, text)};
    }
}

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
    OptionReader(const QStringList& arguments, Arguments& parsed) : _arguments(arguments), _parsed(parsed) {}

    Result<> read() {
        for (_at = 1; _at < _arguments.size(); ++_at) {
            const QString& word = _arguments[_at];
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
        if (_at + 1 >= _arguments.size() || _arguments[_at + 1].startsWith(QLatin1String("--")))
            return Failure{option + QStringLiteral(" needs a value.")};
        return _arguments[++_at];
    }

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
        if (_mode_given && _parsed.mode != mode)
            return Failure{QStringLiteral("Choose one of --lossless, --reencode and --frame-accurate.")};
        _parsed.mode = mode;
        _mode_given = true;
        return {};
    }

    Result<> format_option() {
        if (_parsed.command != Command::Convert)
            return Failure{QStringLiteral("--format belongs to convert.")};
        const Result<QString> name = value(QStringLiteral("--format"));
        if (!name)
            return Failure{name.error()};
        const auto preset = std::ranges::find(CONVERT_PRESETS, name->toLower(), format_name);
        if (preset == CONVERT_PRESETS.end())
            return Failure{QStringLiteral("--format %1 is not one of %2.")
                               .arg(name.value(), format_names().join(QStringLiteral(", ")))};
        _parsed.preset = *preset;
        return {};
    }

    Result<> option(const QString& word) {
        const bool exports = _parsed.command == Command::Cut || _parsed.command == Command::Convert;
        if (word == QLatin1String("--json")) {
            _parsed.json = true;
        } else if (word == QLatin1String("--keyframes") && _parsed.command == Command::Info) {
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
    qsizetype _at = 1;
    bool _files_only = false;
    bool _mode_given = false;
};

// What each command needs besides its options.
Result<> check_complete(const Arguments& parsed) {
    if (parsed.files.isEmpty())
        return Failure{QStringLiteral("Name at least one file.")};
    if (parsed.command == Command::Cut && (!parsed.start || !parsed.end))
        return Failure{QStringLiteral("cut needs --start and --end.")};
    if (parsed.command == Command::Convert && !parsed.preset)
        return Failure{QStringLiteral("convert needs --format (%1).").arg(format_names().join(QStringLiteral(", ")))};
    if (parsed.start && parsed.end && *parsed.end <= *parsed.start)
        return Failure{QStringLiteral("End time must be after start time.")};
    return {};
}

} // namespace

Result<Arguments> parse_arguments(const QStringList& arguments) {
    if (arguments.isEmpty())
        return Failure{QStringLiteral("Say what to do: info, cut or convert.")};
    const std::optional<Command> command = command_named(arguments.first());
    if (!command)
        return Failure{QStringLiteral("%1 is not a command: use info, cut or convert.").arg(arguments.first())};
    Arguments parsed;
    parsed.command = *command;
    if (*command == Command::Help || *command == Command::Version)
        return parsed;
    if (*command == Command::Convert)
        parsed.mode = ExportMode::Convert;
    if (const Result<> read = OptionReader(arguments, parsed).read(); !read)
        return Failure{read.error()};
    if (const Result<> complete = check_complete(parsed); !complete)
        return Failure{complete.error()};
    return parsed;
}

QString usage_text() {
    return QStringLiteral(
               "Usage:\n"
               "  velmora-cli info FILE... [--keyframes] [--json]\n"
               "  velmora-cli cut FILE... --start TIME --end TIME [--lossless | --reencode | --frame-accurate]\n"
               "                          [--output FOLDER] [--json]\n"
               "  velmora-cli convert FILE... --format %1 [--start TIME] [--end TIME]\n"
               "                              [--output FOLDER] [--json]\n"
               "\n"
               "TIME is MM:SS.mmm, HH:MM:SS.mmm or seconds. Results go to FOLDER, else to the output folder of\n"
               "Velmora's settings, and never replace a file. Each saved file's path is printed.\n"
               "Exit status: 0 all saved, 1 any failed, 2 bad arguments, 130 interrupted.\n")
        .arg(format_names().join(u'|'));
}

} // namespace velmora::cli
