/*
 * Draws a text shortened in the middle, line by line, while QLabel keeps the whole of it. _lines()
 * splits the text, and the size hints, shown_text() and is_elided() build on it, so that layout,
 * painting and tooltip agree on the lines. Nothing is cached: a new width, font or text counts at
 * the next call.
 */
#include "elided_label.h"

#include "theme.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace velmora {

namespace {

const QString ELLIPSIS = QStringLiteral("…");

// The tooltip decides by itself whether a text is markup; escaped and marked up, it is always
// shown as the very text, spaces and line breaks included.
QString plain_tooltip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

ElidedLabel::ElidedLabel(const QString& text, const FontStyle& font, QWidget* parent, Lines lines)
    : QLabel(parent), _line_mode(lines) {
    style_label(this, font);
    setText(text);
}

QStringList ElidedLabel::_lines() const {
    QString whole = text();
    // Done first so that a Windows line break counts once: two lines joined get one space between
    // them and no stray carriage return.
    whole.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (_line_mode == Lines::Joined)
        return {whole.replace(QLatin1Char('\n'), QLatin1Char(' '))};
    return whole.split(QLatin1Char('\n'));
}

QString ElidedLabel::shown_text() const {
    const int width = contentsRect().width();
    QStringList shown;
    for (const QString& line : _lines())
        shown << fontMetrics().elidedText(line, Qt::ElideMiddle, width);
    return shown.join(QLatin1Char('\n'));
}

bool ElidedLabel::is_elided() const {
    return shown_text() != _lines().join(QLatin1Char('\n'));
}

// Leading is counted only between lines: three lines take one height() and two lineSpacing(). An
// empty text still splits into one line, so the label keeps its height.
QSize ElidedLabel::_size_for(int text_width) const {
    const int lines = int(_lines().size());
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    return {text_width + margins.left() + margins.right(),
            metrics.height() + (lines - 1) * metrics.lineSpacing() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::sizeHint() const {
    int widest = 0;
    for (const QString& line : _lines())
        widest = std::max(widest, fontMetrics().horizontalAdvance(line));
    return _size_for(widest);
}

QSize ElidedLabel::minimumSizeHint() const {
    return _size_for(fontMetrics().horizontalAdvance(ELLIPSIS));
}

bool ElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && is_elided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plain_tooltip(text()), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // No mnemonic flag is passed, so an ampersand in a file name is drawn as it stands.
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown_text(),
                          foregroundRole());
}

} // namespace velmora
