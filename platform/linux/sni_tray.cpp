// The tray on Linux desktops (shell/tray.h): a StatusNotifierItem the program
// exports itself over D-Bus (GDBus), its menu as a dbusmenu
// (libdbusmenu-glib), notifications through org.freedesktop.Notifications.
// Implements: the icon with tooltip, Activate (the host's left click) and
// SecondaryActivate (middle click) showing the window, the two-item menu,
// registration with org.kde.StatusNotifierWatcher again whenever a watcher
// appears, retried while the watcher refuses it (one that owns its name before
// it exports its object answers UnknownObject), the icon counted as shown only
// once the watcher took it and lists it; notifications with the program's icon.
// Leaves out: attention and overlay icons, Scroll, and the older XEmbed
// system tray (a desktop without a StatusNotifierItem host has no icon).
#include "platform/linux/sni_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vd {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kNotifications = "org.freedesktop.Notifications";
// Registration: each call's time limit, and the waits between refused tries.
constexpr int kCallMs = 5000;
constexpr guint kFirstRetryMs = 100;
constexpr guint kLastRetryMs = 5000;

constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

GdkPixbuf* decodePng(std::string_view png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* out = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) out = gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

// The icon at size × size as tightly packed RGBA rows.
std::vector<guchar> rgba(GdkPixbuf* src, int size) {
  std::vector<guchar> out(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  GdkPixbuf* p = gdk_pixbuf_scale_simple(src, size, size, GDK_INTERP_HYPER);
  if (!p) return {};
  const int stride = gdk_pixbuf_get_rowstride(p);
  const guchar* px = gdk_pixbuf_read_pixels(p);
  for (int y = 0; y < size; ++y)
    std::copy_n(px + y * stride, size * 4, out.begin() + y * size * 4);
  g_object_unref(p);
  return out;
}

GVariant* bytesVariant(const std::vector<guchar>& b) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, b.data(), b.size(), 1);
}

// IconPixmap: ARGB32 in network byte order, several sizes for the host to pick.
GVariant* iconPixmaps(GdkPixbuf* icon) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (icon)
    for (int size : {16, 22, 24, 32, 48, 64}) {
      std::vector<guchar> px = rgba(icon, size);
      if (px.empty()) continue;
      for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        guchar r = px[i], g = px[i + 1], bl = px[i + 2], a = px[i + 3];
        px[i] = a, px[i + 1] = r, px[i + 2] = g, px[i + 3] = bl;
      }
      g_variant_builder_add(&b, "(ii@ay)", size, size, bytesVariant(px));
    }
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

// The notification's image-data hint: (width, height, rowstride, alpha,
// bits per sample, channels, RGBA bytes).
GVariant* notificationImage(GdkPixbuf* icon) {
  if (!icon) return nullptr;
  constexpr int size = 48;
  std::vector<guchar> px = rgba(icon, size);
  if (px.empty()) return nullptr;
  return g_variant_ref_sink(g_variant_new("(iiibii@ay)", size, size, size * 4, TRUE, 8, 4, bytesVariant(px)));
}

}  // namespace

struct SniTray::Impl {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  GCancellable* cancel = nullptr;
  guint item = 0;   // the exported item's registration, 0 while no icon
  guint watch = 0;  // the watch on the StatusNotifierWatcher's name
  std::string name; // the item's bus name while the icon is up
  int serial = 0;
  std::atomic<bool> watcher{false};  // the watcher's name has an owner
  std::atomic<bool> itemUp{false};   // the item is exported (item != 0)
  std::atomic<bool> listed{false};   // the watcher took the item and lists it
  int attempt = 0;                   // the registration an answer belongs to
  guint retry = 0;                   // the timer of the next registration
  guint retryMs = kFirstRetryMs;
  std::string tip;
  GVariant* pixmaps = nullptr;
  GVariant* image = nullptr;
  DbusmenuServer* menu = nullptr;
  DbusmenuMenuitem* root = nullptr;
  DbusmenuMenuitem* open = nullptr;
  DbusmenuMenuitem* quit = nullptr;
  std::function<void()> onOpen, onQuit;
  std::function<void(bool)> onHost;
  int markup = -1;  // whether the notification server reads markup; -1 until asked

  // --- registration with the watcher ---
  // Whether the watcher's list of items holds this item: a watcher lists an
  // item by the name it was given or by the connection's unique name, alone
  // or followed by the item's path.
  bool listsItem(GVariant* reply) const {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const gchar* own = g_dbus_connection_get_unique_name(bus);
    const std::string_view unique = own ? own : "";
    auto names = [](std::string_view entry, std::string_view who) {
      return !who.empty() && entry.starts_with(who) &&
             (entry.size() == who.size() || entry.substr(who.size()).starts_with("/"));
    };
    bool found = false;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("as"))) {
      GVariantIter it;
      const gchar* entry = nullptr;
      g_variant_iter_init(&it, value);
      while (!found && g_variant_iter_next(&it, "&s", &entry)) found = names(entry, name) || names(entry, unique);
    }
    g_variant_unref(value);
    return found;
  }
  static GVariant* listQuery() {
    return g_variant_new("(ss)", kWatcher, "RegisteredStatusNotifierItems");
  }

  void stopRetry() {
    if (retry) g_source_remove(retry);
    retry = 0;
  }
  // Drops whatever answer is still on its way and the pending retry.
  void forget() {
    stopRetry();
    ++attempt;
    listed.store(false);
    retryMs = kFirstRetryMs;
  }

  // The outcome of one registration: the watcher refused it (or took it but
  // does not list it), or took it and lists it.
  void settle(bool ok) {
    if (ok) {
      retryMs = kFirstRetryMs;
      const bool was = listed.exchange(true);
      if (!was && onHost) onHost(true);
      return;
    }
    listed.store(false);
    if (!watcher.load() || name.empty()) return;
    // Tried again while the watcher's name is owned; a new owner starts over.
    stopRetry();
    retry = g_timeout_add(retryMs, +[](gpointer self) -> gboolean {
      auto* me = static_cast<Impl*>(self);
      me->retry = 0;
      me->registerWithWatcher();
      return G_SOURCE_REMOVE;
    }, this);
    retryMs = std::min(retryMs * 2, kLastRetryMs);
  }

  // Registers at once and waits for the answer: the start decides right after
  // adding the icon whether the window may hide.
  void registerNow() {
    if (name.empty() || !bus || !watcher.load()) return;
    stopRetry();
    ++attempt;
    GVariant* r = g_dbus_connection_call_sync(bus, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                              "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, cancel, nullptr);
    if (!r) return settle(false);
    g_variant_unref(r);
    GVariant* list = g_dbus_connection_call_sync(bus, kWatcher, "/StatusNotifierWatcher",
                                                 "org.freedesktop.DBus.Properties", "Get", listQuery(),
                                                 G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, cancel,
                                                 nullptr);
    // A watcher without the list has only its answer to go by.
    bool ok = !list || listsItem(list);
    if (list) g_variant_unref(list);
    settle(ok);
  }

  // One registration's answer on its way.
  struct Step {
    Impl* im;
    int attempt;
  };
  // The call's result into *out; false when the answer is to be dropped: the
  // tray is gone (cancelled) or a newer registration began.
  static bool current(GObject* src, GAsyncResult* res, const Step& step, GVariant** out) {
    GError* err = nullptr;
    *out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
    if (!*out) {
      const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(err);
      if (cancelled) return false;
    }
    if (step.attempt == step.im->attempt) return true;
    if (*out) g_variant_unref(*out);
    return false;
  }
  static void onRegistered(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Step> step(static_cast<Step*>(data));
    GVariant* r = nullptr;
    if (!current(src, res, *step, &r)) return;
    Impl* im = step->im;
    if (!r) return im->settle(false);
    g_variant_unref(r);
    g_dbus_connection_call(im->bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                           listQuery(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, im->cancel,
                           &Impl::onListed, step.release());
  }
  static void onListed(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Step> step(static_cast<Step*>(data));
    GVariant* list = nullptr;
    if (!current(src, res, *step, &list)) return;
    // A watcher without the list has only its answer to go by.
    const bool ok = !list || step->im->listsItem(list);
    if (list) g_variant_unref(list);
    step->im->settle(ok);
  }

  // The same without waiting: the answers arrive on the window's thread.
  void registerWithWatcher() {
    if (name.empty() || !bus || !watcher.load()) return;
    stopRetry();
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, cancel,
                           &Impl::onRegistered, new Step{this, ++attempt});
  }

  void send(const std::string& title, const std::string& text) {
    // A server that reads markup would take "<" or "&" in a place name as a tag.
    gchar* body = markup == 1 ? g_markup_escape_text(text.c_str(), -1) : g_strdup(text.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (image) g_variant_builder_add(&hints, "{sv}", "image-data", image);
    g_dbus_connection_call(bus, kNotifications, "/org/freedesktop/Notifications", kNotifications, "Notify",
                           g_variant_new("(susss@as@a{sv}i)", "Valdrake Uploader", 0u, "", title.c_str(), body,
                                         g_variant_new_strv(nullptr, 0), g_variant_builder_end(&hints), -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel, nullptr, nullptr);
    g_free(body);
  }

  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop,
                               GError** error, gpointer self) {
    auto* im = static_cast<Impl*>(self);
    const std::string_view p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("valdrake-uploader");
    if (p == "Title") return g_variant_new_string(im->tip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return g_variant_ref(im->pixmaps);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           im->tip.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName" ||
        p == "IconThemePath")
      return g_variant_new_string("");
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
    return nullptr;
  }

  static void callMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                         GDBusMethodInvocation* call, gpointer self) {
    auto* im = static_cast<Impl*>(self);
    g_dbus_method_invocation_return_value(call, nullptr);
    // The host's left click (and middle click) bring the window back; the
    // menu comes from the dbusmenu, so ContextMenu and Scroll do nothing.
    const std::string_view m = method;
    if ((m == "Activate" || m == "SecondaryActivate") && im->onOpen) im->onOpen();
  }
};

SniTray::SniTray(GtkUi& window, std::string_view iconPng, std::function<void()> onOpen, std::function<void()> onQuit)
    : window_(window), impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  im.onOpen = std::move(onOpen);
  im.onQuit = std::move(onQuit);
  im.cancel = g_cancellable_new();
  GdkPixbuf* icon = decodePng(iconPng);
  im.pixmaps = iconPixmaps(icon);
  im.image = notificationImage(icon);
  if (icon) g_object_unref(icon);

  im.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!im.bus) return;  // no session bus: no host either
  im.node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);

  // Whether a host is there decides, before the window first shows, whether
  // a start with --tray may hide it; later changes arrive through the watch.
  GVariant* owned = g_dbus_connection_call_sync(im.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (owned) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    im.watcher.store(has);
    g_variant_unref(owned);
  }
  im.watch = g_bus_watch_name_on_connection(
      im.bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* me = static_cast<Impl*>(self);
        me->watcher.store(true);
        // A host that came later shows the icon too; it counts once it took it.
        me->registerWithWatcher();
      },
      +[](GDBusConnection*, const gchar*, gpointer self) {
        auto* me = static_cast<Impl*>(self);
        me->watcher.store(false);
        me->forget();
        if (me->onHost) me->onHost(false);
      },
      &im, nullptr);

  im.menu = dbusmenu_server_new(kMenuPath);
  im.root = dbusmenu_menuitem_new();
  im.open = dbusmenu_menuitem_new();
  im.quit = dbusmenu_menuitem_new();
  dbusmenu_menuitem_child_append(im.root, im.open);
  dbusmenu_menuitem_child_append(im.root, im.quit);
  auto run = +[](DbusmenuMenuitem*, guint, gpointer fn) { (*static_cast<std::function<void()>*>(fn))(); };
  g_signal_connect(im.open, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(run), &im.onOpen);
  g_signal_connect(im.quit, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(run), &im.onQuit);
  dbusmenu_server_set_root(im.menu, im.root);
}

SniTray::~SniTray() {
  Impl& im = *impl_;
  removeIcon();
  im.stopRetry();
  g_cancellable_cancel(im.cancel);
  if (im.watch) g_bus_unwatch_name(im.watch);
  if (im.menu) g_object_unref(im.menu);
  for (DbusmenuMenuitem* m : {im.open, im.quit, im.root})
    if (m) g_object_unref(m);
  if (im.node) g_dbus_node_info_unref(im.node);
  if (im.pixmaps) g_variant_unref(im.pixmaps);
  if (im.image) g_variant_unref(im.image);
  if (im.bus) g_object_unref(im.bus);
  g_object_unref(im.cancel);
}

// Before the icon is added: whether a watcher is there to take it. Once added:
// whether the watcher took it and lists it.
bool SniTray::hostPresent() { return impl_->itemUp.load() ? impl_->listed.load() : impl_->watcher.load(); }

void SniTray::onHostChange(std::function<void(bool)> fn) { impl_->onHost = std::move(fn); }

void SniTray::addIcon(const std::string& tip, const TrayLabels& labels) {
  Impl& im = *impl_;
  im.tip = tip;
  dbusmenu_menuitem_property_set(im.open, DBUSMENU_MENUITEM_PROP_LABEL, labels.open.c_str());
  dbusmenu_menuitem_property_set(im.quit, DBUSMENU_MENUITEM_PROP_LABEL, labels.quit.c_str());
  if (!im.bus || !im.node || im.item) return;
  static const GDBusInterfaceVTable vtable = {&Impl::callMethod, &Impl::getProperty, nullptr, {}};
  im.item = g_dbus_connection_register_object(im.bus, kItemPath, im.node->interfaces[0], &vtable, &im, nullptr,
                                              nullptr);
  if (!im.item) return;
  // A fresh name each time, so a host never mixes this icon up with the one
  // removed before it.
  im.name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++im.serial);
  GVariant* r = g_dbus_connection_call_sync(im.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", im.name.c_str(), 4u /* do not queue */),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) g_variant_unref(r);
  im.itemUp.store(true);
  im.registerNow();
}

void SniTray::removeIcon() {
  Impl& im = *impl_;
  if (!im.bus || !im.item) return;
  im.forget();
  im.itemUp.store(false);
  g_dbus_connection_unregister_object(im.bus, im.item);
  im.item = 0;
  // Hosts drop the item when its name goes.
  g_dbus_connection_call(im.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ReleaseName", g_variant_new("(s)", im.name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
  g_dbus_connection_flush_sync(im.bus, nullptr, nullptr);
  im.name.clear();
}

void SniTray::notify(const std::string& title, const std::string& text) {
  Impl& im = *impl_;
  if (!im.bus) return;
  if (im.markup >= 0) {
    im.send(title, text);
    return;
  }
  // Ask the server once whether it reads markup, then send.
  struct Pending {
    Impl* im;
    std::string title, text;
  };
  g_dbus_connection_call(
      im.bus, kNotifications, "/org/freedesktop/Notifications", kNotifications, "GetCapabilities", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, im.cancel,
      +[](GObject* bus, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* err = nullptr;
        GVariant* caps = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &err);
        if (!caps) {
          bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_error_free(err);
          if (cancelled) return;  // the tray is gone
          p->im->send(p->title, p->text);  // no server yet: the call starts one, if any
          return;
        }
        GVariantIter* it = nullptr;
        const gchar* cap = nullptr;
        int markup = 0;
        g_variant_get(caps, "(as)", &it);
        while (g_variant_iter_next(it, "&s", &cap))
          if (g_strcmp0(cap, "body-markup") == 0) markup = 1;
        g_variant_iter_free(it);
        g_variant_unref(caps);
        p->im->markup = markup;
        p->im->send(p->title, p->text);
      },
      new Pending{&im, title, text});
}

}  // namespace vd
