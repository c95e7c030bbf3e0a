#pragma once
// Page downloads (an <a download> of the interface, such as the sales-flow spreadsheet) are saved
// in the user's download folder under a name no file has yet, shortened when the file system
// takes no name that long. A download that cannot be saved is reported through `report`, with
// its cause, for the user to see.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace brivane::shell {

void save_downloads_in_download_folder(WebKitWebContext* context, std::function<void(const std::string&)> report);

}  // namespace brivane::shell
