// The fonts, dimmed style and symbols the desktop front end's widgets share (internal to this facility).
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <string>

class QLabel;
class QMessageBox;

#include <memory>

#include "ui/panel/panel_view.hpp"
#include "ui/qt/qt_desktop.hpp"

namespace tovelo {

QFont captionFont();
QFont headlineFont();
QFont subheadlineFont();
// Every label of the receiver's windows is made here, showing its text as it is: Qt would read a text that
// starts with a tag as rich text (pictures from files included), and names come from phones.
QLabel* plainLabel(const QString& text, QWidget* parent);
// A tool tip that shows its text as it is, for the same reason.
QString plainToolTip(const QString& text);
// A message box whose texts show as they are: its text and informative text, whatever they hold.
void showTextsPlain(QMessageBox* box);
// The WCAG contrast ratio of two colours (1 to 21), and the least that text must have on its background.
double contrastRatio(const QColor& a, const QColor& b);
inline constexpr double minimumTextContrast = 4.5;
// Secondary text's colour: as near the palette's disabled text colour as keeps minimumTextContrast on the
// window background. The disabled colour itself is for disabled controls only.
QColor secondaryTextColor(const QPalette& palette);
// The secondary style: secondaryTextColor for the widget's text.
void dim(QWidget* widget);
// Shows a window raised and focused, as one the user is to act on now.
void present(QWidget* window);
// The row's symbol from the icon theme, or the receiver's own drawing where the theme has none.
QIcon symbolIcon(PanelSymbol symbol);
// The tray item's symbol under its symbolic theme name: the mouse alone, or with the waves of a connected
// phone beside it.
QIcon trayIcon(bool connected);
// The panel's widgets (qt_panel.cpp).
std::unique_ptr<QtPanel> makeWidgetPanel();
// The QR code of text, at most sideDevicePixels wide (see qt_panel.cpp).
QImage qrCodeImage(const std::string& text, int sideDevicePixels);

}  // namespace tovelo
