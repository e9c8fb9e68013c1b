#include "desktop/portal_dialogs.h"

// The precompiled header's Qt defines "signals", a member name in GLib's headers.
#undef signals
#include <gio/gio.h>

#include <cstdlib>

namespace norvalet::desktop {

std::optional<unsigned> fileChooserPortalVersion(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  // A portal that is not running is not started: starting one without a desktop behind it
  // would hold the program's start for as long as it takes to give up.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.portal.FileChooser", "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<unsigned> version;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

void preferPortalFileDialogs() {
  const char* chosen = std::getenv("QT_QPA_PLATFORMTHEME");
  if (chosen && *chosen) return;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return;
  if (fileChooserPortalVersion(address)) setenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal", 1);
}

}  // namespace norvalet::desktop
