// Window placement under a real window manager (openbox on Xvfb, started by
// run_under_wm.sh): frames read back from the window system after the manager has framed
// and placed each window.

#include "GuiTestSupport.h"
#include "WmTestSupport.h"

#include "app/Form1.h"
#include "viewer/PicturePane.h"
#include "qtshared/AppSettings.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include "qtshared/MessageBoxes.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

using namespace morvane;
using namespace morvane::test;

namespace {
// Runs open, which shows a modal dialog and waits for it; once the window manager has framed
// the dialog and it has kept still for a moment, its frame is taken and the dialog closed.
QRect FrameOfModal(const std::function<void()>& open) {
    QRect seen;
    QRect last;
    int still = 0;
    int ticks = 0;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal)
            return;
        const QRect frame = Frame(*modal);
        still = Framed(*modal) && frame == last ? still + 1 : 0;
        last = frame;
        if (still >= 6 || ++ticks > 200) {
            seen = frame;
            modal->reject();
        }
    });
    poll.start();
    open();
    return seen;
}
} // namespace

class WmPlacementTest : public QObject {
    Q_OBJECT
    std::unique_ptr<OwnProgramFolder> program;
    std::unique_ptr<fixtures::TempDir> files;
    std::unique_ptr<gui::Form1> form;

    // Until the window manager has framed and placed the window, and what it did after that.
    void settle(const QWidget& w) {
        QTRY_VERIFY_WITH_TIMEOUT(Framed(w), 10000);
        QTest::qWait(300);
    }

    bool Placed(const QWidget& w) const {
        return form->screen()->geometry().contains(Frame(w)) &&
               Frame(w).top() > Frame(*form).bottom();
    }

    void checkPlaced(const QWidget& w, const char* what) {
        // Under load the window manager may take a while to carry out a move.
        QTRY_VERIFY2_WITH_TIMEOUT(
            Placed(w),
            qPrintable(QString(what) + " " + Text(Frame(w)) + " strip " + Text(Frame(*form))),
            15000);
        const QRect strip = Frame(*form);
        const QRect screen = form->screen()->geometry();
        const QRect frame = Frame(w);
        QVERIFY2(screen.contains(frame),
                 qPrintable(QString(what) + " off the screen: " + Text(frame)));
        QVERIFY2(frame.top() > strip.bottom(),
                 qPrintable(QString(what) + " " + Text(frame) + " under the strip " + Text(strip)));
    }

  private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsSet("MORVANE_WM_SKIP"))
            QSKIP(qPrintable("no window manager: " + qEnvironmentVariable("MORVANE_WM_SKIP")));
        program = std::make_unique<OwnProgramFolder>();
        files = std::make_unique<fixtures::TempDir>();
    }

    // As the program starts with files named on its command line: the viewers open as soon
    // as the strip is shown, before any window of the program has been framed.
    void filesOpenedAtStartCascadeBelowTheStrip() {
        RecordedMessages messages;
        QStringList paths;
        for (const char* name : {"a.ssh", "b.ssh", "c.ssh"})
            paths << Q(WriteSsh(*files / name, {{"logo", 64, 32}}));
        form = std::make_unique<gui::Form1>();
        form->show();
        QTimer::singleShot(0, form.get(), [this, paths] { form->OpenFiles(paths); });
        QTRY_COMPARE_WITH_TIMEOUT(form->OpenViewers.size(), 3, 5000);
        settle(*form);
        if (!Framed(*form))
            QSKIP("the window manager does not frame windows on this display");
        for (const auto& v : form->OpenViewers) {
            settle(*v);
            settle(*v->preview());
        }
        QTest::qWait(500);
        for (const auto& v : form->OpenViewers) {
            checkPlaced(*v, qPrintable("viewer of " + v->windowTitle()));
            checkPlaced(*v->preview(), qPrintable("preview of " + v->windowTitle()));
        }
        // One and the same step down and right each time, at least a title bar high.
        const QPoint step =
            Frame(*form->OpenViewers[1]).topLeft() - Frame(*form->OpenViewers[0]).topLeft();
        for (int i = 1; i < 3; ++i) {
            const QRect before = Frame(*form->OpenViewers[i - 1]);
            const QRect next = Frame(*form->OpenViewers[i]);
            QVERIFY2(next.topLeft() - before.topLeft() == step && step.x() > 0 &&
                         step.y() >= TitleBar(*form->OpenViewers[i]),
                     qPrintable(Text(before) + " then " + Text(next)));
        }
        for (const auto& v : form->OpenViewers)
            v->close();
    }
    void cleanupTestCase() {
        form.reset();
        files.reset();
        program.reset();
    }

    void stripSpansTheTopOfTheScreen() {
        const QRect screen = form->screen()->geometry();
        QTRY_COMPARE_WITH_TIMEOUT(Frame(*form).top(), screen.top(), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(Frame(*form).width(), screen.width(), 2000);
        QVERIFY(TitleBar(*form) > 0);
    }

    // Dialogs of the strip's commands are centred on it by Qt; they open below it instead.
    void dialogsOpenBelowTheStrip_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("file prompt") << "file";
        QTest::newRow("message box") << "message";
    }
    void dialogsOpenBelowTheStrip() {
        QFETCH(QString, dialog);
        const QRect frame = FrameOfModal([&] {
            if (dialog == "file")
                form->mnuLoadSSH->trigger();
            else
                gui::MessageBoxes::show(form.get(), gui::MessageIcon::Information, "Nothing");
        });
        QVERIFY(frame.isValid());
        const QRect strip = Frame(*form);
        QVERIFY2(frame.top() > strip.bottom(),
                 qPrintable(Text(frame) + " under the strip " + Text(strip)));
        QVERIFY2(form->screen()->geometry().contains(frame), qPrintable(Text(frame)));
    }

    void ctrlWClosesAViewer() {
        RecordedMessages messages;
        QPointer<gui::frmSSH> v = form->OpenFile(Q(WriteSsh(*files / "w.ssh", {{"logo", 8, 4}})));
        QVERIFY(v);
        settle(*v);
        v->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(v));
        QTest::keyClick(v, Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!v || !v->isVisible(), 3000);
    }

    void viewersOpenBelowTheStripAndCascade() {
        RecordedMessages messages;
        const std::string path = WriteSsh(*files / "menu.ssh", {{"logo", 64, 32}});
        gui::frmSSH* first = form->OpenFile(Q(path));
        QVERIFY(first);
        settle(*first);
        settle(*first->preview());
        gui::frmSSH* second = form->OpenFile(Q(path));
        settle(*second);
        settle(*second->preview());
        for (const gui::frmSSH* v : {first, second}) {
            checkPlaced(*v, "viewer");
            checkPlaced(*v->preview(), "preview");
            QVERIFY2(
                !Frame(*v->preview()).intersects(Frame(*v)),
                qPrintable(Text(Frame(*v->preview())) + " covers its viewer " + Text(Frame(*v))));
        }
        const QPoint step = Frame(*second).topLeft() - Frame(*first).topLeft();
        QVERIFY2(step.x() > 0 && step.y() > 0,
                 qPrintable(Text(Frame(*first)) + " then " + Text(Frame(*second))));
        // The second viewer's title bar is not hidden under the first one's.
        QVERIFY(step.y() >= TitleBar(*second));
        first->close();
        second->close();
    }

    // Beside its viewer, not over it nor below it, also where a high scale factor leaves
    // the screen too narrow for the place the viewer would take (run as
    // gui.wm_placement_scaled too, with QT_SCALE_FACTOR=2).
    void previewSitsBesideItsViewer() {
        RecordedMessages messages;
        if (!form) {
            form = std::make_unique<gui::Form1>();
            form->show();
            settle(*form);
        }
        QPointer<gui::frmSSH> v = form->OpenFile(Q(WriteSsh(*files / "side.ssh", {{"logo", 64, 32}})));
        QVERIFY(v);
        settle(*v);
        gui::previewdialog* p = v->preview();
        settle(*p);
        auto beside = [&] {
            const QRect f = Frame(*p), viewer = Frame(*v);
            return (f.left() > viewer.right() || f.right() < viewer.left()) &&
                   form->screen()->geometry().contains(f);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(beside(), qPrintable(Text(Frame(*p)) + " beside " + Text(Frame(*v)) +
                                                           " on " + Text(form->screen()->geometry())),
                                  5000);
        v->close();
    }

    void previewStaysVisibleFromLargeToSmallSlots() {
        RecordedMessages messages;
        const std::string path = WriteSsh(
            *files / "sizes.ssh", {{"huge", 1024, 1024}, {"tiny", 8, 8}, {"mid ", 300, 200}});
        gui::frmSSH* v = form->OpenFile(Q(path));
        QVERIFY(v);
        settle(*v);
        gui::previewdialog* p = v->preview();
        settle(*p);
        checkPlaced(*p, "preview of 1024 x 1024");
        QVERIFY(p->pane->zoom() < 1.0);
        for (int slot : {2, 3, 1, 2}) {
            v->PreviewSlot(slot);
            QTest::qWait(300);
            checkPlaced(*p, qPrintable(QString("preview of slot %1").arg(slot)));
            QVERIFY(!p->isMinimized());
            QTRY_VERIFY_WITH_TIMEOUT(!Frame(*p).intersects(Frame(*v)), 5000);
        }
        v->close();
    }

    // A viewer at the size the last one was left at: one that fits beside its picture window,
    // and one remembered from a larger screen.
    void resizedViewersStayOnTheScreenBelowTheStrip_data() {
        QTest::addColumn<QSize>("remembered");
        QTest::newRow("larger") << QSize(860, 540);
        QTest::newRow("larger than the screen") << QSize(3000, 2000);
    }
    void resizedViewersStayOnTheScreenBelowTheStrip() {
        QFETCH(QSize, remembered);
        RecordedMessages messages;
        gui::SetViewerSize(remembered);
        gui::frmSSH* v =
            form->OpenFile(Q(WriteSsh(*files / "big.ssh", {{"logo", 64, 32}, {"huge", 900, 700}})));
        QVERIFY(v);
        settle(*v);
        settle(*v->preview());
        checkPlaced(*v, "viewer");
        checkPlaced(*v->preview(), "preview");
        if (remembered.width() < 1000)
            QCOMPARE(v->size(), remembered);
        QTRY_VERIFY2_WITH_TIMEOUT(!Frame(*v->preview()).intersects(Frame(*v)) ||
                                      remembered.width() > 1000,
                                  qPrintable(Text(Frame(*v->preview())) + " covers its viewer " +
                                             Text(Frame(*v))),
                                  5000);
        // A large picture in its window, and the thumbnails: all still in place.
        v->PreviewSlot(2);
        v->ShowThumbnails(true);
        QTest::qWait(300);
        checkPlaced(*v, "viewer with thumbnails");
        checkPlaced(*v->preview(), "preview of 900 x 700");
        v->close();
        gui::SetViewerSize({});
    }
};

QTEST_MAIN(WmPlacementTest)
#include "wm_placement.moc"
