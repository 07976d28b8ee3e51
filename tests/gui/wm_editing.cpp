// The editor under a real window manager (openbox on Xvfb, started by run_under_wm.sh):
// every window stays on the screen and below the strip while a picture is replaced, saved,
// undone and redone and saved as, the file prompts, the progress windows and the
// unsaved-changes question included; and activating a viewer brings its picture window
// forward, as the manager's stacking order tells.

#include "GuiTestSupport.h"
#include "WmTestSupport.h"

#include "app/Form1.h"
#include "fixtures/TestData.h"
#include "ssh/ImageWriters.h"
#include "viewer/SlotEditor.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <deque>
#include <map>
#include <memory>

using namespace morvane;
using namespace morvane::test;

namespace {

// A picture that the 8-bit slot's palette does not hold: a palette is quantized for it, which
// takes long enough (a second or more) for the progress window to show.
DecodedImage Noisy(int w, int h, std::uint32_t seed) {
    DecodedImage p;
    p.width = w;
    p.height = h;
    p.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    std::uint32_t s = seed;
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        s = s * 1664525u + 1013904223u;
        const auto x = static_cast<std::uint8_t>(i / 4 % w);
        p.pixels[i] = static_cast<std::uint8_t>(x ^ (s >> 24));
        p.pixels[i + 1] = static_cast<std::uint8_t>(s >> 16);
        p.pixels[i + 2] = static_cast<std::uint8_t>(s >> 8);
        p.pixels[i + 3] = 255;
    }
    return p;
}

// Watches every framed window of the program while the steps run: once a window has kept
// still for a moment, its frame is judged, and it must lie on the screen and below the strip.
// The modal dialogs that the steps open are answered here once judged: a file prompt with the
// next path, a message box with the next button; one without an answer is closed and
// counted as unexpected.
class Watch : public QObject {
  public:
    explicit Watch(const QWidget& strip) : strip_(strip) {
        timer_.setInterval(40);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start();
    }

    std::deque<QString> paths;
    std::deque<QMessageBox::StandardButton> buttons;
    QStringList misplaced;
    QStringList unexpected;
    // The classes of the windows judged ("QProgressDialog", ...).
    QSet<QString> seen;
    // The longest that a progress window was there, shown or not yet.
    int longestProgressMs = 0;

    // Every window shown has been judged where it is now.
    bool settled() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (Watched(w) && (!states_.count(w) || !states_.at(w).judged))
                return false;
        return true;
    }

  private:
    // Still for about a third of a second: where the manager has put it, not a place it
    // passes through.
    static constexpr int kStill = 8;
    struct State {
        QRect frame;
        int still = 0;
        bool judged = false;
    };

    bool Watched(QWidget* w) const {
        return w != &strip_ && w->isVisible() && !w->isMinimized() && Framed(*w);
    }

    void tick() {
        std::map<QWidget*, State> next;
        QList<QWidget*> judgedNow;
        bool progress = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QProgressDialog*>(w))
                progress = true;
            if (!Watched(w))
                continue;
            const QRect frame = Frame(*w);
            State s = states_.count(w) ? states_.at(w) : State{};
            if (frame != s.frame)
                s = {frame, 0, false};
            else
                ++s.still;
            if (s.still >= kStill && !s.judged) {
                s.judged = true;
                judgedNow << w;
            }
            next[w] = s;
        }
        states_ = std::move(next);
        progressTicks_ = progress ? progressTicks_ + 1 : 0;
        longestProgressMs = std::max(longestProgressMs, progressTicks_ * 40);
        // A dialog gone; the next one may come at the same address.
        for (auto it = answered_.begin(); it != answered_.end();)
            it = states_.count(*it) ? std::next(it) : answered_.erase(it);
        const QRect strip = Frame(strip_);
        const QRect screen = strip_.screen()->geometry();
        for (QWidget* w : judgedNow) {
            const QString name = QString::fromLatin1(w->metaObject()->className());
            seen.insert(name);
            const QRect frame = states_.at(w).frame;
            if (!screen.contains(frame) || frame.top() <= strip.bottom())
                misplaced << QString("%1 \"%2\" at %3, the strip at %4")
                                 .arg(name, w->windowTitle(), Text(frame), Text(strip));
        }
        // Answered once judged, and only the dialog that the steps wait for.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && states_.count(modal) && states_.at(modal).judged && !answered_.contains(modal)) {
            answered_.insert(modal);
            answer(modal);
        }
    }

    void answer(QWidget* w) {
        if (auto* files = qobject_cast<QFileDialog*>(w)) {
            if (!paths.empty()) {
                // As a user types the path into the name box and presses Open or Save.
                if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                    name->setText(paths.front());
                    paths.pop_front();
                    static_cast<QDialog*>(files)->accept();
                    return;
                }
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
            if (!buttons.empty() && box->button(buttons.front())) {
                box->button(buttons.front())->click();
                buttons.pop_front();
                return;
            }
        } else {
            return; // a progress window: it goes when the work ends
        }
        unexpected << w->windowTitle();
        static_cast<QDialog*>(w)->reject();
    }

    const QWidget& strip_;
    QTimer timer_;
    std::map<QWidget*, State> states_;
    QSet<QWidget*> answered_;
    int progressTicks_ = 0;
};

// The client windows from the bottom of the stack to the top, as the window manager keeps
// them in the root window's _NET_CLIENT_LIST_STACKING; empty when it cannot be read.
QList<WId> Stacking() {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("-notype"),
                 QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    if (!xprop.waitForFinished(5000) || xprop.exitCode() != 0)
        return {};
    // "_NET_CLIENT_LIST_STACKING: window id # 0x1000007, 0x1200007"
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput()).trimmed();
    const qsizetype hash = out.indexOf('#');
    if (hash < 0)
        return {};
    QList<WId> ids;
    for (const QString& item : out.mid(hash + 1).split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const WId id = item.trimmed().toULongLong(&ok, 16);
        if (ok)
            ids << id;
    }
    return ids;
}

QString StackingText(const QList<WId>& ids) {
    QStringList parts;
    for (const WId id : ids)
        parts << QString::number(id, 16);
    return parts.join(' ');
}

} // namespace

class WmEditingTest : public QObject {
    Q_OBJECT
    std::unique_ptr<OwnProgramFolder> program;
    std::unique_ptr<fixtures::TempDir> files;
    std::unique_ptr<gui::Form1> form;

    void settle(const QWidget& w) {
        QTRY_VERIFY_WITH_TIMEOUT(Framed(w), 10000);
        QTest::qWait(300);
    }

  private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsSet("MORVANE_WM_SKIP"))
            QSKIP(qPrintable("no window manager: " + qEnvironmentVariable("MORVANE_WM_SKIP")));
        program = std::make_unique<OwnProgramFolder>();
        files = std::make_unique<fixtures::TempDir>();
        form = std::make_unique<gui::Form1>();
        form->show();
        settle(*form);
        if (!Framed(*form))
            QSKIP("the window manager does not frame windows on this display");
    }
    void cleanupTestCase() {
        form.reset();
        files.reset();
        program.reset();
    }

    void everyWindowStaysPlacedWhileEditing() {
        const std::string path =
            WriteSsh(*files / "edit.ssh", {{"logo", 64, 32}, {"huge", 480, 480}});
        const std::string first = *files / "first.png";
        const std::string second = *files / "second.png";
        fixtures::WriteFile(first, EncodePNG(Noisy(480, 480, 1)));
        fixtures::WriteFile(second, EncodePNG(Noisy(480, 480, 2)));
        Watch watch(*form);
        // A step, then every window judged where it settled; the test ends at the first
        // step that fails.
        auto step = [&](const char* what, const std::function<void()>& run) {
            run();
            QTRY_VERIFY2_WITH_TIMEOUT(watch.settled(), qPrintable(QString("after ") + what), 15000);
            QVERIFY2(watch.misplaced.isEmpty(),
                     qPrintable(QString("after ") + what + ": " + watch.misplaced.join("; ")));
            QVERIFY2(watch.unexpected.isEmpty(),
                     qPrintable(QString("after ") + what + ", not asked for: " +
                                watch.unexpected.join("; ")));
        };

        QPointer<gui::frmSSH> v;
        step("opening", [&] { v = form->OpenFile(Q(path)); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(v && v->preview()->isVisible());
        v->lv->setCurrentIndex(v->lv->model()->index(1, 0));
        step("showing slot 2", [] {});
        if (QTest::currentTestFailed())
            return;

        // Each step through its own prompt, the progress window and the question.
        watch.paths.push_back(Q(first));
        step("replacing", [&] { v->actReplace->trigger(); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(v->editor()->modified() && watch.paths.empty());
        step("undoing", [&] { v->actUndo->trigger(); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!v->editor()->modified());
        step("redoing", [&] { v->actRedo->trigger(); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(v->editor()->modified());
        step("saving", [&] { v->actSave->trigger(); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!v->editor()->modified());
        watch.paths.push_back(Q(second));
        step("replacing again", [&] { v->actReplace->trigger(); });
        if (QTest::currentTestFailed())
            return;
        const std::string copy = *files / "copy.ssh";
        watch.paths.push_back(Q(copy));
        step("saving as", [&] { v->actSaveAs->trigger(); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(Exists(copy) && watch.paths.empty());
        QCOMPARE(v->filePath(), Q(copy));
        watch.paths.push_back(Q(first));
        step("replacing once more", [&] { v->actReplace->trigger(); });
        if (QTest::currentTestFailed())
            return;
        watch.buttons.push_back(QMessageBox::Discard);
        step("closing with changes", [&] { v->close(); });
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!v || !v->isVisible());
        QVERIFY(watch.buttons.empty());

        QVERIFY(watch.seen.contains("QFileDialog"));
        QVERIFY(watch.seen.contains("QMessageBox"));
        // A progress window shows once work has run for half a second: one that was there
        // for three seconds was shown and judged.
        if (watch.longestProgressMs >= 3000)
            QVERIFY2(watch.seen.contains("QProgressDialog"),
                     qPrintable(QString("a progress window was there for %1 ms, never shown")
                                    .arg(watch.longestProgressMs)));
        qInfo("longest progress window %d ms; windows judged: %s", watch.longestProgressMs,
              qPrintable(QStringList(watch.seen.begin(), watch.seen.end()).join(' ')));
    }

    // Viewer A activated after viewer B: A's picture window comes above both of B's windows.
    void activatingAViewerBringsItsPictureWindowForward() {
        if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
            QSKIP("xprop is not installed (scripts/setup installs x11-utils)");
        RecordedMessages messages;
        QPointer<gui::frmSSH> a = form->OpenFile(Q(WriteSsh(*files / "a.ssh", {{"logo", 64, 32}})));
        QPointer<gui::frmSSH> b = form->OpenFile(Q(WriteSsh(*files / "b.ssh", {{"logo", 64, 32}})));
        QVERIFY(a && b);
        for (const gui::frmSSH* v : {a.data(), b.data()}) {
            settle(*v);
            settle(*v->preview());
        }
        if (Stacking().isEmpty())
            QSKIP("the window manager keeps no _NET_CLIENT_LIST_STACKING");
        auto above = [](gui::frmSSH* top, gui::frmSSH* other) {
            const QList<WId> order = Stacking();
            const qsizetype picture = order.indexOf(top->preview()->winId());
            return picture >= 0 && picture > order.indexOf(other->winId()) &&
                   picture > order.indexOf(other->preview()->winId());
        };
        auto activate = [&](gui::frmSSH* v, gui::frmSSH* other, const char* name) {
            v->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(v));
            QTRY_VERIFY2_WITH_TIMEOUT(
                above(v, other),
                qPrintable(QString("%1's picture window %2 in %3 (b %4 / %5, a %6 / %7)")
                               .arg(name)
                               .arg(v->preview()->winId(), 0, 16)
                               .arg(StackingText(Stacking()))
                               .arg(b->winId(), 0, 16)
                               .arg(b->preview()->winId(), 0, 16)
                               .arg(a->winId(), 0, 16)
                               .arg(a->preview()->winId(), 0, 16)),
                5000);
        };
        // Back and forth: each time, the one activated last has its picture on top.
        activate(b, a, "b");
        if (QTest::currentTestFailed())
            return;
        activate(a, b, "a");
        if (QTest::currentTestFailed())
            return;
        activate(b, a, "b");
        if (QTest::currentTestFailed())
            return;
        a->close();
        b->close();
    }
};

QTEST_MAIN(WmEditingTest)
#include "wm_editing.moc"
