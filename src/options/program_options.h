#pragma once

#include <chrono>

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "download/download_run.h"
#include "search/search_settings.h"
#include "options/settings_file.h"
#include "search/site_address.h"

// A run without a window, as the command line asks for it.
struct HeadlessRequest
{
    TSearchSettings settings;
    QString numberText;
    QString folder;
    bool skipExisting = false;                  // keep what the folder has, and find others
    QString archivePath;                        // the download archive; empty for none
    bool quiet = false;                         // errors and a summary of what went wrong only
    bool verbose = false;                       // what each layer does, request by request
    std::chrono::milliseconds wait {0};         // at least this between two requests
    qint64 limitRate = 0;                       // bytes a second each request may take; 0: any
    int parallel = RunRequest::DefaultParallel; // wallpapers fetched at once
    bool setWallpaper = false;                  // the last picture saved becomes the wallpaper
    bool dryRun = false;                        // what would be saved is printed; nothing is fetched or written
    bool eachMonitor = false;                   // one wallpaper fitted to each monitor, set on it
    int keep = 0;                               // the newest pictures of ours kept in the folder; 0: all
    QString proxy;                              // every request through it; empty: the environment's
    int retries = -1;                           // each kind of retry at most; -1: the policy's own
    std::chrono::milliseconds silence {0};      // the silence a request may keep; 0: each its own
};

// One option as --help lists it, for what is made from the option table
// (the shell completions).
struct OptionDescription
{
    QString name;      // the long name, without "--"
    QString shortName; // one letter, or empty
    QString alias;     // another long name, or empty
    QString valueName; // empty for a switch; DIR and FILE name paths
    QString help;
    QStringList choices;    // the values it takes, when they are few
    bool commaList = false; // several choices, separated by commas
};

// "-n", "--number" and the alias's "--name", as --help and the shells
// spell an option.
QStringList spelledNames(const OptionDescription &option);

// What the settings file chose for the window's controls: the folder and
// the filters, checked as a run's are.
struct WindowChoices
{
    QList<std::pair<QString, QString>> values; // key, value
    // Puts the file's choices over what the controls hold; those it
    // names nothing for stay as they are.
    void applyTo(TSearchSettings &settings, QString &folder) const;
};

// The program's options: the site for both the window and the command
// line, and with --number a whole run without a window.
class ProgramOptions
{
public:
    ProgramOptions();

    // False for an option or value the parser does not know, or an extra
    // argument; see errorText(). Qt's own options are left to QApplication.
    bool parse(const QStringList &arguments);
    QString errorText() const;
    // The error is the settings file's: the window reports it too.
    bool settingsFailed() const { return m_settingsFailed; }
    bool helpAsked() const;
    bool versionAsked() const;
    // Turns on what each layer logs, for the window too.
    bool verboseAsked() const;
    bool quietAsked() const;
    // Prints the help (with Qt's options for --help-all) or the version
    // and ends the process with 0.
    [[noreturn]] void showHelp();
    [[noreturn]] void showVersion() { m_parser.showVersion(); }

    // The site, checked by parse().
    SiteAddress site() const { return m_site; }
    bool wantsHeadlessRun() const;
    // A file, or a folder to take one from, to set as the wallpaper
    // without a run; empty when not asked.
    QString wallpaperOnly() const;
    bool eachMonitorAsked() const;
    // Throws Error, naming the option and what it accepts, for a value
    // that is none of the window's choices. defaultFolder stands in for a
    // missing --folder.
    HeadlessRequest headlessRequest(const QString &defaultFolder) const;
    WindowChoices windowChoices() const;

    // Every option, --help's own first, in --help's order.
    static QList<OptionDescription> descriptions();

    // The message for a run whose site is still the build's placeholder.
    static QString noSiteText();

private:
    // Reads the settings file the command line asks for; throws Error
    // naming the file, the line and the key of what is wrong.
    void readSettings();

    QCommandLineParser m_parser;
    SettingsFile::Entries m_settings;
    bool m_settingsFailed = false;
    QString m_error; // a mistake the parser itself does not see
    SiteAddress m_site;
};

// The site is still the build's placeholder: no site was set anywhere.
bool isPlaceholderSite(const SiteAddress &site);
