// The smallest WebKitGTK program showing the benchmark page: one window, one web view, the page
// served from its folder through a custom scheme, a "painted" handler that writes the page's
// first-frame time to $BENCH_OUT.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static std::string page_dir;

static void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::string file = page_dir + path;
  GFile* f = g_file_new_for_path(file.c_str());
  GError* error = nullptr;
  GFileInputStream* in = g_file_read(f, nullptr, &error);
  g_object_unref(f);
  if (!in) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* mime = path.ends_with(".js") ? "text/javascript" : path.ends_with(".css") ? "text/css" : "text/html";
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(in), -1, mime);
  g_object_unref(in);
}

static void painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* at = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (const char* out = std::getenv("BENCH_OUT")) {
    if (FILE* f = std::fopen(out, "w")) {
      std::fputs(at, f);
      std::fclose(f);
    }
  }
  g_free(at);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  page_dir = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, "bench", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "bench");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
