// The message and status windows: what callers set, and Cancel buttons that stop nothing.

#include "GuiTestSupport.h"

#include "app/message.h"
#include "app/status.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace morvane;
using namespace morvane::test;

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

        MessageSink& sink = m;
        sink.setMessage("Please wait");
        sink.show();
        QCOMPARE(m.mess->text(), QString("Please wait"));
        QVERIFY(m.CancelButton->isVisible());
        QTest::mouseClick(m.CancelButton, Qt::LeftButton);
        QVERIFY(m.Cancelled);
        QVERIFY(m.isVisible()); // nothing else happens
        QCOMPARE(m.mess->text(), QString("Please wait"));

        sink.hideCancel();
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
        QCOMPARE(s.frameGeometry().bottom(), screen.bottom());

        ProgressSink& sink = s;
        sink.setMaximum(ProgressBar::Files, 3);
        sink.setValue(ProgressBar::Files, 2);
        sink.setLabel(ProgressBar::Files, "/gfx/b.ssh");
        sink.setMaximum(ProgressBar::Slots, 10);
        sink.setValue(ProgressBar::Slots, 7);
        sink.setLabel(ProgressBar::Slots, "/out/b.ssh_\xC3\xA9t\xC3\xA9.bmp");
        sink.show();
        QVERIFY(s.isVisible());
        QCOMPARE(s.pb1->maximum(), 3);
        QCOMPARE(s.pb1->value(), 2);
        QCOMPARE(s.lb1->text(), QString("/gfx/b.ssh"));
        QCOMPARE(s.pb2->maximum(), 10);
        QCOMPARE(s.pb2->value(), 7);
        QCOMPARE(s.lb2->text(), QString::fromUtf8("/out/b.ssh_\xC3\xA9t\xC3\xA9.bmp"));

        // Cancel changes nothing.
        QTest::mouseClick(s.CancelButton, Qt::LeftButton);
        QVERIFY(s.isVisible());
        QCOMPARE(s.pb1->value(), 2);
        QCOMPARE(s.pb2->value(), 7);
        sink.close();
        QVERIFY(!s.isVisible());
    }
};

QTEST_MAIN(WindowsTest)
#include "tst_windows.moc"
