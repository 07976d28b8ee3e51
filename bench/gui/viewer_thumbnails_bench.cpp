// The viewer's thumbnail view on an SSH file of many slots: how long until the first
// screenful of thumbnails is on screen, and what scrolling a page at a time costs. Prints,
// per run: the open (Load_SSH, the window shown and painted, the thumbnails on screen
// decoded), and over the pages scrolled the paint of a page (what a scroll waits for), the
// time until its thumbnails are all drawn, and the longest the window was held by one slice
// of decoding (how long an input event may wait).
//
//   morvane_viewer_thumbnails_bench [SLOTS [WIDTH [PAGES [RUNS]]]]
//       defaults: 10000 slots of 64 x 64, 40 pages, 3 runs
//
// Run it with QT_QPA_PLATFORM=offscreen (or under a display).

#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"

#include "qtshared/AppSettings.h"
#include "support/FileOps.h"
#include "viewer/SlotThumbnails.h"
#include "viewer/frmSSH.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace morvane;

namespace {
double Ms(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

// Runs events until the thumbnails asked for are drawn; the longest single pass of events.
double Drain(gui::SlotThumbnails& thumbnails) {
    double longest = 0;
    do {
        QElapsedTimer pass;
        pass.start();
        QApplication::processEvents();
        longest = std::max(longest, Ms(pass));
    } while (thumbnails.waiting() > 0);
    return longest;
}

struct Spread {
    double median, worst;
};
Spread Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int slots = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int width = argc > 2 ? std::atoi(argv[2]) : 64;
    const int pages = argc > 3 ? std::atoi(argv[3]) : 40;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 3;

    fixtures::TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(ProgramFolder()) / "bmp_header.bin",
                               dir.path() / "bmp_header.bin");
    SetProgramFolder(dir.str());
    gui::UseSettingsFile(QString::fromStdString(dir / "settings.ini"));
    gui::SetViewerShowsThumbnails(true);

    fixtures::SshSpec spec;
    spec.slots.reserve(static_cast<std::size_t>(slots));
    for (int i = 0; i < slots; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%04d", i % 10000);
        spec.slots.push_back(fixtures::ImageSlot(name, static_cast<std::int16_t>(width),
                                                 static_cast<std::int16_t>(width)));
    }
    const std::string path = dir / "many.ssh";
    fixtures::WriteFile(path, spec.bytes());
    spec = {};
    std::printf("file: %d slots of %d x %d, %lld bytes; %d pages scrolled\n", slots, width,
                width, static_cast<long long>(std::filesystem::file_size(path)), pages);

    for (int run = 0; run < runs; ++run) {
        auto* viewer = new gui::frmSSH(nullptr);
        gui::SlotThumbnails& thumbnails = *viewer->thumbnails();
        int decodes = 0, failed = 0;
        thumbnails.setDecoder([&, real = thumbnails.decoder()](std::int32_t slot) {
            ++decodes;
            QImage picture = real(slot);
            failed += picture.isNull();
            return picture;
        });
        QElapsedTimer timer;
        timer.start();
        viewer->Load_SSH(QString::fromStdString(path));
        viewer->show();
        QApplication::processEvents();
        viewer->thumbs->viewport()->repaint();
        const double painted = Ms(timer);
        const double firstSlice = Drain(thumbnails);
        const double open = Ms(timer);
        const int firstScreen = decodes;

        QScrollBar* bar = viewer->thumbs->verticalScrollBar();
        std::vector<double> paints, complete, slices;
        for (int p = 0; p < pages && bar->value() < bar->maximum(); ++p) {
            QElapsedTimer step;
            step.start();
            bar->setValue(bar->value() + bar->pageStep());
            viewer->thumbs->viewport()->repaint();
            paints.push_back(Ms(step));
            slices.push_back(Drain(thumbnails));
            complete.push_back(Ms(step));
        }
        const bool ok = viewer->thumbs->model()->rowCount() == slots && firstScreen > 0 &&
                        decodes < slots && failed == 0;
        const Spread paint = Of(paints), done = Of(complete), slice = Of(slices);
        std::printf("run %d: open %.1f ms (painted %.1f ms, longest slice %.1f ms), %d "
                    "thumbnails on the first screen; per page: paint %.1f ms (worst %.1f), "
                    "thumbnails drawn %.1f ms (worst %.1f), longest slice %.1f ms; %d decodes "
                    "in all%s\n",
                    run + 1, open, painted, firstSlice, firstScreen, paint.median, paint.worst,
                    done.median, done.worst, slice.worst, decodes, ok ? "" : "  (WRONG RESULT)");
        if (!ok)
            return 1;
        delete viewer;
        QApplication::processEvents();
    }
    return 0;
}
