#include "config.h"

#include "error.h"
#include "file_names.h"
#include "json_text.h"
#include "number_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
// Longer than any path a system takes (Windows' longest), so no folder it could name is lost.
constexpr qsizetype MAX_PATH_SETTING = 32767;
// Names a damaged file may be kept under in one second, before keeping it aside gives up.
constexpr int ASIDE_ATTEMPTS = 100;

// The keys of the typed settings, each named once.
const char* const CHECK_UPDATES_KEY = "check_updates";
struct TextField {
    const char* key;
    std::optional<QString> UserSettings::*member;
};
const TextField TEXT_FIELDS[] = {
    {"output_dir", &UserSettings::output_dir},
    {"ffmpeg_path", &UserSettings::ffmpeg_path},
    {"last_input_dir", &UserSettings::last_input_dir},
};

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

namespace {

// The settings a file's text holds, or what is wrong with it, in words that follow "The settings
// file … ".
Result<Settings> settings_from_text(const QByteArray& bytes) {
    if (bytes.size() > MAX_SETTINGS_BYTES)
        return Failure{QStringLiteral("is larger than 1 MiB")};
    // The file format has no byte-order mark.
    if (detail::starts_with_byte_order_mark(bytes))
        return Failure{QStringLiteral("starts with a byte-order mark")};
    bool too_deep = false;
    const Settings::parser_callback_t watch_depth = [&](int depth, Settings::parse_event_t, Settings&) {
        too_deep = too_deep || depth > MAX_SETTINGS_DEPTH;
        return !too_deep;
    };
    Settings parsed = Settings::parse(bytes.constBegin(), bytes.constEnd(), watch_depth, false);
    if (too_deep)
        return Failure{QStringLiteral("is nested too deeply")};
    if (parsed.is_discarded())
        return Failure{QStringLiteral("is not valid JSON")};
    if (!parsed.is_object())
        return Failure{QStringLiteral("holds no JSON object")};
    return parsed;
}

// The settings of the file at path, or what is wrong with it. Missing, empty, or not a file (a
// folder, a pipe, which reading would wait on): no settings, and nothing to keep.
Result<Settings> read_settings_file(const QString& path) {
    const QFileInfo entry(path);
    if (!entry.isFile() || entry.size() == 0)
        return Settings::object();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("cannot be read (%1)").arg(file.errorString())};
    const QByteArray bytes = file.read(MAX_SETTINGS_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
        return Failure{QStringLiteral("cannot be read (%1)").arg(file.errorString())};
    return settings_from_text(bytes);
}

// Moves the file at path to the first free "settings.json.damaged-<date and time>" name, never
// replacing anything; returns that name.
Result<QString> keep_aside(const QString& path) {
    const QString stem =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    for (int attempt = 1; attempt <= ASIDE_ATTEMPTS; ++attempt) {
        const QString name = attempt == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(attempt);
        const Result<bool> moved = move_unless_taken(path, name);
        if (!moved)
            return Failure{moved.error()};
        if (moved.value())
            return QDir::toNativeSeparators(name);
    }
    return Failure{QStringLiteral("every name for it was taken")};
}

// A damaged file is moved out of the way before anything takes its place; one that cannot be moved
// stops the save, so that it is never replaced.
Result<> keep_damaged_aside(const QString& path, const Result<Settings>& stored) {
    if (stored)
        return {};
    const Result<QString> kept = keep_aside(path);
    if (!kept)
        return Failure{QStringLiteral("Cannot save the settings to %1: it %2, and it cannot be kept aside: %3")
                           .arg(path, stored.error(), kept.error())};
    return {};
}

Result<> write_settings_file(const QString& path, const Settings& settings) {
    QSaveFile file(path);
    const bool saved = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                       wrote_all(file, serialize_settings(settings)) && file.commit();
    if (!saved)
        return Failure{QStringLiteral("Cannot save the settings to %1: %2").arg(path, file.errorString())};
    return {};
}

Result<> save_settings_file(const QString& path, const Settings& settings, const Result<Settings>& stored) {
    if (Result<> kept = keep_damaged_aside(path, stored); !kept)
        return kept;
    return write_settings_file(path, settings);
}

std::optional<QString> path_setting(const Settings& settings, const char* key) {
    std::optional<QString> text = detail::string_member(settings, key);
    if (text && text->size() > MAX_PATH_SETTING)
        return std::nullopt;
    return text;
}

bool is_truthy(const Settings& value) {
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

// Only the fields that changed are written, each in its key's place when the file has it.
void write_changes(Settings& settings, const UserSettings& before, const UserSettings& after) {
    for (const TextField& field : TEXT_FIELDS) {
        const std::optional<QString>& value = after.*field.member;
        if (value == before.*field.member)
            continue;
        if (value)
            settings[field.key] = value->toStdString();
        else
            settings.erase(field.key);
    }
    if (after.check_updates != before.check_updates)
        settings[CHECK_UPDATES_KEY] = after.check_updates;
}

QString damage_notice(const QString& path, const QString& damage, const Result<QString>& kept) {
    const QString file =
        QStringLiteral("The settings file %1 %2, so Velmora starts with its default settings.").arg(path, damage);
    if (!kept)
        return file + QStringLiteral(" The file could not be kept aside (%1); it is left as it is, and settings "
                                     "cannot be saved until it is moved or removed.")
                          .arg(kept.error());
    return file + QStringLiteral(" The file was kept as %1.").arg(kept.value());
}

} // namespace

Settings parse_settings(const QByteArray& bytes) {
    Result<Settings> settings = settings_from_text(bytes);
    return settings ? std::move(settings).value() : Settings::object();
}

Settings load_settings() {
    Result<Settings> settings = read_settings_file(settings_path());
    return settings ? std::move(settings).value() : Settings::object();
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
    if (const Result<> saved = save_settings_file(path, settings, read_settings_file(path)); !saved)
        throw Error(saved.error());
}

UserSettings user_settings(const Settings& settings) {
    UserSettings typed;
    for (const TextField& field : TEXT_FIELDS)
        typed.*field.member = path_setting(settings, field.key);
    if (const auto entry = settings.find(CHECK_UPDATES_KEY); entry != settings.end())
        typed.check_updates = is_truthy(*entry);
    return typed;
}

UserSettings load_user_settings() {
    return user_settings(load_settings_or_defaults());
}

Result<StartSettings> open_settings() {
    try {
        const QString path = settings_path();
        Result<Settings> stored = read_settings_file(path);
        if (stored)
            return StartSettings{user_settings(stored.value()), std::nullopt};
        return StartSettings{UserSettings{}, damage_notice(path, stored.error(), keep_aside(path))};
    } catch (const Error& error) {
        return Failure{error.message()};
    }
}

Result<> change_settings(const std::function<void(UserSettings&)>& change) {
    try {
        const QString path = settings_path();
        const Result<Settings> stored = read_settings_file(path);
        Settings settings = stored ? stored.value() : Settings::object();
        const UserSettings before = user_settings(settings);
        UserSettings after = before;
        change(after);
        if (after == before)
            return {};
        write_changes(settings, before, after);
        return save_settings_file(path, settings, stored);
    } catch (const Error& error) {
        return Failure{error.message()};
    }
}

std::optional<QString> ffmpeg_dir(const UserSettings& settings) {
    QStringList candidates;
    if (settings.ffmpeg_path && !settings.ffmpeg_path->isEmpty())
        candidates << *settings.ffmpeg_path;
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
    return ffmpeg_dir(user_settings(load_settings()));
}

// The found folder is known to hold ffmpeg; ffprobe may still be missing from it.
Tools find_tools(const UserSettings& settings) {
    const std::optional<QString> folder = ffmpeg_dir(settings);
    if (!folder)
        return {FFMPEG_FILE, FFPROBE_FILE};
    return {join(*folder, FFMPEG_FILE), has_entry(*folder, FFPROBE_FILE) ? join(*folder, FFPROBE_FILE) : FFPROBE_FILE};
}

Tools find_tools() {
    return find_tools(user_settings(load_settings()));
}

QString ffmpeg_exe() {
    return find_tools().ffmpeg;
}

QString ffprobe_exe() {
    return find_tools().ffprobe;
}

} // namespace velmora
