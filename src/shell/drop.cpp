/*
 * Turns GTK drag signals on a web view into script events for the page. Its four handlers share
 * one state object attached to the view. Motion sends "enter" once and then "over", and leaving
 * sends "leave". A drop takes two steps: the drop handler asks for the data, and the data handler
 * turns the received URIs into paths and sends them. Drags that offer no URI target are passed on
 * to WebKit.
 */
#include "shell/drop.hpp"

#include <string>
#include <vector>

#include "core/webview/drop_events.hpp"

namespace tavro {
namespace {

struct DropState {
    // Set by the first motion and cleared by a leave or a drop, so "enter" goes out once per
    // visit.
    bool inside = false;
    bool fetching = false;  // we asked for the data of a drop (not WebKit)
    // Owned reference, released together with the state when the view goes.
    GtkTargetList* targets = nullptr;
};

void send(WebKitWebView* view, const Json& detail) {
    std::string script = drop_event_script(detail);
    // The length -1 marks a null-terminated script. With no callback, the script's result and
    // errors are not collected.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

GdkAtom file_target(GtkWidget* widget, GdkDragContext* context, DropState* state) {
    return gtk_drag_dest_find_target(widget, context, state->targets);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    // Drags without files (text or images from inside the page) stay WebKit's.
    if (file_target(widget, context, state) == GDK_NONE) return FALSE;
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (!state->inside) {
        state->inside = true;
        send(view, drop_event("enter"));
    }
    send(view, drop_event("over"));
    // A motion handler that returns TRUE has to answer with a drag status itself, or the source
    // never learns that a copy is accepted.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (file_target(widget, context, state) == GDK_NONE) return;
    // GTK also sends a leave just before a drop; the page hides its overlay either way.
    state->inside = false;
    send(WEBKIT_WEB_VIEW(widget), drop_event("leave"));
    // This signal has no return value to claim it with, so stopping the emission is what keeps
    // WebKit's own handler from running.
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    GdkAtom target = file_target(widget, context, state);
    if (target == GDK_NONE) return FALSE;
    state->fetching = true;
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    // WebKit may request drag data too. Those replies arrive on this same signal and must pass
    // through untouched.
    if (!state->fetching) return;
    state->fetching = false;
    state->inside = false;
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri; ++uri) {
            // Only local files have a path the loader can open.
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    // The FALSE tells the source not to delete its files, since the drop is a copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
    send(WEBKIT_WEB_VIEW(widget), drop_event("drop", paths));
    g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void install_file_drop(WebKitWebView* view) {
    auto* state = new DropState;
    state->targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(state->targets, 0);
    // Tying the state to the view keeps the pointer given to the handlers below valid for as long
    // as the view can emit signals.
    g_object_set_data_full(G_OBJECT(view), "tavro-drop", state, [](gpointer data) {
        auto* owned = static_cast<DropState*>(data);
        gtk_target_list_unref(owned->targets);
        delete owned;
    });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace tavro
