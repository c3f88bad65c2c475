// Sleep and wake on Linux, through logind (org.freedesktop.login1) on the
// system bus: its PrepareForSleep signal, and an "idle" inhibitor, which
// logind keeps while the descriptor it hands out stays open.
#include <QDBusConnection>
#include <QDBusReply>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>
#include <QObject>
#include <memory>

#include "framework/application.h"
#include "framework/ui/power.h"

namespace {

const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";

class SleepWatch : public QObject {
  Q_OBJECT

 public slots:
  void PrepareForSleep(bool sleeping) {
    if (!sleeping && Application != nullptr) Application->Resumed();
  }
};

// Whether there is a system bus to ask: named by DBUS_SYSTEM_BUS_ADDRESS, or
// the standard socket. A machine without one (a container, a bare X
// session) is not asked at all, which costs nothing and leaves nothing
// behind in the bus library.
bool HaveSystemBus() {
  return qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS") ||
         QFileInfo::exists(QStringLiteral("/var/run/dbus/system_bus_socket"));
}

SleepWatch* sleep_watch = nullptr;
std::unique_ptr<QDBusUnixFileDescriptor> inhibitor;

}  // namespace

bool WatchSystemResume() {
  if (sleep_watch != nullptr) return true;
  if (!HaveSystemBus()) return false;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  auto* watch = new SleepWatch;
  if (!bus.connect(kService, kPath, kManager, "PrepareForSleep", watch, SLOT(PrepareForSleep(bool)))) {
    delete watch;
    return false;
  }
  sleep_watch = watch;  // for the life of the process
  return true;
}

bool KeepSystemAwake(bool on) {
  if (!on) {
    inhibitor.reset();  // closing the descriptor ends the inhibitor
    return false;
  }
  if (inhibitor != nullptr) return true;
  if (!HaveSystemBus()) return false;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, "Inhibit");
  call << QStringLiteral("idle") << QStringLiteral("Tervolin")
       << QStringLiteral("Relaying the quote in the trading hours") << QStringLiteral("block");
  // A bounded wait: logind answers at once, a bus without it at its time-out.
  QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
  if (!reply.isValid() || !reply.value().isValid()) return false;
  inhibitor = std::make_unique<QDBusUnixFileDescriptor>(reply.value());
  return true;
}

#include "qt_power.moc"
