#include "main/linux/desktop_entries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace tessavant::computer_use::linux_os {

std::string DesktopEntry::bare_id() const {
  constexpr std::string_view suffix = ".desktop";
  if (id.size() > suffix.size() && id.ends_with(suffix))
    return id.substr(0, id.size() - suffix.size());
  return id;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  gchar* folded_a = g_utf8_casefold(a.data(), static_cast<gssize>(a.size()));
  gchar* folded_b = g_utf8_casefold(b.data(), static_cast<gssize>(b.size()));
  const bool same = g_strcmp0(folded_a, folded_b) == 0;
  g_free(folded_a);
  g_free(folded_b);
  return same;
}

std::vector<DesktopEntry> desktop_entries() {
  std::vector<DesktopEntry> entries;
  GList* all = g_app_info_get_all();
  for (GList* at = all; at != nullptr; at = at->next) {
    GAppInfo* app = G_APP_INFO(at->data);
    DesktopEntry entry;
    if (const char* id = g_app_info_get_id(app)) entry.id = id;
    if (const char* name = g_app_info_get_name(app)) entry.name = name;
    if (const char* executable = g_app_info_get_executable(app)) entry.executable = executable;
    entry.shown = g_app_info_should_show(app);
    if (G_IS_DESKTOP_APP_INFO(app)) {
      if (const char* wm_class = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(app)))
        entry.startup_wm_class = wm_class;
    }
    entries.push_back(std::move(entry));
  }
  g_list_free_full(all, g_object_unref);
  return entries;
}

std::optional<DesktopEntry> find_entry(const std::vector<DesktopEntry>& entries,
                                       std::string_view name) {
  for (const DesktopEntry& entry : entries) {
    if (same_ignoring_case(entry.name, name)) return entry;
  }
  for (const DesktopEntry& entry : entries) {
    if (same_ignoring_case(entry.bare_id(), name)) return entry;
  }
  return std::nullopt;
}

}  // namespace tessavant::computer_use::linux_os
