/*
 * Runs the program's strip window: a menu bar over a banner, from which files are opened, SSH
 * files and BIG archives unpacked, folders packed and palettes converted. Paths from the open
 * dialog, drops and the recent list meet in OpenFile, which sends archives to OpenArchive and the
 * rest to a viewer that ShowViewer puts on screen. OpenViewers and OpenArchives hold guarded
 * pointers to those windows and decide the cascade place, the idle line and what a close must
 * shut. Long jobs run through RunInBackground between SetRunning(true) and SetRunning(false), so
 * that their commands are off meanwhile and a close waits for the job's end. Outcomes go to the
 * banner's result line, problems to a message box.
 */
#include "Form1.h"

#include "qtshared/BackgroundRun.h"
#include "filed.h"
#include "message.h"
#include "qtshared/AppSettings.h"
#include "qtshared/MessageBoxes.h"
#include "qtshared/QtText.h"
#include "qtshared/ResultLine.h"
#include "qtshared/WindowPlacement.h"
#include "status.h"

#include "palette/PaletteTools.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "support/Platform.h"
#include "unpack/PackBIG.h"
#include "unpack/UnpackBIG.h"
#include "unpack/UnpackSSH.h"
#include "viewer/BigArchiveWindow.h"
#include "viewer/frmSSH.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <memory>

// Q_INIT_RESOURCE declares a function of its own and so cannot be used inside a namespace; this
// wrapper at file scope lets the constructor in morvane::gui reach it. The call keeps resources
// that sit in a static library from being left out at link time.
static void InitMorvaneResources() {
    Q_INIT_RESOURCE(resources);
}

namespace morvane::gui {

namespace {
// In pixels. It is both the banner's fixed height and the part fitToScreen adds below the menu
// bar, so the picture and the window stay in step.
constexpr int kBannerHeight = 54;
// Where the idle line starts on the banner: over the palette swatches, clear of the name.
constexpr int kIdleLeft = 540;
// The recent files the idle line names; the SSH menu lists them all.
constexpr int kIdleRecent = 4;

// The message for a failure of work on path: the core's errors name the file themselves.
QString FailureText(const QString& path, const std::exception& e) {
    // The cast finds the real type because the exception comes in by reference. A plain
    // std::exception saying "disk full" for a.ssh becomes "a.ssh: disk full"; a MorvaneError keeps
    // its text, else the path would be named twice.
    if (dynamic_cast<const MorvaneError*>(&e))
        return FromUtf8(e.what());
    return path + QStringLiteral(": ") + FromUtf8(e.what());
}

// The message window as the BIG unpack sees it from its worker thread: each call is carried
// out on the window's own thread; Cancel is the window's flag. The window stays up until the
// command closes it, and its Cancel stays: this run can be stopped.
class MessageFromWorker final : public MessageSink {
  public:
    // Keeps only a reference, so the window must outlive this object; UnpackAllBIG declares the
    // window first for that reason.
    explicit MessageFromWorker(message& window) : window_(window) {}
    void setMessage(const std::string& text) override {
        // The text is captured by value: the call runs later on the window's thread, when the
        // caller's string may be gone.
        post([w = &window_, text] { w->setMessage(text); });
    }
    void hideCancel() override {}
    void show() override {
        post([w = &window_] { w->show(); });
    }
    void repaint() override {
        post([w = &window_] { w->repaint(); });
    }
    void close() override {}
    // Asked directly on the calling thread, since a queued call could not hand an answer back.
    bool cancelled() const override { return window_.cancelled(); }

  private:
    // Queued calls run in the order they were posted, and the worker does not wait for them. The
    // window is the context object, so Qt drops calls still pending when it is destroyed and the
    // pointer captured in them is not used after that.
    void post(std::function<void()> call) {
        QMetaObject::invokeMethod(&window_, std::move(call), Qt::QueuedConnection);
    }
    message& window_;
};


// On Windows each '/' becomes '\\'; on systems whose separator is '/' the path comes back
// unchanged.
QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The window's background picture, drawn from the top-left corner of the client area.
class Banner : public QWidget {
  public:
    explicit Banner(QWidget* parent)
        : QWidget(parent), picture_(QStringLiteral(":/morvane/banner.png")) {
        setFixedHeight(kBannerHeight);
        // Ignored across, so that no size hint of the banner or its children pushes the window
        // wider; the width comes from fitToScreen alone.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Not put into the layout below: resizeEvent places this label itself, so it can overlap
        // the area the result line uses.
        idle = new QLabel(this);
        idle->setObjectName("idleLine");
        // Rich text is needed for the links, which is why RefreshIdleLine escapes file names
        // before it puts them in.
        idle->setTextFormat(Qt::RichText);
        // These flags make the label emit linkActivated for a click or a key press; the Form1
        // constructor connects to it.
        idle->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                      Qt::LinksAccessibleByKeyboard);
        QPalette colours = idle->palette();
        colours.setColor(QPalette::WindowText, QColor(200, 206, 232));
        idle->setPalette(colours);
        // The result line sits on the right half, clear of the picture's left part.
        auto* layout = new QHBoxLayout(this);
        // With 12 pixels off the top and the bottom, 30 of the banner's 54 are left for the result
        // line.
        layout->setContentsMargins(0, 12, 8, 12);
        // The gap and the line both have stretch 1 and share the width; once the line reaches its
        // maximum of 640 pixels, the rest goes to the gap.
        layout->addStretch(1);
        result = new ResultLine(this);
        // Without its own background the painted picture would show through behind the text.
        result->setAutoFillBackground(true);
        result->setMaximumWidth(640);
        layout->addWidget(result, 1);
        result->hide();
    }
    // Both are children of the banner, so Qt deletes them with it; Form1 holds copies of these
    // pointers and must not delete them.
    ResultLine* result = nullptr;
    QLabel* idle = nullptr;

  protected:
    void resizeEvent(QResizeEvent*) override {
        // The label ends 8 pixels before the right edge: at a width of 1280 it gets 1280 - 540 - 8
        // = 732 pixels. Under 548 the difference turns negative, and max makes it 0.
        idle->setGeometry(kIdleLeft, 6, std::max(0, width() - kIdleLeft - 8), 24);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The picture is drawn unscaled, so the dark fill is what shows wherever the strip is
        // wider or higher than it.
        painter.fillRect(rect(), QColor(8, 12, 28));
        painter.drawPixmap(0, 0, picture_);
    }

  private:
    QPixmap picture_;
};
} // namespace

// CustomizeWindowHint switches off the default title bar buttons, so only the hints listed here
// apply: a title, a system menu and a close button, but no minimise or maximise. The steps in the
// body depend on their order.
Form1::Form1()
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                               Qt::MSWindowsFixedSizeDialogHint) {
    // Has to come before the icon and the Banner, as both load pictures from the ":/morvane/"
    // resources.
    InitMorvaneResources();
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("Morvane"));
    setWindowIcon(QIcon(QStringLiteral(":/morvane/icon.png")));
    auto* banner = new Banner(this);
    // Both pointers must be set before createMenus, which fills the recent menu and through it
    // calls RefreshIdleLine, where idleLine is used.
    result = banner->result;
    idleLine = banner->idle;
    // The links are the ones RefreshIdleLine writes: "open" for the dialog and "recent:N" for an
    // entry of the recent list.
    connect(idleLine, &QLabel::linkActivated, this, [this](const QString& link) {
        if (link == QLatin1String("open")) {
            mnuLoadSSH_Click();
            return;
        }
        bool ok = false;
        // For "recent:2" the seven characters of the prefix are skipped and n becomes 2. The list
        // is read anew at the click, so n is checked against its present length in case it has
        // become shorter since the line was written.
        const int n = link.mid(int(qstrlen("recent:"))).toInt(&ok);
        const QStringList files = RecentFiles();
        if (link.startsWith(QLatin1String("recent:")) && ok && n >= 0 && n < files.size())
            OpenRecent(files[n]);
    });
    // The main window takes ownership of the banner here.
    setCentralWidget(banner);
    setAcceptDrops(true);
    createMenus();
    // Needs the menus in place, since the window's height is worked out from the menu bar.
    fitToScreen();
    SetStrip(this);
    // Once the window manager has framed the strip its real frame is known: fitted again.
    WhenFramed(*this, [this] { fitToScreen(); });
}

// Unload also runs from closeEvent; its flag makes this second call do nothing. It matters when
// the window is destroyed without having been closed.
Form1::~Form1() {
    Unload();
    // Cleared only while this window is still the registered strip, so that another strip set
    // since is kept, and no pointer to a destroyed window is left behind.
    if (Strip() == this)
        SetStrip(nullptr);
}

// Builds the menu bar once, from the constructor. The two local helpers give each menu and entry
// an object name beside its caption, so that code can find it whatever the caption says.
void Form1::createMenus() {
    // The slot is a template parameter, so it can be a lambda or a Form1 method. Neither takes an
    // argument; Qt drops the bool that triggered carries.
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

    mnuFile = menu(QStringLiteral("&File"), "mnuFile");
    // Goes through close(), so leaving by the menu meets the same checks in closeEvent as the
    // title bar's button.
    mnuExit = item(mnuFile, QStringLiteral("E&xit"), "mnuExit", [this] { close(); });
    mnuExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // With the application context the key works while a viewer or archive window has the focus,
    // not just on the strip. The same holds for Ctrl+O and F1 below.
    mnuExit->setShortcutContext(Qt::ApplicationShortcut);

    mnuSSH = menu(QStringLiteral("&SSH"), "mnuSSH");
    mnuLoadSSH = item(mnuSSH, QStringLiteral("&Load SSH"), "mnuLoadSSH", &Form1::mnuLoadSSH_Click);
    mnuLoadSSH->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    mnuLoadSSH->setShortcutContext(Qt::ApplicationShortcut);
    mnuUnpackSingle = item(mnuSSH, QStringLiteral("&Unpack single SSH"), "mnuUnpackSingle",
                           &Form1::mnuUnpackSingle_Click);
    mnuUnpackALL = item(mnuSSH, QStringLiteral("Unpack &all SSH in folder"), "mnuUnpackALL",
                        &Form1::mnuUnpackALL_Click);
    // Remembered between runs; off: every picture into the chosen folder, as always.
    mnuUnpackALLTree =
        mnuSSH->addAction(QStringLiteral("Unpack all: pictures beside their &files"));
    mnuUnpackALLTree->setObjectName("mnuUnpackALLTree");
    mnuUnpackALLTree->setCheckable(true);
    // Set before the signal is connected, so restoring the stored choice does not write it
    // straight back.
    mnuUnpackALLTree->setChecked(UnpackAllKeepsFolders());
    connect(mnuUnpackALLTree, &QAction::toggled, this,
            [](bool on) { SetUnpackAllKeepsFolders(on); });
    mnuSSH->addSeparator();
    mnuRecent = mnuSSH->addMenu(QStringLiteral("&Recent files"));
    mnuRecent->setObjectName("mnuRecent");
    // Also gives the idle line its first text.
    RefreshRecentMenu();

    mnuBIG = menu(QStringLiteral("&BIG"), "mnuBIG");
    mnuUnpackALLBig = item(mnuBIG, QStringLiteral("&Unpack all BIG in folder"), "mnuUnpackALLBig",
                           &Form1::mnuUnpackALLBig_Click);
    mnuPackBig = item(mnuBIG, QStringLiteral("&Pack folder into BIG..."), "mnuPackBig",
                      &Form1::mnuPackBig_Click);

    mnuPal = menu(QStringLiteral("&Palette"), "mnuPal");
    mnuFlipRGB = item(mnuPal, QStringLiteral("&Flip RGB of palette..."), "mnuFlipRGB",
                      &Form1::mnuFlipRGB_Click);
    mnuConvertPS2Pal = item(mnuPal, QStringLiteral("&Convert PS2 EA palette..."),
                            "mnuConvertPS2Pal", &Form1::mnuConvertPS2Pal_Click);
    mnuCreateTestPal = item(mnuPal, QStringLiteral("Create &Test palette..."), "mnuCreateTestPal",
                            &Form1::CreateTestPal);

    mnuHelp = menu(QStringLiteral("&Help"), "mnuHelp");
    mnuFirstSteps =
        item(mnuHelp, QStringLiteral("&First steps"), "mnuFirstSteps", &Form1::mnuFirstSteps_Click);
    mnuFirstSteps->setShortcut(QKeySequence(Qt::Key_F1));
    mnuFirstSteps->setShortcutContext(Qt::ApplicationShortcut);
    mnuAbout = item(mnuHelp, QStringLiteral("&About"), "mnuAbout", &Form1::mnuAbout_Click);
}

// Rebuilds the submenu from the stored list; it has to be called after each change to that list,
// since the entries and the idle line are not updated in any other way. clear() also deletes the
// old actions, which the menu owns.
void Form1::RefreshRecentMenu() {
    mnuRecent->clear();
    const QStringList files = RecentFiles();
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        // "&1 /path/name.ssh": the digit is the access letter; "&&" keeps a '&' of a name.
        QString caption = Native(path).replace('&', QStringLiteral("&&"));
        // Only the first nine get a digit: i = 0 gives "&1 " and i = 8 gives "&9 ". A tenth would
        // read "&10" and share the access key 1 with the first.
        if (i < 9)
            caption = QStringLiteral("&%1 ").arg(i + 1) + caption;
        QAction* a = mnuRecent->addAction(caption);
        a->setData(path);
        a->setObjectName(QStringLiteral("mnuRecent%1").arg(i + 1));
        // The path is captured by value, so the entry opens the file it names even if the stored
        // list has changed order since.
        connect(a, &QAction::triggered, this, [this, path] { OpenRecent(path); });
    }
    if (files.isEmpty()) {
        // A disabled entry stands in for the list, so that the submenu does not open empty.
        QAction* none = mnuRecent->addAction(QStringLiteral("(none)"));
        none->setEnabled(false);
    } else {
        mnuRecent->addSeparator();
        QAction* clear = mnuRecent->addAction(QStringLiteral("&Clear list"));
        clear->setObjectName("mnuRecentClear");
        connect(clear, &QAction::triggered, this, [this] {
            ClearRecentFiles();
            RefreshRecentMenu();
        });
    }
    RefreshIdleLine();
}

// Serves the recent menu and the links of the idle line. A file that has gone is dropped from the
// list and reported; anything else takes the usual way through OpenFile.
void Form1::OpenRecent(const QString& path) {
    if (!QFileInfo::exists(path)) {
        // IsArchiveFile in the message below still gives an answer for the missing file, as it
        // falls back to the name: "cars.viv" is reported as an archive, "cars.ssh" as an SSH file.
        RemoveRecentFile(path);
        RefreshRecentMenu();
        MessageBoxes::show(this, MessageIcon::Warning,
                           (IsArchiveFile(path)
                                ? QStringLiteral("The BIG archive could not be opened.\n")
                                : QStringLiteral("The SSH file could not be opened.\n")) +
                               Native(path) + QStringLiteral(": no such file"));
        return;
    }
    OpenFile(path);
}

// Writes the banner's line of links and shows it only while no viewer or archive window is
// visible. It has to run whenever the recent list or the set of open windows changes; hidden
// windows and null pointers do not count as open.
void Form1::RefreshIdleLine() {
    const bool viewing =
        std::any_of(OpenViewers.cbegin(), OpenViewers.cend(),
                    [](const QPointer<frmSSH>& v) { return v && v->isVisible(); }) ||
        std::any_of(OpenArchives.cbegin(), OpenArchives.cend(),
                    [](const QPointer<BigArchiveWindow>& a) { return a && a->isVisible(); });
    // Links in the banner's light blue; a label's own link colour is made for a light window.
    const QString link = QStringLiteral("<a style=\"color: #96c8ff\" href=\"%1\">%2</a>");
    QString text = link.arg(QStringLiteral("open"), QStringLiteral("Open")) +
                   QStringLiteral(" an SSH, FSH, QFS or BIG file (Ctrl+O), or drop one here");
    const QStringList files = RecentFiles();
    QStringList links, tips;
    // The tool tip gets the full path of each recent file, the line itself only the names of the
    // first four.
    for (int i = 0; i < files.size(); ++i) {
        tips << Native(files[i]);
        // The number in the link is the position in RecentFiles(), which the constructor's handler
        // reads back. Both placeholders are filled by one arg call, so a "%2" inside a file name
        // is left alone; escaping turns "a&b.ssh" into "a&amp;b.ssh".
        if (i < kIdleRecent)
            links << link.arg(QStringLiteral("recent:%1").arg(i),
                              QFileInfo(files[i]).fileName().toHtmlEscaped());
    }
    if (!links.isEmpty())
        text += QStringLiteral("&nbsp;&nbsp;\u00b7&nbsp;&nbsp;Recent: ") + links.join(", ");
    idleLine->setText(text);
    // Tool tips take plain line breaks, so the paths are joined with '\n' and not with the markup
    // used above.
    idleLine->setToolTip(tips.isEmpty() ? QString()
                                        : QStringLiteral("Recent files:\n") + tips.join('\n'));
    idleLine->setVisible(!viewing);
}

void Form1::fitToScreen() {
    // Top edge at the top of the screen, outer width the screen's width, a client area of
    // the menu bar and the banner strip. Not fitted again when the screen changes.
    QScreen* s = screen();
    const QRect area = s->availableGeometry();
    // What the window manager adds left and right. Before the window is framed this is 0 and the
    // strip comes out too wide by the frame, hence the later fits. With 16 pixels of frame on a
    // 1920 pixel screen the client width is 1904.
    const int frameWidth = frameGeometry().width() - width();
    const int width = area.width() - frameWidth;
    // The window's layout gives the menu bar its height for the width where it tells one (the
    // Windows style does, and it can be a pixel more than the size hint), else its size hint.
    const QMenuBar* bar = menuBar();
    int barHeight = bar->heightForWidth(width);
    // heightForWidth returns -1 when nothing in the widget makes its height depend on the width.
    if (barHeight < 0)
        barHeight = bar->sizeHint().height();
    // A menu bar of 22 pixels gives 22 + 54 = 76. The size is fixed, so the user cannot resize the
    // strip; a new fit simply sets another one.
    setFixedSize(width, barHeight + kBannerHeight);
    // The left edge keeps clear of a panel at the side of the screen, while the top is that of the
    // whole screen and not of the free area.
    move(area.left(), s->geometry().top());
}

// Fits again only when the frame's width or top is not as wanted, so a strip already in place is
// not moved each time it is shown.
void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The frame is known only once the window is on screen.
    if (frameGeometry().width() != screen()->availableGeometry().width() ||
        frameGeometry().top() != 0)
        fitToScreen();
}

// Works in stages: a running job puts the close off, then a viewer may refuse it, and only then
// are the archive windows closed and Unload called. The window must not go during a run, because
// the method that started it still uses this object.
void Form1::closeEvent(QCloseEvent* event) {
    if (running_) {
        // The unpack stops after its current slot; the window closes then.
        closeWhenDone_ = true;
        // runWindow_ is a guarded pointer and null when the run has no status window, as with
        // UnpackAllBIG; the close then waits for the run to end by itself. SetRunning(false) picks
        // up closeWhenDone_ in either case.
        if (auto* progress = qobject_cast<status*>(runWindow_.data()))
            progress->requestCancel();
        event->ignore();
        return;
    }
    // A viewer with unsaved changes asks first; its Cancel keeps the program open.
    for (const QPointer<frmSSH>& viewer : std::as_const(OpenViewers))
        if (viewer && viewer->isVisible() && !viewer->close()) {
            // close() returned false, so the user kept that viewer open. Viewers closed earlier in
            // the loop stay closed.
            event->ignore();
            return;
        }
    for (const QPointer<BigArchiveWindow>& archive : std::as_const(OpenArchives))
        if (archive)
            archive->close();
    Unload();
    event->accept();
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
    AcceptFileDrag(event);
}

// Files dropped on the strip take the same way as those dropped on a viewer or archive window,
// whose filesDropped signal also leads to OpenFiles.
void Form1::dropEvent(QDropEvent* event) {
    const QStringList files = TakeDroppedFiles(event);
    if (!files.isEmpty())
        OpenFiles(files);
}

// Closes the viewers and archive windows once. It does not ask whether a viewer agreed to close;
// closeEvent has dealt with that before it calls this.
void Form1::Unload() {
    if (unloaded_)
        return;
    // Set before anything is closed, so that a call arriving while the windows go down returns at
    // once.
    unloaded_ = true;
    // Viewers the user has already closed are null here and are passed over.
    for (const QPointer<frmSSH>& viewer : std::as_const(OpenViewers)) {
        // Also runs from the destructor, where an exception that got out would end the program.
        // Catching inside the loop lets the other viewers close after one has failed.
        try {
            if (viewer)
                viewer->close();
        } catch (...) {
        }
    }
    for (const QPointer<BigArchiveWindow>& archive : std::as_const(OpenArchives))
        if (archive)
            archive->close();
}

// Each arg call fills the lowest placeholder still left, so 1, 4 and 2 give "MRVN 1.4.2". The
// version comes in as arguments; mnuAbout_Click passes the macros of the build.
QString Form1::AboutText(int major, int minor, int patch) {
    return QStringLiteral("Morvane by the Morvane developers, 2026\r\n") +
           QStringLiteral("MRVN %1.%2.%3\r\n").arg(major).arg(minor).arg(patch) +
           QStringLiteral("Help: F1 (First steps) and the README beside the program");
}

void Form1::mnuAbout_Click() {
    MessageBoxes::show(
        this, MessageIcon::Information, QStringLiteral("About Morvane"),
        AboutText(MORVANE_VERSION_MAJOR, MORVANE_VERSION_MINOR, MORVANE_VERSION_PATCH));
}

// The text names Ctrl+O and Ctrl+Q, which createMenus sets; a change to either shortcut has to be
// made in both places.
void Form1::mnuFirstSteps_Click() {
    MessageBoxes::show(
        this, MessageIcon::Information, QStringLiteral("First steps"),
        QStringLiteral(
            "SSH > Load SSH (Ctrl+O) opens a viewer on an SSH or FSH file; you can also drop\n"
            "files on any window, or name them on the command line: morvane FILE...\n\n"
            "In a viewer, click a slot to see it in its picture window (zoom with Ctrl+wheel,\n"
            "+ and -, fit with F, 100 % with 1). Select slots (Ctrl+A for all) and export\n"
            "them: Ctrl+E writes BMP files, Ctrl+Shift+E raw pixels and palettes.\n"
            "A click on a column sorts the list; Ctrl+T shows thumbnails instead.\n"
            "Ctrl+W closes a viewer.\n\n"
            "SSH > Unpack single SSH and Unpack all SSH in folder write every slot as a BMP\n"
            "file; Cancel stops after the current slot.\n"
            "Ctrl+O opens BIG archives too: double click a shape file in the archive's\n"
            "window to view and edit it there; Ctrl+S saves it back into the archive.\n"
            "BIG > Unpack all BIG in folder unpacks BIG archives with impbig.exe.\n"
            "Palette has three palette tools. Ctrl+Q quits."));
}

// Gives the top left corner for the window with this cascade number. ShowViewer and OpenArchive
// pass it to their windows as a callback, so it is worked out when the window's frame size is
// known.
QPoint Form1::ViewerPosition(const QSize& frameSize, int index) const {
    // The first viewer goes below the strip, centred; each next one a step down and right.
    // Worked out from the number alone, so that a viewer's place does not hang on where the
    // one before it is at the moment (the window manager may still be moving it).
    const QRect area = UsableArea(this);
    const QRect strip = FrameOf(*this);
    // Centres the frame under the strip. For a strip from x = 0 to 1919, center().x() is 959
    // because QRect rounds down; the 1 makes it 960, and a frame 800 wide starts at 560.
    const QPoint home(strip.center().x() + 1 - frameSize.width() / 2, area.top());
    // A step is the title bar's height and 4 pixels more, so the title of the window behind stays
    // readable: a top margin of 31 gives 35. The lower bound of 24 serves frames with a small or
    // unknown margin.
    const int step = std::max(24, FrameMarginsOf(*this).top() + 4);
    return CascadePosition(index, frameSize, area, {step, step}, home);
}

// Returns the new viewer, or null both when loading fails and when the path is an archive, which
// gets an archive window instead. Null therefore does not by itself mean failure.
frmSSH* Form1::OpenFile(const QString& given) {
    // Every way in (the dialog, the command line, drops, recent files) opens the file under
    // one name, with the system's separators.
    const QString path = Native(given);
    if (IsArchiveFile(path)) {
        OpenArchive(path);
        return nullptr;
    }
    // Owned here until ShowViewer releases it, so a failed load leaves no window behind.
    auto viewer = std::make_unique<frmSSH>(this);
    try {
        viewer->Load_SSH(path);
    } catch (const std::exception& e) {
        // The viewer goes away unseen; it never enters the list.
        viewer.reset();
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The SSH file could not be opened.\n") +
                               FailureText(path, e));
        return nullptr;
    }
    // Comes after the load, so a file that could not be opened enters neither the recent list nor
    // the remembered folder.
    AddRecentFile(path);
    RefreshRecentMenu();
    SetLastFolder(QStringLiteral("open"), QFileInfo(path).absolutePath());
    return ShowViewer(std::move(viewer));
}

// Viewers count by the newest one still visible, archive windows by their highest number. With
// viewers 0, 1 and 2 open, closing 2 makes the next number 2 again; a visible archive window
// numbered 5 makes it 6.
int Form1::NextCascadeIndex() const {
    // The cascade goes on from the newest window still open, and starts again when none is.
    for (auto it = OpenViewers.crbegin(); it != OpenViewers.crend(); ++it)
        if (*it && (*it)->isVisible()) {
            int next = (*it)->cascadeIndex + 1;
            for (const QPointer<BigArchiveWindow>& a : OpenArchives)
                if (a && a->isVisible())
                    next = std::max(next, a->cascadeIndex + 1);
            return next;
        }
    // No viewer is visible: the archive windows alone decide, and with none of them the cascade
    // starts at 0.
    int next = 0;
    for (const QPointer<BigArchiveWindow>& a : OpenArchives)
        if (a && a->isVisible())
            next = std::max(next, a->cascadeIndex + 1);
    return next;
}

// Last step for a viewer whose file is loaded, shared by OpenFile and OpenMember: numbers it,
// connects it, shows it and puts it on the list. Takes over ownership from the caller.
frmSSH* Form1::ShowViewer(std::unique_ptr<frmSSH> viewer) {
    // The viewer is not in OpenViewers yet, so it does not count itself.
    viewer->cascadeIndex = NextCascadeIndex();
    // The number is captured by value: the viewer keeps its place in the cascade whatever opens or
    // closes later.
    viewer->setPlacement([this, index = viewer->cascadeIndex](const QSize& size) {
        return ViewerPosition(size, index);
    });
    connect(viewer.get(), &frmSSH::filesDropped, this, &Form1::OpenFiles);
    // A member saved into its archive: the archive's windows show it as written.
    connect(viewer.get(), &frmSSH::archiveSaved, this,
            [this, from = viewer.get()](const QString& archive) {
                // Comparing QFileInfo objects compares the files and not the text, so a relative
                // and an absolute path to the same archive match. Nested archives of that file are
                // refreshed too, as the chain is not looked at.
                for (const QPointer<BigArchiveWindow>& a : std::as_const(OpenArchives))
                    if (a && QFileInfo(a->archivePath()) == QFileInfo(archive))
                        a->Reload();
                // Viewers on other members of the archive are told that it was rewritten. The one
                // that saved is left out; its pointer is only compared here.
                for (const QPointer<frmSSH>& v : std::as_const(OpenViewers))
                    if (v && v != from && v->InArchive() &&
                        QFileInfo(v->archiveMember().archive) == QFileInfo(archive))
                        v->ArchiveRewritten();
            });
    // Once the last viewer has gone, the idle line comes back.
    connect(viewer.get(), &QObject::destroyed, this, &Form1::RefreshIdleLine,
            Qt::QueuedConnection);
    // From here on the unique_ptr no longer owns the window, so nothing after this line may rely
    // on it for cleaning up.
    frmSSH* shown = viewer.release();
    shown->show();
    // An entry is not taken out when its window is destroyed but turns null, which is why loops
    // over the list test the pointer first. Appending before RefreshIdleLine lets that call see
    // the new viewer.
    OpenViewers.append(shown);
    RefreshIdleLine();
    return shown;
}

// The content decides before the name: a file that starts with "BIGF" is an archive even as
// cars.ssh, and one that starts with "SHP" is none even as cars.big. The suffix counts only for
// other content or a file that cannot be read.
bool Form1::IsArchiveFile(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // A shorter file gives fewer bytes, which match neither of the two marks; it is then
        // judged like any other file that does not say.
        const QByteArray magic = file.read(4);
        if (magic == "BIGF" || magic == "BIG4")
            return true;
        if (magic.startsWith("SHP"))
            return false;
    }
    // A file that does not say: by its name, so that a broken archive is told as one.
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare(QStringLiteral("big"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QStringLiteral("viv"), Qt::CaseInsensitive) == 0;
}

// An empty chain stands for the archive file itself, a filled one for an archive nested inside it.
// A window already showing the same archive and chain is reloaded and brought to the front, so no
// second one is opened. Returns null when loading fails.
BigArchiveWindow* Form1::OpenArchive(const QString& given, const QList<int>& chain) {
    const QString path = Native(given);
    for (const QPointer<BigArchiveWindow>& a : std::as_const(OpenArchives))
        if (a && a->isVisible() && a->chain() == chain &&
            QFileInfo(a->archivePath()) == QFileInfo(path)) {
            a->Reload();
            a->raise();
            a->activateWindow();
            return a;
        }
    auto window = std::make_unique<BigArchiveWindow>(this);
    try {
        window->Load(path, chain);
    } catch (const std::exception& e) {
        window.reset();
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The BIG archive could not be opened.\n") +
                               FailureText(path, e));
        return nullptr;
    }
    window->cascadeIndex = NextCascadeIndex();
    window->setPlacement([this, index = window->cascadeIndex](const QSize& size) {
        return ViewerPosition(size, index);
    });
    // A nested archive gets a window of its own, any other member a viewer. The window passes the
    // path of the outer file and the chain of members, so the nesting can go on to any depth.
    connect(window.get(), &BigArchiveWindow::memberActivated, this,
            [this](const QString& archive, const QList<int>& members, bool isArchive) {
                if (isArchive)
                    OpenArchive(archive, members);
                else
                    OpenMember(archive, members);
            });
    connect(window.get(), &BigArchiveWindow::filesDropped, this, &Form1::OpenFiles);
    // Queued, so that the lists are looked at after the destructor has finished, with the guarded
    // pointer already null.
    connect(window.get(), &QObject::destroyed, this, &Form1::RefreshIdleLine,
            Qt::QueuedConnection);
    // Only an archive that is a file by itself can be opened again from a path alone, so nested
    // ones are kept out of the recent list and the remembered folder.
    if (chain.isEmpty()) {
        AddRecentFile(path);
        RefreshRecentMenu();
        SetLastFolder(QStringLiteral("open"), QFileInfo(path).absolutePath());
    }
    BigArchiveWindow* shown = window.release();
    shown->show();
    OpenArchives.append(shown);
    RefreshIdleLine();
    return shown;
}

// Opens one member of an archive, with the chain telling which. Unlike OpenFile it first looks for
// a visible viewer on the same member and raises that, so activating a member twice does not give
// two copies with separate edits. Members are not added to the recent files.
frmSSH* Form1::OpenMember(const QString& archive, const QList<int>& chain) {
    for (const QPointer<frmSSH>& v : std::as_const(OpenViewers))
        if (v && v->isVisible() && v->InArchive() && v->archiveMember().chain == chain &&
            QFileInfo(v->archiveMember().archive) == QFileInfo(archive)) {
            v->raise();
            v->activateWindow();
            return v;
        }
    auto viewer = std::make_unique<frmSSH>(this);
    try {
        viewer->Load_Member(Native(archive), chain);
    } catch (const std::exception& e) {
        viewer.reset();
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The shape file could not be opened.\n") +
                               FailureText(archive, e));
        return nullptr;
    }
    return ShowViewer(std::move(viewer));
}

// OpenFile reports a failed load itself and returns, so one bad file does not keep those after it
// from opening.
void Form1::OpenFiles(const QStringList& paths) {
    for (const QString& path : paths)
        OpenFile(path);
}

void Form1::mnuLoadSSH_Click() {
    // Every prompt of the shared dialog sets its own title and file name: none shows what an
    // earlier command left there.
    CommonDialog1.setTitle(QStringLiteral("Which SSH file do you want to open?"));
    CommonDialog1.setFileName(QString());
    CommonDialog1.setFilter(
        QStringLiteral("SSH, FSH, QFS and BIG files (*.ssh *.fsh *.qfs *.big *.viv);;SSH files "
                       "(*.ssh *.fsh *.qfs);;BIG archives (*.big *.viv);;All files (*)"));
    // The folder OpenFile or OpenArchive stored for the last file that opened.
    CommonDialog1.setDirectory(LastFolder(QStringLiteral("open")));
    // Several files at once, each in a viewer of its own.
    const bool chosen = CommonDialog1.showOpenMany(this);
    // The other commands share the dialog: they keep seeing every file.
    CommonDialog1.setFilter(QString());
    if (!chosen || CommonDialog1.fileName().isEmpty())
        return;
    OpenFiles(CommonDialog1.fileNames());
}

// Must be called in pairs around a job, on the failure path too; otherwise the four commands stay
// disabled and closeEvent keeps refusing. Opening files and the palette tools stay available
// during a run.
void Form1::SetRunning(bool running) {
    running_ = running;
    for (QAction* a : {mnuUnpackSingle, mnuUnpackALL, mnuUnpackALLBig, mnuPackBig})
        a->setEnabled(!running);
    if (!running && closeWhenDone_) {
        // Cleared first, so that a close the user then refuses in a viewer is not tried again
        // after the next run.
        closeWhenDone_ = false;
        // Queued and not called directly, since SetRunning(false) is called from the middle of a
        // job's method, which still has its report to show.
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    }
}

// Asks for a file and a folder in one form and repeats until the unpack is done or the form is
// given up. The main window is disabled only while the form waits.
void Form1::mnuUnpackSingle_Click() {
    auto dialog = std::make_unique<filed>(this);
    dialog->Title1 = QStringLiteral("Which SSH file do you want to unpack?");
    dialog->Title2 = QStringLiteral("Which folder to unpack to?");
    dialog->DefaultFile1 = QString();
    dialog->DefaultFile2 = QStringLiteral("[SELECT FOLDER]");
    dialog->Label1->setText(QStringLiteral("SSH file to unpack"));
    dialog->Label2->setText(QStringLiteral("Folder to write its BMP files to (made if missing)"));
    // A file that cannot be unpacked brings the form back with what was typed in it.
    for (;;) {
        // Set again before each round, since the last round has changed the state that WaitFor
        // depends on.
        dialog->WaitLoop = -1;
        setEnabled(false);
        dialog->WaitFor();
        // The main window stays usable while the file is unpacked.
        setEnabled(true);
        if (!dialog || dialog->DResult != -1)
            return;
        // Hidden and not destroyed, so the form still holds the typed text if the loop comes round
        // again.
        dialog->hide();
        // A typed folder is that folder, made when missing; a placeholder name stands for
        // the folder it is in.
        if (UnpackSingleSSH(dialog->TextOne, ChosenFolder(dialog->TextTwo)))
            return;
    }
}

// Returns false only when the folder could not be made or the unpack threw, which brings the form
// back. A cancelled or partly failed unpack returns true, as there are files to show for it.
bool Form1::UnpackSingleSSH(const QString& source, const QString& folder) {
    // The folder is made first, as mrvn unpack -o does; it goes again if the file cannot be
    // unpacked at all.
    QStringList made;
    if (const QString problem = MakeFolder(folder, &made); !problem.isEmpty()) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The SSH file could not be unpacked.\n") + problem);
        return false;
    }
    status progress(this);
    // Lets closeEvent reach this window to ask for a cancel. The status window lives on the stack;
    // the guarded pointer turns null when the method returns.
    runWindow_ = &progress;
    SetRunning(true);
    // This local hides the member of the same name, so the banner's line is written as
    // this->result below.
    ExtractResult result;
    progress.runStarting();
    try {
        // The lambda fills result by reference, and it is read only after RunInBackground has
        // returned. An exception from the work is caught here on the window's thread, where a
        // message box may be shown.
        RunInBackground(progress, [&](ProgressSink& sink) {
            // The slots are written from as many threads as mrvn unpack uses.
            result = morvane::UnpackSingleSSH(source.toStdString(), folder.toStdString(), sink, {},
                                              ImageFormat::Bmp, platform::DefaultWorkers());
        });
    } catch (const std::exception& e) {
        // The status window is closed and the commands are enabled again before the message, so
        // the user does not answer it with a dead progress window behind.
        progress.close();
        SetRunning(false);
        RemoveMadeFolders(made);
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The SSH file could not be unpacked.\n") +
                               FailureText(source, e));
        return false;
    }
    progress.close();
    SetRunning(false);
    // An empty folder means the current one, shown as ".".
    const QString where = Native(folder.isEmpty() ? QStringLiteral(".") : folder);
    // Either flag counts: a Cancel pressed too late to cut the work short is still reported as a
    // stop, with the number of slots really written.
    if (result.cancelled || progress.cancelled())
        this->result->showResult(QStringLiteral("Stopped by Cancel: %1 slots written to %2")
                                     .arg(result.written)
                                     .arg(where),
                                 where);
    else
        this->result->showResult(
            QStringLiteral("%1 slots written to %2").arg(result.written).arg(where), where);
    // At most one box follows, for the gravest finding: a file that could not be read to its end
    // comes before slots that failed to write, and those before pictures written in grey.
    if (!result.fileError.empty())
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The SSH file could be read no further after %1 "
                                          "slots.\n")
                                   .arg(result.written) +
                               FromUtf8(result.fileError));
    else if (result.failed > 0)
        MessageBoxes::show(
            this, MessageIcon::Warning,
            QStringLiteral("%1 of the slots could not be written.\n").arg(result.failed) +
                FromUtf8(result.firstError));
    else if (!result.notes.empty())
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("%1 pictures have no palette in their file and were "
                                          "written in grey.\n")
                                   .arg(result.notes.size()) +
                               FromUtf8(result.notes.front()));
    return true;
}

void Form1::mnuUnpackALL_Click() {
    CommonDialog1.setTitle(QStringLiteral("In which folder do you want to unpack every SSH file?"));
    // A save prompt serves to pick a folder here: the name is only a placeholder, and ChosenFolder
    // turns the answer into the folder.
    CommonDialog1.setFileName(QStringLiteral("select folder"));
    if (!CommonDialog1.showSave(this))
        return;
    UnpackAllSSH(ChosenFolder(CommonDialog1.fileName()));
}

// Unpacks the SSH files of a folder in the background and reports twice: one line with the totals
// on the banner, then a box listing the problems if there were some.
void Form1::UnpackAllSSH(const QString& folder) {
    status progress(this);
    runWindow_ = &progress;
    SetRunning(true);
    UnpackReport report;
    UnpackAllOptions options;
    options.workers = platform::DefaultWorkers();
    // Read once before the work starts, so switching the menu entry during a run does not change
    // that run.
    options.tree = mnuUnpackALLTree->isChecked();
    progress.runStarting();
    try {
        RunInBackground(progress, [&](ProgressSink& sink) {
            report = morvane::UnpackAllSSH(folder.toStdString(), sink, {}, options);
        });
    } catch (const std::exception& e) {
        progress.close();
        SetRunning(false);
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The unpack stopped.\n") + FailureText(folder, e));
        return;
    }
    progress.close();
    SetRunning(false);

    const QString where = Native(folder);
    // With no file found the line gets no folder to go with it. On a cancel the files gone through
    // are those unpacked and those skipped: 7 and 2 of 20 read as "after 9 of 20 files".
    if (report.filesFound == 0)
        result->showResult(QStringLiteral("No SSH files in %1").arg(where));
    else if (report.cancelled)
        result->showResult(QStringLiteral("Stopped by Cancel after %1 of %2 files: %3 slots "
                                          "written to %4")
                               .arg(report.filesUnpacked + int(report.skipped.size()))
                               .arg(report.filesFound)
                               .arg(report.slotsWritten)
                               .arg(where),
                           where);
    else
        result->showResult(QStringLiteral("%1 files unpacked, %2 slots written to %3")
                                   .arg(report.filesUnpacked)
                                   .arg(report.slotsWritten)
                                   .arg(where) +
                               (report.namesClashed > 0
                                    ? QStringLiteral("; %1 %2 taken by an earlier file got "
                                                     "a suffix (NAME~2, ...)")
                                          .arg(report.namesClashed)
                                          .arg(report.namesClashed == 1 ? "name" : "names")
                                    : QString()),
                           where);

    // The single entries are gathered from the four lists in the same order as the heading's
    // sentences below, so the text and the list can be read side by side.
    QStringList problems;
    for (const std::string& f : report.unreadableFolders)
        problems << FromUtf8(f);
    for (const SkippedFile& s : report.skipped)
        problems << FromUtf8(s.reason);
    for (const std::string& e : report.slotErrors)
        problems << FromUtf8(e);
    for (const std::string& n : report.slotNotes)
        problems << FromUtf8(n);
    if (problems.isEmpty())
        return;
    QString heading;
    if (!report.unreadableFolders.empty())
        heading = QStringLiteral("%1 folders could not be searched; their files are missing.")
                      .arg(report.unreadableFolders.size());
    if (!report.skipped.empty()) {
        // A line break goes in only when an earlier sentence is there, so the heading never starts
        // with an empty line.
        if (!heading.isEmpty())
            heading += '\n';
        heading += QStringLiteral("%1 of %2 SSH files could not be read and were skipped.")
                       .arg(report.skipped.size())
                       .arg(report.filesFound);
    }
    // The heading takes its number from slotsFailed and not from the length of slotErrors, which
    // supplies the entries of the list.
    if (report.slotsFailed > 0) {
        if (!heading.isEmpty())
            heading += '\n';
        heading += QStringLiteral("%1 slots could not be written.").arg(report.slotsFailed);
    }
    if (!report.slotNotes.empty()) {
        if (!heading.isEmpty())
            heading += '\n';
        heading += QStringLiteral("%1 pictures have no palette in their file and were written "
                                  "in grey.")
                       .arg(report.slotNotes.size());
    }
    MessageBoxes::show(this, MessageIcon::Warning, ProblemList(heading, problems));
}

void Form1::mnuUnpackALLBig_Click() {
    UnpackAllBIG();
    repaint();
}

// Like UnpackAllSSH, but with a message window in place of the status window. The worker reaches
// that window only through the relay, because widgets may be touched only on their own thread.
void Form1::UnpackAllBIG() {
    CommonDialog1.setTitle(
        QStringLiteral("In which folder do you want to unpack every BIG archive?"));
    CommonDialog1.setFileName(QStringLiteral("select folder"));
    if (!CommonDialog1.showSave(this))
        return;
    const std::string folder = ChosenFolder(CommonDialog1.fileName()).toStdString();
    // The unpack runs on a worker thread; the main window stays usable meanwhile, its unpack
    // commands off, and the message window's Cancel stops the run after the current archive.
    message window(this);
    MessageFromWorker relay(window);
    // RunInBackground wants a progress sink; this one stands in for it, as the run reports through
    // the relay instead.
    NullProgress noBars;
    SetRunning(true);
    BigReport report;
    try {
        RunInBackground(noBars, [&](ProgressSink&) {
            report = morvane::UnpackAllBIG(folder, relay, {}, ProgramFolder());
        });
    } catch (const std::exception& e) {
        // The relay's close() does nothing, so the window has to be closed here and again on the
        // normal path.
        window.close();
        SetRunning(false);
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The BIG archives could not be unpacked.\n") +
                               FailureText(FromUtf8(folder), e));
        return;
    }
    window.close();
    SetRunning(false);
    const QString where = Native(FromUtf8(folder));
    // The search summary goes into the line when nothing was found, so the user can see what was
    // looked at.
    if (report.archivesFound == 0)
        result->showResult(QStringLiteral("No BIG archives in %1 (%2)")
                               .arg(where, FromUtf8(BigSearchSummary(report))));
    else
        result->showResult((report.cancelled ? QStringLiteral("Stopped by Cancel: ") : QString()) +
                               FromUtf8(BigUnpackSummary(report, Native(FromUtf8(folder)).toStdString())),
                           where);
    QStringList problems;
    for (const std::string& f : report.unreadableFolders)
        problems << FromUtf8(f);
    for (const std::string& p : report.unusable)
        problems << FromUtf8(p);
    for (const std::string& p : report.problems)
        problems << FromUtf8(p);
    for (const std::string& n : report.notes)
        problems << FromUtf8(n);
    if (problems.isEmpty())
        return;
    QString heading;
    if (!report.unreadableFolders.empty())
        heading = QStringLiteral("%1 folders could not be searched; their BIG archives are "
                                 "missing.")
                      .arg(report.unreadableFolders.size());
    // Archives that could not be used and problems met within others share one sentence without a
    // number; the entries below it tell them apart.
    if (!report.unusable.empty() || !report.problems.empty()) {
        if (!heading.isEmpty())
            heading += '\n';
        heading += QStringLiteral("Some BIG archives could not be unpacked fully:");
    }
    MessageBoxes::show(this, MessageIcon::Warning, ProblemList(heading, problems));
}

// Same loop as in mnuUnpackSingle_Click, with the fields the other way round: the first is a
// folder and goes through ChosenFolder, the second is a file and is taken as typed.
void Form1::mnuPackBig_Click() {
    auto dialog = std::make_unique<filed>(this);
    dialog->Title1 = QStringLiteral("Which folder do you want to pack?");
    dialog->Title2 = QStringLiteral("Which BIG archive to write? (one that exists is packed "
                                    "like the original)");
    dialog->DefaultFile1 = QStringLiteral("[SELECT FOLDER]");
    dialog->DefaultFile2 = QString();
    dialog->Label1->setText(QStringLiteral("Folder to pack"));
    dialog->Label2->setText(QStringLiteral("BIG archive to write"));
    // A folder that cannot be packed brings the form back with what was typed in it, so that
    // one field can be mended.
    for (;;) {
        dialog->WaitLoop = -1;
        setEnabled(false);
        dialog->WaitFor();
        setEnabled(true);
        if (!dialog || dialog->DResult != -1)
            return;
        dialog->hide();
        if (PackFolderIntoBIG(ChosenFolder(dialog->TextOne), dialog->TextTwo))
            return;
    }
}

// Returns false only when packing threw, which brings the form back. A cancel or warnings return
// true and are reported here.
bool Form1::PackFolderIntoBIG(const QString& folder, const QString& archive) {
    const std::string out = archive.toStdString();
    BigPackOptions options;
    // Found out before the run, because afterwards the archive may exist either way; the result
    // text needs the earlier answer as well.
    const bool like = QFileInfo(archive).isFile();
    if (like) {
        // The existing archive is both the model for the new one and the file it replaces.
        options.like = out;
        options.replace = true;
    }
    status progress(this);
    runWindow_ = &progress;
    SetRunning(true);
    BigPackReport report;
    progress.runStarting();
    try {
        RunInBackground(progress, [&](ProgressSink& sink) {
            report = PackBIG(folder.toStdString(), out, options, sink);
        });
    } catch (const std::exception& e) {
        progress.close();
        SetRunning(false);
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The folder could not be packed.\n") +
                               FailureText(archive, e));
        return false;
    }
    progress.close();
    SetRunning(false);
    const QString where = Native(QFileInfo(archive).absolutePath());
    if (report.cancelled || progress.cancelled())
        result->showResult(
            QStringLiteral("Stopped by Cancel: %1 was not written").arg(Native(archive)), where);
    else if (like)
        result->showResult(QStringLiteral("%1 members packed into %2 like the original, %3 in "
                                          "place")
                               .arg(report.members)
                               .arg(Native(archive))
                               .arg(report.inPlace),
                           where);
    else
        result->showResult(
            QStringLiteral("%1 members packed into %2").arg(report.members).arg(Native(archive)),
            where);
    // Warnings do not make the pack a failure: they are listed and the form stays closed.
    if (report.warnings.empty())
        return true;
    QStringList problems;
    for (const std::string& w : report.warnings)
        problems << FromUtf8(w);
    MessageBoxes::show(
        this, MessageIcon::Warning,
        ProblemList(
            QStringLiteral("%1 files or members did not match:").arg(report.warnings.size()),
            problems));
    return true;
}

// Shared by the two palette commands that read one file and write another. The work returns true
// when it is done and false to have the form wait again; it reports its own errors.
void Form1::RunWithTwoPaths(const QString& title1, const QString& title2, const QString& label1,
                            const QString& label2,
                            const std::function<bool(const QString&, const QString&)>& work) {
    auto dialog = std::make_unique<filed>(this);
    dialog->Title1 = title1;
    dialog->Title2 = title2;
    dialog->DefaultFile1 = QString();
    dialog->DefaultFile2 = QString();
    dialog->Label1->setText(label1);
    dialog->Label2->setText(label2);
    setEnabled(false);
    // The dialog stays up and the main window disabled while the file is written; after a
    // failure the form waits again, with what was typed in it.
    do {
        // A round runs the work only if the form was accepted, since the condition stops at the
        // first part that is false. Giving up the form therefore ends the loop without calling the
        // work.
        dialog->WaitLoop = -1;
        dialog->WaitFor();
    } while (dialog && dialog->DResult == -1 && !work(dialog->TextOne, dialog->TextTwo));
    // The form goes before the main window is enabled, so the two are not usable at the same time.
    dialog.reset();
    setEnabled(true);
}

void Form1::mnuFlipRGB_Click() {
    RunWithTwoPaths(QStringLiteral("Which RGBA file do you want to flip R and B from?"),
                    QStringLiteral("Which file to save the new palette to?"),
                    QStringLiteral("RGBA palette file to flip red and blue in"),
                    QStringLiteral("File to write the new palette to"),
                    [this](const QString& p, const QString& pn) { return SortPal(p, pn); });
}

void Form1::mnuConvertPS2Pal_Click() {
    RunWithTwoPaths(QStringLiteral("Which RGBA palette do you want to EA-convert?"),
                    QStringLiteral("Which file to save the converted palette to?"),
                    QStringLiteral("PS2 EA palette file to convert"),
                    QStringLiteral("File to write the converted palette to"),
                    [this](const QString& p, const QString& pn) { return ConvertPal(p, pn, -1); });
}

// For /tmp/out/new.pal the line names the file, while the second argument is the folder /tmp/out.
void Form1::ShowWritten(const QString& what, const QString& path) {
    result->showResult(QStringLiteral("%1 written to %2").arg(what, Native(path)),
                       Native(QFileInfo(path).absolutePath()));
}

// Tells the two ways a tool can fail apart: an outcome that is not written is reported as a write
// error, an exception as a read error that names the source p. The target pn is needed only for
// the line after a success.
bool Form1::RunPaletteTool(const QString& p, const QString& pn,
                           const std::function<WriteOutcome()>& tool) {
    try {
        const WriteOutcome outcome = tool();
        if (!outcome.written) {
            MessageBoxes::show(this, MessageIcon::Warning,
                               QStringLiteral("The palette could not be written.\n") +
                                   FromUtf8(outcome.error));
            return false;
        }
        ShowWritten(QStringLiteral("Palette"), pn);
        return true;
    } catch (const std::exception& e) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The palette could not be read.\n") + FailureText(p, e));
        return false;
    }
}

// The morvane:: in front is needed: inside the class the plain name would find this method and not
// the core's function. The same holds for the other methods named like the core function they
// call.
bool Form1::SortPal(const QString& p, const QString& pn) {
    return RunPaletteTool(p, pn,
                          [&] { return morvane::SortPal(p.toStdString(), pn.toStdString()); });
}

// Hands FlipRGB on unchanged; the menu command passes -1.
bool Form1::ConvertPal(const QString& p, const QString& pn, std::int16_t FlipRGB) {
    return RunPaletteTool(
        p, pn, [&] { return morvane::ConvertPal(p.toStdString(), pn.toStdString(), FlipRGB); });
}

void Form1::CreateTestPal() {
    // Built before the prompt, so it exists even when the user then cancels.
    const morvane::ByteBuffer buffer = BuildTestPalette();
    CommonDialog1.setTitle(QStringLiteral("Name of file to save High Color test palette to?"));
    // The name this command was given last time, else a name of its own (never the
    // placeholder of a folder prompt).
    CommonDialog1.setFileName(lastTestPalette_.isEmpty() ? QStringLiteral("testpal.pal")
                                                         : lastTestPalette_);
    // An empty name is treated like a cancel, and the remembered name is then left as it was.
    if (!CommonDialog1.showSave(this) || CommonDialog1.fileName().isEmpty())
        return;
    // Kept before the write, so that after a failure the next prompt offers the same name again.
    lastTestPalette_ = CommonDialog1.fileName();
    const WriteOutcome outcome = WriteTestPalette(CommonDialog1.fileName().toStdString(), buffer);
    if (!outcome.written)
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The test palette could not be written.\n") +
                               FromUtf8(outcome.error));
    else
        ShowWritten(QStringLiteral("Test palette"), CommonDialog1.fileName());
}

} // namespace morvane::gui
