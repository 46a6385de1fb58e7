#include "app/nyEndSignalWatch.h"

#include <QSocketNotifier>

#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "comms/nyDbs.h"
#include "desktop/shell/nyDesktops.h"
#include "platform/core/EndSignals.h"
#include "platform/loop/EventLoop.h"

namespace ny {

namespace {

void EndOnSignal(EventLoop& Loop, int Signal) {
  nyTrace("Ending on " + EndSignalName(Signal));
  // First of all a database call that waits is cancelled, and what the
  // ending still asks of a database server waits a moment at most.
  nyDbEnding();
  const int code = 128 + Signal;
  if (!nyDesktopFormEnd(code)) {
    nyAppTerminate();
    Loop.quit(code);
  }
}

}  // namespace

TNyEndSignalWatch::TNyEndSignalWatch(EventLoop& Loop) {
  const int fd = EndSignalDescriptor();
  if (fd < 0) return;
  Notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  // The ending is the loop's work: a wait that holds it (a read of the
  // page) sees none of the program run inside it, neither the logout nor
  // the views' close handlers; it runs once that wait is over.
  QObject::connect(Notifier_.get(), &QSocketNotifier::activated, [&Loop] {
    if (const int signal = TakeEndSignal()) Loop.post([&Loop, signal] { EndOnSignal(Loop, signal); });
  });
}

TNyEndSignalWatch::~TNyEndSignalWatch() = default;

}  // namespace ny
