// A line for tests: the test sets the modem inputs and what arrives, and
// reads back what the UART sent and how it set the line up.
#ifndef BELLSCAN_PLATFORM_PC_SCRIPT_LINE_TESTING_H_
#define BELLSCAN_PLATFORM_PC_SCRIPT_LINE_TESTING_H_

#include <cstdint>
#include <deque>
#include <string>
#include <initializer_list>
#include <vector>

#include "platform/pc/line.h"

namespace platform {

class ScriptLine final : public Line {
 public:
  ModemInputs Inputs() override {
    ++input_reads;
    seen_ = inputs_;
    return inputs_;
  }
  bool Service() override;
  Watch HowWatched() const override { return watch; }
  bool LooksUnchanged() override {
    ++looks;
    return lookable && inputs_ == seen_ && incoming_.empty();
  }
  void SetOutputs(const ModemOutputs& outputs) override { outputs_ = outputs; }
  void SetSettings(const LineSettings& settings) override;
  void Send(std::uint8_t byte) override { sent_.push_back(byte); }
  bool Receive(std::uint8_t& byte) override;
  std::string Trouble() const override { return trouble_; }

  void SetTrouble(std::string trouble) { trouble_ = std::move(trouble); }
  void SetInputs(const ModemInputs& inputs);
  void Inject(std::initializer_list<std::uint8_t> bytes);
  void Inject(const std::vector<std::uint8_t>& bytes);

  const ModemOutputs& outputs() const { return outputs_; }
  const LineSettings& settings() const { return settings_; }
  int settings_changes() const { return settings_changes_; }
  const std::vector<std::uint8_t>& sent() const { return sent_; }
  std::size_t waiting() const { return incoming_.size(); }

  Watch watch = Watch::kSampled;
  long input_reads = 0;  // how often the UART sampled the inputs
  bool lookable = true;  // can be looked at between samples
  long looks = 0;        // how often it was

 private:
  ModemInputs inputs_;
  ModemInputs seen_;  // by the UART's last sample
  bool inputs_changed_ = false;
  ModemOutputs outputs_;
  LineSettings settings_;
  int settings_changes_ = 0;
  std::deque<std::uint8_t> incoming_;
  std::vector<std::uint8_t> sent_;
  std::string trouble_;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_PC_SCRIPT_LINE_TESTING_H_
