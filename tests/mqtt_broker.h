// A real MQTT broker (Debian's mosquitto) for the end-to-end tests, on a
// free loopback port with a configuration file of its own, ended by its
// pid; and a real subscriber (mosquitto_sub) whose messages are read back.
#ifndef BELLSCAN_TESTS_MQTT_BROKER_H_
#define BELLSCAN_TESTS_MQTT_BROKER_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

struct BrokerSetup {
  // Only this user, with this password, may connect; empty: anyone may.
  std::string user{};
  std::string password{};
  // Keeps sessions and their queued messages across a restart.
  bool persistent = false;
  // Takes TLS only, with the certificates MakeCertificates put there.
  std::string tls_dir{};
};

// A CA (ca.crt) and a server certificate it signed for 127.0.0.1
// (server.crt, server.key) in dir; false when openssl failed.
bool MakeCertificates(const std::string& dir);

class Broker {
 public:
  // dir holds the broker's configuration, password file and database.
  explicit Broker(std::string dir);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // The first start takes a free port; a start after Stop keeps it. False
  // (with error()) when the broker did not come up.
  bool Start(const BrokerSetup& setup = {});
  void Stop();
  int port() const { return port_; }
  const std::string& error() const { return error_; }
  std::string Log() const;

 private:
  bool StartOnPort(const BrokerSetup& setup);

  std::string dir_;
  BrokerSetup setup_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

struct Message {
  bool retained = false;
  std::string topic;
  std::string payload;
};

// mosquitto_sub on every topic ("#"), writing to a file of its own.
class Subscriber {
 public:
  // extra: further mosquitto_sub arguments (-u, -P, -c -i id -q 1).
  Subscriber(std::string dir, std::string name);
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Starts it and waits until it gets messages (a probe published until it
  // arrives). False when it never did.
  bool Start(int port, const std::vector<std::string>& extra = {});
  void Stop();
  // The messages so far, probes left out.
  std::vector<Message> Messages() const;
  std::vector<Message> On(const std::string& topic) const;
  std::string Raw() const;

 private:
  std::string file_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::vector<std::string> extra_;
};

// Runs a program to its end; its exit code, or -1.
int RunToEnd(const std::vector<std::string>& argv);

}  // namespace e2e

#endif  // BELLSCAN_TESTS_MQTT_BROKER_H_
