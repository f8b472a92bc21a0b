#pragma once
// What the running host offers to code that drives it (the script mode): the frame, the plug-in's
// window and handlers, the message queue and the audit store. GUI thread unless noted.

#include "core/HostLink.h"
#include "host/MessageQueueControl.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace zel {

class HostSession {
 public:
  explicit HostSession(QString appFolder) : appFolder_(std::move(appFolder)) {}

  // Asks "Tessel_ZelBurnUi/GetWindowHandle" for window 0 now (0 when there is none).
  std::intptr_t WindowHandle() const;
  // The same handle as a widget; null when there is none.
  QWidget* Window() const { return reinterpret_cast<QWidget*>(WindowHandle()); }

  // A handler the plug-in registered, or null; cast to its signature from core/HostLink.h.
  HostFunction Handler(const char* name) const;

  // Delivers a policy payload (any length) on "Kolbar_BurnCd_Ctrl_Policy" through the queue's own
  // thread, and makes it the answer to later policy requests. Any thread.
  void DeliverPolicy(const QByteArray& payload) const;
  // Every push the plug-in made; waiting for the queue to drain.
  std::vector<mq::PushedMessage> PushedMessages() const;
  bool WaitQueueIdle(int milliseconds) const;

  // The folder of the host executable (the plug-in's application folder) and the audit store file.
  QString AppFolder() const { return appFolder_; }
  QString AuditStorePath() const;

 private:
  QString appFolder_;
};

}  // namespace zel
