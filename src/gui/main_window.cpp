#include "gui/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>

#include "common/application_title.h"
#include "gui/accessible_controls.h"
#include "gui/combo_box_name.h"
#include "desktop/default_folder.h"
#include "gui/desktop_notifier.h"
#include "gui/dialogs.h"
#include "gui/drawn_icons.h"
#include "gui/window_scale.h"
#include "common/error.h"
#include "search/filter_choices.h"
#include "net/http_session.h"
#include "ui_main_window.h"

TForm1::TForm1(const SiteAddress &site, Dialogs &dialogs, NetworkTimeouts timeouts, QWidget *parent)
    : QWidget(parent)
    , SiteHost(site)
    , ui(std::make_unique<Ui::TForm1>())
    , m_dialogs(dialogs)
    , m_http(new HttpSession(this))
    // One HTTP session, and so one cookie store, for the listing pages,
    // the wallpaper pages and the images, as long as the window lives.
    , m_run(new DownloadRun(m_http, site, timeouts, this))
    , m_notifier(new DesktopNotifier(this))
{
    setUpLook();
    setUpAccessibility();
    connectControls();
    FormCreate();
}

void TForm1::setUpLook()
{
    // Wine's Tahoma where installed, else the narrowest near match. Set
    // before the controls exist, so each is made with it once.
    static const bool tahomaLoaded = [] {
        // Wine ships its Tahoma look-alike outside fontconfig's folders.
        return QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
            || QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")) >= 0;
    }();
    Q_UNUSED(tahomaLoaded);
    // Larger as a whole when the desktop's text is.
    const double scale = WindowScale::desktopFactor();
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
    font.setPixelSize(WindowScale::scaledTextPixels(11, scale));
    setFont(font);
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);
    // Before the controls exist: the factories apply to what setupUi makes.
    nameComboBoxesByTheirAccessibleName();
    exposeSwitchesAndShownControlsOnly();
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    WindowScale::scaleChildren(this, scale);
    setFixedSize(WindowScale::scaled(QSize(361, 279), scale));

    ui->cbPurityNsfw->hide();
    ui->cbxResolution->addItems(FilterChoices::resolutionItems());
    ui->cbxRatio->addItems(FilterChoices::ratioItems());
    ui->cbxResolution->setCurrentIndex(FilterChoices::DefaultResolutionItem);
    ui->cbxRatio->setCurrentIndex(0);
    m_resolutionIndex = FilterChoices::DefaultResolutionItem;
    m_ratioIndex = 0;
    ui->lbSwitchRes->adjustSize();
    ui->lbDestFolder->adjustSize();
    ui->lbNumber->adjustSize();
    ui->lbStatus->setWordWrap(false);
    ui->lbStatus->setTextFormat(Qt::PlainText);
    ui->bbSelectFolder->setIcon(openFolderIcon());
}

void TForm1::setUpAccessibility()
{
    // What a screen reader says for controls whose text is their value or
    // a picture.
    ui->bbSelectFolder->setAccessibleName(QStringLiteral("Choose destination folder"));
    ui->cbxResolution->setAccessibleName(QStringLiteral("Resolution"));
    ui->cbxRatio->setAccessibleName(QStringLiteral("Aspect ratio"));
    ui->leDestFolder->setAccessibleName(QStringLiteral("Destination folder"));
    ui->leNumber->setAccessibleName(QStringLiteral("Number of pictures"));
    // The switch and the status line are read by their text, which
    // changes; what they are is their description.
    ui->lbSwitchRes->setAccessibleDescription(QStringLiteral("Resolution operator"));
    ui->lbStatus->setAccessibleDescription(QStringLiteral("Status"));
    // Wholly off the window: focus there would be focus nobody can see.
    ui->WebBrowser1->setFocusPolicy(Qt::NoFocus);
}

void TForm1::connectControls()
{
    // A label without an accessible name of its own tells a screen reader
    // of each new text.
    connect(m_run, &DownloadRun::statusChanged, ui->lbStatus, &QLabel::setText);
    connect(m_run, &DownloadRun::finished, this, &TForm1::onRunFinished);
    connect(m_run, &DownloadRun::fileSaved, this, [this](const QString &path) { m_lastSaved = path; });
    connect(ui->BtDownload, &QPushButton::clicked, this, [this] { guarded([this] { BtDownloadClick(); }); });
    connect(ui->btStop, &QPushButton::clicked, this, [this] { guarded([this] { btStopClick(); }); });
    connect(ui->lbSwitchRes, &LinkLabel::clicked, this, [this] { guarded([this] { lbSwitchResClick(); }); });
    connect(ui->cbxResolution, &QComboBox::activated, this, [this](int index) {
        if (index == m_resolutionIndex)
            return; // the same item picked again is no change
        guarded([this] { cbxResolutionChange(); });
    });
    connect(ui->cbxRatio, &QComboBox::activated, this, [this](int index) {
        if (index == m_ratioIndex)
            return;
        guarded([this] { cbxRatioChange(); });
    });
    connect(ui->bbSelectFolder, &QPushButton::clicked, this, [this] { guarded([this] { bbSelectFolderClick(); }); });
}

TForm1::~TForm1() = default;

void TForm1::guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const Error &e) {
        reportError(e.message());
    } catch (const std::exception &e) {
        reportError(QString::fromLocal8Bit(e.what()));
    }
}

void TForm1::reportError(const QString &message)
{
    m_dialogs.showError(applicationTitle(QCoreApplication::applicationFilePath()), errorReportText(message));
}

void TForm1::FormCreate()
{
    ui->leDestFolder->setText(defaultDestinationFolder());
}

QString TForm1::folderText() const
{
    return ui->leDestFolder->text();
}

TSearchSettings TForm1::ReadSearchSettings() const
{
    TSearchSettings s;
    s.CatGeneral = ui->cbCatGeneral->isChecked();
    s.CatAnime = ui->cbCatAnime->isChecked();
    s.CatHires = ui->cbCatHires->isChecked();
    s.SizeOperator = ui->lbSwitchRes->text();
    s.Resolution = ui->cbxResolution->currentText();
    s.RatioIndex = ui->cbxRatio->currentIndex();
    s.RatioText = ui->cbxRatio->currentText();
    s.PurityClean = ui->cbPurityClean->isChecked();
    s.PuritySketchy = ui->cbPuritySketchy->isChecked();
    s.PurityNsfw = ui->cbPurityNsfw->isChecked();
    return s;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Closing stops a run at once; whatever it fetched completely is still
    // saved, and nothing is asked of the user on the way out.
    m_closing = true;
    if (isRunning())
        m_run->stop();
    event->accept();
}
