/*
 * Lets a close request through unless a real flash runs; a confirmed quit aborts it.
 */
#include "core/webview/window_close.hpp"

#include "core/app/app_flash.hpp"

namespace tavro {

CloseRequest window_close_request(App& app) {
    return real_flash_running(app) ? CloseRequest::Ask : CloseRequest::Close;
}

void quit_during_real_flash(App& app) { abort_real_flash(app); }

}  // namespace tavro
