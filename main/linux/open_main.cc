// tessavant-open: the open command of tessavant-computer-use on Linux, installed beside it.
//
//   tessavant-open -a NAME   launches the desktop entry (of $XDG_DATA_HOME/applications and
//                            $XDG_DATA_DIRS/*/applications) whose name, else whose id without
//                            ".desktop", is NAME ignoring case; field codes are expanded by GLib,
//                            no shell runs. None: "No application named NAME was found.",
//                            status 1.
//   tessavant-open TARGET    runs xdg-open TARGET: its status and standard error are ours.
// Anything else: a usage line, status 1.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// `a` and `b` equal ignoring case.
bool same_ignoring_case(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  gchar* folded_a = g_utf8_casefold(a, -1);
  gchar* folded_b = g_utf8_casefold(b, -1);
  const bool same = std::strcmp(folded_a, folded_b) == 0;
  g_free(folded_a);
  g_free(folded_b);
  return same;
}

// The id of an entry without its ".desktop".
std::string bare_id(GAppInfo* app) {
  const char* id = g_app_info_get_id(app);
  std::string bare = id != nullptr ? id : "";
  const std::string suffix = ".desktop";
  if (bare.size() > suffix.size() && bare.ends_with(suffix))
    bare.resize(bare.size() - suffix.size());
  return bare;
}

int launch(const char* name) {
  GList* all = g_app_info_get_all();
  GAppInfo* chosen = nullptr;
  for (GList* at = all; at != nullptr && chosen == nullptr; at = at->next) {
    if (same_ignoring_case(g_app_info_get_name(G_APP_INFO(at->data)), name))
      chosen = G_APP_INFO(at->data);
  }
  for (GList* at = all; at != nullptr && chosen == nullptr; at = at->next) {
    if (same_ignoring_case(bare_id(G_APP_INFO(at->data)).c_str(), name))
      chosen = G_APP_INFO(at->data);
  }
  int status = 0;
  if (chosen == nullptr) {
    std::fprintf(stderr, "No application named %s was found.\n", name);
    status = 1;
  } else {
    GError* error = nullptr;
    if (!g_app_info_launch(chosen, nullptr, nullptr, &error)) {
      std::fprintf(stderr, "%s\n", error != nullptr ? error->message : "It could not be started.");
      g_clear_error(&error);
      status = 1;
    }
  }
  g_list_free_full(all, g_object_unref);
  return status;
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
