// tessavant-open: the open command of tessavant-computer-use on Linux, installed beside it.
//
//   tessavant-open -a NAME   launches the desktop entry (of $XDG_DATA_HOME/applications and
//                            $XDG_DATA_DIRS/*/applications) whose name, else whose id without
//                            ".desktop", is NAME ignoring case; field codes are expanded by GLib,
//                            no shell runs. None: "No application named NAME was found.",
//                            status 1.
//   tessavant-open TARGET    opens the URL or absolute path TARGET with the application the
//                            desktop sets for its scheme or its file's type, as GLib finds it.
// Anything else: a usage line, status 1. A failure is one line on standard error, status 1.
//
// It ends as soon as the application is started. The application gets /dev/null as its standard
// streams: the caller reads this command's standard error to its end, which an application that
// kept it would hold off until the application ended.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "main/linux/desktop_entries.h"

namespace {

using namespace tessavant::computer_use::linux_os;

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// An application the session bus starts is asked to open over the bus, and the bus drops that
// message when its sender has gone before the application owns its name: the application is
// started first, and the message has left before this process ends.
bool start_on_bus(GDesktopAppInfo* app, GError** error) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
  if (bus == nullptr) return false;
  std::string id = g_app_info_get_id(G_APP_INFO(app));
  if (id.ends_with(".desktop")) id.resize(id.size() - std::strlen(".desktop"));
  GVariant* started = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "StartServiceByName", g_variant_new("(su)", id.c_str(), 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  if (started != nullptr) g_variant_unref(started);
  g_object_unref(bus);
  return started != nullptr;
}

void flush_bus() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
}

// Starts `app` on `uris` (none: the application alone) with /dev/null as its standard streams.
bool launch_detached(GAppInfo* app, GList* uris, GError** error) {
  if (!G_IS_DESKTOP_APP_INFO(app)) return g_app_info_launch_uris(app, uris, nullptr, error);
  GDesktopAppInfo* desktop = G_DESKTOP_APP_INFO(app);
  const bool on_bus = g_desktop_app_info_get_boolean(desktop, "DBusActivatable");
  if (on_bus && !start_on_bus(desktop, error)) return false;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, std::strerror(errno));
    return false;
  }
  const bool launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
      desktop, uris, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, null, null,
      null, error);
  ::close(null);
  if (launched && on_bus) flush_bus();
  return launched;
}

int launch(const char* name) {
  const std::optional<DesktopEntry> entry = find_entry(desktop_entries(), name);
  if (!entry) return fail(std::string("No application named ") + name + " was found.");
  GDesktopAppInfo* app = g_desktop_app_info_new(entry->id.c_str());
  if (app == nullptr) return fail("It could not be started.");
  GError* error = nullptr;
  const bool launched = launch_detached(G_APP_INFO(app), nullptr, &error);
  g_object_unref(app);
  if (launched) return 0;
  const std::string message = error->message;
  g_error_free(error);
  return fail(message);
}

// The application for `file`: the scheme's handler for a URL, else the one for the file's type.
GAppInfo* handler_of(GFile* file, std::string& why_not) {
  if (!g_file_is_native(file)) {
    char* scheme = g_file_get_uri_scheme(file);
    GAppInfo* app = scheme != nullptr ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
    if (app == nullptr)
      why_not = std::string("No application opens ") + (scheme ? scheme : "such") + ": addresses.";
    g_free(scheme);
    return app;
  }
  GError* error = nullptr;
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                      G_FILE_QUERY_INFO_NONE, nullptr, &error);
  if (info == nullptr) {
    why_not = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)
                  ? "No file or folder is there."
                  : error->message;
    g_error_free(error);
    return nullptr;
  }
  const char* type = g_file_info_get_content_type(info);
  GAppInfo* app = type != nullptr ? g_app_info_get_default_for_type(type, FALSE) : nullptr;
  if (app == nullptr)
    why_not = std::string("No application opens ") + (type ? type : "such") + " files.";
  g_object_unref(info);
  return app;
}

int open_target(const char* target) {
  GFile* file = g_file_new_for_commandline_arg(target);
  std::string why_not;
  GAppInfo* app = handler_of(file, why_not);
  if (app == nullptr) {
    g_object_unref(file);
    return fail(why_not);
  }
  char* uri = g_file_get_uri(file);
  GList uris{uri, nullptr, nullptr};
  GError* error = nullptr;
  const bool launched = launch_detached(app, &uris, &error);
  g_free(uri);
  g_object_unref(app);
  g_object_unref(file);
  if (launched) return 0;
  const std::string message = error->message;
  g_error_free(error);
  return fail(message);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "-a") == 0) return launch(argv[2]);
  if (argc == 2 && argv[1][0] != '-') return open_target(argv[1]);
  std::fprintf(stderr, "usage: tessavant-open -a NAME | tessavant-open TARGET\n");
  return 1;
}
