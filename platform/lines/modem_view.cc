/*
 * Keeps the line levels from the latest notification beside a pulse that stretches short rings.
 * Inputs() merges the two and alters neither. TakeChanged() reports the shared change flag and
 * ages the pulse, so it belongs to one call per machine service.
 */
#include "platform/lines/modem_view.h"

#include "platform/lines/rfc2217_codec.h"

namespace platform {

void ModemView::Connected() {
  Lost();
  first_ = true;
}

void ModemView::Lost() {
  // The flag is raised here but not cleared, so a change not yet taken outlives a reconnect.
  if (levels_ != 0 || pulse_.armed()) changed_ = true;
  levels_ = 0;
  known_ = false;
  pulse_ = FreshPulse{};
}

void ModemView::Notify(std::uint8_t state) {
  const std::uint8_t levels = state & 0xF0;
  const bool was_ringing = (levels_ & rfc2217::kStateRi) != 0;
  const bool ringing = (levels & rfc2217::kStateRi) != 0;
  const bool trailing_edge = !first_ && (state & rfc2217::kStateRiTrailingEdge) != 0;
  // A trailing edge after RI was seen active ends a ring already counted, so it arms nothing.
  if ((ringing && !was_ringing) || (trailing_edge && !ringing && !was_ringing)) {
    pulse_.Arm();
    changed_ = true;
  }
  if (levels != levels_) changed_ = true;
  levels_ = levels;
  known_ = true;
  first_ = false;
}

[[gnu::hot]] ModemInputs ModemView::Inputs() const {
  ModemInputs in;
  in.cts = (levels_ & rfc2217::kStateCts) != 0;
  in.dsr = (levels_ & rfc2217::kStateDsr) != 0;
  in.dcd = (levels_ & rfc2217::kStateCd) != 0;
  in.ri = (levels_ & rfc2217::kStateRi) != 0 || pulse_.fresh();
  return in;
}

[[gnu::hot]] bool ModemView::TakeChanged() {
  bool changed = changed_;
  changed_ = false;
  // The sample after a short ring's last fresh service sees it fall; the
  // service after that forgets it.
  if (pulse_.armed() && !pulse_.fresh()) {
    pulse_.Take();
  } else if (pulse_.Age()) {
    changed = true;
  }
  return changed;
}

}  // namespace platform
