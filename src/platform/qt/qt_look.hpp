// The fonts, dimmed style and symbols the desktop front end's widgets share (internal to this facility).
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QWidget>
#include <string>

#include <memory>

#include "platform/panel/panel_view.hpp"
#include "platform/qt/qt_desktop.hpp"

namespace tovelo {

QFont captionFont();
QFont headlineFont();
QFont subheadlineFont();
// The secondary style: the palette's dimmed text colour.
void dim(QWidget* widget);
// Shows a window raised and focused, as one the user is to act on now.
void present(QWidget* window);
// The row's symbol from the icon theme, or the receiver's own drawing where the theme has none.
QIcon symbolIcon(PanelSymbol symbol);
// The tray item's symbolic mouse, outline or filled.
QIcon trayIcon(bool filled);
// The panel's widgets (qt_panel.cpp).
std::unique_ptr<QtPanel> makeWidgetPanel();
// The QR code of text, at most sideDevicePixels wide (see qt_panel.cpp).
QImage qrCodeImage(const std::string& text, int sideDevicePixels);

}  // namespace tovelo
