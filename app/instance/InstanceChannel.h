// A file handed from a second start to the running instance.
//
// The instance that holds the lock listens on "kelva25.socket" beside it, in
// the private runtime folder (0700, ours). A second start with a file
// connects, sends the file's absolute path and a newline, and reads one line
// back: "OK" when the running instance took it, "REFUSED" when not. A start
// without a file sends an empty line: the running instance comes to the
// front of the desktop and answers "OK". The
// server takes one line from a peer of the same user, and passes on nothing
// but the absolute path of an existing regular file, at most
// kMaxHandedPathBytes long; anything else is refused and the connection
// closed.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <string>

namespace kv::shell {

inline constexpr int kMaxHandedPathBytes = 4096;  // PATH_MAX on Linux

// The socket's path in the runtime folder `folder`.
std::string InstanceSocketPath(const std::string& folder);

// The server's check of one received line (without its newline): the path
// when it is an absolute path of an existing regular file, of at most
// kMaxHandedPathBytes bytes and without NUL bytes; empty otherwise.
std::string AcceptableHandedPath(const QByteArray& line);

class InstanceServer : public QObject {
  Q_OBJECT
 public:
  // A peer that has sent no whole line after `peerTimeoutMs` is dropped.
  explicit InstanceServer(QObject* parent = nullptr, int peerTimeoutMs = 2000);
  // Listens in `folder`. Only the lock holder calls this, so a socket file
  // that an ended run left behind is removed first. False when it cannot.
  bool Listen(const std::string& folder);
  bool Listening() const { return server_.isListening(); }

 signals:
  // A second start handed over `path` (native bytes, as given).
  void fileReceived(const std::string& path);
  // A second start without a file asked for the running window.
  void forwardRequested();

 private:
  void Serve();
  QLocalServer server_;
  int peerTimeoutMs_;
};

enum class HandOverResult {
  Taken,     // the running instance took the file
  Refused,   // it answered that it will not open it
  NoServer,  // nobody listens, or no answer in time
};

// The notice of a second start whose file the running instance refused: the
// file (a very long path shown by its two ends) and why it cannot be opened,
// in the system's words where it has them ("File name too long").
QString HandOverRefusal(const std::string& absolutePath);

// Asks the instance listening in `folder` to bring its window to the front
// (the empty line); Taken when it said it would.
HandOverResult AskRunningInstanceForward(const std::string& folder, int timeoutMs = 5000);

// Sends `absolutePath` (native bytes) to the instance listening in `folder`,
// waiting at most `timeoutMs` in all.
HandOverResult HandFileToRunningInstance(const std::string& folder, const std::string& absolutePath,
                                         int timeoutMs = 5000);

}  // namespace kv::shell
