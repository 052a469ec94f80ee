// Another program on the desktop for the clipboard tests: it puts data on the clipboard, as a file
// manager or an image viewer does, writes "ready" on a line of its own once the clipboard is its
// own, and serves it until it ends.
//   halvix_test_clipboard_owner <format>=<file> [<format>=<file>...]
// Each format (for example "x-special/gnome-copied-files" or "image/jpeg") gets the bytes of its
// file.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextStream>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    auto *data = new QMimeData;
    for (const QString &argument : app.arguments().mid(1)) {
        const qsizetype split = argument.indexOf(u'=');
        QFile file(argument.mid(split + 1));
        if (split < 1 || !file.open(QIODevice::ReadOnly)) {
            QTextStream(stderr) << "cannot read " << argument << Qt::endl;
            return 2;
        }
        data->setData(argument.left(split), file.readAll());
    }
    QGuiApplication::clipboard()->setMimeData(data);
    QTextStream(stdout) << "ready" << Qt::endl;
    return QGuiApplication::exec();
}
