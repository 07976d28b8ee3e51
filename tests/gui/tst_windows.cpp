// The message and status windows: what callers set, and what their Cancel buttons do.

#include "GuiTestSupport.h"

#include "qtshared/BackgroundRun.h"
#include "app/message.h"
#include "app/status.h"
#include "qtshared/WindowPlacement.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <stdexcept>
#include <thread>

using namespace morvane;
using namespace morvane::test;

namespace {
// Counts what reaches a progress display, and on which thread.
struct CountingSink : ProgressSink {
    // The comma runs note() before the assignment. The bar is ignored, so maximum holds whatever
    // was set last for either bar.
    void setMaximum(ProgressBar, int m) override { note(), maximum = m; }
    void setValue(ProgressBar b, int v) override {
        note();
        ++values;
        (b == ProgressBar::Files ? files : slots) = v;
    }
    void setLabel(ProgressBar, const std::string& t) override { note(), label = t; }
    void show() override { note(), ++shows; }
    // Skips note(), so a call from another thread would not set offThread.
    bool cancelled() const override { return stop; }
    // Sticky: one call from a foreign thread leaves offThread true for good, whatever follows.
    void note() { offThread |= std::this_thread::get_id() != gui; }
    // Taken when the sink is constructed, so a test must create the sink on the GUI thread for
    // offThread to mean anything.
    std::thread::id gui = std::this_thread::get_id();
    int maximum = 0, files = 0, slots = 0, values = 0, shows = 0;
    std::string label;
    bool stop = false, offThread = false;
};
} // namespace

// Qt Test runs each private slot as a test of its own, except placementArithmetic_data(), which
// supplies the rows for placementArithmetic(). A failed check returns from its slot at once, so
// the checks after it are skipped.
class WindowsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void messageWindow() {
        gui::message m(nullptr);
        QVERIFY(m.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(m.size(), QSize(402, 89));
        QVERIFY(!m.Cancelled);
        QVERIFY(m.mess->text().isEmpty());
        QCOMPARE(m.mess->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        QCOMPARE(m.mess->font().pointSizeF(), 13.5);

        // The calls go through the interface that callers hold, while the results are read from
        // the widgets of m itself.
        MessageSink& sink = m;
        sink.setMessage("Please wait");
        sink.show();
        QCOMPARE(m.mess->text(), QString("Please wait"));
        // A child widget counts as visible only once its window is shown, so this has to follow
        // show().
        QVERIFY(m.CancelButton->isVisible());
        QTest::mouseClick(m.CancelButton, Qt::LeftButton);
        QVERIFY(m.Cancelled);
        QVERIFY(m.isVisible()); // nothing else happens
        QCOMPARE(m.mess->text(), QString("Please wait"));

        sink.hideCancel();
        // The window is still open here, so the button is invisible because of hideCancel() and
        // not because its parent is hidden.
        QVERIFY(!m.CancelButton->isVisible());
        sink.setMessage("Listing contents of 2 BIG files.");
        sink.repaint();
        QCOMPARE(m.mess->text(), QString("Listing contents of 2 BIG files."));
        sink.close();
        QVERIFY(!m.isVisible());
    }

    void statusWindow() {
        gui::status s(nullptr);
        QVERIFY(s.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(s.size(), QSize(402, 209));
        QCOMPARE(s.lb1->text(), QString("Extracting SSH"));
        QCOMPARE(s.lb2->text(), QString("Extracting SHP"));
        QCOMPARE(s.pb1->minimum(), 0);
        // Its bottom edge lies on the bottom edge of the screen.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // QRect::bottom() is top + height - 1 on both sides, so the two inclusive edges compare
        // directly.
        QCOMPARE(s.frameGeometry().bottom(), screen.bottom());

        ProgressSink& sink = s;
        sink.setMaximum(ProgressBar::Files, 3);
        sink.setValue(ProgressBar::Files, 2);
        sink.setLabel(ProgressBar::Files, "/gfx/b.ssh");
        sink.setMaximum(ProgressBar::Slots, 10);
        sink.setValue(ProgressBar::Slots, 7);
        // The bytes C3 A9 are é in UTF-8. Each hex escape ends at the next character that is not a
        // hex digit, here 't' and '.'; a letter from a to f in that place would be read as part of
        // the escape.
        sink.setLabel(ProgressBar::Slots, "/out/b.ssh_\xC3\xA9t\xC3\xA9.bmp");
        sink.show();
        QVERIFY(s.isVisible());
        QCOMPARE(s.pb1->maximum(), 3);
        QCOMPARE(s.pb1->value(), 2);
        QCOMPARE(s.lb1->text(), QString("/gfx/b.ssh"));
        QCOMPARE(s.pb2->maximum(), 10);
        QCOMPARE(s.pb2->value(), 7);
        QCOMPARE(s.lb2->text(), QString::fromUtf8("/out/b.ssh_\xC3\xA9t\xC3\xA9.bmp"));

        // Cancel asks the run to stop, and changes nothing else.
        QVERIFY(!sink.cancelled());
        QTest::mouseClick(s.CancelButton, Qt::LeftButton);
        QVERIFY(sink.cancelled());
        QVERIFY(s.isVisible());
        QCOMPARE(s.pb1->value(), 2);
        QCOMPARE(s.pb2->value(), 7);
        sink.close();
        QVERIFY(!s.isVisible());
    }

    // The lambda writes to locals by reference and the checks read them straight afterwards, so
    // the test relies on RunInBackground returning only when the work is finished.
    void backgroundRunCoalescesProgressOnTheGuiThread() {
        CountingSink window;
        std::thread::id worker;
        gui::RunInBackground(window, [&](ProgressSink& sink) {
            worker = std::this_thread::get_id();
            sink.setMaximum(ProgressBar::Slots, 200000);
            sink.show();
            for (int i = 1; i <= 200000; ++i) {
                sink.setValue(ProgressBar::Slots, i);
                if (i % 1000 == 0)
                    sink.setLabel(ProgressBar::Slots, "slot " + std::to_string(i));
            }
            // Set once, after the last Slots value. Both must arrive, so pending values have to be
            // kept per bar: a single "latest value" would lose one of them.
            sink.setValue(ProgressBar::Files, 3);
        });
        QVERIFY(worker != std::this_thread::get_id());
        QVERIFY(!window.offThread);
        // The last state arrives, in far fewer calls than the run made.
        QCOMPARE(window.maximum, 200000);
        QCOMPARE(window.slots, 200000);
        QCOMPARE(window.files, 3);
        QCOMPARE(window.label, std::string("slot 200000"));
        QCOMPARE(window.shows, 1);
        // The run makes 200001 setValue calls, 200000 for Slots and one for Files. Fewer than 2000
        // may reach the window, which is under one in a hundred; the count is printed on failure.
        QVERIFY2(window.values < 2000, qPrintable(QString::number(window.values)));
    }

    void backgroundRunPassesCancelAndFailuresOn() {
        CountingSink window;
        // Set before the run starts, so the work sees the cancel on its first query and no timing
        // is involved.
        window.stop = true;
        bool seen = false;
        gui::RunInBackground(window, [&](ProgressSink& sink) { seen = sink.cancelled(); });
        QVERIFY(seen);
        // The exception is thrown inside the work and must surface from the call itself, with its
        // type kept. The window still reports cancelled here, which must not swallow the failure.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 gui::RunInBackground(window, [](ProgressSink&) {
                                     throw std::runtime_error("disk full");
                                 }));
    }

    // The columns change meaning with the rule. "keep" reads only the anchor's top-left, "beside"
    // the whole anchor, "cascade" only its left edge as a number, and "room" takes the anchor as
    // the window and only the width from size.
    void placementArithmetic_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        const QSize s(200, 100);
        // Area: (0, 80) to (999, 799), below a strip 80 high.
        QTest::newRow("inside stays") << "keep" << QRect(50, 100, 1, 1) << s << QPoint(50, 100);
        QTest::newRow("under the strip comes down")
            << "keep" << QRect(50, 10, 1, 1) << s << QPoint(50, 80);
        QTest::newRow("off the right edge comes back")
            << "keep" << QRect(950, 750, 1, 1) << s << QPoint(800, 700);
        // Neither dimension fits, so the corner is pinned to the area's own corner and the excess
        // runs off to the right and below.
        QTest::newRow("too large keeps the top-left")
            << "keep" << QRect(500, 500, 1, 1) << QSize(2000, 900) << QPoint(0, 80);
        QTest::newRow("beside: right")
            << "beside" << QRect(100, 100, 300, 300) << s << QPoint(400, 100);
        // The anchor ends at x = 1000, where the area ends too, so the left side is used: 700 -
        // 200 = 500.
        QTest::newRow("beside: left when right is full")
            << "beside" << QRect(700, 100, 300, 300) << s << QPoint(500, 100);
        // Right would need 950 + 200 = 1150 of 1000, and left would start at 100 - 200 = -100.
        // Below starts at 100 + 300 = 400.
        QTest::newRow("beside: below when neither side fits")
            << "beside" << QRect(100, 100, 850, 300) << s << QPoint(100, 400);
        // Cascades from (10, 90) by 30: 20 steps fit before the bottom edge. The anchor's left
        // edge is the window's number in the cascade.
        QTest::newRow("cascade: the first at home")
            << "cascade" << QRect(0, 0, 1, 1) << s << QPoint(10, 90);
        QTest::newRow("cascade: one step")
            << "cascade" << QRect(1, 0, 1, 1) << s << QPoint(40, 120);
        QTest::newRow("cascade: the last that fits")
            << "cascade" << QRect(20, 0, 1, 1) << s << QPoint(610, 690);
        // Step 21 would end at 90 + 630 + 100 = 820, past the limit of 800. The cycle therefore
        // has 21 places, 0 to 20, and number 23 lands on place 2.
        QTest::newRow("cascade: home again at the bottom")
            << "cascade" << QRect(21, 0, 1, 1) << s << QPoint(10, 90);
        QTest::newRow("cascade: and on from there")
            << "cascade" << QRect(23, 0, 1, 1) << s << QPoint(70, 150);
        // Room for a frame 200 wide beside the anchor (the window); expected: its new corner.
        QTest::newRow("room: there already")
            << "room" << QRect(400, 100, 300, 300) << s << QPoint(400, 100);
        // There is 160 free on the left and 140 on the right. Moving right by 40 gives the left
        // its 200, where the other way would take 60.
        QTest::newRow("room: made on the left, the nearer side")
            << "room" << QRect(160, 100, 700, 300) << s << QPoint(200, 100);
        QTest::newRow("room: made on the right, the nearer side")
            << "room" << QRect(140, 100, 700, 300) << s << QPoint(100, 100);
        // 900 + 200 exceeds the area's 1000, so the window stays where it is.
        QTest::newRow("room: the area too narrow for both")
            << "room" << QRect(50, 100, 900, 300) << s << QPoint(50, 100);
        // At home it ends at (1000, 790) and just fits, but one step down would end at 820. With
        // no step available, number 3 gets the home position as well.
        QTest::newRow("cascade: too large for a step")
            << "cascade" << QRect(3, 0, 1, 1) << QSize(990, 700) << QPoint(10, 90);
    }
    void placementArithmetic() {
        QFETCH(QString, rule);
        QFETCH(QRect, anchor);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        const QRect area(0, 80, 1000, 720);
        QPoint got;
        if (rule == "keep")
            got = gui::KeepInside(anchor.topLeft(), size, area);
        else if (rule == "beside")
            got = gui::BesidePosition(anchor, size, area);
        else if (rule == "room") {
            got = gui::WithRoomBeside(anchor.topLeft(), anchor.size(), size.width(), area);
            // For this rule the result is the corner of the window, not of the frame beside it, so
            // the containment check below must use the window's size.
            size = anchor.size();
        }
        else
            got = gui::CascadePosition(anchor.left(), size, area, {30, 30}, {10, 90});
        QCOMPARE(got, expected);
        // Holds for each row on top of the exact position. Only a size wider than the area is
        // excused, since it cannot be contained.
        QVERIFY(area.contains(QRect(got, size)) || size.width() > area.width());
    }
};

QTEST_MAIN(WindowsTest)
#include "tst_windows.moc"
