#include "shell/downloads.h"

#include <filesystem>
#include <iostream>
#include <string>

#include "core/text.h"
#include "shell/download_names.h"

namespace brivane::shell {

namespace {

std::filesystem::path download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

using Report = std::function<void(const std::string&)>;

// What the user is told of a download that was not saved (also written to standard error).
void report_unsaved(const Report& report, const std::string& name, const std::string& cause) {
  const std::string message = text::with_cause("下载的文件“" + name + "”未能保存", cause);
  std::cerr << message << std::endl;
  report(message);
}

std::string suggested_name(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* name = response ? webkit_uri_response_get_suggested_filename(response) : nullptr;
  return safe_download_name(name ? name : "");
}

// A download that failed leaves nothing behind: the file reserved for it (empty, or what was
// written of it) is removed. The user learns why the file is missing, in words of the cause (a
// download the host itself cancelled was reported already).
void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  const bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  std::string name = suggested_name(download);
  std::string cause = error ? error->message : "未知错误";
  if (const char* uri = webkit_download_get_destination(download)) {
    if (gchar* path = g_filename_from_uri(uri, nullptr, nullptr)) {
      const std::filesystem::path file(path);
      g_free(path);
      name = file.filename().string();
      WebKitURIResponse* response = webkit_download_get_response(download);
      cause = unsaved_download_cause(file, response ? webkit_uri_response_get_content_length(response) : 0, cause);
      std::error_code ec;
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) std::filesystem::remove(file, ec);
    }
  }
  if (!cancelled) report_unsaved(*static_cast<const Report*>(data), name, cause);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto reserved = reserve_download_file(download_folder(), suggested ? suggested : "");
  if (!reserved.ok()) {
    report_unsaved(*static_cast<const Report*>(data), safe_download_name(suggested ? suggested : ""), reserved.error());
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

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
}

}  // namespace

void save_downloads_in_download_folder(WebKitWebContext* context, std::function<void(const std::string&)> report) {
  // Lives as long as the web context (its downloads end with it).
  auto* kept = new Report(std::move(report));
  g_object_set_data_full(G_OBJECT(context), "brivane-download-report", kept,
                         +[](gpointer p) { delete static_cast<Report*>(p); });
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), kept);
}

}  // namespace brivane::shell
