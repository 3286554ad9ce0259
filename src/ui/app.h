/*
 * Declares the main window and the function that runs the application around it.
 */
#pragma once

#include "settings_dialog.h"

#include <QWidget>

namespace velmora {

class VelmoraApp : public QWidget {
    Q_OBJECT
public:
    explicit VelmoraApp(QWidget* parent = nullptr);
};

int run();

} // namespace velmora
