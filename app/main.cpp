#include "Form1.h"
#include "GuardedApplication.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>

#include <string_view>

namespace {
void NameTheProgram() {
    QCoreApplication::setApplicationName(QStringLiteral("Morvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Morvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                                .arg(MORVANE_VERSION_MAJOR)
                                                .arg(MORVANE_VERSION_MINOR)
                                                .arg(MORVANE_VERSION_PATCH));
}

void DescribeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Morvane, the desktop program for the graphics files of EA games: it shows the\n"
        "pictures of SSH and FSH files in viewers, writes them as BMP, PNG or raw files,\n"
        "unpacks whole folders and BIG archives, and has three palette tools.\n"
        "mrvn does the same jobs on the command line."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("SSH or FSH files to open, a viewer each; BIG archives, a window each "
                       "that lists their members."),
        QStringLiteral("[FILE...]"));
}

enum class TextAsked { None, HelpOrVersion, HelpAll };

// Whether the command line asks only for text: help or the version, before any "--" (after
// it every word is a file).
TextAsked AsksForText(int argc, char** argv) {
    TextAsked asked = TextAsked::None;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--")
            break;
        if (word == "--help-all")
            return TextAsked::HelpAll;
        if (word == "-h" || word == "--help" || word == "-?" || word == "-v" || word == "--version")
            asked = TextAsked::HelpOrVersion;
    }
    return asked;
}
} // namespace

int main(int argc, char** argv) {
    // Help and the version are printed without a window system: a terminal without a display
    // (or a build writing the man page) gets them all the same.
    const TextAsked asked = AsksForText(argc, argv);
    if (asked == TextAsked::HelpOrVersion) {
        QCoreApplication app(argc, argv);
        NameTheProgram();
        QCommandLineParser parser;
        DescribeOptions(parser);
        parser.process(app); // prints, and ends the program
        return 0;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The window system's own options are known only to a window application; without a
    // display, the offscreen one tells them.
    if (asked == TextAsked::HelpAll && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif

    // A failure that a command lets escape is shown in a box; the program goes on.
    morvane::gui::GuardedApplication app(argc, argv);
    NameTheProgram();
    QCommandLineParser parser;
    DescribeOptions(parser);
    parser.process(app);

    morvane::gui::Form1 window;
    QApplication::setWindowIcon(window.windowIcon());
    window.show();
    // Once the strip is up, so that the viewers find their place below it.
    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty())
        QTimer::singleShot(0, &window, [&window, files] { window.OpenFiles(files); });
    return QApplication::exec();
}
