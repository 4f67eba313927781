#pragma once

// Pairing this computer with the phone by QR code. The flow checks that the device keys can be
// stored, makes the handshake that yields a temporary connection id, opens the push channel
// under it, shows "mirvanta://sso?tmp_id=<id>" as a QR code for 120 s and waits for the phone's
// answer, the push "app_auth_result". The answer is checked key by key, its Account Key opened
// with this device's key, and the whole pairing committed to secure storage in one write.
//
// GUI thread only. Every attempt has a generation number; whatever an older attempt left
// running (its countdown, its result subscription, its connection wait) does nothing once the
// number has moved on. Time runs on the shared clock.

#include "Packages/Tervin/PlainValue.h"
#include "Platform/Clock.h"
#include "Platform/NotificationHub.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class PairingVM : public QObject {
    Q_OBJECT
public:
    static constexpr int qrSeconds = 120;
    static constexpr qint64 wsConnectTimeoutMs = 15'000;
    static constexpr int qrSize = 400;
    static inline const QString qrPrefix = QStringLiteral("mirvanta://sso?tmp_id=");

    struct PairingStatus {
        enum class Kind { idle, generatingQR, waitingForScan, success, failed };
        Kind kind = Kind::idle;
        // success: the Access Point id and the Safe owner's nickname; failed: the reason.
        QString first;
        QString second;
        bool operator==(const PairingStatus&) const = default;
        static PairingStatus idle() { return {}; }
        static PairingStatus generatingQR() { return {Kind::generatingQR, {}, {}}; }
        static PairingStatus waitingForScan() { return {Kind::waitingForScan, {}, {}}; }
        static PairingStatus success(QString appId, QString nick) { return {Kind::success, appId, nick}; }
        static PairingStatus failed(QString reason) { return {Kind::failed, reason, {}}; }
    };

    explicit PairingVM(QObject* parent = nullptr);
    ~PairingVM() override;

    const std::optional<QImage>& qrImage() const { return m_qrImage; }
    const QString& qrText() const { return m_qrText; }
    const PairingStatus& pairingStatus() const { return m_status; }
    const QString& deviceName() const { return m_deviceName; }
    void setDeviceName(const QString& name);
    const std::optional<QString>& errMsg() const { return m_errMsg; }
    void clearErrMsg();
    int remainingSeconds() const { return m_remainingSeconds; }
    qint64 pairingGeneration() const { return m_generation; }

    void startPairing();
    void cancelPairing();
    // Checks and commits one pairing result (the body of "app_auth_result").
    void handlePairingPush(const PlainMap& result);

    // This computer's name as the phone will list it.
    static QString defaultDeviceName();

Q_SIGNALS:
    void changed();

private:
    struct Wait;
    QCoro::Task<void> pairingRun(qint64 generation);
    QCoro::Task<bool> connectTmpWs();
    void finishWait(bool value);
    void tearDown(bool disconnect);
    void fail(const QString& reason, const QString& message);
    void startCountdown(qint64 generation);
    void tick(qint64 generation);
    void observeResult(qint64 generation);
    void setStatus(PairingStatus s);

    std::optional<QImage> m_qrImage;
    QString m_qrText;
    PairingStatus m_status;
    QString m_deviceName;
    std::optional<QString> m_errMsg;
    int m_remainingSeconds = qrSeconds;
    qint64 m_generation = 0;

    CancelToken m_runCancel;
    Clock::TimerId m_countdown = 0;
    NotificationHub::ObserverId m_resultObserver = 0;
    QMetaObject::Connection m_wsStateConn;
    Clock::TimerId m_wsTimeout = 0;
    std::shared_ptr<Wait> m_wsWait;
};
