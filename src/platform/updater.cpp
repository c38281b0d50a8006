/*
 * Fetches a small JSON feed and reports how its version compares with the running one. start() and
 * checkForUpdates() both lead to begin(), which allows one request at a time, and a check that was
 * begun ends in finish(), which emits checkFinished. A non-null m_reply marks the running request,
 * and m_userWaiting records whether the user is to hear of its result. Without a feed, or with a
 * refused address, the signal comes before begin() returns, so callers must connect first.
 */
#include "platform/updater.h"

#include "platform/localization.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

namespace {

UpdateCheckResult failure(const QString& why) {
    UpdateCheckResult r;
    r.kind = UpdateCheckResult::Kind::failed;
    r.error = why;
    return r;
}

} // namespace

SoftwareUpdater::SoftwareUpdater(QString currentVersion, QObject* parent)
    : QObject(parent), m_current(std::move(currentVersion)) {}

QUrl SoftwareUpdater::configuredFeed() {
    const QString text = QSettings().value(QLatin1String(kFeedSettingKey)).toString().trimmed();
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

void SoftwareUpdater::start() {
    if (!configuredFeed().isEmpty())
        begin(false);
}

void SoftwareUpdater::checkForUpdates() {
    begin(true);
}

void SoftwareUpdater::begin(bool userInitiated) {
    if (m_reply) {
        // Already asking: the user still gets the answer of the running check.
        m_userWaiting = m_userWaiting || userInitiated;
        return;
    }
    m_userInitiated = userInitiated;
    m_userWaiting = userInitiated;
    const QUrl feed = configuredFeed();
    if (feed.isEmpty()) {
        finish(UpdateCheckResult{});
        return;
    }
    // Plain http could be rewritten on the way; only https or a file on this machine.
    if (!feed.isValid() || (feed.scheme() != u"https" && !feed.isLocalFile())) {
        finish(failure(L("The update feed address must start with https://.")));
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(feed);
    request.setTransferTimeout(15000);
    // Redirects are followed, but not from https down to http, so the check of the scheme above
    // holds for the later hops as well.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    m_reply = m_network->get(request);
    // Stops an oversized body while it is still arriving; the size is checked again once the reply
    // has finished.
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (m_reply && received > kMaxFeedBytes)
            m_reply->abort();
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply* reply = m_reply;
        // Cleared before finish() so that isChecking() is already false in the slots, which may
        // then start a new check.
        m_reply = nullptr;
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            finish(failure(reply->error() == QNetworkReply::OperationCanceledError
                               ? L("The update feed is too large.")
                               : reply->errorString()));
            return;
        }
        // Asks for one byte more than allowed: 65537 bytes back prove the feed too large, while a
        // feed of exactly 65536 passes.
        const QByteArray body = reply->read(kMaxFeedBytes + 1);
        if (body.size() > kMaxFeedBytes) {
            finish(failure(L("The update feed is too large.")));
            return;
        }
        finish(parseFeed(body, m_current));
    });
}

void SoftwareUpdater::finish(UpdateCheckResult result) {
    // Copied and reset before the signal, so a slot that begins another check does not have its
    // new flag wiped afterwards.
    const bool user = m_userWaiting;
    m_userWaiting = false;
    emit checkFinished(result, user);
}

UpdateCheckResult SoftwareUpdater::parseFeed(const QByteArray& body,
                                             const QString& currentVersion) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return failure(L("The update feed could not be read."));
    const QJsonObject object = doc.object();
    const QString versionText = object.value(QLatin1String("version")).toString().trimmed();
    qsizetype suffix = 0;
    const QVersionNumber latest = QVersionNumber::fromString(versionText, &suffix);
    // The suffix is where parsing stopped and must be the end of the text: "1.2.3-beta" stops at 5
    // of 10 characters and is refused.
    if (latest.isNull() || suffix != versionText.size())
        return failure(L("The update feed could not be read."));
    const QVersionNumber current = QVersionNumber::fromString(currentVersion);
    UpdateCheckResult r;
    r.latestVersion = latest.toString();
    // Segments compare as numbers, so 1.10 is newer than 1.9. A feed behind the running version
    // counts as up to date, and its page is not looked at.
    if (QVersionNumber::compare(latest, current) <= 0) {
        r.kind = UpdateCheckResult::Kind::upToDate;
        return r;
    }
    const QUrl page(object.value(QLatin1String("page")).toString().trimmed(), QUrl::StrictMode);
    // The page is opened in the browser: only a well-formed https address is offered.
    if (!page.isValid() || page.scheme() != u"https" || page.host().isEmpty())
        return failure(L("The update feed could not be read."));
    r.kind = UpdateCheckResult::Kind::newer;
    r.downloadPage = page;
    return r;
}
