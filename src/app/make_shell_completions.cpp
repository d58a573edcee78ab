// Writes the shell completions of murovia-downloader into a folder, at
// build time, from the program's own option table:
//   make-shell-completions DIR
// gives DIR/bash/murovia-downloader, DIR/zsh/_murovia-downloader and
// DIR/fish/murovia-downloader.fish.
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QString>

#include "cli/shell_completion.h"

namespace {

bool write(const QString &path, const QString &text)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0 || !file.flush()) {
        std::fprintf(stderr, "make-shell-completions: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-shell-completions DIR\n");
        return 2;
    }
    const QString dir = QFile::decodeName(argv[1]);
    // The help names the user's files; the builder's home is nobody's.
    qputenv("HOME", "~");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_PICTURES_DIR");
    const QString program = QStringLiteral("murovia-downloader");
    const QList<OptionDescription> options = ProgramOptions::descriptions();
    const bool written = write(dir + QStringLiteral("/bash/") + program, ShellCompletion::bash(program, options))
        && write(dir + QStringLiteral("/zsh/_") + program, ShellCompletion::zsh(program, options))
        && write(dir + QStringLiteral("/fish/") + program + QStringLiteral(".fish"),
                 ShellCompletion::fish(program, options));
    return written ? 0 : 1;
}
