#include "app/app_delegate.h"

#include "app/document_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QtDebug>

HandedFiles splitHandedFiles(const QList<QUrl>& urls) {
    HandedFiles out;
    for (const QUrl& url : urls) {
        const QString suffix = QFileInfo(url.path()).suffix();
        if (suffix.compare(QLatin1String("quen"), Qt::CaseInsensitive) == 0)
            out.projects << url;
        else
            out.media << url;
    }
    return out;
}

QList<QUrl> urlsFromArguments(const QStringList& arguments, const QString& workingDirectory) {
    QList<QUrl> urls;
    const QDir base(workingDirectory);
    for (const QString& arg : arguments) {
        if (arg.isEmpty())
            continue;
        if (arg.startsWith(u'-')) {
            qWarning("%s", qUtf8Printable(QStringLiteral("quenlark: ignoring option %1").arg(arg)));
            continue;
        }
        // A URL scheme ends at a colon before any slash; an existing file of such a name is
        // still taken as a path.
        const qsizetype colon = arg.indexOf(u':');
        const qsizetype slash = arg.indexOf(u'/');
        const bool looksLikeUrl = colon > 0 && (slash < 0 || colon < slash);
        if (looksLikeUrl && !QFileInfo::exists(base.absoluteFilePath(arg))) {
            const QUrl url(arg, QUrl::StrictMode);
            if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
                urls << QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()));
            } else {
                qWarning("%s", qUtf8Printable(
                                   QStringLiteral("quenlark: only local files open: %1").arg(arg)));
            }
            continue;
        }
        urls << QUrl::fromLocalFile(QDir::cleanPath(base.absoluteFilePath(arg)));
    }
    return urls;
}

AppDelegate::AppDelegate(DocumentController& documents, QObject* parent)
    : QObject(parent), m_documents(documents) {}

QList<QUrl>& AppDelegate::pendingMediaURLs() {
    static QList<QUrl> pending;
    return pending;
}

QList<QUrl> AppDelegate::takePendingMedia() {
    QList<QUrl> taken;
    taken.swap(pendingMediaURLs());
    return taken;
}

void AppDelegate::openFiles(const QList<QUrl>& urls) {
    const HandedFiles files = splitHandedFiles(urls);
    for (const QUrl& project : files.projects)
        m_documents.openDocument(project); // failures are reported by the controller
    // A folder is not media: it is left out here rather than opening an empty window for it.
    QList<QUrl> media;
    for (const QUrl& url : files.media) {
        const QFileInfo info(QDir::cleanPath(url.toLocalFile()));
        if (url.isLocalFile() && info.isDir()) {
            qWarning("%s", qUtf8Printable(QStringLiteral("Quenlark: failed to import %1: a folder")
                                              .arg(info.fileName())));
            continue;
        }
        media << url;
    }
    if (media.isEmpty())
        return;
    pendingMediaURLs().append(media);
    // Only a new untitled window takes pending media, so they never land in a project
    // window whose clips are still being restored.
    m_documents.newDocument();
}
