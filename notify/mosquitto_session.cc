/*
 * Runs an MQTT connection through libmosquitto, loaded at run time, from the program's event loop.
 * Load must succeed before Connect. Lookup resolves the host; Connect makes a client and connects
 * it on a thread of its own, and OnAttemptDone takes it over on the loop. From there OnSocket,
 * Publish and KeepAlive drive it, the library's callbacks queue what they hear in heard_, and
 * AfterCall passes that on to events_ once the library has returned. Close ends whichever stage is
 * under way.
 */
#include "notify/mosquitto_session.h"

#include <dlfcn.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dos/clock.h"
#include "platform/loop/event_loop.h"

namespace notify {
namespace {

#define BELLSCAN_MOSQUITTO_FUNCTIONS(X) \
  X(mosquitto_connack_string)           \
  X(mosquitto_connect)                  \
  X(mosquitto_connect_bind_v5)          \
  X(mosquitto_connect_callback_set)     \
  X(mosquitto_destroy)                  \
  X(mosquitto_disconnect)               \
  X(mosquitto_disconnect_callback_set)  \
  X(mosquitto_int_option)               \
  X(mosquitto_lib_init)                 \
  X(mosquitto_loop_misc)                \
  X(mosquitto_loop_read)                \
  X(mosquitto_loop_write)               \
  X(mosquitto_new)                      \
  X(mosquitto_property_add_int32)       \
  X(mosquitto_property_free_all)        \
  X(mosquitto_publish)                  \
  X(mosquitto_publish_callback_set)     \
  X(mosquitto_reason_string)            \
  X(mosquitto_socket)                   \
  X(mosquitto_strerror)                 \
  X(mosquitto_tls_set)                  \
  X(mosquitto_username_pw_set)          \
  X(mosquitto_want_write)               \
  X(mosquitto_will_set)

struct Library {
// decltype takes the type from mosquitto.h without using the function, so nothing has to be
// linked; the leading :: is needed because the member has the same name.
#define BELLSCAN_DECLARE(name) decltype(&::name) name = nullptr;
  BELLSCAN_MOSQUITTO_FUNCTIONS(BELLSCAN_DECLARE)
#undef BELLSCAN_DECLARE
};
// Shared by the sessions and their connect threads, and not written again once lib_loaded is set.
Library lib;
bool lib_loaded = false;

// MOSQ_ERR_ERRNO means the cause is in errno, which later calls may overwrite, so callers save it
// early and hand it in.
std::string ErrorText(int rc, int err) {
  return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(err)) : lib.mosquitto_strerror(rc);
}

// One connection's set-up and the library's connect, on a thread of its
// own; the client is handed over once the connect has returned.
// Everything up to the connect is done there too: the CA file is opened
// by the library as it is set.
int SetUpAndConnect(mosquitto* client, const MqttConnectSetup& setup, int& err) {
  lib.mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION,
                           setup.mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  // A user without a password is sent with none at all, which is not the same as an empty one;
  // hence has_password.
  if (!setup.user.empty()) {
    lib.mosquitto_username_pw_set(client, setup.user.c_str(),
                                  setup.has_password ? setup.password.c_str() : nullptr);
  }
  // The will travels in the CONNECT message, so it has to be set before connecting; it is sent at
  // QoS 1 and retained.
  lib.mosquitto_will_set(client, setup.will_topic.c_str(), static_cast<int>(setup.will_payload.size()),
                         setup.will_payload.data(), 1, true);
  std::string host = setup.address.Host();
  if (setup.tls) {
    const bool own_ca = !setup.ca_file.empty();
    const int rc = lib.mosquitto_tls_set(client, own_ca ? setup.ca_file.c_str() : nullptr,
                                         own_ca ? nullptr : "/etc/ssl/certs", nullptr, nullptr,
                                         nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    // With TLS the library gets the name, since it checks the certificate against the host it was
    // given; without TLS the address already looked up is used.
    host = setup.host;
  }
  const int port = setup.address.Port();
  int rc;
  errno = 0;
  if (setup.mqtt5) {
    mosquitto_property* properties = nullptr;
    lib.mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                     setup.maximum_packet_size);
    rc = lib.mosquitto_connect_bind_v5(client, host.c_str(), port, setup.keepalive_seconds,
                                       nullptr, properties);
    err = errno;
    lib.mosquitto_property_free_all(&properties);
  } else {
    rc = lib.mosquitto_connect(client, host.c_str(), port, setup.keepalive_seconds);
    err = errno;
  }
  return rc;
}

}  // namespace

// Shared by the session and its connect thread, and kept alive by whichever lets go last, so
// event_fd stays open for the thread's write. Under the mutex the client changes hands, so that
// exactly one side destroys it: the thread if abandoned was set before done, the session
// otherwise.
struct MosquittoSession::Attempt {
  std::mutex mutex;
  int event_fd = -1;
  bool done = false;
  bool abandoned = false;
  int rc = MOSQ_ERR_SUCCESS;
  int err = 0;
  mosquitto* client = nullptr;
  ~Attempt() {
    if (event_fd >= 0) ::close(event_fd);
  }
};

MosquittoSession::~MosquittoSession() {
  // Close leaves the timer alone, and the timer's callback holds this, so it is cancelled
  // separately.
  Close();
  if (timer_ != 0) platform::TheLoop().CancelTimer(timer_);
}

std::string MosquittoSession::Load() {
  if (lib_loaded) return "";
  void* handle = ::dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return "cannot load libmosquitto.so.1";
  Library found;
#define BELLSCAN_RESOLVE(name)                                               \
  found.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (found.name == nullptr) return "libmosquitto.so.1 lacks " #name;
  BELLSCAN_MOSQUITTO_FUNCTIONS(BELLSCAN_RESOLVE)
#undef BELLSCAN_RESOLVE
  if (found.mosquitto_lib_init() != MOSQ_ERR_SUCCESS) return "libmosquitto could not start";
  lib = found;
  lib_loaded = true;
  return "";
}

void MosquittoSession::Lookup(const std::string& host, std::uint16_t port) {
  Close();
  looking_ = true;
  resolver_.Start(host, port);
  if (resolver_.fd() >= 0) {
    platform::TheLoop().Watch(
        resolver_.fd(), EPOLLIN, [this](std::uint32_t) { OnResolver(); },
        platform::EventLoop::Seen::kByCycleEnd);
  }
}

void MosquittoSession::OnResolver() {
  platform::net::Lookup answer;
  if (!resolver_.Take(answer)) return;
  // Stopped before the answer is passed on: the handler may start a Connect or another Lookup at
  // once.
  StopLooking();
  if (events_ != nullptr) events_->Looked(answer);
}

void MosquittoSession::StopLooking() {
  if (!looking_) return;
  looking_ = false;
  resolver_.Cancel();
  if (resolver_.fd() >= 0) platform::TheLoop().Unwatch(resolver_.fd());
}

void MosquittoSession::Connect(const MqttConnectSetup& setup) {
  Close();
  mosquitto* client = lib.mosquitto_new(setup.client_id.c_str(), true, this);
  auto attempt = std::make_shared<Attempt>();
  attempt->event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (client == nullptr || attempt->event_fd < 0) {
    if (client != nullptr) lib.mosquitto_destroy(client);
    if (events_ != nullptr) events_->Lost(client == nullptr ? "out of memory" : std::strerror(errno));
    return;
  }
  attempt_ = attempt;
  platform::TheLoop().Watch(
      attempt->event_fd, EPOLLIN, [this](std::uint32_t) { OnAttemptDone(); },
      platform::EventLoop::Seen::kByCycleEnd);
  // The thread captures copies and not this, so the session may be closed or destroyed while the
  // connect still blocks.
  std::thread([attempt, client, setup] {
    int err = 0;
    const int rc = SetUpAndConnect(client, setup, err);
    bool abandoned;
    {
      std::lock_guard<std::mutex> lock(attempt->mutex);
      attempt->done = true;
      attempt->rc = rc;
      attempt->err = err;
      attempt->client = client;
      abandoned = attempt->abandoned;
      if (abandoned) attempt->client = nullptr;
    }
    if (abandoned) {
      lib.mosquitto_destroy(client);
      return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(attempt->event_fd, &one, sizeof one);
  }).detach();
}

void MosquittoSession::OnAttemptDone() {
  if (attempt_ == nullptr) return;
  int rc;
  int err;
  {
    std::lock_guard<std::mutex> lock(attempt_->mutex);
    if (!attempt_->done) return;
    client_ = attempt_->client;
    attempt_->client = nullptr;
    rc = attempt_->rc;
    err = attempt_->err;
  }
  platform::TheLoop().Unwatch(attempt_->event_fd);
  attempt_.reset();
  if (rc != MOSQ_ERR_SUCCESS) {
    lib.mosquitto_destroy(client_);
    // Cleared before Lost, whose handler may call Connect or Close; Close would destroy the client
    // a second time.
    client_ = nullptr;
    if (events_ != nullptr) events_->Lost(ErrorText(rc, err));
    return;
  }
  // Early enough: the CONNACK is read in loop_read, which OnSocket calls, so none can have been
  // missed during the connect.
  lib.mosquitto_connect_callback_set(client_, OnConnect);
  lib.mosquitto_disconnect_callback_set(client_, OnDisconnect);
  lib.mosquitto_publish_callback_set(client_, OnPublish);
  // Asks for one writable event even if the library reports nothing to write; OnSocket clears this
  // before its loop_write.
  awaiting_writable_ = true;
  // The connection's socket, armed once; the library makes no other for
  // this client (a lost connection is a new client's).
  socket_signals_ = platform::SignalWhenReady(lib.mosquitto_socket(client_));
  Watch();
}

// Runs inside a library call, as do the two callbacks below. It queues instead of telling events_,
// whose handler might close the session and destroy the client the library is still using.
void MosquittoSession::OnConnect(mosquitto*, void* self, int rc) {
  static_cast<MosquittoSession*>(self)->heard_.push_back({Heard::Kind::kConnack, rc, ""});
}

void MosquittoSession::OnDisconnect(mosquitto*, void* self, int rc) {
  // 0: the goodbye the program itself said.
  if (rc == 0) return;
  static_cast<MosquittoSession*>(self)->heard_.push_back(
      {Heard::Kind::kLost, rc, std::string("connection lost: ") + lib.mosquitto_strerror(rc)});
}

void MosquittoSession::OnPublish(mosquitto*, void* self, int mid) {
  static_cast<MosquittoSession*>(self)->heard_.push_back({Heard::Kind::kPublished, mid, ""});
}

void MosquittoSession::OnSocket(std::uint32_t events) {
  if (client_ == nullptr) return;
  ++calls_;
  int rc = MOSQ_ERR_SUCCESS;
  // A hang-up or error leads to a read too, so that the library finds the loss itself and reports
  // it.
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) rc = lib.mosquitto_loop_read(client_, 1);
  if (rc == MOSQ_ERR_SUCCESS && (events & EPOLLOUT) != 0) {
    awaiting_writable_ = false;
    rc = lib.mosquitto_loop_write(client_, 1);
  }
  const int err = errno;
  --calls_;
  errno = err;
  AfterCall(rc);
}

void MosquittoSession::AfterCall(int rc) {
  const int err = errno;
  if (calls_ > 0) return;  // the outer call looks
  std::vector<Heard> heard;
  // Swapped out first: a handler may publish, which comes back here and must not deliver the same
  // entries again.
  heard.swap(heard_);
  bool lost = false;
  for (const Heard& h : heard) {
    // Checked before each entry, since the last handler may have closed the session. A Connect
    // from a handler also leaves client_ null until OnAttemptDone, so the old connection's entries
    // are not taken for the new one's.
    if (client_ == nullptr || events_ == nullptr) return;
    switch (h.kind) {
      case Heard::Kind::kConnack:
        events_->Connected(h.value);
        break;
      case Heard::Kind::kPublished:
        events_->Published(h.value);
        break;
      case Heard::Kind::kLost:
        lost = true;
        events_->Lost(h.why);
        break;
    }
  }
  if (client_ == nullptr || events_ == nullptr) return;
  // A loss can show both as a kLost entry and as a failed call; events_ hears of it once.
  if (rc != MOSQ_ERR_SUCCESS && !lost) {
    events_->Lost(ErrorText(rc, err));
    return;
  }
  Watch();
}

void MosquittoSession::Watch() {
  if (client_ == nullptr) return;
  const int fd = lib.mosquitto_socket(client_);
  if (fd != socket_fd_ && socket_fd_ >= 0) platform::TheLoop().Unwatch(socket_fd_);
  socket_fd_ = fd;
  if (fd < 0) return;
  std::uint32_t events = EPOLLIN;
  if (awaiting_writable_ || lib.mosquitto_want_write(client_)) events |= EPOLLOUT;
  // Nothing the broker sends needs an answer sooner than the cycle's end;
  // output that waits for room goes as soon as there is some.
  using Seen = platform::EventLoop::Seen;
  const Seen seen = (events & EPOLLOUT) != 0 ? Seen::kAtOnce
                    : socket_signals_        ? Seen::kBySignal
                                             : Seen::kByCycleEnd;
  platform::TheLoop().Watch(fd, events, [this](std::uint32_t ready) { OnSocket(ready); }, seen);
}

bool MosquittoSession::Publish(const std::string& topic, const std::string& payload, bool retain,
                               int* mid) {
  if (client_ == nullptr) return false;
  ++calls_;
  int rc = lib.mosquitto_publish(client_, mid, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 1, retain);
  const bool taken = rc == MOSQ_ERR_SUCCESS;
  // Out now rather than at the next wake-up.
  if (taken && calls_ == 1) rc = lib.mosquitto_loop_write(client_, 1);
  const int err = errno;
  --calls_;
  errno = err;
  // A message the library refused is told by the return value alone. One it took counts as taken
  // even if the write then fails; that failure goes to events_ as a loss, before this method
  // returns.
  if (calls_ == 0) AfterCall(taken ? rc : MOSQ_ERR_SUCCESS);
  return taken;
}

void MosquittoSession::KeepAlive() {
  if (client_ == nullptr) return;
  ++calls_;
  // Lets the library send its ping and notice a broker that has gone silent, so it has to be
  // called regularly while connected.
  const int rc = lib.mosquitto_loop_misc(client_);
  --calls_;
  AfterCall(rc);
}

bool MosquittoSession::Writing() const {
  return client_ != nullptr && lib.mosquitto_want_write(client_);
}

void MosquittoSession::Disconnect() {
  if (client_ != nullptr) {
    ++calls_;
    // The write gives the goodbye a chance to leave before the client is destroyed. AfterCall is
    // not run and Close empties heard_, so a deliberate end is not reported as a loss.
    lib.mosquitto_disconnect(client_);
    lib.mosquitto_loop_write(client_, 1);
    --calls_;
  }
  Close();
}

void MosquittoSession::Close() {
  StopLooking();
  if (attempt_ != nullptr) {
    platform::TheLoop().Unwatch(attempt_->event_fd);
    mosquitto* done_client = nullptr;
    {
      std::lock_guard<std::mutex> lock(attempt_->mutex);
      if (attempt_->done) {
        done_client = attempt_->client;
        attempt_->client = nullptr;
      } else {
        // The connect thread lets the client go once its call returns.
        attempt_->abandoned = true;
      }
    }
    if (done_client != nullptr) lib.mosquitto_destroy(done_client);
    attempt_.reset();
  }
  // Unwatched before the destroy, which closes the socket: the descriptor's number could otherwise
  // be reused while still watched.
  if (socket_fd_ >= 0) platform::TheLoop().Unwatch(socket_fd_);
  socket_fd_ = -1;
  socket_signals_ = false;
  if (client_ != nullptr) lib.mosquitto_destroy(client_);
  client_ = nullptr;
  heard_.clear();
  awaiting_writable_ = false;
}

void MosquittoSession::WakeAt(std::int64_t at_ms) {
  // 0 means no wake-up. Asking again for the time already set keeps the running timer. The
  // callback zeroes both fields before TimeCame, so its handler may set a new time without
  // cancelling a timer that has already fired.
  if (at_ms == wake_at_ && (timer_ != 0 || at_ms == 0)) return;
  platform::EventLoop& loop = platform::TheLoop();
  if (timer_ != 0) loop.CancelTimer(timer_);
  timer_ = 0;
  wake_at_ = at_ms;
  if (at_ms == 0) return;
  timer_ = loop.AddTimer(at_ms * platform::kNsPerMs, [this] {
    timer_ = 0;
    wake_at_ = 0;
    if (events_ != nullptr) events_->TimeCame();
  });
}

std::string MosquittoSession::RefusalText(int rc) const {
  if (!lib_loaded) return std::to_string(rc);
  // MQTT 3.1.1 refusals are small return codes, such as 5, while MQTT 5 reason codes for failure
  // start at 128, such as 135; the library has a separate function for each.
  return rc < 128 ? lib.mosquitto_connack_string(rc) : lib.mosquitto_reason_string(rc);
}

}  // namespace notify
