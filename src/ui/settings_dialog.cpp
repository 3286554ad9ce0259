/*
 * Hands the master widget to QDialog as the dialog's parent.
 */
#include "settings_dialog.h"

namespace velmora {

SettingsDialog::SettingsDialog(QWidget* master) : QDialog(master) {}

} // namespace velmora
