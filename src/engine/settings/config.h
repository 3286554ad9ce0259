#pragma once

#include "result.h"
#include "tools.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace velmora {

extern const QString APP_NAME;
extern const QString APP_VERSION;
extern const QString COMPANY;
extern const QString PUBLISHER_URL;
extern const QString DOWNLOAD_BASE;
// VELMORA_UPDATE_URL as it was when the program started (even when empty), else the maker's manifest.
extern const QString UPDATE_URL;
// The tools' file names, both in a folder and as bare names: "ffmpeg.exe" and "ffprobe.exe" on
// Windows, "ffmpeg" and "ffprobe" elsewhere.
extern const QString FFMPEG_FILE;
extern const QString FFPROBE_FILE;

// Key order is kept, so keys the program does not know keep their place through every write.
using Settings = nlohmann::ordered_json;

// Folders, in the system's native path form. The data and default output folders are created,
// with missing parents, on every call; a folder that cannot be created throws Error.
QString app_root();
QString install_dir();
// The user's home folder: USERPROFILE on Windows (Qt's own answer there is the account's profile,
// whatever the variable says), Qt's (HOME) elsewhere.
QString home_dir();
QString user_data_dir();
QString settings_path();
QString default_output_dir();
// Where default_output_dir() is, without creating it.
QString default_output_path();
// Creates the folder with any missing parents unless it exists; returns it in native form. A
// folder that another program (another copy of this one) creates meanwhile counts as created.
// Fails naming the folder and the system's reason when it cannot be created.
Result<QString> make_folder(const QString& path);

// The settings the program knows, typed. Each is read from its key in the file and written back
// only when it is changed, so that a value nobody changed keeps its JSON as it was, whatever its
// type (a "check_updates" of 0 stays 0).
struct UserSettings {
    // Where exports go; none: the default output folder.
    std::optional<QString> output_dir;
    // Whether the silent update check runs at start-up.
    bool check_updates = true;
    // The folder chosen for ffmpeg and ffprobe; none (or empty) looks in the usual places.
    std::optional<QString> ffmpeg_path;
    // The folder of the last file loaded, where the file dialog opens.
    std::optional<QString> last_input_dir;

    bool operator==(const UserSettings&) const = default;
};

// The largest settings file that is read; a larger one counts as damaged.
constexpr qint64 MAX_SETTINGS_BYTES = 1024 * 1024;

// Reads the file without ever changing it (the command line's way): a missing, damaged or
// unreadable file reads as empty settings, and nothing is reported. Reads at most
// MAX_SETTINGS_BYTES. A data folder that cannot be created throws Error.
Settings load_settings();
// The same, but empty settings when the data folder cannot be created: for a reader that goes on
// with the defaults, where the failure is reported elsewhere.
Settings load_settings_or_defaults();
// The text of a settings file: an object; anything else, a byte-order mark, or more than
// MAX_SETTINGS_BYTES gives empty settings.
Settings parse_settings(const QByteArray& bytes);
// The text that save_settings writes for the map: printable ASCII and line breaks only.
QByteArray serialize_settings(const Settings& settings);
// Replaces the file atomically; throws Error when the file cannot be written. A file there that
// does not read as settings is first kept aside, like open_settings does, and is never replaced.
void save_settings(const Settings& settings);

// The typed settings of a map: a text setting stored as anything but a string, or longer than any
// path, reads as none; the update check is on unless "check_updates" holds a falsy value (false,
// null, 0, "", [] or {}).
UserSettings user_settings(const Settings& settings);
// The typed settings of the file, read like load_settings_or_defaults.
UserSettings load_user_settings();

// What the window starts with: the typed settings, and the sentence that says why the file could
// not be read, when it could not, and where it was kept.
struct StartSettings {
    UserSettings values;
    std::optional<QString> notice;
};
// The window's start-up read. A file that does not read as settings (larger than
// MAX_SETTINGS_BYTES, not JSON, not an object, starting with a byte-order mark, unreadable) is
// renamed to "settings.json.damaged-<date and time>", so that no save drops what it holds, and the
// defaults are used. Fails when the data folder cannot be created.
Result<StartSettings> open_settings();
// Reads the file anew, lets change set fields of its typed settings and writes back those that
// changed; every other key keeps its value and place. Nothing is written when nothing changed.
// Fails, naming the file and the system's reason, when the settings cannot be saved.
Result<> change_settings(const std::function<void(UserSettings&)>& change);

// The first folder that holds the ffmpeg program: the chosen FFmpeg folder, the "ffmpeg" folder
// beside the executable, the one under the resource root, then VELMORA_FFMPEG. Without an
// argument it reads the settings file.
std::optional<QString> ffmpeg_dir(const UserSettings& settings);
std::optional<QString> ffmpeg_dir();
// Both programs from one look at the settings: the found folder's ffmpeg, and its ffprobe when it
// has one; a bare name, which the system's program search resolves, for each that is not there.
Tools find_tools(const UserSettings& settings);
Tools find_tools();
QString ffmpeg_exe();
QString ffprobe_exe();

} // namespace velmora
