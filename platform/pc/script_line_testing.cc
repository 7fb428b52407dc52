/*
 * Holds what a test scripts until it is polled for. Injected bytes leave in the order they came,
 * one for each Receive. SetInputs marks a change even when the values are equal, and the next
 * Service reports and clears it.
 */
#include "platform/pc/script_line_testing.h"

namespace platform {

bool ScriptLine::Service() {
  const bool changed = inputs_changed_;
  inputs_changed_ = false;
  return changed;
}

void ScriptLine::SetSettings(const LineSettings& settings) {
  settings_ = settings;
  ++settings_changes_;
}

bool ScriptLine::Receive(std::uint8_t& byte) {
  if (incoming_.empty()) return false;
  byte = incoming_.front();
  incoming_.pop_front();
  return true;
}

void ScriptLine::SetInputs(const ModemInputs& inputs) {
  inputs_ = inputs;
  inputs_changed_ = true;
}

void ScriptLine::Inject(std::initializer_list<std::uint8_t> bytes) {
  incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

void ScriptLine::Inject(const std::vector<std::uint8_t>& bytes) {
  incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

}  // namespace platform
