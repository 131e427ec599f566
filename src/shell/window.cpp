/*
 * Runs a GTK application with one window and one web view, and turns the way it ends into an exit
 * status. A Shell on the stack of run_window is shared by the signal handlers through their data
 * pointer. Activation builds the window and the view and then loads the page. A failed page load
 * or a lost web process records a reason and quits the loop, while a user's close request has to
 * get past may_close. After the loop the reason is printed and running commands get a short time
 * to finish.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/app/identity.hpp"
#include "core/webview/page_resources.hpp"
#include "core/webview/page_values.hpp"
#include "core/webview/webview_texts.hpp"
#include "core/webview/window_close.hpp"
#include "shell/bridge.hpp"
#include "shell/drop.hpp"
#include "shell/page_scheme.hpp"

namespace tavro {
namespace {

constexpr const char* kTitle = "TAVRO 固件模拟器 · GTK WebKit";
constexpr const char* kAutomationName = "tavro-sim";
constexpr const char* kIconResource = "/com/velmora/tavro/simulator/icons/icon.png";
constexpr int kWidth = 1360;
constexpr int kHeight = 1000;
constexpr int kMinWidth = 1120;
constexpr int kMinHeight = 720;
// GDK wants channels from 0 to 1, so 0xED (237) becomes about 0.93. The style sheet in paint_paper
// spells the same colour as #EDE9E0; change both together.
constexpr GdkRGBA kPaper{0xED / 255.0, 0xE9 / 255.0, 0xE0 / 255.0, 1.0};

// Must outlive the event loop, because the handlers keep a raw pointer to it. The widget pointers
// are not owned: GTK frees the widgets, and the window's destroy handler resets both to null.
struct Shell {
    Shell(App& owner, const CommandTable& table, const WindowOptions& chosen)
        : app(owner), bridge(owner, table), options(chosen) {}

    App& app;
    Bridge bridge;
    WindowOptions options;
    GtkApplication* application = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string failure;  // why the window could not run; empty when it ran
    bool asking = false;  // the question before closing is shown
};

// Whether the window may close now. During a real flash the user is asked first; every way of
// leaving the question other than "仍要退出" keeps the window and the flash.
bool may_close(Shell* shell) {
    // gtk_dialog_run spins a nested main loop, so this function can be entered again while the
    // question is open. Refusing here avoids a second dialog.
    if (shell->asking) return false;
    if (window_close_request(shell->app) == CloseRequest::Close) return true;
    shell->asking = true;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(shell->window),
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", kQuitDuringRealFlash);
    gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), kQuitAnyway, GTK_RESPONSE_ACCEPT, kKeepFlashing,
                           GTK_RESPONSE_REJECT, nullptr);
    // Pressing Enter picks the answer that keeps the flash going.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    shell->asking = false;
    // Escape or closing the dialog gives a different response code from the reject button, so the
    // test is for the one accepting answer.
    if (answer != GTK_RESPONSE_ACCEPT) return false;
    quit_during_real_flash(shell->app);
    return true;
}

// Keeps the first reason, since one breakdown can set off further failures. Quitting makes
// g_application_run return, after which run_window prints the reason.
void fail_run(Shell* shell, std::string reason) {
    if (shell->failure.empty()) shell->failure = std::move(reason);
    g_application_quit(G_APPLICATION(shell->application));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    // Other decision types, such as those about a response, return FALSE and so get WebKit's
    // default treatment.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request without a URI is refused like a disallowed one. TRUE below tells WebKit that the
    // decision has been made here.
    if (uri && allows_navigation(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
        webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    fail_run(shell, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web view ran out of memory"
                                                                       : "the web view stopped unexpectedly");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // Only a failure of the page itself ends the run. A cancelled load is not a failure, because a
    // newer navigation or a stop request can cause it.
    if (uri && is_page_uri(uri) && !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        fail_run(shell, std::string("the page could not be loaded: ") + error->message);
    return FALSE;
}

// Gives the driver the view made on activation instead of opening another one.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAutomationName);
    webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// The view asks to close only for a script's window.close(), which the page never calls, and for
// WebKitWebDriver ending its session: never a person's click, so nothing is asked (the page could
// end a flash through flash_abort anyway).
void on_view_close(WebKitWebView*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // Destroying the window directly emits no delete-event, so may_close is not consulted. The
    // pointer is null when the window has already gone.
    if (shell->window) gtk_widget_destroy(shell->window);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    return may_close(static_cast<Shell*>(data)) ? FALSE : TRUE;  // TRUE keeps the window
}

// Colours the window itself, which can be seen before the web view has painted over it. The style
// context takes its own reference to the provider, so the local one is dropped.
void paint_paper(GtkWidget* widget) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #EDE9E0; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// Builds the view in a fixed order: the context, the content manager and the automation flag can
// only be given to a view at construction, so they are prepared first. The result carries a
// floating reference, which the container takes over in on_activate.
WebKitWebView* make_view(Shell* shell) {
    WebKitWebContext* context = webkit_web_context_new();
    // One local page, never browsed away from: no memory cache for back/forward or other pages.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_scheme(context, shell->app);
    // Automation needs both this permission on the context and the construction flag on the view
    // below.
    if (shell->options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    shell->bridge.install(content, page_values(shell->app));

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "is-controlled-by-automation",
                                              shell->options.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to both objects, so the ones from creation are given up.
    g_object_unref(content);
    g_object_unref(context);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // A flat page with one 800 x 600 image: painting in the web process itself is as quick and
    // spares the GL context (llvmpipe where there is no GPU), about 120 MB and a third of the idle CPU.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Only the variable's presence counts; even an empty value turns the console output on.
    if (g_getenv("TAVRO_WEB_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // Matches the window's colour, so the time before the page's first paint does not show as a
    // white flash.
    webkit_web_view_set_background_color(view, &kPaper);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shell);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), shell);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), shell);
    install_file_drop(view);
    return view;
}

void on_activate(GtkApplication* application, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // A repeated activation raises the existing window instead of building a second one over the
    // same Shell.
    if (shell->window) {
        gtk_window_present(GTK_WINDOW(shell->window));
        return;
    }
    GtkWidget* window = gtk_application_window_new(application);
    shell->window = window;
    gtk_widget_set_name(window, "main");
    gtk_window_set_title(GTK_WINDOW(window), kTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    GdkGeometry minimum{};
    minimum.min_width = kMinWidth;
    minimum.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
    paint_paper(window);
    // A missing icon gives null and is simply skipped; the default icon name set in run_window
    // then still applies.
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(kIconResource, nullptr)) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), shell);
    // Runs however the window ends. Clearing the pointers lets on_view_close and on_activate see
    // that there is no window left. The plus sign turns the lambda into a plain function pointer,
    // which the cast inside G_CALLBACK needs.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* owner = static_cast<Shell*>(data);
                         owner->window = nullptr;
                         owner->view = nullptr;
                     }),
                     shell);

    shell->view = make_view(shell);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
    // Loading starts only after make_view has connected the failure handlers, so an early error is
    // caught as well.
    webkit_web_view_load_uri(shell->view, kPageUri);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(shell->view));
}

}  // namespace

// Returns 1 without a display; otherwise the application's status, raised to 1 if a failure was
// recorded. The reference to app is kept in the Shell, so app must live until this returns.
int run_window(App& app, const CommandTable& table, const WindowOptions& options) {
    // Checked up front so a missing display is an error message, not GTK's abort.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        std::cerr << "error while running TAVRO simulator: cannot open display"
                  << (display && *display ? std::string(" ") + display : std::string(" (DISPLAY is not set)"))
                  << '\n';
        return 1;
    }
    g_set_prgname(kAppId);
    g_set_application_name(kProductName);
    gtk_window_set_default_icon_name(kAppId);

    Shell shell(app, table, options);
    // Several simulators (and test runs) may be open at once.
    shell.application = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(shell.application, "activate", G_CALLBACK(on_activate), &shell);
    // GApplication gets a made-up argument list, so it does not try to parse the program's real
    // options.
    char* argv[] = {const_cast<char*>("tavro-sim"), nullptr};
    // Blocks until the last window is gone or fail_run quits the application.
    int status = g_application_run(G_APPLICATION(shell.application), 1, argv);
    g_object_unref(shell.application);

    if (!shell.failure.empty()) {
        std::cerr << "error while running TAVRO simulator: " << shell.failure << '\n';
        // Quitting from fail_run can leave a status of 0, which becomes 1 here; a status that is
        // already non-zero is kept.
        status = status == 0 ? 1 : status;
    }
    // Commands still running hold references to the state; leave without tearing it down.
    if (!shell.bridge.wait_idle(std::chrono::seconds(2))) {
        // _exit skips the usual flushing of stdio buffers as well as the destructors, so pending
        // output is written out first.
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}

}  // namespace tavro
