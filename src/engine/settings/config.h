#pragma once

#include "convert_quality.h"
#include "result.h"
#include "segments.h"
#include "tools.h"

#include <QString>
#include <nlohmann/json.hpp>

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

// A missing, unreadable or malformed file reads as empty settings; nothing is reported. A data
// folder that cannot be created throws Error.
Settings load_settings();
// The same, but empty settings when the data folder cannot be created: for a reader that goes on
// with the defaults, where the failure is reported elsewhere.
Settings load_settings_or_defaults();
// The text of a settings file: an object; anything else, or a byte-order mark, gives empty settings.
Settings parse_settings(const QByteArray& bytes);
// The text that save_settings writes for the map: printable ASCII and line breaks only.
QByteArray serialize_settings(const Settings& settings);
// Replaces the file atomically; throws Error when the file cannot be written.
void save_settings(const Settings& settings);
// Reads the settings, sets the one key and saves them; throws Error like load_settings and
// save_settings.
void save_setting(const char* key, Settings value);

// The setting's text when it is stored as a string; a missing key or any other value gives none.
std::optional<QString> text_setting(const Settings& settings, const char* key);

// The quality choices last made for a format ("convert_quality", by the extension without its dot);
// a value that is not one the format offers reads as its default.
ConvertQuality quality_setting(const Settings& settings, const QString& extension);
// Reads the settings, sets the format's choices and saves them; throws Error like save_setting.
void save_quality_setting(const QString& extension, const ConvertQuality& quality);
// How a single range's result is named: "output_names" "time codes", else with the mode's suffix.
OutputNaming naming_setting(const Settings& settings);
void save_naming_setting(OutputNaming naming);

// Whether the silent update check runs at start-up: yes when "check_updates" is missing, else
// unless its value is falsy (false, null, 0, "", [] or {}).
bool update_check_wanted(const Settings& settings);

// The first folder that holds the ffmpeg program: the "ffmpeg_path" setting, the "ffmpeg" folder
// beside the executable, the one under the resource root, then VELMORA_FFMPEG. Without an
// argument it reads the settings file.
std::optional<QString> ffmpeg_dir(const Settings& settings);
std::optional<QString> ffmpeg_dir();
// Both programs from one look at the settings: the found folder's ffmpeg, and its ffprobe when it
// has one; a bare name, which the system's program search resolves, for each that is not there.
Tools find_tools(const Settings& settings);
Tools find_tools();
QString ffmpeg_exe();
QString ffprobe_exe();

} // namespace velmora
