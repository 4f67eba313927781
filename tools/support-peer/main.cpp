// mirvanta-support-peer: a local stand-in for the support host on 127.0.0.1 over plain HTTP.
//
//   mirvanta-support-peer [--port N] [--config-dir DIR] [--state-dir DIR]
//
// Port 0 (the default) lets the system choose; the first line on standard output is
// "listening 127.0.0.1:PORT". With --config-dir, the [support] origin of DIR/server.ini is
// pointed at this server (other groups of the file are left alone), so a client started with
// that settings file files its tickets here. With --state-dir, the tickets are kept in
// DIR/support-data.json across restarts.

#include "SupportPeer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QSettings>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mirvanta-support-peer"));

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Local stand-in for the Mirvanta support host"));
    args.addHelpOption();
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                               QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption dirOpt(QStringLiteral("config-dir"),
                              QStringLiteral("Folder of the server.ini whose [support] origin to set."),
                              QStringLiteral("dir"));
    QCommandLineOption stateOpt(QStringLiteral("state-dir"), QStringLiteral("Folder that keeps the tickets."),
                                QStringLiteral("dir"));
    args.addOptions({portOpt, dirOpt, stateOpt});
    args.process(app);

    SupportPeer server;
    if (args.isSet(stateOpt)) {
        const QString dir = args.value(stateOpt);
        QDir().mkpath(dir);
        if (const auto error = server.keepStateIn(dir + QStringLiteral("/support-data.json")))
            std::fprintf(stderr, "%s; starting afresh\n", qPrintable(*error));
    }
    const quint16 port = server.listen(QHostAddress::LocalHost, quint16(args.value(portOpt).toUInt()));
    if (port == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(args.value(portOpt)));
        return 1;
    }
    if (args.isSet(dirOpt)) {
        const QString dir = args.value(dirOpt);
        QDir().mkpath(dir);
        QSettings ini(dir + QStringLiteral("/server.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("support/origin"), QStringLiteral("http://127.0.0.1:%1").arg(port));
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            std::fprintf(stderr, "cannot write %s/server.ini\n", qPrintable(dir));
            return 1;
        }
    }
    std::printf("listening 127.0.0.1:%u\n", unsigned(port));
    std::fflush(stdout);
    return app.exec();
}
