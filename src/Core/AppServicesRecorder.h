#pragma once

// A stand-in for the application shell in tests of the layers below it: installs hooks that
// record every banner, sign-out and lock, answer with the given session fields and version, and
// restores the defaults when it goes away.

#include "Core/AppServices.h"

#include <QStringList>

#include <mutex>
#include <utility>
#include <vector>

class AppServicesRecorder {
public:
    AppServicesRecorder()
    {
        AppServicesHooks h;
        h.dangerBanner = [this](const QString& m) { add(dangerBanners, m); };
        h.warningBanner = [this](const QString& m) { add(warningBanners, m); };
        h.infoBanner = [this](const QString& m) { add(infoBanners, m); };
        h.successBanner = [this](const QString& m) { add(successBanners, m); };
        h.logout = [this](int keyMode, bool purge) {
            std::lock_guard lock(m_mutex);
            logouts.emplace_back(keyMode, purge);
            return logoutResult;
        };
        h.lockOnSecureStorageFailure = [this] {
            std::lock_guard lock(m_mutex);
            ++locks;
        };
        h.session = [this] {
            std::lock_guard lock(m_mutex);
            return session;
        };
        h.appVersion = [this] {
            std::lock_guard lock(m_mutex);
            return appVersion;
        };
        AppServices::install(std::move(h));
    }
    ~AppServicesRecorder() { AppServices::reset(); }
    AppServicesRecorder(const AppServicesRecorder&) = delete;
    AppServicesRecorder& operator=(const AppServicesRecorder&) = delete;

    // Read after the code under test ran (the hooks may be called from other threads).
    QStringList dangerBanners, warningBanners, infoBanners, successBanners;
    std::vector<std::pair<int, bool>> logouts;
    int locks = 0;
    // Answers of the hooks; set before the code under test runs.
    bool logoutResult = true;
    AppSessionFields session;
    QString appVersion = QStringLiteral("1.0.0");

private:
    void add(QStringList& list, const QString& m)
    {
        std::lock_guard lock(m_mutex);
        list << m;
    }
    std::mutex m_mutex;
};
