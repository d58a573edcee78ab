#pragma once

#include <optional>

#include <QString>

// The modal dialogs the window uses. The program shows real ones; tests
// answer them from a script.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Returns the typed text on OK and defaultText on Cancel.
    virtual QString inputBox(const QString &title, const QString &prompt, const QString &defaultText) = 0;
    // Starts in directory (none when empty); on confirm stores the chosen
    // folder there and returns true.
    virtual bool selectDirectory(const QString &prompt, QString &directory) = 0;
    virtual void showMessage(const QString &text) = 0;
    virtual void showError(const QString &caption, const QString &text) = 0;
    // The wallpaper site's address, typed into a line edit that shows
    // example; nothing on Cancel.
    virtual std::optional<QString> askSite(const QString &prompt, const QString &example) = 0;
};
