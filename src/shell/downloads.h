#pragma once
// Page downloads (an <a download> of the interface, such as the sales-flow spreadsheet) are saved
// in the user's download folder under a name no file has yet.
#include <webkit2/webkit2.h>

namespace brivane::shell {

void save_downloads_in_download_folder(WebKitWebContext* context);

}  // namespace brivane::shell
