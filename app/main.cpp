#include "Form1.h"
#include "GuardedApplication.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>

int main(int argc, char** argv) {
    // A failure that a command lets escape is shown in a box; the program goes on.
    morvane::gui::GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    QApplication::setOrganizationName(QStringLiteral("Morvane"));
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                            .arg(MORVANE_VERSION_MAJOR)
                                            .arg(MORVANE_VERSION_MINOR)
                                            .arg(MORVANE_VERSION_PATCH));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Morvane, the desktop program for the graphics files of EA games."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("SSH or FSH files to open, a viewer each."),
                                 QStringLiteral("[FILE...]"));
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
