/*
 * Builds the text of three scan logs and writes them into one folder: a compressed older log, the
 * live log and the agent's log. mainScan lays out one complete scan; writeHistoryLogs joins its
 * output to scans of other shapes and returns the two uncompressed paths, scan.log first. `home`
 * is only text inside the logs, so it need not exist.
 */
#pragma once

// Scan logs as the programs write them, for the history window's test and
// pictures: two scans of the main application (one in a rotated archive),
// a scheduled scan of Kalendo, the watching agent's scans.
#include "Bzip2.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QString>

// `places` comes without a closing newline, `results` with one after each line. The counts are
// printed as passed, not counted from `results`, so the caller has to keep them in step.
inline QByteArray mainScan(const char* date, const QByteArray& places, const QByteArray& results, int scanned,
    int infected, const char* end, int status)
{
    return QByteArray(79, '-') + "\n" + date + "\nItems to be scanned:\n" + places + "\n\n" + results
        + "\n----------- SCAN SUMMARY -----------\nKnown viruses: 8697521\nEngine version: 1.4.6\n"
          "Scanned directories: 12\nScanned files: "
        + QByteArray::number(scanned) + "\nInfected files: " + QByteArray::number(infected)
        + "\nTime: 41.320 sec (0 m 41 s)\nEnd of scan: " + end + ", exit status " + QByteArray::number(status)
        + "\n\n";
}

// Writes the logs below `logs`; answers the two live logs.
inline QStringList writeHistoryLogs(const QString& logs, const QString& home)
{
    QDir().mkpath(logs);
    const QByteArray h = home.toUtf8();
    const QByteArray older = mainScan("2027-01-02 09:12:04 +0000", h + "/Downloads",
        h + "/Downloads/invoice-2024.pdf.exe: Win.Trojan.Agent-1234 FOUND\n" + h
            + "/Downloads/setup.zip: Win.Dropper.Generic-9 FOUND\n",
        318, 2, "2027-01-02 09:12:45 +0000", 1);
    TestEnvironment::writeFile(logs + "/scan.log.0.bz2", Bzip2::compress(older));
    // Three scans in one file, oldest first: a clean one, a scheduled one with a single finding
    // and exit status 1, and one that has no summary and ends with exit status 15.
    const QByteArray live = mainScan("2027-01-03 17:40:10 +0000", h + "/Documents\n" + h + "/Desktop", "",
                                1204, 0, "2027-01-03 17:42:18 +0000", 0)
        + "\n\n" + QByteArray(79, '-') + "\n2027-01-04 02:00:00 +0000 Scheduled scan of: " + h
        + "\n\n-------------------------------------------------------------------------------\n\n" + h
        + "/Music/old.mp3.scr: Win.Worm.Mydoom-22 FOUND\n\n----------- SCAN SUMMARY -----------\n"
          "Scanned files: 20512\nInfected files: 1\nTime: 512.004 sec (8 m 32 s)\nEnd of scan: "
          "2027-01-04 02:08:32 +0000, exit status 1\n"
        + QByteArray(79, '-') + "\n2027-01-04 10:15:00 +0000\nItems to be scanned:\n" + h + "/Pictures\n\n"
        + h + "/Pictures/a.jpg: OK\nEnd of scan: 2027-01-04 10:15:02 +0000, exit status 15\n\n";
    TestEnvironment::writeFile(logs + "/scan.log", live);
    const QByteArray agent = "2027-01-04 11:02:31 +0000\n" + h
        + "/Downloads/eicar.com: Eicar-Test-Signature FOUND\nEnd of scan: 2027-01-04 11:02:31 +0000, exit "
          "status 1\n\n"
          "2027-01-04 11:20:07 +0000\n"
        + h + "/Downloads/report.odt: OK\nEnd of scan: 2027-01-04 11:20:07 +0000, exit status 0\n\n";
    TestEnvironment::writeFile(logs + "/sentry.log", agent);
    return { logs + "/scan.log", logs + "/sentry.log" };
}
