/*
 * Backs the startup helpers, one running copy per folder, and the bridge from POSIX signals to Qt
 * signals. TSingleInstance::Start first asks an existing copy to restore itself through a local
 * socket; only when none answers does it listen there, and later copies' "restore" lines become
 * restoreRequested. TShutdownSignals keeps a socket pair in the file-wide gSignalPipe: the signal
 * handler writes one byte per signal to its write end, and a notifier on the read end calls
 * OnReadable on the main thread, which drains the bytes through TakePending. That shared pair is
 * why the constructor refuses a second instance.
 */
#include "ui/AppShell.h"

#include "platform/text/Text.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

namespace mv::ui {

bool PrepareHeadless() {
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    // A set display means a window system is there; only when both are empty or unset does the
    // program run headless, keeping any platform already named.
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return false;
    if (!set("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}

bool HasDebugArgument(int argc, char** argv) {
    if (argc < 2 || argv[1] == nullptr) return false;
    const char* a = argv[1];
    return text::EqualsNoCase(a, "/debug") || text::EqualsNoCase(a, "-debug") || text::EqualsNoCase(a, "--debug");
}

// --- TSingleInstance ---------------------------------------------------------

TSingleInstance::TSingleInstance(QString name, QObject* parent)
    : QObject(parent), FName(std::move(name)) {}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::NameFor(const std::string& appDir) {
    // The user id and the first 12 hex digits of the folder's SHA-1 give each user and folder a
    // name of its own.
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(appDir), QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("mvscheduler-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool TSingleInstance::SendRestore() const {
    QLocalSocket socket;
    socket.connectToServer(FName);
    // No answer within one second counts as no running copy.
    if (!socket.waitForConnected(1000)) return false;
    socket.write(kRestoreCommand);
    socket.write("\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

bool TSingleInstance::Start() {
    if (SendRestore()) return false;
    FServer = new QLocalServer(this);
    // Only the same user may connect.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(FName)) {
        // A socket file left by a copy that crashed: nobody answered above,
        // so it is stale.
        QLocalServer::removeServer(FName);
        // Still true: this copy runs, only without the restore channel.
        if (!FServer->listen(FName)) return true;  // runs without the restore channel
    }
    connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
    return true;
}

void TSingleInstance::OnNewConnection() {
    // One newConnection may stand for several waiting clients, so all are taken.
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray line = socket->readAll().trimmed();
            if (line == kRestoreCommand) emit restoreRequested();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// --- TShutdownSignals --------------------------------------------------------

namespace {

int gSignalPipe[2] = {-1, -1};

extern "C" void OnShutdownSignal(int sig) {
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    // The write end is non-blocking: with the pipe full the byte is dropped rather than the
    // handler blocking.
    [[maybe_unused]] const auto n = ::write(gSignalPipe[1], &b, 1);
    errno = saved;
}

}  // namespace

TShutdownSignals::TShutdownSignals(QObject* parent) : QObject(parent) {
    if (gSignalPipe[0] >= 0) throw std::logic_error("TShutdownSignals exists already");
    // Non-blocking so that TakePending's loop ends once the pipe is empty; close-on-exec keeps
    // child processes from inheriting it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalPipe) != 0)
        throw std::runtime_error(std::string("Cannot create the signal pipe: ") + std::strerror(errno));
    FNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TShutdownSignals::OnReadable);
    struct sigaction sa {};
    sa.sa_handler = OnShutdownSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGUSR1, &sa, nullptr);
}

TShutdownSignals::~TShutdownSignals() {
    // The handlers go first, so no late signal writes to a closed descriptor.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGUSR1, SIG_DFL);
    delete FNotifier;
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
}

void TShutdownSignals::Simulate(int signalNumber) {
    if (gSignalPipe[1] >= 0) OnShutdownSignal(signalNumber != 0 ? signalNumber : SIGTERM);
}

int TShutdownSignals::TakePending() {
    unsigned char b = 0;
    int last = 0;
    // Drains every byte until read fails on the empty pipe. Bytes SIGINT, SIGUSR1, SIGTERM set
    // FConfirmPending and return SIGTERM, the last shutdown signal.
    while (::read(gSignalPipe[0], &b, 1) == 1) {
        if (b == SIGUSR1)
            FConfirmPending = true;
        else
            last = b;
    }
    return last;
}

void TShutdownSignals::OnReadable() {
    const int last = TakePending();
    // The flag is cleared as it is read, so each confirmation is announced once.
    if (std::exchange(FConfirmPending, false)) emit clockConfirmRequested();
    if (last != 0) emit shutdownRequested(last);
}

}  // namespace mv::ui
