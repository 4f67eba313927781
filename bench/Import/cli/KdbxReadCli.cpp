// The client's KDBX reader as a program of its own, so that the benchmark compares a whole
// process with a whole process: reads the file named on the command line with the password from
// standard input, and prints the number of entries.

#include "Import/ImportErrors.h"
#include "Import/ImportLimits.h"
#include "Import/KdbxParser.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<void> readAll(QString path, QString password, int* exitCode)
{
    try {
        const QByteArray data = readFileCapped(path, ImportLimits::kdbxFileCap);
        const auto entries = co_await KdbxParser::parseEntries(data, password);
        std::printf("%lld\n", static_cast<long long>(entries.size()));
        *exitCode = 0;
    } catch (const KdbxErr& e) {
        std::fprintf(stderr, "%s\n", e.errorDescription().toUtf8().constData());
    } catch (...) {
        std::fprintf(stderr, "read failed\n");
    }
    QCoreApplication::exit(*exitCode);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (argc != 2) {
        std::fprintf(stderr, "usage: kdbx_read_cli FILE < password\n");
        return 2;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) return 2;
    QByteArray line = in.readLine();
    if (line.endsWith('\n')) line.chop(1);
    const QString password = QString::fromUtf8(line);
    int exitCode = 1;
    QTimer::singleShot(0, [&] { readAll(QString::fromLocal8Bit(argv[1]), password, &exitCode); });
    return app.exec();
}
