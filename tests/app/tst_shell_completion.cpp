/*
 * Asks real shells what they complete, using the scripts the build generated, and checks the texts
 * those scripts are made from. For each row, offered() starts bash, zsh or fish with one typed
 * line and brings the answer to a plain list of words, which whatIsOffered compares with the
 * table. Two further tests start no shell: one searches the scripts for each option's names, the
 * other checks how a help text is shortened. The rows about files rely on the folder that
 * initTestCase fills first.
 */
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "options/program_options.h"
#include "cli/shell_completion.h"
#include "support/files.h"

namespace {

// The words shell offers for line with the completions the build made;
// empty when the shell is not there or failed, with why in failure.
QStringList offered(const QString &shell, const QString &line, QString *failure)
{
    // Both folders are macros that the build defines, so the test reads the scripts of its own
    // build.
    const QString dir = QStringLiteral(COMPLETIONS_DIR);
    const QString here = QStringLiteral(HARNESS_DIR);
    QStringList arguments;
    // Each shell is started without the user's startup files (--norc, -f, --no-config), which
    // could add or change completions. The typed line is passed as one argument of its own, so its
    // blanks need no quoting. fish can print completions by itself with complete -C; bash and zsh
    // go through a script in the harness folder.
    if (shell == QLatin1String("bash"))
        arguments = {QStringLiteral("--norc"), here + QStringLiteral("/bash_complete.bash"),
                     dir + QStringLiteral("/bash/murovia-downloader"), line};
    else if (shell == QLatin1String("zsh"))
        arguments = {QStringLiteral("-f"), here + QStringLiteral("/zsh_complete.zsh"), dir + QStringLiteral("/zsh"),
                     line};
    else
        arguments = {QStringLiteral("--no-config"), QStringLiteral("-c"),
                     QStringLiteral("source $argv[1]; complete -C $argv[2]"),
                     dir + QStringLiteral("/fish/murovia-downloader.fish"), line};
    QProcess process;
    process.start(shell, arguments);
    // waitForFinished is false both after 20 seconds and when the shell could not be started. A
    // crash or a nonzero exit code counts as failure as well, so an empty list without a failure
    // means that nothing was offered.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // After a timeout the shell is still running; on one that has already ended this does
        // nothing.
        process.kill();
        *failure = QStringLiteral("%1 failed: %2").arg(shell, QString::fromLocal8Bit(process.readAllStandardError()));
        return {};
    }
    QStringList words;
    // Without SkipEmptyParts, empty output would give one empty word, and the row that expects no
    // offer would fail.
    for (const QString &row : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        QString word = row.section(u'\t', 0, 0); // fish: "word<Tab>description"
        // A folder may be offered with a slash at its end, and the table writes it without. The
        // size check leaves a lone / as it is.
        while (word.size() > 1 && word.endsWith(u'/'))
            word.chop(1);
        words.append(word);
    }
    return words;
}

// zsh's compadd is told the word's last piece: after the folder, the comma.
QString lastPiece(const QString &word)
{
    // "general,anime" gives "anime" and "FILES/Wallpapers" gives "Wallpapers"; a word with neither
    // sign, such as --simulate, stays whole. A slash at the end would give an empty piece, which
    // is why offered() removes it first.
    static const QRegularExpression separator(QStringLiteral("[/,]"));
    return word.section(separator, -1);
}

} // namespace

class TestShellCompletion : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots. Both names start with "Wall", so a row can
    // only tell them apart by whether the shell was asked for folders or for files.
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QVERIFY(QDir().mkpath(m_files.filePath("Wallpapers")));
        QVERIFY(writeFile(m_files.filePath("Walls.conf"), "folder = ~\n"));
    }

    // What each shell offers, typed as a user types it. FILES stands for a
    // folder holding the folder Wallpapers and the file Walls.conf. An
    // empty offer means nothing at all is offered.
    void whatIsOffered_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("offer");
        QTest::addColumn<QStringList>("notOffered");
        const QString program = QStringLiteral("murovia-downloader ");
        // The nine rows are added once for each shell, 27 in all, with names such as "bash: a long
        // name".
        for (const QString &shell : {QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("fish")}) {
            auto row = [&](const char *name, const QString &line, const QStringList &offer,
                           const QStringList &notOffered = {}) {
                QTest::addRow("%s: %s", qPrintable(shell), name) << shell << program + line << offer << notOffered;
            };
            row("a long name", "--sk", {"--skip-existing"}, {"--site-host"});
            row("another tool's name", "--download-a", {"--download-archive"});
            row("the dry run's other name", "--sim", {"--simulate"});
            // bash by default breaks words at a colon, so a script that ignores this would offer
            // broken values. Here both values starting with 16 are due; in the next row the typed
            // 16:1 leaves only 16:10.
            row("values with a colon", "--ratio 16", {"16:9", "16:10"}, {"4:3", "Portrait"});
            row("after the colon", "--ratio 16:1", {"16:10"}, {"16:9"});
            // The item being typed is the a after the comma, and the offer must keep the part
            // already typed, general, in front of it.
            row("a list's next item", "--categories general,a", {"general,anime"}, {"general,hires"});
            row("only folders for a folder", "-d FILES/Wa", {"FILES/Wallpapers"}, {"FILES/Walls.conf"});
            row("files for a file", "--config FILES/Walls", {"FILES/Walls.conf"});
            // The blank at the end starts a new, empty word, so the shell is asked for the
            // option's value and not for its name.
            row("nothing for a number", "--number ", {});
        }
    }

    void whatIsOffered()
    {
        QFETCH(QString, shell);
        QFETCH(QString, line);
        QFETCH(QStringList, offer);
        QFETCH(QStringList, notOffered);
        // A missing shell fails the row instead of skipping it, so completions cannot go untested
        // unnoticed.
        if (QStandardPaths::findExecutable(shell).isEmpty())
            QFAIL(qPrintable(shell + " is not installed; scripts/install-deps installs it"));
        const QString files = m_files.path();
        // The folder's real name is known only at run time, so it replaces FILES in the line here
        // and in the expected words below.
        line.replace("FILES", files);
        QString failure;
        QStringList words = offered(shell, line, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The offers and, below, the table's words are cut to their last piece alike, so
        // "general,anime" is compared as "anime".
        if (shell == QLatin1String("zsh")) {
            for (QString &word : words)
                word = lastPiece(word);
        }
        const QString said = words.join(u' ');
        if (offer.isEmpty())
            QVERIFY2(words.isEmpty(), qPrintable(said));
        // Each word is a copy, because replace changes it in place.
        for (QString word : offer) {
            word.replace("FILES", files);
            QVERIFY2(words.contains(shell == QLatin1String("zsh") ? lastPiece(word) : word), qPrintable(said));
        }
        for (QString word : notOffered) {
            word.replace("FILES", files);
            QVERIFY2(!words.contains(shell == QLatin1String("zsh") ? lastPiece(word) : word), qPrintable(said));
        }
    }

    // Every option of the program is in every shell's script, aliases too.
    void everyOptionIsThere()
    {
        const QString dir = QStringLiteral(COMPLETIONS_DIR);
        for (const QString &file :
             {QStringLiteral("/bash/murovia-downloader"), QStringLiteral("/zsh/_murovia-downloader"),
              QStringLiteral("/fish/murovia-downloader.fish")}) {
            const QString script = QString::fromUtf8(readFile(dir + file));
            const bool fish = file.startsWith(QLatin1String("/fish"));
            for (const OptionDescription &option : ProgramOptions::descriptions()) {
                // An option without another name has an empty alias. It is skipped, since only the
                // bare prefix would be left to search for.
                for (const QString &name : {option.name, option.alias}) {
                    if (name.isEmpty())
                        continue;
                    // fish's complete command takes a long name after -l, without dashes; the
                    // other scripts hold it as it is typed.
                    const QString written = fish ? QStringLiteral("-l ") + name : QStringLiteral("--") + name;
                    QVERIFY2(script.contains(written), qPrintable(file + ": " + name));
                }
            }
        }
    }

    // The menu shows the help's first clause.
    void shortHelp_data()
    {
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("shown");
        // The text ends before the blank and the bracket, so the default and the example after it
        // go too. A comma does not end it.
        QTest::newRow("a bracket") << "The folder to save into, made when missing (default: ~/x), e.g. --folder y."
                                   << "The folder to save into, made when missing";
        QTest::newRow("a colon and a list") << "The aspect ratio: All, 4:3 (any case)."
                                            << "The aspect ratio";
        // A colon ends the clause only when a blank follows, so the one in [:PORT] stays and the
        // cut comes at the bracket.
        QTest::newRow("a colon in a word stays") << "The site, as HOST[:PORT] (plain http)"
                                                 << "The site, as HOST[:PORT]";
        QTest::newRow("a sentence") << "Reads no settings file."
                                    << "Reads no settings file";
        // The colon comes before the first full stop, and the earlier of the two decides.
        QTest::newRow("two sentences") << "Prints what each step does: every request. And more."
                                       << "Prints what each step does";
    }

    void shortHelp()
    {
        QFETCH(QString, help);
        QFETCH(QString, shown);
        QCOMPARE(ShellCompletion::shortHelp(help), shown);
    }

private:
    // Shared by all rows and deleted together with the test object.
    QTemporaryDir m_files;
};

QTEST_GUILESS_MAIN(TestShellCompletion)
#include "tst_shell_completion.moc"
