/*
 * Passes a file path, or an empty line, from a second start to the running instance over a local
 * socket. The sending side blocks, with one time budget for connecting, writing and reading the
 * reply; the receiving side works from the event loop and gathers the line piece by piece. Serve()
 * answers first and emits its signal afterwards through a queued call. A refusal carries no
 * reason, so HandOverRefusal() works one out anew from the path.
 */
#include "app/instance/InstanceChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kv::shell {

namespace {

bool SameUser(qintptr fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // The kernel supplies the credentials, so the peer has no say in them. A socket already closed
  // has descriptor -1: getsockopt fails, and that counts as another user.
  return getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

}  // namespace

std::string InstanceSocketPath(const std::string& folder) { return folder + "/kelva25.socket"; }

std::string AcceptableHandedPath(const QByteArray& line) {
  // The NUL test matters because stat() stops at the first NUL: "/a\0b" would be checked as "/a"
  // but returned whole.
  if (line.isEmpty() || line.size() > kMaxHandedPathBytes || line[0] != '/' || line.contains('\0')) return {};
  const std::string path(line.constData(), static_cast<size_t>(line.size()));
  struct stat st {};
  // stat() follows symbolic links, so a link to a regular file passes and is returned under the
  // link's own name.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return path;
}

InstanceServer::InstanceServer(QObject* parent, int peerTimeoutMs) : QObject(parent), peerTimeoutMs_(peerTimeoutMs) {
  // The option takes effect only when set before listen().
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::Serve);
}

bool InstanceServer::Listen(const std::string& folder) {
  if (folder.empty()) return false;
  const QString path = QFile::decodeName(QByteArray::fromStdString(InstanceSocketPath(folder)));
  // listen() fails while a socket file is in the way. The removal would also unlink the socket of
  // a live server, hence the need to hold the lock first.
  QLocalServer::removeServer(path);
  return server_.listen(path);
}

void InstanceServer::Serve() {
  while (QLocalSocket* peer = server_.nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    if (!SameUser(peer->socketDescriptor())) {
      peer->abort();
      peer->deleteLater();
      continue;
    }
    // Runs from the connection, not from the last byte, so a slow trickle does not prolong it.
    // With the peer as context the timer dies with the peer.
    QTimer::singleShot(peerTimeoutMs_, peer, [peer] {
      peer->abort();
      peer->deleteLater();
    });
    // The handler may run several times after Serve() has returned, so its state is shared on the
    // heap and goes when the connection goes.
    auto line = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    connect(peer, &QLocalSocket::readyRead, peer, [this, peer, line, answered] {
      if (*answered) {
        peer->readAll();
        return;
      }
      // Never more than one path and its newline, whatever the peer sends.
      line->append(peer->read(kMaxHandedPathBytes + 2 - line->size()));
      const qsizetype end = line->indexOf('\n');
      // 4096 bytes may still be waiting for their newline; 4097 without one are too long and go on
      // to be refused. So the read above asks for at least 2 bytes each time.
      if (end < 0 && line->size() <= kMaxHandedPathBytes) return;  // the rest is still coming
      *answered = true;
      // The newline must be the last byte received: "/a\nb" has end 2 but size 4, so it is
      // refused, not cut short.
      const bool whole = end == line->size() - 1 && peer->bytesAvailable() == 0;
      // An empty line: a start without a file asks the running one to come forward.
      if (whole && end == 0) {
        peer->write("OK\n");
        peer->disconnectFromServer();
        QMetaObject::invokeMethod(this, [this] { emit forwardRequested(); }, Qt::QueuedConnection);
        return;
      }
      std::string path;
      if (whole) path = AcceptableHandedPath(line->left(end));
      // "OK" means only that the path passed the check; how the opening goes is not reported back.
      peer->write(path.empty() ? "REFUSED\n" : "OK\n");
      peer->disconnectFromServer();
      // Outside the socket's own handler: opening may run a modal loop.
      if (!path.empty())
        QMetaObject::invokeMethod(this, [this, path] { emit fileReceived(path); }, Qt::QueuedConnection);
    });
  }
}

QString HandOverRefusal(const std::string& absolutePath) {
  QString reason;
  struct stat st {};
  if (absolutePath.size() > static_cast<size_t>(kMaxHandedPathBytes))
    reason = QString::fromLocal8Bit(std::strerror(ENAMETOOLONG));
  else if (stat(absolutePath.c_str(), &st) != 0)
    reason = QString::fromLocal8Bit(std::strerror(errno));
  else if (S_ISDIR(st.st_mode))
    reason = QString::fromLocal8Bit(std::strerror(EISDIR));
  else if (!S_ISREG(st.st_mode))
    reason = QStringLiteral("it is not a regular file");
  else
    reason = QStringLiteral("the running Kelvara did not take it");
  QString shown = QFile::decodeName(QByteArray::fromStdString(absolutePath));
  constexpr qsizetype kEnd = 60;  // characters kept at each end of a long path
  // Up to 180 characters are shown whole; 181 become 60 + 1 + 60 = 121.
  if (shown.size() > 3 * kEnd) shown = shown.left(kEnd) + QChar(0x2026) + shown.right(kEnd);
  return QStringLiteral("The file ") + shown + QStringLiteral(" cannot be opened: ") + reason + QLatin1Char('.');
}

HandOverResult AskRunningInstanceForward(const std::string& folder, int timeoutMs) {
  return HandFileToRunningInstance(folder, std::string(), timeoutMs);
}

HandOverResult HandFileToRunningInstance(const std::string& folder, const std::string& absolutePath,
                                         int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  // Never below 1: Qt's wait functions take -1 as "wait without limit", which an overrun budget
  // could otherwise produce.
  auto left = [&] { return std::max<int>(1, timeoutMs - static_cast<int>(clock.elapsed())); };
  const QString server = QFile::decodeName(QByteArray::fromStdString(InstanceSocketPath(folder)));
  QLocalSocket socket;
  // The running instance listens right after taking the lock; a start in
  // between finds no socket yet, so it tries again for a while.
  for (;;) {
    socket.connectToServer(server);
    if (socket.waitForConnected(left())) break;
    // Retries stop after half the budget, 2500 of 5000 ms, which leaves the rest for the write and
    // the reply.
    if (clock.elapsed() > timeoutMs / 2) return HandOverResult::NoServer;
    QThread::msleep(50);
  }
  QByteArray message = QByteArray::fromStdString(absolutePath);
  message += '\n';
  socket.write(message);
  if (!socket.waitForBytesWritten(left())) return HandOverResult::NoServer;
  QByteArray reply;
  while (!reply.contains('\n') && clock.elapsed() < timeoutMs) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left())) break;
    reply += socket.read(16);
  }
  // Picks up bytes still buffered when the loop ended. The reply must match exactly, so any
  // surplus byte gives NoServer.
  reply += socket.read(16);
  if (reply == "OK\n") return HandOverResult::Taken;
  if (reply == "REFUSED\n") return HandOverResult::Refused;
  return HandOverResult::NoServer;
}

}  // namespace kv::shell
