#pragma once
// A small updater of our own. It reads a version feed from the address in the setting
// "updates/feedURL" (https, or a local file), compares the newest version with ours and tells
// the caller; the user is then offered the download page. Nothing is ever downloaded or run.
// Without a feed set, updates come from the system's package manager.
//
// Feed: one JSON object {"version": "1.2.3", "page": "https://…"}; at most 64 KiB.
// Main thread only.
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

class QNetworkAccessManager;
class QNetworkReply;

struct UpdateCheckResult {
    enum class Kind { noFeed, upToDate, newer, failed };
    Kind kind = Kind::noFeed;
    QString latestVersion; // newer, upToDate
    QUrl downloadPage;     // newer: always https
    QString error;         // failed: what went wrong, for the user
};

class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFeedSettingKey = "updates/feedURL";
    static constexpr qsizetype kMaxFeedBytes = 64 * 1024;

    explicit SoftwareUpdater(QString currentVersion, QObject* parent = nullptr);

    // The feed address from the settings; empty when not set.
    static QUrl configuredFeed();

    // The launch check: with a feed set, one quiet check; its result arrives as
    // checkFinished(result, false). Without a feed it does nothing.
    void start();

    // A check the user asked for; always ends in checkFinished(result, true), also without a
    // feed (kind noFeed). A check already running is not started twice.
    void checkForUpdates();

    bool isChecking() const { return m_reply != nullptr; }
    const QString& currentVersion() const { return m_current; }

    // Reads a feed body. Returns newer/upToDate, or failed with the reason. Pure.
    static UpdateCheckResult parseFeed(const QByteArray& body, const QString& currentVersion);

signals:
    void checkFinished(const UpdateCheckResult& result, bool userInitiated);

private:
    void begin(bool userInitiated);
    void finish(UpdateCheckResult result);

    QString m_current;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    bool m_userInitiated = false;
    bool m_userWaiting = false;
};
