/*
 * Writes JSON by appending to a string. Free text goes through JsonString, which returns a
 * complete quoted literal; RingJson joins these into one object, choosing the first members by the
 * kind of event and adding the shared ones after them.
 */
#include "notify/json_text.h"

#include <cstdint>
#include <cstdio>

#include "notify/utf8_text.h"

namespace notify {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Unsigned, because char may be signed; a byte such as 0xC3 would then be negative and pass
    // for a control character.
    const auto u = static_cast<std::uint8_t>(c);
    if (u >= 0x80) {
      const Utf8Char utf8 = DecodeUtf8(text.substr(i));
      if (!utf8.valid) {
        // One byte is given up and decoding starts again at the next, so the bytes C0 AF give two
        // replacement characters, and a valid character after a stray byte is kept.
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, utf8.length));
        i += utf8.length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
          out += escaped;
        } else {
          out += c;
        }
    }
    ++i;
  }
  return out + "\"";
}

std::string RingJson(const RingEvent& event, bool late) {
  std::string json;
  // call_event wins over caller_event. Both branches leave the object open for the shared members;
  // its brace comes at the very end.
  if (event.call_event) {
    json = "{\"event_type\": \"call\", \"time\": " + JsonString(event.call_start) +
           ", \"start\": " + JsonString(event.call_start) + ", \"end\": " + JsonString(event.call_end) +
           ", \"call_rings\": " + std::to_string(event.call_rings) +
           ", \"ended_by\": " + (event.call_ended_by_stop ? "\"stop\"" : "\"gap\"");
  } else {
    const std::string type = event.caller_event ? "caller" : "ring";
    std::string time_text = event.time_text;
    time_text.erase(0, time_text.find_first_not_of(' ') == std::string::npos
                           ? time_text.size()
                           : time_text.find_first_not_of(' '));
    json = "{\"event_type\": \"" + type + "\", \"time\": " + JsonString(event.iso) +
           ", \"date_text\": " + JsonString(event.date_text) +
           ", \"time_text\": " + JsonString(time_text);
  }
  json += ", \"rings\": " + std::to_string(event.rings) + ", \"port\": " + JsonString(event.port) +
          ", \"device\": " + JsonString(event.device);
  if (!event.caller_number.empty()) json += ", \"caller_number\": " + JsonString(event.caller_number);
  if (!event.caller_name.empty()) json += ", \"caller_name\": " + JsonString(event.caller_name);
  if (!event.caller_network_name.empty() && event.caller_network_name != event.caller_name) {
    json += ", \"caller_network_name\": " + JsonString(event.caller_network_name);
  }
  if (late) json += ", \"late\": true";
  return json + "}";
}

}  // namespace notify
