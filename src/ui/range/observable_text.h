#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

namespace velmora {

// A text value bound to a field that reports every write, the user's edits and the program's own
// assignments alike, even when the text does not change (QLineEdit::setText stays quiet then).
// The field holds the value.
class ObservableText : public QObject {
    Q_OBJECT
public:
    ObservableText(QLineEdit* field, QObject* parent);

    QString get() const;
    void set(const QString& value);

signals:
    void written(const QString& value);

private:
    QLineEdit* _field;
};

} // namespace velmora
