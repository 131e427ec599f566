#pragma once
// File drag and drop on the web view: enter, over, leave and drop (with the local
// paths) are handed to the page as drop events; WebKit never navigates to a dropped file.
#include <webkit2/webkit2.h>

namespace tavro {

void install_file_drop(WebKitWebView* view);

}  // namespace tavro
