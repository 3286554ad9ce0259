/*
 * Declares a QDialog subclass whose constructor takes its parent widget.
 */
#pragma once

#include <QDialog>

namespace velmora {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* master);
};

} // namespace velmora
