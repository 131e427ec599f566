/*
 * Answers requests for the page's URI scheme from resources compiled into the program. A request
 * path is mapped to a resource path, looked up, and sent back as a stream with its size and
 * content type; a path that maps to nothing or has no data ends in an error. The index page is
 * first rewritten to carry the current device screen. The App is handed to WebKit as a plain
 * pointer, so it must outlive the context.
 */
#include "shell/page_scheme.hpp"

#include <gio/gio.h>

#include <string>

#include "core/app/first_frame.hpp"
#include "core/webview/page_resources.hpp"

namespace tavro {
namespace {

// The page with the device screen as it stands, so its first paint already shows the frame; the
// plain page when the state cannot be read (its first tick then reports why).
GBytes* page_with_first_frame(GBytes* page, App& app) {
    auto png = current_screen_png(app);
    if (!png) return page;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(page, &size));
    // On the heap because the returned GBytes only borrows this buffer; the free function deletes
    // it with the last reference.
    auto* html = new std::string(page_with_screen(std::string_view(data, size), *png));
    // Takes over the caller's reference: it is either returned unchanged or released here in
    // exchange for a new one.
    g_bytes_unref(page);
    return g_bytes_new_with_free_func(
        html->data(), html->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, html);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const char* asked = webkit_uri_scheme_request_get_path(request);
    auto resource = page_resource_path(asked ? asked : "");
    if (!resource) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(resource->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    if (*resource == std::string(kPageResourceRoot) + kPageIndexPath)
        bytes = page_with_first_frame(bytes, *static_cast<App*>(data));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The size is read after the possible rewrite, so it matches the longer index page.
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                     page_content_type(*resource).c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, App& app) {
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Module scripts need a secure, CORS-capable origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace tavro
