// X11Screens: the capture service of an X display. The displays are its monitors; the windows are
// the window manager's clients (_NET_CLIENT_LIST) and mapped override-redirect windows, numbered
// by their XIDs. A capture that leaves windows out composes the picture from the windows' own
// pixmaps (Composite), bottom to top, over the root's background pixmap; one that leaves nothing
// out reads the screen. The pointer is never in the picture.
#pragma once

#include <memory>
#include <mutex>

#include "main/platform/screens.h"
#include "main/x11/connection.h"

namespace tessavant::computer_use {

class X11Screens final : public Screens {
 public:
  explicit X11Screens(X11Connection& connection) : connection_(connection) {}

  quom::Result<ShareableContent, Failure> shareable_content() override;
  // Fails with the service's size messages, "The display is no longer connected." for a display
  // gone since it was listed, "The X display's visual is not supported." for anything but
  // TrueColor at depth 24 or 32, or the connection's failure.
  quom::Result<RgbImage, Failure> capture(const ContentFilter& filter,
                                          const CaptureConfiguration& configuration) override;

 private:
  // Redirects the root's children once per link, so that each has a pixmap of its own.
  bool redirect(const std::shared_ptr<X11Link>& link);

  X11Connection& connection_;
  std::mutex redirected_mutex_;
  std::weak_ptr<X11Link> redirected_;
};

}  // namespace tessavant::computer_use
