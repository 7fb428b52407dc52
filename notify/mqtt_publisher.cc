#include "notify/mqtt_publisher.h"

#include <dlfcn.h>
#include <mosquitto.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "notify/json_text.h"
#include "platform/dos/exit.h"
#include "platform/dos/journal.h"
#include "platform/dos/textfile.h"
#include "platform/loop/wake_sources.h"

namespace notify {
namespace {

constexpr int kKeepAliveSeconds = 30;
// A broker that takes a connection but never answers it is given up after
// this long, and tried again.
constexpr int kConnectTimeoutMs = 10000;

// The client library is loaded only when a broker is named: with it come
// the TLS libraries, more than the program's whole memory otherwise.
#define BELLSCAN_MOSQUITTO_FUNCTIONS(X) \
  X(mosquitto_connack_string) \
  X(mosquitto_connect_async) \
  X(mosquitto_connect_callback_set) \
  X(mosquitto_destroy) \
  X(mosquitto_disconnect) \
  X(mosquitto_disconnect_callback_set) \
  X(mosquitto_int_option) \
  X(mosquitto_lib_init) \
  X(mosquitto_loop_misc) \
  X(mosquitto_loop_read) \
  X(mosquitto_loop_write) \
  X(mosquitto_new) \
  X(mosquitto_publish) \
  X(mosquitto_publish_callback_set) \
  X(mosquitto_socket) \
  X(mosquitto_strerror) \
  X(mosquitto_tls_set) \
  X(mosquitto_username_pw_set) \
  X(mosquitto_want_write) \
  X(mosquitto_will_set)

struct Library {
#define BELLSCAN_DECLARE(name) decltype(&::name) name = nullptr;
  BELLSCAN_MOSQUITTO_FUNCTIONS(BELLSCAN_DECLARE)
#undef BELLSCAN_DECLARE
};
Library lib;
bool lib_loaded = false;

// Empty when the library and every function in it were found.
std::string LoadLibrary() {
  if (lib_loaded) return "";
  void* handle = ::dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return "cannot load libmosquitto.so.1";
  Library found;
#define BELLSCAN_RESOLVE(name)                                                   \
  found.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));     \
  if (found.name == nullptr) return "libmosquitto.so.1 lacks " #name;
  BELLSCAN_MOSQUITTO_FUNCTIONS(BELLSCAN_RESOLVE)
#undef BELLSCAN_RESOLVE
  lib = found;
  lib_loaded = true;
  return "";
}

struct QueuedRing {
  std::string payload;
  int mid = -1;  // handed to the library under this id; -1 while waiting
};

MqttSettings settings;
bool started = false;
mosquitto* client = nullptr;
int socket_fd = -1;
int timer_fd = -1;
bool connected = false;
// The socket has not been writable yet: a connection still on its way.
bool awaiting_writable = false;
// Set from the library's callbacks, acted on once its call has returned.
bool lost = false;
std::int64_t connect_started_ms = 0;
int retry_ms = kFirstRetryMs;
std::deque<QueuedRing> queue;
std::size_t dropped = 0;
bool told_dropping = false;  // once per time away
std::string state = "watching";
std::string problem;  // the last thing that kept the broker away
bool told_down = false;

void OnSocket(int fd, short revents, void* context);

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::string Where() {
  const bool v6 = settings.url.host.find(':') != std::string::npos;
  return (v6 ? "[" + settings.url.host + "]" : settings.url.host) + ":" +
         std::to_string(settings.url.port);
}

void Tell(const std::string& text, platform::Priority priority = platform::Priority::kWarning) {
  if (settings.journal_fd >= 0) platform::Journal(priority, "mqtt: " + text, settings.journal_fd);
}

std::string Topic(const char* leaf) { return settings.url.prefix + "/" + leaf; }

void ArmTimer(int ms) {
  if (timer_fd < 0) return;
  itimerspec when{};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
  if (ms <= 0) when.it_value.tv_nsec = 1;  // now, but armed
  timerfd_settime(timer_fd, 0, &when, nullptr);
}

void WatchSocket() {
  if (client == nullptr) return;
  const int fd = lib.mosquitto_socket(client);
  if (fd != socket_fd && socket_fd >= 0) platform::RemoveWakeSource(socket_fd);
  socket_fd = fd;
  if (fd < 0) return;
  short events = POLLIN;
  if (awaiting_writable || lib.mosquitto_want_write(client)) events |= POLLOUT;
  platform::AddWakeSource(fd, events, OnSocket, nullptr);
}

// The connection is gone (or never came): the library's queue goes with
// it, and every ring it held waits in ours to be handed over again.
void Drop() {
  if (socket_fd >= 0) platform::RemoveWakeSource(socket_fd);
  socket_fd = -1;
  if (client != nullptr) lib.mosquitto_destroy(client);
  client = nullptr;
  connected = false;
  awaiting_writable = false;
  lost = false;
  for (QueuedRing& ring : queue) ring.mid = -1;
}

void Retry() {
  Drop();
  if (!told_down) {
    Tell("broker " + Where() + " unreachable (" + problem + "); trying again, rings wait in a queue");
    told_down = true;
  }
  ArmTimer(retry_ms);
  retry_ms = std::min(retry_ms * 2, kLastRetryMs);
}

void Publish(const std::string& topic, const std::string& payload, bool retain, int* mid) {
  if (client == nullptr || !connected) return;
  const int rc = lib.mosquitto_publish(client, mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), 1, retain);
  if (rc != MOSQ_ERR_SUCCESS && mid != nullptr) *mid = -1;
}

void HandOverQueue() {
  for (QueuedRing& ring : queue) {
    if (ring.mid < 0) Publish(Topic("ring"), ring.payload, false, &ring.mid);
  }
}

void OnConnect(mosquitto*, void*, int rc) {
  if (rc != 0) {
    problem = std::string("refused: ") + lib.mosquitto_connack_string(rc);
    lost = true;
    return;
  }
  connected = true;
  retry_ms = kFirstRetryMs;
  const std::size_t waiting = queue.size();
  if (told_down || waiting > 0) {
    Tell("connected to " + Where() +
         (waiting > 0 ? ", sending " + std::to_string(waiting) + " queued ring message" +
                            (waiting == 1 ? "" : "s")
                      : ""),
         platform::Priority::kInfo);
  }
  told_down = false;
  told_dropping = false;
  for (const Discovery& d : {EventDiscovery(settings.url.prefix),
                             BinarySensorDiscovery(settings.url.prefix)}) {
    Publish(d.topic, d.payload, true, nullptr);
  }
  Publish(Topic("state"), state, true, nullptr);
  HandOverQueue();
}

void OnDisconnect(mosquitto*, void*, int rc) {
  // A refusal has already said why.
  if (rc != 0 && !lost) problem = std::string("connection lost: ") + lib.mosquitto_strerror(rc);
  lost = true;
}

void OnPublish(mosquitto*, void*, int mid) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->mid == mid) {
      queue.erase(it);
      return;
    }
  }
}

// After every call into the library: a connection it has lost is dropped,
// and the socket is watched for what the library now wants.
void AfterLoop(int rc) {
  if (rc != MOSQ_ERR_SUCCESS && !lost) {
    problem = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : lib.mosquitto_strerror(rc);
    lost = true;
  }
  if (lost) {
    Retry();
    return;
  }
  WatchSocket();
}

void Connect() {
  client = lib.mosquitto_new(("bellscan-" + NodeId(settings.url.prefix) + "-" +
                          std::to_string(::getpid()))
                             .c_str(),
                         true, nullptr);
  if (client == nullptr) {
    problem = "out of memory";
    Retry();
    return;
  }
  lib.mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (!settings.url.user.empty()) {
    lib.mosquitto_username_pw_set(client, settings.url.user.c_str(),
                              settings.has_password ? settings.password.c_str() : nullptr);
  }
  const std::string state_topic = Topic("state");
  lib.mosquitto_will_set(client, state_topic.c_str(), 7, "offline", 1, true);
  if (settings.url.tls) {
    const bool own_ca = !settings.ca_file.empty();
    const int rc = lib.mosquitto_tls_set(client, own_ca ? settings.ca_file.c_str() : nullptr,
                                         own_ca ? nullptr : "/etc/ssl/certs", nullptr, nullptr,
                                         nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      problem = std::string("TLS: ") + lib.mosquitto_strerror(rc);
      Retry();
      return;
    }
  }
  lib.mosquitto_connect_callback_set(client, OnConnect);
  lib.mosquitto_disconnect_callback_set(client, OnDisconnect);
  lib.mosquitto_publish_callback_set(client, OnPublish);
  connect_started_ms = NowMs();
  const int rc = lib.mosquitto_connect_async(client, settings.url.host.c_str(), settings.url.port,
                                         kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    problem = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : lib.mosquitto_strerror(rc);
    Retry();
    return;
  }
  awaiting_writable = true;
  WatchSocket();
  ArmTimer(kConnectTimeoutMs);
}

void OnTimer(int fd, short, void*) {
  std::uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &expirations, sizeof expirations);
  if (client == nullptr) {
    Connect();
    return;
  }
  if (!connected && NowMs() - connect_started_ms >= kConnectTimeoutMs) {
    problem = "no answer from the broker";
    Retry();
    return;
  }
  // Pings the broker when the connection has been quiet for a keep-alive;
  // looking every third of one keeps the ping well inside the broker's
  // patience (one and a half keep-alives).
  AfterLoop(lib.mosquitto_loop_misc(client));
  if (client != nullptr) ArmTimer(connected ? kKeepAliveSeconds * 1000 / 3 : kConnectTimeoutMs);
}

void OnSocket(int, short revents, void*) {
  if (client == nullptr) return;
  int rc = MOSQ_ERR_SUCCESS;
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) rc = lib.mosquitto_loop_read(client, 1);
  if (rc == MOSQ_ERR_SUCCESS && !lost && client != nullptr && (revents & POLLOUT) != 0) {
    awaiting_writable = false;
    rc = lib.mosquitto_loop_write(client, 1);
  }
  AfterLoop(rc);
}

}  // namespace

// What both entities share: they are online while the monitor's state is
// not the broker's last will, and they belong to one device per prefix.
static std::string AvailabilityAndDevice(const std::string& prefix, const std::string& id) {
  return ", \"availability_topic\": " + JsonString(prefix + "/state") +
         ", \"availability_template\": \"{{ 'offline' if value == 'offline' else 'online' }}\"" +
         ", \"device\": {\"identifiers\": [" + JsonString("bellscan_" + id) +
         "], \"name\": \"bellscan " + JsonString(prefix).substr(1) +
         ", \"model\": \"phone ring logger\", \"sw_version\": \"1.0\"}}";
}

Discovery EventDiscovery(const std::string& prefix) {
  const std::string id = NodeId(prefix);
  Discovery d;
  d.topic = "homeassistant/event/" + id + "/ring/config";
  d.payload =
      "{\"name\": \"Ring\", \"unique_id\": " + JsonString(id + "_ring") +
      ", \"state_topic\": " + JsonString(prefix + "/ring") +
      ", \"event_types\": [\"ring\", \"caller\"], \"icon\": \"mdi:phone-ring\"" +
      AvailabilityAndDevice(prefix, id);
  return d;
}

Discovery BinarySensorDiscovery(const std::string& prefix) {
  const std::string id = NodeId(prefix);
  Discovery d;
  d.topic = "homeassistant/binary_sensor/" + id + "/ringing/config";
  d.payload =
      "{\"name\": \"Ringing\", \"unique_id\": " + JsonString(id + "_ringing") +
      ", \"state_topic\": " + JsonString(prefix + "/state") +
      ", \"payload_on\": \"ring\", \"payload_off\": \"watching\", \"icon\": \"mdi:phone-ring\"" +
      AvailabilityAndDevice(prefix, id);
  return d;
}

bool MqttStart(const MqttSettings& given) {
  settings = given;
  if (!LoadLibrary().empty()) return false;
  if (!started) {
    if (lib.mosquitto_lib_init() != MOSQ_ERR_SUCCESS) return false;
    started = true;
  }
  timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_fd < 0 || !platform::AddWakeSource(timer_fd, POLLIN, OnTimer, nullptr)) {
    if (timer_fd >= 0) ::close(timer_fd);
    timer_fd = -1;
    return false;
  }
  state = "watching";
  Connect();
  return true;
}

namespace {

// A message for the ring topic, kept in the queue until the broker has it.
void QueueRingMessage(const RingEvent& event) {
  if (queue.size() >= kMaxQueuedRings) {
    queue.pop_front();
    ++dropped;
    if (!told_dropping) {
      Tell("the queue is full (" + std::to_string(kMaxQueuedRings) +
           " ring messages): the oldest ones go from now on");
      told_dropping = true;
    }
  }
  queue.push_back({RingJson(event), -1});
  Publish(Topic("ring"), queue.back().payload, false, &queue.back().mid);
  // Out now rather than at the next wake-up.
  if (client != nullptr && connected) AfterLoop(lib.mosquitto_loop_write(client, 1));
}

}  // namespace

void MqttRing(const RingEvent& event) {
  if (timer_fd < 0) return;
  state = "ring";
  Publish(Topic("state"), state, true, nullptr);
  QueueRingMessage(event);
}

void MqttCaller(const RingEvent& event) {
  if (timer_fd < 0) return;
  // Like the ring's own message, on the same topic; the state stays what it
  // is.
  QueueRingMessage(event);
}

void MqttWatching() {
  if (timer_fd < 0) return;
  state = "watching";
  Publish(Topic("state"), state, true, nullptr);
  if (client != nullptr && connected) AfterLoop(lib.mosquitto_loop_write(client, 1));
}

void MqttFinish(int grace_ms) {
  if (timer_fd < 0) return;
  if (client != nullptr && connected) {
    state = "offline";
    Publish(Topic("state"), state, true, nullptr);
    const std::int64_t deadline = NowMs() + grace_ms;
    // The program is ending: its waits are over, so this one is its own.
    while (client != nullptr && connected && (!queue.empty() || lib.mosquitto_want_write(client))) {
      const std::int64_t left = deadline - NowMs();
      if (left <= 0) break;
      pollfd fd{lib.mosquitto_socket(client), static_cast<short>(POLLIN | (lib.mosquitto_want_write(client) ? POLLOUT : 0)), 0};
      if (::poll(&fd, 1, static_cast<int>(left)) > 0) OnSocket(fd.fd, fd.revents, nullptr);
    }
    if (client != nullptr && connected) {
      lib.mosquitto_disconnect(client);
      lib.mosquitto_loop_write(client, 1);
    }
  }
  const std::size_t unsent = queue.size() + dropped;
  if (unsent > 0) {
    Tell(std::to_string(unsent) + " ring message" + (unsent == 1 ? "" : "s") + " not sent" +
         (problem.empty() ? "" : " (" + problem + ")"));
  }
  Drop();
  platform::RemoveWakeSource(timer_fd);
  ::close(timer_fd);
  timer_fd = -1;
  dropped = unsent;  // for the report
  queue.clear();
}

std::string MqttReport() {
  const std::size_t unsent = timer_fd >= 0 ? queue.size() + dropped : dropped;
  if (unsent == 0) return "";
  return "mqtt: " + std::to_string(unsent) + " ring message" + (unsent == 1 ? "" : "s") +
         " not sent" + (problem.empty() ? "" : " (" + problem + ")");
}

bool MqttConnected() { return connected; }
std::size_t MqttQueued() { return queue.size(); }

Notifier MqttNotifier() {
  Notifier n;
  n.ring = MqttRing;
  n.caller = MqttCaller;
  n.watching = MqttWatching;
  n.finish = [] { MqttFinish(); };
  n.report = MqttReport;
  return n;
}

}  // namespace notify
