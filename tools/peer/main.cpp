// mirvanta-peer: a local stand-in for the server on 127.0.0.1 over plain HTTP.
//
//   mirvanta-peer [--port N] [--config-dir DIR | --no-config] [--safe manual|auto-approve]
//                 [--demo-vault] [--seed-passwords N] [--state-dir DIR]
//
// --safe: how the stand-in Safe answers. "manual" (the default) holds key releases until the
// control interface decides; "auto-approve" scans a waiting client's QR code at once and
// approves every key release, as a user tapping Allow would. Every client it pairs is a device of
// the one account: a second client started against the same stand-in pairs beside the first.
// --demo-vault: the list holds a few demo notes, passwords and one spreadsheet, and another
// account ("Robin", with a Safe of its own) shares a note that waits in the inbox until
// accepted; the user's own notes can be shared with that account too.
// --seed-passwords N: N more passwords in the list (realistic titles, sites, user names and
// passwords, the same ones every run), for measurements with a large vault. With
// --seed-export FILE the stand-in only writes those passwords to FILE (a JSON array of
// {"title","url","username","password","note"}) and exits, so another program can be given
// the same entries.
// --state-dir: the server's keys, the Safe's identity and the paired clients are kept in
// DIR/peer-state.json, and everything else it holds (records, revisions, AppData, the other
// accounts and the shares) in DIR/peer-data.json; the next start serves them again and seeds
// no demo or generated items over them.
//
// Port 0 (the default) lets the system choose; the first line on standard output is
// "listening 127.0.0.1:PORT". The server's fresh public keys and URLs are written to
// DIR/server.ini (default: the generic configuration folder + "/Mirvanta"), where the
// client's configuration reads them.

#include "PeerAppData.h"
#include "PeerDemoVault.h"
#include "PeerFavicons.h"
#include "PeerPairing.h"
#include "PeerRecords.h"
#include "PeerSafe.h"
#include "PeerSeed.h"
#include "PeerShares.h"
#include "PeerServer.h"
#include "PeerUpdateFeed.h"
#include "PeerWs.h"
#include "PeerWrites.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <sodium.h>

#include <cstdio>
#include <utility>

static bool writeConfig(const QString& dir, quint16 port, const PeerServer& server)
{
    if (!QDir().mkpath(dir)) return false;
    const QString base = QStringLiteral("http://127.0.0.1:%1/v3").arg(port);
    const QString ws = QStringLiteral("ws://127.0.0.1:%1/v3/ws").arg(port);
    QSettings ini(dir + QStringLiteral("/server.ini"), QSettings::IniFormat);
    // The stand-in serves both environments, so a switch to the development server in the
    // client's settings still reaches it.
    for (const QString& group : {QStringLiteral("prod"), QStringLiteral("dev")}) {
        ini.beginGroup(group);
        ini.setValue(QStringLiteral("base_url"), base);
        ini.setValue(QStringLiteral("ws_url"), ws);
        ini.setValue(QStringLiteral("enc_pk"), QString::fromLatin1(server.boxKeys().pk.toBase64()));
        ini.setValue(QStringLiteral("sign_pk"), QString::fromLatin1(server.signKeys().pk.toBase64()));
        ini.endGroup();
    }
    ini.sync();
    return ini.status() == QSettings::NoError;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mirvanta-peer"));
    if (sodium_init() < 0) {
        std::fprintf(stderr, "libsodium failed to start\n");
        return 1;
    }

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Local stand-in server for the Mirvanta client"));
    args.addHelpOption();
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                               QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption dirOpt(QStringLiteral("config-dir"), QStringLiteral("Folder of the server.ini to write."),
                              QStringLiteral("dir"));
    QCommandLineOption noConfigOpt(QStringLiteral("no-config"), QStringLiteral("Write no server.ini."));
    QCommandLineOption safeOpt(QStringLiteral("safe"),
                               QStringLiteral("How the stand-in Safe answers pairings and key releases: \"manual\" "
                                              "(held until the control interface decides) or \"auto-approve\"."),
                               QStringLiteral("mode"), QStringLiteral("manual"));
    QCommandLineOption demoOpt(QStringLiteral("demo-vault"), QStringLiteral("Seed a small demo vault."));
    QCommandLineOption seedOpt(QStringLiteral("seed-passwords"),
                               QStringLiteral("Add N generated passwords to the vault."), QStringLiteral("N"));
    QCommandLineOption seedExportOpt(QStringLiteral("seed-export"),
                                     QStringLiteral("Write the --seed-passwords entries to this file and exit."),
                                     QStringLiteral("file"));
    QCommandLineOption stateOpt(QStringLiteral("state-dir"), QStringLiteral("Folder that keeps the stand-in's state."),
                                QStringLiteral("dir"));
    QCommandLineOption updateOpt(QStringLiteral("update-file"),
                                 QStringLiteral("Serve a release feed announcing this file, signed, as build 99000 "
                                                "(version 99.0.0)."),
                                 QStringLiteral("path"));
    args.addOptions({portOpt, dirOpt, noConfigOpt, safeOpt, demoOpt, seedOpt, seedExportOpt, stateOpt, updateOpt});
    args.process(app);
    const bool autoApprove = args.value(safeOpt) == QLatin1String("auto-approve");
    if (!autoApprove && args.value(safeOpt) != QLatin1String("manual")) {
        std::fprintf(stderr, "unknown --safe mode: %s\n", qPrintable(args.value(safeOpt)));
        return 2;
    }
    bool seedOk = true;
    const int seedCount = args.isSet(seedOpt) ? args.value(seedOpt).toInt(&seedOk) : 0;
    if (!seedOk || seedCount < 0) {
        std::fprintf(stderr, "--seed-passwords wants a count, not %s\n", qPrintable(args.value(seedOpt)));
        return 2;
    }
    if (args.isSet(seedExportOpt)) {
        if (!PeerSeed::exportTo(args.value(seedExportOpt), PeerSeed::passwords(seedCount))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(args.value(seedExportOpt)));
            return 1;
        }
        return 0;
    }

    const QString stateFile =
        args.isSet(stateOpt) ? args.value(stateOpt) + QStringLiteral("/peer-state.json") : QString();
    PeerPairing::State state = PeerPairing::loadOrCreate(stateFile);
    PeerServer server(state.serverBox, state.serverSign);
    // The WebSocket endpoint owns the port and hands every other request to the HTTP server.
    PeerWs ws(server.boxKeys(), server.signKeys());
    ws.setDeviceLookup([&server](const QString& id) { return server.deviceKeys(id); });

    // The roles: the simulated Safe, the records of its vault, AppData, the record writes and
    // sharing between users (other users' keys and the share actions).
    PeerHost host;
    host.deviceEncPk = [&server](const QString& id) -> std::optional<QByteArray> {
        if (auto keys = server.deviceKeys(id)) return keys->first;
        return std::nullopt;
    };
    host.push = [&ws](const QString& id, const QString& action, const QJsonObject& body, const QJsonArray& raw) {
        return ws.control(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("push")}, {QStringLiteral("id"), id},
                                      {QStringLiteral("action"), action}, {QStringLiteral("body"), body},
                                      {QStringLiteral("raw"), raw}})
            .value(QStringLiteral("sent"))
            .toInt();
    };
    host.upsertRecords = [&server](const QJsonArray& rows) { server.upsertRecords(rows); };
    host.removeRecords = [&server](const QStringList& ids) { server.removeRecords(ids); };
    host.nextListVer = [&server] { return server.nextListVer(); };
    PeerShares* sharing = nullptr;
    host.written = [&sharing](const QString& id, bool removed) {
        if (sharing) sharing->written(id, removed);
    };
    PeerSafe safe(host);
    PeerRecords records(safe);
    PeerAppData appData(safe);
    PeerWrites writes(safe, records);
    PeerShares shares(safe, records);
    sharing = &shares;
    server.setSharePendingSource([&shares](const QString& device) { return shares.ownPending(device); });
    // Every device of the account is served the list with file-key boxes of its own.
    safe.setRowView([&records](const QJsonObject& row, const QString& device) { return records.rowFor(row, device); });
    server.setListView([&safe](const QJsonArray& rows, const QString& device) { return safe.rowsFor(rows, device); });
    PeerFavicons favicons;
    if (autoApprove) safe.setDefaultMode(QStringLiteral("auto"));
    // Sharing first: it answers every action of the devices of other accounts.
    server.addRole(&shares);
    server.addRole(&safe);
    server.addRole(&records);
    server.addRole(&appData);
    server.addRole(&writes);
    server.addRole(&favicons);
    const quint16 port = ws.listenFor(server, QHostAddress::LocalHost, quint16(args.value(portOpt).toUInt()));
    if (port == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(args.value(portOpt)));
        return 1;
    }
    // One Safe: the identity the pairing hands to clients is the one that writes the records and
    // releases their keys, and every client it pairs (now or in an earlier run) is its device.
    PeerPairing pairing(std::move(state), server, ws, autoApprove, stateFile);
    server.addRole(&pairing);
    safe.adoptIdentity(pairing.safe().user, pairing.safe().accountKey, QString::number(pairing.safe().safeId));
    for (const QString& device : pairing.pairedDevices()) safe.pair(device);
    safe.setItemLookup([&records](const QString& id) -> std::optional<PeerSafe::Item> {
        const PeerRecords::Secret* s = records.secret(id);
        if (!s) return std::nullopt;
        return PeerSafe::Item{s->fileKey, s->body, s->row.value(QStringLiteral("ver")), s->row.value(QStringLiteral("ts_m"))};
    });
    shares.setOwnNick(pairing.safe().nickname);
    // What the stand-in holds is kept in the state folder: a restart serves the same records,
    // revisions, AppData, accounts and shares, and seeds nothing over them.
    const QString dataFile = args.isSet(stateOpt) ? args.value(stateOpt) + QStringLiteral("/peer-data.json") : QString();
    // In this order: sharing reads the records back.
    const QList<std::pair<QString, PeerRole*>> keptRoles{{QStringLiteral("records"), &records}, {QStringLiteral("safe"), &safe},
                                                         {QStringLiteral("app_data"), &appData}, {QStringLiteral("writes"), &writes},
                                                         {QStringLiteral("shares"), &shares}};
    bool restored = false;
    if (QFile kept(dataFile); !dataFile.isEmpty() && kept.open(QIODevice::ReadOnly)) {
        const QJsonObject all = QJsonDocument::fromJson(kept.readAll()).object();
        if (all.contains(QStringLiteral("server"))) {
            server.restore(all.value(QStringLiteral("server")).toObject());
            for (const auto& [name, role] : keptRoles) role->restore(all.value(name).toObject());
            restored = true;
        } else {
            std::fprintf(stderr, "%s does not read as the stand-in's state; starting afresh\n", qPrintable(dataFile));
        }
    }
    // Written at once, before the answer of the request that changed it goes out: a write the
    // client was told of is on the disk whatever stops the stand-in next (the try-out stops it
    // with a signal, which leaves no time to write).
    const auto saveNow = [&] {
        if (dataFile.isEmpty()) return;
        QJsonObject all{{QStringLiteral("server"), server.saved()}};
        for (const auto& [name, role] : keptRoles) all.insert(name, role->saved());
        // Keys and item bodies: readable by the owner only.
        QSaveFile out(dataFile);
        if (!out.open(QIODevice::WriteOnly)) return;
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        out.write(QJsonDocument(all).toJson(QJsonDocument::Compact));
        if (!out.commit()) std::fprintf(stderr, "cannot write %s\n", qPrintable(dataFile));
    };
    server.setOnChange(saveNow);
    // A pairing the Safe approves by itself changes what it holds outside any request.
    pairing.setOnPaired([&safe, &saveNow](const QString& appToken) {
        safe.pair(appToken);
        saveNow();
    });
    if (args.isSet(demoOpt) && !restored) {
        records.control({{QStringLiteral("cmd"), QStringLiteral("records_put")}, {QStringLiteral("records"), PeerDemoVault::specs()}});
        // A second account, with a Safe of its own, shares one of its notes with this user: it
        // waits in the inbox until accepted.
        shares.control(PeerDemoVault::secondAccount());
        shares.control({{QStringLiteral("cmd"), QStringLiteral("account_share")},
                        {QStringLiteral("owner_safe_id"), PeerDemoVault::secondAccountSafeId},
                        {QStringLiteral("file_id"), PeerDemoVault::sharedNoteId},
                        {QStringLiteral("recipient_safe_id"), safe.safeId()},
                        {QStringLiteral("perm"), QStringLiteral("r")}});
    }
    if (seedCount > 0 && !restored)
        records.control({{QStringLiteral("cmd"), QStringLiteral("records_put")},
                         {QStringLiteral("records"), PeerSeed::passwords(seedCount)}});
    PeerUpdateFeed updates;
    if (args.isSet(updateOpt)) {
        QFile file(args.value(updateOpt));
        if (!file.open(QIODevice::ReadOnly) || updates.listen() == 0) {
            std::fprintf(stderr, "cannot serve the update file %s\n", qPrintable(args.value(updateOpt)));
            return 1;
        }
        updates.setRelease(QString::number(PeerUpdateFeed::trialBuild), QStringLiteral("99.0.0"), file.readAll());
    }
    if (!args.isSet(noConfigOpt)) {
        const QString dir = args.isSet(dirOpt)
                                ? args.value(dirOpt)
                                : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                      + QStringLiteral("/Mirvanta");
        if (!writeConfig(dir, port, server)) {
            std::fprintf(stderr, "cannot write %s/server.ini\n", qPrintable(dir));
            return 1;
        }
        if (args.isSet(updateOpt)) {
            QSettings ini(dir + QStringLiteral("/server.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("update/feedURL"), updates.feedUrl());
            ini.setValue(QStringLiteral("update/publicKey"), QString::fromLatin1(updates.publicKey().toBase64()));
        }
        std::fprintf(stderr, "server keys written to %s/server.ini\n", qPrintable(dir));
    }
    if (!restored) saveNow();
    std::printf("listening 127.0.0.1:%u\n", unsigned(port));
    std::fflush(stdout);
    return app.exec();
}
