// The narrow interface between the screen kit and whatever shows the screen,
// holds the keyboard and sounds the speaker. The program runs on a terminal
// console; tests install a fake.
#ifndef BELLSCAN_PLATFORM_SCREEN_CONSOLE_H_
#define BELLSCAN_PLATFORM_SCREEN_CONSOLE_H_

#include "platform/screen/video.h"

namespace platform {

class Console {
 public:
  virtual ~Console() = default;
  // Brings what the user sees up to date with video memory. Cheap when
  // nothing changed since the last call.
  virtual void Present(const VideoMemory& video) = 0;
  // True while a keystroke is waiting; the keystroke is left where it is.
  virtual bool KeyWaiting() = 0;
  // Sounds the speaker with a PIT channel 2 divisor; 0 silences it.
  virtual void Tone(unsigned divisor) = 0;
  // Puts the device back as it was found; called once on every end.
  virtual void Restore() = 0;
  // Whether anybody can see or type on it: false for the silent console of
  // a program with no screen and no keyboard (a service), whose drawing and
  // key tests come to nothing.
  virtual bool Attended() const { return true; }
};

// The program-wide console. Until one is installed, a silent console that
// shows nothing and never has a key waiting stands in.
Console& TheConsole();
void SetConsole(Console* console);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SCREEN_CONSOLE_H_
