// The real window on Linux (core/ui.h): GTK 3 holding one WebKitGTK 4.1 web
// view.
// Implements: the window (title, icon, default and minimum size, centred);
// the embedded page, loaded as about:blank, with every other navigation, the
// context menu, drops and new windows refused; the page's calls through one
// script message handler, read by parseCall (bridge/call.h); scripts run in
// the page; tasks handed to the GTK thread in order, one per idle callback;
// the close and minimise hooks that hide the window instead; the page let go
// while the window rests hidden, with the pages of the code it ran given back,
// and loaded afresh when shown (page_rest.h);
// the folder chooser, a modal error box, and the monitor's scale and work area.
// Leaves out: the tray (sni_tray.cpp), the web inspector, GPU compositing
// and any GL in this process (off: they cost memory at rest), and WebDriver control outside test builds
// (automation.h).
#include "platform/linux/gtk_ui.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <sys/mman.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/call.h"
#include "core/disk.h"
#include "core/files.h"
#include "core/json.h"
#include "core/page_channel.h"
#include "platform/linux/automation.h"
#include "platform/page_rest.h"

namespace vd {

namespace {

constexpr const char* kHandler = "vdr";
// The page's only way in (core/page_channel.h): a message to the handler.
const std::string kBridgeScript = goApiScript(std::string("window.webkit.messageHandlers.") + kHandler);
constexpr const char* kPageUri = "about:blank";

bool displayOpen = false;

// The window never draws with GL: the web process paints in software and hands
// over shared-memory buffers. Yet GDK opens GLX when the display opens and
// WebKit an EGL display when its context is made, each loading the Mesa driver
// with LLVM, about 20 MB of this process at rest. Both read the environment once,
// so it hides GL from them for that moment and is put back before any child
// process (the web process needs EGL) starts.
class HiddenGl {
 public:
  explicit HiddenGl(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  void restore() {
    if (restored_) return;
    restored_ = true;
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
  bool restored_ = false;
};
std::optional<HiddenGl> hiddenEgl;

// No context menu.
gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Navigation to the embedded page only; the answers to its own loads pass.
gboolean onlyThePage(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    if (uri && g_strcmp0(uri, kPageUri) == 0) {
      webkit_policy_decision_use(d);
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// How long the page rests hidden before it is let go: a test's shorter rest
// from VALDRAKE_REST_AFTER_MS; a value that is not a count keeps `dflt`.
unsigned restAfterFromEnv(unsigned dflt) {
  const char* ms = std::getenv("VALDRAKE_REST_AFTER_MS");
  if (!ms) return dflt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(ms, ms + std::strlen(ms), v);
  return ec == std::errc() && *end == '\0' && v > 0 ? v : dflt;
}

// A file of the kernel's (its size says nothing, so it is read to its end);
// empty where it cannot be read.
std::string kernelFile(const std::string& path) { return readFile(path, 16 << 20).value_or(""); }

// Whether a process this one started still runs (the web engine's helpers
// end a moment after their view).
bool hasChildren() {
  auto tasks = disk::list("/proc/self/task");
  if (!tasks) return false;
  for (const auto& t : *tasks)
    if (kernelFile("/proc/self/task/" + t + "/children").find_first_not_of(" \n") != std::string::npos) return true;
  return false;
}

// The resident pages of mapped files (the program and its libraries, above
// all the web engine's code, which nothing runs while the view is gone) go
// back to the system; what the loop still runs comes back on its next use.
// The kernel keeps the pages another process maps as well, and private
// pages (relocated data) where there is no swap. A kernel without the advice
// (before 5.4) refuses it and nothing changes.
void giveBackFilePages() {
#ifdef MADV_PAGEOUT
  std::string maps = kernelFile("/proc/self/maps");
  // Each line: start-end perms offset dev inode [path]; a file's mapping has
  // an inode, the heap, stacks and anonymous memory have 0.
  for (std::size_t at = 0; at < maps.size();) {
    unsigned long lo = 0, hi = 0, inode = 0;
    if (std::sscanf(maps.c_str() + at, "%lx-%lx %*s %*s %*s %lu", &lo, &hi, &inode) == 3 && inode != 0 && hi > lo)
      madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_PAGEOUT);
    std::size_t next = maps.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
#endif
}

}  // namespace

struct GtkUi::Impl {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall;
  std::string profileDir;
  std::string html;

  // Resting hidden, the page is let go after restAfterMs (page_rest.h).
  PageRest rest;
  unsigned restTimer = 0;
  unsigned giveBackTimer = 0;
  int giveBackTries = 0;
  int giveBackPasses = 0;
  bool asking = false;
  unsigned restAfterMs = 30000;

  // Makes the web view with a context of its own, ready to load the page.
  bool makeView();
  WebKitWebContext* makeContext(bool automation);
  // A WebDriver's session drives this very view.
  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* automationView(WebKitAutomationSession*, gpointer self);
  // The window around the view, and what its signals do.
  void makeWindow(const WindowOptions& opt);
  static void connectWindow(GtkUi& ui);
  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self);
  static void onHide(GtkWidget*, gpointer self);
  static void onShow(GtkWidget*, gpointer self);
  static gboolean onDelete(GtkWidget* w, GdkEvent*, gpointer ui);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer ui);
  static void onDestroy(GtkWidget*, gpointer ui);
  void armRest();
  void stopRest();
  static gboolean restTick(gpointer self);
  static void restAnswer(GObject* source, GAsyncResult* res, gpointer self);
  static gboolean giveBackTick(gpointer self);
  void letGo(const std::string& kept);
  void bringBack();
  void run(const std::string& js);

  // Tasks for the window's thread, run one per idle callback so that a nested
  // loop (a dialog) keeps later tasks flowing, in order.
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;

  static gboolean runOne(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::function<void()> task;
    {
      std::lock_guard lock(impl->mu);
      task = std::move(impl->tasks.front());
      impl->tasks.pop_front();
      if (impl->tasks.empty())
        impl->scheduled = false;
      else
        g_idle_add(&Impl::runOne, impl);
    }
    task();
    return G_SOURCE_REMOVE;
  }
};

void GtkUi::Impl::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::automationView), self);
}

WebKitWebView* GtkUi::Impl::automationView(WebKitAutomationSession*, gpointer self) {
  return static_cast<Impl*>(self)->view;
}

// The view's context, with the profile's folders; a test build's lets a
// WebDriver in.
WebKitWebContext* GtkUi::Impl::makeContext(bool automation) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", profileDir.c_str(), "base-cache-directory", (profileDir + "/cache").c_str(),
      nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(&Impl::onAutomationStarted), this);
  }
  return ctx;
}

bool GtkUi::Impl::makeView() {
  // Only a test build lets a WebDriver in, and then it drives this very view.
  const bool automation = webAutomationAllowed();
  WebKitWebContext* ctx = makeContext(automation);
  if (hiddenEgl) hiddenEgl->restore();
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content,
                                         "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(ctx);
  if (!view) return false;

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // One small page needs no GPU compositing; without it the web process at
  // rest keeps about 40 MB less private memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // No context menu, and nothing but the embedded page ever loads: a dropped
  // file or a followed link would otherwise reach the bridge.
  g_signal_connect(view, "context-menu", G_CALLBACK(&refuseContextMenu), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&onlyThePage), nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(view));
  return true;
}

bool GtkUi::initDisplay(int* argc, char*** argv) {
  if (displayOpen) return true;
  // Set before GTK starts any thread; putting a value back later only
  // rewrites the environment in place, never reallocates it under a reader.
  HiddenGl gdkGl("GDK_GL", "disable");
  hiddenEgl.emplace("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
  displayOpen = gtk_init_check(argc, argv);
  gdkGl.restore();
  if (!displayOpen) hiddenEgl->restore();
  return displayOpen;
}

ScreenInfo GtkUi::screen() {
  ScreenInfo s;
  if (!displayOpen) return s;
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
  if (!m && d) m = gdk_display_get_monitor(d, 0);
  if (!m) return s;
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle area{};
  gdk_monitor_get_workarea(m, &area);
  s.dpi = 96 * (scale > 0 ? scale : 1);
  s.fullWidth = area.width * scale;
  s.fullHeight = area.height * scale;
  return s;
}

GtkUi::GtkUi() : impl_(std::make_unique<Impl>()) {}

GtkUi::~GtkUi() {
  impl_->stopRest();
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

std::unique_ptr<GtkUi> GtkUi::create(const WindowOptions& opt) {
  if (!displayOpen) return nullptr;
  std::unique_ptr<GtkUi> ui(new GtkUi());
  Impl& im = *ui->impl_;
  im.profileDir = opt.profileDir;
  im.content = webkit_user_content_manager_new();
  if (!im.makeView()) return nullptr;
  im.restAfterMs = restAfterFromEnv(im.restAfterMs);
  im.makeWindow(opt);
  Impl::connectWindow(*ui);
  return ui;
}

// Title, size, place and icon, holding the view.
void GtkUi::Impl::makeWindow(const WindowOptions& opt) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), opt.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), opt.width, opt.height);
  GdkGeometry geo{};
  geo.min_width = opt.minWidth;
  geo.min_height = opt.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (!opt.iconPng.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(opt.iconPng.data()), opt.iconPng.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr))
      gtk_window_set_icon(GTK_WINDOW(window), gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
}

void GtkUi::Impl::connectWindow(GtkUi& ui) {
  Impl& im = *ui.impl_;
  g_signal_connect(im.window, "focus-in-event", G_CALLBACK(&Impl::onFocusIn), &im);
  g_signal_connect(im.window, "hide", G_CALLBACK(&Impl::onHide), &im);
  g_signal_connect(im.window, "show", G_CALLBACK(&Impl::onShow), &im);
  g_signal_connect(im.window, "delete-event", G_CALLBACK(&Impl::onDelete), &ui);
  g_signal_connect(im.window, "window-state-event", G_CALLBACK(&Impl::onWindowState), &ui);
  g_signal_connect(im.window, "destroy", G_CALLBACK(&Impl::onDestroy), &ui);
}

// The page keeps the keyboard focus whenever the window has it.
gboolean GtkUi::Impl::onFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
  if (auto* v = static_cast<Impl*>(self)->view) gtk_widget_grab_focus(GTK_WIDGET(v));
  return FALSE;
}

// Hidden, the page rests and is let go after a while; shown, it returns.
void GtkUi::Impl::onHide(GtkWidget*, gpointer self) { static_cast<Impl*>(self)->armRest(); }

void GtkUi::Impl::onShow(GtkWidget*, gpointer self) {
  auto* me = static_cast<Impl*>(self);
  me->stopRest();
  me->bringBack();
}

// Close and minimise hide the window instead where the tray says so.
gboolean GtkUi::Impl::onDelete(GtkWidget* w, GdkEvent*, gpointer ui) {
  auto* me = static_cast<GtkUi*>(ui);
  if (me->hideOnClose_ && me->hideOnClose_()) {
    gtk_widget_hide(w);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkUi::Impl::onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer ui) {
  auto* me = static_cast<GtkUi*>(ui);
  if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) &&
      me->hideOnMinimize_)
    me->hideOnMinimize_();
  return FALSE;
}

void GtkUi::Impl::onDestroy(GtkWidget*, gpointer ui) {
  Impl& im = *static_cast<GtkUi*>(ui)->impl_;
  im.stopRest();
  im.window = nullptr;
  im.view = nullptr;
  gtk_main_quit();
}

void GtkUi::bind(std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall) {
  impl_->onCall = std::move(onCall);
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl_->content, script);
  webkit_user_script_unref(script);
  g_signal_connect(impl_->content, (std::string("script-message-received::") + kHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                     auto* im = static_cast<Impl*>(self);
                     JSCValue* v = webkit_javascript_result_get_js_value(r);
                     if (!jsc_value_is_string(v)) return;
                     gchar* s = jsc_value_to_string(v);
                     auto call = parseCall(s);
                     g_free(s);
                     if (!call) return;
                     im->rest.called(call->id, call->method);
                     im->onCall(call->id, std::move(call->method), std::move(call->args));
                   }),
                   impl_.get());
  webkit_user_content_manager_register_script_message_handler(impl_->content, kHandler);
}

void GtkUi::setHtml(const std::string& html) {
  impl_->html = html;
  webkit_web_view_load_html(impl_->view, html.c_str(), kPageUri);
}

void GtkUi::run(bool startHidden) {
  gtk_widget_show(GTK_WIDGET(impl_->view));
  if (startHidden)
    impl_->armRest();
  else
    gtk_widget_show(impl_->window);
  gtk_main();
}

void GtkUi::Impl::armRest() {
  if (restTimer || rest.stage() != PageRest::Stage::live || !view || !window) return;
  restTimer = g_timeout_add(restAfterMs, &Impl::restTick, this);
}

gboolean GtkUi::Impl::restTick(gpointer self) {
  auto* me = static_cast<Impl*>(self);
  // Not before the page has started, nor while it waits for an answer or is
  // asked already.
  if (me->asking || !me->rest.mayLetGo() || !me->view) return G_SOURCE_CONTINUE;
  me->asking = true;
  // The page says whether an upload runs and what it keeps.
  constexpr std::string_view ask = "window.__keep ? window.__keep() : null";
  webkit_web_view_evaluate_javascript(me->view, ask.data(), static_cast<gssize>(ask.size()), nullptr, nullptr,
                                      nullptr, &Impl::restAnswer, me);
  return G_SOURCE_CONTINUE;
}

void GtkUi::Impl::restAnswer(GObject* source, GAsyncResult* res, gpointer self) {
  auto* me = static_cast<Impl*>(self);
  me->asking = false;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
  std::string kept;
  if (v && jsc_value_is_string(v)) {
    gchar* t = jsc_value_to_string(v);
    kept = t;
    g_free(t);
  }
  if (v) g_object_unref(v);
  // Shown meanwhile, or the timer stopped: the page stays.
  if (!me->restTimer || !me->window || gtk_widget_get_visible(me->window) || WEBKIT_WEB_VIEW(source) != me->view)
    return;
  auto j = jsonParse(kept);
  if (j && j->is_object() && j->contains("busy") && (*j)["busy"] != false) return;  // asked again on the next round
  me->letGo(kept);
}

void GtkUi::Impl::stopRest() {
  if (restTimer) g_source_remove(restTimer);
  restTimer = 0;
  if (giveBackTimer) g_source_remove(giveBackTimer);
  giveBackTimer = 0;
}

void GtkUi::Impl::letGo(const std::string& kept) {
  stopRest();
  if (!rest.mayLetGo()) return;
  rest.letGo(kept);
  // The window held the view's only reference: the view, its context and
  // with them the web and network processes end.
  GtkWidget* v = GTK_WIDGET(view);
  view = nullptr;
  gtk_widget_destroy(v);
  // Once the helper processes have ended (while they map the libraries too,
  // the kernel keeps the pages), the memory the view held goes back.
  giveBackTries = 0;
  giveBackPasses = 0;
  if (!giveBackTimer) giveBackTimer = g_timeout_add(500, &Impl::giveBackTick, this);
}

gboolean GtkUi::Impl::giveBackTick(gpointer self) {
  auto* me = static_cast<Impl*>(self);
  if (me->giveBackPasses == 0 && hasChildren() && ++me->giveBackTries < 60) return G_SOURCE_CONTINUE;
  // What the view freed goes back to the system, not to the heap's free
  // lists, and so do the pages of the libraries it ran.
  malloc_trim(0);
  giveBackFilePages();
  // The script engine's collector in this process runs once more some
  // seconds after the view's end and brings part of its code back: a second
  // pass gives that back too.
  me->giveBackTimer = ++me->giveBackPasses == 1 ? g_timeout_add_seconds(20, &Impl::giveBackTick, me) : 0;
  return G_SOURCE_REMOVE;
}

void GtkUi::Impl::bringBack() {
  if (rest.stage() != PageRest::Stage::gone || !window) return;
  if (!makeView()) return;
  rest.returning();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_html(view, html.c_str(), kPageUri);
}

void GtkUi::Impl::run(const std::string& js) {
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkUi::dispatch(std::function<void()> task) {
  std::lock_guard lock(impl_->mu);
  impl_->tasks.push_back(std::move(task));
  if (!impl_->scheduled) {
    impl_->scheduled = true;
    g_idle_add(&Impl::runOne, impl_.get());
  }
}

void GtkUi::runScript(const std::string& js) {
  Impl& im = *impl_;
  bool returning = im.rest.stage() == PageRest::Stage::returning;
  for (const auto& s : im.rest.route(js)) im.run(s);
  // Hidden again before the new page had started: it rests from now.
  if (returning && im.rest.stage() == PageRest::Stage::live && im.window && !gtk_widget_get_visible(im.window))
    im.armRest();
}

void GtkUi::present() {
  if (!impl_->window) return;
  // A window hidden after a minimise is still marked iconified, and GTK maps
  // a window so marked as an icon, whose state change would hide it again.
  // Cleared first, while the window is unmapped, it maps as a normal window.
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_widget_show(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void GtkUi::hide() {
  if (impl_->window) gtk_widget_hide(impl_->window);
}

void GtkUi::close() {
  if (impl_->window) gtk_window_close(GTK_WINDOW(impl_->window));
}

std::optional<std::string> GtkUi::pickFolder(const std::string& hint, const std::string& startDir) {
  GtkWidget* dlg = gtk_file_chooser_dialog_new(hint.empty() ? "Valdrake Uploader" : hint.c_str(),
                                               impl_->window ? GTK_WINDOW(impl_->window) : nullptr,
                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
                                               "_OK", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dlg), FALSE);
  if (!startDir.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), startDir.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  gtk_window_present(GTK_WINDOW(dlg));
  std::optional<std::string> out;
  if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
      out = f;
      g_free(f);
    }
  }
  gtk_widget_destroy(dlg);
  return out;
}

void messageBox(const std::string& title, const std::string& text) {
  if (!displayOpen) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return;
  }
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
}

}  // namespace vd
