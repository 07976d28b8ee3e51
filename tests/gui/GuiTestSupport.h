#pragma once

// Helpers for the window tests: scripted answers for the file dialogs and the two-path
// dialog, a record of the message boxes, a program folder of the test's own, and SSH files
// built from a description.

#include "app/filed.h"
#include "qtshared/AppSettings.h"
#include "qtshared/FileDialog.h"
#include "qtshared/MessageBoxes.h"
#include "support/FileOps.h"
#include "viewer/frmSSH.h"

#include "fixtures/GeneralRecords.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTest>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace morvane::test {

using fixtures::Bytes;

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A path as the windows give back a chosen one: with the system's separators ("\\" on Windows).
inline QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}
inline QString Native(const std::string& path) {
    return Native(Q(path));
}

// A path as Qt keeps it (settings, folders handed to a dialog): with "/" on every system.
inline QString QtForm(const std::string& path) {
    return QDir::fromNativeSeparators(Q(path));
}

// Answers the file dialogs in order. Every request is recorded; a request past the last
// answer is answered with Cancel and counted in unexpected.
class ScriptedDialogs {
  public:
    ScriptedDialogs() {
        gui::FileDialog::setAnswerer(
            [this](const gui::FileDialog::Request& r) -> std::optional<QString> {
                requests.push_back(r);
                if (answers.empty()) {
                    ++unexpected;
                    return std::nullopt;
                }
                const Answer a = answers.front();
                answers.pop_front();
                if (a.cancelled)
                    return std::nullopt;
                return a.path;
            });
    }
    ~ScriptedDialogs() { gui::FileDialog::setAnswerer({}); }
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void choose(const std::string& path) { answers.push_back({false, Q(path)}); }
    // Several files at once, for a prompt that takes them.
    void chooseMany(const std::vector<std::string>& paths) {
        QStringList list;
        for (const std::string& p : paths)
            list << Q(p);
        answers.push_back({false, list.join('\n')});
    }
    void cancel() { answers.push_back({true, {}}); }

    struct Answer {
        bool cancelled;
        QString path;
    };
    std::deque<Answer> answers;
    std::vector<gui::FileDialog::Request> requests;
    int unexpected = 0;
};

// Records every message box instead of showing it; each counts as answered with OK.
class RecordedMessages {
  public:
    RecordedMessages() {
        gui::MessageBoxes::setObserver([this](const gui::ShownMessage& m) { shown.push_back(m); });
    }
    ~RecordedMessages() { gui::MessageBoxes::setObserver({}); }
    RecordedMessages(const RecordedMessages&) = delete;
    RecordedMessages& operator=(const RecordedMessages&) = delete;

    std::vector<gui::ShownMessage> shown;
};

// Works every two-path dialog, from inside its wait, with the given script.
class FiledScript {
  public:
    explicit FiledScript(std::function<void(gui::filed&)> script) {
        gui::filed::setShownHook([this, script](gui::filed& d) {
            ++runs;
            // A check that fails inside the script returns from it before the script has
            // ended the dialog's wait; the wait is ended here then, so that the failure is
            // reported instead of the test waiting for ever.
            script(d);
            if (d.WaitLoop == -1 && QTest::currentTestFailed())
                d.WaitLoop = 0;
        });
    }
    ~FiledScript() { gui::filed::setShownHook({}); }
    FiledScript(const FiledScript&) = delete;
    FiledScript& operator=(const FiledScript&) = delete;
    int runs = 0;
};

// A program folder of the test's own (the preview file and the batch files go there),
// holding copies of the BMP header template and, when asked, impbig.exe, and a settings file
// of its own (recent files, last folders), so that no test reads or writes the user's.
class OwnProgramFolder {
  public:
    explicit OwnProgramFolder(bool withTemplate = true, bool withImpbig = false) {
        const std::filesystem::path bin = QCoreApplication::applicationDirPath().toStdString();
        if (withTemplate)
            std::filesystem::copy_file(bin / "bmp_header.bin", dir.path() / "bmp_header.bin");
        if (withImpbig)
            std::filesystem::copy_file(bin / "impbig.exe", dir.path() / "impbig.exe");
        SetProgramFolder(dir.str());
        gui::UseSettingsFile(Q(dir / "settings.ini"));
    }
    ~OwnProgramFolder() {
        SetProgramFolder({});
        gui::UseSettingsFile({});
    }
    std::string operator/(const std::string& name) const { return dir / name; }
    fixtures::TempDir dir;
};

// An SSH file of image slots, name and size each.
struct SlotDesc {
    std::string name;
    std::int16_t width;
    std::int16_t height;
};

inline fixtures::SshSpec SpecOf(const std::vector<SlotDesc>& slots) {
    fixtures::SshSpec spec;
    for (const SlotDesc& s : slots)
        spec.slots.push_back(fixtures::ImageSlot(s.name, s.width, s.height));
    return spec;
}

inline std::string WriteSsh(const std::string& path, const std::vector<SlotDesc>& slots) {
    fixtures::WriteFile(path, SpecOf(slots).bytes());
    return path;
}

// Answers the unsaved-changes question and counts it.
struct Answers {
    explicit Answers(gui::SaveAnswer answer) {
        gui::MessageBoxes::setAnswerer([this, answer](const gui::ShownMessage& m) {
            asked.push_back(m.text);
            return answer;
        });
    }
    ~Answers() { gui::MessageBoxes::setAnswerer({}); }
    QStringList asked;
};

// A PC file: slot 1 an 8-bit picture on the "!pal" slot's two colours, slot 2 that palette,
// slot 3 a 2 x 2 32-bit picture.
inline ByteBuffer PcFile() {
    using namespace fixtures;
    RecordFile f;
    f.magic = "SHPI";
    f.directoryId = "GIMX";
    f.slots.push_back({"img ", {PcImage8(3, 2, BytesOf({1, 0, 1, 0, 0, 1}))}});
    f.slots.push_back({"!pal", {PcPalette({{10, 20, 30, 255}, {200, 100, 50, 128}}, true)}});
    Record rgba{.id = 0x7D, .width = 2, .height = 2, .last = true};
    rgba.data = BytesOf({1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 128, 10, 11, 12, 255});
    f.slots.push_back({"rgba", {rgba}});
    return f.bytes();
}

// Under wine a file that the program holds open cannot be replaced (Windows 10 replaces it
// through a rename with POSIX semantics; wine refuses that and the rename by name), so saving
// over the file a viewer has open fails there.
inline bool WineKeepsOpenFilesInPlace() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

inline bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// A viewer shown on a file, deleted at the end of the test if it is still there; one left
// with changes goes without asking.
struct Viewer {
    explicit Viewer(const std::string& path) : w(new gui::frmSSH(nullptr)) {
        w->Load_SSH(Q(path));
        w->show();
        QCoreApplication::processEvents();
    }
    ~Viewer() {
        if (w) {
            gui::MessageBoxes::setAnswerer(
                [](const gui::ShownMessage&) { return gui::SaveAnswer::Discard; });
            delete w.data();
            gui::MessageBoxes::setAnswerer({});
        }
    }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    gui::frmSSH* operator->() const { return w.data(); }
    QPointer<gui::frmSSH> w;
};

} // namespace morvane::test
