/*
 * Forwards textEdited, which setText never triggers, and emits for the program's writes itself, so
 * each write is signalled exactly once.
 */
#include "observable_text.h"

#include <QLineEdit>

namespace velmora {

ObservableText::ObservableText(QLineEdit* field, QObject* parent) : QObject(parent), _field(field) {
    connect(_field, &QLineEdit::textEdited, this, &ObservableText::written);
}

QString ObservableText::get() const {
    return _field->text();
}

void ObservableText::set(const QString& value) {
    if (_field->text() != value)
        _field->setText(value);
    emit written(value);
}

} // namespace velmora
