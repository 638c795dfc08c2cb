/*
 * Answers HTTP requests on a loopback port picked by the system, using the status and body set at
 * that moment and ignoring the path. Bytes collect in one buffer, shared by all connections, until
 * the blank line ending the headers, so requests must come one at a time.
 */
#include "FeedServer.h"

#include <QTcpSocket>

FeedServer::FeedServer()
{
    server.listen(QHostAddress::LocalHost);
    connect(&server, &QTcpServer::newConnection, this, [this] {
        QTcpSocket* socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            received += socket->readAll();
            if (!received.contains("\r\n\r\n"))
                return;
            requestLines.append(received.left(received.indexOf("\r\n")));
            received.clear();
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/rss+xml\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
}

QString FeedServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(server.serverPort());
}
