#include "config.h"

#include "error.h"
#include "json_text.h"
#include "number_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

namespace velmora {

const QString APP_NAME = QStringLiteral("Velmora");
const QString APP_VERSION = QStringLiteral(VELMORA_VERSION); // set once, in cmake/velmora.cmake
const QString COMPANY = QStringLiteral("Tobrisk Apps");
const QString PUBLISHER_URL = QStringLiteral("https://tobrisk-apps.example/");
const QString DOWNLOAD_BASE = PUBLISHER_URL + QStringLiteral("Pc%20apps/Velmora/");
const QString UPDATE_URL = qEnvironmentVariableIsSet("VELMORA_UPDATE_URL")
                               ? qEnvironmentVariable("VELMORA_UPDATE_URL")
                               : DOWNLOAD_BASE + QStringLiteral("version.json");

#ifdef Q_OS_WIN
const QString FFMPEG_FILE = QStringLiteral("ffmpeg.exe");
const QString FFPROBE_FILE = QStringLiteral("ffprobe.exe");
#else
const QString FFMPEG_FILE = QStringLiteral("ffmpeg");
const QString FFPROBE_FILE = QStringLiteral("ffprobe");
#endif

namespace {

#ifdef Q_OS_WIN
const char* const LINE_BREAK = "\r\n";
#else
const char* const LINE_BREAK = "\n";
#endif

// Deeper files are treated as damaged: copying and writing the settings walk them recursively.
constexpr int MAX_SETTINGS_DEPTH = 256;

QString join(const QString& folder, const QString& name) {
    return QDir::toNativeSeparators(folder.isEmpty() ? name : QDir(folder).filePath(name));
}

// Any entry counts, a folder or a dangling link too: only its name decides.
bool has_entry(const QString& folder, const QString& name) {
    const QFileInfo entry(QDir(folder).filePath(name));
    return entry.exists() || entry.isSymLink();
}

// The resource root and the program's own folder, in native form.
struct Roots {
    QString app_root;
    QString install_dir;
};

// Only a program that runs inside the folder it was built in (a developer's build, the tests)
// takes its resources from the source tree. A copied or installed one never looks at a path of
// the machine it was built on, where anybody may have put a program called ffmpeg since.
bool runs_in_its_build_folder(const QString& exe_folder) {
    const QString build = QFileInfo(QStringLiteral(VELMORA_BUILD_DIR)).canonicalFilePath();
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity names = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity names = Qt::CaseSensitive;
#endif
    return !build.isEmpty() && (exe_folder.compare(build, names) == 0 || exe_folder.startsWith(build + u'/', names));
}

// Without an application object the program's folder is unknown, and there is no resource root.
Roots roots() {
    if (!QCoreApplication::instance())
        return {};
    const QString exe_path = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    const QDir exe_folder(exe_path);
    // A Linux install puts the resources under share/; an unzipped Windows folder keeps them beside the executable.
    for (const QString& root : {exe_folder.filePath(QStringLiteral("../share/velmora")), exe_folder.path()}) {
        if (QFileInfo(QDir(root).filePath(QStringLiteral("assets"))).isDir())
            return {QDir::toNativeSeparators(QDir::cleanPath(root)), QDir::toNativeSeparators(exe_path)};
    }
    if (runs_in_its_build_folder(exe_path)) {
        const QString source = QDir::toNativeSeparators(QStringLiteral(VELMORA_SOURCE_DIR));
        return {source, source};
    }
    return {QDir::toNativeSeparators(exe_path), QDir::toNativeSeparators(exe_path)};
}

QString data_folder_parent() {
    if (qEnvironmentVariableIsSet("LOCALAPPDATA"))
        return qEnvironmentVariable("LOCALAPPDATA");
#ifdef Q_OS_WIN
    return QDir(home_dir()).filePath(QStringLiteral("AppData/Local"));
#else
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    return xdg.isEmpty() ? QDir(home_dir()).filePath(QStringLiteral(".local/share")) : xdg;
#endif
}

// --- Settings text ------------------------------------------------------------------------------

void append_hex_escape(QByteArray& out, char16_t unit) {
    out += "\\u";
    out += QByteArray::number(unit, 16).rightJustified(4, '0');
}

void append_string(QByteArray& out, const std::string& utf8) {
    out += '"';
    for (const QChar c : detail::json_text(utf8)) {
        const char16_t unit = c.unicode();
        switch (unit) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        default:
            // UTF-16 units, so a character beyond the BMP comes out as its surrogate pair.
            if (unit >= u' ' && unit <= u'~')
                out += static_cast<char>(unit);
            else
                append_hex_escape(out, unit);
        }
    }
    out += '"';
}

void append_value(QByteArray& out, const Settings& value, int depth);

void append_line_start(QByteArray& out, int depth) {
    out += LINE_BREAK;
    out += QByteArray(2 * depth, ' ');
}

template <typename Items, typename AppendItem>
void append_container(QByteArray& out, const Items& items, char open, char close, int depth, AppendItem append_item) {
    out += open;
    if (items.begin() != items.end()) {
        bool first = true;
        for (const auto& item : items) {
            if (!first)
                out += ',';
            first = false;
            append_line_start(out, depth + 1);
            append_item(item);
        }
        append_line_start(out, depth);
    }
    out += close;
}

void append_value(QByteArray& out, const Settings& value, int depth) {
    switch (value.type()) {
    case Settings::value_t::object:
        append_container(out, value.items(), '{', '}', depth, [&](const auto& member) {
            append_string(out, member.key());
            out += ": ";
            append_value(out, member.value(), depth + 1);
        });
        break;
    case Settings::value_t::array:
        append_container(out, value, '[', ']', depth,
                         [&](const Settings& item) { append_value(out, item, depth + 1); });
        break;
    case Settings::value_t::string: append_string(out, value.get_ref<const std::string&>()); break;
    case Settings::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Settings::value_t::number_integer: out += QByteArray::number(value.get<qint64>()); break;
    case Settings::value_t::number_unsigned: out += QByteArray::number(value.get<quint64>()); break;
    case Settings::value_t::number_float:
        // JSON has no text for infinity or not-a-number.
        out += std::isfinite(value.get<double>()) ? number_text(value.get<double>()).toLatin1() : QByteArray("null");
        break;
    default: out += "null";
    }
}

// A buffered QFileDevice takes a short write (a full disk, a size limit) for success and would
// commit a cut-off file. Writing the rest makes the system name the reason; without commit() the
// temporary file is dropped and the old settings stay.
bool wrote_all(QSaveFile& file, const QByteArray& bytes) {
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

Result<QString> make_folder(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    if (QFileInfo(path).isDir())
        return native;
#ifdef Q_OS_WIN
    const std::filesystem::path folder(path.toStdWString());
#else
    // The bytes Qt itself names the file with; a conversion of the text could throw.
    const std::filesystem::path folder(QFile::encodeName(path).toStdString());
#endif
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Whoever made it: another copy of the program may have created a level in between, which
    // some implementations report as an error.
    if (!QFileInfo(path).isDir()) {
        const QString reason = error ? QString::fromStdString(error.message()) : QStringLiteral("a file is in the way");
        return Failure{QStringLiteral("Cannot create the folder %1: %2").arg(native, reason)};
    }
    return native;
}

namespace {

QString folder_or_throw(const QString& path) {
    Result<QString> folder = make_folder(path);
    if (!folder)
        throw Error(folder.error());
    return std::move(folder).value();
}

} // namespace

QString home_dir() {
#ifdef Q_OS_WIN
    if (const QString profile = qEnvironmentVariable("USERPROFILE"); !profile.isEmpty())
        return QDir::toNativeSeparators(profile);
#endif
    return QDir::toNativeSeparators(QDir::homePath());
}

QString app_root() {
    return roots().app_root;
}

QString install_dir() {
    return roots().install_dir;
}

QString user_data_dir() {
    return folder_or_throw(join(data_folder_parent(), APP_NAME));
}

QString settings_path() {
    return join(user_data_dir(), QStringLiteral("settings.json"));
}

QString default_output_dir() {
    return folder_or_throw(default_output_path());
}

QString default_output_path() {
    return join(home_dir(), QStringLiteral("Videos/") + APP_NAME);
}

QByteArray serialize_settings(const Settings& settings) {
    QByteArray out;
    append_value(out, settings, 0);
    return out;
}

Settings parse_settings(const QByteArray& bytes) {
    // The file format has no byte-order mark.
    if (detail::starts_with_byte_order_mark(bytes))
        return Settings::object();
    bool too_deep = false;
    const Settings::parser_callback_t watch_depth = [&](int depth, Settings::parse_event_t, Settings&) {
        too_deep = too_deep || depth > MAX_SETTINGS_DEPTH;
        return !too_deep;
    };
    Settings parsed = Settings::parse(bytes.constBegin(), bytes.constEnd(), watch_depth, false);
    if (too_deep || !parsed.is_object())
        return Settings::object();
    return parsed;
}

Settings load_settings() {
    QFile file(settings_path());
    if (!file.open(QIODevice::ReadOnly))
        return Settings::object();
    return parse_settings(file.readAll());
}

Settings load_settings_or_defaults() {
    try {
        return load_settings();
    } catch (const Error&) {
        return Settings::object();
    }
}

void save_settings(const Settings& settings) {
    const QString path = settings_path();
    QSaveFile file(path);
    const bool saved = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                       wrote_all(file, serialize_settings(settings)) && file.commit();
    if (!saved)
        throw Error(QStringLiteral("Cannot save the settings to %1: %2").arg(path, file.errorString()));
}

void save_setting(const char* key, Settings value) {
    Settings settings = load_settings();
    settings[key] = std::move(value);
    save_settings(settings);
}

std::optional<QString> text_setting(const Settings& settings, const char* key) {
    return detail::string_member(settings, key);
}

namespace {

const char* const QUALITY_KEY = "convert_quality";
const char* const NAMING_KEY = "output_names";
const char* const TIME_CODE_NAMES = "time codes";

// The member's whole number when it is one of the allowed values.
std::optional<int> allowed_number(const Settings& object, const char* key, const std::vector<int>& allowed) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_number_integer())
        return std::nullopt;
    const auto value = member->get<long long>();
    const auto found = std::ranges::find(allowed, value);
    return found == allowed.end() ? std::nullopt : std::optional<int>(*found);
}

std::string format_key(const QString& extension) {
    return extension.mid(extension.startsWith(u'.') ? 1 : 0).toLower().toStdString();
}

} // namespace

ConvertQuality quality_setting(const Settings& settings, const QString& extension) {
    ConvertQuality quality;
    const auto all = settings.find(QUALITY_KEY);
    if (all == settings.end() || !all->is_object())
        return quality;
    const auto entry = all->find(format_key(extension));
    if (entry == all->end() || !entry->is_object())
        return quality;
    if (const std::optional<QString> name = text_setting(*entry, "video"))
        quality.video = video_quality_named(*name).value_or(VideoQuality::Source);
    quality.max_height = allowed_number(*entry, "max_height", max_height_choices());
    quality.frame_rate = allowed_number(*entry, "frame_rate", frame_rate_choices());
    quality.audio_kbps = allowed_number(*entry, "audio_kbps", audio_kbps_choices());
    quality.gif_width = allowed_number(*entry, "gif_width", gif_width_choices()).value_or(quality.gif_width);
    quality.gif_fps = allowed_number(*entry, "gif_fps", gif_fps_choices()).value_or(quality.gif_fps);
    return quality;
}

void save_quality_setting(const QString& extension, const ConvertQuality& quality) {
    Settings settings = load_settings();
    Settings& all = settings[QUALITY_KEY];
    if (!all.is_object())
        all = Settings::object();
    Settings entry = Settings::object();
    entry["video"] = video_quality_name(quality.video).toStdString();
    for (const auto& [key, value] :
         {std::pair{"max_height", quality.max_height}, std::pair{"frame_rate", quality.frame_rate},
          std::pair{"audio_kbps", quality.audio_kbps}}) {
        if (value)
            entry[key] = *value;
    }
    entry["gif_width"] = quality.gif_width;
    entry["gif_fps"] = quality.gif_fps;
    all[format_key(extension)] = std::move(entry);
    save_settings(settings);
}

OutputNaming naming_setting(const Settings& settings) {
    return text_setting(settings, NAMING_KEY) == QLatin1String(TIME_CODE_NAMES) ? OutputNaming::TimeCodes
                                                                                : OutputNaming::Suffix;
}

void save_naming_setting(OutputNaming naming) {
    save_setting(NAMING_KEY, naming == OutputNaming::TimeCodes ? TIME_CODE_NAMES : "suffix");
}

bool update_check_wanted(const Settings& settings) {
    const auto entry = settings.find("check_updates");
    if (entry == settings.end())
        return true;
    const Settings& value = *entry;
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string())
        return !value.get_ref<const std::string&>().empty();
    return !value.empty(); // an array or an object
}

std::optional<QString> ffmpeg_dir(const Settings& settings) {
    QStringList candidates;
    if (const auto chosen = text_setting(settings, "ffmpeg_path"); chosen && !chosen->isEmpty())
        candidates << *chosen;
    const Roots found = roots();
    for (const QString& root : {found.install_dir, found.app_root}) {
        if (!root.isEmpty())
            candidates << join(root, QStringLiteral("ffmpeg"));
    }
    if (const QString from_environment = qEnvironmentVariable("VELMORA_FFMPEG"); !from_environment.isEmpty())
        candidates << from_environment;
    for (const QString& folder : candidates) {
        if (has_entry(folder, FFMPEG_FILE))
            return QDir::toNativeSeparators(folder);
    }
    return std::nullopt;
}

std::optional<QString> ffmpeg_dir() {
    return ffmpeg_dir(load_settings());
}

// The found folder is known to hold ffmpeg; ffprobe may still be missing from it.
Tools find_tools(const Settings& settings) {
    const std::optional<QString> folder = ffmpeg_dir(settings);
    if (!folder)
        return {FFMPEG_FILE, FFPROBE_FILE};
    return {join(*folder, FFMPEG_FILE), has_entry(*folder, FFPROBE_FILE) ? join(*folder, FFPROBE_FILE) : FFPROBE_FILE};
}

Tools find_tools() {
    return find_tools(load_settings());
}

QString ffmpeg_exe() {
    return find_tools().ffmpeg;
}

QString ffprobe_exe() {
    return find_tools().ffprobe;
}

} // namespace velmora
