#include "platform/lines/sim_line.h"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dos/clock.h"
#include "platform/dos/ascii.h"

namespace platform {
namespace {

std::atomic<bool> ring_level{false};
std::atomic<std::uint32_t> ring_rises{0};
std::atomic<std::uint32_t> ring_falls{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

extern "C" void OnRingSignal(int signal_number, siginfo_t*, void* ucontext) {
  if (signal_number == SIGUSR1) {
    ring_rises.fetch_add(1, std::memory_order_relaxed);
    ring_level.store(true, std::memory_order_release);
  } else {
    ring_falls.fetch_add(1, std::memory_order_relaxed);
    ring_level.store(false, std::memory_order_release);
  }
  WakeSleeper();
  // The ring's time is the moment it came: the loop's sleep ends now.
  EndSleepFromHandler(ucontext);
}

// Who calls the simulated line, in turn: numbers from the range kept for
// fiction, and the two kinds of caller that a report does not name.
struct SimCaller {
  std::string_view number;
  std::string_view name;
};
constexpr SimCaller kCallers[] = {
    {"2025550143", "ADA LOVELACE"},
    {"P", "P"},
    {"6175550199", "GRACE HOPPER"},
    {"O", "O"},
};

// What the modem keeps for the program at most; the rest is lost, as in a
// modem's own buffer.
constexpr std::size_t kOutgoingLimit = 4096;

// MDMF parameter types.
constexpr std::uint8_t kParamDateTime = 0x01;
constexpr std::uint8_t kParamNumber = 0x02;
constexpr std::uint8_t kParamNumberAbsent = 0x04;
constexpr std::uint8_t kParamName = 0x07;
constexpr std::uint8_t kParamNameAbsent = 0x08;
constexpr std::uint8_t kMdmf = 0x80;

std::string TwoDigits(int n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

double SecondsNow() {
  const DosTime t = TheClock().TimeOfDay();
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0;
}

std::string UpperNoBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') continue;
    out += AsciiUpper(c);
  }
  return out;
}

bool IsAbsence(std::string_view value) { return value == "P" || value == "O"; }

void AddParam(std::string& message, std::uint8_t type, std::string_view value) {
  message += static_cast<char>(type);
  message += static_cast<char>(value.size());
  message += value;
}

// The data message as a modem in AT+VCID=2 hands it over: hex digits,
// checksum last.
std::string DataMessageLine(std::string_view stamp, const SimCaller& caller) {
  std::string body;
  AddParam(body, kParamDateTime, stamp);
  if (IsAbsence(caller.number)) {
    AddParam(body, kParamNumberAbsent, caller.number);
  } else {
    AddParam(body, kParamNumber, caller.number);
  }
  if (IsAbsence(caller.name)) {
    AddParam(body, kParamNameAbsent, caller.name);
  } else {
    AddParam(body, kParamName, caller.name);
  }
  std::string message;
  message += static_cast<char>(kMdmf);
  message += static_cast<char>(body.size());
  message += body;
  std::uint8_t sum = 0;
  for (char c : message) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  message += static_cast<char>(static_cast<std::uint8_t>(0x100 - sum));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (char c : message) {
    const auto b = static_cast<std::uint8_t>(c);
    line += kHex[b >> 4];
    line += kHex[b & 0x0F];
  }
  return line;
}

}  // namespace

void SimLine::ResetModem() {
  modem_rises_ = ring_rises.load(std::memory_order_acquire);
  modem_falls_ = ring_falls.load(std::memory_order_acquire);
  ringing_ = false;
  last_fall_ = -1;
  calls_ = 0;
  caller_id_ = CallerIdMode::kOff;
  command_.clear();
  outgoing_.clear();
  sent_ = 0;
}

void SimLine::Queue(std::string_view text) {
  if (sent_ == outgoing_.size()) {
    outgoing_.clear();
    sent_ = 0;
  }
  const std::size_t room = kOutgoingLimit - (outgoing_.size() - sent_);
  outgoing_ += text.substr(0, room);
}

void SimLine::Send(std::uint8_t byte) {
  Queue(std::string_view(reinterpret_cast<const char*>(&byte), 1));  // echo
  if (byte == '\r') {
    Command(command_);
    command_.clear();
  } else if (byte != '\n' && command_.size() < 64) {
    command_ += static_cast<char>(byte);
  }
}

void SimLine::Command(std::string_view line) {
  const std::string command = UpperNoBlanks(line);
  // Anything but a command line is not for the modem.
  if (!command.starts_with("AT")) return;
  const std::string_view rest = std::string_view(command).substr(2);
  bool ok = true;
  if (rest.empty()) {
  } else if (rest == "+VCID=0" || rest == "#CID=0") {
    caller_id_ = CallerIdMode::kOff;
  } else if (rest == "+VCID=1" || rest == "#CID=1") {
    caller_id_ = CallerIdMode::kFormatted;
  } else if (rest == "+VCID=2" || rest == "#CID=2") {
    caller_id_ = CallerIdMode::kDataMessage;
  } else {
    ok = false;
  }
  Queue(ok ? "\r\nOK\r\n" : "\r\nERROR\r\n");
}

void SimLine::ReportCaller() {
  const SimCaller& caller = kCallers[calls_ % std::size(kCallers)];
  const DosDate date = TheClock().Date();
  const DosTime time = TheClock().TimeOfDay();
  const std::string day = TwoDigits(date.month) + TwoDigits(date.day);
  const std::string clock = TwoDigits(time.hour) + TwoDigits(time.minute);
  std::string report = "\r\n";
  if (caller_id_ == CallerIdMode::kDataMessage) {
    report += DataMessageLine(day + clock, caller) + "\r\n";
  } else {
    report += "DATE = " + day + "\r\nTIME = " + clock + "\r\nNMBR = " + std::string(caller.number) +
              "\r\nNAME = " + std::string(caller.name) + "\r\n";
  }
  Queue(report);
}

[[gnu::hot]] void SimLine::FollowRings() {
  const std::uint32_t rises = ring_rises.load(std::memory_order_acquire);
  const std::uint32_t falls = ring_falls.load(std::memory_order_acquire);
  if (rises != modem_rises_) {
    modem_rises_ = rises;
    ringing_ = true;
    if (caller_id_ != CallerIdMode::kOff) Queue("\r\nRING\r\n");
  }
  if (falls == modem_falls_) return;
  modem_falls_ = falls;
  // A fall with no rise before it ends no ring.
  if (!ringing_) return;
  ringing_ = false;
  const double now = SecondsNow();
  const double since = now - DayStartBefore(last_fall_, now);
  const bool first_of_call = last_fall_ < 0 || since > kCallGapSeconds;
  last_fall_ = now;
  if (!first_of_call) return;
  if (caller_id_ != CallerIdMode::kOff) ReportCaller();
  ++calls_;
}

[[gnu::hot]] bool SimLine::Receive(std::uint8_t& byte) {
  FollowRings();
  if (sent_ == outgoing_.size()) return false;
  byte = static_cast<std::uint8_t>(outgoing_[sent_++]);
  return true;
}

void SimLine::TakeFalls() {
  const std::uint32_t falls = ring_falls.load(std::memory_order_acquire);
  if (falls != falls_seen_) {
    falls_seen_ = falls;
    pulse_.Arm();
  }
}

[[gnu::hot]] bool SimLine::Service() {
  FollowRings();
  TakeFalls();
  pulse_.Age();
  return false;
}

// Asked at every cycle, so kept with the rest of the cycle's code.
[[gnu::hot]] Line::Watch SimLine::HowWatched() const { return Watch::kWakes; }

[[gnu::hot]] ModemInputs SimLine::Inputs() {
  const std::uint32_t rises = ring_rises.load(std::memory_order_acquire);
  ModemInputs in;
  in.ri = ring_level.load(std::memory_order_acquire);
  TakeFalls();
  if (rises != rings_seen_) {
    rings_seen_ = rises;
    if (!in.ri) in.ri = pulse_.Take();
  }
  return in;
}

[[gnu::hot]] bool SimLine::CountRings(RingTally& tally) const {
  tally.rises = ring_rises.load(std::memory_order_acquire);
  tally.up = ring_level.load(std::memory_order_acquire);
  return true;
}

bool InstallRingSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnRingSignal;
  // Each handler runs whole before the other: with both pending, the rise
  // (the lower number) is delivered first, and a fall that nested inside it
  // would be undone by the rest of the rise.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGUSR1);
  sigaddset(&action.sa_mask, SIGUSR2);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  return sigaction(SIGUSR1, &action, nullptr) == 0 && sigaction(SIGUSR2, &action, nullptr) == 0;
}

}  // namespace platform
