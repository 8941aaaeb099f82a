// tessavant-open: the open command of tessavant-computer-use on Linux, installed beside it.
//
//   tessavant-open -a NAME   launches the desktop entry (of $XDG_DATA_HOME/applications and
//                            $XDG_DATA_DIRS/*/applications) whose name, else whose id without
//                            ".desktop", is NAME ignoring case; field codes are expanded by GLib,
//                            no shell runs. None: "No application named NAME was found.",
//                            status 1.
//   tessavant-open TARGET    runs xdg-open TARGET: its status and standard error are ours.
// Anything else: a usage line, status 1.
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "main/linux/desktop_entries.h"

namespace {

using namespace tessavant::computer_use::linux_os;

int launch(const char* name) {
  const std::optional<DesktopEntry> entry = find_entry(desktop_entries(), name);
  if (!entry) {
    std::fprintf(stderr, "No application named %s was found.\n", name);
    return 1;
  }
  GDesktopAppInfo* app = g_desktop_app_info_new(entry->id.c_str());
  GError* error = nullptr;
  const bool launched =
      app != nullptr && g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &error);
  if (!launched) {
    std::fprintf(stderr, "%s\n", error != nullptr ? error->message : "It could not be started.");
    g_clear_error(&error);
  }
  if (app != nullptr) g_object_unref(app);
  return launched ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "-a") == 0) return launch(argv[2]);
  if (argc == 2 && argv[1][0] != '-') {
    execlp("xdg-open", "xdg-open", argv[1], static_cast<char*>(nullptr));
    std::perror("xdg-open");
    return 1;
  }
  std::fprintf(stderr, "usage: tessavant-open -a NAME | tessavant-open TARGET\n");
  return 1;
}
