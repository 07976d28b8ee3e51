// Opens an SSH file of many slots in the viewer several times and prints, for each run, the
// time from the start of Load_SSH until the list holds every slot and the picture of slot 1
// has been painted in the preview window.
//
//   morvane_viewer_open_bench [SLOTS [WIDTH [RUNS]]]     defaults: 10000 slots of 64 x 64, 5 runs
//
// Run it with QT_QPA_PLATFORM=offscreen (or under a display).

#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"

#include "support/FileOps.h"
#include "viewer/SlotListModel.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace morvane;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int slots = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int width = argc > 2 ? std::atoi(argv[2]) : 64;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;

    fixtures::TempDir dir;
    // The preview file goes into a folder of the benchmark's own, beside a template copy.
    std::filesystem::copy_file(std::filesystem::path(ProgramFolder()) / "bmp_header.bin",
                               dir.path() / "bmp_header.bin");
    SetProgramFolder(dir.str());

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
    std::printf("file: %d slots of %d x %d, %lld bytes\n", slots, width, width,
                static_cast<long long>(std::filesystem::file_size(path)));

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        auto* viewer = new gui::frmSSH(nullptr);
        QElapsedTimer timer;
        timer.start();
        viewer->Load_SSH(QString::fromStdString(path));
        const double loaded = timer.nsecsElapsed() / 1e6;
        viewer->show();
        // Paint the list and the preview as a user would first see them.
        QApplication::processEvents();
        viewer->lv->viewport()->repaint();
        viewer->preview()->repaint();
        const double shown = timer.nsecsElapsed() / 1e6;
        const bool ok = viewer->lv->model()->rowCount() == slots &&
                        viewer->preview()->p1->pixmap().size() == QSize(width, width);
        // A click on a column: every row's key is read for the sort (the records' once).
        QElapsedTimer sort;
        sort.start();
        viewer->lv->sortByColumn(gui::SlotListModel::TypeColumn, Qt::DescendingOrder);
        const double byType = sort.nsecsElapsed() / 1e6;
        sort.restart();
        viewer->lv->sortByColumn(gui::SlotListModel::NameColumn, Qt::DescendingOrder);
        const double byName = sort.nsecsElapsed() / 1e6;
        std::printf("run %d: Load_SSH %.1f ms, slot 1 on screen %.1f ms; sorted by type %.1f ms, "
                    "by name %.1f ms%s\n",
                    run + 1, loaded, shown, byType, byName, ok ? "" : "  (WRONG RESULT)");
        if (!ok)
            return 1;
        times.push_back(shown);
        delete viewer;
        QApplication::processEvents();
    }
    std::sort(times.begin(), times.end());
    std::printf("median %.1f ms, best %.1f ms, worst %.1f ms\n", times[times.size() / 2],
                times.front(), times.back());
    return 0;
}
