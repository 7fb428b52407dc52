#include "tests/mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/dos/scratch_dir_testing.h"
#include "tests/loopback_port.h"

namespace e2e {
namespace {

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Starts argv with standard output and error into out_file (appended).
pid_t Spawn(const std::vector<std::string>& argv, const std::string& out_file) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int in = ::open("/dev/null", O_RDONLY);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

void EndByPid(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace

bool MakeCertificates(const std::string& dir) {
  const std::string ca_key = dir + "/ca.key", ca = dir + "/ca.crt", key = dir + "/server.key",
                    csr = dir + "/server.csr", crt = dir + "/server.crt";
  return RunToEnd({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                   "-subj", "/CN=bellscan test CA", "-keyout", ca_key, "-out", ca}) == 0 &&
         RunToEnd({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                   "-out", csr}) == 0 &&
         RunToEnd({"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                   "-CAcreateserial", "-days", "2", "-copy_extensions", "copy", "-out", crt}) == 0;
}

int RunToEnd(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, "/dev/null");
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Broker::Broker(std::string dir) : dir_(std::move(dir)) {}
Broker::~Broker() { Stop(); }

bool Broker::Start(const BrokerSetup& setup) {
  // The port is held for this test process (FreeLoopbackPort); one the
  // broker still cannot bind, whatever the reason, is given up for another.
  const bool choose = port_ == 0;
  for (int attempt = 0;; ++attempt) {
    if (choose) port_ = FreeLoopbackPort();
    if (StartOnPort(setup)) return true;
    if (!choose || attempt == 4 || Log().find("Address already in use") == std::string::npos) {
      return false;
    }
  }
}

bool Broker::StartOnPort(const BrokerSetup& setup) {
  setup_ = setup;
  const std::string conf = dir_ + "/mosquitto.conf";
  {
    std::ofstream out(conf);
    out << "listener " << port_ << " 127.0.0.1\n";
    // As root it would change to its own user, who may not read this
    // directory.
    if (::geteuid() == 0) out << "user root\n";
    if (setup.persistent) {
      out << "persistence true\npersistence_location " << dir_ << "/\n";
    } else {
      out << "persistence false\n";
    }
    if (!setup.tls_dir.empty()) {
      out << "cafile " << setup.tls_dir << "/ca.crt\ncertfile " << setup.tls_dir
          << "/server.crt\nkeyfile " << setup.tls_dir << "/server.key\n";
    }
    if (setup.user.empty()) {
      out << "allow_anonymous true\n";
    } else {
      out << "allow_anonymous false\npassword_file " << dir_ << "/passwords\n";
    }
  }
  if (!setup.user.empty() &&
      RunToEnd({"mosquitto_passwd", "-c", "-b", dir_ + "/passwords", setup.user, setup.password}) != 0) {
    error_ = "mosquitto_passwd failed";
    return false;
  }
  pid_ = Spawn({"mosquitto", "-c", conf}, dir_ + "/broker.log");
  for (int i = 0; i < 1500; ++i) {
    if (Accepts(port_)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the broker ended: " + Log();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "the broker never took connections: " + Log();
  return false;
}

void Broker::Stop() { EndByPid(pid_); }

std::string Broker::Log() const { return platform::ReadFile(dir_ + "/broker.log"); }

Subscriber::Subscriber(std::string dir, std::string name) : file_(dir + "/" + name + ".txt") {}
Subscriber::~Subscriber() { Stop(); }

bool Subscriber::Start(int port, const std::vector<std::string>& extra) {
  port_ = port;
  extra_ = extra;
  std::vector<std::string> argv = {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port),
                                   "-t", "#", "-F", "%r %t %p"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  pid_ = Spawn(argv, file_);
  // The probes go out as the same user, if any.
  std::vector<std::string> auth;
  for (std::size_t i = 0; i + 1 < extra.size(); ++i) {
    if (extra[i] == "-u" || extra[i] == "-P" || extra[i] == "--cafile") auth.insert(auth.end(), {extra[i], extra[i + 1]});
  }
  for (int i = 0; i < 100; ++i) {
    std::vector<std::string> probe = {"mosquitto_pub", "-h", "127.0.0.1", "-p",
                                      std::to_string(port), "-t", "probe", "-m", "probe"};
    probe.insert(probe.end(), auth.begin(), auth.end());
    RunToEnd(probe);
    if (Raw().find(" probe probe") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void Subscriber::Stop() { EndByPid(pid_); }

std::string Subscriber::Raw() const { return platform::ReadFile(file_); }

std::vector<Message> Subscriber::Messages() const {
  std::vector<Message> messages;
  const std::string text = Raw();
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const std::size_t topic_end = line.find(' ', 2);
    if (line.size() < 3 || topic_end == std::string::npos) continue;
    Message m{line[0] == '1', line.substr(2, topic_end - 2), line.substr(topic_end + 1)};
    if (m.topic != "probe") messages.push_back(m);
  }
  return messages;
}

std::vector<Message> Subscriber::On(const std::string& topic) const {
  std::vector<Message> on;
  for (const Message& m : Messages()) {
    if (m.topic == topic) on.push_back(m);
  }
  return on;
}

}  // namespace e2e
