// The location service on Linux: GeoClue 2 on the system bus.
//
// Status: no system bus, or no GeoClue service on it, reads as 5 (not available); a service
// whose available accuracy level is "none" (switched off) reads as 3 (disabled); otherwise 0.
// A request creates a GeoClue client, starts it and waits for its first LocationUpdated signal,
// bounded by the request's time-out; the client is stopped and deleted when the locator ends.
#include <gio/gio.h>

#include <chrono>
#include <string>

#include "platform/location.h"

namespace brivane::platform {

namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerIface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientIface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationIface = "org.freedesktop.GeoClue2.Location";
constexpr int kCallTimeoutMs = 5000;
constexpr unsigned kAccuracyExact = 8;

// Takes over the error: its text is copied out before the GError is freed, so the caller must not
// use `e` again. A null error still gives a text.
std::string take_error(GError* e) {
  std::string text = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

// The steps build on each other: status() opens the bus, start_request() needs it and fills
// client_, wait_request() fills location_, and position() and accuracy() read from that object.
// The signal handler runs while wait_request() turns context_, on the waiting thread, so location_
// has no lock.
class GeoClueLocator final : public Locator {
 public:
  // A context of the locator's own, so that the signal does not depend on a main loop running
  // elsewhere in the program.
  GeoClueLocator() : context_(g_main_context_new()) {}

  ~GeoClueLocator() override {
    // The subscription goes first, since its handler holds a bare `this`. The client is removed
    // whenever start_request() got a path, even if a later step of it failed. Errors are ignored
    // here, and each of the two calls may block for up to kCallTimeoutMs.
    if (bus_) {
      if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      if (!client_.empty()) {
        call(client_.c_str(), kClientIface, "Stop", nullptr, nullptr);
        call(kManagerPath, kManagerIface, "DeleteClient", g_variant_new("(o)", client_.c_str()), nullptr);
      }
      g_object_unref(bus_);
    }
    g_main_context_unref(context_);
  }

  Result<int32_t> status() override {
    GError* e = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
    if (!bus_) {
      if (e) g_error_free(e);
      return 5;
    }
    // Any failure of this read, a time-out included, gives 5; the text in `failure` is dropped.
    GVariant* level = nullptr;
    std::string failure;
    if (!get_property(kManagerPath, kManagerIface, "AvailableAccuracyLevel", &level, &failure)) {
      // A service that is missing (not running and not activatable) is "not available".
      return 5;
    }
    guint32 value = g_variant_get_uint32(level);
    g_variant_unref(level);
    return value == 0 ? 3 : 0;
  }

  Status start_request(int max_age_ms, int timeout_ms) override {
    timeout_ms_ = timeout_ms;
    if (!bus_) return err("GeoClue 服务不可用：没有系统总线");
    GVariant* reply = nullptr;
    std::string failure;
    // GetClient is tried only after CreateClient fails. Both write to `failure`, so the text
    // reported is that of the second.
    if (!call(kManagerPath, kManagerIface, "CreateClient", nullptr, &reply, &failure) &&
        !call(kManagerPath, kManagerIface, "GetClient", nullptr, &reply, &failure)) {
      return err(failure);
    }
    // "&o" borrows the text from `reply`, so it has to be copied into client_ before the reply is
    // released.
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    client_ = path;
    g_variant_unref(reply);

    // Set before Start, so that they hold for the whole request. The chain stops at the first
    // failure, and a later value is not even built. The threshold is in whole seconds, rounded
    // down: 2500 ms gives 2, 999 ms gives 0.
    if (!set_property(client_.c_str(), kClientIface, "DesktopId", g_variant_new_string("com.brivane.client"), &failure) ||
        !set_property(client_.c_str(), kClientIface, "RequestedAccuracyLevel", g_variant_new_uint32(kAccuracyExact),
                      &failure) ||
        !set_property(client_.c_str(), kClientIface, "TimeThreshold",
                      g_variant_new_uint32(static_cast<guint32>(max_age_ms / 1000)), &failure)) {
      return err(failure);
    }

    // GDBus delivers a signal to the context that is the thread's default at the time of
    // subscribing, hence the push around this call. Subscribing comes before Start, or a quick
    // first signal could be missed.
    g_main_context_push_thread_default(context_);
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kService, kClientIface, "LocationUpdated", client_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
          const gchar* old_path = nullptr;
          const gchar* new_path = nullptr;
          g_variant_get(params, "(&o&o)", &old_path, &new_path);
          static_cast<GeoClueLocator*>(self)->location_ = new_path;
        },
        this, nullptr);
    g_main_context_pop_thread_default(context_);

    if (!call(client_.c_str(), kClientIface, "Start", nullptr, nullptr, &failure)) return err(failure);
    return {};
  }

  Status wait_request() override {
    // The time runs from this call, not from start_request(). With a time-out of 0 the loop is not
    // entered, and the request fails unless a location is already there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    g_main_context_push_thread_default(context_);
    while (location_.empty() && std::chrono::steady_clock::now() < deadline) {
      // The iteration does not block, so the deadline is looked at again at least every 10 ms or
      // so while nothing arrives.
      if (!g_main_context_iteration(context_, FALSE)) g_usleep(10000);
    }
    g_main_context_pop_thread_default(context_);
    if (location_.empty()) return err("定位请求超时");
    return {};
  }

  Status coordinate() override { return location_.empty() ? Status(err("没有位置对象")) : Status(); }
  Status point() override { return {}; }

  Result<GeoPosition> position() override {
    GeoPosition p;
    std::string failure;
    // Two separate calls, both on the object named by location_; the first failure ends the
    // reading and no half-filled position is returned.
    if (!read_double("Latitude", &p.latitude, &failure) || !read_double("Longitude", &p.longitude, &failure)) {
      return err(failure);
    }
    return p;
  }

  Result<double> accuracy() override {
    double v = 0;
    std::string failure;
    if (!read_double("Accuracy", &v, &failure)) return err(failure);
    return v;
  }

 private:
  // Calls the service and waits. With `reply` set, the caller owns the result and must unref it;
  // with null it is released here. `failure` is written only when the call fails. A floating
  // `args` is consumed by GDBus.
  bool call(const char* path, const char* iface, const char* method, GVariant* args, GVariant** reply,
            std::string* failure = nullptr) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, kService, path, iface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
    if (!r) {
      std::string text = take_error(e);
      if (failure) *failure = text;
      return false;
    }
    if (reply) {
      *reply = r;
    } else {
      g_variant_unref(r);
    }
    return true;
  }

  bool get_property(const char* path, const char* iface, const char* name, GVariant** value, std::string* failure) {
    GVariant* reply = nullptr;
    if (!call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), &reply, failure)) {
      return false;
    }
    // The reply wraps the value in a variant; "v" unwraps it and hands the caller a reference that
    // outlives `reply`.
    g_variant_get(reply, "(v)", value);
    g_variant_unref(reply);
    return true;
  }

  bool set_property(const char* path, const char* iface, const char* name, GVariant* value, std::string* failure) {
    return call(path, "org.freedesktop.DBus.Properties", "Set", g_variant_new("(ssv)", iface, name, value), nullptr,
                failure);
  }

  bool read_double(const char* name, double* out, std::string* failure) {
    GVariant* v = nullptr;
    // Needs the object path that wait_request() stores.
    if (!get_property(location_.c_str(), kLocationIface, name, &v, failure)) return false;
    *out = g_variant_get_double(v);
    g_variant_unref(v);
    return true;
  }

  GMainContext* context_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::string client_;
  // Empty until the first signal has been handled, which is what the wait loop and coordinate()
  // test.
  std::string location_;
  int timeout_ms_ = 8000;
};

class GeoClueService final : public LocationService {
 public:
  // Does not touch the bus: a missing one shows up in the locator's status(), not as a failure
  // here.
  Result<std::unique_ptr<Locator>> create_locator() override {
    return std::unique_ptr<Locator>(std::make_unique<GeoClueLocator>());
  }
};

}  // namespace

LocationService& system_location_service() {
  // Never destroyed: a position command may still be at work while the process ends.
  static GeoClueService* service = new GeoClueService();
  return *service;
}

}  // namespace brivane::platform
