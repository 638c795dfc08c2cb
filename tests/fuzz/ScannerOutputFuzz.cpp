// The scanner's handling of clamscan's output: finding lines (joined up
// when a path holds line feeds), progress lines, the old-definitions
// warning and the lines about items the engine could not scan.
//
// Input: the first byte chooses the size of each read; the rest up to the
// first NUL byte is the output stream, what follows it the error stream.

#include "QVScanner.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

class Owner : public QVScannerDelegate {
public:
    std::optional<QStringList> obtainFilesForSavedSearchAtPath(const QString&) override
    {
        return std::nullopt;
    }
    void scanStarted() override { }
    void scanFinishedWithStatus(int) override { }
    void scanCrashed(const QString&) override { }
    void infectionFound(const QString& line) override
    {
        // Every finding the scanner passes on is a whole " FOUND" line.
        if (!line.endsWith(QLatin1String(" FOUND")))
            std::abort();
    }
    bool engineSupportsFileListFlag() override { return true; }
    bool quarantineFiles() override { return false; }
    bool scanEmailFiles() override { return false; }
    bool logScans() override { return false; }
    bool suppressSummary() override { return true; }
    bool useClamd() override { return false; }
    QStringList exclusionStrings() override { return {}; }
    QStringList exclusionStringsForRootVolScan() override { return {}; }
    QString enginePath() override { return {}; }
    QString pathToScanLog() override { return {}; }
    QStringList pathsToScan() override { return {}; }
    QString quarantineLocation() override { return {}; }
    QString additionalCmdArgs() override { return {}; }
    bool wantScanStatusUpdates() override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_scanner_output";
    static char* argv[] = { name, nullptr };
    static QCoreApplication application(argc, argv);
    static Owner owner;
    static QVScanner scanner(&owner);
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype nul = input.indexOf('\0');
    const QByteArray output = nul < 0 ? input : input.left(nul);
    const QByteArray errors = nul < 0 ? QByteArray() : input.mid(nul + 1);
    scanner.handleRecordedOutput(
        { QStringLiteral("/tmp"), QStringLiteral("/scan") }, output, errors, 1 + data[0] % 64);
    QCoreApplication::sendPostedEvents();
    return 0;
}
