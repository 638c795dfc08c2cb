#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

// An update feed, served on the loopback address by the test itself; it
// keeps the request line of every request it answers.
class FeedServer : public QObject {
public:
    QByteArray status = "200 OK";
    QByteArray body;
    QList<QByteArray> requestLines;

    FeedServer();
    QString url() const;

private:
    QTcpServer server;
    QByteArray received;
};
