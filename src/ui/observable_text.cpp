/*
 * Keeps a text in step with a line edit and emits written whenever set or the user's typing gives
 * it a value, even an equal one.
 */
#include "observable_text.h"

#include <QLineEdit>

namespace velmora {

ObservableText::ObservableText(QLineEdit* field, QObject* parent)
    : QObject(parent), _field(field), _value(field->text()) {
    // textEdited reports only the user's edits, so the setText in set does not come back here and
    // written is emitted once.
    connect(_field, &QLineEdit::textEdited, this, &ObservableText::_take_from_field);
}

void ObservableText::set(const QString& value) {
    _value = value;
    // Setting the same text again would move the cursor to its end.
    if (_field->text() != value)
        _field->setText(value);
    emit written(_value);
}

void ObservableText::_take_from_field(const QString& text) {
    _value = text;
    emit written(_value);
}

} // namespace velmora
