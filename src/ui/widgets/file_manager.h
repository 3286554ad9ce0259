#pragma once

#include <QString>

#include <functional>

namespace velmora {

// How the window asks the desktop to show a folder, with a file selected in it when one is named.
// True when something took the request.
using FolderShower = std::function<bool(const QString& folder, const QString& file)>;

// Shows the folder in the file manager with the file selected in it: Explorer's /select on
// Windows, the desktop's FileManager1 service elsewhere. Where that cannot be done, or no file is
// named, the folder is opened through QDesktopServices.
bool show_in_file_manager(const QString& folder, const QString& file = {});

// Puts another shower in the system's place (tests do); an empty one puts the system's back.
void set_folder_shower(FolderShower shower);

} // namespace velmora
