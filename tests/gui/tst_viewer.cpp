// The viewer window: its list, the preview and the two exports, driven through the real
// widgets with mouse and keys.

#include "GuiTestSupport.h"
#include "fixtures/RecordBuilder.h"
#include "fixtures/RefPackBuilder.h"

#include "fixtures/FolderContents.h"
#include "fixtures/GeneralRecords.h"
#include "fixtures/HostileFiles.h"

#include "qtshared/MessageBoxes.h"
#include "qtshared/ResultLine.h"
#include "ssh/SHPMod.h"
#include "ssh/SSHFile.h"
#include "ssh/SlotExport.h"
#include "viewer/PicturePane.h"
#include "viewer/SlotListModel.h"
#include "viewer/SlotThumbnails.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QListView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QWheelEvent>

#include <memory>

using namespace morvane;
using namespace morvane::test;
using gui::frmSSH;

namespace {


// Size of the picture itself in its own pixels, read from the label's pixmap. The label's size
// would not do, since it grows with the zoom: a 64 x 32 slot at 125 % has a label of 80 x 40.
QSize PictureSize(frmSSH* v) {
    return v->preview()->p1->pixmap().size();
}

// The BMP bytes of a slot of the viewer's file, from a full read of that file (the viewer
// itself keeps only headers and reads a slot's pixels when it shows or exports it).
Bytes ExpectedBmp(frmSSH* v, int slot) {
    // Slots count from 1 while list rows count from 0, so in an unsorted list callers pass the row
    // plus one. Reading the file afresh keeps the expected bytes independent of what the viewer
    // has loaded or let go.
    SSHContainer whole;
    OpenSSH(v->container().path, whole);
    return EncodeSlotBMP(whole, slot, LoadBmpTemplate());
}

// The index belongs to the model the list displays, so the row is the place on screen. Once the
// list is sorted it no longer tells the slot; SlotOf does that.
QModelIndex Row(frmSSH* v, int row) {
    return v->lv->model()->index(row, 0);
}

// An item view takes its mouse events on the viewport, and visualRect is in viewport coordinates,
// so the two fit together without any mapping. Nothing is scrolled here: the row has to be on
// screen already, or the click lands elsewhere.
void ClickRow(frmSSH* v, int row, Qt::KeyboardModifiers mods = {}) {
    const QRect r = v->lv->visualRect(Row(v, row));
    QTest::mouseClick(v->lv->viewport(), Qt::LeftButton, mods, r.center());
}

// Sorted because Qt promises no order for selectedRows, which may depend on how the selection was
// made. The numbers are rows of the list as shown, not slots.
QList<int> SelectedRows(frmSSH* v) {
    QList<int> rows;
    for (const QModelIndex& i : v->lv->selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

// QTest's key functions send plain presses and releases; this one can set the auto-repeat flag
// that a held key produces. sendEvent delivers at once, so the caller can check the result on the
// next line.
void SendKey(QWidget* to, QEvent::Type type, int key, Qt::KeyboardModifiers mods, bool autoRepeat) {
    QKeyEvent e(type, key, mods, QString(), autoRepeat);
    QCoreApplication::sendEvent(to, &e);
}

// Records the folders that "Open folder" would hand to the file manager.
struct OpenedFolders {
    // The opener captures this object, so the object must stay where it is while installed. The
    // destructor puts an empty function in its place, or a later click on the button would write
    // to a list that is gone.
    OpenedFolders() {
        gui::ResultLine::setFolderOpener([this](const QString& f) { folders << f; });
    }
    ~OpenedFolders() { gui::ResultLine::setFolderOpener({}); }
    QStringList folders;
};

// Sorted because a directory iterator has no fixed order. Comparison is by byte, so a blank comes
// before letters: "menu.ssh_ ico.pal" stands ahead of "menu.ssh_a b.pal". Subfolders are listed
// too, and a folder that does not exist throws.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// No two slots have the same size, so the size of the previewed picture alone tells which slot is
// shown. Keep that when changing an entry. Element n is slot n + 1: kTwelve[3] is "s04", 4 x 4,
// slot 4 in row 3.
const std::vector<SlotDesc> kTwelve = {
    {"s01", 8, 4},  {"s02", 16, 8}, {"s03", 12, 6}, {"s04", 4, 4},  {"s05", 20, 2}, {"s06", 8, 8},
    {"s07", 24, 3}, {"s08", 4, 12}, {"s09", 32, 5}, {"s10", 8, 16}, {"s11", 6, 7},  {"s12", 10, 9}};

} // namespace

// Drives a real viewer window on files built for each test. Every test writes its input under the
// files folder, acts through the list, the toolbar or a button handler, and then compares three
// things: the widgets, temp.bmp in the program folder, and the exported files. Slots count from 1
// and rows from 0 throughout.
class ViewerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<OwnProgramFolder> program;
    // Holds a test's input files and export folders. Some tests list this folder whole to show
    // that nothing was written, so a helper that left extra files here would break them.
    std::unique_ptr<fixtures::TempDir> files;

  private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so rows of one
    // test do not see each other's temp.bmp or exports.
    void init() {
        program = std::make_unique<OwnProgramFolder>();
        files = std::make_unique<fixtures::TempDir>();
    }
    void cleanup() {
        // Windows waiting for a deferred delete are destroyed now, while both folders still exist.
        // The event type has to be named because ordinary event processing may leave such deletes
        // pending. Qt Test runs this after a failed test as well.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        program.reset();
        files.reset();
    }

    // Opening alone must be enough: no row is clicked here, yet slot 1 is selected, previewed and
    // written to temp.bmp.
    void loadListsEverySlotAndPreviewsSlotOne() {
        const std::string path = WriteSsh(*files / "menu.ssh", kTwelve);
        Viewer v(path);
        QCOMPARE(v->windowTitle(), Q(path));
        QCOMPARE(v->lv->model()->rowCount(), 12);
        QCOMPARE(SelectedRows(v.w), QList<int>{0});
        QCOMPARE(v->lv->currentIndex().row(), 0);
        QCOMPARE(v->countPanel()->text(), QString("12 images in ssh file"));
        QStringList headers;
        for (int c = 0; c < v->lv->model()->columnCount(); ++c)
            headers << v->lv->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"#", "Name", "Long name", "Type", "Size", "Colours",
                                       "Mipmaps", "Offset"}));

        QCOMPARE(PictureSize(v.w), QSize(8, 4));
        QVERIFY(v->preview()->isVisible());
        QCOMPARE(v->preview()->windowTitle(), QString("menu.ssh - slot 1 (s01)"));
        // The preview goes through a BMP file in the program folder, and its bytes must equal
        // those encoded from a full read of the same slot.
        QCOMPARE(fixtures::ReadFile(*program / "temp.bmp"), ExpectedBmp(v.w, 1));
        // Rows run top to bottom: pixel (0, y) is value y, whose palette entry is (y, 255 - y, y /
        // 2).
        const QImage shown = v->preview()->p1->pixmap().toImage();
        // For y = 3 the entry is (3, 255 - 3, 3 / 2) = (3, 252, 1). Had the rows come out upside
        // down, this bottom row of the 4 would hold value 0 and show (0, 255, 0).
        QCOMPARE(QColor(shown.pixel(0, 3)), QColor(3, 252, 1));
        // An empty note means the picture needed no remark; the tests for failed previews look for
        // text in this same panel.
        QVERIFY(v->notePanel()->text().isEmpty());

        // A second viewer on another file while the first is still open: its count and rows come
        // from its own file.
        const std::string one = WriteSsh(*files / "one.ssh", {{"solo", 4, 4}});
        Viewer w(one);
        QCOMPARE(w->countPanel()->text(), QString("1 images in ssh file"));
        QCOMPARE(w->lv->model()->rowCount(), 1);
    }

    void listShowsNamesAndNumbersAsStored() {
        // Three awkward names: trailing blanks, zero bytes inside, and bytes above 127. The second
        // is built with an explicit length of 4, because a plain literal would end at its first
        // zero.
        fixtures::SshSpec spec =
            SpecOf({{"ab  ", 4, 4}, {std::string("x\0y\0", 4), 4, 4}, {"\xE9t\xE9", 4, 4}});
        // -32768 is the lowest value a signed 16-bit width can hold. The list must still show it
        // as a number, although no picture can be made of it. The pixel data is set by hand to 4
        // bytes.
        spec.slots.push_back(fixtures::ImageSlot("wide", -32768, 1));
        spec.slots.back().image.data = Bytes(4, 7);
        const std::string path = *files / "names.ssh";
        fixtures::WriteFile(path, spec.bytes());
        Viewer v(path);
        using M = gui::SlotListModel;
        M* model = v->slotModel();
        QCOMPARE(model->cellText(0, M::NameColumn), QString("ab  "));
        QCOMPARE(model->cellText(1, M::NameColumn), QString::fromUtf8("x\0y\0", 4));
        // The stored name has three bytes and comes back as four characters: E9 becomes the letter
        // U+00E9, and a zero fills the fourth place. In UTF-8 each of the two accented letters
        // takes 2 bytes, so the expected text is 2 + 1 + 2 + 1 = 6 bytes long.
        QCOMPARE(model->cellText(2, M::NameColumn), QString::fromUtf8("\xC3\xA9t\xC3\xA9\0", 6));
        QCOMPARE(model->cellText(3, M::SizeColumn), QString("-32768 x 1"));
        QCOMPARE(model->cellText(3, M::NumberColumn), QString("4"));
        QCOMPARE(model->cellText(0, M::OffsetColumn),
                 QString::number(v->container().entries[0].offset));
        // With four slots this is 16 + 32 = 48, so the first slot's data starts there. Adding a
        // slot to the spec moves it by 8.
        QCOMPARE(model->cellText(0, M::OffsetColumn), QString::number(16 + 8 * 4));

        // A slot without a picture: the list goes on, the status bar says why.
        ClickRow(v.w, 3);
        QVERIFY(!v->notePanel()->text().isEmpty());
        ClickRow(v.w, 1);
        // The note belongs to the slot being shown, so a good slot after a bad one has to clear
        // it.
        QVERIFY(v->notePanel()->text().isEmpty());
        QCOMPARE(PictureSize(v.w), QSize(4, 4));
    }

    // Row 2 is slot 3 in an unsorted list, which is why the picture is 12 x 6 and temp.bmp is
    // compared with slot 3.
    void clickPreviewsTheClickedRow() {
        Viewer v(WriteSsh(*files / "menu.ssh", kTwelve));
        ClickRow(v.w, 2);
        QCOMPARE(SelectedRows(v.w), QList<int>{2});
        QCOMPARE(PictureSize(v.w), QSize(12, 6));
        QCOMPARE(fixtures::ReadFile(*program / "temp.bmp"), ExpectedBmp(v.w, 3));

        // A click on empty space clears the selection and leaves the picture as it was.
        v->lv->setFixedHeight(v->lv->height()); // all 12 rows fit; below them is empty space
        const QPoint below(10, v->lv->viewport()->height() - 2);
        // Guards the setup. If rows reached down to this point the click would select one of them,
        // and the checks below would be about something else.
        QVERIFY(!v->lv->indexAt(below).isValid());
        QTest::mouseClick(v->lv->viewport(), Qt::LeftButton, {}, below);
        QVERIFY(SelectedRows(v.w).isEmpty());
        QCOMPARE(PictureSize(v.w), QSize(12, 6));
        // temp.bmp still holds slot 3, so clearing the selection did not write a new preview.
        QCOMPARE(fixtures::ReadFile(*program / "temp.bmp"), ExpectedBmp(v.w, 3));
    }

    // The preview waits for the real release of the key, so running through the list with a held
    // key does not read and draw every slot on the way.
    void arrowKeysPreviewOnceOnRelease() {
        Viewer v(WriteSsh(*files / "menu.ssh", kTwelve));
        v->lv->setFocus();
        // Holding Down: the first press, repeated presses with their releases, the last release.
        SendKey(v->lv, QEvent::KeyPress, Qt::Key_Down, {}, false);
        for (int i = 0; i < 2; ++i) {
            SendKey(v->lv, QEvent::KeyRelease, Qt::Key_Down, {}, true);
            SendKey(v->lv, QEvent::KeyPress, Qt::Key_Down, {}, true);
        }
        QCOMPARE(v->lv->currentIndex().row(), 3);
        QCOMPARE(PictureSize(v.w), QSize(8, 4)); // still slot 1
        // The same key event as those in the loop except for the flag, which is now off; this one
        // brings up the picture.
        SendKey(v->lv, QEvent::KeyRelease, Qt::Key_Down, {}, false);
        QCOMPARE(PictureSize(v.w), QSize(4, 4)); // slot 4
        QCOMPARE(fixtures::ReadFile(*program / "temp.bmp"), ExpectedBmp(v.w, 4));

        // From row 3 up to row 2. The picture follows the current row, whatever Shift does to the
        // selection.
        QTest::keyClick(v->lv, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(PictureSize(v.w), QSize(12, 6)); // slot 3, any modifiers
    }

    // Each row names the keys and the row they must lead to. Page Down has no fixed goal, because
    // the distance depends on how many rows fit in the window.
    void everyWayThroughTheListShowsItsPicture_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("row");
        // From row 5 (s06); -1: any row but 5.
        QTest::newRow("Home") << "Home" << 0;
        QTest::newRow("End") << "End" << 11;
        QTest::newRow("Page Down") << "PageDown" << -1;
        QTest::newRow("Page Up") << "PageUp" << 0;
        // The view joins keys typed in quick succession into one search text, so "s10" ends on row
        // 9 and not on the first name that starts with "s".
        QTest::newRow("typing a name") << "s10" << 9;
        // The name lies above the starting row, so the search has to go on from the top after the
        // last row.
        QTest::newRow("typing a name before this row") << "s02" << 1;
    }
    void everyWayThroughTheListShowsItsPicture() {
        QFETCH(QString, keys);
        QFETCH(int, row);
        Viewer v(WriteSsh(*files / "menu.ssh", kTwelve));
        v->lv->setFocus();
        // Starting in the middle leaves room in both directions, and the check on the next line
        // makes sure that slot 6, 8 x 8, is shown before the keys are sent.
        ClickRow(v.w, 5);
        QCOMPARE(PictureSize(v.w), QSize(8, 8));
        const QMap<QString, Qt::Key> named{{"Home", Qt::Key_Home},
                                           {"End", Qt::Key_End},
                                           {"PageDown", Qt::Key_PageDown},
                                           {"PageUp", Qt::Key_PageUp}};
        // Names found in the map are sent as a single key; other texts are typed letter by letter.
        if (named.contains(keys))
            QTest::keyClick(v->lv, named[keys]);
        else
            QTest::keyClicks(v->lv, keys);
        const int now = v->lv->currentIndex().row();
        if (row >= 0)
            QCOMPARE(now, row);
        else
            QVERIFY(now != 5);
        // Uses the row actually reached, so the Page Down case is checked as strictly as the
        // others: list, picture and temp.bmp must agree.
        QCOMPARE(PictureSize(v.w), QSize(kTwelve[now].width, kTwelve[now].height));
        QCOMPARE(fixtures::ReadFile(*program / "temp.bmp"), ExpectedBmp(v.w, now + 1));
    }

    // Only Ctrl by itself may select everything. The other rows hold Ctrl+A with a further
    // modifier, or A with Alt alone, and must leave the one selected row alone.
    void ctrlASelectsEveryRow_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("selectsAll");
        QTest::newRow("Ctrl+A") << int(Qt::ControlModifier) << true;
        QTest::newRow("Ctrl+Shift+A") << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("Alt+A") << int(Qt::AltModifier) << false;
        QTest::newRow("Ctrl+Alt+A") << int(Qt::ControlModifier | Qt::AltModifier) << false;
    }
    void ctrlASelectsEveryRow() {
        QFETCH(int, modifiers);
        QFETCH(bool, selectsAll);
        Viewer v(WriteSsh(*files / "menu.ssh", kTwelve));
        ClickRow(v.w, 1);
        QTest::keyClick(v->lv, Qt::Key_A, Qt::KeyboardModifiers(modifiers));
        QList<int> all;
        for (int r = 0; r < 12; ++r)
            all << r;
        QCOMPARE(SelectedRows(v.w), selectsAll ? all : QList<int>{1});
        // Selecting all rows changes what an export takes but not the picture: the 16 x 8 of slot
        // 2 is still there.
        QCOMPARE(PictureSize(v.w), QSize(16, 8)); // slot 2 stays
    }

    void previewCloseBoxOnlyMinimises() {
        Viewer v(WriteSsh(*files / "menu.ssh", kTwelve));
        // A QPointer turns null when its object is destroyed, so it can tell a minimised preview
        // from a deleted one without touching freed memory.
        QPointer<gui::previewdialog> preview = v->preview();
        preview->close();
        QCoreApplication::processEvents();
        QVERIFY(preview);
        QVERIFY(preview->isMinimized());
        // Choosing a slot brings the minimised window back, so a user who closed the preview can
        // get it again from the list.
        ClickRow(v.w, 1);
        QVERIFY(!preview->isMinimized());
        QVERIFY(preview->isVisible());
        QCOMPARE(PictureSize(v.w), QSize(16, 8));
        // A further click, now with the window already restored, takes the ordinary path and must
        // still change the picture.
        ClickRow(v.w, 8);
        QCOMPARE(PictureSize(v.w), QSize(32, 5));
    }

    // Each viewer has its own preview and selection even for the same path. The one thing they
    // share is temp.bmp, which the latest preview overwrites.
    void viewersOfOneFileAreIndependent() {
        const std::string path = WriteSsh(*files / "menu.ssh", kTwelve);
        Viewer a(path);
        Viewer b(path);
        QVERIFY(a->preview() != b->preview());
        ClickRow(b.w, 4);
        QCOMPARE(PictureSize(b.w), QSize(20, 2));
        QCOMPARE(PictureSize(a.w), QSize(8, 4));
        QCOMPARE(SelectedRows(a.w), QList<int>{0});
        // temp.bmp holds the last picture of any viewer.
        QCOMPARE(fixtures::ReadFile(*program / "temp.bmp"), ExpectedBmp(b.w, 5));
    }

    void closingTheViewerClosesItsPreview() {
        Viewer v(WriteSsh(*files / "menu.ssh", kTwelve));
        QPointer<gui::previewdialog> preview = v->preview();
        v->close();
        // Closing only schedules the deletion of the windows; this carries it out so that both
        // pointers can be checked. v.w turns null by itself here, just as the preview pointer
        // does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!v.w);
        QVERIFY(!preview);
    }

    // Losing temp.bmp must not cost the user the picture: it is built in memory instead, and the
    // note says so.
    void unwritableProgramFolderPreviewsFromMemory() {
        // A folder in place of temp.bmp: the file cannot be written, even by root.
        std::filesystem::create_directory(*program / "temp.bmp");
        Viewer v(WriteSsh(*files / "menu.ssh", kTwelve));
        QCOMPARE(PictureSize(v.w), QSize(8, 4));
        QVERIFY2(v->notePanel()->text().contains("memory"), qPrintable(v->notePanel()->text()));
        // The fallback has to work for later slots too, not just for the one shown on opening.
        ClickRow(v.w, 1);
        QCOMPARE(PictureSize(v.w), QSize(16, 8));
    }

    void missingTemplateBrowsesWithoutPicture() {
        // The old folder is released before the new one is made. With a plain assignment the new
        // object would be constructed first and the old one destroyed after it, so whatever its
        // destructor undoes would hit the new setup. The argument false leaves out the BMP
        // template.
        program.reset();
        program = std::make_unique<OwnProgramFolder>(false);
        Viewer v(WriteSsh(*files / "menu.ssh", kTwelve));
        QVERIFY(v->preview()->p1->pixmap().isNull());
        // The note has to name the absent file, so that the user knows what to put back.
        QVERIFY2(v->notePanel()->text().contains("bmp_header.bin"),
                 qPrintable(v->notePanel()->text()));
        ClickRow(v.w, 2);
        QCOMPARE(SelectedRows(v.w), QList<int>{2});
        QVERIFY(v->preview()->p1->pixmap().isNull());
        // Without the template no BMP can be built, and no empty or partial file may be left in
        // its place either.
        QVERIFY(!Exists(*program / "temp.bmp"));
    }

    void rawExportWritesSelectedSlotsAsStored() {
        // The four names test the trimming for file names: "bg  " becomes "bg" and "a b " becomes
        // "a b", while " ico" keeps its leading blank.
        const fixtures::SshSpec spec =
            SpecOf({{"logo", 8, 4}, {"bg  ", 16, 2}, {"a b ", 4, 4}, {" ico", 12, 1}});
        const std::string path = *files / "menu.ssh";
        fixtures::WriteFile(path, spec.bytes());
        const std::string out = *files / "out";
        std::filesystem::create_directory(out);
        // A longer file of an output name is replaced, not partly overwritten.
        fixtures::WriteFile(out + "/menu.ssh_bg.raw", Bytes(5000, 0xAA));

        Viewer v(path);
        // From here until the end of the test, message boxes are collected and folder dialogs are
        // answered from the script, so no modal window can block the run.
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        ClickRow(v.w, 1);
        // The answer is queued first because the trigger below asks for the folder and finishes
        // the export before it returns.
        dialogs.choose(out + "/[SELECT FOLDER]");
        v->tb->actions()[0]->trigger();
        QCOMPARE(dialogs.requests.size(), 1u);
        const gui::FileDialog::Request& r = dialogs.requests[0];
        QCOMPARE(r.mode, gui::FileDialog::Mode::Save);
        QCOMPARE(r.title, QString("Export images as raw data + palette"));
        QCOMPARE(r.fileName, QString("[SELECT FOLDER]"));
        QCOMPARE(r.filter, QString("*.raw"));
        QCOMPARE(r.defaultExtension, QString("raw"));
        // The confirmed name had no extension, so the default one was added: "[SELECT FOLDER]"
        // became "[SELECT FOLDER].raw".
        QCOMPARE(v->cd.fileName(), Native(out + "/[SELECT FOLDER].raw"));
        // Raw export writes two files for a slot, pixels and palette. Only slot 2 was selected, so
        // nothing of the other three may appear.
        QCOMPARE(FilesIn(out), (std::vector<std::string>{"menu.ssh_bg.pal", "menu.ssh_bg.raw"}));
        // Equality also proves the replacement: slot 2 has 16 x 2 pixels, far fewer than the 5000
        // bytes of 0xAA that stood there, and none of the old tail may remain.
        QCOMPARE(fixtures::ReadFile(out + "/menu.ssh_bg.raw"), spec.slots[1].image.data);
        QCOMPARE(fixtures::ReadFile(out + "/menu.ssh_bg.pal"), spec.slots[1].palette.data);
        // 256 palette entries of 4 bytes each make 1024.
        QCOMPARE(fixtures::ReadFile(out + "/menu.ssh_bg.pal").size(), 1024u);

        // Every slot after Ctrl+A; trailing blanks leave the names, others stay. Only the
        // folder part of the confirmed name counts.
        QTest::keyClick(v->lv, Qt::Key_A, Qt::ControlModifier);
        dialogs.choose(out + "/anything.raw");
        // Calls the button handler directly. The numbers used in these tests are 1 for raw, 2 for
        // BMP and 3 for PNG.
        v->tb_ButtonClick(1);
        QCOMPARE(FilesIn(out), (std::vector<std::string>{
                                   "menu.ssh_ ico.pal", "menu.ssh_ ico.raw", "menu.ssh_a b.pal",
                                   "menu.ssh_a b.raw", "menu.ssh_bg.pal", "menu.ssh_bg.raw",
                                   "menu.ssh_logo.pal", "menu.ssh_logo.raw"}));
        for (int s = 0; s < 4; ++s) {
            // TrimmedSlotName takes the slot number, hence s + 1, while the spec's vector counts
            // from 0.
            const std::string base = out + "/menu.ssh_" + TrimmedSlotName(v->container(), s + 1);
            QCOMPARE(fixtures::ReadFile(base + ".raw"), spec.slots[s].image.data);
            QCOMPARE(fixtures::ReadFile(base + ".pal"), spec.slots[s].palette.data);
        }
        QVERIFY(messages.shown.empty());
    }

    void bmpExportWritesSelectedSlots() {
        const std::string path =
            WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}, {"bgnd", 16, 2}, {"icon", 12, 1}});
        const std::string out = *files / "out";
        std::filesystem::create_directory(out);
        Viewer v(path);
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        // Row 0 and then row 2 with Ctrl, so the selection has a gap. Slot 2 in the middle must
        // not be exported.
        ClickRow(v.w, 0);
        ClickRow(v.w, 2, Qt::ControlModifier);
        dialogs.choose(out + "/[SELECT FOLDER]");
        v->tb->actions()[1]->trigger();
        const gui::FileDialog::Request& r = dialogs.requests.at(0);
        QCOMPARE(r.title, QString("Export images as bmp"));
        QCOMPARE(r.fileName, QString("[SELECT FOLDER]"));
        QCOMPARE(r.filter, QString("*.bmp"));
        QCOMPARE(r.defaultExtension, QString("bmp"));
        QCOMPARE(FilesIn(out),
                 (std::vector<std::string>{"menu.ssh_icon.bmp", "menu.ssh_logo.bmp"}));
        // An exported BMP has the same bytes as the encoder gives for that slot, which is also
        // what the preview puts in temp.bmp.
        QCOMPARE(fixtures::ReadFile(out + "/menu.ssh_logo.bmp"), ExpectedBmp(v.w, 1));
        QCOMPARE(fixtures::ReadFile(out + "/menu.ssh_icon.bmp"), ExpectedBmp(v.w, 3));
        QVERIFY(messages.shown.empty());
    }

    // The two exports differ on purpose here: cancelling the raw one says nothing, while
    // cancelling the BMP one shows a message. Neither writes a file.
    void cancelledExports() {
        const std::string path = WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}});
        Viewer v(path);
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        dialogs.cancel();
        v->tb_ButtonClick(1);
        QVERIFY(messages.shown.empty()); // raw: silently

        dialogs.cancel();
        v->tb_ButtonClick(2);
        QCOMPARE(messages.shown.size(), 1u);
        QCOMPARE(messages.shown[0].text, QString("Cancel was selected."));
        QCOMPARE(messages.shown[0].title, QString("Morvane"));
        // The folder holds just the input file, so neither cancelled export left anything behind.
        QCOMPARE(FilesIn(files->str()), std::vector<std::string>{"menu.ssh"});
        QCOMPARE(dialogs.unexpected, 0);
    }

    void exportWithoutSelectionWritesNothing_data() {
        QTest::addColumn<int>("button");
        QTest::newRow("raw") << 1;
        QTest::newRow("bmp") << 2;
    }
    void exportWithoutSelectionWritesNothing() {
        QFETCH(int, button);
        Viewer v(WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}, {"bgnd", 4, 4}}));
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        // Needed because opening a file selects its first row; without it this would be an
        // ordinary export of slot 1.
        v->lv->clearSelection();
        // An answer is ready in case the export asks for a folder. The test does not demand that
        // it asks, only that nothing is written and no message appears.
        dialogs.choose(*files / "[SELECT FOLDER]");
        v->tb_ButtonClick(button);
        QCOMPARE(FilesIn(files->str()), std::vector<std::string>{"menu.ssh"});
        QVERIFY(messages.shown.empty());
    }

    // Each row gives the button, the output name that is made impossible to write, and the name of
    // another slot's file that must still be written.
    void filesThatCannotBeWrittenAreListed_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QString>("written");
        QTest::newRow("raw") << 1 << "menu.ssh_logo.raw"
                             << "menu.ssh_bgnd.raw";
        QTest::newRow("bmp") << 2 << "menu.ssh_logo.bmp"
                             << "menu.ssh_bgnd.bmp";
    }
    void filesThatCannotBeWrittenAreListed() {
        QFETCH(int, button);
        QFETCH(QString, blocked);
        QFETCH(QString, written);
        Viewer v(WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}, {"bgnd", 4, 4}}));
        const std::string out = *files / "out";
        // A folder with the name of the output file keeps that file from being created. The call
        // also makes the out folder above it.
        std::filesystem::create_directories(out + "/" + blocked.toStdString());
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        QTest::keyClick(v->lv, Qt::Key_A, Qt::ControlModifier);
        dialogs.choose(out + "/[SELECT FOLDER]");
        v->tb_ButtonClick(button);
        // One failure does not end the export: the second slot is written, and a single message at
        // the end names the file that failed.
        QVERIFY(Exists(out + "/" + written.toStdString()));
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY2(messages.shown[0].text.contains(Native(Q(out) + "/" + blocked)),
                 qPrintable(messages.shown[0].text));
        // The message lists failures only, so the file that did get written must not be in it.
        QVERIFY(!messages.shown[0].text.contains(written));
    }

    // The viewer opens while the template is there, and the template is taken away afterwards. The
    // export must therefore notice its absence at the time of the export.
    void bmpExportWithoutTemplateStops() {
        Viewer v(WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}, {"bgnd", 4, 4}}));
        program.reset();
        program = std::make_unique<OwnProgramFolder>(false);
        const std::string out = *files / "out";
        std::filesystem::create_directory(out);
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        QTest::keyClick(v->lv, Qt::Key_A, Qt::ControlModifier);
        dialogs.choose(out + "/[SELECT FOLDER]");
        v->tb_ButtonClick(2);
        QVERIFY(FilesIn(out).empty());
        // One message for the whole export, although two slots are selected: without the template
        // no slot could succeed, so it stops at once.
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY(messages.shown[0].text.contains("bmp_header.bin"));
        QCOMPARE(messages.shown[0].title, QString("Morvane"));
    }

    void paneFitsLargeSlotsAndKeepsSmallOnesUsable_data() {
        QTest::addColumn<int>("side");
        QTest::newRow("1024 x 1024") << 1024;
        QTest::newRow("8 x 8") << 8;
    }
    void paneFitsLargeSlotsAndKeepsSmallOnesUsable() {
        QFETCH(int, side);
        Viewer v(WriteSsh(*files / "big.ssh", {{"big ", std::int16_t(side), std::int16_t(side)}}));
        gui::previewdialog* p = v->preview();
        // The available geometry leaves out task bars and the like. It is compared with the frame
        // geometry, so the title bar and borders have to fit on the screen as well.
        const QRect screen = p->screen()->availableGeometry();
        auto shown = [](const QRect& r) {
            return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        QVERIFY2(screen.contains(p->frameGeometry()),
                 qPrintable(shown(p->frameGeometry()) + " on " + shown(screen)));
        // Even an 8 x 8 picture gets a window of at least the minimum size, so that its controls
        // stay within reach.
        QVERIFY(p->width() >= gui::previewdialog::kMinimumClient.width());
        QVERIFY(p->height() >= gui::previewdialog::kMinimumClient.height());
        // The limit just separates the two data rows, 1024 and 8. The large case relies on a test
        // screen too small to show 1024 x 1024 at full size; otherwise the zoom would not drop
        // below 1.
        if (side > 800) {
            QVERIFY(p->pane->zoom() < 1.0);
            QCOMPARE(p->pane->zoom(), p->pane->fitZoom());
        } else {
            // A small picture is not enlarged to fill the window; it opens at 100 %.
            QCOMPARE(p->pane->zoom(), 1.0);
        }
        QVERIFY2(p->info->text().startsWith(QString("%1 x %1, 8-bit").arg(side)),
                 qPrintable(p->info->text()));
    }

    void zoomByKeysWheelAndButtons() {
        Viewer v(WriteSsh(*files / "menu.ssh", {{"logo", 64, 32}}));
        gui::previewdialog* p = v->preview();
        // Key presses meant for the preview need it to be the active window, and it is shown
        // without being activated, so the test does that by hand and waits for it.
        QApplication::setActiveWindow(p);
        QVERIFY(QTest::qWaitForWindowActive(p));
        QCOMPARE(p->pane->zoom(), 1.0);
        QTest::keyClick(p, Qt::Key_Plus);
        // One step multiplies the zoom by 1.25, which makes the 64 x 32 picture 80 x 40 on screen.
        QCOMPARE(p->pane->zoom(), 1.25);
        QCOMPARE(p->p1->size(), QSize(80, 40));
        // Two steps down from 1.25: the first gives 1.0, the second 1 / 1.25 = 0.8.
        QTest::keyClick(p, Qt::Key_Minus);
        QTest::keyClick(p, Qt::Key_Minus);
        QCOMPARE(p->pane->zoom(), 0.8);
        QVERIFY(p->info->text().endsWith("80 %"));
        // Ctrl+wheel zooms; the wheel alone does not.
        auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
            const QPointF at(10, 10);
            QWheelEvent e(at, p->pane->viewport()->mapToGlobal(at), {}, {0, delta}, Qt::NoButton,
                          mods, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(p->pane->viewport(), &e);
        };
        wheel(120, Qt::ControlModifier);
        // One notch up from 0.8 gives 0.8 * 1.25 = 1.0, the same step as the keys use.
        QCOMPARE(p->pane->zoom(), 1.0);
        wheel(120, Qt::NoModifier);
        QCOMPARE(p->pane->zoom(), 1.0);
        p->actFit->trigger();
        QCOMPARE(p->pane->zoom(), p->pane->fitZoom());
        // The picture is smaller than the pane, so fitting it on request enlarges it, unlike the
        // opening zoom, which stays at 100 %.
        QVERIFY(p->pane->zoom() > 1.0);
        // The chosen zoom stays for the next slot; 100 % goes back.
        QTest::keyClick(p, Qt::Key_1);
        QCOMPARE(p->pane->zoom(), 1.0);
        // A hundred steps of 1.25 would multiply the zoom by billions, so this can only end at the
        // limit if zoomIn holds it there.
        for (int i = 0; i < 100; ++i)
            p->pane->zoomIn();
        QCOMPARE(p->pane->zoom(), gui::PicturePane::kMaxZoom);
    }

    void transparentPixelsShowTheCheckerboard() {
        fixtures::SshSpec spec = SpecOf({{"glow", 16, 16}});
        // Entry 0 (pixel (0, 0)) fully transparent; the rest opaque.
        spec.slots[0].palette.data[3] = 0;
        const std::string path = *files / "alpha.ssh";
        fixtures::WriteFile(path, spec.bytes());
        Viewer v(path);
        gui::previewdialog* p = v->preview();
        // At zoom 4 each pixel covers a 4 x 4 square, so points can be picked well inside one
        // pixel.
        p->pane->setZoom(4.0);
        // grab paints the label as it appears on screen, with the checkerboard behind the picture.
        // The pixmap alone would not show the background.
        const QImage shown = p->p1->grab().toImage();
        // The point (1, 1) lies inside the square of pixel (0, 0). Either of the two greys will
        // do, since the test does not depend on where the checks begin.
        const QColor clear = shown.pixelColor(1, 1);
        QVERIFY2(clear == QColor(0xCC, 0xCC, 0xCC) || clear == QColor(0x99, 0x99, 0x99),
                 qPrintable(clear.name()));
        // Pixel (1, 0) is index 1: (1, 254, 0), drawn as a 4 x 4 square.
        QCOMPARE(shown.pixelColor(4 + 2, 2), QColor(1, 254, 0));
        // The square of pixel (1, 0) covers x from 4 to 7 and y from 0 to 3. This point is its
        // last corner, so the colour must be flat right up to the edge, with no smoothing into the
        // neighbours.
        QCOMPARE(shown.pixelColor(4 + 3, 3), QColor(1, 254, 0));
    }

    // Checks the text the list displays, where cellText gives the name as stored. An inner zero is
    // written out as a backslash and a 0, and the zeros at the end are dropped.
    void zeroBytesInNamesDoNotShowAsBoxes() {
        Viewer v(WriteSsh(*files / "names.ssh", {{std::string("x\0y\0", 4), 4, 4}, {"ab", 4, 4}}));
        auto* model = v->lv->model();
        using M = gui::SlotListModel;
        QCOMPARE(model->data(model->index(0, M::NameColumn), Qt::DisplayRole).toString(),
                 QString("x\\0y"));
        QCOMPARE(model->data(model->index(1, M::NameColumn), Qt::DisplayRole).toString(),
                 QString("ab"));
        QCOMPARE(model->data(model->index(0, M::TypeColumn), Qt::DisplayRole).toString(),
                 QString("8-bit"));
    }

    void previewStaysBesideItsViewerWithTitleOfFileAndSlot() {
        Viewer v(WriteSsh(*files / "menu.ssh", kTwelve));
        ClickRow(v.w, 2);
        QCOMPARE(v->preview()->windowTitle(), QString("menu.ssh - slot 3 (s03)"));
        QVERIFY(!v->preview()->frameGeometry().intersects(v->frameGeometry()));
        // Shown without activating, the preview does not take the keyboard away from the list, so
        // the arrow keys keep working from slot to slot.
        QVERIFY(v->preview()->testAttribute(Qt::WA_ShowWithoutActivating));
    }

    // The first folder dialog starts beside the opened file, and later ones start where the last
    // export went.
    void exportsStartInTheFilesFolderThenTheLastOne() {
        std::filesystem::create_directories(*files / "gfx");
        const std::string path = WriteSsh(*files / "gfx/menu.ssh", {{"logo", 8, 4}});
        const std::string out = *files / "out";
        std::filesystem::create_directory(out);
        Viewer v(path);
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        dialogs.choose(out + "/[SELECT FOLDER]");
        // No row is clicked first: opening selected slot 1, so one file is written and the result
        // line says "1 file".
        v->tb_ButtonClick(2);
        QCOMPARE(dialogs.requests.at(0).directory, QtForm(*files / "gfx"));
        QCOMPARE(v->resultLine()->text(), "1 file written to " + Native(out));
        dialogs.cancel();
        // A different button and a cancelled dialog, yet it starts in the folder of the BMP
        // export: the exports share one remembered folder.
        v->tb_ButtonClick(1);
        QCOMPARE(dialogs.requests.at(1).directory, QtForm(out));
    }

    // The chosen path ends either in the placeholder name or in the folder itself, with and
    // without a slash. In each case the files belong in new/deeper, which does not exist
    // beforehand.
    void exportsMakeAMissingFolder_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("written");
        // Listed in sorted order, because the test compares them with the sorted result of
        // FilesIn.
        const QStringList raw{"menu.ssh_bgnd.pal", "menu.ssh_bgnd.raw", "menu.ssh_logo.pal",
                              "menu.ssh_logo.raw"};
        const QStringList bmp{"menu.ssh_bgnd.bmp", "menu.ssh_logo.bmp"};
        const QStringList png{"menu.ssh_bgnd.png", "menu.ssh_logo.png"};
        // Relative to the test's folder; the files are expected in new/deeper.
        QTest::newRow("raw, placeholder") << 1 << "new/deeper/[SELECT FOLDER].raw" << raw;
        QTest::newRow("bmp, placeholder") << 2 << "new/deeper/[SELECT FOLDER].bmp" << bmp;
        QTest::newRow("png, folder typed") << 3 << "new/deeper" << png;
        QTest::newRow("bmp, folder typed with a slash") << 2 << "new/deeper/" << bmp;
    }
    void exportsMakeAMissingFolder() {
        QFETCH(int, button);
        QFETCH(QString, chosen);
        QFETCH(QStringList, written);
        Viewer v(WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}, {"bgnd", 4, 4}}));
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        // Catches the folder that the button hands over, so the click further down does not start
        // a real file manager.
        OpenedFolders opened;
        QTest::keyClick(v->lv, Qt::Key_A, Qt::ControlModifier);
        dialogs.choose(*files / chosen.toStdString());
        v->tb_ButtonClick(button);
        const std::string out = *files / "new/deeper";
        QStringList names;
        for (const std::string& n : FilesIn(out))
            names << Q(n);
        QCOMPARE(names, written);
        // Only "new" was added beside the input file, so no export file landed one level too high.
        QCOMPARE(FilesIn(files->str()), (std::vector<std::string>{"menu.ssh", "new"}));
        QVERIFY(messages.shown.empty());
        QTest::mouseClick(v->resultLine()->openFolderButton, Qt::LeftButton);
        QCOMPARE(opened.folders, QStringList{Native(out)});
    }

    void exportIntoAFolderThatCannotBeMadeIsToldOnce() {
        Viewer v(WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}, {"bgnd", 4, 4}}));
        // An ordinary file stands where the path needs a folder, so "blocker/sub" cannot be
        // created.
        fixtures::WriteFile(*files / "blocker", Bytes{1});
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        QTest::keyClick(v->lv, Qt::Key_A, Qt::ControlModifier);
        for (int button : {1, 2, 3}) {
            dialogs.choose(*files / "blocker/sub/[SELECT FOLDER]");
            v->tb_ButtonClick(button);
        }
        // Three exports of two slots each give three messages, not six: a folder that cannot be
        // made is told once for the export and not for every slot.
        QCOMPARE(messages.shown.size(), 3u);
        for (const gui::ShownMessage& m : messages.shown)
            QVERIFY2(m.text.contains(Native(*files / "blocker/sub")), qPrintable(m.text));
        QCOMPARE(FilesIn(files->str()), (std::vector<std::string>{"blocker", "menu.ssh"}));
        // Nothing was written, so there is no result to report and no folder to offer.
        QVERIFY(v->resultLine()->text().isEmpty());
        QVERIFY(!v->resultLine()->openFolderButton->isVisible());
    }

    void pngExportKeepsEverySelectedSlot() {
        const std::string path = WriteSsh(*files / "menu.ssh", {{"logo", 8, 4}, {"bgnd", 16, 2}});
        const std::string out = *files / "out";
        std::filesystem::create_directory(out);
        Viewer v(path);
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        QTest::keyClick(v->lv, Qt::Key_A, Qt::ControlModifier);
        dialogs.choose(out + "/[SELECT FOLDER]");
        // The action is found by its object name, so its place in the toolbar does not matter.
        v->tb->findChild<QAction*>("tbExportPNG")->trigger();
        QCOMPARE(dialogs.requests.at(0).defaultExtension, QString("png"));
        QCOMPARE(FilesIn(out),
                 (std::vector<std::string>{"menu.ssh_bgnd.png", "menu.ssh_logo.png"}));
        // Read back through Qt and checked at pixel (0, 3), whose expected colour is that of
        // palette entry 3, the same as in the preview.
        QImage logo(Q(out + "/menu.ssh_logo.png"));
        QCOMPARE(logo.size(), QSize(8, 4));
        QCOMPARE(QColor(logo.pixel(0, 3)), QColor(3, 252, 1));
        QVERIFY(messages.shown.empty());
    }

    void exportStopsAtCancelAfterTheCurrentSlot() {
        // The export runs on a worker thread: Cancel, clicked as soon as the window's events
        // run, stops it after the slot being written, wherever it has got to.
        std::vector<SlotDesc> many;
        // Names run from "s00" to "s59", so slot n is called n - 1. Sixty pictures of 512 x 512
        // give the export enough work for Cancel to arrive before the end.
        for (int i = 0; i < 60; ++i)
            many.push_back({QString("s%1").arg(i, 2, 10, QChar('0')).toStdString(), 512, 512});
        Viewer v(WriteSsh(*files / "many.ssh", many));
        const std::string out = *files / "out";
        std::filesystem::create_directory(out);
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        QTest::keyClick(v->lv, Qt::Key_A, Qt::ControlModifier);
        dialogs.choose(out + "/[SELECT FOLDER]");
        bool clicked = false;
        // A zero timer fires as soon as events are processed, which happens inside the export call
        // below while its progress dialog is open. It has to be set beforehand, because that call
        // returns only when the export has ended.
        QTimer::singleShot(0, v.w, [&] {
            if (auto* d = v->findChild<QProgressDialog*>("exportProgress"))
                if (auto* cancel = d->findChild<QPushButton*>()) {
                    cancel->click();
                    clicked = true;
                }
        });
        v->tb_ButtonClick(2);
        // Fails if the dialog or its button was not there when the timer fired; without it the
        // test could pass for the wrong reason.
        QVERIFY(clicked);
        const std::vector<std::string> written = FilesIn(out);
        QVERIFY(written.size() < 60u);
        // Each file that exists is complete: 1078 bytes in front, which are 54 of BMP headers and
        // 256 * 4 of palette, then one byte for each of the 512 * 512 pixels.
        for (const std::string& name : written)
            QCOMPARE(fixtures::ReadFile(out + "/" + name).size(), 1078u + 512 * 512);
        // Hides the member of the same name from here to the end of the test. The word follows the
        // count, so no files at all also reads "files".
        const QString files = written.size() == 1 ? "file" : "files";
        QCOMPARE(v->resultLine()->text(), QString("Stopped after %1 of 60 slots: %1 %2 written to ")
                                                  .arg(written.size())
                                                  .arg(files) +
                                              Native(out));
        QVERIFY(messages.shown.empty());
        // The viewer takes input again.
        ClickRow(v.w, 2);
        QCOMPARE(PictureSize(v.w), QSize(512, 512));
        QCOMPARE(v->preview()->windowTitle(), QString("many.ssh - slot 3 (s02)"));
    }

    // The files games ship: a PC file of the record layout, as stored and RefPack-compressed,
    // opens, previews over the checkerboard and exports with its alpha.
    void recordLayoutAndCompressedFilesPreviewAndExport() {
        // One picture of two pixels, 2 * 4 = 8 bytes. Its record is marked as the last, so the
        // slot has nothing after it. Clear red beside opaque blue shows up both a lost alpha and
        // swapped colour channels.
        fixtures::RecordFile f;
        f.magic = "SHPI";
        f.directoryId = "G354";
        // 32-bit PC pixels as B, G, R, A: (0, 0) clear red, (1, 0) opaque blue.
        f.slots.push_back({"glow",
                           {{.id = 0x7D,
                             .width = 2,
                             .height = 1,
                             .data = fixtures::ToBytes({0, 0, 255, 0, 255, 0, 0, 255}),
                             .last = true}}});
        const std::string plain = *files / "glow.fsh", packed = *files / "glow.qfs";
        fixtures::WriteFile(plain, f.bytes());
        // The same bytes, packed. Both files go through one loop, so the checks cannot differ
        // between them.
        fixtures::WriteFile(packed, fixtures::RefPackEncode(f.bytes()));
        for (const std::string& path : {plain, packed}) {
            Viewer v(path);
            auto* model = v->lv->model();
            QCOMPARE(model->rowCount(), 1);
            QCOMPARE(model->data(model->index(0, gui::SlotListModel::TypeColumn),
                                 Qt::DisplayRole)
                         .toString(),
                     QString("32-bit"));
            gui::previewdialog* p = v->preview();
            QVERIFY2(p->info->text().startsWith("2 x 1, 32-bit"), qPrintable(p->info->text()));
            p->pane->setZoom(8.0);
            const QImage shown = p->p1->grab().toImage();
            // Pixel (0, 0) is red with alpha 0. If the alpha were ignored, red would appear here
            // instead of one of the checkerboard's greys.
            const QColor clear = shown.pixelColor(1, 1);
            QVERIFY2(clear == QColor(0xCC, 0xCC, 0xCC) || clear == QColor(0x99, 0x99, 0x99),
                     qPrintable(clear.name()));
            // At zoom 8 pixel (1, 0) covers x from 8 to 15, and (12, 4) is in its middle.
            QCOMPARE(shown.pixelColor(8 + 4, 4), QColor(0, 0, 255));

            // The file's name is part of the folder's name, so the second round does not find the
            // output of the first.
            const std::string out = *files / ("out-" + std::string(GetFilePart(path)));
            std::filesystem::create_directory(out);
            RecordedMessages messages;
            ScriptedDialogs dialogs;
            dialogs.choose(out + "/[SELECT FOLDER]");
            v->tb->findChild<QAction*>("tbExportPNG")->trigger();
            const std::string name = GetFilePart(path) + "_glow.png";
            QCOMPARE(FilesIn(out), std::vector<std::string>{name});
            QImage png(Q(out + "/" + name));
            QCOMPARE(png.size(), QSize(2, 1));
            // Only the alpha of the clear pixel is compared, as its colour cannot be seen. The
            // blue pixel is compared with all four channels.
            QCOMPARE(qAlpha(png.pixel(0, 0)), 0);
            QCOMPARE(QColor::fromRgba(png.pixel(1, 0)), QColor(0, 0, 255, 255));
            QVERIFY(messages.shown.empty());
        }
    }

    // An 8-bit picture without a palette anywhere in its file is shown in grey, and both the
    // preview's info line and the status bar say so; the 32-bit slot beside it says nothing.
    void picturesThatAskForTooMuchAreRefusedAtOnce_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // Turns the fixture's buffer into a QByteArray, a type the test data table can carry. The
        // length is passed along because the data contains zero bytes.
        const auto bytes = [](const ByteBuffer& b) {
            return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
        };
        // 900 KB whose DXT1 picture would decode to more than 2 GiB; 56 bytes whose picture
        // would take 512 MiB. Decoded, they took 6 s and 1.6 GB a preview, or ended the program.
        QTest::newRow("past 2 GiB") << bytes(fixtures::DecodesPast2GiB()) << "once decoded";
        QTest::newRow("64 MiB from a few bytes")
            << bytes(fixtures::TinyFileHugePicture()) << "at most 300 times";
    }
    void picturesThatAskForTooMuchAreRefusedAtOnce() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const std::string path = *files / "hostile.fsh";
        fixtures::WriteFile(path, ByteBuffer(bytes.begin(), bytes.end()));
        RecordedMessages messages;
        // The time covers opening the file, the preview made on opening and the one asked for by
        // the click, so a refusal has to be quick each time.
        QElapsedTimer clock;
        clock.start();
        Viewer v(path); // opens the file and previews slot 1
        ClickRow(v.w, 0);
        // Refused from the record's header, before anything is unpacked: well under a second
        // even on a slow machine (decoding took seconds).
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // The file itself opens and its slot is listed; only the picture is refused.
        QCOMPARE(v->lv->model()->rowCount(), 1);
        const QString note = v->notePanel()->text();
        // The note must say which slot it is about and give the reason from the data row, so that
        // the two cases are known to be refused on different grounds.
        QVERIFY2(note.startsWith("No preview: ") && note.contains("slot 1") &&
                     note.contains(reason),
                 qPrintable(note));
        QVERIFY(!v->preview()->pane->hasPicture());
        QVERIFY(v->preview()->info->text().contains("no picture"));
        QVERIFY(messages.shown.empty()); // the note says it; browsing goes on
        QVERIFY(v->isVisible());
    }

    void pictureWithoutAPaletteSaysSo() {
        std::string path;
        // Picks one file by its name from the shared set. The path is assigned inside the call, so
        // it stays empty when the name is not found, and the check after the loop catches that.
        for (const fixtures::GeneralFile& g : fixtures::GeneralFiles())
            if (std::string(g.name) == "no_palette.fsh")
                fixtures::WriteFile(path = *files / g.name, g.bytes);
        QVERIFY(!path.empty());
        Viewer v(path);
        gui::previewdialog* p = v->preview();
        QVERIFY2(p->info->text().contains("no palette"), qPrintable(p->info->text()));
        QVERIFY2(v->notePanel()->text().contains("Slot 1") &&
                     v->notePanel()->text().contains("without a palette"),
                 qPrintable(v->notePanel()->text()));
        // The next slot needs no palette, so the remark must go from both places, the info line
        // and the note panel.
        ClickRow(v.w, 1);
        QVERIFY(!p->info->text().contains("palette"));
        QVERIFY(v->notePanel()->text().isEmpty());
    }

    void generalFilesPreviewAndExportWhatAWholeReadGives() {
        // A PC file of the record layout: an 8-bit slot that takes its palette from the "!pal"
        // slot, the palette alone, and a 32-bit slot. The viewer reads a slot's chain only
        // when it shows or exports it.
        std::string path;
        for (const fixtures::GeneralFile& g : fixtures::GeneralFiles())
            if (std::string(g.name) == "pal_slot.fsh")
                fixtures::WriteFile(path = *files / g.name, g.bytes);
        QVERIFY(!path.empty());
        // The reference: the whole file read at once. The viewer reads slot by slot, and each
        // preview and export below must give the same bytes as this container does.
        SSHContainer whole;
        OpenSSH(path, whole);
        const BmpTemplate bmpTemplate = LoadBmpTemplate();
        const std::string expected = *files / "expected.bmp";

        Viewer v(path);
        RecordedMessages messages;
        ScriptedDialogs dialogs;
        // Makes sure that the file really takes the path this test is about; another layout would
        // be read differently.
        QCOMPARE(v->container().layout, SSHLayout::General);
        // Row 1 is left out because that slot holds only the palette.
        for (int row : {0, 2}) {
            ClickRow(v.w, row);
            // Writes the reference picture with the same encoder and template as the preview uses,
            // over the file of the previous round.
            QVERIFY(SaveSlotImage(whole, row + 1, expected, ImageFormat::Bmp, bmpTemplate).written);
            QCOMPARE(fixtures::ReadFile(*program / "temp.bmp"), fixtures::ReadFile(expected));
            QVERIFY(v->notePanel()->text().isEmpty());
        }
        QCOMPARE(PictureSize(v.w), QSize(1, 1));
        QVERIFY(SlotImageBytes(v->container(), 3).empty()); // let go after the preview

        QTest::keyClick(v->lv, Qt::Key_A, Qt::ControlModifier);
        const std::vector<std::int32_t> all = {1, 2, 3};
        // Pairs a toolbar action with the library call that should give the same files. The action
        // is fetched by a function, so it is looked up only when its turn comes; that lets the PNG
        // entry stay in the table in builds without PNG.
        struct Export {
            const char* name;
            std::function<QAction*()> action;
            std::function<ExportResult(const std::string&)> whole;
        };
        const Export exports[] = {
            {"raw", [&] { return v->tb->actions()[0]; },
             [&](const std::string& out) { return ExportSlotsRaw(whole, out, all); }},
            {"bmp", [&] { return v->tb->actions()[1]; },
             [&](const std::string& out) {
                 return ExportSlotsImage(whole, out, all, ImageFormat::Bmp);
             }},
            {"png", [&] { return v->tb->findChild<QAction*>("tbExportPNG"); },
             [&](const std::string& out) {
                 return ExportSlotsImage(whole, out, all, ImageFormat::Png);
             }},
        };
        for (const Export& e : exports) {
            // In a build without PNG support there is nothing to compare, neither an action's
            // output nor a reference.
            if (std::string(e.name) == "png" && !MORVANE_HAVE_PNG)
                continue;
            const std::string out = *files / (std::string("out_") + e.name);
            const std::string ref = *files / (std::string("ref_") + e.name);
            std::filesystem::create_directory(out);
            std::filesystem::create_directory(ref);
            dialogs.choose(out + "/[SELECT FOLDER]");
            e.action()->trigger();
            // The reference export must have succeeded and must have files in it. Otherwise two
            // empty folders would compare as equal and the test would prove nothing.
            QVERIFY2(e.whole(ref).failures.empty(), e.name);
            QVERIFY2(!fixtures::FileContents(ref).empty(), e.name);
            QVERIFY2(fixtures::FileContents(out) == fixtures::FileContents(ref), e.name);
        }
        QVERIFY(messages.shown.empty());
    }

    // Four slots of the record layout whose columns each put them in another order.
    static std::string WriteColumnsFile(const std::string& path) {
        using fixtures::Record;
        // Makes one picture record. The mipmap count goes into the top four bits of the fourth
        // word: 3 becomes 0x3000. Each row has width * bytesPerPixel bytes, so a 2 x 2 picture
        // with 4 bytes a pixel gets rows of 8.
        auto picture = [](std::uint8_t id, std::int16_t w, std::int16_t h, int bytesPerPixel,
                          int mipmaps, bool last) {
            Record r{.id = id, .width = w, .height = h, .last = last};
            r.words[3] = static_cast<std::uint16_t>(mipmaps << 12);
            r.data = fixtures::PixelPattern(w * bytesPerPixel, h, id);
            return r;
        };
        // Entry e is (e * 40, 255 - e * 40, 9, 255); for e = 4 that is (160, 95, 9, 255). Up to 7
        // entries keep the values within a byte, and the next would make the first one 280.
        auto palette = [](int n) {
            std::vector<std::array<int, 4>> colours;
            for (int e = 0; e < n; ++e)
                colours.push_back({e * 40, 255 - e * 40, 9, 255});
            return fixtures::PcPalette(colours);
        };
        fixtures::RecordFile f;
        f.magic = "SHPI";
        f.directoryId = "GIMX";
        f.slots.push_back({"dd", {picture(0x7B, 4, 4, 1, 3, false), palette(3),
                                  fixtures::LongName("beta", true)}});
        f.slots.push_back({"aa", {picture(0x7D, 2, 2, 4, 0, false),
                                  fixtures::LongName("delta", true)}});
        f.slots.push_back({"cc", {picture(0x7B, 8, 1, 1, 1, false), palette(5),
                                  fixtures::LongName("alpha", true)}});
        // "BB" and "Gamma" begin with capitals on purpose. In a sort by character code they would
        // come before the small letters, so they show whether case is ignored.
        f.slots.push_back({"BB", {picture(0x7D, 1, 32, 4, 2, false),
                                  fixtures::LongName("Gamma", true)}});
        fixtures::WriteFile(path, f.bytes());
        // Hands the path back so that a test can write the file and open it in one expression.
        return path;
    }

    // The slots in the order the list shows them, and the texts of one column.
    static QList<int> SlotsShown(frmSSH* v) {
        QList<int> slots;
        for (int r = 0; r < v->lv->model()->rowCount(); ++r)
            slots << v->SlotOf(v->lv->model()->index(r, 0));
        return slots;
    }
    static QStringList ColumnShown(frmSSH* v, int column) {
        QStringList texts;
        for (int r = 0; r < v->lv->model()->rowCount(); ++r)
            texts << v->lv->model()->index(r, column).data().toString();
        return texts;
    }
    // Clicks the middle of the section, away from its edges, where a press would start resizing
    // the column. The viewport position takes sideways scrolling into account.
    static void ClickHeader(frmSSH* v, int column) {
        QHeaderView* header = v->lv->header();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    void everyColumnSortsByAClick_data() {
        using M = gui::SlotListModel;
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("ascending"); // slots, ties in slot order
        QTest::addColumn<QStringList>("texts");    // the column's texts, ascending
        QTest::newRow("number") << int(M::NumberColumn) << QList<int>{1, 2, 3, 4}
                                << QStringList{"1", "2", "3", "4"};
        QTest::newRow("name, any case") << int(M::NameColumn) << QList<int>{2, 4, 3, 1}
                                        << QStringList{"aa", "BB", "cc", "dd"};
        QTest::newRow("long name") << int(M::LongNameColumn) << QList<int>{3, 1, 2, 4}
                                   << QStringList{"alpha", "beta", "delta", "Gamma"};
        // By number, since as text "32-bit" would come before "8-bit". Equal types keep the order
        // of their slots: 1 before 3, then 2 before 4.
        QTest::newRow("type") << int(M::TypeColumn) << QList<int>{1, 3, 2, 4}
                              << QStringList{"8-bit", "8-bit", "32-bit", "32-bit"};
        // The areas are 4, 8, 16 and 32. Sorted as text, "1 x 32" would come first instead of
        // last.
        QTest::newRow("size, by area") << int(M::SizeColumn) << QList<int>{2, 3, 1, 4}
                                       << QStringList{"2 x 2", "8 x 1", "4 x 4", "1 x 32"};
        // Slots without a palette show "-" and come before the numbers, in slot order.
        QTest::newRow("colours") << int(M::ColoursColumn) << QList<int>{2, 4, 1, 3}
                                 << QStringList{"-", "-", "3", "5"};
        QTest::newRow("mipmaps") << int(M::MipmapsColumn) << QList<int>{2, 3, 4, 1}
                                 << QStringList{"0", "1", "2", "3"};
        // The offsets depend on how the file was laid out, so no texts are given and the test
        // compares only the order of the slots.
        QTest::newRow("offset") << int(M::OffsetColumn) << QList<int>{1, 2, 3, 4}
                                << QStringList{};
    }
    void everyColumnSortsByAClick() {
        QFETCH(int, column);
        QFETCH(QList<int>, ascending);
        QFETCH(QStringList, texts);
        Viewer v(WriteColumnsFile(*files / "columns.fsh"));
        QCOMPARE(SlotsShown(v.w), (QList<int>{1, 2, 3, 4}));
        ClickHeader(v.w, column);
        // The number column is already sorted ascending, so the first click turns it to descending
        // and a second one is needed. The other columns may need just the first.
        if (v->lv->header()->sortIndicatorOrder() != Qt::AscendingOrder)
            ClickHeader(v.w, column); // the list came sorted by number
        QCOMPARE(v->lv->header()->sortIndicatorSection(), column);
        QCOMPARE(v->lv->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(SlotsShown(v.w), ascending);
        if (!texts.isEmpty())
            QCOMPARE(ColumnShown(v.w, column), texts);
        const QStringList up = ColumnShown(v.w, column);

        ClickHeader(v.w, column);
        QCOMPARE(v->lv->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QStringList down = ColumnShown(v.w, column);
        // Compares texts and not slots: slots that tie need not swap places when the order is
        // turned round, but the column's texts must read exactly backwards.
        std::reverse(down.begin(), down.end());
        QCOMPARE(down, up);

        // Rows stand for their slots wherever the sort put them: a click, the keys and the
        // selection that the exports take.
        const int top = SlotsShown(v.w).first(), second = SlotsShown(v.w).at(1);
        ClickRow(v.w, 0);
        QCOMPARE(v->preview()->windowTitle(), v->PreviewTitle(top));
        v->lv->setFocus();
        // A full press and release, because the preview follows the release of the key.
        QTest::keyClick(v->lv, Qt::Key_Down);
        QCOMPARE(v->preview()->windowTitle(), v->PreviewTitle(second));
        QCOMPARE(v->SlotOf(v->lv->currentIndex()), second);
        // The way back from a slot to its row; together with the line before, it shows that the
        // two mappings agree in a sorted list.
        QCOMPARE(v->IndexOfSlot(second).row(), 1);
    }

    void aSortedViewerReadAgainShowsSlotOne() {
        Viewer v(WriteColumnsFile(*files / "columns.fsh"));
        ClickHeader(v.w, gui::SlotListModel::NameColumn); // slot 1 ("dd") is the last row
        // By name the top row is slot 2, so the viewer is moved away from slot 1 before the file
        // is read again.
        ClickRow(v.w, 0);
        v->Load_SSH(Q(*files / "columns.fsh"));
        QCOMPARE(SlotsShown(v.w), (QList<int>{2, 4, 3, 1})); // still sorted
        QCOMPARE(v->SlotOf(v->lv->currentIndex()), 1);
        // Slot 1, "dd", is in row 3 of the sorted list. Picking row 0 after the reload would show
        // slot 2 instead.
        QCOMPARE(SelectedRows(v.w), QList<int>{3});
        QCOMPARE(PictureSize(v.w), QSize(4, 4));
    }

    void sortedListExportsTheSlotsOfItsRows() {
        // Sorted by name, the top row is slot 2 ("aa"): its export is slot 2's picture.
        Viewer v(WriteColumnsFile(*files / "columns.fsh"));
        ClickHeader(v.w, gui::SlotListModel::NameColumn);
        ClickRow(v.w, 0);
        ScriptedDialogs dialogs;
        const std::string out = *files / "out";
        std::filesystem::create_directories(out);
        dialogs.choose(out + "/[SELECT FOLDER].png");
        v->Extract_Selected_PNG();
        // The name "aa" has two of its four places filled, and the other two come out as
        // underscores in the file name.
        QCOMPARE(FilesIn(out), (std::vector<std::string>{"columns.fsh_aa__.png"}));
        // Slot 2 is the only one of 2 x 2; slot 1, which an unsorted list has in the top row, is 4
        // x 4.
        QCOMPARE(QImage(Q(out + "/columns.fsh_aa__.png")).size(), QSize(2, 2));
    }

    void sizesAndViewAreRememberedForTheNextViewer() {
        const std::string path = WriteSsh(*files / "menu.ssh", kTwelve);
        {
            // Each viewer gets its own scope, so it is finished before the next one reads what was
            // remembered.
            Viewer v(path);
            QVERIFY(v->width() >= frmSSH::kMinimumSize.width() &&
                    v->height() >= frmSSH::kMinimumSize.height());
            v->resize(700, 520);
            v->lv->setColumnWidth(gui::SlotListModel::LongNameColumn, 151);
            v->actThumbnails->trigger();
            v->preview()->pane->fitToWindow();
            // Closing is what stores the size, the column width, the thumbnail view and the zoom
            // mode.
            v->close();
        }
        {
            Viewer v(path);
            QCOMPARE(v->size(), QSize(700, 520));
            QCOMPARE(v->lv->columnWidth(gui::SlotListModel::LongNameColumn), 151);
            QVERIFY(v->actThumbnails->isChecked());
            QCOMPARE(v->thumbs->isVisible(), true);
            QCOMPARE(v->preview()->pane->zoomMode(), gui::PicturePane::ZoomMode::Fit);
            // Both changes are made only to be lost: this viewer goes without a close, so the next
            // one must still have thumbnails and the fitted zoom from the first.
            v->actThumbnails->trigger();
            v->preview()->pane->setZoom(4.0);
            // Made smaller than it can be: the next one opens at the smallest size.
            gui::SetViewerSize(QSize(120, 90));
            v.w->deleteLater(); // gone without a close: nothing remembered
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Viewer v(path);
        // The stored 120 x 90 is below the smallest size, which is applied on opening.
        QCOMPARE(v->size(), frmSSH::kMinimumSize);
        QVERIFY(v->actThumbnails->isChecked());
        QCOMPARE(v->preview()->pane->zoomMode(), gui::PicturePane::ZoomMode::Fit);
        // Back to the list and then closed, so the viewer opened next must start with the list.
        v->actThumbnails->trigger();
        v->close();
        Viewer w(path);
        QVERIFY(w->lv->isVisible());
    }

    void thumbnailsDecodeOnlyWhatIsOnScreen() {
        std::vector<SlotDesc> many;
        for (int i = 0; i < 3000; ++i)
            many.push_back({"t" + std::to_string(i), 8, 8});
        Viewer v(WriteSsh(*files / "many.ssh", many));
        gui::SlotThumbnails* thumbnails = v->thumbnails();
        QList<int> decoded;
        // Wraps the real decoder to record each slot it is asked for. The old decoder is copied
        // into the lambda before the new one is set, so the call to real does not lead back here.
        thumbnails->setDecoder([&decoded, real = thumbnails->decoder()](std::int32_t slot) {
            decoded << slot;
            return real(slot);
        });
        // The slots whose cells touch the visible area, in ascending order. Column 1 has to be the
        // column the view shows, since a QListView gives an empty rectangle for an index of
        // another column.
        auto onScreen = [&] {
            QList<int> slots;
            for (int r = 0; r < v->thumbs->model()->rowCount(); ++r)
                if (v->thumbs->visualRect(v->thumbs->model()->index(r, 1))
                        .intersects(v->thumbs->viewport()->rect()))
                    slots << v->SlotOf(v->thumbs->model()->index(r, 1));
            return slots;
        };
        // As the screen shows the view: painted, then the decodes it asked for run.
        auto settle = [&] {
            // Lets pending layout work run first; then repaint draws at once, and drawing is what
            // asks for the thumbnails. The last step keeps the event loop going until none is
            // waiting, or fails on its time limit.
            QCoreApplication::processEvents();
            v->thumbs->viewport()->repaint();
            QTRY_COMPARE(thumbnails->waiting(), 0);
        };
        QVERIFY(decoded.isEmpty()); // the list shows no thumbnails
        v->ShowThumbnails(true);
        settle();
        QList<int> first = onScreen();
        // The limit is generous, since the exact number depends on the window's size. It only has
        // to be far below 3000 to show that not everything is decoded.
        QVERIFY(!first.isEmpty() && first.size() < 200);
        // Sorted because the decodes may run in another order than the rows. Equality with the
        // visible slots also shows that none was decoded twice, as a repeat would make the list
        // longer.
        QList<int> sorted = decoded;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, first);

        // A thumbnail is the slot's picture: pixel (0, y) is palette entry y, (y, 255 - y, y / 2).
        const QPixmap* one = thumbnails->thumbnail(1);
        // The pointer is tested before it is used, since it is null when there is no thumbnail for
        // the slot.
        QVERIFY(one && one->size() == QSize(8, 8));
        QCOMPARE(QColor(one->toImage().pixel(0, 3)), QColor(3, 252, 1));

        // Scrolled to the end: the last screenful is decoded, nothing in between, nothing twice.
        v->thumbs->scrollToBottom();
        settle();
        const QList<int> last = onScreen();
        QVERIFY(last.contains(3000));
        // The first and last screenfuls have no slot in common in a list of 3000, so the total
        // must be exactly their sum.
        QCOMPARE(decoded.size(), first.size() + last.size());
        QVERIFY(!decoded.contains(1500));
        // Back at the top: taken from the cache.
        v->thumbs->scrollToTop();
        settle();
        // The count has not moved since the last check, so going back to the top decoded nothing.
        QCOMPARE(decoded.size(), first.size() + last.size());
    }

    void thumbnailsShareTheListsSelection() {
        Viewer v(WriteSsh(*files / "menu.ssh", kTwelve));
        v->ShowThumbnails(true);
        QVERIFY(v->thumbs->isVisible() && !v->lv->isVisible());
        // Built with the view's own column; only for that one does visualRect give the place to
        // click.
        const QModelIndex third = v->thumbs->model()->index(2, v->thumbs->modelColumn());
        QTest::mouseClick(v->thumbs->viewport(), Qt::LeftButton, {},
                          v->thumbs->visualRect(third).center());
        QCOMPARE(PictureSize(v.w), QSize(12, 6));
        v->thumbs->setFocus();
        QTest::keyClick(v->thumbs, Qt::Key_Right);
        QCOMPARE(PictureSize(v.w), QSize(4, 4)); // slot 4
        v->actThumbnails->trigger();
        QVERIFY(v->lv->isVisible());
        // Slot 4 was reached with the keys in the thumbnail view, and the list shows the same row
        // selected when it returns.
        QCOMPARE(SelectedRows(v.w), QList<int>{3});
    }
};

// Provides main with the application object and runs the private slots as tests. The moc file is
// included below because a class with Q_OBJECT that is defined in a source file needs its
// generated code in the same unit.
QTEST_MAIN(ViewerTest)
#include "tst_viewer.moc"
