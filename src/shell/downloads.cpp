#include "shell/downloads.h"

#include <filesystem>
#include <iostream>
#include <string>

#include "shell/download_names.h"

namespace brivane::shell {

namespace {

std::filesystem::path download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// The empty file reserved for a download that failed is not left behind.
void on_failed(WebKitDownload* download, GError*, gpointer) {
  const char* uri = webkit_download_get_destination(download);
  if (!uri) return;
  if (gchar* path = g_filename_from_uri(uri, nullptr, nullptr)) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0) std::filesystem::remove(path, ec);
    g_free(path);
  }
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  auto reserved = reserve_download_file(download_folder(), suggested ? suggested : "");
  if (!reserved.ok()) {
    std::cerr << reserved.error() << '\n';
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(reserved->c_str(), nullptr, nullptr);
  // The file is the empty one just created for this download: it may be written over.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void save_downloads_in_download_folder(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace brivane::shell
