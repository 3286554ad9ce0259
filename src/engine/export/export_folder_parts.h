#pragma once

#include "result.h"

#include <QString>

#include <string_view>

// What the platforms' export folders share: their names, and making one. The left-overs are
// removed on a thread that may still run while the program ends, so these names are plain
// constants rather than Qt strings, which go with the program's statics.
namespace velmora::detail {

inline constexpr std::string_view EXPORT_FOLDER_START = ".velmora-export-";
inline constexpr std::size_t EXPORT_FOLDER_RANDOM = 6;
inline constexpr std::string_view EXPORT_LOCK = "lock";

// Whether name is one of the export folders' names: the start, then six letters or digits. Only
// such names are ever taken for left-overs.
template <typename Char> bool is_export_folder_name(std::basic_string_view<Char> name) {
    if (name.size() != EXPORT_FOLDER_START.size() + EXPORT_FOLDER_RANDOM)
        return false;
    for (std::size_t i = 0; i < EXPORT_FOLDER_START.size(); ++i) {
        if (name[i] != Char(EXPORT_FOLDER_START[i]))
            return false;
    }
    for (std::size_t i = EXPORT_FOLDER_START.size(); i < name.size(); ++i) {
        const Char c = name[i];
        if (!((c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z')) ||
              (c >= Char('0') && c <= Char('9'))))
            return false;
    }
    return true;
}

// A name inside the folder: one component, so that nothing is made or moved outside it.
inline bool is_single_name(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(u'/') &&
           !name.contains(u'\\');
}

// Makes a new folder in output_dir under a free export folder name, for this user alone, and
// returns its path.
Result<QString> make_private_folder(const QString& output_dir);

} // namespace velmora::detail
