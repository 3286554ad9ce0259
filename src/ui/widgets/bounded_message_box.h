#pragma once

#include "shown_text.h"

#include <QMessageBox>

namespace velmora {

// The window's message boxes: plain text, never markup, which can be selected; outside text cut
// to a readable size with the whole of it behind "Show Details…"; and never larger than the
// screen, which on a small or highly scaled screen cuts the outside text further.
class BoundedMessageBox : public QMessageBox {
public:
    BoundedMessageBox(Icon icon, const QString& title, ShownText text, StandardButtons buttons, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _show_text();
    void _fit_to_screen();
    void _offer_details_for_long_words();
    bool _shorten();

    ShownText _text;
    // The outside text as it came, for cutting it shorter.
    QString _whole;
    ShownLimits _limits;
};

} // namespace velmora
