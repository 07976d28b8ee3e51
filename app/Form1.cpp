#include "Form1.h"

#include "MessageBoxes.h"
#include "filed.h"
#include "message.h"
#include "status.h"

#include "palette/PaletteTools.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "unpack/UnpackBIG.h"
#include "unpack/UnpackSSH.h"
#include "viewer/frmSSH.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>

#include <memory>

static void InitMorvaneResources() {
    Q_INIT_RESOURCE(resources);
}

namespace morvane::gui {

namespace {
constexpr int kBannerHeight = 54;

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The message for a failure of work on path: the core's errors name the file themselves.
QString FailureText(const QString& path, const std::exception& e) {
    if (dynamic_cast<const MorvaneError*>(&e))
        return FromUtf8(e.what());
    return path + QStringLiteral(": ") + FromUtf8(e.what());
}

// Lets window events run between the items of a long loop.
void PumpEvents() {
    QCoreApplication::processEvents();
}

// A list of problems for one message box, cut after the first few.
QString ProblemList(const QString& heading, const QStringList& lines) {
    constexpr int kShown = 20;
    QString text = heading;
    for (int i = 0; i < lines.size() && i < kShown; ++i)
        text += '\n' + lines[i];
    if (lines.size() > kShown)
        text += QStringLiteral("\n... and %1 more").arg(lines.size() - kShown);
    return text;
}

// The window's background picture, drawn from the top-left corner of the client area.
class Banner : public QWidget {
  public:
    explicit Banner(QWidget* parent)
        : QWidget(parent), picture_(QStringLiteral(":/morvane/banner.png")) {
        setFixedHeight(kBannerHeight);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(8, 12, 28));
        painter.drawPixmap(0, 0, picture_);
    }

  private:
    QPixmap picture_;
};
} // namespace

Form1::Form1()
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                               Qt::MSWindowsFixedSizeDialogHint) {
    InitMorvaneResources();
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("Morvane"));
    setWindowIcon(QIcon(QStringLiteral(":/morvane/icon.png")));
    setCentralWidget(new Banner(this));
    createMenus();
    fitToScreen();
}

Form1::~Form1() {
    Unload();
}

void Form1::createMenus() {
    auto item = [this](QMenu* menu, const QString& caption, const char* name, auto slot) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    auto menu = [this](const QString& caption, const char* name) {
        QMenu* m = menuBar()->addMenu(caption);
        m->setObjectName(name);
        return m;
    };

    mnuFile = menu(QStringLiteral("File"), "mnuFile");
    mnuExit = item(mnuFile, QStringLiteral("Exit"), "mnuExit", [this] { close(); });

    mnuSSH = menu(QStringLiteral("SSH"), "mnuSSH");
    mnuLoadSSH = item(mnuSSH, QStringLiteral("Load SSH"), "mnuLoadSSH", &Form1::mnuLoadSSH_Click);
    mnuUnpackSingle = item(mnuSSH, QStringLiteral("Unpack single SSH"), "mnuUnpackSingle",
                           &Form1::mnuUnpackSingle_Click);
    mnuUnpackALL = item(mnuSSH, QStringLiteral("Unpack all SSH in folder"), "mnuUnpackALL",
                        &Form1::mnuUnpackALL_Click);

    mnuBIG = menu(QStringLiteral("BIG"), "mnuBIG");
    mnuUnpackALLBig = item(mnuBIG, QStringLiteral("Unpack all BIG in folder"), "mnuUnpackALLBig",
                           &Form1::mnuUnpackALLBig_Click);

    mnuPal = menu(QStringLiteral("Palette"), "mnuPal");
    mnuFlipRGB = item(mnuPal, QStringLiteral("Flip RGB of palette..."), "mnuFlipRGB",
                      &Form1::mnuFlipRGB_Click);
    mnuConvertPS2Pal = item(mnuPal, QStringLiteral("Convert PS2 EA palette..."), "mnuConvertPS2Pal",
                            &Form1::mnuConvertPS2Pal_Click);
    mnuCreateTestPal = item(mnuPal, QStringLiteral("Create Test palette..."), "mnuCreateTestPal",
                            &Form1::CreateTestPal);

    mnuHelp = menu(QStringLiteral("Help"), "mnuHelp");
    mnuAbout = item(mnuHelp, QStringLiteral("About"), "mnuAbout", &Form1::mnuAbout_Click);
}

void Form1::fitToScreen() {
    // Top edge at the top of the screen, outer width the screen's width, a client area of
    // the menu bar and the banner strip. Not fitted again when the screen changes.
    QScreen* s = screen();
    const QRect area = s->availableGeometry();
    const int frameWidth = frameGeometry().width() - width();
    setFixedSize(area.width() - frameWidth, menuBar()->sizeHint().height() + kBannerHeight);
    move(area.left(), s->geometry().top());
}

void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The frame is known only once the window is on screen.
    if (frameGeometry().width() != screen()->availableGeometry().width() ||
        frameGeometry().top() != 0)
        fitToScreen();
}

void Form1::closeEvent(QCloseEvent* event) {
    Unload();
    event->accept();
}

void Form1::Unload() {
    if (unloaded_)
        return;
    unloaded_ = true;
    // Viewers the user has already closed are null here and are passed over.
    for (const QPointer<frmSSH>& viewer : std::as_const(OpenViewers)) {
        try {
            if (viewer)
                viewer->close();
        } catch (...) {
        }
    }
}

QString Form1::AboutText(int major, int minor, int patch) {
    return QStringLiteral("Morvane by the Morvane developers, 2026\r\n") +
           QStringLiteral("MRVN %1.%2.%3\r\n").arg(major).arg(minor).arg(patch) +
           QStringLiteral("Forum: forum.example.org/morvane");
}

void Form1::mnuAbout_Click() {
    MessageBoxes::show(
        this, MessageIcon::Information, QStringLiteral("About Morvane"),
        AboutText(MORVANE_VERSION_MAJOR, MORVANE_VERSION_MINOR, MORVANE_VERSION_PATCH));
}

void Form1::mnuLoadSSH_Click() {
    CommonDialog1.setFileName(QString());
    if (!CommonDialog1.showOpen(this) || CommonDialog1.fileName().isEmpty())
        return;
    const QString path = CommonDialog1.fileName();
    auto viewer = std::make_unique<frmSSH>(this);
    try {
        viewer->Load_SSH(path);
    } catch (const std::exception& e) {
        // The viewer goes away unseen; it never enters the list.
        viewer.reset();
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The SSH file could not be opened.\n") +
                               FailureText(path, e));
        return;
    }
    OpenViewers.append(viewer.get());
    viewer.release()->show();
}

void Form1::mnuUnpackSingle_Click() {
    auto dialog = std::make_unique<filed>(this);
    dialog->Title1 = QStringLiteral("Which SSH file do you want to unpack?");
    dialog->Title2 = QStringLiteral("Which folder to unpack to?");
    dialog->DefaultFile1 = QString();
    dialog->DefaultFile2 = QStringLiteral("[SELECT FOLDER]");
    dialog->WaitLoop = -1;
    setEnabled(false);
    dialog->WaitFor();
    // The main window stays usable while the file is unpacked.
    setEnabled(true);
    if (dialog->DResult != -1)
        return;
    const QString source = dialog->TextOne;
    const std::string folder = GetFolderPart(dialog->TextTwo.toStdString());
    dialog.reset();

    status progress(this);
    try {
        const ExtractResult result =
            UnpackSingleSSH(source.toStdString(), folder, progress, PumpEvents);
        progress.close();
        if (result.failed > 0)
            MessageBoxes::show(
                this, MessageIcon::Warning,
                QStringLiteral("%1 of the slots could not be written.\n").arg(result.failed) +
                    FromUtf8(result.firstError));
    } catch (const std::exception& e) {
        progress.close();
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The SSH file could not be unpacked.\n") +
                               FailureText(source, e));
    }
}

void Form1::mnuUnpackALL_Click() {
    CommonDialog1.setFileName(QStringLiteral("select folder"));
    if (!CommonDialog1.showSave(this))
        return;
    UnpackAllSSH(FromUtf8(GetFolderPart(CommonDialog1.fileName().toStdString())));
}

void Form1::UnpackAllSSH(const QString& folder) {
    status progress(this);
    UnpackReport report;
    try {
        report = morvane::UnpackAllSSH(folder.toStdString(), progress, PumpEvents);
    } catch (const std::exception& e) {
        progress.close();
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The unpack stopped.\n") + FailureText(folder, e));
        return;
    }
    progress.close();

    QStringList problems;
    for (const SkippedFile& s : report.skipped)
        problems << FromUtf8(s.reason);
    for (const std::string& e : report.slotErrors)
        problems << FromUtf8(e);
    if (problems.isEmpty())
        return;
    QString heading;
    if (!report.skipped.empty())
        heading = QStringLiteral("%1 of %2 SSH files could not be read and were skipped.")
                      .arg(report.skipped.size())
                      .arg(report.filesFound);
    if (report.slotsFailed > 0) {
        if (!heading.isEmpty())
            heading += '\n';
        heading += QStringLiteral("%1 slots could not be written.").arg(report.slotsFailed);
    }
    MessageBoxes::show(this, MessageIcon::Warning, ProblemList(heading, problems));
}

void Form1::mnuUnpackALLBig_Click() {
    UnpackAllBIG();
    repaint();
}

void Form1::UnpackAllBIG() {
    // Only the title an earlier command left on the shared dialog is shown with it.
    CommonDialog1.setFileName(QStringLiteral("select folder"));
    if (!CommonDialog1.showSave(this))
        return;
    const std::string folder = GetFolderPart(CommonDialog1.fileName().toStdString());
    message window(this);
    setEnabled(false);
    BigReport report;
    try {
        report = morvane::UnpackAllBIG(folder, window, PumpEvents, ProgramFolder());
    } catch (const std::exception& e) {
        window.close();
        setEnabled(true);
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The BIG archives could not be unpacked.\n") +
                               FailureText(FromUtf8(folder), e));
        return;
    }
    window.close();
    setEnabled(true);
    QStringList problems;
    for (const std::string& p : report.problems)
        problems << FromUtf8(p);
    if (!problems.isEmpty())
        MessageBoxes::show(
            this, MessageIcon::Warning,
            ProblemList(QStringLiteral("Some BIG archives could not be unpacked fully:"),
                        problems));
}

void Form1::RunWithTwoPaths(const QString& title1, const QString& title2,
                            const std::function<void(const QString&, const QString&)>& work) {
    auto dialog = std::make_unique<filed>(this);
    dialog->Title1 = title1;
    dialog->Title2 = title2;
    dialog->DefaultFile1 = QString();
    dialog->DefaultFile2 = QString();
    dialog->WaitLoop = -1;
    setEnabled(false);
    dialog->WaitFor();
    // The dialog stays up and the main window disabled while the file is written.
    if (dialog->DResult == -1)
        work(dialog->TextOne, dialog->TextTwo);
    dialog.reset();
    setEnabled(true);
}

void Form1::mnuFlipRGB_Click() {
    RunWithTwoPaths(QStringLiteral("Which RGBA file do you want to flip R and B from?"),
                    QStringLiteral("Which file to save the new palette to?"),
                    [this](const QString& p, const QString& pn) { SortPal(p, pn); });
}

void Form1::mnuConvertPS2Pal_Click() {
    RunWithTwoPaths(QStringLiteral("Which RGBA palette do you want to EA-convert?"),
                    QStringLiteral("Which file to save the converted palette to?"),
                    [this](const QString& p, const QString& pn) { ConvertPal(p, pn, -1); });
}

void Form1::RunPaletteTool(const QString& p, const std::function<WriteOutcome()>& tool) {
    try {
        const WriteOutcome outcome = tool();
        if (!outcome.written)
            MessageBoxes::show(this, MessageIcon::Warning,
                               QStringLiteral("The palette could not be written.\n") +
                                   FromUtf8(outcome.error));
    } catch (const std::exception& e) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The palette could not be read.\n") + FailureText(p, e));
    }
}

void Form1::SortPal(const QString& p, const QString& pn) {
    RunPaletteTool(p, [&] { return morvane::SortPal(p.toStdString(), pn.toStdString()); });
}

void Form1::ConvertPal(const QString& p, const QString& pn, std::int16_t FlipRGB) {
    RunPaletteTool(p,
                   [&] { return morvane::ConvertPal(p.toStdString(), pn.toStdString(), FlipRGB); });
}

void Form1::CreateTestPal() {
    // Built before the prompt, so it exists even when the user then cancels.
    const morvane::ByteBuffer buffer = BuildTestPalette();
    CommonDialog1.setTitle(QStringLiteral("Name of file to save High Color test palette to?"));
    if (!CommonDialog1.showSave(this) || CommonDialog1.fileName().isEmpty())
        return;
    const WriteOutcome outcome = WriteTestPalette(CommonDialog1.fileName().toStdString(), buffer);
    if (!outcome.written)
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The test palette could not be written.\n") +
                               FromUtf8(outcome.error));
}

} // namespace morvane::gui
