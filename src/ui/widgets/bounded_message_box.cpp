#include "bounded_message_box.h"

#include <QLabel>
#include <QScreen>

#include <utility>

namespace velmora {

namespace {

// Room kept free for the title bar, which the window system adds only once the box shows, and
// for the details, which the user may open. Qt itself keeps a box no wider than the screen: it
// wraps a long word anywhere when it must.
constexpr int TITLE_HEIGHT = 48;
constexpr int DETAILS_HEIGHT = 160;
constexpr int MOST_CUTS = 16;

} // namespace

BoundedMessageBox::BoundedMessageBox(Icon icon, const QString& title, ShownText text, StandardButtons buttons,
                                     QWidget* parent)
    : QMessageBox(icon, title, {}, buttons, parent), _text(std::move(text)),
      _whole(_text.details.isEmpty() ? _text.outside : _text.details) {
    setTextFormat(Qt::PlainText);
    // Messages, paths and addresses can be selected and copied.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _show_text();
}

void BoundedMessageBox::showEvent(QShowEvent* event) {
    // QMessageBox takes its size here, before the window system maps the box.
    QMessageBox::showEvent(event);
    _fit_to_screen();
}

void BoundedMessageBox::_show_text() {
    setText(_text.text());
    setDetailedText(_text.details);
}

void BoundedMessageBox::_fit_to_screen() {
    _offer_details_for_long_words();
    const int room = screen()->availableGeometry().height() - TITLE_HEIGHT;
    const auto details_room = [this] { return _text.details.isEmpty() ? 0 : DETAILS_HEIGHT; };
    for (int cut = 0; cut < MOST_CUTS && height() + details_room() > room && _shorten(); ++cut)
        _show_text();
}

// Qt wraps a box's text only between words, and cuts off a word wider than the box (a long path,
// a flood of one character): the whole text is then behind "Show Details…".
void BoundedMessageBox::_offer_details_for_long_words() {
    const auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label || !_text.details.isEmpty() || label->minimumSizeHint().width() <= label->width())
        return;
    _text.details = _whole;
    _show_text();
}

// Three quarters of the lines, or of the characters of a single line, of what shows now.
bool BoundedMessageBox::_shorten() {
    const qsizetype shown = _text.outside.size();
    const qsizetype lines = _text.outside.count(u'\n') + 1;
    if (shown <= 1)
        return false;
    if (lines > 1)
        _limits.lines = std::min(_limits.lines, lines) * 3 / 4;
    else
        _limits.characters = std::min(_limits.characters, shown) * 3 / 4;
    _text = fit_to_show(_whole, _text.lead, _text.tail, _limits);
    return true;
}

} // namespace velmora
