// The main window and its commands, triggered through the menu items, with the shared file
// dialog, the two-path dialog and the message boxes answered by script.

#include "GuiTestSupport.h"

#include "app/Form1.h"
#include "app/filed.h"
#include "app/message.h"
#include "app/status.h"
#include "fixtures/BigBuilder.h"
#include "palette/PaletteTools.h"
#include "qtshared/AppSettings.h"
#include "qtshared/ResultLine.h"
#include "ssh/SHPMod.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>

#include <memory>
#include <regex>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace morvane;
using namespace morvane::test;
using gui::Form1;

namespace {

// Records which windows were shown, by object name, and whether the main window was enabled
// at that moment.
class ShownWindows : public QObject {
  public:
    explicit ShownWindows(const QWidget* main) : main_(main) { qApp->installEventFilter(this); }
    ~ShownWindows() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && o->isWidgetType() &&
            static_cast<QWidget*>(o)->isWindow()) {
            names << o->objectName();
            mainEnabled << main_->isEnabled();
        }
        return false;
    }
    QStringList names;
    QList<bool> mainEnabled;

  private:
    const QWidget* main_;
};

// Top-level windows of a kind that are still on screen.
int VisibleWindows(const char* name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            ++n;
    return n;
}

int LiveViewers(const Form1& form) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int n = 0;
    for (const auto& v : form.OpenViewers)
        if (v)
            ++n;
    return n;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Cancels every run as it starts: the core then stops after the first slot it writes.
struct CancelAtStart {
    CancelAtStart() {
        gui::status::setRunHook([this](gui::status& s) {
            ++runs;
            s.requestCancel();
        });
    }
    ~CancelAtStart() { gui::status::setRunHook({}); }
    int runs = 0;
};

// Records the folders that "Open folder" would hand to the file manager.
struct OpenedFolders {
    OpenedFolders() {
        gui::ResultLine::setFolderOpener([this](const QString& f) { folders << f; });
    }
    ~OpenedFolders() { gui::ResultLine::setFolderOpener({}); }
    QStringList folders;
};

void Drop(QWidget* on, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(on, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(on, &drop);
}

Bytes Iota(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

} // namespace

class Form1Test : public QObject {
    Q_OBJECT
    std::unique_ptr<OwnProgramFolder> program;
    std::unique_ptr<fixtures::TempDir> files;
    std::unique_ptr<Form1> form;

    void openViewer(ScriptedDialogs& dialogs, const std::string& path) {
        dialogs.choose(path);
        form->mnuLoadSSH->trigger();
    }

  private Q_SLOTS:
    void init() {
        program = std::make_unique<OwnProgramFolder>(true, true);
        files = std::make_unique<fixtures::TempDir>();
        form = std::make_unique<Form1>();
        form->show();
        QCoreApplication::processEvents();
    }
    void cleanup() {
        form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        program.reset();
        files.reset();
    }

    void windowIsAStripAcrossTheTop() {
        const QRect screen = form->screen()->availableGeometry();
        QCOMPARE(form->windowTitle(), QString("Morvane"));
        QCOMPARE(form->frameGeometry().top(), 0);
        QCOMPARE(form->frameGeometry().width(), screen.width());
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QCOMPARE(form->height() - form->menuBar()->height(), 54);
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!form->windowIcon().isNull());
    }

    void menusInOrderWithTheirItems() {
        // Texts as shown, without the '&' that marks each access letter.
        auto shown = [](const QAction* a) { return QString(a->text()).remove('&'); };
        QStringList menus;
        for (QAction* a : form->menuBar()->actions())
            menus << a->menu()->objectName() + "=" + shown(a);
        QCOMPARE(menus, (QStringList{"mnuFile=File", "mnuSSH=SSH", "mnuBIG=BIG", "mnuPal=Palette",
                                     "mnuHelp=Help"}));
        auto items = [&](QMenu* m) {
            QStringList l;
            for (QAction* a : m->actions())
                if (!a->isSeparator())
                    l << (a->menu() ? a->menu()->objectName() : a->objectName()) + "=" + shown(a);
            return l;
        };
        QCOMPARE(items(form->mnuFile), QStringList{"mnuExit=Exit"});
        QCOMPARE(items(form->mnuSSH),
                 (QStringList{"mnuLoadSSH=Load SSH", "mnuUnpackSingle=Unpack single SSH",
                              "mnuUnpackALL=Unpack all SSH in folder",
                              "mnuUnpackALLTree=Unpack all: pictures beside their files",
                              "mnuRecent=Recent files"}));
        QCOMPARE(items(form->mnuBIG), (QStringList{"mnuUnpackALLBig=Unpack all BIG in folder",
                                                   "mnuPackBig=Pack folder into BIG..."}));
        QCOMPARE(items(form->mnuPal), (QStringList{"mnuFlipRGB=Flip RGB of palette...",
                                                   "mnuConvertPS2Pal=Convert PS2 EA palette...",
                                                   "mnuCreateTestPal=Create Test palette..."}));
        QCOMPARE(items(form->mnuHelp),
                 (QStringList{"mnuFirstSteps=First steps", "mnuAbout=About"}));
    }

    void aboutBoxHasThreeLines() {
        RecordedMessages messages;
        form->mnuAbout->trigger();
        QCOMPARE(messages.shown.size(), 1u);
        QCOMPARE(messages.shown[0].title, QString("About Morvane"));
        QCOMPARE(messages.shown[0].icon, gui::MessageIcon::Information);
        const QStringList lines = messages.shown[0].text.split("\r\n");
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[1], QString("MRVN 0.1.0"));
        QVERIFY(!lines[0].isEmpty() && !lines[2].isEmpty());
        QCOMPARE(Form1::AboutText(1, 12, 3).split("\r\n").value(1), QString("MRVN 1.12.3"));
    }

    void loadSshOpensAViewer() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        const std::string path = WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}, {"bgnd", 4, 4}});
        form->CommonDialog1.setFileName("left over");
        openViewer(dialogs, path);
        QCOMPARE(dialogs.requests.at(0).mode, gui::FileDialog::Mode::Open);
        QCOMPARE(dialogs.requests.at(0).fileName, QString());
        QCOMPARE(form->OpenViewers.size(), 1);
        gui::frmSSH* v = form->OpenViewers[0];
        QVERIFY(v->isVisible());
        QCOMPARE(v->windowTitle(), Q(path));
        QCOMPARE(v->lv->model()->rowCount(), 2);

        // The same file again: a second viewer of its own.
        openViewer(dialogs, path);
        QCOMPARE(form->OpenViewers.size(), 2);
        QVERIFY(form->OpenViewers[0] != form->OpenViewers[1]);

        dialogs.cancel();
        form->mnuLoadSSH->trigger();
        QCOMPARE(form->OpenViewers.size(), 2);
        QCOMPARE(VisibleWindows("frmSSH"), 2);
        QVERIFY(messages.shown.empty());
    }

    void loadSshFailureNamesTheFile_data() {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("missing") << QByteArray() << "";
        QTest::newRow("not an SSH file") << QByteArray("this is not an SSH container at all") << "";
        fixtures::SshSpec spec = SpecOf({{"logo", 8, 4}});
        Bytes bytes = spec.bytes();
        bytes.resize(bytes.size() - 40);
        QTest::newRow("cut short")
            << QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
            << "";
    }
    void loadSshFailureNamesTheFile() {
        QFETCH(QByteArray, content);
        const std::string path = *files / "broken.ssh";
        if (!content.isEmpty())
            fixtures::WriteFile(path, Bytes(content.begin(), content.end()));
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        ShownWindows shown(form.get());
        openViewer(dialogs, path);
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY2(messages.shown[0].text.contains(Q(path)), qPrintable(messages.shown[0].text));
        // The reason follows the file name.
        QVERIFY(messages.shown[0].text.section(Q(path), 1).size() > 3);
        QVERIFY(form->OpenViewers.isEmpty());
        QCOMPARE(VisibleWindows("frmSSH"), 0);
        QCOMPARE(VisibleWindows("previewdialog"), 0);
        QVERIFY(!shown.names.contains("frmSSH"));
        QVERIFY(form->isEnabled());
    }

    void closingTheMainWindowClosesEveryViewer() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        const std::string path = WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}});
        for (int i = 0; i < 3; ++i)
            openViewer(dialogs, path);
        QCOMPARE(LiveViewers(*form), 3);
        form->OpenViewers[1]->close();
        QCOMPARE(LiveViewers(*form), 2);
        QCOMPARE(form->OpenViewers.size(), 3); // the closed one keeps its entry
        form->mnuExit->trigger();
        QVERIFY(!form->isVisible());
        QCOMPARE(LiveViewers(*form), 0);
        QCOMPARE(VisibleWindows("previewdialog"), 0);
        QVERIFY(messages.shown.empty());
    }

    void createTestPaletteWritesTheWholeFile() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        const std::string target = *files / "test.pal";
        fixtures::WriteFile(target, Bytes(kTestPaletteSize + 100, 0xFF)); // longer: replaced
        dialogs.choose(target);
        form->mnuCreateTestPal->trigger();
        const gui::FileDialog::Request& r = dialogs.requests.at(0);
        QCOMPARE(r.mode, gui::FileDialog::Mode::Save);
        QCOMPARE(r.title, QString("Name of file to save High Color test palette to?"));
        QCOMPARE(r.fileName, QString("testpal.pal"));
        QVERIFY(r.filter.isEmpty() && r.defaultExtension.isEmpty());
        QCOMPARE(form->result->text(), "Test palette written to " + Native(target));
        const Bytes written = fixtures::ReadFile(target);
        QCOMPARE(written.size(), kTestPaletteSize);
        QCOMPARE(Bytes(written.begin(), written.begin() + 6), (Bytes{0, 0, 0, 0, 0, 1}));
        QCOMPARE(Bytes(written.end() - 3, written.end()), (Bytes{0x7F, 0x7F, 0x7F}));
        QCOMPARE(Bytes(written.begin() + 49149, written.begin() + 49155),
                 (Bytes{0, 0x7F, 0x7F, 1, 0, 0}));

        // The next prompt opens with the name left there; cancelling it writes nothing.
        std::filesystem::remove(target);
        dialogs.cancel();
        form->mnuCreateTestPal->trigger();
        QCOMPARE(dialogs.requests.at(1).fileName, Q(target));
        QVERIFY(!Exists(target));
        QVERIFY(messages.shown.empty());

        // A target that cannot be written is told.
        std::filesystem::create_directory(*files / "taken");
        dialogs.choose(*files / "taken");
        form->mnuCreateTestPal->trigger();
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY(messages.shown[0].text.contains(Q(*files / "taken")));
        QVERIFY(form->isEnabled());
    }

    void everyPromptOfTheSharedDialogNamesWhatItWants() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        // Each after another command has left its own title and file name on the dialog.
        const struct {
            QAction* command;
            const char* title;
            const char* fileName;
        } prompts[] = {
            {form->mnuUnpackALL, "In which folder do you want to unpack every SSH file?",
             "select folder"},
            {form->mnuCreateTestPal, "Name of file to save High Color test palette to?",
             "testpal.pal"},
            {form->mnuUnpackALLBig, "In which folder do you want to unpack every BIG archive?",
             "select folder"},
            {form->mnuLoadSSH, "Which SSH file do you want to open?", ""},
            {form->mnuCreateTestPal, "Name of file to save High Color test palette to?",
             "testpal.pal"},
        };
        for (const auto& p : prompts) {
            dialogs.cancel();
            p.command->trigger();
            const gui::FileDialog::Request& r = dialogs.requests.back();
            QCOMPARE(r.title, QString(p.title));
            QCOMPARE(r.fileName, QString(p.fileName));
        }
        QCOMPARE(dialogs.requests.size(), std::size(prompts));
        QVERIFY(messages.shown.empty());
        QVERIFY(form->isEnabled());
    }

    void unpackAllSshWritesEveryFileAndListsTheSkipped() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        const std::string folder = files->str();
        std::filesystem::create_directory(*files / "sub");
        WriteSsh(*files / "a.ssh", {{"aaaa", 8, 4}});
        WriteSsh(*files / "sub/b.ssh", {{"bbbb", 4, 4}, {"bbb2", 4, 2}});
        WriteSsh(*files / "sub/c.SSH", {{"cccc", 12, 2}});
        fixtures::WriteFile(*files / "sub/bad.ssh", Bytes{'S', 'H', 'P', 'S', 1, 2});
        ShownWindows shown(form.get());
        dialogs.choose(folder + "/select folder");
        form->mnuUnpackALL->trigger();

        for (const char* name :
             {"a.ssh_aaaa.bmp", "b.ssh_bbbb.bmp", "b.ssh_bbb2.bmp", "c.SSH_cccc.bmp"})
            QVERIFY2(Exists(folder + "/" + name), name);
        QVERIFY(!Exists(*files / "sub/b.ssh_bbbb.bmp"));
        SSHContainer c;
        ReadSSH(*files / "sub/c.SSH", c);
        QCOMPARE(fixtures::ReadFile(folder + "/c.SSH_cccc.bmp"),
                 EncodeSlotBMP(c, 1, LoadBmpTemplate()));

        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY2(messages.shown[0].text.contains(Q(*files / "sub/bad.ssh")),
                 qPrintable(messages.shown[0].text));
        QVERIFY(!messages.shown[0].text.contains("b.ssh:"));
        QCOMPARE(shown.names.count("status"), 1);
        QVERIFY(shown.mainEnabled.at(shown.names.indexOf("status")));
        QCOMPARE(VisibleWindows("status"), 0);
        QVERIFY(form->isEnabled());
    }

#ifndef _WIN32
    // A folder whose full path is longer than the system takes, so that it cannot be listed,
    // even by root; the walk reaches it through names that each fit. Each level is made
    // inside the one before through an open handle, so that no call needs the whole path.
    static bool MakeTooDeepFolder(const std::filesystem::path& deep) {
        std::filesystem::create_directory(deep);
        const std::string part(200, 'd');
        int dir = ::open(deep.c_str(), O_DIRECTORY);
        for (int i = 0; i < 25 && dir >= 0; ++i) {
            if (::mkdirat(dir, part.c_str(), 0755) != 0) {
                ::close(dir);
                return false;
            }
            const int next = ::openat(dir, part.c_str(), O_DIRECTORY);
            ::close(dir);
            dir = next;
        }
        if (dir < 0)
            return false;
        ::close(dir);
        return true;
    }
#endif

    void unpackAllSshReportsFoldersItCannotSearch() {
#ifdef _WIN32
        QSKIP("builds its deep folder with POSIX calls");
#else
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        const std::string folder = files->str();
        WriteSsh(*files / "a.ssh", {{"aaaa", 8, 4}});
        QVERIFY(MakeTooDeepFolder(*files / "deep"));
        dialogs.choose(folder + "/select folder");
        form->mnuUnpackALL->trigger();

        QVERIFY(Exists(folder + "/a.ssh_aaaa.bmp"));
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY2(messages.shown[0].text.contains("could not be searched"),
                 qPrintable(messages.shown[0].text));
        QVERIFY2(messages.shown[0].text.contains("File name too long"),
                 qPrintable(messages.shown[0].text));
#endif
    }

    void unpackAllSshWithNothingToDo() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        ShownWindows shown(form.get());
        WriteSsh(*files / "a.txt", {{"aaaa", 8, 4}});
        dialogs.choose(*files / "select folder");
        form->mnuUnpackALL->trigger(); // no SSH file: no window
        dialogs.cancel();
        form->mnuUnpackALL->trigger(); // cancelled: nothing
        QVERIFY(!shown.names.contains("status"));
        QVERIFY(messages.shown.empty());
        QCOMPARE(std::distance(std::filesystem::directory_iterator(files->path()), {}), 1);
    }

    void unpackSingleSsh() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        ShownWindows shown(form.get());
        const std::string source = WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}, {"bgnd", 4, 4}});
        const std::string out = *files / "out";
        std::filesystem::create_directory(out);
        bool disabledWhileWaiting = false;
        FiledScript script([&](gui::filed& d) {
            disabledWhileWaiting = !form->isEnabled();
            QCOMPARE(d.Title1, QString("Which SSH file do you want to unpack?"));
            QCOMPARE(d.Title2, QString("Which folder to unpack to?"));
            QCOMPARE(d.DefaultFile2, QString("[SELECT FOLDER]"));
            QVERIFY2(d.Label2->text().startsWith("Folder"), qPrintable(d.Label2->text()));
            QTest::keyClicks(d.Text1, Q(source));
            dialogs.choose(out + "/[SELECT FOLDER]");
            QTest::mouseClick(d.Command2, Qt::LeftButton);
            QTest::mouseClick(d.OKButton, Qt::LeftButton);
        });
        form->mnuUnpackSingle->trigger();
        QCOMPARE(script.runs, 1);
        QVERIFY(disabledWhileWaiting);
        QCOMPARE(dialogs.requests.at(0).fileName, QString("[SELECT FOLDER]"));
        SSHContainer c;
        ReadSSH(source, c);
        QCOMPARE(fixtures::ReadFile(out + "/menu.ssh_logo.bmp"),
                 EncodeSlotBMP(c, 1, LoadBmpTemplate()));
        QCOMPARE(fixtures::ReadFile(out + "/menu.ssh_bgnd.bmp"),
                 EncodeSlotBMP(c, 2, LoadBmpTemplate()));
        QVERIFY(messages.shown.empty());
        QVERIFY(shown.mainEnabled.at(shown.names.indexOf("status")));
        QCOMPARE(VisibleWindows("status"), 0);
        QCOMPARE(VisibleWindows("filed"), 0);
        QVERIFY(form->isEnabled());
    }

    void unpackSingleSshThatCannotBeRead_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("unreadable source") << false;
        QTest::newRow("cancelled") << true;
    }
    void unpackSingleSshThatCannotBeRead() {
        QFETCH(bool, cancel);
        RecordedMessages messages;
        const std::string source = *files / "missing.ssh";
        // A folder still to be made: none is left behind.
        const QString target = Q(*files / "out/new");
        QStringList keptTexts;
        FiledScript script([&](gui::filed& d) {
            if (script.runs == 1) {
                d.Text1->setText(Q(source));
                d.Text2->setText(target);
                QTest::mouseClick(cancel ? d.CancelButton : d.OKButton, Qt::LeftButton);
            } else {
                // After the failure: the form again, with what was typed.
                keptTexts << d.Text1->text() << d.Text2->text();
                QVERIFY(!form->isEnabled());
                QTest::mouseClick(d.CancelButton, Qt::LeftButton);
            }
        });
        form->mnuUnpackSingle->trigger();
        if (cancel) {
            QVERIFY(messages.shown.empty());
            QCOMPARE(script.runs, 1);
        } else {
            QCOMPARE(messages.shown.size(), 1u);
            QVERIFY(messages.shown[0].text.contains(Q(source)));
            QCOMPARE(script.runs, 2);
            QCOMPARE(keptTexts, (QStringList{Q(source), target}));
        }
        QCOMPARE(VisibleWindows("status"), 0);
        QCOMPARE(std::distance(std::filesystem::directory_iterator(files->path()), {}), 0);
        QVERIFY(form->isEnabled());
    }

    void unpackWithoutTemplateClosesTheStatusWindow_data() {
        QTest::addColumn<bool>("single");
        QTest::newRow("single") << true;
        QTest::newRow("folder") << false;
    }
    void unpackWithoutTemplateClosesTheStatusWindow() {
        QFETCH(bool, single);
        program.reset();
        program = std::make_unique<OwnProgramFolder>(false);
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        const std::string source = WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}});
        FiledScript script([&](gui::filed& d) {
            d.Text1->setText(Q(source));
            d.Text2->setText(Q(*files / "[SELECT FOLDER]"));
            // OK, then Cancel on the form that the failure brings back.
            QTest::mouseClick(script.runs == 1 ? d.OKButton : d.CancelButton, Qt::LeftButton);
        });
        if (single) {
            form->mnuUnpackSingle->trigger();
        } else {
            dialogs.choose(*files / "select folder");
            form->mnuUnpackALL->trigger();
        }
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY2(messages.shown[0].text.contains("bmp_header.bin"),
                 qPrintable(messages.shown[0].text));
        QCOMPARE(VisibleWindows("status"), 0);
        QVERIFY(!Exists(*files / "menu.ssh_logo.bmp"));
        QVERIFY(form->isEnabled());
    }

    void paletteCommandsThroughTheTwoPathDialog_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("title1");
        QTest::newRow("flip") << "mnuFlipRGB"
                              << "Which RGBA file do you want to flip R and B from?";
        QTest::newRow("convert") << "mnuConvertPS2Pal"
                                 << "Which RGBA palette do you want to EA-convert?";
    }
    void paletteCommandsThroughTheTwoPathDialog() {
        QFETCH(QString, command);
        QFETCH(QString, title1);
        RecordedMessages messages;
        QAction* action = form->findChild<QAction*>(command);
        QVERIFY(action);
        const std::string source = *files / "in.pal";
        const std::string target = *files / "out.pal";
        const Bytes input = Iota(66); // 16 whole entries and two bytes over
        fixtures::WriteFile(source, input);
        bool disabledWhileWaiting = false;
        QString seenTitle;
        FiledScript script([&](gui::filed& d) {
            disabledWhileWaiting = !form->isEnabled();
            seenTitle = d.Title1;
            // The lower box asks for a file, not a folder.
            QVERIFY2(d.Label2->text().startsWith("File to write"), qPrintable(d.Label2->text()));
            QTest::keyClicks(d.Text1, Q(source));
            QTest::keyClicks(d.Text2, Q(target));
            QTest::mouseClick(d.OKButton, Qt::LeftButton);
        });
        action->trigger();
        QVERIFY(disabledWhileWaiting);
        QCOMPARE(seenTitle, title1);
        QCOMPARE(form->result->text(), "Palette written to " + Native(target));
        const Bytes out = fixtures::ReadFile(target);
        if (command == "mnuFlipRGB") {
            QCOMPARE(out.size(), 64u);
            for (std::size_t e = 0; e < 16; ++e) {
                QCOMPARE(out[4 * e], input[4 * e + 2]);
                QCOMPARE(out[4 * e + 1], input[4 * e + 1]);
                QCOMPARE(out[4 * e + 2], input[4 * e]);
                QCOMPARE(out[4 * e + 3], input[4 * e + 3]);
            }
        } else {
            QCOMPARE(out.size(), 1024u);
            // Entries 0-7 stay, 8-15 go to 16-23, red and blue exchanged; the rest is zero.
            for (std::size_t e = 0; e < 16; ++e) {
                const std::size_t to = e < 8 ? e : e + 8;
                QCOMPARE(out[4 * to], input[4 * e + 2]);
                QCOMPARE(out[4 * to + 2], input[4 * e]);
                QCOMPARE(out[4 * to + 3], input[4 * e + 3]);
            }
            QCOMPARE(Bytes(out.begin() + 32, out.begin() + 64), Bytes(32, 0));
            QCOMPARE(Bytes(out.begin() + 96, out.end()), Bytes(1024 - 96, 0));
        }
        QVERIFY(messages.shown.empty());
        QVERIFY(form->isEnabled());
        QCOMPARE(VisibleWindows("filed"), 0);
    }

    void paletteFailuresAreTold_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("sourceMissing");
        QTest::newRow("flip, source missing") << "mnuFlipRGB" << true;
        QTest::newRow("flip, target not writable") << "mnuFlipRGB" << false;
        QTest::newRow("convert, source missing") << "mnuConvertPS2Pal" << true;
        QTest::newRow("convert, target not writable") << "mnuConvertPS2Pal" << false;
    }
    void paletteFailuresAreTold() {
        QFETCH(QString, command);
        QFETCH(bool, sourceMissing);
        RecordedMessages messages;
        const std::string source = *files / "in.pal";
        std::string target = *files / "out.pal";
        if (sourceMissing) {
            fixtures::WriteFile(target, Bytes{1, 2, 3});
        } else {
            fixtures::WriteFile(source, Iota(1024));
            target = *files / "folder";
            std::filesystem::create_directory(target);
        }
        QStringList keptTexts;
        FiledScript script([&](gui::filed& d) {
            if (script.runs == 1) {
                QTest::keyClicks(d.Text1, Q(source));
                QTest::keyClicks(d.Text2, Q(target));
                QTest::mouseClick(d.OKButton, Qt::LeftButton);
            } else {
                // The form stays, with what was typed, for the user to mend.
                keptTexts << d.Text1->text() << d.Text2->text();
                QTest::mouseClick(d.CancelButton, Qt::LeftButton);
            }
        });
        form->findChild<QAction*>(command)->trigger();
        QCOMPARE(script.runs, 2);
        QCOMPARE(keptTexts, (QStringList{Q(source), Q(target)}));
        QCOMPARE(VisibleWindows("filed"), 0);
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY2(messages.shown[0].text.contains(Q(sourceMissing ? source : target)),
                 qPrintable(messages.shown[0].text));
        if (sourceMissing)
            QCOMPARE(fixtures::ReadFile(target), (Bytes{1, 2, 3})); // untouched
        QVERIFY(form->isEnabled());
    }

    void paletteCommandCancelled() {
        RecordedMessages messages;
        FiledScript script([&](gui::filed& d) {
            d.Text1->setText(Q(*files / "in.pal"));
            d.Text2->setText(Q(*files / "out.pal"));
            d.close(); // the close box ends it as Cancel does
        });
        form->mnuFlipRGB->trigger();
        QCOMPARE(script.runs, 1);
        QVERIFY(messages.shown.empty());
        QVERIFY(!Exists(*files / "out.pal"));
        QVERIFY(form->isEnabled());
    }

    void unpackAllBigExtractsIntoTheChosenFolder() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        ShownWindows shown(form.get());
        fixtures::BigSpec big;
        big.members = {{"menu.ssh", fixtures::BytesOf("menu bytes")},
                       {"font.fsh", fixtures::BytesOf("font")}};
        std::filesystem::create_directory(*files / "sub");
        fixtures::WriteFile(*files / "sub/fe.big", big.bytes());
        // An archive is known by its first bytes, whatever its name.
        fixtures::BigSpec viv;
        viv.magic = "BIG4";
        viv.members = {{"car\\skin.fsh", fixtures::BytesOf("skin")}};
        fixtures::WriteFile(*files / "sub/car.viv", viv.bytes());
        dialogs.choose(*files / "select folder");
        form->mnuUnpackALLBig->trigger();
        QVERIFY2(messages.shown.empty(),
                 messages.shown.empty() ? "" : qPrintable(messages.shown[0].text));
        QCOMPARE(fixtures::ReadFile(*files / "menu.ssh"), fixtures::BytesOf("menu bytes"));
        QCOMPARE(fixtures::ReadFile(*files / "font.fsh"), fixtures::BytesOf("font"));
        QCOMPARE(fixtures::ReadFile(*files / "car/skin.fsh"), fixtures::BytesOf("skin"));
        QVERIFY(shown.names.contains("message"));
        // The run is on a worker thread, as the SSH unpacks: the main window stays usable.
        QVERIFY(shown.mainEnabled.at(shown.names.indexOf("message")));
        QCOMPARE(VisibleWindows("message"), 0);
        QVERIFY(form->isEnabled());
    }

    // Cancel in the message window as soon as it shows: the run stops after the archive that
    // impbig.exe is on, says so, and leaves no listing, batch file or half-written member.
    void cancelStopsTheBigUnpackAfterTheCurrentArchive() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        struct CancelOnShow : QObject {
            CancelOnShow() { qApp->installEventFilter(this); }
            ~CancelOnShow() override { qApp->removeEventFilter(this); }
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Show && o->objectName() == "message") {
                    static_cast<gui::message*>(o)->Cancelled = true;
                    ++shown;
                }
                return false;
            }
            int shown = 0;
        } cancel;
        constexpr int kArchives = 30;
        for (int i = 0; i < kArchives; ++i) {
            fixtures::BigSpec big;
            big.members = {{"m" + std::to_string(i) + ".ssh", Iota(1000 + i)}};
            fixtures::WriteFile(*files / ("a" + std::to_string(i) + ".big"), big.bytes());
        }
        dialogs.choose(*files / "select folder");
        form->mnuUnpackALLBig->trigger();
        QCOMPARE(cancel.shown, 1);
        QVERIFY2(form->result->text().startsWith("Stopped by Cancel: "),
                 qPrintable(form->result->text()));
        int extracted = 0;
        for (const std::string& n : FilesIn(files->str())) {
            QVERIFY2(n.find(".impbig-") == std::string::npos && n.size() > 4 &&
                         n.substr(n.size() - 4) != ".txt",
                     n.c_str());
            if (n.size() > 4 && n.substr(n.size() - 4) == ".ssh") {
                ++extracted;
                const int i = std::stoi(n.substr(1));
                QCOMPARE(fixtures::ReadFile(*files / n), Iota(1000 + i));
            }
        }
        QVERIFY2(extracted < kArchives, qPrintable(QString::number(extracted)));
        QVERIFY(!Exists(ProgramFolder() + "/createlist.bat"));
        QVERIFY(!Exists(ProgramFolder() + "/Extractlist.bat"));
        QCOMPARE(VisibleWindows("message"), 0);
        QVERIFY(form->isEnabled());
        QVERIFY(form->mnuUnpackALLBig->isEnabled());
    }

    // Cancel while impbig.exe is inside a large member: impbig.exe is asked to end, the run
    // says it stopped, and the file it was writing is neither half there nor left under a
    // temporary name: the old file stays whole (or, when the copy won the race, the member
    // is there whole).
    void cancelDuringABigMemberLeavesNoHalfFile() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        const Bytes large = Iota(48 << 20);
        fixtures::BigSpec big;
        big.members = {{"large.bin", large}};
        fixtures::WriteFile(*files / "fe.big", big.bytes());
        const std::string target = *files / "large.bin";
        const Bytes old = Iota(10);
        fixtures::WriteFile(target, old);
        QPointer<gui::message> window;
        struct Watch : QObject {
            QPointer<gui::message>& window;
            explicit Watch(QPointer<gui::message>& w) : window(w) { qApp->installEventFilter(this); }
            ~Watch() override { qApp->removeEventFilter(this); }
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Show && o->objectName() == "message")
                    window = static_cast<gui::message*>(o);
                return false;
            }
        } watch(window);
        // Cancel as soon as a temporary file of the member shows beside it.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (const std::string& n : FilesIn(files->str()))
                if (window && n.find(".impbig-") != std::string::npos)
                    window->Cancelled = true;
        });
        poll.start(1);
        dialogs.choose(*files / "select folder");
        form->mnuUnpackALLBig->trigger();
        poll.stop();
        QVERIFY(window.isNull() || !window->isVisible());
        QVERIFY2(form->result->text().startsWith("Stopped by Cancel: "),
                 qPrintable(form->result->text()));
        const auto now = fixtures::ReadFile(target);
        QVERIFY2(now == old || now == large, qPrintable(QString::number(now.size())));
        for (const std::string& n : FilesIn(files->str()))
            QVERIFY2(n.find(".impbig-") == std::string::npos, n.c_str());
        QCOMPARE(messages.shown.size(), std::size_t(0));
        QVERIFY(form->isEnabled());
    }

    void unpackAllBigReportsFoldersItCannotSearch() {
#ifdef _WIN32
        QSKIP("builds its deep folder with POSIX calls");
#else
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        fixtures::BigSpec big;
        big.members = {{"menu.ssh", fixtures::BytesOf("menu bytes")}};
        fixtures::WriteFile(*files / "fe.big", big.bytes());
        QVERIFY(MakeTooDeepFolder(*files / "deep"));
        dialogs.choose(*files / "select folder");
        form->mnuUnpackALLBig->trigger();

        // The archive that could be found is still unpacked; the folder is told.
        QCOMPARE(fixtures::ReadFile(*files / "menu.ssh"), fixtures::BytesOf("menu bytes"));
        QCOMPARE(messages.shown.size(), 1u);
        const QString& text = messages.shown[0].text;
        QVERIFY2(text.contains("1 folders could not be searched"), qPrintable(text));
        QVERIFY2(text.contains(Q(*files / "deep")), qPrintable(text));
        QVERIFY2(text.contains("File name too long"), qPrintable(text));
        QVERIFY2(!text.contains("could not be unpacked fully"), qPrintable(text));
        QCOMPARE(VisibleWindows("message"), 0);
        QVERIFY(form->isEnabled());
#endif
    }

    void unpackAllBigWithoutTheTool() {
        program.reset();
        program = std::make_unique<OwnProgramFolder>(true, false);
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        fixtures::BigSpec big;
        big.members = {{"menu.ssh", fixtures::BytesOf("menu bytes")}};
        fixtures::WriteFile(*files / "fe.big", big.bytes());
        dialogs.choose(*files / "select folder");
        form->mnuUnpackALLBig->trigger();
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY(messages.shown[0].text.contains("impbig.exe"));
        QCOMPARE(VisibleWindows("message"), 0);
        QVERIFY(form->isEnabled());
        QVERIFY(!Exists(*files / "menu.ssh"));
    }

    // Through the two-path dialog: a new archive, then the same name again, which is packed
    // like the original (one member changed, one file added), then a cancelled run.
    void packFolderIntoBigNewThenLikeTheOriginal() {
        RecordedMessages messages;
        const std::string dir = *files / "fe", archive = *files / "fe.big";
        std::filesystem::create_directories(dir + "/art");
        fixtures::WriteFile(dir + "/art/logo.ssh", Iota(300));
        fixtures::WriteFile(dir + "/menu.ssh", Iota(40));
        auto pack = [&] {
            FiledScript script([&](gui::filed& d) {
                QCOMPARE(d.Title1, QString("Which folder do you want to pack?"));
                QTest::keyClicks(d.Text1, Q(dir));
                QTest::keyClicks(d.Text2, Q(archive));
                QTest::mouseClick(d.OKButton, Qt::LeftButton);
            });
            form->mnuPackBig->trigger();
            QCOMPARE(script.runs, 1);
        };
        pack();
        fixtures::BigSpec spec;
        spec.sizeLittleEndian = true;
        spec.members = {{"art\\logo.ssh", Iota(300)}, {"menu.ssh", Iota(40)}};
        QCOMPARE(fixtures::ReadFile(archive), spec.bytes());
        QCOMPARE(form->result->text(), "2 members packed into " + Q(archive));
        QVERIFY(messages.shown.empty());

        fixtures::WriteFile(dir + "/menu.ssh", Iota(41));
        fixtures::WriteFile(dir + "/new.ssh", Iota(5));
        pack();
        spec.members[1].data = Iota(41);
        spec.members.push_back({"new.ssh", Iota(5)});
        QCOMPARE(fixtures::ReadFile(archive), spec.bytes());
        QCOMPARE(form->result->text(),
                 "3 members packed into " + Q(archive) + " like the original, 0 in place");
        QCOMPARE(messages.shown.size(), std::size_t(1));
        QVERIFY2(messages.shown[0].text.contains("new.ssh: not a member of"),
                 qPrintable(messages.shown[0].text));

        CancelAtStart cancel;
        fixtures::WriteFile(dir + "/menu.ssh", Iota(42));
        pack();
        QCOMPARE(cancel.runs, 1);
        QCOMPARE(fixtures::ReadFile(archive), spec.bytes());
        QCOMPARE(form->result->text(), "Stopped by Cancel: " + Q(archive) + " was not written");
        QCOMPARE(VisibleWindows("status"), 0);
        QVERIFY(form->mnuPackBig->isEnabled());
    }

    // A folder that cannot be packed: the message, then the form again with both fields as
    // typed; mending the folder alone packs it.
    void packFolderIntoBigKeepsTheFormAfterAFailure() {
        RecordedMessages messages;
        const std::string dir = *files / "fe", archive = *files / "fe.big";
        std::filesystem::create_directories(dir);
        fixtures::WriteFile(dir + "/menu.ssh", Iota(40));
        QStringList kept;
        FiledScript script([&](gui::filed& d) {
            if (script.runs == 1) {
                QTest::keyClicks(d.Text1, Q(dir + "-typo"));
                QTest::keyClicks(d.Text2, Q(archive));
            } else {
                kept << d.Text1->text() << d.Text2->text();
                QVERIFY(!form->isEnabled());
                d.Text1->setText(Q(dir));
            }
            QTest::mouseClick(d.OKButton, Qt::LeftButton);
        });
        form->mnuPackBig->trigger();
        QCOMPARE(script.runs, 2);
        QCOMPARE(kept, (QStringList{Q(dir + "-typo"), Q(archive)}));
        QCOMPARE(messages.shown.size(), std::size_t(1));
        QVERIFY2(messages.shown[0].text.contains("could not be packed"),
                 qPrintable(messages.shown[0].text));
        fixtures::BigSpec spec;
        spec.sizeLittleEndian = true;
        spec.members = {{"menu.ssh", Iota(40)}};
        QCOMPARE(fixtures::ReadFile(archive), spec.bytes());
        QCOMPARE(form->result->text(), "1 members packed into " + Q(archive));
        QVERIFY(form->isEnabled());
    }

    void everyMenuAndItemHasItsOwnAccessLetter() {
        auto letter = [](const QAction* a) {
            const qsizetype at = a->text().indexOf('&');
            return at >= 0 && at + 1 < a->text().size() ? a->text().at(at + 1).toLower() : QChar();
        };
        auto unique = [&](const QList<QAction*>& actions, const QString& where) {
            QSet<QChar> seen;
            for (const QAction* a : actions) {
                if (a->isSeparator())
                    continue;
                const QChar c = letter(a);
                QVERIFY2(!c.isNull(), qPrintable(where + ": " + a->text()));
                QVERIFY2(!seen.contains(c), qPrintable(where + ": " + a->text()));
                seen.insert(c);
            }
        };
        unique(form->menuBar()->actions(), "menu bar");
        for (QAction* m : form->menuBar()->actions())
            unique(m->menu()->actions(), m->text());
    }

    void standardShortcutsWork_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("onViewer");
        // The program's shortcuts work from every one of its windows, not only the strip.
        for (const bool viewer : {false, true}) {
            const char* where = viewer ? ", in a viewer" : "";
            QTest::newRow(qPrintable(QString("Ctrl+O asks for a file") + where))
                << int(Qt::Key_O) << int(Qt::ControlModifier) << "open prompt" << viewer;
            QTest::newRow(qPrintable(QString("F1 shows the first steps") + where))
                << int(Qt::Key_F1) << 0 << "help" << viewer;
            QTest::newRow(qPrintable(QString("Ctrl+Q quits") + where))
                << int(Qt::Key_Q) << int(Qt::ControlModifier) << "closed" << viewer;
        }
    }
    void standardShortcutsWork() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, outcome);
        QFETCH(bool, onViewer);
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        QWidget* target = form.get();
        if (onViewer) {
            target = form->OpenFile(Q(WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}})));
            QVERIFY(target);
        }
        QApplication::setActiveWindow(target);
        QVERIFY(QTest::qWaitForWindowActive(target));
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (outcome == "open prompt") {
            QCOMPARE(dialogs.requests.size(), 1u);
            QCOMPARE(dialogs.requests[0].mode, gui::FileDialog::Mode::Open);
            QVERIFY2(dialogs.requests[0].filter.contains("SSH files (*.ssh *.fsh *.qfs)"),
                     qPrintable(dialogs.requests[0].filter));
        } else if (outcome == "help") {
            QCOMPARE(messages.shown.size(), 1u);
            QCOMPARE(messages.shown[0].title, QString("First steps"));
        } else {
            QVERIFY(!form->isVisible());
            QCOMPARE(LiveViewers(*form), 0);
        }
    }

    void viewerShortcutsCloseAndExport() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        gui::frmSSH* v = form->OpenFile(Q(WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}})));
        QVERIFY(v);
        QApplication::setActiveWindow(v);
        QVERIFY(QTest::qWaitForWindowActive(v));
        dialogs.cancel();
        QTest::keyClick(v, Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(dialogs.requests.size(), 1u);
        QCOMPARE(dialogs.requests[0].title, QString("Export images as bmp"));
        QApplication::setActiveWindow(v);
        QTest::keyClick(v, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(LiveViewers(*form), 0);
    }

    void openDialogStartsInTheLastUsedFolder() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        std::filesystem::create_directory(*files / "gfx");
        const std::string path = WriteSsh(*files / "gfx/menu.ssh", {{"logo", 8, 4}});
        openViewer(dialogs, path);
        // A new main window (the next run of the program) remembers the folder.
        form = std::make_unique<Form1>();
        dialogs.cancel();
        form->mnuLoadSSH->trigger();
        QCOMPARE(dialogs.requests.at(1).directory, QtForm(*files / "gfx"));
        // The shared dialog's later users see every file again.
        dialogs.cancel();
        form->mnuUnpackALL->trigger();
        QVERIFY(dialogs.requests.at(2).filter.isEmpty());
    }

    void recentFilesListTheOpenedFilesNewestFirst() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        const std::string a = WriteSsh(*files / "a.ssh", {{"aaaa", 8, 4}});
        const std::string b = WriteSsh(*files / "b.ssh", {{"bbbb", 4, 4}});
        openViewer(dialogs, a);
        openViewer(dialogs, b);
        openViewer(dialogs, a);
        QCOMPARE(gui::RecentFiles(), (QStringList{QtForm(a), QtForm(b)}));
        // Kept for the next run; each entry opens its file.
        form = std::make_unique<Form1>();
        QAction* second = form->mnuRecent->findChild<QAction*>("mnuRecent2");
        QVERIFY(second);
        QCOMPARE(second->text(), "&2 " + Q(b));
        second->trigger();
        QCOMPARE(form->OpenViewers.size(), 1);
        QCOMPARE(form->OpenViewers[0]->windowTitle(), Q(b));
        QCOMPARE(gui::RecentFiles(), (QStringList{QtForm(b), QtForm(a)}));
        // A file that has gone: told, and taken off the list.
        std::filesystem::remove(a);
        form->mnuRecent->findChild<QAction*>("mnuRecent2")->trigger();
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY(messages.shown[0].text.contains(Q(a)));
        QCOMPARE(gui::RecentFiles(), QStringList{QtForm(b)});
        form->mnuRecent->findChild<QAction*>("mnuRecentClear")->trigger();
        QVERIFY(gui::RecentFiles().isEmpty());
    }

    void openDialogTakesSeveralFilesAtOnce() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        const std::string a = WriteSsh(*files / "a.ssh", {{"aaaa", 8, 4}});
        const std::string b = WriteSsh(*files / "b.fsh", {{"bbbb", 4, 4}, {"cccc", 2, 2}});
        const std::string gone = *files / "gone.ssh";
        dialogs.chooseMany({a, gone, b});
        form->mnuLoadSSH->trigger();
        QCOMPARE(dialogs.requests.size(), 1u);
        QVERIFY(dialogs.requests[0].multiple);
        // One viewer for each file that could be read, in order; the other one is told.
        QCOMPARE(LiveViewers(*form), 2);
        QCOMPARE(form->OpenViewers[0]->windowTitle(), Native(a));
        QCOMPARE(form->OpenViewers[1]->windowTitle(), Native(b));
        QCOMPARE(form->OpenViewers[1]->lv->model()->rowCount(), 2);
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY(messages.shown[0].text.contains(Native(gone)));
        QCOMPARE(gui::RecentFiles(), (QStringList{QtForm(b), QtForm(a)}));
    }

    void idleStripTellsHowToStartAndOffersTheRecentFiles() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        auto plain = [this] {
            return QTextDocumentFragment::fromHtml(form->idleLine->text()).toPlainText();
        };
        const QString hint = "Open an SSH, FSH, QFS or BIG file (Ctrl+O), or drop one here";
        QVERIFY(form->idleLine->isVisible());
        QCOMPARE(plain(), hint);

        // Hidden while a viewer is open, back when the last one has closed, with its file.
        const std::string a = WriteSsh(*files / "a.ssh", {{"aaaa", 8, 4}});
        // A name whose text must be escaped in the line's rich text ("<" and ">" are not
        // allowed in a Windows file name).
#ifdef _WIN32
        const QString bName = QStringLiteral("b&c.ssh");
#else
        const QString bName = QStringLiteral("b&<c>.ssh");
#endif
        const std::string b = WriteSsh(*files / bName.toStdString(), {{"bbbb", 4, 4}});
        openViewer(dialogs, a);
        openViewer(dialogs, b);
        QVERIFY(!form->idleLine->isVisible());
        form->OpenViewers[0]->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(!form->idleLine->isVisible());
        form->OpenViewers[1]->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(form->idleLine->isVisible());
        QCOMPARE(plain(), hint + QString::fromUtf8("  \u00b7  Recent: ") + bName + ", a.ssh");
        QVERIFY(form->idleLine->toolTip().contains(Native(a)));

        // A click on a recent file opens it; on one that has gone, it is told and dropped.
        Q_EMIT form->idleLine->linkActivated("recent:1");
        QCOMPARE(LiveViewers(*form), 1);
        QCOMPARE(form->OpenViewers.last()->windowTitle(), Native(a));
        QVERIFY(!form->idleLine->isVisible());
        std::filesystem::remove(b);
        Q_EMIT form->idleLine->linkActivated("recent:1");
        QCOMPARE(messages.shown.size(), 1u);
        QCOMPARE(gui::RecentFiles(), QStringList{QtForm(a)});
        QCOMPARE(plain(), hint + QString::fromUtf8("  \u00b7  Recent: a.ssh"));
        // "Open" is the open prompt.
        dialogs.cancel();
        Q_EMIT form->idleLine->linkActivated("open");
        QCOMPARE(dialogs.requests.size(), 3u);
        QCOMPARE(dialogs.requests.back().mode, gui::FileDialog::Mode::Open);
    }

    void filesOpenFromTheCommandLineAndFromDrops() {
        RecordedMessages messages;
        const std::string a = WriteSsh(*files / "a.ssh", {{"aaaa", 8, 4}});
        const std::string b = WriteSsh(*files / "b.ssh", {{"bbbb", 4, 4}});
        form->OpenFiles({Q(a), Q(b)});
        QCOMPARE(LiveViewers(*form), 2);
        Drop(form.get(), {Q(b)});
        QCOMPARE(LiveViewers(*form), 3);
        // On a viewer: a viewer of its own for the dropped file.
        Drop(form->OpenViewers[0], {Q(a), Q(b)});
        QCOMPARE(LiveViewers(*form), 5);
        QCOMPARE(form->OpenViewers[4]->windowTitle(), Q(b));
        // A file that cannot be read is told; the others still open.
        fixtures::WriteFile(*files / "bad.ssh", Bytes{'n', 'o', 'p', 'e'});
        form->OpenFiles({Q(*files / "bad.ssh"), Q(a)});
        QCOMPARE(LiveViewers(*form), 6);
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY(messages.shown[0].text.contains(Q(*files / "bad.ssh")));
    }

    void viewersCascadeBelowTheStrip() {
        RecordedMessages messages;
        const std::string a = WriteSsh(*files / "a.ssh", {{"aaaa", 8, 4}});
        gui::frmSSH* first = form->OpenFile(Q(a));
        gui::frmSSH* second = form->OpenFile(Q(a));
        QCoreApplication::processEvents();
        const QRect strip = form->frameGeometry();
        const QRect screen = form->screen()->availableGeometry();
        for (gui::frmSSH* v : {first, second}) {
            QVERIFY(!v->frameGeometry().intersects(strip));
            QVERIFY(screen.contains(v->frameGeometry()));
            QVERIFY(!v->preview()->frameGeometry().intersects(strip));
            QVERIFY(!v->preview()->frameGeometry().intersects(v->frameGeometry()));
            QVERIFY(screen.contains(v->preview()->frameGeometry()));
        }
        const QPoint step = second->frameGeometry().topLeft() - first->frameGeometry().topLeft();
        QVERIFY2(step.x() > 0 && step.y() > 0,
                 qPrintable(QString("%1,%2").arg(step.x()).arg(step.y())));
        QCOMPARE(first->preview()->windowTitle(), QString("a.ssh - slot 1 (aaaa)"));
    }

    void unpackAllSaysHowItEndedAndOpensTheFolder() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        OpenedFolders opened;
        WriteSsh(*files / "a.ssh", {{"aaaa", 8, 4}, {"aaa2", 4, 4}});
        WriteSsh(*files / "b.ssh", {{"bbbb", 4, 4}});
        dialogs.choose(*files / "select folder");
        form->mnuUnpackALL->trigger();
        QCOMPARE(form->result->text(), "2 files unpacked, 3 slots written to " + Q(files->str()));
        QVERIFY(form->result->isVisible());
        QTest::mouseClick(form->result->openFolderButton, Qt::LeftButton);
        QCOMPARE(opened.folders, QStringList{Q(files->str())});
        QVERIFY(messages.shown.empty());
    }

    void unpackAllKeepsEveryPictureFlatOrBesideItsFile() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        const std::string folder = files->str();
        std::filesystem::create_directory(*files / "p");
        std::filesystem::create_directory(*files / "q");
        WriteSsh(*files / "p/x.ssh", {{"aaaa", 8, 4}, {"bbbb", 4, 4}});
        WriteSsh(*files / "q/x.ssh", {{"aaaa", 4, 2}});
        SSHContainer p, q;
        ReadSSH(*files / "p/x.ssh", p);
        ReadSSH(*files / "q/x.ssh", q);
        // Flat, the default: q's picture keeps beside p's under a suffixed name.
        QVERIFY(!form->mnuUnpackALLTree->isChecked());
        dialogs.choose(folder + "/select folder");
        form->mnuUnpackALL->trigger();
        QCOMPARE(fixtures::ReadFile(folder + "/x.ssh_aaaa.bmp"),
                 EncodeSlotBMP(p, 1, LoadBmpTemplate()));
        QCOMPARE(fixtures::ReadFile(folder + "/x.ssh_aaaa~2.bmp"),
                 EncodeSlotBMP(q, 1, LoadBmpTemplate()));
        QCOMPARE(form->result->text(), "2 files unpacked, 3 slots written to " + Q(folder) +
                                           "; 1 name taken by an earlier file got a suffix "
                                           "(NAME~2, ...)");
        // Beside their files: the choice is remembered by the next window too.
        for (const char* name : {"x.ssh_aaaa.bmp", "x.ssh_aaaa~2.bmp", "x.ssh_bbbb.bmp"})
            std::filesystem::remove(*files / name);
        form->mnuUnpackALLTree->setChecked(true);
        form = std::make_unique<Form1>();
        QVERIFY(form->mnuUnpackALLTree->isChecked());
        dialogs.choose(folder + "/select folder");
        form->mnuUnpackALL->trigger();
        QCOMPARE(fixtures::ReadFile(folder + "/p/x.ssh_aaaa.bmp"),
                 EncodeSlotBMP(p, 1, LoadBmpTemplate()));
        QVERIFY(Exists(folder + "/p/x.ssh_bbbb.bmp"));
        QCOMPARE(fixtures::ReadFile(folder + "/q/x.ssh_aaaa.bmp"),
                 EncodeSlotBMP(q, 1, LoadBmpTemplate()));
        QVERIFY(!Exists(folder + "/x.ssh_aaaa.bmp"));
        QCOMPARE(form->result->text(), "2 files unpacked, 3 slots written to " + Q(folder));
        QVERIFY(messages.shown.empty());
    }

    void cancelStopsUnpackAllAfterTheCurrentSlot() {
        ScriptedDialogs dialogs;
        RecordedMessages messages;
        CancelAtStart cancel;
        std::vector<SlotDesc> slots;
        for (int s = 0; s < 20; ++s)
            slots.push_back({"s" + std::to_string(100 + s), 64, 64});
        std::filesystem::create_directory(*files / "in");
        for (int f = 0; f < 30; ++f)
            WriteSsh(*files / ("in/f" + std::to_string(f) + ".ssh"), slots);
        const std::string out = *files / "in";
        dialogs.choose(out + "/select folder");
        form->mnuUnpackALL->trigger();
        QCOMPARE(cancel.runs, 1);
        const std::vector<std::string> names = FilesIn(out);
        int bmps = 0;
        for (const std::string& n : names) {
            if (n.size() > 4 && n.substr(n.size() - 4) == ".bmp") {
                ++bmps;
                // Whole files only: each one as the writer makes it.
                const std::string ssh = n.substr(0, n.find(".ssh_") + 4);
                SSHContainer c;
                ReadSSH(out + "/" + ssh, c);
                const int slot = std::stoi(n.substr(n.find(".ssh_s") + 6, 3)) - 100 + 1;
                QCOMPARE(fixtures::ReadFile(out + "/" + n),
                         EncodeSlotBMP(c, slot, LoadBmpTemplate()));
            } else {
                QVERIFY2(n.size() > 4 && n.substr(n.size() - 4) == ".ssh", n.c_str());
            }
        }
        QVERIFY2(bmps < 30 * 20 / 2, qPrintable(QString::number(bmps)));
        QVERIFY2(form->result->text().startsWith("Stopped by Cancel after "),
                 qPrintable(form->result->text()));
        QVERIFY(form->result->text().contains(QString(" of 30 files: %1 slots").arg(bmps)));
        QCOMPARE(VisibleWindows("status"), 0);
        QVERIFY(form->isEnabled());
        QVERIFY(form->mnuUnpackALL->isEnabled());
    }

    void unpackSingleIntoATypedFolder_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("missing");
        QTest::newRow("whole file") << false << false;
        QTest::newRow("cancelled") << true << false;
        QTest::newRow("a folder that is not there yet is made") << false << true;
    }
    void unpackSingleIntoATypedFolder() {
        QFETCH(bool, cancelled);
        QFETCH(bool, missing);
        RecordedMessages messages;
        std::unique_ptr<CancelAtStart> cancel;
        if (cancelled)
            cancel = std::make_unique<CancelAtStart>();
        std::vector<SlotDesc> slots;
        for (int s = 0; s < 7; ++s)
            slots.push_back({"s" + std::to_string(s), 8, 4});
        const std::string source = WriteSsh(*files / "menu.ssh", slots);
        const std::string out = *files / (missing ? "out/new" : "out");
        if (!missing)
            std::filesystem::create_directory(out);
        FiledScript script([&](gui::filed& d) {
            d.Text1->setText(Q(source));
            d.Text2->setText(Q(out)); // the folder itself, typed
            QTest::mouseClick(d.OKButton, Qt::LeftButton);
        });
        form->mnuUnpackSingle->trigger();
        QVERIFY(std::filesystem::is_directory(out));
        const std::size_t written = FilesIn(out).size();
        QCOMPARE(FilesIn(files->str()), (std::vector<std::string>{"menu.ssh", "out"}));
        if (cancelled) {
            QVERIFY(written < 7);
            QCOMPARE(form->result->text(),
                     QString("Stopped by Cancel: %1 slots written to %2").arg(written).arg(Q(out)));
        } else {
            QCOMPARE(written, 7u);
            QCOMPARE(form->result->text(), "7 slots written to " + Q(out));
        }
        QVERIFY(messages.shown.empty());
    }

    void failuresCarryTheReaderReason() {
        RecordedMessages messages;
        fixtures::WriteFile(*files / "notssh.ssh", fixtures::BytesOf("GIF89a and some more bytes"));
        form->OpenFile(Q(*files / "notssh.ssh"));
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY2(messages.shown[0].text.contains("not an SSH file"),
                 qPrintable(messages.shown[0].text));
    }
};

QTEST_MAIN(Form1Test)
#include "tst_form1.moc"
