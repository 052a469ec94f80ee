#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QVariant>

#include <functional>

class QStyle;
class QWidget;

// What a widget is to the theme where its type alone does not tell.
enum class ThemeRole {
    card, // a QFrame drawn as a card: surface colour, one-pixel outline, curved corners
    outlinedButton, // a QPushButton drawn outlined instead of filled
    switchToggle, // a QCheckBox drawn as a switch
    secondaryText, // a QLabel in the secondary text colour
    errorText, // a QLabel in the error colour
    primaryText, // a QLabel in the primary colour
    successText, // a QLabel in the success colour
    warningText, // a QLabel in the warning colour
    selectedSecondaryText, // a QLabel of secondary text on a selected (highlighted) row
};

// One colour theme of the application for Qt Widgets: a palette, one style sheet, and the style
// beneath them that draws what a style sheet cannot (text-field outlines of 1.5 pixels, switches).
// Plain push buttons are filled, flat ones are text buttons; text fields (QLineEdit, QTextEdit,
// QPlainTextEdit) are filled and outlined, with a thicker coloured outline while focused.
// Every text colour reaches a contrast of 4.5:1 on the backgrounds it is drawn on.
struct AppTheme {
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor surface;
    QColor fieldFill;
    QColor onSurface;
    QColor secondaryText;
    QColor background;
    QColor outline;
    QColor focusedOutline;
    QColor error;
    QColor success;
    QColor warning;
    QColor filledButton;
    QColor onFilledButton;
    QColor switchOnThumb;
    QColor switchOnTrack;
    QColor switchOffThumb;
    QColor switchOffTrack;

    static AppTheme lightTheme();
    static AppTheme darkTheme();
    // The light or the dark theme, whichever the palette's window colour belongs to.
    static const AppTheme &forPalette(const QPalette &palette);

    QPalette palette() const;
    QString styleSheet() const;
    // A new style drawing text fields and switches in this theme's colours; the caller owns it.
    QStyle *createStyle() const;
    // Makes this the theme of every window of the process, dialogs and menus included.
    void applyToApplication() const;

    static void setRole(QWidget *widget, ThemeRole role);
};

// Runs apply with the application's palette for the widget now and after every change of it (a
// switch of theme), so that colours taken from the theme follow it in place.
void followPalette(QWidget *widget, std::function<void(const QPalette &)> apply);
// Gives the widget the style sheet built from its palette, now and after every change of it.
void setPaletteStyleSheet(QWidget *widget, std::function<QString(const QPalette &)> sheet);

// The desktop's preference for a light or a dark appearance, which the theme mode "auto" follows.
class SystemColorScheme : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemColorScheme)

public:
    using QObject::QObject;

    virtual bool prefersDark() const = 0;

Q_SIGNALS:
    void changed();
};

// Reads the preference from the freedesktop settings portal ("org.freedesktop.appearance",
// "color-scheme") over D-Bus and follows its changes. Light until the portal answers, and for
// good when there is none.
class PortalColorScheme final : public SystemColorScheme {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PortalColorScheme)

public:
    explicit PortalColorScheme(const QDBusConnection &bus, QObject *parent = nullptr);

    bool prefersDark() const override { return m_dark; }

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    void setValue(const QVariant &value);

    bool m_dark = false;
};
