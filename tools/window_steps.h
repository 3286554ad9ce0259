#pragma once

// What the bench programs and the screenshot tool do to the real window, the way a user does it.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWidget>

namespace window_steps {

// The window's part of that name; a missing one ends the program, since nothing could be measured.
template <typename Object> Object* child(QObject& window, const char* name) {
    auto* object = window.findChild<Object*>(QLatin1String(name));
    if (!object)
        qFatal("the window has no %s", name);
    return object;
}

// A drop is delivered only to the widget that took the drag's entry, as in a real drag.
inline void drop_files(QWidget& window, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    auto* zone = child<QWidget>(window, "drop_zone");
    const QPoint centre = zone->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &drop);
}

inline void drop_file(QWidget& window, const QString& path) {
    drop_files(window, {path});
}

// Typed as keys: the window takes its range only from edits, not from setText.
inline void type_into(QLineEdit& field, const QString& text) {
    field.selectAll();
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&field, &typed);
}

} // namespace window_steps
